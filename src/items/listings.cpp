// One page of a user's shared items for a contact: a header with the total
// of the owner's items, then the rows of the page. Only the root link set
// is served.
#include <cstring>
#include <optional>
#include <string>

#include "core/frame.h"
#include "items/order_fragment.h"
#include "items/summary_columns.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

constexpr const char kLinkSet[] = "root";
constexpr const char kNoLinkSets[] = "No Linksets Yet.";
// Also the answer to a refused order fragment.
constexpr const char kUnprepared[] =
    "0\x1c"
    "0\x1c";

constexpr const char kCountOwned[] =
    "SELECT COUNT(ID) FROM Items WHERE TUserID = ?1 AND FileHash <> '(null)'";
constexpr const char kSelectOwned[] =
    "SELECT " TVX_ITEM_SUMMARY_COLUMNS " FROM Items WHERE TUserID = ?1 AND FileHash <> '(null)'";
constexpr const char kSelectAnyOwner[] =
    "SELECT " TVX_ITEM_SUMMARY_COLUMNS " FROM Items WHERE FileHash <> '(null)'";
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
};

constexpr Variant kAll{"", "", " ORDER BY Security ASC, DisplayName ASC", "", false};
constexpr Variant kPublic{kNotSecure, "", " ORDER BY Security ASC", "", false};
constexpr Variant kSecureOnly{kNotSecure, kSecure, "", "", false};
constexpr Variant kFiltered{kNotSecure, kNotSecure, "", kNotSecure, true};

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

int ListForContact(const Variant& variant, const Request& r) {
  return tvx::Guarded(-1, [&] {
    tvx::LowercaseUserId(r.ownerUserId);
    tvx::LowercaseUserId(r.contactUserId);
    tvx::platform::Trace("GetListForContact\n");
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, r.dbPath)) {
      tvx::CopyLimited(r.output, db.LastErrorText(), tvx::kOutputLimit);
      return 0;
    }
    if (std::strcmp(r.linkSetName, kLinkSet) != 0) {
      tvx::CopyLimited(r.output, kNoLinkSets, tvx::kOutputLimit);
      return 0;
    }
    // The total counts with the owner condition even for an empty owner, and
    // a failure text of the lookup stands in for it.
    const tvx::Param owner = tvx::Param::Text(r.ownerUserId);
    const std::string total = tvx::QuerySingleValue(
        (std::string(kCountOwned) + variant.totalCondition).c_str(), {owner}, r.dbPath);

    const bool paged = r.rowLimit != -1;
    if (paged && r.firstRow < 1) return -1;
    const bool owned = r.ownerUserId[0] != '\0';
    std::string sql = owned ? std::string(kSelectOwned) + variant.ownedCondition
                            : std::string(kSelectAnyOwner) + variant.anyOwnerCondition;
    if (owned && !variant.callerOrder) sql.append(variant.ownedOrder);
    // A fragment of one character or none asks for no order.
    if (variant.callerOrder && std::strlen(r.orderFragment) > 1) {
      const std::optional<std::string> clause = tvx::items::OrderClause(r.orderFragment);
      if (!clause) {
        tvx::CopyLimited(r.output, kUnprepared, tvx::kOutputLimit);
        return 0;
      }
      sql.append(" ").append(*clause);
    }
    tvx::ParamList params;
    if (owned) params.Add(owner);
    if (paged) {
      const int limit = static_cast<int>(params.size()) + 1;
      sql.append(" LIMIT ?" + tvx::ToDecimal(limit) + " OFFSET ?" + tvx::ToDecimal(limit + 1));
      params.Add(tvx::Param::Int(r.rowLimit));
      params.Add(tvx::Param::Int(r.firstRow - 1));
    }

    std::string page;
    {
      auto statement = tvx::PrepareBound(db, sql.c_str(), params);
      const int columns = statement->ColumnCount();
      if (columns == 0) {
        statement.reset();
        tvx::CopyLimited(r.output, kUnprepared, tvx::kOutputLimit);
        return 0;
      }
      // The header goes in front of the rows in place: a long page is not
      // copied.
      page = tvx::ReadRows(*statement, tvx::RowLayout::kJoined).body;
      page.insert(0, std::string(kLinkSet) + tvx::kHeaderSep + tvx::ToDecimal(columns) +
                         tvx::kHeaderSep + total + tvx::kHeaderSep);
    }
    return tvx::HandOver(tvx::Emptied(r.output, r.sizeQuery, tvx::kOutputLimit), page);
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
