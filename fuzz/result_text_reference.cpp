/*
 * Builds texts from a fuzzer's bytes and reads texts back by the format's rules alone. MakeCase
 * draws a form and a kind of content from the byte stream, then lets Answer, Failure or Rest write
 * the text; Answer also records the true rows when the text can be read in one way only. Read goes
 * the other way: it picks the reader for the form, which tests the fixed failure texts and
 * messages before it looks for a header and rows. Writers and readers share the constants below
 * but no state, so the same bytes give the same case.
 */
#include "result_text_reference.h"

#include <climits>
#include <string_view>

namespace tvx_fuzz::text {
namespace {

// Nothing here is shared with the decoders under test, the format's
// constants included: a slip there must not be copied into the oracle.
constexpr char kHeaderSep = '\x1c';
constexpr char kRowSep = '\x1d';
constexpr char kFieldSep = '\x1e';
// The literal is split because a hex escape takes in all the hex digits that follow it: "\x1c0"
// would be one escape, not 28 and a zero.
constexpr std::string_view kNoColumns =
    "0\x1c"
    "0";
constexpr std::string_view kNoColumnsPage =
    "0\x1c"
    "0\x1c";
constexpr std::string_view kNoLinkSets = "No Linksets Yet.";
constexpr std::string_view kNoValue = "!NO VALUE!";
constexpr std::string_view kDbError = "DB Error: ";
constexpr std::string_view kRoot = "root\x1c";
constexpr std::string_view kComment = "Comment\x1c";

// ---- building texts -------------------------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end this gives zeros for good, so builders need no check of their own and every later
  // choice takes its zero branch. A loop that is to stop with the input must ask Done.
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Bytes 0, 1 and 2 stand for the separators, so that they come often; a
// zero byte cannot occur, as a column text ends at one.
char Char(std::uint8_t b) { return static_cast<char>(b < 3 ? 28 + b : b); }

std::string Value(Bytes& in, unsigned most) {
  std::string v;
  // The length comes first, then the characters: with most = 6, a byte of 9 gives 9 % 7 = 2
  // characters. If the input ends in between, the rest of the value is filled with 28s.
  for (unsigned n = in.Next() % (most + 1); n > 0; --n) v += Char(in.Next());
  return v;
}

std::string Rest(Bytes& in) {
  std::string v;
  while (!in.Done()) v += Char(in.Next());
  return v;
}

std::string EngineMessage(Bytes& in) {
  static const char* const kMessages[] = {"unable to open database file", "file is not a database",
                                          "disk I/O error"};
  const std::uint8_t pick = in.Next() % 4;
  // The fourth pick can be empty or hold separators, and then the readers need not take it for a
  // message.
  return pick < 3 ? kMessages[pick] : Value(in, 12);
}

// The first two cases always differ from n, while the drawn ones may hit it by chance. So Answer
// records no truth once it has called this, whatever came back.
long Lie(Bytes& in, long n) {
  switch (in.Next() % 4) {
    case 0:
      return n + 1;
    case 1:
      // At zero this gives 2, which keeps the count from going negative and differs from case 0.
      return n > 0 ? n - 1 : n + 2;
    case 2:
      return in.Next();
    default: {
      long big = 0;
      for (int k = 0; k < 4; ++k) big = big << 8 | in.Next();
      return big;  // up to 2^32 - 1: also past what an int holds
    }
  }
}

// A 28 inside a value does no harm: the readers look for it only in the header, and split what
// follows at 29 and 30 alone.
bool HoldsSeparator(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (const std::string& v : row) {
      if (v.find_first_of("\x1d\x1e") != std::string::npos) return true;
    }
  }
  return false;
}

void Answer(Bytes& in, Case& k) {
  if (k.form == Form::kValue) {
    k.text = Value(in, 24);
    return;
  }
  long columns = 1 + in.Next() % 4;
  if (k.form == Form::kPage && in.Next() % 2 == 0) columns = 12;
  const long count = in.Next() % 4;
  std::vector<Row> rows(static_cast<std::size_t>(count));
  for (Row& row : rows) {
    for (long c = 0; c < columns; ++c) row.push_back(Value(in, 6));
  }
  long headerColumns = columns;
  long headerCount = count;
  std::string total = std::to_string(in.Next());
  // 0 and 1 leave the header honest, 2 alters the columns, 3 the count and the total. Encode
  // writes only one of these last two, depending on the form.
  const std::uint8_t lie = in.Next() % 4;
  if (lie == 2) headerColumns = Lie(in, columns);
  if (lie == 3) {
    headerCount = Lie(in, count);
    total = Value(in, 12);  // what a failed count lookup leaves
  }
  k.text = Encode(k.form, headerColumns, headerCount, total, rows);
  // A page has no row count: one row of one empty value reads as none.
  const bool ambiguous = k.form == Form::kPage && count == 1 && columns == 1 && rows[0][0].empty();
  if (lie < 2 && !HoldsSeparator(rows) && !ambiguous) {
    k.truth = Case::Truth{columns, count, total, rows};
  }
}

void Failure(Bytes& in, Case& k) {
  // The message is drawn even where the answer goes without it, so the bytes after it keep their
  // meaning.
  const std::string message = EngineMessage(in);
  const bool first = in.Next() % 2 == 0;
  switch (k.form) {
    case Form::kRows:
      // In this form the message runs straight into the "0 28 0", with no separator between, which
      // is what Unopened takes apart.
      k.text = first ? std::string(kNoColumns) : message + std::string(kNoColumns);
      break;
    case Form::kComment:
      k.text = std::string(kComment) + (first ? "" : message) + std::string(kNoColumns);
      break;
    case Form::kTerminated:
    case Form::kContacts:
      k.text = first ? std::string(kNoColumns) : message;
      break;
    case Form::kPage:
      k.text = first ? std::string(in.Next() % 2 == 0 ? kNoLinkSets : kNoColumnsPage) : message;
      break;
    case Form::kValue:
      k.text =
          first ? std::string(kNoValue) : std::string(kDbError) + message + std::string(kNoValue);
      break;
  }
}

std::string Fields(const Row& row) {
  std::string s;
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k > 0) s += kFieldSep;
    s += row[k];
  }
  return s;
}

