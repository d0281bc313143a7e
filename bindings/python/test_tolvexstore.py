"""The Python binding against the built library.

TOLVEXSTORE_LIBRARY names the library, TOLVEXSTORE_SCHEMA the reference
schema, TOLVEXSTORE_HEADER the public header, TOLVEXSTORE_EXPORTS the list.
"""
import base64
import os
import re
import sqlite3
import tempfile
import unittest

import tolvexstore

HEADER = os.environ["TOLVEXSTORE_HEADER"]
SCHEMA = os.environ["TOLVEXSTORE_SCHEMA"]
EXPORTS = os.environ["TOLVEXSTORE_EXPORTS"]

# How each argument kind is declared in C.
C_TYPES = {"out": "char *", "user": "char *", "db": "const char *", "text": "const char *",
           "image": "const char *", "int": "int", "size": "int", "image_size": "int",
           "null": "void *", "fields": "char **"}


def header_declarations():
    text = open(HEADER).read()
    found = {}
    for returns, name, params in re.findall(
            r"TOLVEXSTORE_EXPORT\((\w+)\)\s*(\w+)\(([^)]*)\)", text):
        if returns == "type":  # the macro's own definition
            continue
        params = " ".join(params.split())
        types = [] if params == "void" else [
            re.sub(r"\s*\b\w+$", "", p.strip()).replace("char*", "char *").strip()
            for p in params.split(",")]
        found[name] = (returns, [re.sub(r"\s+\*", " *", t) for t in types])
    return found


class Signatures(unittest.TestCase):
    def test_table_matches_the_header_and_the_export_list(self):
        declared = header_declarations()
        with open(EXPORTS) as f:
            listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
        self.assertEqual(set(tolvexstore.EXPORTS), listed)
        self.assertEqual(set(declared), listed)
        for name, (returns, args, _, _) in tolvexstore.EXPORTS.items():
            with self.subTest(name=name):
                kinds = [a if isinstance(a, str) else a[0] for a in args]
                self.assertEqual(declared[name], ("int" if returns else "void",
                                                  [C_TYPES[k] for k in kinds]))


class Store(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = tolvexstore.Library()

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self._dir.name, "t.db")
        with open(SCHEMA) as f:
            self.sql(f.read(), script=True)

    def tearDown(self):
        self._dir.cleanup()

    def sql(self, statement, params=(), script=False, many=False):
        c = sqlite3.connect(self.db)
        try:
            if script:
                c.executescript(statement)
                return []
            rows = (c.executemany if many else c.execute)(statement, params).fetchall()
            c.commit()
            return rows
        finally:
            c.close()

    def contact(self, owner="Alice", user="Bob", guid="guid-1"):
        return [owner, "Bob B", user, "", "bob@x", "0", "online", "", guid, "1.2.3.4", "80",
                "", "", "", "1", "1", "10.0.0.1", "laptop"]


