"""setuptools' build backend, found without a package index.

pip builds in an isolated environment and installs the build requirements
into it from an index; offline there is none. So pyproject.toml requires
nothing, and this backend looks for setuptools (61 or later, for the
[project] table) where pip's isolation hides it: the site directories of the
interpreter that runs the build, where Debian's python3-venv puts it in every
virtual environment. setuptools before 70.1 writes wheels with the separate
`wheel` project, which a new virtual environment lacks; it is taken from the
interpreter's wheel directory (WHEEL_PKG_DIR, /usr/share/python-wheels from
Debian's python3-wheel-whl). What is still missing is asked of pip through
the get_requires hooks, as any build would.
"""
import glob
import importlib.util
import os
import re
import site
import sys
import sysconfig
from typing import Any, Dict, List, Optional

ConfigSettings = Optional[Dict[str, Any]]
SETUPTOOLS = "setuptools>=61"


def _append(paths: List[str]) -> None:
    for path in paths:
        if path not in sys.path:
            sys.path.append(path)


def _setuptools_version() -> Optional[List[int]]:
    if importlib.util.find_spec("setuptools") is None:
        return None
    import setuptools

    return [int(p) for p in setuptools.__version__.split(".")[:2] if p.isdigit()]


# After what the isolated environment holds, so that a setuptools pip was
# asked for comes first.
if importlib.util.find_spec("setuptools") is None:
    _append(site.getsitepackages())
if importlib.util.find_spec("wheel") is None:
    _wheels = sysconfig.get_config_var("WHEEL_PKG_DIR")
    if _wheels:
        _append(sorted(glob.glob(os.path.join(_wheels, "wheel-*.whl"))))

_backend: Any = None
_version = _setuptools_version()
if _version is not None and _version >= [61]:
    from setuptools import build_meta as _backend


def _missing(requirements: List[str]) -> List[str]:
    """The requirements that cannot be imported here."""
    names = [(r, re.split(r"[^A-Za-z0-9_.-]", r, 1)[0].replace("-", "_")) for r in requirements]
    return [r for r, name in names if not name or importlib.util.find_spec(name) is None]


def _requires(hook: str, config_settings: ConfigSettings) -> List[str]:
    if _backend is None:
        return [SETUPTOOLS, "wheel"]
    return _missing(getattr(_backend, hook)(config_settings))


def _run(hook: str, *args: Any) -> str:
    if _backend is None:
        raise RuntimeError(f"{SETUPTOOLS} is needed to build this package and was not found: "
                           "install Debian's python3-venv, or let pip reach an index")
    return str(getattr(_backend, hook)(*args))


def get_requires_for_build_wheel(config_settings: ConfigSettings = None) -> List[str]:
    return _requires("get_requires_for_build_wheel", config_settings)


def get_requires_for_build_sdist(config_settings: ConfigSettings = None) -> List[str]:
    return _requires("get_requires_for_build_sdist", config_settings)


def get_requires_for_build_editable(config_settings: ConfigSettings = None) -> List[str]:
    return _requires("get_requires_for_build_editable", config_settings)


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: ConfigSettings = None) -> str:
    return _run("prepare_metadata_for_build_wheel", metadata_directory, config_settings)


def prepare_metadata_for_build_editable(metadata_directory: str,
                                        config_settings: ConfigSettings = None) -> str:
    return _run("prepare_metadata_for_build_editable", metadata_directory, config_settings)


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    return _run("build_wheel", wheel_directory, config_settings, metadata_directory)


def build_editable(wheel_directory: str, config_settings: ConfigSettings = None,
                   metadata_directory: Optional[str] = None) -> str:
    return _run("build_editable", wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    return _run("build_sdist", sdist_directory, config_settings)
