#include "present.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "database.h"
#include "json_text.h"

namespace tvxtool {
namespace {

// Counted in terminal columns, the ellipsis included; the wide option lifts both limits.
constexpr std::size_t kCellWidth = 32;
// A single row stands on name/value lines, with room for more of each value.
constexpr std::size_t kLineWidth = 72;

// Control characters would break the table's lines.
std::string Visible(const std::string& value) {
  std::string out;
  // Read as unsigned, bytes from 0x80 up do not look like control characters, so UTF-8 passes
  // through unchanged. Byte 0x1d becomes the four characters \x1d.
  for (unsigned char c : value) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t Width(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Shorten(const std::string& s, std::size_t width) {
  if (Width(s) <= width) return s;
  std::string out;
  std::size_t columns = 0;
  for (char c : s) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Stopping only where a character starts keeps its bytes together. With a width of 32, 31
    // characters stay and the ellipsis takes the last column. The width must be at least 1, or the
    // subtraction wraps around.
    if (starts && ++columns > width - 1) break;
    out += c;
  }
  return out + "\u2026";
}

std::string Cell(const std::string& value, bool wide, std::size_t width = kCellWidth) {
  // Escaping comes before measuring, because a newline grows to two columns. Wide output is
  // escaped too, only not shortened.
  const std::string visible = Visible(value);
  return wide ? visible : Shorten(visible, width);
}

void Pad(std::ostream& out, const std::string& s, std::size_t width) {
  out << s;
  // A text already wider than the column is written whole, without padding.
  for (std::size_t w = Width(s); w < width; ++w) out << ' ';
}

std::string ResultLine(const CallOutcome& o) {
  std::string line = std::string(o.entry->name) + ": ";
  // A void export has no result to show, so the number in the outcome is left out.
  if (o.entry->returnsVoid) return line + "done (returns nothing)";
  line += std::to_string(o.result);
  const std::string meaning = MeaningOf(*o.entry, o.result);
  if (!meaning.empty()) line += " (" + meaning + ")";
  if (o.sizeQueried) {
    line += "; the first call answered " + std::to_string(o.firstResult) +
            ", the text's length, and the size query fetched it";
  }
  return line;
}

std::string Summary(const Decoded& d) {
  std::string s;
  // The total is passed on as the text it came as, not as a number. A page may read "total 120, 5
  // columns, 20 rows on this page".
  if (d.total) s += "total " + *d.total + ", ";
  if (d.columns) s += std::to_string(*d.columns) + " columns, ";
  s += std::to_string(d.rows.size()) + (d.rows.size() == 1 ? " row" : " rows");
  if (d.total) s += " on this page";
  return s;
}

void PrintJson(const CallOutcome& o, std::ostream& out) {
  nlohmann::ordered_json j;
  j["export"] = o.entry->name;
  if (o.entry->returnsVoid)
    j["result"] = nullptr;
  else
    j["result"] = o.result;
  const std::string meaning = o.entry->returnsVoid ? "" : MeaningOf(*o.entry, o.result);
  if (!meaning.empty()) j["meaning"] = meaning;
  if (!o.lowercased.empty()) {
    nlohmann::ordered_json ids = nlohmann::ordered_json::object();
    for (const Lowercased& l : o.lowercased) ids[l.argument] = l.after;
    j["lowercased"] = ids;
  }
  if (o.entry->shape.text != Text::kNone) {
    const Decoded d = Decode(o.entry->shape.text, o.text);
    switch (d.form) {
      case Decoded::Form::kRows:
        if (d.total) j["total"] = *d.total;
        j["columns"] = ColumnNames(o, d);
        j["rows"] = d.rows;
        break;
      case Decoded::Form::kValue:
        j["value"] = d.value;
        break;
      case Decoded::Form::kMessage:
        j["message"] = d.message;
        j["text"] = o.text;
        break;
    }
  }
  WriteJson(j, {"rows"}, out);
}

}  // namespace

std::vector<std::string> ColumnNames(const CallOutcome& o, const Decoded& d) {
  const Columns& c = o.entry->shape.columns;
  // The header's count goes first, since a row whose values hold separators splits into too many
  // fields.
  const std::size_t count = d.columns ? static_cast<std::size_t>(*d.columns)
                                      : (d.rows.empty() ? 0 : d.rows.front().size());
  std::vector<std::string> names;
  // Names are used only if their number fits exactly, as a shifted heading would mislead. Names
  // read from the table replace the fixed ones, and if their number is wrong, both give way to
  // numbers: "#1", "#2" and so on.
  if (c.names != nullptr && c.count == count) names.assign(c.names, c.names + c.count);
  if (c.table != nullptr && !o.dbPath.empty()) {
    names = TableColumnNames(o.dbPath, c.table);
    if (names.size() != count) names.clear();
  }
  if (names.empty()) {
    for (std::size_t k = 1; k <= count; ++k) names.push_back("#" + std::to_string(k));
  }
  return names;
}

void PrintTable(const std::vector<std::string>& header, const std::vector<Row>& rows, bool wide,
                std::ostream& out) {
  // With more than four columns, one row is easier to read downwards, one field a line.
  if (rows.size() == 1 && header.size() > 4) {
    std::size_t width = 0;
    for (const std::string& h : header) width = std::max(width, Width(h));
    const Row& row = rows.front();
    // Running to the longer of the two loses no field: with five names and six values, the last
    // line is headed "#6".
    for (std::size_t k = 0; k < std::max(header.size(), row.size()); ++k) {
      Pad(out, k < header.size() ? header[k] : "#" + std::to_string(k + 1), width);
      out << "  " << (k < row.size() ? Cell(row[k], wide, kLineWidth) : "") << '\n';
    }
    return;
  }
  std::size_t columns = header.size();
  // Taking the longest row as well keeps every index into line and widths in range; shorter rows
  // are filled up with empty cells.
  for (const Row& row : rows) columns = std::max(columns, row.size());
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths(columns, 0);
  // Cells are collected before anything is printed, because a column's width is known only after
  // its last row. Header names go in raw, neither escaped nor shortened.
  auto add = [&](const std::vector<std::string>& values, bool raw) {
    std::vector<std::string> line(columns);
    for (std::size_t k = 0; k < values.size(); ++k) {
      line[k] = raw ? values[k] : Cell(values[k], wide);
      widths[k] = std::max(widths[k], Width(line[k]));
    }
    cells.push_back(std::move(line));
  };
  add(header, true);
  for (const Row& row : rows) add(row, false);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t k = 0; k < columns; ++k) {
      // The last column is not padded, so lines carry no padding at their end. The 2 is the gap
      // between columns, repeated in the rule under the header.
      if (k + 1 == columns)
        out << cells[r][k];
      else
        Pad(out, cells[r][k], widths[k] + 2);
    }
    out << '\n';
    if (r == 0) {
      for (std::size_t k = 0; k < columns; ++k) {
        out << std::string(widths[k], '-') << (k + 1 == columns ? "" : "  ");
      }
      out << '\n';
    }
  }
}

