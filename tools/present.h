// Showing the outcome of a call: an aligned table, JSON or the raw bytes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "call.h"
#include "result_text.h"

namespace tvxtool {

enum class Format { kTable, kJson, kRaw };

struct PresentOptions {
  Format format = Format::kTable;
  bool wide = false;  // long values whole instead of shortened
};

// One export: its call line, what the tool does with its buffer, the
// meanings of its results.
void DescribeExport(const ExportEntry& entry, std::ostream& out);

void Present(const CallOutcome& outcome, const PresentOptions& options, std::ostream& out);

// The names to put above the rows, numbers where none are known.
std::vector<std::string> ColumnNames(const CallOutcome& outcome, const Decoded& decoded);

// Rows as an aligned table; a single wide row is shown as name/value lines.
void PrintTable(const std::vector<std::string>& header, const std::vector<Row>& rows, bool wide,
                std::ostream& out);

}  // namespace tvxtool
