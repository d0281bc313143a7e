#!/usr/bin/env python3
"""Runs what README.md and docs/*.md tell a reader to type, as printed, from a
clone at a path with a space; says how every other block of them is checked.

    scripts/check-doc-commands.py [--static] [--long] [--skip-missing] [--keep]
                                  [--timeout SECONDS]

Every code block of those pages has a marker as the last line but blank ones
before it:

    <!-- doc-check: CLAUSE; CLAUSE ... -->

A clause is KIND [COMMANDS][: TEXT], TEXT without a `;`. COMMANDS (`1-2,5`) number the block's
commands (as bash reads them, comment lines left out); a clause without
them takes every command that no other clause names. The kinds:

    run                 bash runs each in the clone's top folder, and each
                        must exit 0 (and a run of tests must run one)
    run with: PROGRAM   the block is PROGRAM's standard input (a program's text)
    list                a run of tests: ctest with -N, a GoogleTest program
                        with --gtest_list_tests; each must select a test
    ci                  .ci/run runs each of them: the same words, a part
                        of an `a && b` counting alone
    long: WHY           runs with --long only (benchmarks, hours of fuzzing)
    elsewhere: FILE     FILE builds or runs it (the file must exist)
    not run: WHY        cannot run on this machine
    code                no command: a fragment, a format

and the clauses that say how the block runs:

    setup: SHELL        runs first, in the shell of each command
    needs: PRESET...    build/PRESET of this checkout, linked into the clone
    expect: TEXT        the output holds TEXT
    unchanged: PATH     the run leaves PATH as it found it
    timeout: SECONDS    the limit of each of its commands, instead of --timeout

The blocks run in the order of README.md, then docs/ by name. The clone is of
HEAD with the working tree's changes, at build/doc-commands/my proj (HOME is
build/doc-commands/my home), and is deleted after a passing run unless --keep.
--static only checks the markers, the CI commands and the files named.
A needed build that is missing fails, or with --skip-missing is reported.
A command still running after its limit (--timeout, 900 s unless given) is
killed with all it started, and its block fails.
"""
import argparse
import contextlib
import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARKER = re.compile(r"^\s*<!-- doc-check: (.*) -->\s*$")
KINDS = {"run", "run with", "list", "ci", "long", "elsewhere", "not run", "code"}
QUALIFIERS = {"setup", "needs", "expect", "unchanged", "timeout"}
TIMEOUT = 900.0


@dataclass
class Block:
    page: str
    line: int  # of the block's first line, from 1
    text: str
    fenced: Optional[str]  # the info string of a fenced block, None for an indented one
    marker: Optional[str]
    commands: List[str] = field(default_factory=list)
    kinds: Dict[int, Tuple[str, str]] = field(default_factory=dict)  # command -> kind, text
    options: Dict[str, str] = field(default_factory=dict)

    def where(self) -> str:
        return f"{self.page}:{self.line}"


def blocks_of(page: str, text: str) -> List[Block]:
    """The fenced and the indented code blocks of a page, nested in lists too."""
    lines = text.split("\n")
    found: List[Block] = []
    content = 0  # where the text of the paragraph or list item above begins
    blank = True
    i = 0
    while i < len(lines):
        line = lines[i]
        indent = len(line) - len(line.lstrip(" "))
        fence = re.match(r"^( *)(```+|~~~+)(.*)$", line)
        if fence:
            end = i + 1
            while end < len(lines) and not lines[end].strip().startswith(fence.group(2)):
                end += 1
            body = [ln[len(fence.group(1)):] for ln in lines[i + 1:end]]
            found.append(Block(page, i + 2, "\n".join(body), fence.group(3).strip(),
                               marker_before(lines, i)))
            i, blank = end + 1, False
            continue
        if line.strip() and blank and indent >= content + 4:
            end = i
            while end < len(lines) and (not lines[end].strip() or
                                        len(lines[end]) - len(lines[end].lstrip(" ")) >= indent):
                end += 1
            while not lines[end - 1].strip():
                end -= 1
            body = [ln[indent:] for ln in lines[i:end]]
            found.append(Block(page, i + 1, "\n".join(body), None, marker_before(lines, i)))
            i, blank = end, False
            continue
        if line.strip():
            item = re.match(r"^( *)([-*+]|[0-9]+[.)]) +", line)
            content = len(item.group(0)) if item else indent
        blank = not line.strip()
        i += 1
    return found


