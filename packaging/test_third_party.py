"""THIRD-PARTY-NOTICES.txt against what the shipped binaries really hold.

TVX_FACTS_COMMAND names the file with the build's command (one argument a
line) that made TVX_NOTICES and TVX_THIRD_PARTY_FACTS; TVX_WINDOWS is 1 for
a Windows build.
"""
import glob
import json
import os
import re
import subprocess
import tempfile
import unittest

with open(os.environ["TVX_FACTS_COMMAND"]) as _f:
    COMMAND = _f.read().splitlines()
WINDOWS = os.environ["TVX_WINDOWS"] == "1"


class Notices(unittest.TestCase):
    def test_every_component_found_has_its_notice(self) -> None:
        with open(os.environ["TVX_THIRD_PARTY_FACTS"]) as f:
            facts = json.load(f)
        with open(os.environ["TVX_NOTICES"], encoding="utf-8") as f:
            notices = f.read()
        found = {}
        for binary in facts["binaries"]:
            ids = set()
            for c in binary["components"]:
                if c["kind"] != "notice":
                    continue
                ids.add(c["id"])
                self.assertIn(f"  - {c['name']} {c['version']} ({c['license']}", notices)
                self.assertIn(f"\n{c['name']}\n", notices)
                self.assertTrue(c["version"] and c["version_from"], c)
            found[binary["name"]] = ids
        # What the issue of each platform names, found by the links themselves.
        if WINDOWS:
            self.assertLessEqual({"sqlite", "gcc-mingw-w64-runtime", "mingw-w64-runtime",
                                  "winpthreads"}, found["bin/tolvexstore.dll"])
        else:
            self.assertLessEqual({"cli11", "nlohmann-json", "openssl"},
                                 found["bin/tolvexstore"])

    def test_a_library_without_a_notice_stops_the_build(self) -> None:
        # A member of an archive no component claims, and one of no package.
        foreign = sorted(glob.glob("/usr/lib/*/libgtest.a") + glob.glob("/usr/lib/libgtest.a"))
        self.assertTrue(foreign, "libgtest-dev is not installed")
        cases = [(foreign[0], "package libgtest-dev(:[a-z0-9]+)?"),
                 ("/nowhere/libstray.a", "package none")]
        # The headers are not what is altered: the map alone is read again.
        at = COMMAND.index("--compile-commands")
        base = COMMAND[:at] + COMMAND[at + 2:]
        maps = [i + 3 for i, arg in enumerate(base) if arg == "--binary"]
        for archive, expected in cases:
            with self.subTest(archive=archive), tempfile.TemporaryDirectory() as work:
                command = list(base)
                altered = os.path.join(work, "altered.map")
                with open(command[maps[0]], encoding="utf-8", errors="replace") as f:
                    text = f.read()
                with open(altered, "w") as f:
                    f.write(text + f"\n{archive}(stray.o)\n                              x.o (y)\n")
                command[maps[0]] = altered
                done = subprocess.run(
                    command + ["--facts", os.path.join(work, "f.json"),
                               "--notices", os.path.join(work, "n.txt")],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertRegex(done.stderr, re.escape(f"{archive} (static, ") + expected
                                 + re.escape(") belongs to no component"))
                self.assertFalse(os.path.exists(os.path.join(work, "n.txt")))


if __name__ == "__main__":
    unittest.main()
