#include "core/query.h"

#include <algorithm>

#include "core/platform.h"
#include "core/text.h"

namespace tvx {

bool OpenDatabase(CDbSQLite& db, const char* path, Busy busy) {
  if (!db.Open(path)) return false;
  if (busy == Busy::kWait) db.SetBusyTimeout(kBusyTimeoutMs);
  return true;
}

std::unique_ptr<CSqlStatement> PrepareBound(CDbSQLite& db, const char* sql,
                                            const ParamList& params) {
  auto statement = db.Prepare(sql);
  if (statement->IsPrepared()) BindParams(*statement, params);
  return statement;
}

bool RunBound(CDbSQLite& db, const char* sql, const ParamList& params) {
  return PrepareBound(db, sql, params)->Execute();
}

Rows ReadRows(CSqlStatement& statement, RowLayout layout) {
  Rows rows;
  const int columns = statement.ColumnCount();
  const bool fieldSeparators = layout != RowLayout::kConcatenated;
  while (statement.NextRow()) {
    if (layout == RowLayout::kPrefixed || (layout == RowLayout::kJoined && rows.count > 0)) {
      rows.body.push_back(kRowSep);
    }
    for (int c = 0; c < columns; ++c) {
      if (c > 0 && fieldSeparators) rows.body.push_back(kFieldSep);
      statement.AppendColumnText(c, rows.body);
    }
    if (layout == RowLayout::kTerminated) rows.body.push_back(kRowSep);
    ++rows.count;
  }
  return rows;
}

std::string ResultHeader(int columns, char separator, int rows) {
  std::string header = ToDecimal(columns);
  header.push_back(separator);
  header.append(ToDecimal(rows));
  header.push_back(separator);
  return header;
}

std::string ZeroColumnText(char separator) {
  return std::string("0") + separator + "0";
}

std::string QueryToText(const char* sql, const ParamList& params, const char* dbPath,
                        char headerSeparator) {
  std::string text;
  CDbSQLite db;
  if (!OpenDatabase(db, dbPath)) text.append(db.LastErrorText());
  auto statement = PrepareBound(db, sql, params);
  const int columns = statement->ColumnCount();
  if (columns == 0) return text.append(ZeroColumnText(headerSeparator));
  Rows rows = ReadRows(*statement, RowLayout::kJoined);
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
  if (!OpenDatabase(db, dbPath)) text.append("DB Error: ").append(db.LastErrorText());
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
  int rows = 0;
  while (statement->NextRow()) {
    if (rows++ == 0) statement->AppendColumnText(0, text);
  }
  std::size_t cut = text.npos;
  if (rows > 1) cut = text.find(kRowSep, start);
  if (columns > 1) cut = std::min(cut, text.find(kFieldSep, start));
  if (cut != text.npos) text.resize(cut);
  return value;
}

int GetRecordID(const char* sql, const ParamList& params, const char* dbPath) {
  platform::Trace("GetRecordID\n");
  CDbSQLite db;
  if (!OpenDatabase(db, dbPath)) {
    platform::Trace(std::string("Error: ") + db.LastErrorText() + "\n");
    return 0;
  }
  auto statement = PrepareBound(db, sql, params);
  if (statement->ColumnCount() == 0) return 0;
  const bool found = statement->NextRow();
  const int id = ParseLeadingInt(statement->ColumnText(0));
  if (found) {
    while (statement->NextRow()) {
    }
  }
  return id;
}

}  // namespace tvx
