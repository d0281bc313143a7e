#include "call.h"

#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "errors.h"
#include "files.h"
#include "platform.h"
#include "quiet_stdout.h"

namespace tvxtool {
namespace {

// A text that keeps growing between the calls is given up on after this many.
constexpr int kSizeQueryAttempts = 8;

namespace fs = std::filesystem;

int ParseInt(const std::string& name, const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over by hand.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // Form is judged before range. For 99999999999 from_chars still consumes all the digits, so end
  // equals last and the range test below answers; 99999999999x stops at the x and is refused here.
  // A lone plus leaves first equal to last.
  if (first == last || error == std::errc::invalid_argument || end != last) {
    throw ToolError(kUsage, name + ": '" + text + "' is not a whole number");
  }
  if (error == std::errc::result_out_of_range) {
    throw ToolError(kUsage, name + ": " + text + " is outside the range of int");
  }
  return value;
}

void RequireDatabase(const std::string& path) {
  std::error_code ec;
  // Opening a path that names no file would leave an empty database behind.
  if (!fs::is_regular_file(Path(path), ec)) {
    throw ToolError(kMissingFile,
                    "no database file " + path + " (tolvexstore init " + path + " makes one)");
  }
  // The exports answer on such a file as on one without tables.
  RequireDatabaseContent(path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(Path(path), std::ios::binary);
  std::error_code ec;
  // On some platforms a folder can be opened as a stream, so the stream's state alone does not
  // prove that there is a file to read.
  if (!in || !fs::is_regular_file(Path(path), ec))
    throw ToolError(kMissingFile, "cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size travels to the export as an int, and Prepare casts it without a further check.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw ToolError(kUsage, path + " is too large for an image");
  }
  return bytes;
}

// Turns the user's words into the values of the call, in parameter order.
Slots Prepare(const ExportEntry& entry, const std::vector<std::string>& args) {
  if (args.size() != entry.UserArgumentCount()) {
    throw ToolError(
        kUsage, std::string(entry.name) + " takes " + std::to_string(entry.UserArgumentCount()) +
                    " argument" + (entry.UserArgumentCount() == 1 ? "" : "s") + ", not " +
                    std::to_string(args.size()) + "\nusage: tolvexstore call " + entry.Usage());
  }
  Slots slots(entry.paramCount);
  // next counts the user's words while k counts parameters. They drift apart at parameters the
  // tool fills itself: with output, path and size query, the single word args[0] lands in slot 1.
  std::size_t next = 0;
  for (std::size_t k = 0; k < entry.paramCount; ++k) {
    const Param& p = entry.params[k];
    Slot& slot = slots[k];
    switch (p.kind) {
      case Arg::kOutput:
      case Arg::kSizeQuery:
      case Arg::kNull:
        break;
      case Arg::kDbPath:
        // next stays put here, because the case below stores the same word and then moves on.
        RequireDatabase(args[next]);
        [[fallthrough]];
      case Arg::kText:
      case Arg::kUserId:
        slot.text = args[next++];
        break;
      case Arg::kInt:
        slot.number = ParseInt(p.name, args[next++]);
        break;
      case Arg::kImage:
        slot.text = ReadBytes(args[next++]);
        // The size follows the image.
        slots[k + 1].number = static_cast<int>(slot.text.size());
        break;
      case Arg::kImageSize:
        break;
      case Arg::kFields:
        // The slice is not checked here; it relies on UserArgumentCount having counted
        // p.record->count words for this parameter.
        slot.fields.assign(args.begin() + static_cast<std::ptrdiff_t>(next),
                           args.begin() + static_cast<std::ptrdiff_t>(next + p.record->count));
        next += p.record->count;
        // These pointers lead into the strings of slot.fields, so that vector must not grow or be
        // replaced before the export has run.
        for (std::string& field : slot.fields) slot.pointers.push_back(field.data());
        break;
    }
  }
  return slots;
}

// Compares the slots, as the export left them, with the words the user gave. next has to advance
// just as it does in Prepare, or every later comparison pairs a slot with the wrong word.
void NoteLowercased(const ExportEntry& entry, const std::vector<std::string>& args,
                    const Slots& slots, std::vector<Lowercased>& out) {
  std::size_t next = 0;
  for (std::size_t k = 0; k < entry.paramCount; ++k) {
    const Param& p = entry.params[k];
    switch (p.kind) {
      case Arg::kUserId:
        if (slots[k].text != args[next]) {
          out.push_back({p.name, args[next], slots[k].text});
        }
        ++next;
        break;
      case Arg::kFields:
        for (std::size_t f = 0; f < p.record->count; ++f, ++next) {
          const std::string& now = slots[k].fields[f];
          // Bit f of userIds marks field f as a user id: a mask of binary 101 selects fields 0 and
          // 2. Changes in other fields are not noted.
          if ((p.record->userIds >> f & 1U) && now != args[next]) {
            out.push_back({std::string(p.name) + "." + p.record->fields[f], args[next], now});
          }
        }
        break;
      case Arg::kDbPath:
      case Arg::kText:
      case Arg::kInt:
      case Arg::kImage:
        ++next;
        break;
      default:
        break;
    }
  }
}

}  // namespace

const ExportEntry& ExportNamed(const std::string& name) {
  if (const ExportEntry* entry = FindExport(name)) return *entry;
  std::string message = "no export named " + name;
  const std::vector<std::string> similar = SimilarNames(name);
  if (!similar.empty()) {
    message += " (did you mean";
    for (std::size_t k = 0; k < similar.size(); ++k) {
      message += (k == 0 ? " " : ", ") + similar[k];
    }
    message += "?)";
  }
  throw ToolError(kUsage, message + "; tolvexstore call --list shows them all");
}

CallOutcome CallExport(const std::string& name, const std::vector<std::string>& args, bool trace) {
  return CallExport(ExportNamed(name), args, trace);
}

CallOutcome CallExport(const ExportEntry& entry, const std::vector<std::string>& args, bool trace) {
  Slots slots = Prepare(entry, args);
  CallOutcome outcome;
  // Only the address is kept, so the entry must outlive the outcome.
  outcome.entry = &entry;
  const bool hasText = entry.shape.text != Text::kNone;
  std::vector<char> buffer(hasText ? entry.shape.limit : 0, '\0');
  if (hasText) slots[0].buffer = buffer.data();
  // The size query flag is the last parameter; this index is used only when the entry has one.
  const std::size_t flag = entry.paramCount - 1;
  {
    QuietStdout quiet(!trace);
    if (entry.HasSizeQuery()) slots[flag].number = 0;
    outcome.result = entry.invoke(slots);
    // A positive answer to flag 0 is taken as the length of the text. An answer of 700 gives a
    // buffer of 701 bytes, one for the terminator, and a second call with flag 1; zero or less
    // ends the loop.
    if (entry.HasSizeQuery() && outcome.result > 0) {
      outcome.firstResult = outcome.result;
      outcome.sizeQueried = true;
      // The text is built again on each call: one that grew in between
      // answers its new length, and the call is made again with that.
      for (int attempt = 0; attempt < kSizeQueryAttempts && outcome.result > 0; ++attempt) {
        buffer.assign(static_cast<std::size_t>(outcome.result) + 1, '\0');
        slots[0].buffer = buffer.data();
        slots[flag].number = 1;
        outcome.result = entry.invoke(slots);
      }
    }
  }
  // Copies up to the first zero byte. The buffer starts out zeroed, so an export that wrote
  // nothing yields an empty text.
  if (hasText) outcome.text = buffer.data();
  NoteLowercased(entry, args, slots, outcome.lowercased);
  for (std::size_t k = 0; k < entry.paramCount; ++k) {
    if (entry.params[k].kind == Arg::kDbPath) outcome.dbPath = slots[k].text;
  }
  return outcome;
}

}  // namespace tvxtool