// No rows and one row of a single empty value both give an empty text; only a count in the header
// can tell them apart.
std::string Joined(const std::vector<Row>& rows) {
  std::string s;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) s += kRowSep;
    s += Fields(rows[k]);
  }
  return s;
}

// ---- reading them ---------------------------------------------------------

// A count: decimal digits, no more than an int holds.
std::optional<long> Count(std::string_view s) {
  // Ten digits at most keep the sum below 10^10, within a 64-bit long, so it cannot overflow
  // before the comparison with INT_MAX. Leading zeros pass: "007" is 7.
  if (s.empty() || s.size() > 10) return std::nullopt;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > INT_MAX) return std::nullopt;
  return n;
}

// Gives at least one part, as an empty text is one empty part, and a separator at the end adds an
// empty part after it.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = s.find(sep);
    parts.emplace_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

std::vector<Row> SplitRows(std::string_view body) {
  std::vector<Row> rows;
  // An empty body gives one row with one empty field, so callers decide beforehand whether it
  // means no rows.
  for (const std::string& row : Split(body, kRowSep)) rows.push_back(Split(row, kFieldSep));
  return rows;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The engine's message, as an export passes it on: a text with no separator.
bool IsMessage(std::string_view s) {
  return !s.empty() && s.find_first_of("\x1c\x1d\x1e") == std::string_view::npos;
}

Reading Of(Kind kind, std::string text = "") {
  Reading r;
  r.kind = kind;
  r.text = std::move(text);
  return r;
}

// Needs r.columns to be set. Without a count, as for a page, only the width of each row is
// compared.
bool Agrees(const Reading& r) {
  if (r.count && static_cast<long>(r.rows.size()) != *r.count) return false;
  for (const Row& row : r.rows) {
    if (static_cast<long>(row.size()) != *r.columns) return false;
  }
  return true;
}

// "message 0 28 0": the file could not be opened. Were the part before the
// first 28 a count, the text would be a result text cut short instead.
std::optional<std::string> Unopened(std::string_view text) {
  if (text.size() <= kNoColumns.size() || !EndsWith(text, kNoColumns)) return std::nullopt;
  const std::string_view message = text.substr(0, text.size() - kNoColumns.size());
  // "disk I/O error0 28 0" passes, as "disk I/O error0" is no count. "10 28 0" does not: its
  // message would be "1", but "10" before the 28 is a count.
  if (!IsMessage(message) || Count(text.substr(0, text.find(kHeaderSep)))) return std::nullopt;
  return std::string(message);
}

// The two fields up to the second 28, and what follows it.
struct Head {
  std::string_view first;
  std::string_view second;
  std::string_view rest;
};

std::optional<Head> TwoFields(std::string_view text) {
  const std::size_t a = text.find(kHeaderSep);
  const std::size_t b = a == std::string_view::npos ? a : text.find(kHeaderSep, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // The rest may hold further 28s, which belong to the values. All three are views into the text
  // and must not outlive it.
  return Head{text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
}

// A header counts at least one column: no columns is an answer of its own.
bool SomeColumns(const std::optional<long>& columns) { return columns && *columns > 0; }

// columns 28 count 28, then rows joined by 29 (or each ended by 29).
Reading Rows(std::string_view text, bool terminated) {
  // Must come before the header is read: with a single 28 this text would end as kNotText.
  if (text == kNoColumns) return Of(Kind::kNoColumns);
  if (!terminated) {
    if (auto message = Unopened(text)) return Of(Kind::kUnopened, *message);
  } else if (IsMessage(text)) {
    return Of(Kind::kUnopened, std::string(text));
  }
  const auto head = TwoFields(text);
  if (!head) return Of(Kind::kNotText);
  Reading r = Of(Kind::kRows);
  r.columns = Count(head->first);
  r.count = Count(head->second);
  if (!SomeColumns(r.columns) || !r.count) return Of(Kind::kNotText);
  const std::string_view body = head->rest;
  bool ended = true;
  if (terminated) {
    ended = body.empty() || body.back() == kRowSep;
    // Just one final 29 is dropped, or Split would add a row that is not there. In "1 28 2 28 a 29
    // b" both rows are kept and match the count, yet the missing last 29 makes the reading
    // inconsistent.
    if (!body.empty()) r.rows = SplitRows(ended ? body.substr(0, body.size() - 1) : body);
  } else if (!body.empty() || *r.count == 1) {
    // An empty body is no row, or the one row of a single empty value.
    r.rows = SplitRows(body);
  }
  r.consistent = ended && Agrees(r);
  return r;
}

// columns 28 count, then each row after a 29.
Reading Contacts(std::string_view text) {
  if (text == kNoColumns) return Of(Kind::kNoColumns);
  if (IsMessage(text)) return Of(Kind::kUnopened, std::string(text));
  // The first 29 ends the header, so a 28 in a later value cannot be taken for part of it.
  const std::size_t rowsAt = text.find(kRowSep);
  const std::string_view header = text.substr(0, rowsAt);
  const std::size_t sep = header.find(kHeaderSep);
  if (sep == std::string_view::npos) return Of(Kind::kNotText);
  Reading r = Of(Kind::kRows);
  r.columns = Count(header.substr(0, sep));
  r.count = Count(header.substr(sep + 1));
  if (!SomeColumns(r.columns) || !r.count) return Of(Kind::kNotText);
  // A 29 with nothing after it is a row of one empty value: "1 28 1 29" agrees with its header, "1
  // 28 1" has no row and does not.
  if (rowsAt != std::string_view::npos) r.rows = SplitRows(text.substr(rowsAt + 1));
  r.consistent = Agrees(r);
  return r;
}

// root 28 columns 28 total 28 rows; no row count.
Reading Page(std::string_view text) {
  // Holds no separator, so it must be tested before IsMessage, which would accept it.
  if (text == kNoLinkSets) return Of(Kind::kNoLinkSets);
  if (text == kNoColumnsPage) return Of(Kind::kNoColumns);
  if (IsMessage(text)) return Of(Kind::kUnopened, std::string(text));
  if (text.substr(0, kRoot.size()) != kRoot) return Of(Kind::kNotText);
  const auto head = TwoFields(text.substr(kRoot.size()));
  if (!head) return Of(Kind::kNotText);
  Reading r = Of(Kind::kRows);
  r.columns = Count(head->first);
  if (!SomeColumns(r.columns)) return Of(Kind::kNotText);
  // Kept as text and not checked, since a failed lookup may leave something other than digits
  // here.
  r.total = std::string(head->second);
  const std::string_view body = head->rest;
  if (!body.empty()) r.rows = SplitRows(body);
  r.consistent = Agrees(r);
  return r;
}

Reading Value(std::string_view text) {
  if (text == kNoValue) return Of(Kind::kNoValue);
  // The two markers cannot overlap, so the lengths subtracted below never exceed the text's. What
  // lies between is passed on as it is, even empty or with separators.
  if (text.substr(0, kDbError.size()) == kDbError && EndsWith(text, kNoValue)) {
    return Of(
        Kind::kUnopened,
        std::string(text.substr(kDbError.size(), text.size() - kDbError.size() - kNoValue.size())));
  }
  return Of(Kind::kValue, std::string(text));
}

}  // namespace

const char* FormName(Form form) {
  // Indexed by the enumerator's number, so the names must keep the order of Form, as those in
  // KindName must keep that of Kind.
  static const char* const kNames[] = {"rows", "terminated", "contacts",
                                       "page", "comment",    "value"};
  return kNames[static_cast<int>(form)];
}

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"rows",         "value",    "no_columns", "unopened",
                                       "no_link_sets", "no_value", "not_text"};
  return kNames[static_cast<int>(kind)];
}

