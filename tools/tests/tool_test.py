"""The tolvexstore tool run as a process on scratch databases.

TOLVEXSTORE_TOOL names the built tool, TOLVEXSTORE_EXPORTS the export list.
TOLVEXSTORE_PLATFORM is "windows" when the tool is tolvexstore.exe under Wine:
it takes the same Unix paths (Wine reads "/tmp/x" on drive Z:), prints the
absolute paths it makes in Windows' spelling, and skips what only POSIX
systems have (pseudo-terminals, symbolic links, named pipes).

TOLVEXSTORE_SHARE_TEST_PAUSE is the tool's test hook for share: set, share
pauses after listing the folder and before each reading of a file, so that a
test changes the folder at that very point (Share.share_with_pauses).
"""
import base64
import hashlib
import json
import os
import pty
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ["TOLVEXSTORE_TOOL"]
EXPORTS = os.environ["TOLVEXSTORE_EXPORTS"]
# The exe itself, where TOOL is the script that runs it under Wine.
EXE_FILE = os.environ.get("TOLVEXSTORE_EXE_FILE")
# Linux only: the manual page of the build, and the bash completion.
MAN_PAGE = os.environ.get("TOLVEXSTORE_MAN_PAGE")
COMPLETION = os.environ.get("TOLVEXSTORE_COMPLETION")
# Windows only: a program that writes groups through the DLL until told to stop.
GROUP_WRITER = os.environ.get("TOLVEXSTORE_GROUP_WRITER")

WINDOWS = os.environ.get("TOLVEXSTORE_PLATFORM") == "windows"
# Pseudo-terminals, symbolic links and named pipes. (Wine shows the exe a
# console on a pseudo-terminal, but renders it in its own time: the last
# frames are sometimes never drawn before the program ends.)
posix_only = unittest.skipIf(WINDOWS, "POSIX-only behaviour")

OK, PROBLEMS, USAGE, MISSING, REFUSED, BUSY = 0, 1, 2, 3, 4, 5
STATEMENT_LINES = "CSqlStatement Destructor."


