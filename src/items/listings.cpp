// Listings of items: one page of a user's shared items for a contact (a
// header with the total of the owner's items, then the rows of the page;
// only the root link set is served), and the items that membership links
// choose.
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/frame.h"
#include "items/order_fragment.h"
#include "items/summary_columns.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

constexpr const char kLinkSet[] = "root";
constexpr const char kNoLinkSets[] = "No Linksets Yet.";
// Items stored without a hash carry the text of NULL in its place.
#define TVX_HAS_HASH "FileHash <> '" TVX_NULL_TEXT "'"
constexpr const char kCountOwned[] =
    "SELECT COUNT(ID) FROM Items WHERE TUserID = ?1 AND " TVX_HAS_HASH;
constexpr const char kSelectOwned[] =
    "SELECT " TVX_ITEM_SUMMARY_COLUMNS " FROM Items WHERE TUserID = ?1 AND " TVX_HAS_HASH;
constexpr const char kSelectAnyOwner[] =
    "SELECT " TVX_ITEM_SUMMARY_COLUMNS " FROM Items WHERE " TVX_HAS_HASH;
#undef TVX_HAS_HASH
constexpr const char kNotSecure[] = " AND Security <> '2'";
constexpr const char kSecure[] = " AND Security = '2'";

// How the four listings differ; every text is appended to the statements
// above.
struct Variant {
  const char* totalCondition;
  const char* ownedCondition;
  const char* ownedOrder;
  const char* anyOwnerCondition;
  bool callerOrder;  // the caller's fragment orders both listings
  tvx::SizeQueried which;
};

constexpr Variant kAll{"", "",    " ORDER BY Security ASC, DisplayName ASC",
                       "", false, tvx::SizeQueried::kGetListForContact};
constexpr Variant kPublic{kNotSecure, "",    " ORDER BY Security ASC",
                          "",         false, tvx::SizeQueried::kGetListForContactPublic};
constexpr Variant kSecureOnly{kNotSecure, kSecure, "",
                              "",         false,   tvx::SizeQueried::kGetListForContactSecure};
constexpr Variant kFiltered{kNotSecure, kNotSecure, "",
                            kNotSecure, true,       tvx::SizeQueried::kGetListForContactWithFilter};

struct Request {
  char* output;
  const char* linkSetName;
  char* ownerUserId;
  char* contactUserId;
  const char* orderFragment;
  int firstRow;
  int rowLimit;
  const char* dbPath;
  int sizeQuery;
};

// The page header without columns; also the answer to a refused order
// fragment.
std::string Unprepared() { return std::string(TVX_NO_COLUMNS) + tvx::kHeaderSep; }

// The owner's total, read on a connection of its own while the listing
// holds another. It counts with the owner condition even for an empty
// owner, and a failure text of the lookup stands in for it; a step that
// fails is no total.
tvx::SingleValue TotalOnOwnConnection(const Variant& variant, const tvx::Param& owner,
                                      const char* dbPath) {
  return tvx::ReadSingleValue((std::string(kCountOwned) + variant.totalCondition).c_str(), {owner},
                              dbPath);
}

int ListForContact(const Variant& variant, const Request& r) {
  return tvx::Guarded(TVX_FAILED, [&] {
    tvx::LowercaseUserId(r.ownerUserId);
    tvx::LowercaseUserId(r.contactUserId);
    const tvx::Output out =
        tvx::Emptied(tvx::CallOf(variant.which, r.linkSetName, r.ownerUserId, r.contactUserId,
                                 r.orderFragment, r.firstRow, r.rowLimit, r.dbPath),
                     r.output, r.sizeQuery, tvx::kOutputLimit);
    tvx::platform::Trace("GetListForContact\n");
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, r.dbPath, tvx::Busy::kWait, tvx::platform::Access::kRead)) {
      tvx::CopyFixed(out, db.LastErrorText());
      return TVX_COPIED;
    }
    if (std::strcmp(r.linkSetName, kLinkSet) != 0) {
      tvx::CopyFixed(out, kNoLinkSets);
      return TVX_COPIED;
    }
    const tvx::Param owner = tvx::Param::Text(r.ownerUserId);
    // Kept: counted before the paging check, so a refused page still opens
    // the second connection.
    const tvx::SingleValue counted = TotalOnOwnConnection(variant, owner, r.dbPath);
    if (counted.failed) {
      tvx::CopyFixed(out, counted.error);
      return TVX_COPIED;
    }
    const std::string& total = counted.text;

    const bool paged = r.rowLimit != -1;
    if (paged && r.firstRow < 1) return TVX_BAD_FIRST_ROW;
    const bool owned = r.ownerUserId[0] != '\0';
    std::string sql = owned ? std::string(kSelectOwned) + variant.ownedCondition
                            : std::string(kSelectAnyOwner) + variant.anyOwnerCondition;
    if (owned && !variant.callerOrder) sql.append(variant.ownedOrder);
    // A fragment of one character or none asks for no order.
    if (variant.callerOrder && std::strlen(r.orderFragment) > 1) {
      const std::optional<std::string> clause = tvx::items::OrderClause(r.orderFragment);
      if (!clause) {
        tvx::CopyFixed(out, Unprepared());
        return TVX_COPIED;
      }
      sql.append(" ").append(*clause);
    }
    tvx::ParamList params;
    if (owned) params.Add(owner);
    if (paged) {
      const int limit = static_cast<int>(params.size()) + 1;
      sql.append(" LIMIT ?" + std::to_string(limit) + " OFFSET ?" + std::to_string(limit + 1));
      params.Add(tvx::Param::Int(r.rowLimit));
      params.Add(tvx::Param::Int(r.firstRow - 1));
    }

    std::string page;
    {
      auto statement = tvx::PrepareBound(db, sql.c_str(), params);
      const int columns = statement->ColumnCount();
      if (columns == 0) {
        statement.reset();
        tvx::CopyFixed(out, Unprepared());
        return TVX_COPIED;
      }
      // The header goes in front of the rows in place: a long page is not
      // copied.
      tvx::Rows rows = tvx::ReadRows(*statement, tvx::RowLayout::kJoined);
      if (rows.failed) {
        // Answered as a file that cannot be opened: a page cut short is no page.
        statement.reset();
        tvx::CopyFixed(out, db.LastErrorText());
        return TVX_COPIED;
      }
      page = std::move(rows.body);
      page.insert(0, std::string(kLinkSet) + tvx::kHeaderSep + std::to_string(columns) +
                         tvx::kHeaderSep + total + tvx::kHeaderSep);
    }
    return tvx::HandOver(out, page);
  });
}

}  // namespace