void DescribeExport(const ExportEntry& entry, std::ostream& out) {
  out << "usage: tolvexstore call " << entry.Usage() << '\n';
  for (std::size_t k = 0; k < entry.paramCount; ++k) {
    const Param& p = entry.params[k];
    if (p.kind == Arg::kUserId) out << "  " << p.name << " is lowercased in place\n";
    if (p.kind == Arg::kImage) out << "  " << p.name << ": a file whose bytes are the image\n";
    if (p.kind == Arg::kFields) {
      for (std::size_t f = 0; f < p.record->count; ++f) {
        // The shift binds before the mask: bit f stands for field f, so a value of 5 marks fields
        // 0 and 2.
        if (p.record->userIds >> f & 1U) {
          out << "  " << p.name << "." << p.record->fields[f] << " is lowercased in place\n";
        }
      }
    }
  }
  if (entry.shape.text != Text::kNone) {
    out << "  output: a buffer of " << entry.shape.limit << " bytes"
        << (entry.HasSizeQuery() ? "; a longer text is fetched with the size query\n"
                                 : ", without size query\n");
  }
  // Leaving here skips the result meanings, which a void export cannot have.
  if (entry.returnsVoid) {
    out << "  returns nothing\n";
    return;
  }
  if (entry.shape.positive != nullptr) out << "  result above 0: " << entry.shape.positive << '\n';
  for (std::size_t k = 0; k < entry.shape.codeCount; ++k) {
    out << "  result " << entry.shape.codes[k].value << ": " << entry.shape.codes[k].meaning
        << '\n';
  }
}

void Present(const CallOutcome& o, const PresentOptions& options, std::ostream& out) {
  if (options.format == Format::kRaw) {
    // A text takes precedence over the result number and gets no line end added, so the output is
    // the buffer's text exactly. A void export without text prints nothing.
    if (o.entry->shape.text != Text::kNone)
      out << o.text;
    else if (!o.entry->returnsVoid)
      out << o.result << '\n';
    return;
  }
  if (options.format == Format::kJson) {
    PrintJson(o, out);
    return;
  }
  out << ResultLine(o) << '\n';
  for (const Lowercased& l : o.lowercased) {
    out << "  " << l.argument << " lowercased: " << l.before << " -> " << l.after << '\n';
  }
  if (o.entry->shape.text == Text::kNone) return;
  const Decoded d = Decode(o.entry->shape.text, o.text);
  switch (d.form) {
    case Decoded::Form::kMessage:
      out << "answer: " << Visible(d.message) << '\n';
      return;
    case Decoded::Form::kValue: {
      const std::vector<std::string> name = ColumnNames(o, d);
      // An empty text is spelled out, so that it does not look like missing output.
      out << (name.empty() ? "value" : name.front()) << ": "
          << (o.text.empty() ? "(empty)" : Cell(d.value, options.wide, kLineWidth)) << '\n';
      return;
    }
    case Decoded::Form::kRows:
      out << Summary(d) << '\n';
      // The table still follows, but its values may stand under the wrong headings.
      if (d.ragged) {
        out << "note: the rows do not match the header; some values hold separator characters\n";
      }
      // Without rows the summary is all that appears, not a lone header.
      if (!d.rows.empty()) PrintTable(ColumnNames(o, d), d.rows, options.wide, out);
      return;
  }
}

}  // namespace tvxtool
