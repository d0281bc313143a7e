// Each family: the export, the floor and the baseline on one file made from
// the reference schema (10 thousand items, a thousand owners).
#include <string>
#include <vector>

#include "baseline.h"
#include "generator.h"
#include "registry.h"
#include "support.h"
#include "tolvexstore.h"

namespace bench {
namespace {

constexpr FamilyTargets kSingleStatement{1.3, 1.05};
constexpr FamilyTargets kWrite{0, 1.05};

// A caller's buffer of the export's limit.
struct Out {
  std::vector<char> bytes = std::vector<char>(TVX_OUTPUT_LIMIT, '\0');
  char* data() { return bytes.data(); }
  std::string str() const { return bytes.data(); }
};

constexpr const char kSelectMimeTypes[] = "SELECT * FROM MimeTypes";
constexpr const char kSelectProperty[] = "SELECT Value FROM AppProperties WHERE Name = ?1";
constexpr const char kInsertProperty[] = "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)";

int BaselineGetMimeTypes(char* out, const char* path) {
  return baseline::CopyOut(out, baseline::QueryText(path, kSelectMimeTypes, {}),
                           TVX_OUTPUT_LIMIT);
}

int BaselineGetPropertyValue(char* out, const char* name, const char* path) {
  // Every stored value of the name, run together.
  baseline::Connection db(path);
  sqlite3_stmt* st = baseline::Prepare(db.get(), kSelectProperty, {name});
  std::string values;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    values += t ? reinterpret_cast<const char*>(t) : "(null)";
  }
  sqlite3_finalize(st);
  return baseline::CopyOut(out, values, TVX_SHORT_OUTPUT_LIMIT);
}

int BaselineSetPropertyValue(const char* name, const char* value, const char* path) {
  baseline::Connection db(path);
  return db.Run(kInsertProperty, {name, value}) ? db.LastInsertId() : 0;
}

}  // namespace

void RegisterFamilies() {
  static const std::string reads = WorkingCopy(10000, "families");
  static const std::string writes = WorkingCopy(10000, "families-writes");
  const char* path = reads.c_str();
  const char* wpath = writes.c_str();

  {
    Out a, b;
    GetMimeTypes(a.data(), path, 0);
    BaselineGetMimeTypes(b.data(), path);
    ExpectSame("GetMimeTypes", a.str(), b.str());
    RegisterFamily(
        "GetMimeTypes", kSingleStatement, [path] { baseline::Floor(path); },
        [path, b]() mutable { BaselineGetMimeTypes(b.data(), path); },
        [path, a]() mutable { GetMimeTypes(a.data(), path, 0); });
  }
  {
    Out a, b;
    GetPropertyValue(a.data(), "setting17", path);
    BaselineGetPropertyValue(b.data(), "setting17", path);
    ExpectSame("GetPropertyValue", a.str(), b.str());
    RegisterFamily(
        "GetPropertyValue", kSingleStatement, [path] { baseline::Floor(path); },
        [path, b]() mutable { BaselineGetPropertyValue(b.data(), "setting17", path); },
        [path, a]() mutable { GetPropertyValue(a.data(), "setting17", path); });
  }
  RegisterFamily(
      "SetPropertyValue", kWrite, [wpath] { baseline::Floor(wpath); },
      [wpath] { BaselineSetPropertyValue("bench", "a value", wpath); },
      [wpath] { SetPropertyValue("bench", "a value", wpath); });
}

}  // namespace bench
