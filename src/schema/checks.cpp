// Database checks: does a file hold the required tables, and a probe write.
#include <string>

#include "core/frame.h"
#include "platform/platform.h"
#include "schema/field_names.h"
#include "tolvexstore.h"

namespace {

constexpr const char kListTables[] =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";

// The probe's file lives in the caller's current directory.
constexpr const char kProbeDatabase[] = "tolvex1.dat";
// No real user has this id, so the probe's delete touches only its own row.
constexpr const char kProbeUserId[] = "tvxprobe";

constexpr const char kInsertProbe[] = "INSERT INTO Contacts (TolvexUserID) VALUES (?1)";
constexpr const char kDeleteProbe[] = "DELETE FROM Contacts WHERE TolvexUserID = ?1";
constexpr const char kPrepareItems[] = "SELECT * FROM Items";

}  // namespace

TOLVEXSTORE_EXPORT(int) VerifyLocalDBSchema(const char* dbPath) {
  return tvx::Guarded(TVX_SCHEMA_INCOMPLETE, [&] {
    tvx::platform::Trace("VerifyLocalDBSchema\n");
    // A plain substring search over the listing, as callers have always had
    // it: a required name also counts when it stands inside a longer one.
    const std::string tables = tvx::QueryToText(kListTables, {}, dbPath);
    for (const char* name : tvx::schema::kSchemaTableNames) {
      if (tables.find(name) == std::string::npos) return TVX_SCHEMA_INCOMPLETE;
    }
    return TVX_SCHEMA_COMPLETE;
  });
}

TOLVEXSTORE_EXPORT(void) Test(void) {
  tvx::Guarded([] {
    tvx::CDbSQLite db;
    if (!tvx::OpenDatabase(db, kProbeDatabase, tvx::Busy::kNoWait)) {
      tvx::platform::Trace(std::string("Error: ") + db.LastErrorText() + "\n");
    }
    const tvx::ParamList probe = {tvx::Param::Text(kProbeUserId)};
    tvx::RunBound(db, kInsertProbe, probe);
    tvx::RunBound(db, kDeleteProbe, probe);
    db.Prepare(kPrepareItems);
  });
}
