"""How scripts/check-doc-commands.py reads pages, commands, markers and CI."""
import importlib.util
import os
import tempfile
import time
import unittest
from typing import Any

found = importlib.util.spec_from_file_location(
    "check_doc_commands", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "check-doc-commands.py"))
assert found is not None and found.loader is not None
check = importlib.util.module_from_spec(found)
found.loader.exec_module(check)

PAGE = """# A page

Text before a block.
<!-- doc-check: run -->

    echo one
    echo two \\
      continued

- A list item
  that goes on, then a paragraph of its own:

    not code: the item's paragraph

  <!-- doc-check: code -->

      code inside the item

1. A numbered item:
   <!-- doc-check: ci -->

       cmake --workflow --preset test

```c
int unmarked;
```
"""


class Pages(unittest.TestCase):
    def test_blocks_nested_and_fenced_with_their_markers(self) -> None:
        found = [(b.line, b.text, b.fenced, b.marker) for b in check.blocks_of("p.md", PAGE)]
        self.assertEqual(found, [
            (6, "echo one\necho two \\\n  continued", None, "run"),
            (17, "code inside the item", None, "code"),
            (22, "cmake --workflow --preset test", None, "ci"),
            (25, "int unmarked;", "c", None),
        ])

    def test_commands_as_bash_reads_them(self) -> None:
        text = ("# a comment line\n"
                "a --x \\\n  --y   # and a comment\n"
                "\n"
                "for t in 1 2; do\n  echo $t\ndone\n"
                "cl /I include app.c lib\\x.lib      (Visual C++)\n"
                "gcc -o app.exe app.c               (MinGW)")
        self.assertEqual(check.shell_commands(text), [
            "a --x \\\n  --y   # and a comment",
            "for t in 1 2; do\n  echo $t\ndone",
            "cl /I include app.c lib\\x.lib      (Visual C++)",
            "gcc -o app.exe app.c               (MinGW)",
        ])


class Markers(unittest.TestCase):
    def kinds(self, marker: str, text: str = "a\nb\nc") -> Any:
        block = check.Block("p.md", 1, text, None, marker)
        self.assertEqual(check.read_marker(block), [])
        return block

    def test_clauses(self) -> None:
        block = self.kinds("ci 1,3; not run 2: on Windows; needs: test windows; expect: x: y")
        self.assertEqual(block.kinds, {1: ("ci", ""), 2: ("not run", "on Windows"),
                                       3: ("ci", "")})
        self.assertEqual(block.options, {"needs": "test windows", "expect": "x: y"})
        self.assertEqual(self.kinds("long 2-3: slow; run").kinds,
                         {1: ("run", ""), 2: ("long", "slow"), 3: ("long", "slow")})
        fenced = check.Block("p.md", 1, "x = 1\ny = 2", "python", "run with: python3 -")
        self.assertEqual(check.read_marker(fenced), [])
        self.assertEqual(fenced.kinds, {1: ("run with", "python3 -")})

    def test_wrong_markers(self) -> None:
        cases = {
            None: "a block without a doc-check marker",
            "ran": "'ran' is no kind of doc-check",
            "run 1-2": "command 3 has no kind",
            "run 1-2; ci 2-3": "command 2 has two kinds",
            "run 4; ci": "commands 4, of 3",
            "not run": "not run needs a text",
            "run; timeout: 10m": "timeout '10m' is no number of seconds",
        }
        for marker, problem in cases.items():
            with self.subTest(marker=marker):
                block = check.Block("p.md", 7, "a\nb\nc", None, marker)
                problems = check.read_marker(block)
                self.assertTrue(any(problem in p for p in problems), problems)


def running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Limits(unittest.TestCase):
    def test_a_command_stops_at_its_limit_with_all_it_started(self) -> None:
        cases = [  # the block's first command, its marker, --timeout, what fails
            ("sleep 30", "run", 0.5, "command 1 timed out: still running after 0.5 s"),
            ("sleep 30", "run; timeout: 0.5", 900, "still running after 0.5 s"),
            ("sleep 30 & echo $! >child; wait", "run", 0.5, "command 1 timed out"),
            # bash is gone; its child holds the pipe
            ("sleep 30 & echo $! >child", "run", 0.5, "command 1 timed out"),
            ("sleep 1", "run; timeout: 10", 0.1, None),
        ]
        for first, marker, limit, failure in cases:
            with self.subTest(command=first, marker=marker), \
                    tempfile.TemporaryDirectory() as clone:
                block = check.Block("p.md", 7, first + "\ntouch second", None, marker)
                self.assertEqual(check.read_marker(block), [])
                started = time.monotonic()
                wrong = check.run_block(block, clone, dict(os.environ), {"run"},
                                        os.path.join(clone, "log"), limit)
                self.assertLess(time.monotonic() - started, 5)
                if failure is None:
                    self.assertIsNone(wrong)
                    continue
                self.assertIn(failure, wrong or "")
                self.assertFalse(os.path.exists(os.path.join(clone, "second")))
                if "child" in first:
                    with open(os.path.join(clone, "child"), encoding="utf-8") as f:
                        child = int(f.read())
                    stopped = time.monotonic() + 5
                    while running(child) and time.monotonic() < stopped:
                        time.sleep(0.05)
                    self.assertFalse(running(child))


class Ci(unittest.TestCase):
    SCRIPT = ("set -e\n"
              "scripts/install-deps.sh && cmake --workflow --preset test\n"
              "release() {\n"
              '  cmake --workflow --preset "$1-release"   # the archive\n'
              "}\n"
              "release windows\n"
              "cmake --preset fuzz\n")

    def test_what_ci_runs(self) -> None:
        ci = check.ci_commands(self.SCRIPT)
        for command in ["cmake --workflow --preset test",
                        "scripts/install-deps.sh && cmake --workflow --preset test",
                        "cmake --workflow --preset windows-release  # a comment",
                        "cmake  --preset 'fuzz'"]:
            with self.subTest(command=command):
                self.assertTrue(all(part in ci for part in check.words(command)))
        for command in ["cmake --workflow --preset windows64-release",
                        "cmake --workflow --preset test --fresh",
                        "cmake --preset fuzz && cmake --build --preset fuzz"]:
            with self.subTest(command=command):
                self.assertFalse(all(part in ci for part in check.words(command)))


if __name__ == "__main__":
    unittest.main()
