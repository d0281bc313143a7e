#include "result_text.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "tolvexstore.h"

namespace tvxtool {
namespace {

constexpr char kHeaderSep = TVX_HEADER_SEPARATOR;
constexpr char kRowSep = TVX_ROW_SEPARATOR;
constexpr char kFieldSep = TVX_FIELD_SEPARATOR;

// The answer of a statement without columns, with the engine's message in
// front of it when the file could not be opened.
constexpr std::string_view kNoColumns = TVX_NO_COLUMNS;
constexpr std::string_view kNoLinkSets = "No Linksets Yet.";
constexpr std::string_view kNoValue = TVX_NO_VALUE;

// A text that starts with the header field `field`.
bool StartsWithField(std::string_view text, std::string_view field) {
  return text.size() > field.size() && text.substr(0, field.size()) == field &&
         text[field.size()] == kHeaderSep;
}

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The library counts in int: a count is the digits of one.
std::optional<long> Count(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  long n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > INT_MAX) return std::nullopt;
  return n;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Decoded Message(std::string text) {
  Decoded d;
  d.form = Decoded::Form::kMessage;
  d.message = std::move(text);
  return d;
}

// Without a header the text is the engine's message: the only answer of
// this kind that the exports give.
Decoded Unopened(std::string_view text) {
  return Message("the database cannot be opened: " + std::string(text));
}

// The answers every text export may give instead of rows.
std::optional<Decoded> Failure(std::string_view text, std::string_view noColumns) {
  if (text == noColumns) {
    return Message(
        "no columns: the statement could not be prepared (a table or column is missing)");
  }
  if (EndsWith(text, noColumns) && !Count(text.substr(0, text.find(kHeaderSep)))) {
    return Unopened(text.substr(0, text.size() - noColumns.size()));
  }
  return std::nullopt;
}

// A header counts at least one column: no columns is an answer of its own.
bool SomeColumns(const std::optional<long>& columns) { return columns && *columns > 0; }

// Rows joined by 29 (or each ended by it), fields joined by 30. An empty
// body holds no row unless the text says it holds one (a row's end, the
// header's count of one): then it is that row's single empty value.
void ReadBody(std::string_view body, bool terminated, bool holdsARow, Decoded& d) {
  if (terminated) {
    holdsARow = !body.empty();
    if (!body.empty() && body.back() == kRowSep)
      body.remove_suffix(1);
    else if (!body.empty())
      d.ragged = true;
  }
  if (!body.empty() || holdsARow) {
    for (const std::string& row : Split(body, kRowSep)) d.rows.push_back(Split(row, kFieldSep));
  }
  if (d.rowCount && static_cast<long>(d.rows.size()) != *d.rowCount) d.ragged = true;
  for (const Row& row : d.rows) {
    if (d.columns && static_cast<long>(row.size()) != *d.columns) d.ragged = true;
  }
}

// "c 28 r 28 body", the form of result text.
Decoded Rows(std::string_view text, bool terminated) {
  if (auto failure = Failure(text, kNoColumns)) return *failure;
  Decoded d;
  d.form = Decoded::Form::kRows;
  const std::size_t first = text.find(kHeaderSep);
  const std::size_t second =
      first == std::string_view::npos ? first : text.find(kHeaderSep, first + 1);
  if (second == std::string_view::npos) return Unopened(text);
  d.columns = Count(text.substr(0, first));
  d.rowCount = Count(text.substr(first + 1, second - first - 1));
  if (!SomeColumns(d.columns) || !d.rowCount) return Unopened(text);
  ReadBody(text.substr(second + 1), terminated, d.rowCount == 1, d);
  return d;
}

// "c 28 r" then 29 before each row.
Decoded ContactList(std::string_view text) {
  if (auto failure = Failure(text, kNoColumns)) return *failure;
  Decoded d;
  d.form = Decoded::Form::kRows;
  const std::size_t first = text.find(kHeaderSep);
  if (first == std::string_view::npos) return Unopened(text);
  const std::size_t rowsStart = text.find(kRowSep, first + 1);
  d.columns = Count(text.substr(0, first));
  d.rowCount =
      Count(text.substr(first + 1, rowsStart == std::string_view::npos ? std::string_view::npos
                                                                       : rowsStart - first - 1));
  if (!SomeColumns(d.columns) || !d.rowCount) return Unopened(text);
  // Without a 29 there is no row, whatever the header counts.
  const bool rows = rowsStart != std::string_view::npos;
  ReadBody(rows ? text.substr(rowsStart + 1) : std::string_view(), false, rows, d);
  return d;
}

// "root 28 columns 28 total 28 rows", or one of the fixed answers.
Decoded Page(std::string_view text) {
  if (text == kNoLinkSets) return Message("no link set of that name: only \"root\" is served");
  if (text.size() == kNoColumns.size() + 1 && StartsWithField(text, kNoColumns)) {
    return Message(
        "no columns: the listing could not be prepared, or the order fragment was refused");
  }
  constexpr std::string_view kRoot = "root";
  if (!StartsWithField(text, kRoot)) return Unopened(text);
  std::string_view rest = text.substr(kRoot.size() + 1);
  const std::size_t first = rest.find(kHeaderSep);
  const std::size_t second =
      first == std::string_view::npos ? first : rest.find(kHeaderSep, first + 1);
  if (second == std::string_view::npos) return Unopened(text);
  Decoded d;
  d.form = Decoded::Form::kRows;
  d.columns = Count(rest.substr(0, first));
  if (!SomeColumns(d.columns)) return Unopened(text);
  d.total = std::string(rest.substr(first + 1, second - first - 1));
  ReadBody(rest.substr(second + 1), false, false, d);
  return d;
}

Decoded Value(std::string text) {
  if (text == kNoValue) return Message("no value: the statement could not be prepared");
  constexpr std::string_view kDbError = "DB Error: ";
  if (text.compare(0, kDbError.size(), kDbError) == 0 && EndsWith(text, kNoValue)) {
    return Message("the database cannot be opened: " +
                   text.substr(kDbError.size(), text.size() - kDbError.size() - kNoValue.size()));
  }
  Decoded d;
  d.form = Decoded::Form::kValue;
  d.value = std::move(text);
  return d;
}

}  // namespace

Decoded Decode(Text encoding, const std::string& text) {
  switch (encoding) {
    case Text::kRows:
      return Rows(text, false);
    case Text::kTerminatedRows:
      return Rows(text, true);
    case Text::kContactList:
      return ContactList(text);
    case Text::kPage:
      return Page(text);
    case Text::kCommentRows: {
      constexpr std::string_view kPrefix = "Comment";
      if (!StartsWithField(text, kPrefix)) return Unopened(text);
      return Rows(std::string_view(text).substr(kPrefix.size() + 1), false);
    }
    case Text::kValue:
      return Value(text);
    case Text::kNone:
      break;
  }
  return Decoded{};
}

}  // namespace tvxtool
