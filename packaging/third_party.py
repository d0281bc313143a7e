#!/usr/bin/env python3
"""What each shipped binary contains, from the link itself, and the notices
and bills of materials made from it.

  third_party.py facts --source-dir S --build-dir B --binary NAME FILE MAP LINK_DIR [--binary ...]
                       [--compile-commands FILE] [--objdump TOOL] --facts OUT.json
                       --notices OUT.txt
  third_party.py sbom --facts FACTS.json --tree DIR --name ARCHIVE --epoch SECONDS --out OUT

`facts` reads, for every binary: the link map (the archive members and the
object files the linker took), the compiler's list of headers for each of
its own objects (the compile commands run again with -M), and the shared
libraries it needs (objdump -p). Each file is given to the Debian package
that holds it (dpkg -S) and each package to a component of COMPONENTS; a
file that no component claims stops the run, so nothing is shipped without
its notice. The notice of a component is the copyright file of its Debian
package, as the package ships it.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time
from typing import Dict, List, Optional, Set, Tuple

# Component id -> what it is. `packages` are patterns of the Debian packages
# whose files belong to it; `members` narrows a package's archives to some
# of them (winpthreads comes in the same package as the rest of mingw-w64).
# kind "notice": code inside the binary or linked by it, named with its
# notice; "system": the platform's own shared libraries and their headers,
# which the binary uses where it runs and does not carry.
COMPONENTS = [
    {"id": "sqlite", "name": "SQLite", "license": "blessing",
     "what": "SQLite database engine (public domain)"},
    {"id": "winpthreads", "name": "winpthreads", "license": "MIT AND BSD-3-Clause",
     "packages": [r"mingw-w64-(i686|x86-64)-dev"], "members": [r"lib(win)?pthread\.a"],
     "what": "POSIX threads for Windows, from the mingw-w64 project"},
    {"id": "mingw-w64-runtime", "name": "mingw-w64 runtime",
     "license": "ZPL-2.1 AND LicenseRef-mingw-w64",
     "packages": [r"mingw-w64-(i686|x86-64)-dev", r"mingw-w64-common"],
     "what": "C runtime start-up code, import libraries and headers of mingw-w64"},
    {"id": "gcc-mingw-w64-runtime", "name": "GCC runtime (libgcc, libstdc++), mingw-w64",
     "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "packages": [r"g(cc|\+\+)-mingw-w64-(i686|x86-64)-posix(-runtime)?"],
     "what": "GCC's libgcc and libstdc++, under the GCC Runtime Library Exception"},
    {"id": "gcc-runtime", "name": "GCC runtime (libgcc, libstdc++)",
     "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "packages": [r"libgcc-\d+-dev", r"libstdc\+\+-\d+-dev"],
     "what": "GCC's start-up files and libstdc++ templates, under the GCC Runtime Library "
             "Exception"},
    {"id": "glibc-startup", "name": "GNU C Library start-up files",
     "license": "LGPL-2.1-or-later", "packages": [r"libc6-dev"], "static_only": True,
     "what": "crt1.o, crti.o, crtn.o and libc_nonshared.a, under the library's linking "
             "exception"},
    {"id": "cli11", "name": "CLI11", "license": "BSD-3-Clause", "packages": [r"libcli11-dev"],
     "what": "command-line parser (header-only)"},
    {"id": "nlohmann-json", "name": "nlohmann-json", "license": "MIT",
     "packages": [r"nlohmann-json3-dev"], "what": "JSON for Modern C++ (header-only)"},
    {"id": "openssl", "name": "OpenSSL libcrypto", "license": "Apache-2.0",
     "packages": [r"libssl-dev", r"libssl3"], "what": "SHA-256 of shared files"},
    {"id": "sqlite-system", "name": "SQLite (the system's)", "license": "blessing",
     "packages": [r"libsqlite3-dev", r"libsqlite3-0"],
     "what": "SQLite database engine (public domain), the system's shared library"},
    {"id": "system", "name": "the platform", "kind": "system",
     "packages": [r"libc6(-dev)?", r"linux-libc-dev", r"libstdc\+\+6", r"libgcc-s1"]},
    # Builds with the sanitizers are tested, never shipped.
    {"id": "sanitizers", "name": "sanitizer runtime", "kind": "system",
     "packages": [r"lib(a|ub|l|t)san\d+", r"libclang-rt-\d+-dev", r"libclang-common-\d+-dev"]},
]

# SQLite asks for no notice; its authors' blessing stands in for one.
SQLITE_NOTICE = """The author disclaims copyright to this source code. In place of a legal
notice, here is a blessing:

   May you do good and not evil.
   May you find forgiveness for yourself and forgive others.
   May you share freely, never taking more than you give.
