// The texts that the exports leave in a caller's buffer, as the format
// states them: an encoder that builds them from bytes (values holding any
// byte, so separators 28-30 in every position; headers that lie; texts cut
// short; the failure answers) and a reader written apart from the tool's
// and the binding's decoders, so that both can be checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvx_fuzz::text {

// The encodings, named as the Python binding names them.
enum class Form { kRows, kTerminated, kContacts, kPage, kComment, kValue };
constexpr int kForms = 6;
const char* FormName(Form form);

using Row = std::vector<std::string>;

struct Case {
  Form form = Form::kRows;
  std::string text;
  // Set when the text is an answer as an export builds it, whole and with
  // no separator inside a value: what any reader must find in it.
  struct Truth {
    long columns;
    long count;
    std::string total;  // page text only
    std::vector<Row> rows;
  };
  std::optional<Truth> truth;
};

Case MakeCase(const std::uint8_t* data, std::size_t size);

enum class Kind {
  kRows,
  kValue,
  kNoColumns,   // the statement could not be prepared
  kUnopened,    // the engine's message: the file could not be opened
  kNoLinkSets,  // a listing of another link set than "root"
  kNoValue,     // a single value whose statement could not be prepared
  kNotText,     // no answer that an export gives
};
const char* KindName(Kind kind);

struct Reading {
  Kind kind = Kind::kNotText;
  std::optional<long> columns;  // from the header
  std::optional<long> count;    // from the header; page text has none
  std::optional<std::string> total;
  std::vector<Row> rows;
  bool consistent = false;  // rows: they agree with the header
  std::string text;         // value: the value; unopened: the message
};

Reading Read(Form form, const std::string& text);

// The text of rows under a header, as the exports write it.
std::string Encode(Form form, long columns, long count, const std::string& total,
                   const std::vector<Row>& rows);

}  // namespace tvx_fuzz::text
