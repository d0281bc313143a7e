// Single items by record id or hash, and what a record id or hash names.
#include <string>

#include "core/frame.h"
#include "items/summary_columns.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace {

constexpr const char kSelectItem[] = "SELECT * FROM Items WHERE ID = ?1";
// Several owners may store the same content, so the hash alone does not settle which item is
// meant; the owner condition does.
constexpr const char kSelectSummaryByHash[] =
    "SELECT " TVX_ITEM_SUMMARY_COLUMNS " FROM Items WHERE FileHash = ?1 AND TUserID LIKE ?2";
constexpr const char kSelectPathByHash[] =
    "SELECT LocalPath FROM Items WHERE FileHash = ?1 AND TUserID LIKE ?2";
// Has no owner condition: when two owners hold the same hash, both their items match and each
// gives a row of name and comment.
constexpr const char kSelectCommentsByHash[] =
    "SELECT DisplayName, Comment FROM Items WHERE FileHash = ?1";

constexpr const char kKindById[] = "SELECT IsDirectory FROM Items WHERE ID = ?1";
constexpr const char kLinkSetById[] = "SELECT ID FROM LinkSets WHERE ID = ?1";
constexpr const char kKindByHash[] = "SELECT IsDirectory FROM Items WHERE FileHash = ?1";
constexpr const char kLinkSetByHash[] = "SELECT ID FROM LinkSets WHERE LinkSetHash = ?1";

// ItemFromHash's text starts with a header field of its own.
constexpr char kCommentPrefix[] = {'C', 'o', 'm', 'm', 'e', 'n', 't', tvx::kHeaderSep, '\0'};

// A failure text is no value: a database that cannot be read names nothing.
// Items that fail while they are read may hold the key, so they answer the
// failure rather than let a link set of the same key speak for them.
int WhatIsKey(const char* trace, const char* itemSql, const char* linkSetSql, const tvx::Param& key,
              const char* dbPath) {
  return tvx::Guarded(TVX_CLASS_NONE, [&] {
    tvx::platform::Trace(trace);
    const tvx::SingleValue kind = tvx::ReadSingleValue(itemSql, {key}, dbPath);
    if (kind.failed) return TVX_CLASS_NONE;
    if (kind.read && kind.text == "0") return TVX_CLASS_FILE;
    if (kind.read && kind.text == "1") return TVX_CLASS_DIRECTORY;
    const tvx::SingleValue linkSet = tvx::ReadSingleValue(linkSetSql, {key}, dbPath);
    return linkSet.read && !linkSet.text.empty() ? TVX_CLASS_LINK_SET : TVX_CLASS_NONE;
  });
}

}  // namespace

TOLVEXSTORE_EXPORT(int)
ItemFromRecordID(char* output, int recordId, const char* dbPath, int sizeQuery) {
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kItemFromRecordID, recordId, dbPath), output,
                   sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("ItemFromRecordID\n", out, dbPath, kSelectItem,
                              {tvx::Param::IdText(recordId)});
}

TOLVEXSTORE_EXPORT(int)
ItemFromHash(char* output, const char* fileHash, const char* dbPath, char* ownerUserId,
             int sizeQuery) {
  tvx::LowercaseUserId(ownerUserId);
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kItemFromHash, fileHash, dbPath, ownerUserId),
                   output, sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("ItemFromHash\n", out, dbPath, kSelectSummaryByHash,
                              {tvx::Param::Text(fileHash), tvx::Param::Text(ownerUserId)},
                              kCommentPrefix);
}

TOLVEXSTORE_EXPORT(int)
PathFromHash(char* output, const char* fileHash, const char* dbPath, const char* ownerUserId,
             int sizeQuery) {
  // The owner is matched as given: LIKE ignores ASCII letter case anyway.
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kPathFromHash, fileHash, dbPath, ownerUserId),
                   output, sizeQuery, tvx::kShortOutputLimit);
  return tvx::SingleValueExport("PathFromHash\n", out, dbPath, kSelectPathByHash,
                                {tvx::Param::Text(fileHash), tvx::Param::Text(ownerUserId)});
}

TOLVEXSTORE_EXPORT(int)
CommentFromHash(char* output, const char* fileHash, const char* dbPath, int sizeQuery) {
  const tvx::Output out =
      tvx::Emptied(tvx::CallOf(tvx::SizeQueried::kCommentFromHash, fileHash, dbPath), output,
                   sizeQuery, tvx::kOutputLimit);
  return tvx::QueryTextExport("CommentFromHash\n", out, dbPath, kSelectCommentsByHash,
                              {tvx::Param::Text(fileHash)});
}

TOLVEXSTORE_EXPORT(int) WhatIsID(int recordId, const char* dbPath) {
  return WhatIsKey("WhatIsID\n", kKindById, kLinkSetById, tvx::Param::IdText(recordId), dbPath);
}

// Differs from WhatIsID only in the key: the same hash is compared with FileHash first and then
// with LinkSetHash.
TOLVEXSTORE_EXPORT(int) WhatIs(const char* hash, const char* dbPath) {
  return WhatIsKey("WhatIs\n", kKindByHash, kLinkSetByHash, tvx::Param::Text(hash), dbPath);
}
