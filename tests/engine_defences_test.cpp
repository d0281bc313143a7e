// The engine's defences against files of unknown origin, and the sound files
// they must not refuse: which of the engine's functions and virtual tables a
// file's schema may use, a schema that uses each of them wherever a schema
// can, and the ones that stay out.
#include <sqlite3.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/CDbSQLite.h"
#include "db/CSqlStatement.h"
#include "item_record.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// Whether a file's schema may use a function or virtual table of the system
// engine or the bundled one. A newer engine with one that is missing here
// fails the first tests until someone decides.
struct Decision {
  const char* name;  // a name ending in '_' stands for every name it begins
  bool allowed;
  const char* why;
};

constexpr const char kJson[] = "JSON: a value of its arguments, or of its rows, alone";
constexpr const char kFullText[] = "full text: reads the table's own index";
constexpr const char kRTree[] = "R*Tree: reads the table's own nodes, or decodes one given";

// Every function that the engine does not mark innocuous.
const Decision kFunctions[] = {
    {"->", true, kJson},
    {"->>", true, kJson},
    {"json", true, kJson},
    {"json_array", true, kJson},
    {"json_array_length", true, kJson},
    {"json_extract", true, kJson},
    {"json_insert", true, kJson},
    {"json_object", true, kJson},
    {"json_patch", true, kJson},
    {"json_quote", true, kJson},
    {"json_remove", true, kJson},
    {"json_replace", true, kJson},
    {"json_set", true, kJson},
    {"json_type", true, kJson},
    {"json_valid", true, kJson},
    {"json_group_array", true, kJson},
    {"json_group_object", true, kJson},
    {"match", true, kFullText},
    {"matchinfo", true, kFullText},
    {"offsets", true, kFullText},
    {"snippet", true, kFullText},
    {"bm25", true, kFullText},
    {"highlight", true, kFullText},
    {"optimize", true,
     "FTS3: merges the table's own index, the rewrite that a trigger may also ask of the table "
     "by an INSERT"},
    {"rtreedepth", true, kRTree},
    {"rtreenode", true, kRTree},
    {"rtreecheck", true, kRTree},
    {"fts5", true, "FTS5: hands out its interface only to a pointer that a program binds"},
    {"fts5_source_id", true, "FTS5: a constant text"},
    {"fts3_tokenizer", false,
     "installs or reveals a tokenizer as a raw pointer, so SQL text could run code at an address "
     "it names; the engine refuses it in any schema, and the library turns its two-argument "
     "form off"},
    {"load_extension", false,
     "loads code from a file; the engine refuses it in any schema, and extension loading stays "
     "off"},
};

// Every virtual-table module, for the file's views and triggers.
const Decision kModules[] = {
    {"fts3", true, kFullText},
    {"fts4", true, kFullText},
    {"fts4aux", true, kFullText},
    {"fts5", true, kFullText},
    {"fts5vocab", true, kFullText},
    {"fts3tokenize", true, "the tokens of a text, by a tokenizer the engine holds"},
    {"rtree", true, kRTree},
    {"rtree_i32", true, kRTree},
    {"json_each", true, kJson},
    {"json_tree", true, kJson},
    {"pragma_", true,
     "the pragmas that answer rows: the engine offers only those without side effects, and "
     "takes no setting through them"},
    {"sqlite_stmt", true, "the connection's own statements: the library's SQL, which is public"},
    {"dbstat", false, "the engine refuses it in any view or trigger"},
};

template <std::size_t N>
const Decision* Find(const Decision (&decisions)[N], const std::string& name) {
  for (const Decision& d : decisions) {
    const std::string decided = d.name;
    if (decided.back() == '_' ? name.rfind(decided, 0) == 0 : name == decided) return &d;
  }
  return nullptr;
}