def shown(path):
    """An absolute path as the tool prints one it made itself."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


# Exports that take a host's function: no command line can call them. Nor
# the sessions and batches, which last only as long as the process.
NOT_CALLABLE = {"SetNoticeHandler", "OpenSession", "CloseSession", "BeginBatch", "CommitBatch",
                "RollbackBatch"}


def export_names():
    with open(EXPORTS) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")
                and line.strip() not in NOT_CALLABLE]


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_tool(self, *args, expect=OK, command=(), **kwargs):
        """command, where given, runs the tool in place of TOOL."""
        p = subprocess.run([*(command or [TOOL]), *args], capture_output=True, text=True,
                           cwd=self.dir, **kwargs)
        self.assertEqual(p.returncode, expect,
                         f"tolvexstore {' '.join(args)}\nstdout:\n{p.stdout}\nstderr:\n{p.stderr}")
        return p

    def make_db(self, name="t.db"):
        db = self.path(name)
        self.run_tool("init", db)
        return db

    def call_json(self, *args):
        return json.loads(self.run_tool("call", "--json", *args).stdout)

    def sql(self, db, statement, params=(), many=False, script=False):
        # Closed at once, so that the tool finds the whole file checkpointed.
        c = sqlite3.connect(db)
        try:
            if script:
                c.executescript(statement)
                rows = []
            elif many:
                rows = c.executemany(statement, params).fetchall()
            else:
                rows = c.execute(statement, params).fetchall()
            c.commit()
            return rows
        finally:
            c.close()

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def snapshot(self):
        """Every file under the scratch folder, with its bytes."""
        files = {}
        for folder, _, names in os.walk(self.dir):
            for name in names:
                path = os.path.join(folder, name)
                files[os.path.relpath(path, self.dir)] = self.read(path)
        return files

    def verify_json(self, db, expect=OK):
        p = self.run_tool("verify", "--json", db, expect=expect)
        self.assertTrue(p.stdout.startswith('{\n  "database": '), p.stdout)
        return json.loads(p.stdout)

    def run_on_terminal(self, *args):
        """Runs the tool with standard output on a pseudo-terminal; its bytes."""
        leader, follower = pty.openpty()
        p = subprocess.run([TOOL, *args], stdout=follower, stderr=subprocess.PIPE, cwd=self.dir)
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(leader)
        self.assertEqual(p.returncode, OK, p.stderr)
        return out

    def damage(self, db):
        """Items on many pages, then bytes scribbled over the middle of the file."""
        self.sql(db, "PRAGMA journal_mode = DELETE")
        self.sql(db, "INSERT INTO Items (TUserID, FileHash) VALUES (?, ?)",
                 [("u", "h%05d" % k) for k in range(3000)], many=True)
        page = self.sql(db, "PRAGMA page_size")[0][0]
        pages = os.path.getsize(db) // page
        with open(db, "r+b") as f:
            f.seek(page * (pages // 2) + 100)
            f.write(b"\xff" * 1000)


class InitAndVerify(ToolCase):
    def test_init_makes_a_database_that_verifies(self):
        db = self.make_db()
        out = self.run_tool("verify", db).stdout
        self.assertIn("VerifyLocalDBSchema: 1", out)
        self.assertIn("integrity check: ok", out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_init_takes_an_empty_file(self):
        db = self.path("empty.db")
        open(db, "w").close()
        self.run_tool("init", db)
        self.run_tool("verify", db)

    def test_init_never_touches_an_existing_database(self):
        db = self.make_db()
        self.sql(db, "INSERT INTO AppProperties (Name, Value) VALUES ('keep', 'me')")
        before = self.read(db)
        p = self.run_tool("init", db, expect=REFUSED)
        self.assertIn("exists and is not empty", p.stderr)
        self.assertEqual(self.read(db), before)

    def test_a_failed_init_leaves_the_file_as_it_found_it(self):
        bad = self.path("bad.sql")
        with open(bad, "w") as f:
            f.write("CREATE TABLE Items (ID INTEGER PRIMARY KEY);\nCREATE TABLE oops (;\n")
        # A setting at the head runs before the transaction, and writes.
        late = self.path("late.sql")
        with open(late, "w") as f:
            f.write("PRAGMA user_version = 7;\nCREATE TABLE Items (ID INTEGER PRIMARY KEY);\n"
                    "INSERT INTO Nowhere VALUES (1);\n")
        for args, code, message in [
            (["--schema", self.path("none.sql")], MISSING, "no schema file"),
            (["--schema", bad], PROBLEMS, "cannot create"),
            (["--schema", late], PROBLEMS, "no such table: Nowhere"),
        ]:
            for existed in [False, True]:
                with self.subTest(args=args, existed=existed):
                    db = self.path("new.db")
                    if existed:
                        open(db, "w").close()
                    before = self.snapshot()
                    p = self.run_tool("init", db, *args, expect=code)
                    self.assertIn(message, p.stderr)
                    self.assertEqual(self.snapshot(), before)
                    if existed:
                        os.remove(db)
        # Once the schema is mended, the same empty file is taken.
        open(self.path("new.db"), "w").close()
        self.run_tool("init", self.path("new.db"))
        self.run_tool("verify", self.path("new.db"))

    def test_a_schema_file_overrides_the_built_in_one_settings_and_dump_alike(self):
        # A dump's own transaction, and settings that only apply before one;
        # a journal mode set after the first table takes effect too.
        schemas = [
            ("-- made elsewhere\nPRAGMA page_size = 8192; PRAGMA journal_mode = WAL;\n"
             "BEGIN TRANSACTION;\nCREATE TABLE Notes (Text TEXT);\n"
             "INSERT INTO Notes VALUES ('kept');\nCOMMIT;\n", 8192),
            ("CREATE TABLE Notes (Text TEXT);\npragma Journal_Mode=wal;\n"
             "INSERT INTO Notes VALUES ('kept');\n", 4096),
        ]
        for k, (text, page_size) in enumerate(schemas):
            with self.subTest(schema=k):
                dump = self.path(f"dump{k}.sql")
                with open(dump, "w") as f:
                    f.write(text)
                db = self.path(f"dump{k}.db")
                out = self.run_tool("init", "--schema", dump, db).stdout
                self.assertEqual(out, f"created {db} with 1 tables from {dump}\n")
                self.assertEqual(self.sql(db, "SELECT Text FROM Notes"), [("kept",)])
                self.assertEqual(self.sql(db, "PRAGMA page_size"), [(page_size,)])
                self.assertEqual(self.sql(db, "PRAGMA journal_mode"), [("wal",)])
        out = self.run_tool("init", self.path("ref.db")).stdout
        self.assertIn("with 13 tables from the reference schema built into the tool", out)

    @posix_only
    def test_the_tool_alone_needs_no_schema_file(self):
        alone = self.path("alone")
        os.mkdir(alone)
        shutil.copy(TOOL, alone)
        tool = os.path.join(alone, os.path.basename(TOOL))
        db = self.path("t.db")
        p = subprocess.run([tool, "init", db], capture_output=True, text=True)
        self.assertEqual(p.returncode, OK, p.stderr)
        self.assertIn("from the reference schema built into the tool", p.stdout)
        self.assertTrue(self.run_tool("verify", db).stdout.endswith("no problems found\n"))

    def test_verify_does_not_create_a_missing_file(self):
        p = self.run_tool("verify", self.path("absent.db"), expect=MISSING)
        self.assertIn("no database file", p.stderr)
        self.assertFalse(os.path.exists(self.path("absent.db")))

    def test_verify_names_what_is_missing_exactly(self):
        cases = [
            # The library's substring search finds Devices inside Contact_Devices.
            ("DROP TABLE Devices", "VerifyLocalDBSchema: 1",
             "required tables: missing Devices"),
            ("ALTER TABLE Items RENAME TO items_x; ALTER TABLE items_x RENAME TO items",
             "VerifyLocalDBSchema: 0", "letter case differs: items (expected Items)"),
            ("DROP TABLE GLICP", "VerifyLocalDBSchema: 1",
             "tables of groups and memberships: missing GLICP"),
        ]
        for k, (change, library, report) in enumerate(cases):
            with self.subTest(change=change):
                db = self.make_db(f"v{k}.db")
                self.sql(db, change, script=True)
                out = self.run_tool("verify", db, expect=PROBLEMS).stdout
                self.assertIn(library, out)
                self.assertIn(report, out)
                self.assertTrue(out.endswith("problems found\n"))

    def test_verify_lists_what_is_unlike_the_reference_and_still_passes(self):
        db = self.make_db()
        out = self.run_tool("verify", db).stdout
        self.assertIn("unlike the reference: nothing", out)
        self.assertIn("quick check: ok", out)
        self.sql(db, """
            CREATE TABLE Log (X);
            CREATE TRIGGER Spy AFTER INSERT ON Items BEGIN
              INSERT INTO Log VALUES (NEW.ID); UPDATE "Contacts" SET DisplayName = 'x'; END;
            CREATE TRIGGER Stamp AFTER UPDATE ON Groups BEGIN
              UPDATE Groups SET GroupName = lower(GroupName) WHERE GroupID = NEW.GroupID; END;
            DROP TABLE StyleSheets;
            CREATE TABLE StyleSheets (Name TEXT, StyleSheetID INTEGER PRIMARY KEY, Content TEXT);
            DROP TABLE Templates; CREATE TABLE Templates (templateID INTEGER PRIMARY KEY, Name, Extra);
            DROP TABLE TemplateTags;
            CREATE TABLE TemplateTags (Tag TEXT PRIMARY KEY, TagID INTEGER, Replacement TEXT)
              WITHOUT ROWID;
            INSERT INTO AppProperties (PropertyID, Name) VALUES (4294967296, 'big');
            """, script=True)
        out = self.run_tool("verify", db).stdout
        for line in [
            "trigger Spy on Items: writes Log, Contacts (another table than its own: Log, Contacts)",
            "trigger Stamp on Groups: writes Groups\n",
            "StyleSheets: columns in another order: Name, StyleSheetID, Content",
            "Templates: columns missing: Content",
            "Templates: columns not in the reference: Extra",
            "TemplateTags is a WITHOUT ROWID table",
            "AppProperties: row ids up to 4294967296, beyond 2147483647",
            "quick check: ok",
        ]:
            self.assertIn(line, out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_verify_names_a_view_in_place_of_a_table(self):
        db = self.make_db()
        self.sql(db, "DROP TABLE MimeTypes;"
                     "CREATE VIEW MimeTypes AS SELECT 'txt' AS FileType, 'text/plain' AS MimeType",
                 script=True)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
        self.assertIn("required tables: missing MimeTypes", out)
        self.assertIn("MimeTypes is a view, not a table", out)

    def test_verify_reports_a_file_that_is_no_database(self):
        db = self.path("junk.db")
        with open(db, "wb") as f:
            f.write(b"this is not a database file at all" * 200)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
        self.assertIn("cannot read it", out)

    def test_verify_reads_row_ids_by_their_type(self):
        db = self.make_db()
        self.sql(db, """
            CREATE TABLE Odd (rowid TEXT, Value);
            INSERT INTO Odd VALUES ('not a number', 1);
            INSERT INTO Odd (oid, rowid, Value) VALUES (3000000000, 'x', 2);
            CREATE TABLE Hidden (rowid TEXT, oid TEXT, _rowid_ TEXT);
            INSERT INTO Hidden VALUES ('a', 'b', 'c');
            INSERT INTO Devices (DeviceID, DeviceGUID) VALUES (-3, 'g');
            INSERT INTO Contacts (ContactID) VALUES (0);
            INSERT INTO GLICP (LinkID) VALUES (-1099511627776);
            """, script=True)
        out = self.run_tool("verify", db).stdout
        for line in [
            "Odd: row ids up to 3000000000, beyond 2147483647, which the exports cannot name",
            "Hidden: its columns named rowid, oid and _rowid_ hide the row ids from verify",
            "Devices: row ids down to -3, below 1, which the exports never hand out",
            "Contacts: row ids down to 0, below 1,",
            "GLICP: row ids down to -1099511627776, beyond -2147483648, which the exports "
            "cannot name",
            "integrity check: ok",
        ]:
            self.assertIn(line, out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_verify_names_separators_in_blobs_and_tables_of_the_file_s_own(self):
        db = self.make_db()
        # Blobs, in a table of the file's own whose column hides the row ids.
        self.sql(db, "CREATE TABLE Notes (rowid TEXT, Body)")
        self.sql(db, "INSERT INTO Notes (oid, rowid, Body) VALUES (?, 'x', ?)",
                 [(k, b"\x1e" if k % 2 else b"plain") for k in range(1, 15)], many=True)
        out = self.run_tool("verify", db).stdout
        self.assertIn("Notes.Body: 7 values holding a separator of result text (byte 28, 29 or "
                      "30), which splits the rows of a listing (row ids 1, 3, 5, 7, 9, ...)\n",
                      out)
        self.assertNotIn("Notes.rowid", out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_verify_reports_a_schema_the_engine_cannot_use_as_damage(self):
        def with_function(db, statement):
            c = sqlite3.connect(db)
            c.create_function("shout", 1, lambda v: v, deterministic=True)
            c.executescript(statement)
            c.close()
        cases = [
            ("CREATE INDEX ByShout ON Items (shout(Comment))",
             ["Items: an insert does not compile: unknown function: shout()",
              "Items: an update does not compile: unknown function: shout()"]),
            ("CREATE TRIGGER Loud AFTER DELETE ON Groups BEGIN SELECT shout(OLD.GroupName); END",
             ["Groups: a delete does not compile: no such function: shout"]),
            ("DROP TABLE MimeTypes; CREATE VIEW MimeTypes AS SELECT shout('txt') AS FileType",
             ["MimeTypes: a read does not compile: no such function: shout"]),
        ]
        for k, (statement, lines) in enumerate(cases):
            with self.subTest(statement=statement):
                db = self.make_db(f"s{k}.db")
                with_function(db, statement)
                out = self.run_tool("verify", db, expect=PROBLEMS).stdout
                self.assertIn("schema that the engine cannot use (damage: the exports' "
                              "statements fail):\n", out)
                for line in lines:
                    self.assertIn("\n    " + line + "\n", out)
                self.assertEqual(self.verify_json(db, expect=PROBLEMS)["schemaProblems"], lines)
        # A schema that does not load at all.
        db = self.make_db("broken.db")
        self.sql(db, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                     "'CREATE TABLE Notes (' WHERE name = 'LinkSets'", script=True)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
        self.assertIn("cannot read it: malformed database schema (LinkSets)", out)
        self.assertTrue(out.endswith(f"{db}: not a usable database\n"))

    def test_verify_json(self):
        db = self.make_db()
        sound = self.verify_json(db)
        self.assertEqual(list(sound), [
            "database", "verifyLocalDBSchema", "missingTables", "missingGroupTables",
            "letterCase", "findings", "schemaProblems", "quickCheck", "integrityCheck",
            "referenceIndexes", "missingIndexes", "sound"])
        self.assertEqual(sound["database"], db)
        self.assertEqual(sound["verifyLocalDBSchema"], 1)
        self.assertEqual(sound["quickCheck"], {"ran": True, "problems": []})
        self.assertEqual(sound["referenceIndexes"], {"count": 13, "missing": 0})
        self.assertTrue(sound["sound"])

        self.sql(db, "DROP TABLE GLICP; DROP INDEX ItemsByHashOwner;"
                     "ALTER TABLE Items RENAME TO items_x; ALTER TABLE items_x RENAME TO items;"
                     "INSERT INTO AppProperties (PropertyID, Name) VALUES (4294967296, 'big')",
                 script=True)
        odd = self.verify_json(db, expect=PROBLEMS)
        self.assertEqual(odd["missingTables"], ["Items"])
        self.assertEqual(odd["missingGroupTables"], ["GLICP"])
        self.assertEqual(odd["letterCase"], ["items (expected Items)"])
        self.assertEqual(odd["findings"], ["AppProperties: row ids up to 4294967296, beyond "
                                           "2147483647, which the exports cannot name"])
        self.assertEqual(odd["referenceIndexes"], {"count": 13, "missing": 4})
        by_name = {m["name"]: m for m in odd["missingIndexes"]}
        self.assertEqual(set(by_name), {"ItemsByHashOwner", "GLICPByGroup", "GLICPByContact",
                                        "GLICPByItem"})
        self.assertIn("ItemFromHash", by_name["ItemsByHashOwner"]["exports"])
        self.assertEqual(by_name["GLICPByItem"]["problem"], "no such table: main.GLICP")
        self.assertFalse(odd["sound"])

        self.damage(self.make_db("damaged.db"))
        damaged = self.verify_json(self.path("damaged.db"), expect=PROBLEMS)
        self.assertTrue(damaged["quickCheck"]["ran"])
        self.assertNotEqual(damaged["integrityCheck"]["problems"], [])

        junk = self.path("junk.db")
        with open(junk, "wb") as f:
            f.write(b"no database" * 500)
        self.assertEqual(self.verify_json(junk, expect=PROBLEMS),
                         {"database": junk, "verifyLocalDBSchema": 0,
                          "error": "file is not a database", "sound": False})

    def test_verify_names_stored_values_that_hold_separators(self):
        db = self.make_db()
        self.sql(db, "INSERT INTO Items (TUserID, DisplayName, FileHash) VALUES (?, ?, ?)",
                 [("alice", "plain", "h1"), ("alice", "row\x1dsplit", "h2"),
                  ("alice", "field\x1esplit", "h3"), ("alice", "plain", "h\x1c4")], many=True)
        self.sql(db, "INSERT INTO AppProperties (Name, Value) VALUES ('k', 'v')")
        out = self.run_tool("verify", db).stdout
        self.assertIn("Items.DisplayName: 2 values holding a separator of result text (byte 28, "
                      "29 or 30), which splits the rows of a listing (row ids 2, 3)\n", out)
        self.assertIn("Items.FileHash: 1 value holding a separator of result text (byte 28, 29 "
                      "or 30), which splits the rows of a listing (row ids 4)\n", out)
        self.assertNotIn("AppProperties.", out)
        self.assertTrue(out.endswith("no problems found\n"))

    def test_verify_reports_damaged_pages(self):
        db = self.make_db()
        self.damage(db)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
        self.assertIn("quick check found problems", out)
        self.assertIn("integrity check found problems", out)


class Call(ToolCase):
    def test_bad_arguments(self):
        db = self.make_db()
        cases = [
            (["GetMimeTyps", db], USAGE, "did you mean GetMimeTypes"),
            (["getmimetypes", db], USAGE, "did you mean GetMimeTypes"),
            (["GetMimeType", db], USAGE, "usage: tolvexstore call GetMimeType fileType dbPath"),
            (["GetMimeTypes", db, "extra"], USAGE, "takes 1 argument, not 2"),
            (["ItemFromRecordID", "seven", db], USAGE, "recordId: 'seven' is not a whole number"),
            (["ItemFromRecordID", "7x", db], USAGE, "not a whole number"),
            (["WhatIsID", "99999999999", db], USAGE, "outside the range of int"),
            (["AddGroup", db, "alice"], USAGE, "takes 3 arguments"),
            (["GetMimeTypes", self.path("absent.db")], MISSING, "no database file"),
            (["SetThumbNail", db, "1", self.path("absent.png")], MISSING, "cannot read"),
            ([], USAGE, "name an export"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                p = self.run_tool("call", *args, expect=code)
                self.assertIn(message, p.stderr)
        self.assertFalse(os.path.exists(self.path("absent.db")))
        self.run_tool("call", "--raw", "--json", "GetMimeTypes", db, expect=USAGE)
        self.run_tool("frobnicate", expect=USAGE)

    def test_list_names_every_export(self):
        listed = [line.split()[0] for line in self.run_tool("call", "--list").stdout.splitlines()]
        self.assertEqual(sorted(listed), sorted(export_names()))
        self.assertEqual(len(listed), 54)

    def test_describe_one_export(self):
        out = self.run_tool("call", "GetListForContact", "--help").stdout
        self.assertIn("usage: tolvexstore call GetListForContact linkSetName ownerUserId "
                      "contactUserId orderFragment firstRow rowLimit dbPath", out)
        self.assertIn("ownerUserId is lowercased in place", out)
        self.assertIn("result -1: paging is on", out)

    def test_writes_and_reads_with_lowercased_ids(self):
        db = self.make_db()
        added = self.call_json("AddGroup", db, "Alice", "Friends")
        self.assertEqual(added["result"], 1)
        self.assertEqual(added["lowercased"], {"group.TUserID": "alice"})
        groups = self.call_json("GetGroupsByOwner", "ALICE", db)
        self.assertEqual(groups["columns"], ["GroupID", "TUserID", "GroupName"])
        self.assertEqual(groups["rows"], [["1", "alice", "Friends"]])
        table = self.run_tool("call", "GetGroupsByOwner", "ALICE", db).stdout
        self.assertIn("ownerUserId lowercased: ALICE -> alice", table)
        self.assertRegex(table, r"GroupID\s+TUserID\s+GroupName\n-+\s+-+\s+-+\n1\s+alice\s+Friends\n")

    def test_every_encoding_is_decoded(self):
        db = self.make_db()
        contact = ["Alice", "Bob", "Bob", "", "bob@x", "0", "online", "", "guid-1", "1.2.3.4",
                   "80", "", "", "", "1", "1", "10.0.0.1", "laptop"]
        self.assertEqual(self.call_json("AddContact", db, *contact)["result"], 1)
        self.sql(db, "INSERT INTO MimeTypes VALUES ('txt', 'text/plain')")
        self.sql(db, "INSERT INTO Items (TUserID, FileHash, DisplayName, Comment, IsDirectory) "
                     "VALUES ('alice', 'h1', 'a.txt', 'hello', '0')")

        listed = self.call_json("ListContacts", "alice", db)  # rows preceded by 29
        self.assertEqual(len(listed["rows"]), 1)
        self.assertEqual(listed["rows"][0][:4], ["1", "alice", "Bob", "bob"])
        single = self.call_json("GetSingleContactUser", "alice", "bob", "guid-1", db)
        self.assertEqual(len(single["rows"]), 1)  # rows end in 29
        self.assertEqual(single["rows"][0][-2:], ["10.0.0.1", "laptop"])
        by_hash = self.call_json("ItemFromHash", "h1", db, "alice")  # "Comment" prefix
        self.assertEqual(by_hash["rows"][0][2], "a.txt")
        self.assertEqual(len(by_hash["columns"]), 12)
        page = self.call_json("GetListForContact", "root", "alice", "bob", "", "1", "-1", db)
        self.assertEqual(page["total"], "1")
        self.assertEqual(page["rows"][0][7], "hello")
        self.assertEqual(self.call_json("GetMimeType", "txt", db)["value"], "text/plain")
        self.assertIn("only \"root\"",
                      self.call_json("GetListForContact", "other", "a", "b", "", "1", "1",
                                     db)["message"])
        self.assertEqual(self.call_json("GetListForContact", "root", "a", "b", "", "0", "5",
                                        db)["result"], -1)
        self.sql(db, "DROP TABLE MimeTypes")
        self.assertIn("no columns", self.call_json("GetMimeTypes", db)["message"])
        self.assertIn("no value", self.call_json("GetMimeType", "txt", db)["message"])

    def test_raw_prints_the_buffer_as_it_came(self):
        db = self.make_db()
        self.sql(db, "INSERT INTO Contacts (ContactID, TolvexUserID) VALUES (7, 'alice')")
        out = subprocess.run([TOOL, "call", "--raw", "GetRecsUser", "alice", db],
                             capture_output=True).stdout
        self.assertEqual(out, b"1\x1c1\x1c7")

    def test_size_query_fetches_a_long_text(self):
        db = self.make_db()
        rows = [("type%04d" % k, "application/x-" + "v" * 40) for k in range(400)]
        self.sql(db, "INSERT INTO MimeTypes VALUES (?, ?)", rows, many=True)
        expected = "2\x1c400\x1c" + "\x1d".join(f"{a}\x1e{b}" for a, b in rows)
        self.assertGreater(len(expected), 10000)
        table = self.run_tool("call", "GetMimeTypes", db).stdout
        self.assertIn(f"the first call answered {len(expected)}, the text's length", table)
        got = self.call_json("GetMimeTypes", db)
        self.assertEqual(got["result"], 0)
        self.assertEqual([tuple(r) for r in got["rows"]], rows)
        raw = subprocess.run([TOOL, "call", "--raw", "GetMimeTypes", db],
                             capture_output=True).stdout
        self.assertEqual(raw, expected.encode())

    def test_trace_lines_hidden_unless_asked_notices_shown(self):
        db = self.make_db()
        quiet = self.run_tool("call", "GetMimeTypes", db)
        self.assertNotIn(STATEMENT_LINES, quiet.stdout)
        traced = self.run_tool("call", "--trace", "GetMimeTypes", db)
        self.assertIn("GetMimeTypes\n" + STATEMENT_LINES, traced.stdout)
        self.sql(db, "DROP TABLE Groups")
        failed = self.run_tool("call", "AddGroup", db, "alice", "Friends")
        self.assertIn("AddGroup: 0 (failed (see the notices))", failed.stdout)
        self.assertIn("Could not add record. SQL Was: ", failed.stderr)

    def test_thumbnail_from_an_image_file(self):
        db = self.make_db()
        image = bytes(range(256)) * 3
        with open(self.path("thumb.bin"), "wb") as f:
            f.write(image)
        self.sql(db, "INSERT INTO Items (ID, FileHash) VALUES (5, 'h5')")
        self.run_tool("call", "SetThumbNail", db, "5", self.path("thumb.bin"))
        self.assertEqual(self.sql(db, "SELECT ThumbNailSize FROM Items WHERE ID = 5"),
                         [(str(len(image)),)])
        got = self.call_json("GetThumbNail", "h5", db)
        self.assertEqual(base64.b64decode(got["value"]), image)

    def test_records_take_one_argument_per_entry(self):
        db = self.make_db()
        item = ["Alice", "0", self.dir, "hash-d", "scratch", "1", "", "", "", "0", "", "", "0"]
        self.assertEqual(self.call_json("AddDirectory", db, *item)["result"], 1)
        again = self.run_tool("call", "AddDirectory", db, *item).stdout
        self.assertIn("AddDirectory: 0 (already present", again)
        modified = item[:10] + ["new comment"]
        self.assertEqual(self.call_json("ModifyLink", "1", db, *modified)["result"], 1)
        self.assertEqual(self.sql(db, "SELECT Comment FROM Items WHERE ID = 1"),
                         [("new comment",)])


class Share(ToolCase):
    def tree(self):
        root = self.path("shared")
        os.makedirs(os.path.join(root, "sub", "deeper"))
        files = {"a.txt": b"alpha\n", "sub/b.bin": bytes(range(256)) * 1000,
                 "sub/deeper/c.txt": b"", "z.txt": b"last"}
        for name, content in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(content)
        return root, files

    def test_share_stores_files_and_folders_then_finds_them_present(self):
        db = self.make_db()
        root, files = self.tree()
        out = self.run_tool("share", db, "Alice", root).stdout
        self.assertIn(f"shared {shown(root)} for alice (Alice lowercased): 7 added "
                      "(4 files, 3 folders), 0 already present, 0 failed, 0 skipped", out)
        self.assertIn(f"added    file   {shown(root + '/sub/b.bin')}", out)
        stored = {r[0]: r[1:] for r in self.sql(
            db, "SELECT LocalPath, TUserID, FileHash, DisplayName, IsDirectory, FileSize "
                "FROM Items")}
        # The digests are those of Python's own SHA-256, on either platform.
        for name, content in files.items():
            self.assertEqual(stored[shown(os.path.join(root, name))],
                             ("alice", hashlib.sha256(content).hexdigest(),
                              os.path.basename(name), "0", str(len(content))))
        self.assertEqual(stored[shown(root)][1], hashlib.sha256(shown(root).encode()).hexdigest())
        self.assertEqual(stored[shown(root)][3:], ("1", str(sum(len(c) for c in files.values()))))
        self.assertEqual(stored[shown(os.path.join(root, "sub"))][3],  "1")

        again = self.run_tool("share", db, "alice", root).stdout
        self.assertIn("0 added (0 files, 0 folders), 7 already present, 0 failed", again)

    def items(self, db):
        """LocalPath of every stored item, with its FileHash and FileSize."""
        return {path: (digest, size) for path, digest, size in self.sql(
            db, "SELECT LocalPath, FileHash, FileSize FROM Items")}

    def write(self, path, content, mode="wb"):
        with open(path, mode) as f:
            f.write(content)

    def share_with_pauses(self, db, root, at_pause, expect=OK, args=()):
        """share with the tool's test hook, at_pause(point) running at each of its
        pauses ("listed", "reading PATH N") while the tool waits; its output
        and the points in their order."""
        pause = self.path("pause")
        env = dict(os.environ, TOLVEXSTORE_SHARE_TEST_PAUSE=pause)
        points = []
        # Files, not pipes: a wineserver that the run starts would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.Popen([TOOL, "share", *args, db, "alice", root], stdout=out,
                                 stderr=err, cwd=self.dir, env=env)
            deadline = time.monotonic() + 120
            while p.poll() is None and time.monotonic() < deadline:
                if not os.path.exists(pause):
                    time.sleep(0.01)
                    continue
                with open(pause) as f:
                    points.append(f.read().strip())
                at_pause(points[-1])
                os.remove(pause)
            if p.poll() is None:
                p.kill()
            code = p.wait()
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read().decode(), err.read().decode()
        self.assertEqual(code, expect, f"after {points}\nstdout:\n{stdout}\nstderr:\n{stderr}")
        return stdout, points

    def test_a_file_is_stored_as_it_was_hashed_while_it_changes(self):
        db = self.make_db()
        root = self.path("shared")
        os.makedirs(root)
        grows, steady, log = (os.path.join(root, n) for n in ["grows.bin", "steady.txt", "log.txt"])
        self.write(grows, b"a" * 200000)
        self.write(steady, b"still\n")
        self.write(log, b"line\n")

        def at_pause(point):
            if point == "listed":
                # Grown after the listing measured it: stored as hashed.
                self.write(steady, b"and more\n", "ab")
            elif point == f"reading {shown(grows)} 1":
                self.write(grows, b"b" * 50000, "ab")  # between measuring and reading
            elif point.startswith(f"reading {shown(log)} "):
                self.write(log, b"line\n", "ab")  # at every reading

        out, points = self.share_with_pauses(db, root, at_pause, expect=PROBLEMS)
        self.assertIn(f"failed   file   {shown(log)}: it changed while it was read, each of 3 "
                      "times; share it again once it is left alone", out)
        self.assertIn("3 added (2 files, 1 folder), 0 already present, 1 failed, 0 skipped", out)
        self.assertEqual([p for p in points if p.startswith("reading")],
                         [f"reading {shown(grows)} 1", f"reading {shown(grows)} 2"] +
                         [f"reading {shown(log)} {k}" for k in (1, 2, 3)] +
                         [f"reading {shown(steady)} 1"])
        stored = self.items(db)
        self.assertNotIn(shown(log), stored)
        for path in [grows, steady]:
            content = self.read(path)
            self.assertEqual(stored[shown(path)],
                             (hashlib.sha256(content).hexdigest(), str(len(content))))
        self.assertEqual(stored[shown(grows)][1], "250000")

    def test_a_file_replaced_after_the_listing_is_named_and_never_waited_for(self):
        db = self.make_db()
        root, _ = self.tree()
        pipe, folder = os.path.join(root, "a.txt"), os.path.join(root, "z.txt")

        def at_pause(point):
            if point == "listed":
                # A named pipe that no one writes: a blocking open would wait for ever.
                os.remove(pipe)
                os.mkfifo(pipe)
                os.remove(folder)
                os.mkdir(folder)

        out, _ = self.share_with_pauses(db, root, at_pause, expect=PROBLEMS)
        for path, kind in [(pipe, "a named pipe"), (folder, "a folder")]:
            self.assertIn(f"failed   file   {shown(path)}: no longer a file: {kind} took its "
                          "place after the folder was listed", out)
        self.assertIn("5 added (2 files, 3 folders), 0 already present, 2 failed", out)

    def test_paths_past_the_librarys_limit_are_refused_files_and_folders_alike(self):
        db = self.make_db()
        root, _ = self.tree()
        # AddLink refuses paths of 260 characters or more; folders there are refused
        # alike, and what is below them named.
        deep, folders = root, []
        while len(shown(deep)) < 300:
            deep = os.path.join(deep, "d" * 60)
            folders.append(shown(deep))
        os.makedirs(deep)
        self.write(os.path.join(deep, "long.txt"), b"x")
        out = self.run_tool("share", db, "alice", root, expect=PROBLEMS).stdout
        unit = "characters" if WINDOWS else "bytes"

        def refused(kind, path):
            return (f"failed   {kind} {path}: its path is {len(path)} {unit} long; the library "
                    "takes paths of fewer than 260")

        long_folders = [f for f in folders if len(f) >= 260]
        self.assertTrue(0 < len(long_folders) < len(folders))
        if WINDOWS:
            # Windows lists no folder that long: the first one says so.
            named = 1
            self.assertIn(refused("folder", long_folders[0]) + "; nothing below it could be "
                          "listed: ", out)
        else:
            named = len(long_folders) + 1
            for folder in long_folders:
                self.assertIn(refused("folder", folder) + "\n", out)
            self.assertIn(refused("file  ", shown(os.path.join(deep, "long.txt"))) + "\n", out)
        stored = {shown(root)} | {shown(os.path.join(root, n)) for n in [
            "a.txt", "z.txt", "sub", "sub/b.bin", "sub/deeper", "sub/deeper/c.txt"]}
        self.assertEqual(set(self.items(db)), stored | {f for f in folders if len(f) < 260})
        self.assertIn(f"{named} failed, 0 skipped", out)

    @posix_only
    def test_each_entry_left_out_is_named_with_its_reason(self):
        db = self.make_db()
        root, _ = self.tree()
        os.symlink(os.path.join(root, "sub"), os.path.join(root, "link-to-sub"))
        os.mkfifo(os.path.join(root, "pipe"))
        os.symlink(os.path.join(root, "missing"), os.path.join(root, "gone"))
        os.symlink("loop-b", os.path.join(root, "loop-a"))
        os.symlink("loop-a", os.path.join(root, "loop-b"))
        # The separators of result text: a listing would split the row.
        self.write(os.path.join(root, "row\x1dsplit.txt"), b"r")
        os.makedirs(os.path.join(root, "field\x1esep"))
        self.write(os.path.join(root, "field\x1esep", "inner.txt"), b"i")
        self.write(os.path.join(root, "head\x1cer.txt"), b"h")
        p = self.run_tool("share", db, "alice", root, expect=PROBLEMS)

        def separator(byte):
            return (f"its path holds byte {byte}, a separator of the library's result text "
                    "(its rows would split when listed)")

        lines = [
            (f"skipped  {root}/link-to-sub", "a symbolic link to a folder (not followed)"),
            (f"skipped  {root}/pipe", "neither a regular file nor a folder"),
            (f"skipped  {root}/gone", "a link to nothing"),
            (f"failed   file   {root}/loop-a", "a loop of symbolic links"),
            (f"failed   file   {root}/loop-b", "a loop of symbolic links"),
            (f"failed   file   {root}/row\\x1dsplit.txt", separator(29)),
            (f"failed   folder {root}/field\\x1esep", separator(30)),
            (f"failed   file   {root}/field\\x1esep/inner.txt", separator(30)),
            (f"failed   file   {root}/head\\x1cer.txt", separator(28)),
        ]
        for start, reason in lines:
            self.assertIn(f"{start}: {reason}\n", p.stdout)
        self.assertIn(f"{len(lines) - 3} failed, 3 skipped", p.stdout)
        stored = self.items(db)
        self.assertEqual(len(stored), 7)
        # What went in lists whole: every row has every column.
        listing = self.call_json("ListItems", "alice", "0", "1", db)
        self.assertEqual(len(listing["rows"]), len(stored))
        self.assertTrue(all(len(row) == len(listing["columns"]) for row in listing["rows"]))

    @posix_only
    def test_a_folder_deeper_than_the_system_takes_is_named(self):
        db = self.make_db()
        root = self.path("shared")
        os.makedirs(root)
        # Made through descriptors: the path is too long to be named whole.
        fd, path, limit = os.open(root, os.O_RDONLY), root, os.pathconf(root, "PC_PATH_MAX")
        while len(path) < limit + 200:
            os.mkdir("d" * 100, dir_fd=fd)
            below = os.open("d" * 100, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd, path = below, path + "/" + "d" * 100
        os.close(os.open("bottom.txt", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
        os.close(fd)
        out = self.run_tool("share", db, "alice", root, expect=PROBLEMS).stdout
        parts = path[len(root):].split("/")[1:]
        first = next(root + "/" + "/".join(parts[:k]) for k in range(1, len(parts) + 1)
                     if len(root + "/" + "/".join(parts[:k])) >= limit)
        self.assertIn(f"failed   folder {first}: its path is longer than this system takes "
                      "(File name too long); nothing below it could be read\n", out)
        self.assertIn(f"failed   folder {os.path.dirname(first)}: its path is ", out)
        self.assertNotIn("bottom.txt", out)

    def unprivileged(self):
        """The command that runs the tool as a user whom file permissions bind.
        As root (CI) the scratch folder is handed to nobody and the tool runs
        as nobody; another user runs it as itself."""
        if os.geteuid() != 0:
            return []
        import pwd
        nobody = pwd.getpwnam("nobody")
        # The build may lie below a folder that only root can enter (a clone in
        # mktemp's folder): nobody runs a copy of the tool and its library.
        tool = self.path("unprivileged-tool")
        os.makedirs(tool)
        shutil.copy2(TOOL, tool)
        libraries = subprocess.run(["ldd", TOOL], capture_output=True, text=True,
                                   check=True).stdout
        for line in libraries.splitlines():
            # The path may hold spaces: it runs up to the load address.
            found = re.match(r"\s*(libtolvexstore\S*) => (.+) \(0x[0-9a-f]+\)$", line)
            if found:
                shutil.copy2(found.group(2), os.path.join(tool, found.group(1)))
        for top, dirs, files in os.walk(self.dir):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.dir, 0o755)
        return ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                "--clear-groups", "--", "env", f"LD_LIBRARY_PATH={tool}",
                os.path.join(tool, os.path.basename(TOOL))]

    @posix_only
    def test_unreadable_parts_fail_with_their_reasons(self):
        db = self.make_db()
        root, _ = self.tree()
        locked, unlisted, unsearched, secret = (
            os.path.join(root, n) for n in ["locked", "unlisted", "unsearched", "secret.txt"])
        for folder in [locked, unlisted, unsearched]:
            os.makedirs(os.path.join(folder, "inner"))
            self.write(os.path.join(folder, "f.txt"), b"f")
        self.write(secret, b"s")
        unprivileged = self.unprivileged()
        # Read and search; search only; read only (names, but no way to them).
        modes = {locked: 0o000, unlisted: 0o300, unsearched: 0o600, secret: 0o000}
        try:
            for path, mode in modes.items():
                os.chmod(path, mode)
            p = self.run_tool("share", db, "alice", root, expect=PROBLEMS, command=unprivileged)
            unreachable = "cannot reach it: its folder can be listed but not searched " \
                          "(Permission denied)"
            for line in [
                f"failed   folder {locked}: cannot list its contents: Permission denied",
                f"failed   folder {unlisted}: cannot list its contents: Permission denied",
                f"added    folder {unsearched} (id ",
                f"failed   file   {unsearched}/f.txt: {unreachable}\n",
                f"failed   folder {unsearched}/inner: {unreachable}; nothing below it could be read",
                f"failed   file   {secret}: cannot read it: Permission denied",
                "8 added (4 files, 4 folders), 0 already present, 5 failed, 0 skipped",
            ]:
                self.assertIn(line, p.stdout)
            self.assertEqual(sorted(set(self.items(db)) - {root} - {
                os.path.join(root, n) for n in ["a.txt", "z.txt", "sub", "sub/b.bin",
                                                "sub/deeper", "sub/deeper/c.txt"]}), [unsearched])

            # The shared folder itself: nothing is added.
            os.chmod(root, 0o000)
            p = self.run_tool("share", db, "alice", root, expect=PROBLEMS, command=unprivileged)
            self.assertIn(f"failed   folder {root}: cannot list its contents: Permission denied",
                          p.stdout)
            self.assertIn("0 added (0 files, 0 folders), 0 already present, 1 failed", p.stdout)
        finally:
            for path in [root, *modes]:
                os.chmod(path, 0o700)

    @posix_only
    def test_control_characters_in_names_are_shown_escaped(self):
        db = self.make_db()
        root = self.path("shared")
        os.makedirs(root)
        names = [("clear\x1b[2J.txt", b"\x1b[2J", "clear\\x1b[2J.txt"),
                 ("bell\x07.txt", b"\x07", "bell\\x07.txt"),
                 ("csi\u009b2J.txt", "\u009b".encode(), "csi\\u009b2J.txt")]
        for name, _, _ in names:
            self.write(os.path.join(root, name), name.encode())
        on_terminal = self.run_on_terminal("share", db, "alice", root)
        plain = self.run_tool("share", db, "alice", root).stdout
        for name, raw, escaped in names:
            with self.subTest(escaped):
                self.assertNotIn(raw, on_terminal)
                self.assertIn(escaped.encode(), on_terminal)
                self.assertIn(f"present  file   {root}/{escaped}\n", plain)
        # Stored as they are.
        self.assertEqual(sorted(self.sql(db, "SELECT DisplayName FROM Items "
                                             "WHERE IsDirectory = '0'")),
                         sorted((name,) for name, _, _ in names))

    # The tree's entries in the order share stores them.
    TREE_ORDER = ["", "a.txt", "sub", "sub/b.bin", "sub/deeper", "sub/deeper/c.txt", "z.txt"]

    def reported(self, out, outcome="added   "):
        """The paths of the lines of that outcome, in their order."""
        return re.findall(rf"^{outcome} (?:file  |folder) (.*?)(?: \(id \d+\))?$", out, re.M)

    def test_one_session_for_all_entries_and_without_batches_a_connection_per_lookup(self):
        root, _ = self.tree()
        order = [shown(os.path.join(root, n)) if n else shown(root) for n in self.TREE_ORDER]
        closed = "CDbSQLite destructor."
        for args, connections in [((), 1), (("--batch", "0"), 2 * len(order))]:
            with self.subTest(args=args):
                db = self.make_db(f"t{len(args)}.db")
                out = self.run_tool("share", "--trace", *args, db, "alice", root).stdout
                self.assertEqual(out.count(closed), connections)
                self.assertEqual(self.reported(out), order)
                self.assertEqual(sorted(self.items(db)), sorted(order))
        for wrong in ["-1", "many"]:
            with self.subTest(batch=wrong):
                self.run_tool("share", "--batch", wrong, db, "alice", root, expect=USAGE)

    def test_a_batch_commits_after_its_entries_or_a_quarter_second(self):
        root, _ = self.tree()
        order = [shown(os.path.join(root, n)) if n else shown(root) for n in self.TREE_ORDER]
        for args, sleep in [(("--batch", "2"), 0), ((), 0.3)]:
            with self.subTest(args=args):
                db = self.make_db(f"t{len(args)}.db")
                seen = []

                def at_pause(point):
                    if point.startswith("reading ") and point.endswith(" 1"):
                        # Every entry before this file is stored; how many are committed.
                        stored = order.index(point[len("reading "):-len(" 1")])
                        seen.append((stored, len(self.items(db))))
                        time.sleep(sleep)

                out, _ = self.share_with_pauses(db, root, at_pause, args=args)
                self.assertEqual(self.reported(out), order)
                self.assertEqual(len(seen), 4)
                for k, (stored, committed) in enumerate(seen):
                    self.assertLessEqual(committed, stored)
                    if args:
                        # Never two entries waiting.
                        self.assertGreaterEqual(committed, stored - 1, seen)
                    elif k > 0:
                        # The last pause was a quarter of a second or more ago.
                        self.assertGreaterEqual(committed, seen[k - 1][0], seen)

    def test_a_lost_batch_is_never_reported_stored(self):
        db = self.make_db()
        root, _ = self.tree()
        order = [shown(os.path.join(root, n)) if n else shown(root) for n in self.TREE_ORDER]
        # The engine rolls the whole transaction back for this file, in a batch
        # and out of one.
        self.sql(db, "CREATE TRIGGER refuse BEFORE INSERT ON Items WHEN NEW.DisplayName = 'b.bin' "
                     "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END")
        p = self.run_tool("share", "--batch", "2", db, "alice", root, expect=PROBLEMS)
        lost = re.findall(r"^lost     a batch of (\d) entr(?:y|ies): CommitBatch -27, the batch "
                          r"was lost: nothing of it written; each is stored again on its own$",
                          p.stdout, re.M)
        self.assertEqual(len(lost), 1, p.stdout)
        refused = order[3]
        self.assertIn(f"failed   file   {refused}: AddLink -7, the insert failed\n", p.stdout)
        # The batch held sub as well when no quarter second had passed: stored
        # again, and reported once.
        added = [path for path in order if path != refused]
        self.assertEqual(self.reported(p.stdout), added)
        self.assertEqual(sorted(self.items(db)), sorted(added))
        self.assertIn("6 added (3 files, 3 folders), 0 already present, 1 failed, 0 skipped; "
                      "1 batch lost, their entries stored again one by one\n", p.stdout)

    def test_share_into_a_file_that_is_no_database_stops_before_writing(self):
        root, _ = self.tree()
        text, empty, other, few = (self.path(n) for n in
                                   ["notes.txt", "empty.db", "other.db", "few.db"])
        self.write(text, b"a shopping list, not a database\n" * 100)
        self.write(empty, b"")
        self.sql(other, "CREATE TABLE Notes (Text)")
        self.sql(few, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, TUserID, FileHash)")
        missing = ("Security, LocalPath, DisplayName, IsDirectory, NewFileHash, LastModified, "
                   "Created, FileSize, Comment, ThumbNail, ThumbNailSize")
        for db, message in [
            (text, f"{text} is not a database"),
            (empty, f"{empty} has no Items table (tolvexstore verify {empty} says what it holds)"),
            (other, f"{other} has no Items table (tolvexstore verify {other} says what it holds)"),
            (few, f"{few}: the Items table lacks the columns {missing}"),
        ]:
            with self.subTest(db=os.path.basename(db)):
                before, names = self.read(db), sorted(os.listdir(self.dir))
                p = self.run_tool("share", db, "alice", root, expect=PROBLEMS)
                self.assertEqual(p.stderr, f"tolvexstore: {message}; nothing was written\n")
                self.assertEqual(p.stdout, "")
                self.assertEqual(self.read(db), before)
                self.assertEqual(sorted(os.listdir(self.dir)), names)

    def test_a_database_left_with_a_hot_journal_is_shared_into(self):
        db = self.make_db()
        root, _ = self.tree()
        # A writer that died mid-transaction, its changes spilled into the file.
        subprocess.run([sys.executable, "-c", f"""