def marker_before(lines: List[str], i: int) -> Optional[str]:
    i -= 1
    while i >= 0 and not lines[i].strip():
        i -= 1
    found = MARKER.match(lines[i]) if i >= 0 else None
    return found.group(1) if found else None


def shell_commands(text: str) -> List[str]:
    """The block's commands: lines joined until bash reads a whole command."""
    commands: List[str] = []
    pending: List[str] = []
    for line in text.split("\n"):
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        pending.append(line)
        joined = "\n".join(pending)
        if line.endswith("\\"):
            continue
        # A command not yet whole reads as one that ends too soon; any
        # other text (Windows' own, say) is a command of its line.
        parse = subprocess.run(["bash", "-n", "-c", joined], stderr=subprocess.PIPE,
                               universal_newlines=True)
        if parse.returncode == 0 or "unexpected end of file" not in parse.stderr:
            commands.append(joined)
            pending = []
    if pending:
        commands.append("\n".join(pending))  # bash will say what is wrong with it
    return commands


def seconds(text: str) -> float:
    value = float(text)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(text)
    return value


def numbers(ranges: str, count: int) -> List[int]:
    chosen: List[int] = []
    for part in ranges.split(","):
        first, _, last = part.partition("-")
        chosen += range(int(first), int(last or first) + 1)
    if any(n < 1 or n > count for n in chosen):
        raise ValueError(f"commands {ranges}, of {count}")
    return chosen


def read_marker(block: Block) -> List[str]:
    """Fills in the block's kinds and options; returns what is wrong."""
    if block.marker is None:
        return [f"{block.where()}: a block without a doc-check marker above it"]
    code = block.fenced not in (None, "", "sh", "bash", "console", "shell")
    block.commands = [block.text] if code else shell_commands(block.text)
    problems: List[str] = []
    rest: Optional[Tuple[str, str]] = None
    for clause in (c.strip() for c in block.marker.split(";")):
        head, colon, text = clause.partition(":")
        head, text = head.strip(), text.strip()
        if head in QUALIFIERS and colon:
            block.options[head] = text
            if head == "timeout":
                try:
                    seconds(text)
                except ValueError:
                    problems.append(f"{block.where()}: timeout {text!r} is no number of "
                                    "seconds above 0")
            continue
        kind = next((k for k in sorted(KINDS, key=len, reverse=True)
                     if head == k or head.startswith(k + " ")), None)
        if kind is None:
            problems.append(f"{block.where()}: {clause!r} is no kind of doc-check")
            continue
        if kind in ("run with", "long", "elsewhere", "not run") and not text:
            problems.append(f"{block.where()}: {kind} needs a text after ':'")
        ranges = head[len(kind):].strip()
        if not ranges:
            rest = (kind, text)
            continue
        try:
            for n in numbers(ranges, len(block.commands)):
                if n in block.kinds:
                    problems.append(f"{block.where()}: command {n} has two kinds")
                block.kinds[n] = (kind, text)
        except ValueError as e:
            problems.append(f"{block.where()}: {e}")
    for n in range(1, len(block.commands) + 1):
        if n not in block.kinds:
            if rest is None:
                problems.append(f"{block.where()}: command {n} has no kind")
            else:
                block.kinds[n] = rest
    return problems


def words(command: str) -> List[List[str]]:
    """A command's words, split at `&&` into the commands it runs."""
    lexer = shlex.shlex(command.replace("\\\n", " "), posix=True, punctuation_chars=";&|()<>")
    lexer.whitespace_split = True
    parts: List[List[str]] = [[]]
    for word in lexer:
        if word == "&&":
            parts.append([])
        else:
            parts[-1].append(word)
    return [p for p in parts if p]


def ci_commands(text: str) -> List[List[str]]:
    """What a CI script runs: its lines, its functions' lines, and those again
    with "$1" as each literal call of the function gives it."""
    commands = shell_commands(text)
    functions: Dict[str, List[str]] = {}
    for command in commands:
        body = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\(\) \{\n(.*)\n\}$", command, re.S)
        if body:
            functions[body.group(1)] = shell_commands(body.group(2))
    found: List[List[str]] = []
    for line in commands + [c for body in functions.values() for c in body]:
        found += words(line)
    for call in list(found):
        if call[0] in functions and len(call) >= 2:
            for inner in functions[call[0]]:
                found += words(inner.replace('"$1"', call[1]).replace("$1", call[1]))
    return found