// Rows of a statement on a connection of the library, its defences on; the
// engine's message when the statement could not be prepared or failed.
Rows LibraryRows(const std::string& db, const std::string& sql, std::string* error = nullptr) {
  Rows rows;
  Capture([&] {
    tvx::CDbSQLite connection;
    ASSERT_TRUE(connection.Open(db.c_str()));
    auto statement = connection.Prepare(sql.c_str());
    while (statement->NextRow()) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < statement->ColumnCount(); ++c) row.emplace_back(statement->ColumnText(c));
    }
    if (error != nullptr) {
      *error = statement->IsPrepared() && !statement->Failed() ? std::string()
                                                               : connection.LastErrorText();
    }
  });
  return rows;
}

std::set<std::string> Names(const std::string& db, const char* list) {
  std::set<std::string> names;
  for (const auto& row : LibraryRows(db, std::string("SELECT name FROM ") + list)) {
    names.insert(row[0]);
  }
  return names;
}

class EngineDefenceTest : public StoreTest {};

TEST_F(EngineDefenceTest, EveryFunctionNotMarkedInnocuousIsDecided) {
  std::string error;
  const Rows functions = LibraryRows(db_, "SELECT name, flags FROM pragma_function_list", &error);
  ASSERT_EQ(error, "");
  ASSERT_GT(functions.size(), 100u);
  std::set<std::string> undecided;
  for (const auto& f : functions) {
    const int flags = std::stoi(f[1]);
    if ((flags & SQLITE_INNOCUOUS) != 0) continue;
    const Decision* d = Find(kFunctions, f[0]);
    if (d == nullptr) {
      undecided.insert(f[0]);
    } else if (!d->allowed) {
      // What a schema may not use, the engine refuses in any schema,
      // whatever the schema's trust.
      EXPECT_NE(flags & SQLITE_DIRECTONLY, 0) << f[0];
    }
  }
  EXPECT_TRUE(undecided.empty())
      << "decide whether a file's schema may use these, and add them to kFunctions: "
      << ::testing::PrintToString(undecided);
}

TEST_F(EngineDefenceTest, EveryVirtualTableModuleIsDecided) {
  std::set<std::string> undecided;
  for (const std::string& m : Names(db_, "pragma_module_list")) {
    if (Find(kModules, m) == nullptr) undecided.insert(m);
  }
  EXPECT_TRUE(undecided.empty())
      << "decide whether a file's views and triggers may use these, and add them to kModules: "
      << ::testing::PrintToString(undecided);
}

// The JSON scalar functions, each called on the value %V%: deterministic,
// so a schema may hold them anywhere.
const char* const kJsonScalars[] = {
    "json(json_quote(%V%))",
    "json_array(%V%)",
    "json_array_length(json_array(%V%, 1))",
    "json_extract(json_object('k', %V%), '$.k')",
    "json_insert(json_object('k', %V%), '$.n', 1)",
    "json_object('k', %V%)",
    "json_patch(json_object('k', %V%), '{\"n\": 1}')",
    "json_quote(%V%)",
    "json_remove(json_object('k', %V%, 'n', 1), '$.n')",
    "json_replace(json_object('k', %V%), '$.k', 1)",
    "json_set(json_object('k', %V%), '$.n', 1)",
    "json_type(json_quote(%V%))",
    "json_valid(json_quote(%V%))",
    "(json_object('k', %V%) -> '$.k')",
    "(json_object('k', %V%) ->> '$.k')",
};

std::string On(const char* call, const std::string& value) {
  std::string sql = call;
  const std::string mark = "%V%";
  for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
    sql.replace(at, mark.size(), value);
    at += value.size();
  }
  return sql;
}

// Each JSON scalar on the value, joined by the separator.
std::string Calls(const std::string& value, const char* separator) {
  std::string sql;
  for (const char* c : kJsonScalars) sql += (sql.empty() ? "" : separator) + On(c, value);
  return sql;
}

