"""The tolvexstore tool run as a process on scratch databases.

TOLVEXSTORE_TOOL names the built tool, TOLVEXSTORE_EXPORTS the export list.
"""
import base64
import hashlib
import json
import os
import pty
import sqlite3
import subprocess
import tempfile
import unittest

TOOL = os.environ["TOLVEXSTORE_TOOL"]
EXPORTS = os.environ["TOLVEXSTORE_EXPORTS"]

OK, PROBLEMS, USAGE, MISSING, REFUSED = 0, 1, 2, 3, 4
STATEMENT_LINES = "CSqlStatement Destructor."


def export_names():
    with open(EXPORTS) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_tool(self, *args, expect=OK, **kwargs):
        p = subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=self.dir, **kwargs)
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

    def test_init_failures_leave_no_file(self):
        bad = self.path("bad.sql")
        with open(bad, "w") as f:
            f.write("CREATE TABLE Items (ID INTEGER PRIMARY KEY);\nCREATE TABLE oops (;\n")
        for args, code, message in [
            (["--schema", self.path("none.sql")], MISSING, "no schema file"),
            (["--schema", bad], PROBLEMS, "cannot create"),
        ]:
            with self.subTest(args=args):
                db = self.path("new.db")
                p = self.run_tool("init", db, *args, expect=code)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(db))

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

    def test_verify_reports_a_file_that_is_no_database(self):
        db = self.path("junk.db")
        with open(db, "wb") as f:
            f.write(b"this is not a database file at all" * 200)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
        self.assertIn("cannot read it", out)

    def test_verify_reports_damaged_pages(self):
        db = self.make_db()
        self.sql(db, "PRAGMA journal_mode = DELETE")
        self.sql(db, "INSERT INTO Items (TUserID, FileHash) VALUES (?, ?)",
                 [("u", "h%05d" % k) for k in range(3000)], many=True)
        page = self.sql(db, "PRAGMA page_size")[0][0]
        pages = os.path.getsize(db) // page
        with open(db, "r+b") as f:  # scribble over the middle of the file
            f.seek(page * (pages // 2) + 100)
            f.write(b"\xff" * 1000)
        out = self.run_tool("verify", db, expect=PROBLEMS).stdout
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
        self.assertIn(f"shared {root} for alice (Alice lowercased): 7 added (4 files, 3 folders), "
                      "0 already present, 0 failed, 0 skipped", out)
        self.assertIn(f"added    file   {root}/sub/b.bin", out)
        stored = {r[0]: r[1:] for r in self.sql(
            db, "SELECT LocalPath, TUserID, FileHash, DisplayName, IsDirectory, FileSize "
                "FROM Items")}
        for name, content in files.items():
            self.assertEqual(stored[os.path.join(root, name)],
                             ("alice", hashlib.sha256(content).hexdigest(),
                              os.path.basename(name), "0", str(len(content))))
        self.assertEqual(stored[root][3:], ("1", str(sum(len(c) for c in files.values()))))
        self.assertEqual(stored[os.path.join(root, "sub")][3],  "1")

        again = self.run_tool("share", db, "alice", root).stdout
        self.assertIn("0 added (0 files, 0 folders), 7 already present, 0 failed", again)

    def test_failures_and_skipped_entries(self):
        db = self.make_db()
        root, _ = self.tree()
        # AddLink refuses a path of 260 characters or more.
        deep = os.path.join(root, *["d" * 60] * 4)
        os.makedirs(deep)
        with open(os.path.join(deep, "long.txt"), "w") as f:
            f.write("x")
        os.symlink(os.path.join(root, "sub"), os.path.join(root, "link-to-sub"))
        os.mkfifo(os.path.join(root, "pipe"))
        p = self.run_tool("share", db, "alice", root, expect=PROBLEMS)
        self.assertIn(f"failed   file   {deep}/long.txt: AddLink -3, the local path is neither "
                      "a plain folder nor a file that can be opened for reading", p.stdout)
        self.assertIn(f"skipped  {root}/link-to-sub: a symbolic link to a folder", p.stdout)
        self.assertIn(f"skipped  {root}/pipe: neither a regular file nor a folder", p.stdout)
        self.assertIn("1 failed, 2 skipped", p.stdout)

    def test_missing_arguments(self):
        db = self.make_db()
        for args, code in [([db, "alice", self.path("none")], MISSING),
                           ([self.path("none.db"), "alice", self.dir], MISSING),
                           ([db, "alice"], USAGE)]:
            with self.subTest(args=args):
                self.run_tool("share", *args, expect=code)
        self.assertFalse(os.path.exists(self.path("none.db")))

    def test_progress_bar_on_a_terminal(self):
        db = self.make_db()
        root, _ = self.tree()
        leader, follower = pty.openpty()
        p = subprocess.run([TOOL, "share", db, "alice", root], stdout=follower,
                           stderr=subprocess.PIPE, cwd=self.dir)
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
        self.assertIn(b"\r\x1b[K[###", out)
        self.assertIn(b"100%  7/7", out)
        self.assertNotIn(b"added    file", out)
        self.assertIn(b"7 added", out)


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


class Help(ToolCase):
    def test_every_command_has_help_with_exit_codes(self):
        for command in [[], ["init"], ["verify"], ["call"], ["share"], ["demo"]]:
            with self.subTest(command=command):
                out = self.run_tool(*command, "--help").stdout
                self.assertIn("Exit codes:", out)
                self.assertIn("4  init or demo refused", out)


if __name__ == "__main__":
    unittest.main()
