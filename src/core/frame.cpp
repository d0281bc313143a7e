#include "core/frame.h"

#include "platform/platform.h"

namespace tvx {

void NoticeCouldNotOpen(const char* dbPath, CDbSQLite& db) {
  platform::ShowLibraryNotice(
      platform::NoticeKind::kOpenFailed,
      std::string("Could not open ") + dbPath + " Last Error Was: " + db.LastErrorText());
}

void NoticeStatementFailed(const char* what, const char* sql, CDbSQLite& db) {
  platform::ShowLibraryNotice(
      platform::NoticeKind::kStatementFailed,
      std::string(what) + "SQL Was: " + sql + " Last Error Was: " + db.LastErrorText());
}

void NoticeIdRefused(const char* what, const char* sql, long long rowId) {
  platform::ShowLibraryNotice(platform::NoticeKind::kStatementFailed,
                              std::string(what) + "SQL Was: " + sql +
                                  " Last Error Was: " + (rowId < 1 ? kIdBelowOne : kIdBeyondInt));
}

int QueryTextExport(const char* trace, const Output& out, const char* dbPath, const char* sql,
                    const ParamList& params, const char* prefix, TraceAt traceAt) {
  return Guarded(TVX_FAILED, [&] {
    if (traceAt == TraceAt::kStart) platform::Trace(trace);
    // The query closes its own connection before returning, so a kEnd trace line follows that
    // connection's destructor lines.
    std::string text = prefix + QueryToText(sql, params, dbPath);
    if (traceAt == TraceAt::kEnd) platform::Trace(trace);
    return HandOver(out, text);
  });
}

int SingleValueExport(const char* trace, const Output& out, const char* dbPath, const char* sql,
                      const ParamList& params) {
  return Guarded(TVX_FAILED, [&] {
    platform::Trace(trace);
    return HandOver(out, QuerySingleValue(sql, params, dbPath));
  });
}

// Steps the statement to its end. The text may be incomplete after a failed step, so the caller
// must check Failed() before using it.
std::string EncodeRows(CSqlStatement& statement, Encoding encoding) {
  const int columns = statement.ColumnCount();
  switch (encoding) {
    case Encoding::kFirstValue: {
      // Kept: as GetRecordID, the later rows are stepped through.
      FirstValue first = ReadFirstValue(statement, LaterRows::kStepped);
      // The row count decides, not the text: a first row with an empty text gives an empty answer.
      return first.rows > 0 ? std::move(first.text) : std::string(TVX_NULL_TEXT);
    }
    case Encoding::kConcatenated:
      return ReadRows(statement, RowLayout::kConcatenated).body;
    case Encoding::kContactList: {
      Rows rows = ReadRows(statement, RowLayout::kPrefixed);
      // The count is known only once all rows are read, so the header goes in last: 19 columns and
      // 2 rows put 19, the separator and 2 in front.
      rows.body.insert(0, std::to_string(columns) + kHeaderSep + std::to_string(rows.count));
      return std::move(rows.body);  // returning the insert's reference would copy the text
    }
    case Encoding::kTerminatedRows:
    case Encoding::kResultText: {
      Rows rows = ReadRows(statement, encoding == Encoding::kResultText ? RowLayout::kJoined
                                                                        : RowLayout::kTerminated);
      rows.body.insert(0, ResultHeader(columns, kHeaderSep, rows.count));
      return std::move(rows.body);
    }
  }
  return std::string();
}

int ReadingExport(const Reading& how, const Output& out, const char* dbPath, const char* sql,
                  const ParamList& params) {
  return Guarded(TVX_FAILED, [&] {
    if (how.traceAt == TraceAt::kStart) platform::Trace(how.trace);
    CDbSQLite db;
    const bool opened = OpenDatabase(db, dbPath, how.busy, platform::Access::kRead);
    if (how.traceAt == TraceAt::kAfterOpen) platform::Trace(how.trace);
    if (!opened) {
      CopyFixed(out, db.LastErrorText());
      return how.openFailure;
    }
    if (how.statementTrace != nullptr) {
      platform::Trace(std::string(how.statementTrace) + sql + "\n");
    }
    std::string text;
    {
      auto statement = PrepareBound(db, sql, params);
      if (statement->ColumnCount() == 0) {
        statement.reset();
        CopyFixed(out, how.unprepared);
        return how.unpreparedResult;
      }
      text = EncodeRows(*statement, how.encoding);
      if (statement->Failed()) {
        // Answered as a statement that cannot be read: rows cut short are
        // no answer.
        statement.reset();
        CopyFixed(out, how.unprepared);
        return how.unpreparedResult;
      }
    }
    return HandOver(out, text);
  });
}

int WriteExport(const Write& how, const char* dbPath, const char* sql, const ParamList& params) {
  return Guarded(how.statementFailure, [&] {
    platform::Trace(how.trace);
    CDbSQLite db;
    if (!OpenDatabase(db, dbPath)) {
      if (how.failureNotice != nullptr) NoticeCouldNotOpen(dbPath, db);
      return how.openFailure;
    }
    if (how.successIsRowId) {
      const Insertion row = InsertBound(db, sql, params);
      if (row.IsRow()) return row.Id();
      // Nothing inserted: as a fresh connection's last row id has always read.
      if (row.outcome == Insertion::Outcome::kNoRow) return 0;
      if (row.outcome == Insertion::Outcome::kRefused) {
        if (how.failureNotice != nullptr) NoticeIdRefused(how.failureNotice, sql, row.rowId);
        return how.statementFailure;
      }
    } else if (RunBound(db, sql, params)) {
      return how.success;
    }
    // The engine's specific message is read after the statement is gone.
    if (how.failureNotice != nullptr) NoticeStatementFailed(how.failureNotice, sql, db);
    return how.statementFailure;
  });
}

void UnreportedWriteExport(const char* trace, const char* dbPath, const char* sql,
                           const ParamList& params) {
  Guarded([&] {
    platform::Trace(trace);
    CDbSQLite db;
    OpenDatabase(db, dbPath);
    RunBound(db, sql, params);
  });
}

}  // namespace tvx
