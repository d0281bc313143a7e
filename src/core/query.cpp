#include "core/query.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvx {

bool OpenDatabase(CDbSQLite& db, const char* path, Busy busy, platform::Access access) {
  const Lent lent = LendSession(db, path);
  if (lent == Lent::kRefused) return false;
  // Another program's hold on the file waits as a lock does.
  if (lent == Lent::kNo && !db.Open(path, busy == Busy::kWait ? kBusyTimeoutMs : 0, access)) {
    return false;
  }
  if (busy == Busy::kWait) {
    db.SetBusyTimeout(kBusyTimeoutMs);
  } else if (lent == Lent::kYes) {
    db.SetBusyTimeoutSilently(0);  // as a connection of its own would have none
  }
  return true;
}

std::unique_ptr<CSqlStatement> PrepareBound(CDbSQLite& db, const char* sql,
                                            const ParamList& params) {
  auto statement = db.Prepare(sql, params.HasPattern() ? Plan::kOnBoundValues : Plan::kOnText);
  if (statement->IsPrepared()) BindParams(*statement, params);
  return statement;
}

bool RunBound(CDbSQLite& db, const char* sql, const ParamList& params) {
  return PrepareBound(db, sql, params)->Execute();
}

namespace {

// A long text grows in pieces, so that it is never copied while it grows;
// Take assembles it once. Every piece keeps room for a header, so the one
// piece of a short text is handed on as it is, and a header put in front of
// the result moves it in place instead of copying it.
class TextBuilder {
 public:
  static constexpr std::size_t kHeaderRoom = 64;

  void Append(std::string_view text) {
    if (piece_.size() + text.size() + kHeaderRoom > piece_.capacity()) NewPiece(text.size());
    piece_.append(text);
    size_ += text.size();
  }
  void Push(char c) { Append(std::string_view(&c, 1)); }

  std::string Take() {
    if (done_.empty()) return std::move(piece_);
    std::string text;
    text.reserve(size_ + kHeaderRoom);
    for (std::string& piece : done_) {
      text.append(piece);
      std::string().swap(piece);  // released as soon as it is copied
    }
    text.append(piece_);
    return text;
  }

 private:
  static constexpr std::size_t kFirstPiece = 4096;
  static constexpr std::size_t kLargestPiece = 1 << 20;

  void NewPiece(std::size_t needed) {
    if (!piece_.empty()) done_.push_back(std::move(piece_));
    piece_ = std::string();
    const std::size_t grown = std::min(std::max(size_, kFirstPiece), kLargestPiece);
    piece_.reserve(std::max(grown, needed + kHeaderRoom));
  }

  std::vector<std::string> done_;
  std::string piece_;
  std::size_t size_ = 0;
};

}  // namespace

Rows ReadRows(CSqlStatement& statement, RowLayout layout) {
  Rows rows;
  TextBuilder body;
  const int columns = statement.ColumnCount();
  const bool fieldSeparators = layout != RowLayout::kConcatenated;
  while (statement.NextRow()) {
    if (layout == RowLayout::kPrefixed || (layout == RowLayout::kJoined && rows.count > 0)) {
      body.Push(kRowSep);
    }
    for (int c = 0; c < columns; ++c) {
      if (c > 0 && fieldSeparators) body.Push(kFieldSep);
      body.Append(statement.ColumnView(c));
    }
    if (layout == RowLayout::kTerminated) body.Push(kRowSep);
    ++rows.count;
  }
  rows.failed = statement.Failed();
  rows.body = body.Take();
  return rows;
}

std::string ResultHeader(int columns, char separator, int rows) {
  std::string header = std::to_string(columns);
  header.push_back(separator);
  header.append(std::to_string(rows));
  header.push_back(separator);
  return header;
}

std::string ZeroColumnText(char separator) {
  std::string text = TVX_NO_COLUMNS;
  std::replace(text.begin(), text.end(), kHeaderSep, separator);
  return text;
}