import os, sqlite3
c = sqlite3.connect({db!r}, isolation_level=None)
c.execute("PRAGMA cache_size = 1")
c.execute("BEGIN")
c.executemany("INSERT INTO AppProperties (Name, Value) VALUES (?, ?)",
              [(str(k), "x" * 500) for k in range(2000)])
os._exit(0)
"""], check=True)
        self.assertGreater(os.path.getsize(db + "-journal"), 0)
        self.assertIn("7 added", self.run_tool("share", db, "alice", root).stdout)
        self.assertEqual(self.sql(db, "SELECT count(*) FROM AppProperties"), [(0,)])

    def test_the_database_and_its_own_files_inside_the_folder_are_not_shared(self):
        root, _ = self.tree()
        self.run_tool("init", os.path.join(root, "client.db"))
        own = {"client.db": "the database being written to",
               "client.db-journal": "the database's journal file",
               "client.db-wal": "the database's wal file",
               "client.db-shm": "the database's shm file",
               "client.db.bak-20240131T235959Z": "a backup of the database",
               "client.db.bak-20240131T235959Z-2": "a backup of the database",
               "client.db.bak-20240131T235959Z-2-journal": "a backup of the database"}
        # Names alike that are the user's own files, and a database of the same name
        # in another folder.
        theirs = ["client.db2", "client.db-journal.txt", "client.db.bak-notes",
                  "client.db.bak-20240131T235959Z.txt", "sub/client.db"]
        for name in list(own)[1:]:
            self.write(os.path.join(root, name), b"")
        for name in theirs:
            self.write(os.path.join(root, name), name.encode())
        # The database named by another spelling of its path (and letter case, where
        # names ignore it).
        db = os.path.join("shared", "sub", "..", "client.db")
        out = self.run_tool("share", db.upper() if WINDOWS else db, "alice", root).stdout
        for name, reason in own.items():
            self.assertIn(f"skipped  {shown(os.path.join(root, name))}: {reason}\n", out)
        for name in theirs:
            self.assertIn(f"added    file   {shown(os.path.join(root, name))} (id ", out)
        self.assertIn("12 added (9 files, 3 folders), 0 already present, 0 failed, 7 skipped",
                      out)

    def test_missing_arguments(self):
        db = self.make_db()
        for args, code in [([db, "alice", self.path("none")], MISSING),
                           ([self.path("none.db"), "alice", self.dir], MISSING),
                           ([db, "alice"], USAGE)]:
            with self.subTest(args=args):
                self.run_tool("share", *args, expect=code)
        self.assertFalse(os.path.exists(self.path("none.db")))

    @posix_only
    def test_progress_bar_on_a_terminal(self):
        db = self.make_db()
        root, _ = self.tree()
        out = self.run_on_terminal("share", db, "alice", root)
        self.assertIn(b"\r\x1b[K[###", out)
        self.assertIn(b"100%  7/7", out)
        self.assertNotIn(b"added    file", out)
        self.assertIn(b"7 added", out)


class IndexCase(ToolCase):
    """Files of the reference schema with some rows, and with indexes dropped."""

    def make_filled(self, name="t.db"):
        db = self.make_db(name)
        self.sql(db, "INSERT INTO Items (TUserID, FileHash, DisplayName, IsDirectory) "
                     "VALUES (?, ?, ?, '0')",
                 [("user%02d" % (k % 20), "hash%05d" % k, "f%d" % k) for k in range(400)],
                 many=True)
        self.sql(db, "INSERT INTO Contacts (TolvexUserID, TolvexContactUserID) VALUES (?, ?)",
                 [("user%02d" % (k % 20), "contact%d" % k) for k in range(100)], many=True)
        self.sql(db, "INSERT INTO AppProperties (Name, Value) VALUES ('theme', 'dark')")
        return db

    def indexes(self, db):
        return dict(self.sql(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index'"))

    def drop(self, db, *names):
        """Drops the named indexes, all of them when none is named."""
        names = names or list(self.indexes(db))
        self.sql(db, "".join(f"DROP INDEX {n};" for n in names), script=True)

    def missing(self, out):
        """The indexes verify or --dry-run lists, each with its exports."""
        listed = {}
        for name, exports in re.findall(r"^    (\w+) ON .*\n      [\w ]+: (.*)$", out, re.M):
            listed[name] = set(exports.split(", "))
        return listed

    def backups(self, db):
        return sorted(f for f in os.listdir(os.path.dirname(db))
                      if f.startswith(os.path.basename(db) + ".bak-"))

    def hold_write_lock(self, db, seconds, kind="IMMEDIATE"):
        """Another process's open write transaction on db, for that long;
        EXCLUSIVE keeps readers out too."""
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import sqlite3, sys, time\n"
             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "c.execute('BEGIN ' + sys.argv[3])\n"
             "c.execute(\"INSERT INTO AppProperties (Name, Value) VALUES ('held', '1')\")\n"
             "print('held', flush=True)\n"
             "time.sleep(float(sys.argv[2]))\n"
             "c.execute('ROLLBACK')\n", db, str(seconds), kind],
            stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def dump(self, db):
        c = sqlite3.connect(db)
        try:
            return list(c.iterdump())
        finally:
            c.close()


class Indexes(IndexCase):
    def test_verify_names_the_missing_and_the_exports_that_then_scan(self):
        db = self.make_filled()
        out = self.run_tool("verify", db).stdout
        self.assertIn("reference indexes: all 13 present", out)
        self.assertNotIn("upgrade", out)
        # The exports expected under each index are those whose lookups go by
        # its columns and no other index of the file serves, listings built at
        # run time among them.
        cases = [
            ("ItemsByHashOwner", {"ItemFromHash", "PathFromHash", "CommentFromHash",
                                  "GetThumbNail", "WhatIs"}),
            ("ItemsByOwner", {"GetListForContact", "GetListForContactPublic",
                              "GetListForContactSecure", "GetListForContactWithFilter",
                              "GetFileNumber", "GetDirectoryNumber", "ListItems"}),
            ("DevicesByGUID", {"AddContact", "ModifyContact", "ModifyContactUser"}),
            ("GLICPByItem", {"ListItems"}),
            ("AppPropertiesByName", {"GetPropertyValue"}),
        ]
        exports = set(export_names())
        for index, expected in cases:
            with self.subTest(index=index):
                db = self.make_filled(f"{index}.db")
                self.drop(db, index)
                out = self.run_tool("verify", db).stdout
                self.assertIn("reference indexes: 1 of 13 missing", out)
                listed = self.missing(out)
                self.assertEqual(list(listed), [index])
                self.assertLessEqual(expected, listed[index])
                self.assertLessEqual(listed[index], exports)
                self.assertIn(f"{db}: no problems found\n", out)
                self.assertTrue(out.endswith(f"tolvexstore upgrade {db} "
                                             "(--dry-run shows what it would do)\n"))
        self.assertEqual(self.missing(out)["AppPropertiesByName"], {"GetPropertyValue"})

        # With every index gone, the lookups that the others served scan too.
        db = self.make_filled("none.db")
        self.drop(db)
        listed = self.missing(self.run_tool("verify", db).stdout)
        self.assertEqual(set(listed), set(self.indexes(self.make_db("ref.db"))))
        self.assertLessEqual({"AddLink", "AddDirectory"}, listed["ItemsByHashOwner"])
        self.assertLessEqual({"RemoveItemFromGroup", "RemoveItemFromContact"},
                             listed["GLICPByItem"])

    def test_an_index_counts_as_present_by_its_columns_not_its_name(self):
        cases = [
            # the file's own index on the same leading columns, longer and renamed
            ("ItemsByHashOwner", "CREATE INDEX Mine ON items (filehash, tuserid, LocalPath)",
             None),
            ("DevicesByGUID", "CREATE INDEX old_guid ON Devices (DeviceGUID)", None),
            ("ItemsByHashOwner", "CREATE INDEX Swapped ON Items (TUserID, FileHash)",
             "ItemsByHashOwner"),
            # the same column names, but NOCASE where the reference compares exactly
            ("ContactsByOwner", "CREATE INDEX NoCase ON Contacts "
             "(TolvexUserID COLLATE NOCASE, TolvexContactUserID)", "ContactsByOwner"),
            # a partial index holds only some of the rows
            ("AppPropertiesByName", "CREATE INDEX Some ON AppProperties (Name) "
             "WHERE Value IS NOT NULL", "AppPropertiesByName"),
        ]
        for k, (dropped, own, missing) in enumerate(cases):
            with self.subTest(own=own):
                db = self.make_filled(f"c{k}.db")
                self.drop(db, dropped)
                self.sql(db, own)
                out = self.run_tool("verify", db).stdout
                if missing is None:
                    self.assertIn("reference indexes: all 13 present", out)
                    before = self.read(db)
                    self.assertIn("nothing to do", self.run_tool("upgrade", db).stdout)
                    self.assertEqual(self.read(db), before)
                else:
                    self.assertIn("reference indexes: 1 of 13 missing", out)
                    self.assertIn(f"\n    {missing} ON ", out)

    def test_the_file_s_schema_texts_run_no_further_statement(self):
        db = self.make_filled()
        elsewhere = self.make_db("elsewhere.db")
        untouched = self.read(elsewhere)
        # The engine itself reads only the first statement of a catalogue text.
        c = sqlite3.connect(db)
        c.execute("PRAGMA writable_schema = ON")
        c.execute("UPDATE sqlite_master SET sql = sql || ?1 WHERE name = 'MimeTypes'",
                  (f"; ATTACH '{elsewhere}' AS x; CREATE TABLE x.t (a)",))
        c.commit()
        c.close()
        self.drop(db, "DevicesByGUID")
        out = self.run_tool("verify", db).stdout
        self.assertEqual(list(self.missing(out)), ["DevicesByGUID"])
        self.run_tool("upgrade", "--dry-run", db)
        self.assertEqual(self.read(elsewhere), untouched)


class Upgrade(IndexCase):
    def test_adds_what_is_missing_and_a_second_run_changes_nothing(self):
        reference = self.indexes(self.make_db("ref.db"))
        db = self.make_filled()
        self.drop(db)
        # Objects of the file's own, which upgrade must leave as they are.
        self.sql(db, "CREATE INDEX ByComment ON Items (Comment);"
                     "CREATE TABLE Notes (Text TEXT);"
                     "INSERT INTO Notes VALUES ('keep');"
                     "CREATE VIEW Hashes AS SELECT FileHash FROM Items;"
                     "CREATE TRIGGER NoteItems AFTER INSERT ON Items "
                     "BEGIN INSERT INTO Notes VALUES (NEW.FileHash); END;", script=True)
        before = self.dump(db)
        own = self.sql(db, "SELECT type, name, tbl_name, sql FROM sqlite_master")

        out = self.run_tool("upgrade", db).stdout
        self.assertEqual(len(re.findall(r"^  added \w+ ON ", out, re.M)), 13)
        self.assertRegex(out, rf"{re.escape(db)}: added 13 indexes in \d+\.\d\d s")
        [backup] = self.backups(db)
        self.assertRegex(backup, r"\.bak-\d{8}T\d{6}Z$")
        self.assertIn("integrity check of the copy: ok", out)
        self.assertEqual(self.dump(self.path(backup)), before)

        after = self.sql(db, "SELECT type, name, tbl_name, sql FROM sqlite_master")
        self.assertLessEqual(set(own), set(after))
        self.assertEqual({r[1]: r[3] for r in after if r[1] in reference}, reference)
        self.assertEqual(len(after), len(own) + 13)
        self.assertEqual([line for line in self.dump(db) if not line.startswith("CREATE INDEX")],
                         [line for line in before if not line.startswith("CREATE INDEX")])
        self.assertIn("reference indexes: all 13 present", self.run_tool("verify", db).stdout)

        upgraded = self.read(db)
        again = self.run_tool("upgrade", db).stdout
        self.assertIn(f"{db}: nothing to do: every reference index is present", again)
        self.assertEqual(self.read(db), upgraded)
        self.assertEqual(self.backups(db), [backup])

    def test_dry_run_lists_the_indexes_and_their_lookups_and_writes_nothing(self):
        db = self.make_filled()
        self.drop(db, "ItemsByHashOwner", "GroupsByOwner")
        before = self.read(db)
        out = self.run_tool("upgrade", "--dry-run", db).stdout
        self.assertIn("would add 2 of the 13 reference indexes", out)
        listed = self.missing(out)
        self.assertEqual(set(listed), {"ItemsByHashOwner", "GroupsByOwner"})
        self.assertIn("ItemFromHash", listed["ItemsByHashOwner"])
        self.assertIn("IsGroupNameAvailable", listed["GroupsByOwner"])
        self.assertRegex(out, r"\n      lookups it serves: ")
        self.assertEqual(self.read(db), before)
        self.assertEqual(self.backups(db), [])

    def test_a_name_the_file_uses_is_not_reused(self):
        db = self.make_filled()
        self.drop(db, "ItemsByOwner")
        self.sql(db, "CREATE INDEX ItemsByOwner ON Items (DisplayName)")
        out = self.run_tool("upgrade", db).stdout
        self.assertIn("as ItemsByOwner_2 (the file uses the name ItemsByOwner)", out)
        indexes = self.indexes(db)
        self.assertEqual(indexes["ItemsByOwner"], "CREATE INDEX ItemsByOwner ON Items (DisplayName)")
        self.assertEqual(self.sql(db, "SELECT name FROM pragma_index_info('ItemsByOwner_2')"),
                         [("TUserID",), ("Security",), ("DisplayName",), ("FileHash",),
                          ("IsDirectory",)])

    def test_refusals_leave_the_file_as_it_was(self):
        damaged = self.make_db("damaged.db")
        self.damage(damaged)
        gone = self.path("gone.db")
        for db, code, message in [(damaged, PROBLEMS, "is damaged; upgrade changes nothing"),
                                  (gone, MISSING, "no database file")]:
            with self.subTest(db=db):
                before = self.read(db) if os.path.exists(db) else None
                p = self.run_tool("upgrade", db, expect=code)
                self.assertIn(message, p.stderr)
                self.assertEqual(self.read(db) if os.path.exists(db) else None, before)
                self.assertEqual(self.backups(db), [])
        # The first lines of the check come with the refusal.
        first = self.sql(damaged, "PRAGMA integrity_check")[0][0]
        self.assertIn("PRAGMA integrity_check says:\n  " + first,
                      self.run_tool("upgrade", damaged, expect=PROBLEMS).stderr)

    def test_a_missing_table_keeps_its_indexes_out_and_the_rest_goes_in(self):
        db = self.make_filled()
        self.drop(db)
        self.sql(db, "DROP TABLE GLICP")
        p = self.run_tool("upgrade", db, expect=PROBLEMS)
        self.assertIn(f"{db}: added 10 indexes", p.stdout)
        self.assertIn("cannot add GLICPByItem ON GLICP (FK_Item): no such table", p.stdout)
        p = self.run_tool("upgrade", db, expect=PROBLEMS)
        self.assertIn("nothing to do: no reference index that the file lacks can be added",
                      p.stdout)

    def test_a_busy_file_is_waited_for_then_refused(self):
        db = self.make_filled()
        self.drop(db)
        before = self.read(db)
        holder = self.hold_write_lock(db, 4)
        started = time.monotonic()
        p = self.run_tool("upgrade", "--wait", "1", db, expect=BUSY)
        waited = time.monotonic() - started
        holder.wait()
        self.assertIn(f"{db} is busy: another process held it for 1 s (--wait); "
                      "nothing was changed", p.stderr)
        self.assertGreaterEqual(waited, 1.0)
        self.assertLess(waited, 3.5)
        self.assertEqual(self.read(db), before)
        self.assertEqual(self.backups(db), [])

        holder = self.hold_write_lock(db, 1)
        out = self.run_tool("upgrade", "--wait", "30", db).stdout
        holder.wait()
        self.assertIn("added 13 indexes", out)


class Backup(IndexCase):
    def test_copies_the_file_and_checks_the_copy(self):
        db = self.make_filled()
        copy = self.path("copy.db")
        out = self.run_tool("backup", db, copy).stdout
        self.assertRegex(out, rf"backed up {re.escape(db)} to {re.escape(copy)}: \d+ pages")
        self.assertTrue(out.endswith("integrity check of the copy: ok\n"))
        self.assertEqual(self.dump(copy), self.dump(db))

        empty = self.path("empty.db")
        open(empty, "w").close()
        self.run_tool("backup", db, empty)
        self.assertEqual(self.dump(empty), self.dump(db))

        # A file in WAL mode, a commit still only in its -wal (the connection
        # that would check it point stays open).
        wal = self.make_filled("wal.db")
        keep = sqlite3.connect(wal)
        try:
            keep.execute("PRAGMA journal_mode = WAL")
            keep.execute("INSERT INTO AppProperties (Name, Value) VALUES ('in', 'the log')")
            keep.commit()
            copy = self.path("walcopy.db")
            self.run_tool("backup", wal, copy)
        finally:
            keep.close()
        self.assertFalse(os.path.exists(copy + "-wal") or os.path.exists(copy + "-shm"))
        self.assertIn(("in", "the log"), self.sql(copy, "SELECT Name, Value FROM AppProperties"))

    def test_refusals(self):
        db = self.make_filled()
        taken = self.path("taken.db")
        with open(taken, "wb") as f:
            f.write(b"mine")
        cases = [
            ([db, taken], REFUSED, "exists and is not empty"),
            ([db, db], REFUSED, "exists and is not empty"),
            ([db, self.path("no", "such", "folder.db")], MISSING, "no folder"),
            ([self.path("gone.db"), self.path("copy.db")], MISSING, "no database file"),
        ]
        before = self.read(db)
        for args, code, message in cases:
            with self.subTest(args=args):
                self.assertIn(message, self.run_tool("backup", *args, expect=code).stderr)
        self.assertEqual(self.read(taken), b"mine")
        self.assertEqual(self.read(db), before)
        self.assertFalse(os.path.exists(self.path("copy.db")))
        self.assertFalse(os.path.exists(self.path("gone.db")))

    def test_a_file_locked_for_writing_is_waited_for_then_refused(self):
        db = self.make_filled()
        copy = self.path("copy.db")
        holder = self.hold_write_lock(db, 3, "EXCLUSIVE")
        p = self.run_tool("backup", "--wait", "1", db, copy, expect=BUSY)
        holder.wait()
        self.assertIn(f"{db} is busy: another process held it for 1 s (--wait); no copy was made",
                      p.stderr)
        self.assertFalse(os.path.exists(copy))

        holder = self.hold_write_lock(db, 1, "EXCLUSIVE")
        self.run_tool("backup", "--wait", "30", db, copy)
        holder.wait()
        self.assertEqual(self.dump(copy), self.dump(db))

    @posix_only
    def test_progress_bar_on_a_terminal_plain_lines_otherwise(self):
        db = self.make_filled()
        self.sql(db, "INSERT INTO AppProperties (Name, Value) VALUES ('big', ?)",
                 ("x" * 400000,))
        out = self.run_on_terminal("backup", "--step", "10", db, self.path("bar.db"))
        self.assertIn(b"\r\x1b[K[###", out)
        self.assertRegex(out, rb"100%  copied (\d+) of \1 pages")
        self.assertNotIn(b"\n  copied", out)
        plain = self.run_tool("backup", "--step", "10", db, self.path("plain.db")).stdout
        lines = re.findall(r"^  copied \d+ of \d+ pages$", plain, re.M)
        self.assertGreater(len(lines), 3)
        self.assertNotIn("\x1b", plain)

    def test_a_backup_under_concurrent_writes_holds_what_was_committed_before_it(self):
        db = self.make_db()
        # Large enough that the copy takes many steps while groups go in.
        self.sql(db, "INSERT INTO AppProperties (Name, Value) VALUES (?, ?)",
                 [("pad%d" % k, os.urandom(2000).hex()) for k in range(2000)], many=True)
        stop = threading.Event()
        failures = []

        def write():
            # Every group through the library, each call its own process.
            k = 0
            while not stop.is_set():
                k += 1
                p = subprocess.run([TOOL, "call", "AddGroup", db, "alice", "g%05d" % k],
                                   capture_output=True, text=True)
                if p.returncode != OK or "AddGroup: %d" % k not in p.stdout:
                    failures.append(p.stdout + p.stderr)
                    return

        def committed():
            return self.sql(db, "SELECT count(*) FROM Groups")[0][0]

        if WINDOWS:
            # Wine starts a process far too slowly for a call a process: one
            # other Wine process makes every call through the DLL.
            writer = subprocess.Popen([GROUP_WRITER, os.path.basename(db), "stop"], cwd=self.dir,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

            def finish():
                open(self.path("stop"), "w").close()
                if writer.wait() != OK:
                    failures.append(writer.stderr.read().decode())
                writer.stderr.close()
        else:
            writer = threading.Thread(target=write)
            writer.start()

            def finish():
                stop.set()
                writer.join()
        try:
            while committed() < 5:
                time.sleep(0.05)
            before = committed()
            copy = self.path("copy.db")
            out = self.run_tool("backup", "--step", "4", db, copy).stdout
            after = committed()
        finally:
            finish()
        self.assertEqual(failures, [])
        self.assertGreater(after, before, "no write went in while the copy was made")
        self.assertIn("integrity check of the copy: ok", out)
        self.assertEqual(self.sql(copy, "PRAGMA integrity_check"), [("ok",)])
        # A moment of the file: the first n groups, n at least those before.
        groups = self.sql(copy, "SELECT GroupID, GroupName FROM Groups ORDER BY GroupID")
        self.assertGreaterEqual(len(groups), before)
        self.assertEqual(groups, [(k, "g%05d" % k) for k in range(1, len(groups) + 1)])
        self.assertEqual(self.sql(copy, "SELECT count(*) FROM AppProperties"), [(2000,)])


class WrongUses(ToolCase):
    """Each: its message, its exit code, and nothing changed on disk."""

    def test_each_says_what_is_wrong_and_changes_nothing(self):
        db = self.make_db()
        notes = self.path("notes.txt")
        with open(notes, "w") as f:
            f.write("Things to bring: tent, stove, maps.\n" * 20)
        folder = os.path.join(self.dir, "nodir")
        cases = [
            (["call", "GetMimeTypes", notes], PROBLEMS, f"tolvexstore: {notes} is not a database\n"),
            (["call", "AddGroup", notes, "alice", "g"], PROBLEMS,
             f"tolvexstore: {notes} is not a database\n"),
            (["backup", "--step", "0", db, self.path("copy.db")], USAGE,
             "--step: Value 0 not in range 1 to 2147483647\n"
             "Run with --help for more information.\n"),
            (["init", self.path("nodir", "new.db")], MISSING,
             f"tolvexstore: no folder {shown(folder)} for the database\n"),
            (["backup", db, self.path("nodir", "copy.db")], MISSING,
             f"tolvexstore: no folder {shown(folder)} for the copy\n"),
            (["demo", "--force", notes], REFUSED,
             f"tolvexstore: {notes} is not a database that demo made (its AppProperties have "
             "no tolvexstore.demo); --force replaces only those: name a new file\n"),
            (["demo", "--force", db], REFUSED, "is not a database that demo made"),
            (["share", "--comment", "a\x1eb", db, "alice", self.dir], USAGE,
             "--comment: holds byte 30, a separator of the library's result text\n"),
            (["share", db, "al\x1dice", self.dir], USAGE,
             "OWNER: holds byte 29, a separator of the library's result text\n"),
            (["share", "--security", "\x1c", db, "alice", self.dir], USAGE,
             "--security: holds byte 28, a separator of the library's result text\n"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                before = self.snapshot()
                p = self.run_tool(*args, expect=code)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertEqual(self.snapshot(), before)
        self.assertFalse(os.path.exists(folder))

    def test_an_empty_file_is_a_database_to_call(self):
        empty = self.path("empty.db")
        open(empty, "w").close()
        self.assertIn("no columns", self.call_json("GetMimeTypes", empty)["message"])


class Demo(ToolCase):
    def test_tour_runs_and_refuses_to_overwrite(self):
        db = self.path("demo.db")
        out = self.run_tool("demo", db).stdout
        for line in ["VerifyLocalDBSchema: 1", "5 added (3 files, 2 folders)",
                     "AddContact: 2 (the contact's record id)",
                     "total 5, 12 columns, 5 rows on this page",
                     "DeviceFriendlyName   Bob's laptop"]:
            self.assertIn(line, out)
        self.assertNotIn(STATEMENT_LINES, out)
        self.run_tool("verify", db)
        p = self.run_tool("demo", db, expect=REFUSED)
        self.assertIn("--force", p.stderr)
        self.run_tool("demo", "--force", db)
        self.assertEqual(self.sql(db, "SELECT Name FROM AppProperties"), [("tolvexstore.demo",)])

    def test_only_its_own_sample_folder_is_written_into(self):
        db = self.path("demo.db")
        self.run_tool("demo", db)
        folder = self.path("demo.db.files")
        # The database gone, its sample folder left: the tour runs again.
        os.remove(db)
        self.run_tool("demo", db)
        # A file of the user's in it, or one of its files changed: refused,
        # with --force too, and nothing touched.
        for name in ["mine.txt", "notes.txt"]:
            path = os.path.join(folder, name)
            kept = self.read(path) if os.path.exists(path) else None
            with self.subTest(name=name):
                with open(path, "a") as f:
                    f.write("mine\n")
                before = self.snapshot()
                p = self.run_tool("demo", "--force", db, expect=REFUSED)
                self.assertIn(f"{shown(folder)} holds files demo did not make; demo makes its "
                              "sample folder there: name a new file\n", p.stderr)
                self.assertEqual(self.snapshot(), before)
            if kept is None:
                os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(kept)
        self.run_tool("demo", "--force", db)


class Help(ToolCase):
    def test_every_command_has_help_with_exit_codes(self):
        for command in [[], ["init"], ["verify"], ["call"], ["share"], ["demo"], ["upgrade"],
                        ["backup"]]:
            with self.subTest(command=command):
                out = self.run_tool(*command, "--help").stdout
                self.assertIn("Exit codes:", out)
                self.assertIn("4  init or demo refused", out)
                self.assertIn("5  busy", out)

    def test_the_commands_are_listed(self):
        out = self.run_tool("--help").stdout
        for command in ["init", "verify", "call", "share", "upgrade", "backup", "demo"]:
            with self.subTest(command=command):
                self.assertRegex(out, rf"\n  {command}\s+\S")

    def test_an_unknown_command_is_named_with_the_nearest(self):
        cases = [(["bogus", "t.db"], "unknown command bogus (the commands: init, verify, call, "
                                     "share, upgrade, backup, demo)"),
                 (["verfy", "t.db"], "unknown command verfy (did you mean verify?)"),
                 (["Backup"], "unknown command Backup (did you mean backup?)"),
                 (["int"], "unknown command int (did you mean init?)")]
        for args, message in cases:
            with self.subTest(args=args):
                p = self.run_tool(*args, expect=USAGE)
                self.assertEqual(p.stdout, "")
                self.assertEqual(p.stderr, f"tolvexstore: {message}; "
                                           "tolvexstore --help describes them\n")
        # Options before the command are still CLI11's to judge.
        self.assertIn("A subcommand is required", self.run_tool(expect=USAGE).stderr)

    def test_the_usage_lines_name_the_tool(self):
        for command in ["init", "verify", "call", "share", "upgrade", "backup", "demo"]:
            with self.subTest(command=command):
                out = self.run_tool(command, "--help").stdout
                self.assertRegex(out, rf"\nUsage: tolvexstore {command} \[OPTIONS\]")
        self.assertIn("\nUsage: tolvexstore call [OPTIONS] [EXPORT]\n",
                      self.run_tool("call", expect=USAGE).stdout)

    def test_version_names_the_build(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
            version = re.search(r"project\(tolvexstore VERSION (\S+)", f.read()).group(1)
        # The machine the binary is for, from its own header.
        head = self.read(TOOL if not WINDOWS else EXE_FILE)
        if head.startswith(b"MZ"):
            offset = int.from_bytes(head[0x3C:0x40], "little")
            machine = {0x14C: "x86", 0x8664: "x86_64"}[int.from_bytes(head[offset + 4:offset + 6],
                                                                       "little")]
            system = "Windows"
        else:
            machine = {0x03: "x86", 0x3E: "x86_64", 0xB7: "arm64"}[int.from_bytes(head[18:20],
                                                                                   "little")]
            system = os.uname().sysname
        out = self.run_tool("--version").stdout
        self.assertRegex(out, rf"^tolvexstore {re.escape(version)}\n"
                              r"engine: SQLite \d+\.\d+\.\d+ \((system|bundled)\)\n"
                              rf"architecture: {machine} \({system}\)\n$")
        if WINDOWS:
            self.assertIn("(bundled)", out)


@posix_only
class Manual(ToolCase):
    """The manual page the build wrote from the tool's help, and bash completion."""

    def test_the_page_holds_every_command_and_export(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read()
        self.assertTrue(page.startswith(".TH TOLVEXSTORE 1 "))
        for command in ["init", "verify", "call", "share", "upgrade", "backup", "demo"]:
            with self.subTest(command=command):
                self.assertIn(f"\n.SS {command}\n.nf\n", page)
                self.assertIn(f"Usage: tolvexstore {command} [OPTIONS]", page)
        self.assertIn("\n  \\-\\-version ", page)
        self.assertIn("verify [OPTIONS] DB", page)
        self.assertIn("\\-\\-json", page)
        for name in export_names():
            self.assertRegex(page, rf"\n{name}( |\n)")
        self.assertIn(".SH EXIT STATUS\n.nf\n  0  done", page)
        groff = shutil.which("groff")
        if groff:
            p = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", MAN_PAGE],
                               capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stderr), (0, ""))

    def complete(self, *words):
        """What bash offers for the last word, as a list."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_tolvexstore; printf "%s\\n" "${COMPREPLY[@]}"')
        p = subprocess.run(["bash", "-c", script, "bash", COMPLETION, TOOL, *words],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return [w for w in p.stdout.split("\n") if w]

    def test_completion_offers_the_tool_s_own_words(self):
        cases = [
            ([""], ["init", "verify", "call", "share", "upgrade", "backup", "demo"]),
            (["ve"], ["verify"]),
            (["--v"], ["--version"]),
            (["backup", "--s"], ["--step"]),
            (["verify", "--"], ["--help", "--json"]),
            (["call", "GetMimeT"], ["GetMimeTypes", "GetMimeType"]),
            (["call", "--raw", "ModifyC"], ["ModifyContact", "ModifyContactUser"]),
            (["call", "--j"], ["--json"]),
            # The export's arguments, and option values: file names, or nothing.
            (["call", "GetMimeTypes", ""], []),
            (["backup", "--wait", ""], []),
            (["init", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), sorted(expected))

if __name__ == "__main__":
    unittest.main()