def check_static(blocks: List[Block]) -> List[str]:
    problems: List[str] = []
    with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
        ci = ci_commands(f.read())
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"] for p in json.load(f)["configurePresets"]}
    for block in blocks:
        problems += read_marker(block)
        for n, (kind, text) in sorted(block.kinds.items()):
            if kind == "ci":
                for part in words(block.commands[n - 1]):
                    if part not in ci:
                        problems.append(f"{block.where()}: .ci/run does not run {shlex.join(part)}")
            elif kind == "elsewhere" and not os.path.exists(os.path.join(ROOT, text)):
                problems.append(f"{block.where()}: {text} does not exist")
        for preset in block.options.get("needs", "").split():
            if preset not in presets:
                problems.append(f"{block.where()}: needs {preset!r}, which CMakePresets.json "
                                "does not configure")
    return problems


def make_clone(work: str) -> str:
    """HEAD of this checkout with the working tree's changes to tracked files."""
    clone = os.path.join(work, "my proj")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "my home"))
    subprocess.run(["git", "clone", "--quiet", "--no-local", ROOT, clone], check=True)
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    subprocess.run(["git", "-C", clone, "checkout", "--quiet", "--detach", head], check=True)
    changed = subprocess.run(["git", "-C", ROOT, "diff", "--name-only", "-z", "HEAD"], check=True,
                             stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, changed):
        source, target = os.path.join(ROOT, name), os.path.join(clone, name)
        if os.path.exists(source):
            shutil.copy2(source, target)
        elif os.path.exists(target):
            os.remove(target)
    if any(changed):
        print(f"doc-check: {clone} is HEAD with the working tree's changes to "
              f"{len(list(filter(None, changed)))} files")
    return clone


def listing(command: str) -> str:
    """The command that lists what a run of tests would run."""
    command_words = shlex.split(command, comments=True)
    program = next(w for w in command_words if not re.match(r"^[A-Za-z_]+=", w))
    if os.path.basename(program) == "ctest":
        return shlex.join(command_words + ["-N"])
    return shlex.join(command_words + ["--gtest_list_tests"])


def selected(command: str, output: str) -> bool:
    if command.endswith(" -N"):
        total = re.search(r"^Total Tests: ([0-9]+)$", output, re.M)
        return total is not None and int(total.group(1)) > 0
    return re.search(r"^  \S", output, re.M) is not None


def run_command(script: str, cwd: str, env: Dict[str, str], stdin: str,
                limit: float) -> Tuple[Optional[int], str]:
    """bash's exit status and the output; no status when it ran past the limit."""
    # A session of its own, so that the kill reaches what the command started:
    # a test program left behind would hold the clone and the machine.
    with subprocess.Popen(["bash", "-e", "-c", script], cwd=cwd, env=env,
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True,
                          errors="replace", start_new_session=True) as process:
        try:
            output, _ = process.communicate(stdin, timeout=limit)
            return process.returncode, output
        except BaseException as e:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            if not isinstance(e, subprocess.TimeoutExpired):
                raise
        # A process that left the session may still hold the pipe.
        try:
            output, _ = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            output = "(its output lost: a process it started still holds it)\n"
        return None, output


