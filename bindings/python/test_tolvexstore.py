"""The Python binding against the built library.

TOLVEXSTORE_LIBRARY names the library, TOLVEXSTORE_SCHEMA the reference
schema, TOLVEXSTORE_HEADER the public header, TOLVEXSTORE_EXPORTS the list.
"""
import base64
import contextlib
import gc
import os
import re
import sqlite3
import sys
import tempfile
import unittest
import weakref
from pathlib import Path
from typing import Any, List
from unittest import mock

import stubgen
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


def header_constants():
    """The header's #define values: numbers, characters, texts, lists of texts."""
    text = open(HEADER).read().replace("\\\n", " ")
    found = {}
    for name, value in re.findall(r"^#define (TVX_\w+) (.+)$", text, re.M):
        value = re.sub(r"/\*.*?\*/", "", value).strip()
        texts = [t.encode("latin-1").decode("unicode_escape")
                 for t in re.findall(r"[\"']((?:[^\"'\\]|\\.)*)[\"']", value)]
        if value.startswith("'") or (value.startswith('"') and len(texts) == 1):
            found[name] = texts[0]
        elif value.startswith('"'):
            found[name] = tuple(texts)
        else:
            found[name] = int(value.strip("()"))
    return found


class Signatures(unittest.TestCase):
    def test_table_matches_the_header_and_the_export_list(self):
        declared = header_declarations()
        with open(EXPORTS) as f:
            listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
        self.assertEqual(set(tolvexstore.EXPORTS) | set(tolvexstore.CALLBACK_EXPORTS), listed)
        self.assertEqual(set(declared), listed)
        for name, declaration in tolvexstore.CALLBACK_EXPORTS.items():
            self.assertEqual(declared[name], declaration)
        for name, (returns, args, _, _) in tolvexstore.EXPORTS.items():
            with self.subTest(name=name):
                kinds = [a if isinstance(a, str) else a[0] for a in args]
                self.assertEqual(declared[name], ("int" if returns else "void",
                                                  [C_TYPES[k] for k in kinds]))

    def test_constants_and_records_match_the_header(self):
        c = header_constants()
        for kind in ("STATEMENT", "BUSY_TIMEOUT", "OPEN_FAILED", "STATEMENT_FAILED"):
            self.assertEqual(getattr(tolvexstore, "NOTICE_" + kind), c["TVX_NOTICE_" + kind])
        self.assertEqual((tolvexstore.OUTPUT_LIMIT, tolvexstore.SHORT_OUTPUT_LIMIT),
                         (c["TVX_OUTPUT_LIMIT"], c["TVX_SHORT_OUTPUT_LIMIT"]))
        for mine, name in [(tolvexstore._HEADER_SEP, "TVX_HEADER_SEPARATOR"),
                           (tolvexstore._ROW_SEP, "TVX_ROW_SEPARATOR"),
                           (tolvexstore._FIELD_SEP, "TVX_FIELD_SEPARATOR"),
                           (tolvexstore._NO_COLUMNS, "TVX_NO_COLUMNS")]:
            self.assertEqual(mine, c[name].encode(), name)
        for record, prefix, user_ids in [
                (tolvexstore.ITEM, "TVX_ITEM", ["USER_ID"]),
                (tolvexstore.CONTACT, "TVX_CONTACT", ["OWNER_USER_ID", "USER_ID"]),
                (tolvexstore.GROUP, "TVX_GROUP", ["USER_ID"])]:
            with self.subTest(record=prefix):
                self.assertEqual(record.fields, c[prefix + "_FIELD_NAMES"])
                self.assertEqual(len(record.fields), c[prefix + "_FIELDS"])
                self.assertEqual(record.user_ids, tuple(c[prefix + "_" + u] for u in user_ids))
        self.assertEqual(tolvexstore.MODIFIED_ITEM.fields,
                         c["TVX_ITEM_FIELD_NAMES"][:c["TVX_ITEM_MODIFIED_FIELDS"]])
        self.assertEqual(tolvexstore.MAX_SESSIONS, c["TVX_MAX_SESSIONS"])
        for code, (name, _) in tolvexstore._SESSION_FAILURES.items():
            self.assertEqual(getattr(tolvexstore, name), code, name)
            self.assertEqual(c["TVX_" + name], code, name)

    def test_type_stub_is_written_from_the_table(self):
        with open(stubgen.STUB) as f:
            self.assertEqual(f.read(), stubgen.render(),
                             "run python3 stubgen.py in bindings/python")


