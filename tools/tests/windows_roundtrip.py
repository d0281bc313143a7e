"""tolvexstore.exe under Wine on files in a folder named in Cyrillic, each
result read back by the Linux tool.

TOLVEXSTORE_EXE is the command that runs the exe (shell words: Wine's command
and the exe), TOLVEXSTORE_LINUX_TOOL the Linux tool. TOLVEXSTORE_EXE_FILE and
TOLVEXSTORE_WINE, when set, are the exe itself and Wine's command (shell
words), for the exe copied out alone with its DLL. TOLVEXSTORE_GROUP_WRITER,
when set, runs a Windows program that writes groups through the DLL, so that
the backup is made while another Wine process writes. A console is a pseudo
terminal: Wine gives a program whose standard handles are a terminal a console
of its own, and renders that to the terminal in the locale's encoding.
"""
import fcntl
import json
import os
import re
import select
import shlex
import shutil
import sqlite3
import struct
import subprocess
import tempfile
import termios
import time
import sys
import unittest

EXE = shlex.split(os.environ["TOLVEXSTORE_EXE"])
LINUX = os.environ["TOLVEXSTORE_LINUX_TOOL"]
if not os.access(LINUX, os.X_OK):
    print(f"no Linux tool at {LINUX} to read the results back: skipped")
    sys.exit(77)
GROUP_WRITER = os.environ.get("TOLVEXSTORE_GROUP_WRITER")
EXE_FILE = os.environ.get("TOLVEXSTORE_EXE_FILE")
WINE = shlex.split(os.environ.get("TOLVEXSTORE_WINE", ""))

OK = 0


def windows(path):
    """The Windows spelling of a Unix path, drive Z: being Wine's root."""
    return "Z:" + path.replace("/", "\\")