"""


class Unclaimed(Exception):
    pass


def run(command: List[str]) -> str:
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def map_inputs(map_text: str, link_dir: str, build_dir: str,
               triple: str = "*") -> Set[Tuple[str, str]]:
    """(file, archive member or "") of every input the linker took: GNU ld's
    and lld's maps both name a member as ARCHIVE(MEMBER). Relative names are
    those of link_dir, the folder the link ran in."""
    inputs = set()
    # [ \t], not \s: a pattern that could run over line ends backtracks
    # without end on the long lines of a large map.
    for archive, member in re.findall(r"(?m)^[ \t]*(\S+\.a)\(([^()\s]+)\)", map_text):
        inputs.add((archive, member))
    # Object files: GNU ld loads them by name, lld lists their sections.
    for obj in re.findall(r"(?m)^LOAD (\S+\.(?:o|obj))$", map_text):
        inputs.add((obj, ""))
    for obj in re.findall(r"(?m)^[ \t]+(?:\S+[ \t]+){4}(\S+\.(?:o|obj)):\(", map_text):
        inputs.add((obj, ""))
    found = {(os.path.normpath(os.path.join(link_dir, f)), m) for f, m in inputs}
    # lld's COFF map names an archive member without its archive: it is
    # looked up in the archives a MinGW link searches.
    # Its input lines: address, size, alignment, then the input in the fourth
    # column (symbols are in the fifth).
    coff = set(re.findall(r"(?m)^[0-9a-f]{8,16} [0-9a-f]{8} +\d+ {9}(\S+):\([^)]*\)$",
                          map_text))
    if coff:
        members = archive_members(build_dir, triple)
        for name in coff:
            path = os.path.normpath(os.path.join(link_dir, name))
            if os.path.exists(path):
                found.add((path, ""))
            elif name in members:
                found.update((archive, name) for archive in members[name])
            else:
                found.add((name, "?"))
    return found


def ar_members(path: str) -> List[str]:
    """Member names of a System V / GNU ar archive."""
    names = []
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            return names
        table = b""
        while True:
            header = f.read(60)
            if len(header) < 60:
                break
            name, size = header[:16].decode("latin-1").rstrip(), int(header[48:58])
            data = f.read(size + (size & 1))
            if name == "//":
                table = data
            elif name.startswith("/") and name[1:].isdigit():
                start = int(name[1:])
                names.append(table[start:table.index(b"/\n", start)].decode("latin-1"))
            elif name not in ("/", "/SYM64/"):
                names.append(name.rstrip("/"))
    return names


def archive_members(build_dir: str, triple: str) -> Dict[str, List[str]]:
    """Member name -> archives that hold it: the build's own and those of
    the MinGW cross toolchains."""
    # A walk that follows no link: a Wine prefix in the build tree links its
    # drive letters to the whole file system.
    archives = [os.path.join(root, name)
                for root, _, names in os.walk(build_dir) for name in names if name.endswith(".a")]
    for pattern in (f"/usr/{triple}/lib/*.a", f"/usr/lib/gcc/{triple}/*/*.a"):
        archives += glob.glob(pattern)
    members: Dict[str, List[str]] = {}
    for archive in sorted(archives):
        for name in ar_members(archive):
            members.setdefault(name, []).append(os.path.normpath(archive))
    return members


def shared_libraries(binary: str, map_text: str, objdump: str) -> Set[str]:
    """The files of the shared libraries the binary needs, found among those
    the linker loaded (ELF only: a DLL's imports are Windows' own)."""
    needed = set(re.findall(r"NEEDED\s+(\S+)", run([objdump, "-p", binary])))
    found = set()
    for lib in re.findall(r"(?m)^LOAD (\S+\.so[.\d]*)$", map_text):
        real = os.path.realpath(lib)
        if os.path.basename(real) in needed or os.path.basename(lib) in needed:
            found.add(real)
            continue
        # Linker scripts (libm.so, libc.so) are no ELF files: their members
        # are loaded by their own names.
        dump = subprocess.run([objdump, "-p", real], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True).stdout
        soname = re.search(r"SONAME\s+(\S+)", dump)
        if soname and soname.group(1) in needed:
            found.add(real)
    return found


def headers(objects: Set[str], compile_commands: Optional[str]) -> Set[str]:
    """Every header the compiler read for the given objects: their compile
    commands run again to list dependencies only."""
    if not compile_commands:
        return set()
    commands = []
    for entry in json.load(open(compile_commands)):
        argv = shlex.split(entry["command"])
        out = argv[argv.index("-o") + 1] if "-o" in argv else ""
        path = os.path.normpath(os.path.join(entry["directory"], out))
        if path not in objects:
            continue
        kept, skip = [], False
        for arg in argv:
            if skip:
                skip = False
            elif arg in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif arg not in ("-MD", "-MMD", "-c"):
                kept.append(arg)
        commands.append((entry["directory"], kept + ["-M", "-MF", "/dev/stdout"]))

    def deps(item: Tuple[str, List[str]]) -> List[str]:
        text = subprocess.run(item[1], cwd=item[0], check=True, stdout=subprocess.PIPE,
                              universal_newlines=True).stdout
        # A make rule: continued lines, spaces in names escaped.
        text = text.replace("\\\n", " ")
        words = [re.sub(r"\\(.)", r"\1", w).replace("$$", "$")
                 for w in re.findall(r"(?:\\.|[^\s\\])+", text)]
        return [os.path.normpath(os.path.join(item[0], w)) for w in words[1:]]

    found: Set[str] = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for result in pool.map(deps, commands):
            found.update(result)
    return found


def packages_of(files: Set[str]) -> Dict[str, str]:
    """Debian package of each file (dpkg -S), tried by the path as given and
    by its real path; a file no package holds is left out."""
    owners: Dict[str, str] = {}
    todo = sorted(files)
    # dpkg knows a file by the path its package gave it: with /usr merged,
    # /usr/lib/x/libc.so.6 is /lib/x/libc.so.6 to it.
    def unmerged(f: str) -> str:
        real = os.path.realpath(f)
        return real[len("/usr"):] if real.startswith(("/usr/lib/", "/usr/bin/")) else real

    for attempt in (lambda f: f, os.path.realpath, unmerged):
        asked = {attempt(f): f for f in todo if f not in owners}
        if not asked:
            break
        done = subprocess.run(["dpkg", "-S"] + sorted(asked), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True).stdout
        for line in done.splitlines():
            package, _, path = line.partition(": ")
            if path in asked and "," not in package and not package.startswith("diversion"):
                owners[asked[path]] = package
    return owners


def package_version(package: str) -> str:
    return run(["dpkg-query", "-W", "-f=${Version}", package]).strip()


def copyright_of(package: str) -> str:
    name = package.split(":")[0]
    path = os.path.realpath(f"/usr/share/doc/{name}/copyright")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def claim(package: str, member_of: str, static: bool) -> Optional[dict]:
    name = package.split(":")[0]
    for component in COMPONENTS:
        if not any(re.fullmatch(p, name) for p in component.get("packages", [])):
            continue
        if "members" in component and not any(
                re.fullmatch(m, os.path.basename(member_of)) for m in component["members"]):
            continue
        if component.get("static_only") and not static:
            continue
        return component
    return None


def sqlite_amalgamation(dir_: str) -> Tuple[str, str]:
    header = open(os.path.join(dir_, "sqlite3.h"), encoding="utf-8").read()
    version = re.search(r'#define SQLITE_VERSION\s+"([^"]+)"', header).group(1)
    debian = open(os.path.join(dir_, "DEBIAN_VERSION")).read().strip()
    return version, (f"SQLITE_VERSION of {os.path.basename(dir_)}/sqlite3.h, built from "
                     f"Debian's source package sqlite3 {debian}")


def facts(args: argparse.Namespace) -> None:
    source = os.path.realpath(args.source_dir)
    build = os.path.realpath(args.build_dir)
    amalgamation = os.path.realpath(args.sqlite_amalgamation) if args.sqlite_amalgamation else ""
    binaries = []
    notices: Dict[str, dict] = {}
    problems = []
    for name, path, map_file, link_dir in args.binary:
        map_text = open(map_file, encoding="utf-8", errors="replace").read()
        triple = "*-w64-mingw32"
        if args.objdump:
            form = run([args.objdump, "-f", path])
            triple = ("x86_64-w64-mingw32" if "pei-x86-64" in form else
                      "i686-w64-mingw32" if "pei-i386" in form else triple)
        inputs = map_inputs(map_text, os.path.realpath(link_dir), build, triple)
        # The project's own objects, alone or as members of its archives
        # (named without their directory: found by name among the commands).
        own = {f for f, m in inputs if not m and f.startswith(build + os.sep)}
        members = {m for f, m in inputs if m and f.startswith(build + os.sep)}
        if args.compile_commands:
            for entry in json.load(open(args.compile_commands)):
                argv = shlex.split(entry["command"])
                if "-o" in argv:
                    out = os.path.normpath(os.path.join(entry["directory"],
                                                        argv[argv.index("-o") + 1]))
                    if os.path.basename(out) in members:
                        own.add(out)
        dynamic = shared_libraries(path, map_text, args.objdump) if args.objdump else set()
        header_files = headers(own, args.compile_commands)

        # file -> (how it came in, archive or file)
        found: Dict[str, Tuple[str, str]] = {}
        for f, m in inputs:
            found.setdefault(f, ("static", f))
        for f in dynamic:
            found.setdefault(f, ("dynamic", f))
        for f in header_files:
            found.setdefault(f, ("header", f))

        components: Dict[str, dict] = {}

        def add(component: dict, version: str, origin: str, how: str) -> None:
            entry = components.setdefault(component["id"], {
                "id": component["id"], "name": component["name"],
                "license": component.get("license", ""), "what": component.get("what", ""),
                "kind": component.get("kind", "notice"), "version": version,
                "version_from": origin, "how": set()})
            entry["how"].add(how)

        outside = {}
        for f, (how, _) in found.items():
            if amalgamation and f.startswith(amalgamation + os.sep) or (
                    how == "static" and os.path.basename(f) == "libtvx_sqlite3.a"):
                version, origin = sqlite_amalgamation(amalgamation)
                add(COMPONENTS[0], version, origin, how)
                notices["sqlite"] = {"name": "SQLite", "text": SQLITE_NOTICE}
            elif f.startswith(build + os.sep) or f.startswith(source + os.sep):
                continue  # the project's own code
            else:
                outside[f] = how
        owners = packages_of(set(outside))
        for f, how in sorted(outside.items()):
            package = owners.get(f)
            component = claim(package, f, how == "static") if package else None
            if component is None:
                problems.append(f"{name}: {f} ({how}, package {package or 'none'}) "
                                "belongs to no component with a notice")
                continue
            add(component, package_version(package), f"dpkg-query -W {package}", how)
            if component.get("kind", "notice") == "notice" and component["id"] not in notices:
                first = next((n for n in notices.values() if n.get("package") == package), None)
                # Two components of one package (mingw-w64's runtime and
                # winpthreads) share its copyright file, printed once.
                text = (f"The copyright file of the Debian package {package} is printed "
                        f"under {first['name']}." if first else
                        f"From the Debian package {package} ({package_version(package)}), "
                        f"/usr/share/doc/{package.split(':')[0]}/copyright:\n\n"
                        f"{copyright_of(package)}")
                notices[component["id"]] = {"name": component["name"], "package": package,
                                            "text": text}
        binaries.append({"name": name, "components": sorted(
            ({**c, "how": sorted(c["how"])} for c in components.values()),
            key=lambda c: c["id"])})
    if problems:
        raise Unclaimed("\n".join(problems))

    with open(args.facts, "w") as f:
        json.dump({"binaries": binaries, "notices": notices}, f, indent=1, sort_keys=True)
        f.write("\n")
    write_notices(binaries, notices, args.notices)


def write_notices(binaries: List[dict], notices: Dict[str, dict], out: str) -> None:
    rule = "=" * 78
    lines = ["Third-party notices", "", "The binaries of tolvexstore contain or use the "
             "following components. tolvexstore itself is", "under the MIT licence (LICENSE).",
             ""]
    for binary in binaries:
        lines.append(binary["name"] + ":")
        for c in binary["components"]:
            if c["kind"] != "notice":
                continue
            how = {"static": "linked in", "header": "compiled in from its headers",
                   "dynamic": "shared library it loads"}
            ways = ", ".join(how[h] for h in c["how"])
            lines.append(f"  - {c['name']} {c['version']} ({c['license']}; {ways})")
        lines.append("")
    for key in sorted(notices):
        lines += [rule, notices[key]["name"], rule, "", notices[key]["text"].rstrip("\n"), ""]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def spdx_id(text: str) -> str:
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def sha256(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sbom(args: argparse.Namespace) -> None:
    data = json.load(open(args.facts))
    version = args.version
    archive_id = spdx_id(args.name)
    packages = [{
        "SPDXID": archive_id, "name": args.name, "versionInfo": version,
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION", "primaryPackagePurpose": "ARCHIVE",
        "comment": "The release archive; the binaries it holds are the packages it contains."}]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": archive_id}]
    refs = set()
    for binary in data["binaries"]:
        path = os.path.join(args.tree, binary["name"])
        binary_id = spdx_id("binary-" + binary["name"])
        packages.append({
            "SPDXID": binary_id, "name": binary["name"], "versionInfo": version,
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
            "licenseConcluded": "MIT", "licenseDeclared": "MIT",
            "copyrightText": args.copyright, "supplier": "Organization: The tolvexstore authors",
            "primaryPackagePurpose": "LIBRARY" if binary["name"].endswith(
                (".dll", ".so")) else "APPLICATION",
            "sourceInfo": "version: project() of CMakeLists.txt"})
        relationships.append({"spdxElementId": archive_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": binary_id})
        for c in binary["components"]:
            if c["kind"] != "notice":
                continue
            cid = spdx_id(f"{binary['name']}-{c['id']}")
            for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", c["license"]):
                refs.add((ref, c["id"]))
            packages.append({
                "SPDXID": cid, "name": c["name"], "versionInfo": c["version"],
                "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                "licenseConcluded": c["license"], "licenseDeclared": c["license"],
                "copyrightText": "NOASSERTION", "description": c["what"],
                "sourceInfo": "version from " + c["version_from"] + "; found by the link as "
                              + ", ".join(c["how"])})
            static = set(c["how"]) & {"static", "header"}
            relationships.append({
                "spdxElementId": binary_id,
                "relationshipType": "CONTAINS" if static else "DYNAMIC_LINK",
                "relatedSpdxElement": cid})
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": args.name,
        # Unique for each archive content, and the same for the same content.
        "documentNamespace": "https://tolvexstore.invalid/spdx/" + args.name + "-" + hashlib.sha256(
            json.dumps(packages, sort_keys=True).encode()).hexdigest()[:16],
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(args.epoch))),
            "creators": ["Tool: tolvexstore packaging/third_party.py"]},
        "packages": packages, "relationships": relationships}
    if refs:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": ref, "name": ref[len("LicenseRef-"):],
             "extractedText": copyright_of(data["notices"][cid]["package"])}
            for ref, cid in sorted(refs)]
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        json.dump(document, f, indent=1, sort_keys=True)
        f.write("\n")


def main() -> int:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("facts")
    p.add_argument("--source-dir", required=True)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--sqlite-amalgamation", default="")
    p.add_argument("--binary", nargs=4, action="append", required=True,
                   metavar=("NAME", "FILE", "MAP", "LINK_DIR"))
    p.add_argument("--compile-commands")
    p.add_argument("--objdump")
    p.add_argument("--facts", required=True)
    p.add_argument("--notices", required=True)
    p = sub.add_parser("sbom")
    p.add_argument("--facts", required=True)
    p.add_argument("--tree", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--copyright", required=True)
    p.add_argument("--epoch", required=True)
    p.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        facts(args) if args.command == "facts" else sbom(args)
    except Unclaimed as e:
        print(f"third_party.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
