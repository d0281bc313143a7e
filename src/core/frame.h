// The call frame: what the exports do the same way. Most exports name their
// statements and parameters and make one call in here; the others (about
// fifteen) compose their own from these pieces and those of core/query.h.
//
// What callers observe, and so what a change here or in an export keeps:
// - trace lines: each export's line (GetFileNumber and GetDirectoryNumber
//   both write "GetFilesNumber"), the statement texts some exports write,
//   and a pair of destructor lines for every connection and every prepared
//   statement, in the order they close;
// - notices: which ones, their texts, their order;
// - connections: each query routine, and each helper whose name says so,
//   opens one of its own, also while the export holds another; the file's
//   locks see every one;
// - the results and fixed texts that include/tolvexstore.h names.
// A site that keeps such a behaviour on purpose says so with "Kept:".
#pragma once

#include <string>

#include "core/output.h"
#include "core/params.h"
#include "core/query.h"
#include "core/text.h"
#include "tolvexstore.h"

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

// The engine has no message for a new row's id that an export cannot
// answer: one beyond INT_MAX, or one that would read as a failure.
constexpr const char kIdBeyondInt[] = "the new row's id is beyond 2147483647";
constexpr const char kIdBelowOne[] = "the new row's id is below 1";

// what + "SQL Was: " + statement + " Last Error Was: " + the text that fits
// the refused id.
void NoticeIdRefused(const char* what, const char* sql, long long rowId);

// When an export writes its trace line.
enum class TraceAt {
  kStart,      // before anything else
  kAfterOpen,  // right after the open attempt, whatever its outcome
  kEnd,        // once the statement has been read, before the hand-over
};

// Trace line (kStart or kEnd), the statement through QueryToText (behind an
// optional prefix), hand-over.
int QueryTextExport(const char* trace, const Output& out, const char* dbPath, const char* sql,
                    const ParamList& params, const char* prefix = "",
                    TraceAt traceAt = TraceAt::kStart);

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

// Every member is plain data, so describing a call cannot throw. Of() gives
// the common case; the modifiers name what differs from it.
struct Reading {
  const char* trace;
  TraceAt traceAt;  // kStart or kAfterOpen
  Busy busy;
  int openFailure;         // result after the engine's message is copied
  const char* unprepared;  // answer when the statement has no columns
  int unpreparedResult;
  Encoding encoding;
  const char* statementTrace;  // written with the statement before preparing it

  // Traced first, waits on a busy file, TVX_FAILED when the open fails,
  // TVX_NO_COLUMNS with TVX_COPIED for a statement without columns.
  static constexpr Reading Of(const char* trace, Encoding encoding) {
    return {trace,          TraceAt::kStart, Busy::kWait, TVX_FAILED,
            TVX_NO_COLUMNS, TVX_COPIED,      encoding,    nullptr};
  }
  constexpr Reading TracedAfterOpen() const {
    Reading r = *this;
    r.traceAt = TraceAt::kAfterOpen;
    return r;
  }
  constexpr Reading NoWait() const {
    Reading r = *this;
    r.busy = Busy::kNoWait;
    return r;
  }
  constexpr Reading OpenFailing(int result) const {
    Reading r = *this;
    r.openFailure = result;
    return r;
  }
  constexpr Reading Unprepared(const char* text, int result) const {
    Reading r = *this;
    r.unprepared = text;
    r.unpreparedResult = result;
    return r;
  }
  constexpr Reading TracingStatement(const char* prefix) const {
    Reading r = *this;
    r.statementTrace = prefix;
    return r;
  }
};

// Opens its own connection and reads one statement: the engine's message
// when the open fails, the fixed answer when the statement cannot be
// prepared or a step fails, otherwise the encoded rows through the
// hand-over.
int ReadingExport(const Reading& how, const Output& out, const char* dbPath, const char* sql,
                  const ParamList& params);

// As Reading: RowId() and Answering() give the common cases.
struct Write {
  const char* trace;          // written before the open
  const char* failureNotice;  // library notices with this text, or none
  int openFailure;
  int statementFailure;
  bool successIsRowId;  // the new row id on success...
  int success;          // ...or this value

  // The new row id, or `failure` whatever failed; no notice.
  static constexpr Write RowId(const char* trace, int failure) {
    return {trace, nullptr, failure, failure, true, 0};
  }
  // `success`, or `failure` whatever failed; no notice.
  static constexpr Write Answering(const char* trace, int success, int failure) {
    return {trace, nullptr, failure, failure, false, success};
  }
  constexpr Write OpenFailing(int result) const {
    Write w = *this;
    w.openFailure = result;
    return w;
  }
  // The open failure and the statement failure each show a library notice;
  // the statement's starts with `what`.
  constexpr Write Noticed(const char* what) const {
    Write w = *this;
    w.failureNotice = what;
    return w;
  }
};

// One statement on a connection of its own.
int WriteExport(const Write& how, const char* dbPath, const char* sql, const ParamList& params);

// One statement whose failures reach nobody but the user: after a failed
// open it still runs on the failed connection, where it cannot be prepared
// and so shows the statement notice.
void UnreportedWriteExport(const char* trace, const char* dbPath, const char* sql,
                           const ParamList& params);

}  // namespace tvx