class Calls(Store):
    def test_group_round_trip_with_lowercased_ids(self):
        added = self.lib.AddGroup(self.db, ["Alice", "Friends"])
        self.assertEqual(added.result, 1)
        self.assertEqual(added.lowercased, {"group.TUserID": "alice"})
        groups = self.lib.GetGroupsByOwner("ALICE", self.db)
        self.assertEqual((groups.result, groups.columns, groups.count), (0, 3, 1))
        self.assertEqual(groups.rows, [["1", "alice", "Friends"]])
        self.assertEqual(groups.lowercased, {"ownerUserId": "alice"})
        self.assertEqual(self.lib.IsGroupNameAvailable("alice", "FRIENDS", self.db).result, 0)

    def test_every_encoding(self):
        self.assertEqual(self.lib.AddContact(self.db, self.contact()).result, 1)
        self.sql("INSERT INTO Items (TUserID, FileHash, DisplayName, Comment, IsDirectory, "
                 "Security) VALUES (?, ?, ?, ?, '0', ?)",
                 [("alice", "h%d" % k, "f%d" % k, "c%d" % k, "2" if k == 2 else "0")
                  for k in range(3)], many=True)
        self.sql("INSERT INTO MimeTypes VALUES ('txt', 'text/plain')")

        listed = self.lib.ListContacts("ALICE", self.db)
        self.assertEqual((listed.columns, listed.count, len(listed.rows)), (12, 1, 1))
        self.assertEqual(listed.rows[0][:4], ["1", "alice", "Bob B", "bob"])
        self.assertEqual(self.lib.ListContacts("nobody", self.db).rows, [])
        single = self.lib.GetSingleContactUser("alice", "BOB", "guid-1", self.db)
        self.assertEqual(single.text[-1:], b"\x1d")
        self.assertEqual(len(single.rows), 1)
        self.assertEqual(single.rows[0][9], "guid-1")
        self.assertEqual(single.lowercased, {"ownerUserId": "alice", "contactUserId": "bob"})
        by_hash = self.lib.ItemFromHash("h1", self.db, "alice")
        self.assertEqual(by_hash.rows[0][2], "f1")
        page = self.lib.GetListForContactPublic("root", "Alice", "Bob", "", 1, 2, self.db)
        self.assertEqual((page.total, page.columns, len(page.rows)), (2, 12, 2))
        self.assertEqual(page.lowercased, {"ownerUserId": "alice", "contactUserId": "bob"})
        self.assertEqual(self.lib.GetListForContact("x", "a", "b", "", 1, 1, self.db).message,
                         "No Linksets Yet.")
        refused = self.lib.GetListForContact("root", "alice", "bob", "", 0, 5, self.db)
        self.assertEqual((refused.result, refused.text), (-1, b""))
        self.assertEqual(self.lib.GetMimeType("txt", self.db).value, "text/plain")
        self.assertEqual(self.lib.GetContactStatus("alice", "bob", self.db).value, "online")
        self.assertEqual(self.lib.WhatIs("h0", self.db).result, 0)
        self.assertIsNone(self.lib.DeleteItem(1, self.db).result)
        self.sql("DROP TABLE MimeTypes")
        self.assertIn("no columns", self.lib.GetMimeTypes(self.db).message)

    def test_size_query_is_run_for_the_caller(self):
        rows = [["type%04d" % k, "application/x-" + "v" * 40] for k in range(400)]
        self.sql("INSERT INTO MimeTypes VALUES (?, ?)", rows, many=True)
        reply = self.lib.GetMimeTypes(self.db)
        self.assertEqual(reply.result, 0)
        self.assertGreater(len(reply.text), tolvexstore.OUTPUT_LIMIT)
        self.assertEqual(reply.rows, rows)
        self.assertEqual(reply.count, 400)

    def test_records_images_and_files(self):
        path = os.path.join(self._dir.name, "a.txt")
        with open(path, "wb") as f:
            f.write(b"alpha")
        item = ["Alice", "0", path, "h-a", "a.txt", "0", "", "", "", "5", "", "", "0"]
        self.assertEqual(self.lib.AddLink(self.db, item).result, 1)
        self.assertEqual(self.lib.AddLink(self.db, tuple(item)).result, 0)
        self.assertEqual(item[0], "Alice")  # the caller's own list is not written
        image = bytes(range(256)) + b"\0\0\0"
        self.lib.SetThumbNail(self.db, 1, image)
        self.assertEqual(base64.b64decode(self.lib.GetThumbNail("h-a", self.db).value), image)
        self.assertEqual(self.lib.ModifyLink(1, self.db, item[:10] + ["note"]).result, 1)
        self.assertEqual(self.sql("SELECT Comment, ThumbNailSize FROM Items"), [("note", "259")])

    def test_wrong_arguments_are_refused_before_the_call(self):
        cases = [
            (lambda: self.lib.GetMimeType(42, self.db), TypeError, "fileType must be str"),
            (lambda: self.lib.WhatIsID("1", self.db), TypeError, "recordId must be int"),
            (lambda: self.lib.WhatIsID(True, self.db), TypeError, "recordId must be int"),
            (lambda: self.lib.WhatIsID(2**31, self.db), OverflowError, "range of a C int"),
            (lambda: self.lib.AddGroup(self.db, ["alice"]), ValueError, "needs 2 entries"),
            (lambda: self.lib.AddGroup(self.db, "ab"), TypeError, "sequence of 2 strings"),
            (lambda: self.lib.AddGroup(self.db, ["alice", 7]), TypeError,
             "group.GroupName must be str"),
            (lambda: self.lib.GetMimeType("a\0b", self.db), ValueError, "zero byte"),
            (lambda: self.lib.GetMimeType(self.db), TypeError, "missing a required argument"),
            (lambda: self.lib.SetThumbNail(self.db, 1, "text"), TypeError, "image must be bytes"),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(error, message):
                    call()

    def test_keywords_and_path_objects(self):
        import pathlib
        reply = self.lib.GetMimeType(fileType="txt", dbPath=pathlib.Path(self.db))
        self.assertEqual((reply.result, reply.value), (0, ""))


class Trace(Store):
    def output_of(self, lib, call):
        """What reaches descriptor 1 while call runs."""
        with tempfile.TemporaryFile() as sink:
            saved = os.dup(1)
            os.dup2(sink.fileno(), 1)
            try:
                call(lib)
                lib._libc.fflush(None)
            finally:
                os.dup2(saved, 1)
                os.close(saved)
            sink.seek(0)
            return sink.read()

    def test_trace_lines_hidden_unless_asked(self):
        self.assertEqual(self.output_of(self.lib, lambda l: l.GetMimeTypes(self.db)), b"")
        traced = tolvexstore.Library(trace=True)
        self.assertIn(b"GetMimeTypes\nCSqlStatement Destructor.",
                      self.output_of(traced, lambda l: l.GetMimeTypes(self.db)))


if __name__ == "__main__":
    unittest.main()
