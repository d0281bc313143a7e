"""Writes the manual page tolvexstore.1 from the tool's own help texts, so
that the page says what the tool it ships with says.

    python3 man_page.py TOOL OUT VERSION EPOCH

TOOL is the built tool, EPOCH the time (seconds since 1970) the page is
dated with.
"""
import re
import subprocess
import sys
import time


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True).stdout


def roff(text):
    """Lines shown as they are, in the page's fixed layout."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return ".nf\n" + "\n".join(lines) + "\n.fi\n"


def without_exit_codes(text):
    return text.split("\nExit codes:\n")[0]


def main():
    tool, out, version, epoch = sys.argv[1:]
    main_help = run(tool, "--help")
    summary, rest = main_help.split("\n", 1)
    commands = re.findall(r"^  ([a-z]+) ", main_help.split("\nSubcommands:\n")[1], re.M)
    exit_codes = main_help.split("\nExit codes:\n")[1]
    date = time.strftime("%Y-%m-%d", time.gmtime(int(epoch)))

    page = [f'.TH TOLVEXSTORE 1 "{date}" "tolvexstore {version}" "User Commands"\n',
            ".SH NAME\n", f"tolvexstore \\- {summary[0].lower() + summary[1:].rstrip('.')}\n",
            ".SH SYNOPSIS\n", ".B tolvexstore\n", ".I COMMAND\n", ".RI [ OPTIONS ] ...\n",
            ".br\n", ".B tolvexstore\n", ".RB [ \\-\\-help | \\-\\-version ]\n",
            ".SH DESCRIPTION\n", roff(without_exit_codes(rest)),
            ".SH COMMANDS\n"]
    for command in commands:
        page += [f".SS {command}\n", roff(without_exit_codes(run(tool, command, "--help")))]
    page += [".SH EXPORTS\n",
             "The exports that\n.B call\ntakes, with their arguments:\n",
             roff(run(tool, "call", "--list")),
             ".SH EXIT STATUS\n", roff(exit_codes)]
    with open(out, "w", encoding="utf-8") as f:
        f.write("".join(page))


if __name__ == "__main__":
    main()
