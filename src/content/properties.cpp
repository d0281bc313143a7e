// Application properties: name/value rows, only ever added.
#include "core/frame.h"
#include "tolvexstore.h"

namespace {
constexpr const char kInsertProperty[] = "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)";
constexpr const char kSelectProperty[] = "SELECT Value FROM AppProperties WHERE Name = ?1";
}  // namespace

TOLVEXSTORE_EXPORT(int) SetPropertyValue(const char* name, const char* value, const char* dbPath) {
  return tvx::Guarded(TVX_NOT_WRITTEN, [&] {
    const std::string trace = std::string("Library: SetPropertyValue SQL Statement is: ") +
                              kInsertProperty + "\nSetPropertyValue\n";
    const std::string trimmed = tvx::TrimWhiteSpace(value);
    return tvx::WriteExport(tvx::Write::RowId(trace.c_str(), TVX_NOT_WRITTEN), dbPath,
                            kInsertProperty,
                            {tvx::Param::Text(name), tvx::Param::Text(trimmed.c_str())});
  });
}

TOLVEXSTORE_EXPORT(int) GetPropertyValue(char* output, const char* name, const char* dbPath) {
  constexpr tvx::Reading reading =
      tvx::Reading::Of("GetPropertyValue\n", tvx::Encoding::kConcatenated)
          .Unprepared(TVX_NO_VALUE, TVX_FAILED);
  // No size query: a run of values that does not fit 500 bytes is not
  // delivered, and the caller learns it from TVX_FAILED and an empty buffer.
  const int result = tvx::ReadingExport(reading, tvx::Unqueried(output, tvx::kShortOutputLimit),
                                        dbPath, kSelectProperty, {tvx::Param::Text(name)});
  return result > 0 ? TVX_FAILED : result;
}