def run_block(block: Block, clone: str, env: Dict[str, str], kinds: Set[str],
              log: str, limit: float = TIMEOUT) -> Optional[str]:
    """Runs the block's commands of those kinds; what went wrong, if anything."""
    if "timeout" in block.options:
        limit = seconds(block.options["timeout"])
    chosen = [(n, block.commands[n - 1], kind, text)
              for n, (kind, text) in sorted(block.kinds.items()) if kind in kinds]
    setup = block.options.get("setup", "")
    unchanged = block.options.get("unchanged")
    before = status_of(clone, unchanged) if unchanged else ""
    output = ""
    for preset in block.options.get("needs", "").split():
        target = os.path.join(clone, "build", preset)
        if not os.path.exists(target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(os.path.join(ROOT, "build", preset), target)
    with open(log, "w", encoding="utf-8", errors="replace") as out:
        for n, command, kind, text in chosen:
            stdin = None
            if kind == "run with":
                script, stdin = f"{setup}\n{text}", command
            else:
                if kind == "list":
                    command = listing(command)
                script = f"set -o pipefail\n{setup}\n{command}"
            out.write(f"$ {command}\n")
            out.flush()
            # Nothing waits for a key: the input is the block's text or nothing.
            status, done = run_command(script, clone, env, stdin if stdin is not None else "",
                                       limit)
            out.write(done)
            output += done
            if status is None:
                return (f"command {n} timed out: still running after {limit:g} s, the limit "
                        f"(--timeout, or timeout: SECONDS in the marker): {command}")
            if status != 0:
                return f"command {n} exited {status}: {command}"
            if kind == "list" and not selected(command, done):
                return f"command {n} selects no test: {command}"
            # A run of tests that ran none passes, and proves nothing.
            if re.search(r"No tests were found!!!|^\[==========\] Running 0 tests", done, re.M):
                return f"command {n} ran no test: {command}"
    expect = block.options.get("expect")
    if expect and expect not in output:
        return f"the output lacks {expect!r}"
    if unchanged and status_of(clone, unchanged) != before:
        return f"the run changed {unchanged}:\n{status_of(clone, unchanged)}"
    return None


def status_of(clone: str, path: str) -> str:
    """What git sees changed under path, with the bytes of each changed file."""
    return subprocess.run(["git", "-C", clone, "diff", "--binary", "HEAD", "--", path],
                          stdout=subprocess.PIPE, errors="replace",
                          universal_newlines=True).stdout + subprocess.run(
        ["git", "-C", clone, "status", "--porcelain", "--", path],
        stdout=subprocess.PIPE, universal_newlines=True).stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--static", action="store_true")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--skip-missing", action="store_true")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--timeout", type=seconds, default=TIMEOUT, metavar="SECONDS",
                        help=f"the limit of each command (default {TIMEOUT:g}); "
                        "a marker's timeout: sets its block's")
    args = parser.parse_args()

    pages = ["README.md"] + sorted(os.path.join("docs", p) for p in os.listdir(os.path.join(ROOT, "docs"))
                                   if p.endswith(".md"))
    blocks: List[Block] = []
    for page in pages:
        with open(os.path.join(ROOT, page), encoding="utf-8") as f:
            blocks += blocks_of(page, f.read())
    problems = check_static(blocks)
    for p in problems:
        print(f"doc-check: {p}", file=sys.stderr)
    if problems:
        return 1
    # What this run does not run, each by name, so that nothing is left out unseen.
    labels = {"not run": "not run here", "long": "long, run with --long", "elsewhere": "run by",
              "code": "no command"}
    if args.long or args.static:
        del labels["long"]
    counts: Dict[str, int] = {}
    for block in blocks:
        for n, (kind, text) in sorted(block.kinds.items()):
            counts[kind] = counts.get(kind, 0) + 1
            if kind in labels:
                first = " ".join(block.commands[n - 1].split("\n")[0].split())
                print(f"doc-check: {block.where()}: {labels[kind]}{': ' + text if text else ''}: "
                      f"{first[:60]}{'...' if len(first) > 60 else ''}")
    print("doc-check: " + ", ".join(f"{counts[k]} {k}" for k in sorted(counts)) +
          f" in {len(blocks)} blocks of {len(pages)} pages")
    if args.static:
        return 0

    kinds = {"run", "run with", "list"} | ({"long"} if args.long else set())
    work = os.path.join(ROOT, "build", "doc-commands")
    clone = make_clone(work)
    env = dict(os.environ, HOME=os.path.join(work, "my home"))
    failed = passed = skipped = 0
    for number, block in enumerate(blocks):
        if not any(kind in kinds for kind, _ in block.kinds.values()):
            continue
        missing = [p for p in block.options.get("needs", "").split()
                   if not os.path.isdir(os.path.join(ROOT, "build", p))]
        if missing:
            message = f"needs build/{' build/'.join(missing)} of {ROOT}, which is not there"
            if args.skip_missing:
                print(f"doc-check: {block.where()}: skipped: {message}")
                skipped += 1
                continue
            print(f"doc-check: {block.where()}: FAILED: {message}", file=sys.stderr)
            failed += 1
            continue
        log = os.path.join(work, f"block-{number}.log")
        started = time.monotonic()
        wrong = run_block(block, clone, env, kinds, log, args.timeout)
        took = time.monotonic() - started
        if wrong:
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = f.read().splitlines()[-40:]
            print(f"doc-check: {block.where()}: FAILED: {wrong}\n  " + "\n  ".join(tail),
                  file=sys.stderr)
            failed += 1
        else:
            print(f"doc-check: {block.where()}: ran as printed ({took:.0f} s)")
            passed += 1
    if failed == 0 and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print(f"doc-check: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
