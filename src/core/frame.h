// The export frame: what every exported function does the same way. An
// export names its statements and parameters and makes one call in here.
#pragma once

#include <string>

#include "core/output.h"
#include "core/params.h"
#include "core/query.h"
#include "core/text.h"

namespace tvx {

// Runs an export's body. No exception leaves the library: a failure that
// surfaces as one (memory exhaustion) becomes the export's failure value.
template <typename R, typename Body>
R Guarded(R onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

template <typename Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// "Could not open " + path + " Last Error Was: " + the engine's message.
void NoticeCouldNotOpen(const char* dbPath, CDbSQLite& db);

// what + "SQL Was: " + statement + " Last Error Was: " + the engine's message.
void NoticeStatementFailed(const char* what, const char* sql, CDbSQLite& db);

// The engine's message does not cover a row id that no int can name.
constexpr const char kIdBeyondInt[] = "the new row's id is beyond 2147483647";

// what + "SQL Was: " + statement + " Last Error Was: " + kIdBeyondInt.
void NoticeIdBeyondInt(const char* what, const char* sql);

enum class TracePoint { kBeforeQuery, kAfterQuery };

// Trace line, the statement through QueryToText with separator 28 (behind
// an optional prefix), hand-over.
int QueryTextExport(const char* trace, const Output& out, const char* dbPath, const char* sql,
                    const ParamList& params, const char* prefix = "",
                    TracePoint tracePoint = TracePoint::kBeforeQuery);

// Trace line, the statement through QuerySingleValue, hand-over.
int SingleValueExport(const char* trace, const Output& out, const char* dbPath, const char* sql,
                      const ParamList& params);

// The text encodings of the exports that read on a connection of their own.
enum class Encoding {
  kResultText,      // result text with separator 28
  kContactList,     // count, 28, rows, then character 29 before every row
  kTerminatedRows,  // result text, but every row ends in character 29
  kConcatenated,    // every field of every row, run together
  kFirstValue,      // column 0 of the first row ("(null)" without one)
};

std::string EncodeRows(CSqlStatement& statement, Encoding encoding);

// Every member is plain data, so describing a call cannot throw.
struct Reading {
  const char* trace;    // written before the open...
  bool traceAfterOpen;  // ...or right after the open attempt
  Busy busy;
  int openFailure;         // result after the engine's message is copied
  const char* unprepared;  // answer when the statement has no columns
  int unpreparedResult;
  Encoding encoding;
  const char* statementTrace;  // written with the statement before preparing it
};

// Opens its own connection and reads one statement: the engine's message
// when the open fails, the fixed answer when the statement cannot be
// prepared or a step fails, otherwise the encoded rows through the
// hand-over.
int ReadingExport(const Reading& how, const Output& out, const char* dbPath, const char* sql,
                  const ParamList& params);

struct Write {
  const char* trace;          // written before the open
  const char* failureNotice;  // library notices with this text, or none
  int openFailure;
  int statementFailure;
  bool successIsRowId;  // the new row id on success...
  int success;          // ...or this value
};

// One statement on a connection of its own.
int WriteExport(const Write& how, const char* dbPath, const char* sql, const ParamList& params);

// One statement whose failures reach nobody but the user: after a failed
// open it still runs on the failed connection, where it cannot be prepared
// and so shows the statement notice.
void UnreportedWriteExport(const char* trace, const char* dbPath, const char* sql,
                           const ParamList& params);

}  // namespace tvx
