"""The package's build backend, with nothing but the standard library.

pip builds in an isolated environment and installs the build requirements
into it from an index; offline there is none, and an interpreter's venv
brings at most pip and an old setuptools (none from Python 3.12 on), without
the `wheel` project that such a setuptools writes wheels with. This package
is a few pure Python files, so the backend writes its wheel and its sdist
itself and requires nothing: `pip install` works offline with any Python 3.9
or later that has venv. The metadata are those of pyproject.toml's [project]
table; the version is the package's `__version__`.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile
from typing import Any, Dict, Iterable, List, Optional, Tuple

ConfigSettings = Optional[Dict[str, Any]]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "tolvexstore"
# What a build from the sdist needs besides the package directory.
SOURCES = ["pyproject.toml", "LICENSE", "build_backend/tolvexstore_build.py"]
ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}


def _unescape(match: "re.Match[str]") -> str:
    code = match.group(1)
    if code[0] in "uU":
        return chr(int(code[1:], 16))
    if code not in ESCAPES:
        raise ValueError(f"\\{code} is no escape of a TOML string")
    return ESCAPES[code]


def read_toml_table(text: str, table: str) -> Dict[str, Any]:
    """One table of a TOML text, for interpreters without tomllib (before 3.11).

    Reads what a [project] table holds: keys with basic strings, arrays (over
    several lines too), inline tables, integers and booleans. Anything else
    is refused, never guessed at.
    """
    body = re.search(r"^\[" + re.escape(table) + r"\][ \t]*\n(.*?)(?=^\[|\Z)", text + "\n",
                     re.M | re.S)
    if body is None:
        return {}
    tokens: List[str] = re.findall(
        r'"(?:[^"\\\n]|\\.)*"|[\[\]{}=,\n]|[A-Za-z0-9_.+-]+|#[^\n]*|\S', body.group(1) + "\n")
    words = iter([t for t in tokens if not t.startswith("#")])

    def word(newlines: bool = False) -> str:
        """The next token; inside an array, line ends are only spacing."""
        for w in words:
            if w != "\n" or not newlines:
                return w
        raise ValueError(f"[{table}] ends inside a value")

    def expect(token: str, after: str) -> None:
        found = word()
        if found != token:
            raise ValueError(f"[{table}]: {token!r} expected after {after!r}, not {found!r}")

    def value(w: str) -> Any:
        if w.startswith('"'):
            return re.sub(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)", _unescape, w[1:-1])
        if w == "[":
            items: List[Any] = []
            w = word(True)
            while w != "]":
                items.append(value(w))
                w = word(True)
                if w == ",":
                    w = word(True)
                elif w != "]":
                    raise ValueError(f"[{table}]: ',' or ']' expected in an array, not {w!r}")
            return items
        if w == "{":
            pairs: Dict[str, Any] = {}
            w = word()
            while w != "}":
                expect("=", w)
                pairs[w.strip('"')] = value(word())
                w = word()
                if w == ",":
                    w = word()
            return pairs
        if w in ("true", "false"):
            return w == "true"
        if re.fullmatch(r"[+-]?[0-9]+", w):
            return int(w)
        raise ValueError(f"[{table}]: a value of a kind this reader does not take: {w!r}")

    result: Dict[str, Any] = {}
    for key in words:
        if key == "\n":
            continue
        expect("=", key)
        result[key.strip('"')] = value(word())
        expect("\n", key)
    return result


def project() -> Dict[str, Any]:
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib
    except ImportError:
        return read_toml_table(text, "project")
    return dict(tomllib.loads(text)["project"])


def version() -> str:
    with open(os.path.join(ROOT, PACKAGE, "__init__.py"), encoding="utf-8") as f:
        found = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if found is None:
        raise RuntimeError(f"{PACKAGE}/__init__.py sets no __version__")
    return found.group(1)


def metadata() -> str:
    meta = project()
    lines = ["Metadata-Version: 2.1", f"Name: {meta['name']}", f"Version: {version()}",
             f"Summary: {meta['description']}", f"License: {meta['license']['text']}",
             "License-File: LICENSE", f"Requires-Python: {meta['requires-python']}"]
    lines += [f"Classifier: {c}" for c in meta.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def package_files() -> List[str]:
    """The package's files, relative to ROOT, in a fixed order."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(ROOT, PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        found += [os.path.relpath(os.path.join(folder, f), ROOT).replace(os.sep, "/")
                  for f in sorted(files) if not f.endswith((".pyc", ".pyo"))]
    return found


def _read(name: str) -> bytes:
    with open(os.path.join(ROOT, name), "rb") as f:
        return f.read()


def _build_time() -> int:
    # Fixed, so that the same sources give the same bytes; zip starts at 1980.
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)


def _write_wheel(wheel_directory: str, files: Iterable[Tuple[str, bytes]]) -> str:
    name = f"{PACKAGE}-{version()}"
    dist_info = f"{name}.dist-info"
    entries = list(files) + [
        (f"{dist_info}/METADATA", metadata().encode()),
        (f"{dist_info}/LICENSE", _read("LICENSE")),
        (f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: tolvexstore_build\n"
                               b"Root-Is-Purelib: true\nTag: py3-none-any\n")]
    record = "".join(
        f"{path},sha256="
        f"{base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode()},"
        f"{len(data)}\n" for path, data in entries)
    entries.append((f"{dist_info}/RECORD", (record + f"{dist_info}/RECORD,,\n").encode()))
    wheel = f"{name}-py3-none-any.whl"
    stamp = time.gmtime(_build_time())[:6]
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w") as z:
        for path, data in entries:
            info = zipfile.ZipInfo(path, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return wheel


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    return _write_wheel(wheel_directory, ((f, _read(f)) for f in package_files()))


def build_editable(wheel_directory: str, config_settings: ConfigSettings = None,
                   metadata_directory: Optional[str] = None) -> str:
    # The source directory on the path: edits show without a new install.
    return _write_wheel(wheel_directory, [(f"{PACKAGE}.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    name = f"{PACKAGE}-{version()}"
    members = [(f, _read(f)) for f in SOURCES + package_files()]
    members.append(("PKG-INFO", metadata().encode()))
    sdist = f"{name}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist), "w:gz",
                      format=tarfile.PAX_FORMAT) as tar:
        for path, data in sorted(members):
            info = tarfile.TarInfo(f"{name}/{path}")
            info.size, info.mtime, info.mode = len(data), _build_time(), 0o644
            tar.addfile(info, io.BytesIO(data))
    return sdist