def pe_machine(path):
    """The processor a Windows program is for, from its PE header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    offset = int.from_bytes(head[0x3C:0x40], "little")
    return {0x14C: "x86", 0x8664: "x86_64"}[int.from_bytes(head[offset + 4:offset + 6], "little")]


def in_console(args, cwd):
    """The exit code of the exe run in a console, and the text the terminal shows."""
    master, terminal = os.openpty()
    # Wide enough that no line of the tool wraps.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 300, 0, 0))
    with subprocess.Popen([*EXE, *args], stdin=terminal, stdout=terminal, stderr=terminal,
                          cwd=cwd, start_new_session=True) as p:
        os.close(terminal)
        raw = b""
        deadline = time.monotonic() + 120
        # A wineserver that this run starts holds the terminal open after the
        # program ends: read until the program has ended and nothing more comes.
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 0.2)[0]:
                if p.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every end of the terminal closed
                break
            if not chunk:
                break
            raw += chunk
        os.close(master)
        if p.poll() is None:
            p.kill()
        code = p.wait()
    text = raw.decode("utf-8", errors="replace")
    # The console draws a run of blanks as a cursor move; other sequences
    # (cursor shown and hidden, erase to the line's end) draw no character.
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)", "", text)
    return code, text.replace("\r", "")


class Roundtrip(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        # Cyrillic, which code page 1252 cannot hold, and Latin with accents.
        self.dir = os.path.join(self._dir.name, "Жанна", "José")
        os.makedirs(self.dir)

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_exe(self, *args, expect=OK, command=EXE, env=None):
        """The exe with each path in its Windows spelling (given as windows(p))."""
        # Into files, not pipes: a wineserver that the run starts inherits them,
        # and a pipe would hold the run until that server exits, seconds later.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([*command, *args], stdout=out, stderr=err, cwd=self.dir,
                               timeout=120, env=env)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read().decode(), err.read().decode()
        self.assertEqual(p.returncode, expect, f"tolvexstore.exe {' '.join(args)}\n"
                         f"stdout:\n{stdout}\nstderr:\n{stderr}")
        return stdout, stderr

    def run_linux(self, *args, expect=OK):
        p = subprocess.run([LINUX, *args], capture_output=True, text=True, cwd=self.dir)
        self.assertEqual(p.returncode, expect, f"tolvexstore {' '.join(args)}\n"
                         f"stdout:\n{p.stdout}\nstderr:\n{p.stderr}")
        return p.stdout

    def both_json(self, *args, db):
        """The same call by the exe and by the Linux tool: the same answer."""
        exe = json.loads(self.run_exe("call", "--json", *args, windows(db))[0])
        linux = json.loads(self.run_linux("call", "--json", *args, db))
        self.assertEqual(exe, linux)
        return linux

    def committed(self, db):
        return self.rows(db, "SELECT count(*) FROM Groups")[0][0]

    def rows(self, db, statement, params=()):
        c = sqlite3.connect(db)
        try:
            return c.execute(statement, params).fetchall()
        finally:
            c.close()

    def test_init_verify_and_a_property_read_back(self):
        db = self.path("store.db")
        out, _ = self.run_exe("init", windows(db))
        self.assertIn(f"created {windows(db)} with 13 tables", out)
        # Both tools find the same: the outputs differ in the path's spelling only.
        exe, _ = self.run_exe("verify", windows(db))
        linux = self.run_linux("verify", db)
        self.assertEqual(exe.replace(windows(db), db), linux)
        self.assertTrue(linux.endswith("no problems found\n"))

        self.run_exe("call", "SetPropertyValue", "Имя", "Жанна José", windows(db))
        got = json.loads(self.run_exe("call", "--json", "GetPropertyValue", "Имя", windows(db))[0])
        self.assertEqual(got["value"], "Жанна José")
        self.assertEqual(self.both_json("GetPropertyValue", "Имя", db=db), got)
        self.both_json("GetMimeTypes", db=db)

    def test_version_names_the_build(self):
        out, _ = self.run_exe("--version")
        machine = pe_machine(EXE_FILE) if EXE_FILE else r"x86(_64)?"
        self.assertRegex(out, r"^tolvexstore \S+\nengine: SQLite \d+\.\d+\.\d+ \(bundled\)\n"
                              rf"architecture: {machine} \(Windows\)\n$")
        # The version of the same sources, whichever the architecture.
        self.assertEqual(out.split("\n")[0], self.run_linux("--version").split("\n")[0])

    def test_the_exe_copied_out_alone_with_its_dll(self):
        if not EXE_FILE:
            self.skipTest("TOLVEXSTORE_EXE_FILE names no exe to copy")
        alone = self.path("alone")
        os.makedirs(alone)
        for name in [EXE_FILE, os.path.join(os.path.dirname(EXE_FILE), "tolvexstore.dll")]:
            shutil.copy(name, alone)
        exe = [*WINE, os.path.join(alone, os.path.basename(EXE_FILE))]
        db = self.path("store.db")
        out, _ = self.run_exe("init", windows(db), command=exe)
        self.assertEqual(out, f"created {windows(db)} with 13 tables from the reference schema "
                              "built into the tool\n")
        self.assertTrue(self.run_linux("verify", db).endswith("no problems found\n"))
        self.assertIn("reference indexes: all 13 present",
                      self.run_exe("verify", windows(db), command=exe)[0])

    def test_a_console_shows_the_characters_of_redirected_output(self):
        db = self.path("store.db")
        self.run_exe("init", windows(db))
        self.run_exe("call", "SetPropertyValue", "Имя", "Жанна José", windows(db))
        # Standard output, and standard error of a refusal.
        for args, stream, expect in [(["call", "GetPropertyValue", "Имя", windows(db)], 0, OK),
                                     (["init", windows(db)], 1, 4)]:
            with self.subTest(args[0]):
                redirected = self.run_exe(*args, expect=expect)[stream]
                self.assertIn("Жанна", redirected)
                code, shown = in_console(args, self.dir)
                self.assertEqual(code, expect)
                self.assertEqual(shown, redirected)

    def test_upgrade_of_a_copy_without_indexes(self):
        db = self.path("store.db")
        self.run_linux("init", db)
        reference = self.rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index'")
        self.assertEqual(len(reference), 13)
        c = sqlite3.connect(db)
        c.executescript("".join(f"DROP INDEX {name};" for name, _ in reference))
        c.execute("INSERT INTO AppProperties (Name, Value) VALUES ('theme', 'тёмная')")
        c.commit()
        c.close()
        out, _ = self.run_exe("upgrade", windows(db))
        self.assertIn(f"{windows(db)}: added 13 indexes", out)
        self.assertEqual(sorted(self.rows(db, "SELECT name, sql FROM sqlite_master "
                                              "WHERE type = 'index'")), sorted(reference))
        self.assertIn("reference indexes: all 13 present", self.run_linux("verify", db))
        self.assertIn("nothing to do", self.run_linux("upgrade", db))
        self.assertEqual(self.both_json("GetPropertyValue", "theme", db=db)["value"], "тёмная")
        [backup] = [f for f in os.listdir(self.dir) if f.startswith("store.db.bak-")]
        # The copy made before: the file as it was, without them.
        self.assertIn("reference indexes: 13 of 13 missing", self.run_linux("verify", self.path(backup)))

    def test_backup_while_another_process_writes(self):
        db = self.path("store.db")
        self.run_linux("init", db)
        c = sqlite3.connect(db)
        c.executemany("INSERT INTO AppProperties (Name, Value) VALUES (?, ?)",
                      [("pad%d" % k, os.urandom(2000).hex()) for k in range(2000)])
        c.commit()
        c.close()
        writer = None
        if GROUP_WRITER:
            writer = subprocess.Popen([*shlex.split(GROUP_WRITER), "store.db", "stop"],
                                      cwd=self.dir, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
        try:
            if writer:
                while self.committed(db) < 5:
                    self.assertIsNone(writer.poll(), "the writer stopped")
                    time.sleep(0.05)
            before = self.committed(db)
            out, _ = self.run_exe("backup", "--step", "4", windows(db), windows(self.path("copy.db")))
            after = self.committed(db)
        finally:
            if writer:
                open(self.path("stop"), "w").close()
                self.assertEqual(writer.wait(), OK, writer.stderr.read().decode())
                writer.stderr.close()
        self.assertIn("integrity check of the copy: ok", out)
        self.assertNotIn("\x1b", out, "terminal codes in redirected output")
        copy = self.path("copy.db")
        self.assertTrue(self.run_linux("verify", copy).endswith("no problems found\n"))
        # A moment of the file: the writer's first groups, none left out.
        groups = self.both_json("GetGroupsByOwner", "alice", db=copy)
        names = self.rows(copy, "SELECT GroupID, GroupName FROM Groups ORDER BY GroupID")
        self.assertEqual(names, [(k, "g%05d" % k) for k in range(1, len(names) + 1)])
        self.assertGreaterEqual(len(names), before)
        if writer:
            self.assertGreater(after, before, "no write went in while the copy was made")
        self.assertEqual(len(groups.get("rows", [])), len(names))
        self.assertEqual(self.rows(copy, "SELECT count(*) FROM AppProperties"), [(2000,)])

    def test_share_of_non_ascii_names_hashes_as_the_linux_tool(self):
        folder = self.path("файлы")
        files = {"José.txt": b"ol\xc3\xa9\n", "Жанна/письмо.bin": bytes(range(256)) * 300,
                 "Жанна/ß/empty": b"", "naïve €.txt": b"x" * 70000}
        for name, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        win, lin = self.path("windows.db"), self.path("linux.db")
        self.run_linux("init", win)
        self.run_linux("init", lin)
        out, _ = self.run_exe("share", windows(win), "alice", windows(folder))
        self.assertIn(f"shared {windows(folder)} for alice: 7 added (4 files, 3 folders)", out)
        self.run_linux("share", lin, "alice", folder)

        def items(db, spelling):
            return {(path.replace(spelling, "ROOT").replace("\\", "/"), digest, name, kind, size)
                    for path, digest, name, kind, size in self.rows(
                        db, "SELECT LocalPath, FileHash, DisplayName, IsDirectory, FileSize "
                            "FROM Items WHERE IsDirectory = '0'")}
        # Files by content: the same digests, names and sizes from both tools.
        self.assertEqual(items(win, windows(folder)), items(lin, folder))
        self.assertEqual(len(items(lin, folder)), 4)
        # The Linux tool finds each file of the exe's share by the digest it made itself.
        for name in files:
            [(digest,)] = self.rows(lin, "SELECT FileHash FROM Items WHERE LocalPath = ?",
                                    (os.path.join(folder, name),))
            answer = json.loads(self.run_linux("call", "--json", "ItemFromHash", digest, win,
                                               "alice"))
            self.assertEqual(answer["rows"][0][:3],
                             [windows(os.path.join(folder, name)), digest,
                              os.path.basename(name)])

    def store_without_groups(self):
        db = self.path("store.db")
        self.run_linux("init", db)
        c = sqlite3.connect(db)
        c.execute("DROP TABLE Groups")
        c.close()
        return db

    def test_a_failing_call_writes_its_notice_to_standard_error(self):
        db = self.store_without_groups()
        # No desktop and no one to click: the notice is a line, and the call
        # returns. The exe takes the notices through its handler, which a
        # host's setting of the variable does not silence.
        out, err = self.run_exe("call", "AddGroup", windows(db), "alice", "Друзья",
                                env={**os.environ, "TOLVEXSTORE_NOTICES": "none"})
        self.assertIn("AddGroup: 0", out)
        self.assertIn("Could not add record. SQL Was: ", err)

    def test_a_notice_is_titled_with_the_exes_path_in_utf8(self):
        if not EXE_FILE:
            self.skipTest("TOLVEXSTORE_EXE_FILE names no exe to copy")
        db = self.store_without_groups()
        # From a folder beyond ASCII: the library hands a handler the path in
        # UTF-8, where the variable's route would write the ANSI bytes.
        alone = self.path("Prüfung")
        os.makedirs(alone)
        for name in [EXE_FILE, os.path.join(os.path.dirname(EXE_FILE), "tolvexstore.dll")]:
            shutil.copy(name, alone)
        exe = os.path.join(alone, os.path.basename(EXE_FILE))
        _, err = self.run_exe("call", "AddGroup", windows(db), "alice", "Друзья",
                              command=[*WINE, exe])
        self.assertIn(f"{windows(exe)}: Could not add record. SQL Was: ", err)


if __name__ == "__main__":
    unittest.main()