Case MakeCase(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Case k;
  k.form = static_cast<Form>(in.Next() % kForms);
  const bool cut = in.Next() % 4 == 0;
  // Read whether or not the text is cut, so that the bytes after it mean the same either way.
  const std::uint8_t cutAt = in.Next();
  switch (in.Next() % 4) {
    case 0:
    case 1:
      Answer(in, k);
      break;
    case 2:
      Failure(in, k);
      break;
    default:
      k.text = Rest(in);
      break;
  }
  // What a buffer holds of a text that was cut short.
  if (cut) {
    // The added 1 allows for an empty text and for keeping all of it: 9 characters and a cutAt of
    // 25 leave 25 % 10 = 5. The truth goes even when nothing was cut off.
    k.text.resize(cutAt % (k.text.size() + 1));
    k.truth.reset();
  }
  return k;
}

std::string Encode(Form form, long columns, long count, const std::string& total,
                   const std::vector<Row>& rows) {
  // Columns and count are written as given, not taken from the rows, which is how Answer makes a
  // header lie.
  const std::string header = std::to_string(columns) + kHeaderSep + std::to_string(count);
  switch (form) {
    case Form::kRows:
      return header + kHeaderSep + Joined(rows);
    case Form::kComment:
      return std::string(kComment) + header + kHeaderSep + Joined(rows);
    case Form::kTerminated: {
      std::string s = header + kHeaderSep;
      for (const Row& row : rows) s += Fields(row) + kRowSep;
      return s;
    }
    case Form::kContacts: {
      std::string s = header;
      for (const Row& row : rows) s += kRowSep + Fields(row);
      return s;
    }
    case Form::kPage:
      return std::string(kRoot) + std::to_string(columns) + kHeaderSep + total + kHeaderSep +
             Joined(rows);
    case Form::kValue:
      break;
  }
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

Reading Read(Form form, const std::string& text) {
  switch (form) {
    case Form::kRows:
      return Rows(text, false);
    case Form::kTerminated:
      return Rows(text, true);
    case Form::kContacts:
      return Contacts(text);
    case Form::kPage:
      return Page(text);
    case Form::kComment:
      if (std::string_view(text).substr(0, kComment.size()) != kComment) {
        return Of(Kind::kNotText);
      }
      // After its prefix a comment reads like plain rows, so the failure answers are recognised
      // here too.
      return Rows(std::string_view(text).substr(kComment.size()), false);
    case Form::kValue:
      return Value(text);
  }
  return Of(Kind::kNotText);
}

}  // namespace tvx_fuzz::text