FirstValue ReadFirstValue(CSqlStatement& statement, LaterRows laterRows) {
  FirstValue value;
  if (!statement.NextRow()) return value;
  value.rows = 1;
  statement.AppendColumnText(0, value.text);
  if (laterRows == LaterRows::kStepped) {
    while (statement.NextRow()) ++value.rows;
  }
  return value;
}

std::string QueryToText(const char* sql, const ParamList& params, const char* dbPath,
                        char headerSeparator) {
  std::string text;
  CDbSQLite db;
  if (!OpenDatabase(db, dbPath, Busy::kWait, platform::Access::kRead)) {
    text.append(db.LastErrorText());
  }
  auto statement = PrepareBound(db, sql, params);
  const int columns = statement->ColumnCount();
  if (columns == 0) return text.append(ZeroColumnText(headerSeparator));
  Rows rows = ReadRows(*statement, RowLayout::kJoined);
  if (rows.failed) {
    statement.reset();
    return text.append(db.LastErrorText()).append(ZeroColumnText(headerSeparator));
  }
  // The body is the large part: put the short header in front of it in place.
  text.append(ResultHeader(columns, headerSeparator, rows.count));
  rows.body.insert(0, text);
  return std::move(rows.body);
}

std::string QuerySingleValue(const char* sql, const ParamList& params, const char* dbPath) {
  return ReadSingleValue(sql, params, dbPath).text;
}

SingleValue ReadSingleValue(const char* sql, const ParamList& params, const char* dbPath) {
  SingleValue value;
  std::string& text = value.text;
  CDbSQLite db;
  if (!OpenDatabase(db, dbPath, Busy::kWait, platform::Access::kRead)) {
    text.append("DB Error: ").append(db.LastErrorText());
  }
  auto statement = PrepareBound(db, sql, params);
  if (statement->ColumnCount() == 0) {
    text.append(kNoValue);
    return value;
  }
  value.read = true;
  // The answer is the rows' text cut before its first row separator (when
  // several rows came back) and its first field separator (when there are
  // several columns): the first value, unless that value itself holds one of
  // those characters. Only the first value and the row count are kept.
  const int columns = statement->ColumnCount();
  const std::size_t start = text.size();
  const FirstValue first = ReadFirstValue(*statement, LaterRows::kStepped);
  if (statement->Failed()) {
    statement.reset();
    value.read = false;
    value.failed = true;
    value.error = db.LastErrorText();
    text.assign("DB Error: ").append(value.error).append(kNoValue);
    return value;
  }
  text.append(first.text);
  std::size_t cut = text.npos;
  if (first.rows > 1) cut = text.find(kRowSep, start);
  if (columns > 1) cut = std::min(cut, text.find(kFieldSep, start));
  if (cut != text.npos) text.resize(cut);
  return value;
}

Lookup GetRecordID(const char* sql, const ParamList& params, const char* dbPath) {
  platform::Trace("GetRecordID\n");
  CDbSQLite db;
  if (!OpenDatabase(db, dbPath, Busy::kWait, platform::Access::kRead)) {
    platform::Trace(std::string("Error: ") + db.LastErrorText() + "\n");
    return Lookup::Failed();
  }
  auto statement = PrepareBound(db, sql, params);
  // A statement that cannot be compiled (a table the file lacks) finds
  // nothing, as it always has: a file without that table still takes the
  // writes that do not need it.
  if (statement->ColumnCount() == 0) return Lookup::Absent();
  // Kept: the later rows are stepped through under the statement's read lock,
  // as callers have always had it; a failing one fails the lookup.
  const FirstValue first = ReadFirstValue(*statement, LaterRows::kStepped);
  if (statement->Failed()) return Lookup::Failed();
  if (first.rows == 0) return Lookup::Absent();
  const std::optional<long long> id = ParseLeadingWide(first.text.c_str());
  if (!id) return Lookup::Absent();
  if (*id < INT_MIN || *id > INT_MAX) return Lookup::Failed();
  return Lookup::Found(static_cast<int>(*id));
}

Insertion InsertBound(CDbSQLite& db, const char* sql, const ParamList& params) {
  return db.Insert(*PrepareBound(db, sql, params));
}

}  // namespace tvx