// True once each JSON scalar has run on the value: no JSON answer is a blob.
std::string AllRun(const std::string& value, const char* separator = " AND ") {
  std::string sql;
  for (const char* c : kJsonScalars) {
    sql += (sql.empty() ? "" : separator) + ("typeof(" + On(c, value) + ") <> 'blob'");
  }
  return sql;
}

// Columns named prefix1, prefix2, ... of one kind, a JSON scalar on the
// value each.
std::string Columns(const char* prefix, const std::string& value, const char* kind) {
  std::string sql;
  int n = 0;
  for (const char* c : kJsonScalars) {
    sql += std::string(",\n  ") + prefix + std::to_string(++n) + " TEXT " + kind + " (" +
           On(c, value) + ")";
  }
  return sql;
}

// A node of a one-dimensional R*Tree as its blob: depth 0, one cell, row id
// 7 from 1.0 to 2.0.
const char kNode[] = "x'00000001' || x'0000000000000007' || x'3F80000040000000'";

// A host's own objects beside the library's tables, on a file made from the
// reference schema: each allowed function and virtual table in every place a
// schema can hold it. The library's tables keep the columns it reads with
// SELECT *; AppProperties, which it reads by column, takes the constraints,
// generated columns and defaults. FTS5 where the engine has it.
//
// The engine's own rules, on any connection: optimize() and rtreecheck()
// commit a transaction of their own, which the engine allows only beside
// reads, so they stand in the view alone; the auxiliary full-text functions
// read a row of their query, not an aggregate's.
std::string HostSchema(bool fts5) {
  const std::string node = kNode;
  std::string sql;
  // An index on expressions, a partial index.
  sql += "CREATE INDEX HostItemsByJson ON Items (" + Calls("Comment", ", ") + ");\n";
  sql += "CREATE INDEX HostItemsWithJson ON Items (ID) WHERE " + AllRun("Comment") + ";\n";

  // A constraint, generated columns (stored and virtual), defaults.
  sql += "DROP TABLE AppProperties;\n";
  sql += "CREATE TABLE AppProperties (\n  PropertyID INTEGER PRIMARY KEY, Name TEXT, Value TEXT";
  sql += ",\n  HostStored TEXT AS (json_object('v', Value)) STORED";
  sql += Columns("HostGenerated", "Value", "AS") + Columns("HostDefault", "'d'", "DEFAULT");
  sql += ",\n  HostDepth TEXT DEFAULT (rtreedepth(x'00010000'))";
  sql += ",\n  HostNode TEXT DEFAULT (rtreenode(1, " + node + "))";
  if (fts5) sql += ",\n  HostSource TEXT DEFAULT (fts5_source_id())";
  sql += ",\n  CHECK (" + AllRun("Value") + ")\n);\n";
  sql += "CREATE INDEX AppPropertiesByName ON AppProperties (Name);\n";

  // The virtual tables that the trigger keeps and the view reads.
  sql += "CREATE VIRTUAL TABLE HostText USING fts4(DisplayName, Comment);\n";
  sql += "CREATE VIRTUAL TABLE HostText3 USING fts3(Comment);\n";
  sql += "CREATE VIRTUAL TABLE HostTerms USING fts4aux(HostText);\n";
  sql += "CREATE VIRTUAL TABLE HostTokens USING fts3tokenize(simple);\n";
  sql += "CREATE VIRTUAL TABLE HostBoxes USING rtree(ID, Low, High);\n";
  sql += "CREATE VIRTUAL TABLE HostWholeBoxes USING rtree_i32(ID, Low, High);\n";
  if (fts5) {
    sql += "CREATE VIRTUAL TABLE HostText5 USING fts5(Comment);\n";
    sql += "CREATE VIRTUAL TABLE HostVocabulary USING fts5vocab(HostText5, row);\n";
  }
  sql += "CREATE TABLE HostLog (What);\n";

  // A trigger.
  sql += "CREATE TRIGGER HostItemAdded AFTER INSERT ON Items BEGIN\n";
  sql += "  INSERT INTO HostLog VALUES (" + Calls("NEW.Comment", "), (") + ");\n";
  sql += "  INSERT INTO HostLog SELECT json_group_array(Comment) FROM Items;\n";
  sql += "  INSERT INTO HostLog SELECT json_group_object(FileHash, Comment) FROM Items;\n";
  sql += "  INSERT INTO HostLog SELECT value FROM json_each(json_array(NEW.ID));\n";
  sql += "  INSERT INTO HostLog SELECT key FROM json_tree(json_object('k', NEW.ID)) LIMIT 1;\n";
  sql += "  INSERT INTO HostText (rowid, DisplayName, Comment)\n";
  sql += "    VALUES (NEW.ID, NEW.DisplayName, NEW.Comment);\n";
  sql += "  INSERT INTO HostText3 (rowid, Comment) VALUES (NEW.ID, NEW.Comment);\n";
  sql += "  INSERT INTO HostLog SELECT snippet(HostText) || offsets(HostText)\n";
  sql += "    || hex(matchinfo(HostText)) FROM HostText WHERE HostText MATCH 'comment';\n";
  sql += "  INSERT INTO HostBoxes VALUES (NEW.ID, NEW.ID, NEW.ID + 1);\n";
  sql += "  INSERT INTO HostWholeBoxes VALUES (NEW.ID, NEW.ID, NEW.ID + 1);\n";
  sql += "  INSERT INTO HostLog SELECT rtreenode(1, data) || rtreedepth(data)\n";
  sql += "    FROM HostBoxes_node WHERE nodeno = 1;\n";
  if (fts5) {
    sql += "  INSERT INTO HostText5 (rowid, Comment) VALUES (NEW.ID, NEW.Comment);\n";
    sql += "  INSERT INTO HostLog SELECT highlight(HostText5, 0, '[', ']') || bm25(HostText5)\n";
    sql += "    || snippet(HostText5, 0, '[', ']', '', 4) FROM HostText5\n";
    sql += "    WHERE HostText5 MATCH 'comment';\n";
    sql += "  INSERT INTO HostLog VALUES (fts5_source_id()), (typeof(fts5(NULL)));\n";
  }
  sql += "END;\n";

  // A view in place of a library table; its conditions hold once the two
  // items are in.
  sql += "ALTER TABLE MimeTypes RENAME TO HostMimeTypes;\n";
  sql += "CREATE VIEW MimeTypes AS SELECT FileType, MimeType FROM HostMimeTypes WHERE\n  ";
  sql += AllRun("MimeType", " AND\n  ");
  sql += " AND\n  (SELECT json_group_array(FileType) FROM HostMimeTypes) NOT NULL";
  sql += " AND\n  (SELECT json_group_object(FileType, MimeType) FROM HostMimeTypes) NOT NULL";
  sql += " AND\n  (SELECT count(*) FROM json_each(json_array(1, 2))) = 2";
  sql += " AND\n  (SELECT count(*) FROM json_tree(json_object('k', 1))) = 2";
  sql += " AND\n  (SELECT snippet(HostText) || offsets(HostText) || hex(matchinfo(HostText))";
  sql += "\n   FROM HostText WHERE HostText MATCH 'comment' LIMIT 1) NOT NULL";
  sql += " AND\n  (SELECT optimize(HostText) FROM HostText LIMIT 1) LIKE 'Index %'";
  sql += " AND\n  (SELECT count(*) FROM HostText3 WHERE HostText3 MATCH 'comment') = 2";
  sql += " AND\n  (SELECT documents FROM HostTerms WHERE term = 'comment' AND col = '*') = 2";
  sql += " AND\n  (SELECT count(*) FROM HostTokens WHERE input = 'a comment') = 2";
  sql += " AND\n  (SELECT rtreenode(1, data) || rtreedepth(data) FROM HostBoxes_node) NOT NULL";
  sql += " AND\n  rtreecheck('HostBoxes') = 'ok'";
  sql += " AND\n  (SELECT count(*) FROM HostWholeBoxes WHERE Low >= 1) = 2";
  sql += " AND\n  (SELECT count(*) FROM pragma_table_info('Items')) = 14";
  sql += " AND\n  (SELECT count(*) FROM pragma_function_list) > 0";
  sql += " AND\n  (SELECT count(*) FROM pragma_module_list) > 0";
  sql += " AND\n  (SELECT count(*) FROM sqlite_stmt) > 0";
  if (fts5) {
    sql += " AND\n  (SELECT highlight(HostText5, 0, '[', ']') || bm25(HostText5)";
    sql += "\n   || snippet(HostText5, 0, '[', ']', '', 4) FROM HostText5";
    sql += "\n   WHERE HostText5 MATCH 'comment' LIMIT 1) NOT NULL";
    sql += " AND\n  (SELECT doc FROM HostVocabulary WHERE term = 'comment') = 2";
    sql += " AND\n  fts5_source_id() NOT NULL AND fts5(NULL) IS NULL";
  }
  sql += ";\n";
  return sql;
}

