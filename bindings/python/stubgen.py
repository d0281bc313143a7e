"""Writes tolvexstore/_exports.pyi, the exports as typed methods, from EXPORTS.

    python3 stubgen.py          (in bindings/python, after changing EXPORTS)
"""
import os
import textwrap

import tolvexstore as t

STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tolvexstore", "_exports.pyi")
ANNOTATIONS = {t.DB: "Text", t.TEXT: "Text", t.USER: "Text", t.INT: "int", t.IMAGE: "Bytes",
               t.FIELDS: "Sequence[Text]"}


def render() -> str:
    lines = ["# The exports as methods of Library, for type checkers. Written by",
             "# bindings/python/stubgen.py from EXPORTS: edit that table, not this file.",
             "from typing import Sequence", "",
             "from . import Bytes, Reply, Text", "", "",
             "class Exports:"]
    for name, (_, args, _, _) in t.EXPORTS.items():
        params = ["self"] + [f"{t._name(a)}: {ANNOTATIONS[t._kind(a)]}" for a in args
                             if t._kind(a) in t._GIVEN_BY_CALLER]
        # Lines break only between parameters (\0 is a space that does not break).
        head = f"    def {name}("
        text = f"{head}{', '.join(params)}) -> Reply: ...".replace(": ", ":\0")
        lines += [line.replace("\0", " ") for line in textwrap.wrap(
            text.replace(") -> ", ")\0->\0"), width=100, subsequent_indent=" " * len(head),
            break_long_words=False, break_on_hyphens=False)]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(STUB, "w") as f:
        f.write(render())