class Finding(unittest.TestCase):
    """Library() without a path: the variable, the system's search, the prefix."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.root = Path(self._dir.name)
        built = os.environ[tolvexstore.LIBRARY_VARIABLE]
        # Each place gets its own link to the built library, so the path tells which won.
        self.named, self.searched, self.installed = (
            self.link(f"{place}/lib/libtolvexstore.so.1", built)
            for place in ("named", "searched", "prefix"))
        self.not_a_library = self.root / "junk.so"
        self.not_a_library.write_bytes(b"not an ELF file")

    def link(self, relative, target):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.symlink_to(target)
        return str(path)

    def found(self, named, searched, prefix, path=None):
        environ = {k: v for k, v in os.environ.items() if k != tolvexstore.LIBRARY_VARIABLE}
        if named is not None:
            environ[tolvexstore.LIBRARY_VARIABLE] = named
        with mock.patch.dict(os.environ, environ, clear=True), \
                mock.patch("ctypes.util.find_library", return_value=searched) as search, \
                mock.patch.object(tolvexstore, "_installed_prefix", return_value=prefix):
            library = tolvexstore.Library(path)
            if path is None and named is None:
                search.assert_called_once_with("tolvexstore")
            return library

    def test_order(self):
        prefix = self.root / "prefix"
        cases = [
            ("the variable first", self.named, self.searched, prefix, None, self.named),
            ("then the search", None, self.searched, prefix, None, self.searched),
            ("then the prefix", None, None, prefix, None, self.installed),
            ("past a search result that does not load", None, str(self.not_a_library), prefix,
             None, self.installed),
            ("an explicit path over all", self.named, self.searched, prefix, self.searched,
             self.searched),
        ]
        for case, named, searched, prefix_, path, expected in cases:
            with self.subTest(case):
                library = self.found(named, searched, prefix_, path)
                self.assertEqual(library.path, expected)
                reply = library.GetMimeType("txt", str(self.root / "empty.db"))
                self.assertEqual(reply.value, "!NO VALUE!")

    def test_what_was_looked_at_when_nothing_loads(self):
        empty = self.root / "empty"
        cases = [
            ("a named library is not replaced by another", str(self.root / "gone.so"),
             self.searched, empty,
             [f"{tolvexstore.LIBRARY_VARIABLE}={self.root / 'gone.so'} cannot be loaded"]),
            ("every place, with each candidate of the prefix", None, None, empty,
             [f"{tolvexstore.LIBRARY_VARIABLE}: not set", "find_library): nothing",
              f"{empty}/lib/libtolvexstore.so.1: no such file",
              f"{empty}/lib64/libtolvexstore.so.1: no such file",
              f"Set {tolvexstore.LIBRARY_VARIABLE}"]),
            ("a search result that fails, and no prefix", None, str(self.not_a_library), None,
             [f"found {self.not_a_library}, which fails to load",
              "not installed under one"]),
        ]
        for case, named, searched, prefix, lines in cases:
            with self.subTest(case):
                with self.assertRaises(tolvexstore.LibraryNotFound) as raised:
                    self.found(named, searched, prefix)
                self.assertIsInstance(raised.exception, OSError)
                for line in lines:
                    self.assertIn(line, str(raised.exception))

    def test_prefix_of_the_installed_package(self):
        cases = [
            ("/w/venv/lib/python3.11/site-packages", "/w/venv"),
            ("/usr/local/lib/python3.11/dist-packages", "/usr/local"),
            ("/usr/lib/python3/dist-packages", "/usr"),
            ("/home/u/.local/lib64/python3.12/site-packages", "/home/u/.local"),
            ("/src/tolvexstore/bindings/python", None),
            ("/opt/lib/site-packages", None),
        ]
        for site, prefix in cases:
            with self.subTest(site):
                found = tolvexstore._installed_prefix(Path(site) / "tolvexstore")
                self.assertEqual(found, None if prefix is None else Path(prefix))


class Store(unittest.TestCase):
    lib: tolvexstore.Library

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
            cursor = c.executemany(statement, params) if many else c.execute(statement, params)
            rows = cursor.fetchall()
            c.commit()
            return rows
        finally:
            c.close()

    def written_to(self, fd, call):
        """What reaches descriptor fd while call runs."""
        with tempfile.TemporaryFile() as sink:
            saved = os.dup(fd)
            os.dup2(sink.fileno(), fd)
            try:
                call()
                self.lib._libc.fflush(None)
            finally:
                os.dup2(saved, fd)
                os.close(saved)
            sink.seek(0)
            return sink.read()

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

    def test_size_query_asks_again_while_the_text_grows(self):
        rows = [["type%04d" % k, "application/x-" + "v" * 40] for k in range(400)]
        self.sql("INSERT INTO MimeTypes VALUES (?, ?)", rows, many=True)
        real = self.lib._dll.GetMimeTypes
        flags = []

        def growing(buffer, db, flag):
            result = real(buffer, db, flag)
            flags.append((flag, result))
            if len(flags) == 1:  # another writer between the first two calls
                more = [["more%d%04d" % (len(flags), k), "x" * 60] for k in range(200)]
                self.sql("INSERT INTO MimeTypes VALUES (?, ?)", more, many=True)
                rows.extend(more)
            return result

        returns, args, encoding, limit = tolvexstore.EXPORTS["GetMimeTypes"]
        reply = self.lib._call("GetMimeTypes", growing, args, encoding, limit,
                               {"dbPath": self.db})
        self.assertEqual([f for f, _ in flags], [0, 1, 1])
        self.assertLess(flags[0][1], flags[1][1])  # the second call answered a new length
        self.assertEqual(reply.result, 0)
        self.assertEqual(reply.rows, rows)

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
        # The type checker refuses most of these too: each ignore it no longer
        # needs fails python_types.
        cases = [
            (lambda: self.lib.GetMimeType(42, self.db),  # type: ignore[arg-type]
             TypeError, "fileType must be str"),
            (lambda: self.lib.WhatIsID("1", self.db),  # type: ignore[arg-type]
             TypeError, "recordId must be int"),
            (lambda: self.lib.WhatIsID(True, self.db), TypeError, "recordId must be int"),
            (lambda: self.lib.WhatIsID(2**31, self.db), OverflowError, "range of a C int"),
            (lambda: self.lib.AddGroup(self.db, ["alice"]), ValueError, "needs 2 entries"),
            (lambda: self.lib.AddGroup(self.db, "ab"), TypeError, "sequence of 2 strings"),
            (lambda: self.lib.AddGroup(self.db, ["alice", 7]),  # type: ignore[list-item]
             TypeError, "group.GroupName must be str"),
            (lambda: self.lib.GetMimeType("a\0b", self.db), ValueError, "zero byte"),
            (lambda: self.lib.GetMimeType(self.db),  # type: ignore[call-arg]
             TypeError, "missing a required argument"),
            (lambda: self.lib.SetThumbNail(self.db, 1, "text"),  # type: ignore[arg-type]
             TypeError, "image must be bytes"),
        ]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(error, message):
                    call()

    def test_keywords_and_path_objects(self):
        import pathlib
        reply = self.lib.GetMimeType(fileType="txt", dbPath=pathlib.Path(self.db))
        self.assertEqual((reply.result, reply.value), (0, ""))


class Notices(Store):
    def failing_add_group(self):
        self.sql("DROP TABLE Groups")
        return self.lib.AddGroup(self.db, ["alice", "friends"])

    def test_a_callable_takes_every_notice_until_none(self):
        seen: List[Any] = []
        self.lib.set_notice_handler(lambda kind, title, text: seen.append((kind, title, text)))
        try:
            reply = self.failing_add_group()
            # The handler may call the library again.
            self.lib.set_notice_handler(
                lambda kind, title, text: seen.append(self.lib.GetMimeTypes(self.db).result))
            self.lib.AddGroup(os.path.join(self._dir.name, "no", "such.db"), ["alice", "x"])
        finally:
            self.lib.set_notice_handler(None)
        self.assertEqual(reply.result, 0)
        insert = "INSERT INTO Groups (TUserID, GroupName) VALUES (?1, ?2)"
        exe = os.path.realpath(sys.executable)
        self.assertEqual(seen, [
            (tolvexstore.NOTICE_STATEMENT, "CSqlStatement::Execute ",
             "SQLITE_MISUSE CSqlStatement::Execute  SQL: " + insert),
            (tolvexstore.NOTICE_STATEMENT_FAILED, exe,
             f"Could not add record. SQL Was: {insert} Last Error Was: no such table: Groups"),
            0])

    def test_the_handler_is_kept_alive_and_must_be_callable(self):
        seen: List[Any] = []

        def handler(kind, title, text):
            seen.append(kind)

        self.lib.set_notice_handler(handler)
        first = weakref.ref(handler)
        del handler
        gc.collect()
        try:
            self.failing_add_group()
            self.lib.set_notice_handler(lambda kind, title, text: None)
        finally:
            self.lib.set_notice_handler(None)
        self.assertEqual(seen, [tolvexstore.NOTICE_STATEMENT, tolvexstore.NOTICE_STATEMENT_FAILED])
        # Replaced and then unset, it stays alive: a notice on another thread
        # may still be calling it.
        gc.collect()
        self.assertIsNotNone(first())
        with self.assertRaises(TypeError):
            self.lib.set_notice_handler("not a function")  # type: ignore[arg-type]

    def test_none_gives_the_notices_back_to_standard_error(self):
        seen: List[Any] = []
        self.lib.set_notice_handler(lambda *notice: seen.append(notice))
        self.lib.set_notice_handler(None)
        with mock.patch.dict(os.environ):
            os.environ.pop("TOLVEXSTORE_NOTICES", None)
            written = self.written_to(2, self.failing_add_group)
        self.assertEqual(seen, [])
        insert = "INSERT INTO Groups (TUserID, GroupName) VALUES (?1, ?2)"
        self.assertEqual(written.decode().splitlines(), [
            "CSqlStatement::Execute : SQLITE_MISUSE CSqlStatement::Execute  SQL: " + insert,
            f"{os.path.realpath(sys.executable)}: Could not add record. SQL Was: {insert} "
            "Last Error Was: no such table: Groups"])


class Sessions(Store):
    def properties(self):
        """What another connection reads: the file as last committed."""
        return self.sql("SELECT Name, Value FROM AppProperties ORDER BY rowid")

    def test_a_batch_is_one_commit_that_its_own_calls_see_first(self):
        with self.lib.session(self.db):
            with self.lib.batch(self.db):
                for k in range(3):
                    self.assertEqual(self.lib.SetPropertyValue(f"p{k}", f"v{k}", self.db).result,
                                     k + 1)
                self.assertEqual(self.lib.GetPropertyValue("p2", self.db).value, "v2")
                self.assertEqual(self.properties(), [])
            self.assertEqual(self.properties(), [("p0", "v0"), ("p1", "v1"), ("p2", "v2")])
            # Between batches each write commits on its own, as outside.
            self.lib.SetPropertyValue("p3", "v3", self.db)
            self.assertEqual(len(self.properties()), 4)

    def test_a_batch_that_raises_is_rolled_back(self):
        with self.lib.session(self.db):
            with self.assertRaisesRegex(KeyError, "mine"):
                with self.lib.batch(self.db):
                    self.lib.SetPropertyValue("gone", "x", self.db)
                    raise KeyError("mine")
            self.assertEqual(self.properties(), [])
            # The session goes on, and takes the next batch.
            with self.lib.batch(self.db):
                self.lib.SetPropertyValue("kept", "y", self.db)
        self.assertEqual(self.properties(), [("kept", "y")])

    def test_nesting(self):
        with self.lib.session(self.db):
            with self.lib.session(self.db):
                pass
            # Still open: the inner block counted one opening more.
            with self.lib.batch(self.db):
                self.lib.SetPropertyValue("outer", "1", self.db)
                with self.assertRaises(tolvexstore.SessionError) as raised:
                    with self.lib.batch(self.db):
                        self.lib.SetPropertyValue("inner", "2", self.db)
                self.assertEqual(raised.exception.code, tolvexstore.BATCH_ALREADY_OPEN)
                self.lib.SetPropertyValue("after", "3", self.db)
            # The inner block never ran, and the outer batch went on.
            self.assertEqual([n for n, _ in self.properties()], ["outer", "after"])
        with self.assertRaises(tolvexstore.SessionError) as raised:
            with self.lib.batch(self.db):
                pass
        self.assertEqual(raised.exception.code, tolvexstore.NO_SESSION)

    def test_misuse_fails_with_the_librarys_code_and_changes_nothing(self):
        missing = os.path.join(self._dir.name, "no", "such.db")
        other = os.path.join(self._dir.name, "other.db")

        def batch_outside():
            with self.lib.batch(self.db):
                self.lib.SetPropertyValue("never", "x", self.db)

        def batch_on_another_path():
            with self.lib.session(self.db), self.lib.batch(other):
                pass

        def session_on_a_file_that_cannot_be_opened():
            with self.lib.session(missing):
                pass

        cases = [
            ("a batch outside a session", batch_outside, "BeginBatch", tolvexstore.NO_SESSION),
            ("a batch on a path without a session", batch_on_another_path, "BeginBatch",
             tolvexstore.NO_SESSION),
            ("a file that cannot be opened", session_on_a_file_that_cannot_be_opened,
             "OpenSession", tolvexstore.SESSION_OPEN_FAILED),
        ]
        for case, call, function, code in cases:
            with self.subTest(case):
                with self.assertRaises(tolvexstore.SessionError) as raised:
                    call()
                self.assertEqual((raised.exception.function, raised.exception.code),
                                 (function, code))
                self.assertIn(f"{function} answered {code} (TVX_", str(raised.exception))
        self.assertEqual(self.properties(), [])
        self.assertFalse(os.path.exists(other))
        # The functions themselves, as the table has them.
        self.assertEqual(self.lib.CloseSession(self.db).result, tolvexstore.NO_SESSION)
        with self.lib.session(self.db):
            self.assertEqual(self.lib.CommitBatch(self.db).result, tolvexstore.NO_BATCH)
            self.assertEqual(self.lib.RollbackBatch(self.db).result, tolvexstore.NO_BATCH)

    def test_a_failing_clean_up_does_not_hide_what_the_block_raised(self):
        # The session closed by hand makes RollbackBatch, CommitBatch and the
        # block's own CloseSession fail with NO_SESSION.
        def close_by_hand():
            self.assertEqual(self.lib.CloseSession(self.db).result, 0)

        def close_and_raise():
            close_by_hand()
            raise KeyError("mine")

        failed = (tolvexstore.SessionError, tolvexstore.NO_SESSION)
        cases = [
            ("a batch whose block raises", True, close_and_raise, (KeyError, None, None)),
            ("a session whose block raises", False, close_and_raise, (KeyError, None, None)),
            ("a batch that ends", True, close_by_hand, (failed[0], "CommitBatch", failed[1])),
            ("a session that ends", False, close_by_hand, (failed[0], "CloseSession", failed[1])),
        ]
        for case, in_a_batch, body, expected in cases:
            with self.subTest(case):
                with self.assertRaises(Exception) as raised:
                    with self.lib.session(self.db):
                        with self.lib.batch(self.db) if in_a_batch else contextlib.nullcontext():
                            self.lib.SetPropertyValue(case, "x", self.db)
                            body()
                got = raised.exception
                self.assertEqual((type(got), getattr(got, "function", None),
                                  getattr(got, "code", None)), expected)
                self.assertEqual(self.lib.CloseSession(self.db).result, tolvexstore.NO_SESSION)
                self.assertEqual((case, "x") in self.properties(), not in_a_batch)

    def test_a_batch_the_library_lost_raises_and_writes_nothing(self):
        # The engine rolls the transaction back by itself.
        self.sql("CREATE TRIGGER refuse BEFORE INSERT ON AppProperties WHEN NEW.Name = 'bad' "
                 "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END")
        self.lib.set_notice_handler(lambda kind, title, text: None)
        try:
            with self.lib.session(self.db):
                with self.assertRaises(tolvexstore.SessionError) as raised:
                    with self.lib.batch(self.db):
                        self.lib.SetPropertyValue("good", "1", self.db)
                        self.lib.SetPropertyValue("bad", "2", self.db)
                        self.lib.SetPropertyValue("late", "3", self.db)
        finally:
            self.lib.set_notice_handler(None)
        self.assertEqual((raised.exception.function, raised.exception.code),
                         ("CommitBatch", tolvexstore.BATCH_ROLLED_BACK))
        self.assertEqual(self.properties(), [])


class Trace(Store):
    def output_of(self, lib, call):
        return self.written_to(1, lambda: call(lib))

    def test_trace_lines_hidden_unless_asked(self):
        self.assertEqual(self.output_of(self.lib, lambda l: l.GetMimeTypes(self.db)), b"")
        traced = tolvexstore.Library(trace=True)
        self.assertIn(b"GetMimeTypes\nCSqlStatement Destructor.",
                      self.output_of(traced, lambda l: l.GetMimeTypes(self.db)))

    def test_a_session_closes_its_connection_once(self):
        traced = tolvexstore.Library(trace=True)

        def twice(lib):
            lib.GetMimeTypes(self.db)
            lib.GetMimeTypes(self.db)

        def in_a_session(lib):
            with lib.session(self.db):
                twice(lib)

        closes = b"CDbSQLite destructor."
        self.assertEqual(self.output_of(traced, twice).count(closes), 2)
        self.assertEqual(self.output_of(traced, in_a_session).count(closes), 1)


if __name__ == "__main__":
    unittest.main()