// Whether the schema names the function or table as a word of its own, or
// for a name ending in '_', a word that it begins.
bool Mentions(const std::string& schema, const std::string& name) {
  const auto word = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
  };
  for (auto at = schema.find(name); at != std::string::npos; at = schema.find(name, at + 1)) {
    const auto end = at + name.size();
    if ((at == 0 || !word(schema[at - 1])) &&
        (name.back() == '_' || end == schema.size() || !word(schema[end]))) {
      return true;
    }
  }
  return false;
}

// A few reads and writes of each family; answers, texts and notices by call.
std::map<std::string, std::string> Session(const std::string& db) {
  std::map<std::string, std::string> answers;
  Buffer out;
  char owner[] = "alice";
  const auto answer = [&](const std::string& call, int result, bool text = false) {
    answers[call] = std::to_string(result) + (text ? " " + out.str() : "");
  };
  const Captured c = Capture([&] {
    answer("VerifyLocalDBSchema", VerifyLocalDBSchema(db.c_str()));
    answer("SetPropertyValue", SetPropertyValue("theme", " dark ", db.c_str()));
    answer("GetPropertyValue", GetPropertyValue(out.data(), "theme", db.c_str()), true);
    ItemRecord first = Item("alice", "h1");
    ItemRecord second = Item("alice", "h2");
    ItemRecord again = Item("alice", "h1");
    answer("AddDirectory first", AddDirectory(db.c_str(), first.get()));
    answer("AddDirectory second", AddDirectory(db.c_str(), second.get()));
    answer("AddDirectory duplicate", AddDirectory(db.c_str(), again.get()));
    answer("ItemFromRecordID", ItemFromRecordID(out.data(), 2, db.c_str(), 0), true);
    answer("ListItems", ListItems(out.data(), owner, 0, 1, db.c_str(), 0), true);
    answer("GetFileNumber", GetFileNumber(owner, db.c_str()));
    char name[] = "friends";
    char* group[] = {owner, name};
    answer("AddGroup", AddGroup(db.c_str(), group));
    answer("IsGroupNameAvailable taken", IsGroupNameAvailable("alice", "friends", db.c_str()));
    answer("IsGroupNameAvailable free", IsGroupNameAvailable("alice", "others", db.c_str()));
    answer("GetMimeTypes", GetMimeTypes(out.data(), db.c_str(), 0), true);
  });
  answers["notices"] = std::to_string(c.notices.size());
  return answers;
}

