"""The package as a user installs it: a new virtual environment, pip with no
index, the library installed into the same prefix, then a call.

Each interpreter of TOLVEXSTORE_VENV_PYTHON (a list in the form of PATH)
makes an environment, TOLVEXSTORE_BUILD_DIR is the
build that `cmake --install` puts into it, TOLVEXSTORE_WORK_DIR is scratch,
TOLVEXSTORE_VERSION the project's version, TOLVEXSTORE_LIBDIR the library's
directory under a prefix, TOLVEXSTORE_SCHEMA the reference schema,
TOLVEXSTORE_CMAKE the cmake to install with. TOLVEXSTORE_CALL_NAME=VALUE
sets NAME for the call alone: a sanitized library needs its runtime
preloaded there, not in pip.
"""
import os
import shutil
import subprocess
import unittest
from typing import Dict, List

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ["TOLVEXSTORE_WORK_DIR"]
CALL_PREFIX = "TOLVEXSTORE_CALL_"

# Run by the environment's interpreter: the installed copy finds the library
# by itself and calls it.
CALL = r"""
import ctypes.util, importlib.metadata, os, sqlite3, sys
import tolvexstore
assert tolvexstore.__file__.startswith(sys.prefix + os.sep), tolvexstore.__file__
files = {f.name for f in importlib.metadata.files("tolvexstore")}
assert {"py.typed", "_exports.pyi", "LICENSE"} <= files, files
meta = importlib.metadata.metadata("tolvexstore")
assert meta["License"] == "MIT", meta["License"]
assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier"), meta.get_all("Classifier")
lib = tolvexstore.Library()
expected = (ctypes.util.find_library("tolvexstore")
            or os.path.join(sys.prefix, sys.argv[3], "libtolvexstore.so.1"))
assert lib.path == expected, (lib.path, expected)
db = os.path.join(sys.argv[1], "package.db")
with sqlite3.connect(db) as c, open(sys.argv[2]) as schema:
    c.executescript(schema.read())
assert lib.AddGroup(db, ["Alice", "Friends"]).result == 1
print(importlib.metadata.version("tolvexstore"), lib.GetGroupsByOwner("ALICE", db).rows)
"""


def run(command: List[str], env: Dict[str, str], cwd: str) -> str:
    # Not from this directory, where the source package would be imported.
    done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}")
    return done.stdout


class Package(unittest.TestCase):
    def test_installs_offline_and_calls_the_library(self) -> None:
        shutil.rmtree(WORK, ignore_errors=True)
        pythons = os.environ["TOLVEXSTORE_VENV_PYTHON"].split(os.pathsep)
        for number, python in enumerate(pythons):
            with self.subTest(python=python):
                self.install_and_call(python, os.path.join(WORK, str(number)))
        print(f"installed and called with {', '.join(pythons)}")

    def install_and_call(self, python: str, work: str) -> None:
        os.makedirs(work)
        venv = os.path.join(work, "v")
        # No index, no configuration file and no local wheels: the package
        # builds with what the new environment has.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PIP_", "PYTHON", "TOLVEXSTORE_"))
               and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH")}
        env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1",
                   PIP_DISABLE_PIP_VERSION_CHECK="1")
        run([python, "-m", "venv", venv], env, work)
        run([os.path.join(venv, "bin", "pip"), "install", HERE], env, work)
        run([os.environ["TOLVEXSTORE_CMAKE"], "--install", os.environ["TOLVEXSTORE_BUILD_DIR"],
             "--prefix", venv], env, work)

        call_env = dict(env)
        call_env.update((k[len(CALL_PREFIX):], v) for k, v in os.environ.items()
                        if k.startswith(CALL_PREFIX))
        out = run([os.path.join(venv, "bin", "python"), "-c", CALL, work,
                   os.environ["TOLVEXSTORE_SCHEMA"], os.environ["TOLVEXSTORE_LIBDIR"]],
                  call_env, work)
        self.assertEqual(out.strip(), f"{os.environ['TOLVEXSTORE_VERSION']} "
                                      "[['1', 'alice', 'Friends']]")


if __name__ == "__main__":
    unittest.main()
