// Reading the texts that the exports write into the caller's buffer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exports.h"

namespace tvxtool {

using Row = std::vector<std::string>;

struct Decoded {
  enum class Form { kRows, kValue, kMessage };
  Form form = Form::kMessage;
  std::optional<long> columns;       // from the header
  std::optional<long> rowCount;      // from the header
  std::optional<std::string> total;  // page text only: the owner's total, as sent
  std::vector<Row> rows;
  std::string value;    // kValue
  std::string message;  // kMessage: a failure or a fixed answer, explained
  bool ragged = false;  // rows disagree with the header: values hold separators
};

Decoded Decode(Text encoding, const std::string& text);

}  // namespace tvxtool