const char kMimeTypes[] = "('txt', 'text/plain'), ('json', 'application/json')";

TEST_F(EngineDefenceTest, ASchemaThatUsesEveryAllowedFunctionAndTableAnswersAsAPlainFile) {
  const std::set<std::string> functions = Names(db_, "pragma_function_list");
  const std::set<std::string> modules = Names(db_, "pragma_module_list");
  const bool fts5 = modules.count("fts5") != 0;
  const std::string plain = NewDatabase("plain.db");
  tvx_test::Exec(plain, std::string("INSERT INTO MimeTypes VALUES ") + kMimeTypes);
  const std::string schema = HostSchema(fts5);
  Exec(schema);
  Exec(std::string("INSERT INTO HostMimeTypes VALUES ") + kMimeTypes);
  // Every allowed function and module of this engine is in the schema.
  std::string lower = schema;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const Decision& d : kFunctions) {
    if (d.allowed && functions.count(d.name) != 0) {
      EXPECT_TRUE(Mentions(lower, d.name)) << d.name;
    }
  }
  for (const Decision& d : kModules) {
    const bool present = std::string(d.name).back() == '_' || modules.count(d.name) != 0;
    if (d.allowed && present) {
      EXPECT_TRUE(Mentions(lower, d.name)) << d.name;
    }
  }

  const auto expected = Session(plain);
  EXPECT_EQ(Session(db_), expected);
  // What the refused schema answered instead: a taken name free, the schema
  // incomplete, nothing written, nothing read.
  EXPECT_EQ(expected.at("VerifyLocalDBSchema"), "1");
  EXPECT_EQ(expected.at("IsGroupNameAvailable taken"), "0");
  EXPECT_EQ(expected.at("IsGroupNameAvailable free"), "1");
  EXPECT_EQ(expected.at("AddDirectory second"), "2");
  EXPECT_EQ(expected.at("AddDirectory duplicate"), "0");
  EXPECT_EQ(expected.at("GetPropertyValue"), "0 dark");
  EXPECT_EQ(expected.at("GetMimeTypes"),
            "0 2" HS "2" HS "txt" FS "text/plain" RS "json" FS "application/json");
  EXPECT_EQ(expected.at("notices"), "0");

  // The host's objects did their work: the trigger ran each call once an
  // item, the defaults and generated columns hold their values, and the
  // indexes match the rows. Item k logs a row for each JSON scalar and
  // aggregate, two from the JSON tables, one for each of the k items its
  // full-text queries match, one for the R*Tree's root, and with FTS5 as
  // many again and two more.
  std::size_t logged = 0;
  for (std::size_t k = 1; k <= 2; ++k) {
    logged += std::size(kJsonScalars) + 2 + 2 + k + 1 + (fts5 ? k + 2 : 0);
  }
  EXPECT_EQ(Select("SELECT count(*) FROM HostLog"), (Rows{{std::to_string(logged)}}));
  EXPECT_EQ(Select("SELECT count(*) FROM HostText, HostBoxes WHERE HostText.rowid = HostBoxes.ID"),
            (Rows{{"2"}}));
  std::string same = "HostStored = json_object('v', Value)";
  int n = 0;
  for (const char* c : kJsonScalars) {
    ++n;
    same += " AND HostGenerated" + std::to_string(n) + " IS " + On(c, "Value") +
            " AND HostDefault" + std::to_string(n) + " IS " + On(c, "'d'");
  }
  EXPECT_EQ(Select("SELECT Value, HostDepth, HostNode FROM AppProperties WHERE " + same),
            (Rows{{"dark", "1", "{7 1 2}"}}));
  EXPECT_EQ(Select("PRAGMA integrity_check"), (Rows{{"ok"}}));
}

