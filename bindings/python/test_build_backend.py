"""The in-tree build backend: its TOML reading, the wheel and the sdist."""
import base64
import hashlib
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from typing import Any, Dict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "build_backend"))
import tolvexstore_build as backend  # noqa: E402


class TomlTable(unittest.TestCase):
    def test_reads_pyproject_as_tomllib_does(self) -> None:
        try:
            import tomllib
        except ImportError:
            self.skipTest("tomllib (Python 3.11) is not there to compare with")
        with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(backend.read_toml_table(text, "project"), tomllib.loads(text)["project"])

    def test_values(self) -> None:
        cases: Dict[str, Dict[str, Any]] = {
            'a = "x"\n"b-c" = 12\nd = true': {"a": "x", "b-c": 12, "d": True},
            'a = "tab\\there \\"q\\" \\u00e9\\\\"': {"a": 'tab\there "q" \u00e9\\'},
            'a = [\n  "x", # one\n  "y",\n]\n# end': {"a": ["x", "y"]},
            'a = []\nb = [[1], [2, 3]]': {"a": [], "b": [[1], [2, 3]]},
            'a = {text = "MIT", n = -1}\nb = {}': {"a": {"text": "MIT", "n": -1}, "b": {}},
            'a = "=[#]"': {"a": "=[#]"},
        }
        for body, expected in cases.items():
            with self.subTest(body=body):
                text = f"[other]\nz = 1\n[project]\n{body}\n[tool.x]\nz = 2\n"
                self.assertEqual(backend.read_toml_table(text, "project"), expected)
        self.assertEqual(backend.read_toml_table("[tool]\na = 1\n", "project"), {})

    def test_refuses_what_it_does_not_read(self) -> None:
        for body in ["a = 'literal'", 'a = """long"""', "a = 1979-05-27", "a = 1.5",
                     'a = "x" "y"', 'a = ["x" "y"]', 'a = "\\q"', 'a = {b = "x"', "a"]:
            with self.subTest(body=body), self.assertRaises(ValueError):
                backend.read_toml_table(f"[project]\n{body}\n", "project")


class Artefacts(unittest.TestCase):
    def setUp(self) -> None:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.out = scratch.name

    def test_wheel_records_every_file_and_is_the_same_each_time(self) -> None:
        name = backend.build_wheel(self.out)
        self.assertEqual(name, f"tolvexstore-{backend.version()}-py3-none-any.whl")
        dist_info = f"tolvexstore-{backend.version()}.dist-info"
        with zipfile.ZipFile(os.path.join(self.out, name)) as wheel:
            files = {i.filename: wheel.read(i) for i in wheel.infolist()}
        record = files.pop(f"{dist_info}/RECORD").decode().splitlines()
        self.assertEqual(record[-1], f"{dist_info}/RECORD,,")
        listed = {}
        for line in record[:-1]:
            path, digest, size = line.split(",")
            listed[path] = (digest, int(size))
        self.assertEqual(listed, {
            path: ("sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest())
                   .rstrip(b"=").decode(), len(data)) for path, data in files.items()})
        self.assertEqual(set(files) - {p for p in files if p.startswith(dist_info + "/")},
                         {"tolvexstore/__init__.py", "tolvexstore/_exports.pyi",
                          "tolvexstore/py.typed"})
        meta = files[f"{dist_info}/METADATA"].decode()
        for line in ["Name: tolvexstore", f"Version: {backend.version()}", "License: MIT",
                     "Requires-Python: >=3.9", "Classifier: Typing :: Typed"]:
            self.assertIn(line + "\n", meta)
        with open(os.path.join(self.out, name), "rb") as f:
            first = f.read()
        os.remove(os.path.join(self.out, name))
        backend.build_wheel(self.out)
        with open(os.path.join(self.out, name), "rb") as f:
            self.assertEqual(f.read(), first)

    def test_sdist_builds_the_same_wheel(self) -> None:
        sdist = backend.build_sdist(self.out)
        with tarfile.open(os.path.join(self.out, sdist)) as tar:
            tar.extractall(self.out)
        source = os.path.join(self.out, sdist[:-len(".tar.gz")])
        here = os.path.join(self.out, "here")
        there = os.path.join(self.out, "there")
        os.mkdir(here)
        os.mkdir(there)
        wheel = backend.build_wheel(here)
        # The unpacked sdist's own backend, in a process of its own.
        subprocess.run([sys.executable, "-c",
                        "import sys; sys.path.insert(0, 'build_backend'); import tolvexstore_build "
                        "as b; b.build_wheel(sys.argv[1])", there], cwd=source, check=True)
        with open(os.path.join(here, wheel), "rb") as a, open(os.path.join(there, wheel), "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