TOLVEXSTORE_EXPORT(int)
GetListForContact(char* output, const char* linkSetName, char* ownerUserId, char* contactUserId,
                  const char* orderFragment, int firstRow, int rowLimit, const char* dbPath,
                  int sizeQuery) {
  return ListForContact(kAll, {output, linkSetName, ownerUserId, contactUserId, orderFragment,
                               firstRow, rowLimit, dbPath, sizeQuery});
}

TOLVEXSTORE_EXPORT(int)
GetListForContactPublic(char* output, const char* linkSetName, char* ownerUserId,
                        char* contactUserId, const char* orderFragment, int firstRow, int rowLimit,
                        const char* dbPath, int sizeQuery) {
  return ListForContact(kPublic, {output, linkSetName, ownerUserId, contactUserId, orderFragment,
                                  firstRow, rowLimit, dbPath, sizeQuery});
}

TOLVEXSTORE_EXPORT(int)
GetListForContactSecure(char* output, const char* linkSetName, char* ownerUserId,
                        char* contactUserId, const char* orderFragment, int firstRow, int rowLimit,
                        const char* dbPath, int sizeQuery) {
  return ListForContact(kSecureOnly, {output, linkSetName, ownerUserId, contactUserId,
                                      orderFragment, firstRow, rowLimit, dbPath, sizeQuery});
}

TOLVEXSTORE_EXPORT(int)
GetListForContactWithFilter(char* output, const char* linkSetName, char* ownerUserId,
                            char* contactUserId, const char* orderFragment, int firstRow,
                            int rowLimit, const char* dbPath, int sizeQuery) {
  return ListForContact(kFiltered, {output, linkSetName, ownerUserId, contactUserId, orderFragment,
                                    firstRow, rowLimit, dbPath, sizeQuery});
}

namespace {

constexpr const char kItemsOfOwner[] = "SELECT * FROM Items WHERE TUserID = ?1";
// The links of every owner take part. Asked item by item through the link
// column, so the cost follows the owner's items, not every link of the file.
constexpr const char kUntiedItems[] =
    "SELECT * FROM Items WHERE NOT EXISTS (SELECT 1 FROM GLICP WHERE GLICP.FK_Item = Items.ID "
    "AND (GLICP.FK_Group IS NOT NULL OR GLICP.FK_Contact IS NOT NULL)) AND TUserID = ?1";
constexpr const char kItemsOfContact[] =
    "SELECT * FROM Items WHERE ID IN (SELECT FK_Item FROM GLICP WHERE TUserID = ?1 "
    "AND FK_Contact = ?2 AND FK_Item IS NOT NULL)";
constexpr const char kItemsInGroup[] =
    "SELECT * FROM Items WHERE ID IN (SELECT FK_Item FROM GLICP WHERE TUserID = ?1 "
    "AND FK_Group = ?2 AND FK_Item IS NOT NULL)";
// An unknown mode selects nothing: the statement lacks its condition and
// cannot be prepared, so the caller gets the answer of any such statement.
constexpr const char kNoSelection[] = "SELECT * FROM Items WHERE ";

}  // namespace

TOLVEXSTORE_EXPORT(int)
ListItems(char* output, char* ownerUserId, int recordId, int mode, const char* dbPath,
          int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Param owner = tvx::Param::Text(ownerUserId);
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kListItems, ownerUserId, recordId, mode, dbPath),
                   output, sizeQuery, tvx::kOutputLimit);
  const tvx::Param linked = tvx::Param::IdText(recordId);
  const char* sql = kNoSelection;
  tvx::ParamList params;
  switch (mode) {
    case 1:
      sql = kItemsOfOwner;
      params = {owner};
      break;
    case 2:
      sql = kUntiedItems;
      params = {owner};
      break;
    case 3:
      sql = kItemsOfContact;
      params = {owner, linked};
      break;
    case 4:
      sql = kItemsInGroup;
      params = {owner, linked};
      break;
    default:
      break;
  }
  return tvx::QueryTextExport("ListItems\n", out, dbPath, sql, params);
}