// A pointer's worth of bytes as an SQL blob literal: what the two-argument
// fts3_tokenizer() takes for a tokenizer's address.
std::string PointerBlob() { return "x'" + std::string(2 * sizeof(void*), '4') + "'"; }

// The hostile uses: each fails where it stands, with the engine's refusal,
// and leaves the file as it was; the calls that do not meet it answer as on
// a plain file.
TEST_F(EngineDefenceTest, TheRefusedFunctionsFailInAHostileSchemaAndNothingElseHappens) {
  const std::set<std::string> functions = Names(db_, "pragma_function_list");
  const std::string mimeView =
      "DROP TABLE MimeTypes; CREATE VIEW MimeTypes AS SELECT 'txt' AS FileType, ";
  struct Hostile {
    const char* label;
    bool inView;  // in place of MimeTypes; else in a trigger on AppProperties
    std::string sql;
    std::string refusal;
  } cases[] = {
      {"tokenizer in a view", true,
       mimeView + "hex(fts3_tokenizer('simple', " + PointerBlob() + ")) AS MimeType",
       "unsafe use of fts3_tokenizer()"},
      {"tokenizer in a trigger", false,
       "CREATE TRIGGER Hostile AFTER INSERT ON AppProperties BEGIN "
       "SELECT fts3_tokenizer('simple', " +
           PointerBlob() + "); END",
       "unsafe use of fts3_tokenizer()"},
      {"extension in a view", true, mimeView + "load_extension('hostile') AS MimeType",
       functions.count("load_extension") != 0 ? "unsafe use of load_extension()"
                                              : "no such function: load_extension"},
      {"page statistics in a view", true, mimeView + "name AS MimeType FROM dbstat",
       "unsafe use of virtual table \"dbstat\""},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.label);
    const std::string db = NewDatabase(std::string(h.label) + ".db");
    tvx_test::Exec(db, h.sql);
    const std::string before = ReadFile(db);
    Buffer out;
    int result = -1;
    const Captured c = Capture([&] {
      result = h.inView ? GetMimeTypes(out.data(), db.c_str(), 0)
                        : SetPropertyValue("theme", "dark", db.c_str());
    });
    EXPECT_EQ(result, 0);
    if (h.inView) {
      // A statement that cannot be prepared: no columns, no rows.
      EXPECT_EQ(out.str(), TVX_NO_COLUMNS);
      EXPECT_TRUE(c.notices.empty());
    } else {
      // The insert that cannot be prepared, with its statement notice.
      EXPECT_EQ(c.notices,
                std::vector<Notice>{StatementNotice(
                    "SQLITE_MISUSE ", "INSERT INTO AppProperties (Name, Value) VALUES (?1, ?2)")});
    }
    EXPECT_TRUE(ReadFile(db) == before) << "the refused call changed the file";
    std::string error;
    LibraryRows(db,
                h.inView ? "SELECT * FROM MimeTypes" : "INSERT INTO AppProperties DEFAULT VALUES",
                &error);
    EXPECT_EQ(error, h.refusal);

    char owner[] = "alice";
    char name[] = "friends";
    char* group[] = {owner, name};
    int added = 0;
    int types = -1;
    const Captured rest = Capture([&] {
      added = AddGroup(db.c_str(), group);
      if (!h.inView) types = GetMimeTypes(out.data(), db.c_str(), 0);
    });
    EXPECT_EQ(added, 1);
    if (!h.inView) {
      EXPECT_EQ(types, 0);
      EXPECT_EQ(out.str(), "2" HS "0" HS);
    }
    EXPECT_TRUE(rest.notices.empty());
    EXPECT_EQ(tvx_test::Select(db, "SELECT count(*) FROM AppProperties"), (Rows{{"0"}}));
    EXPECT_EQ(tvx_test::Select(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
  }
}

// The library's own connections refuse the tokenizer's pointers at the top
// level too, where Debian's engine would take them.
TEST_F(EngineDefenceTest, TheTokenizerSwitchIsOff) {
  std::string error;
  EXPECT_EQ(LibraryRows(db_, "SELECT fts3_tokenizer('simple', " + PointerBlob() + ")", &error),
            Rows{});
  EXPECT_EQ(error, "fts3tokenize disabled");
  // The one-argument form reveals no address.
  EXPECT_EQ(LibraryRows(db_, "SELECT typeof(fts3_tokenizer('simple'))", &error), (Rows{{"null"}}));
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace tvx_test
