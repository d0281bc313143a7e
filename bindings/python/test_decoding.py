"""The binding's reading of result text, on the texts of the result-text
fuzzer's corpus, against the reference reader of fuzz/result_text_reference.cpp.

TOLVEXSTORE_RESULT_TEXT_CASES names the program that turns corpus inputs into
texts and readings (one JSON object a line, bytes in hexadecimal);
TOLVEXSTORE_RESULT_TEXT_CORPUS the corpus, a directory or several separated
by the path separator.
"""
import json
import os
import subprocess
import unittest
from typing import Any, Dict, List, Optional

import tolvexstore

CASES = os.environ["TOLVEXSTORE_RESULT_TEXT_CASES"]
CORPUS = os.environ["TOLVEXSTORE_RESULT_TEXT_CORPUS"].split(os.pathsep)


def as_bytes(s: Optional[str]) -> Optional[bytes]:
    return None if s is None else s.encode("utf-8", "surrogateescape")


def count(b: bytes) -> Optional[int]:
    """A count: the digits of an int, as the library counts."""
    return int(b) if b.isdigit() and int(b) < 2**31 else None


def clean(form: str, reply: tolvexstore.Reply) -> bool:
    """Whether the reply offers its rows as agreeing with their header (a
    page's message may be about its total alone)."""
    if (form != "page" and reply.message is not None) or reply.columns is None:
        return False
    if form != "page" and reply.count != len(reply.rows):
        return False
    return all(len(row) == reply.columns for row in reply.rows)


class Decoding(unittest.TestCase):
    def test_corpus_texts_read_as_the_reference_reads_them(self) -> None:
        out = subprocess.run([CASES] + CORPUS, check=True, stdout=subprocess.PIPE).stdout
        cases: List[Dict[str, Any]] = [json.loads(line) for line in out.splitlines()]
        self.assertGreater(len(cases), 0)
        for case in cases:
            form, kind = case["form"], case["kind"]
            text = bytes.fromhex(case["text"])
            with self.subTest(form=form, kind=kind, text=text):
                reply = tolvexstore.Reply(export=form, result=0)
                tolvexstore._decode(reply, form, text)
                rows = [[as_bytes(v) for v in row] for row in reply.rows]
                expected = [[bytes.fromhex(v) for v in row] for row in case["rows"]]
                if form == "value":
                    # Single values come back as the bare text, failure answers included.
                    self.assertEqual((as_bytes(reply.value), reply.message), (text, None))
                elif kind == "rows":
                    self.assertEqual(rows, expected)
                    self.assertEqual(reply.columns, case["columns"])
                    if form == "page":
                        self.assertEqual(reply.count, len(expected))
                        total = bytes.fromhex(case["total"])
                        self.assertEqual(reply.total, count(total))
                        self.assertEqual(reply.message is None, count(total) is not None)
                    else:
                        self.assertEqual(reply.count, case["count"])
                        if case["consistent"]:
                            self.assertIsNone(reply.message)
                    self.assertEqual(clean(form, reply), case["consistent"])
                elif kind == "unopened":
                    self.assertEqual(as_bytes(reply.message), bytes.fromhex(case["message"]))
                    self.assertEqual(rows, [])
                elif kind == "not_text":
                    self.assertFalse(clean(form, reply))
                else:  # the fixed answers: no columns, no link sets
                    self.assertIsNotNone(reply.message)
                    self.assertEqual(rows, [])


if __name__ == "__main__":
    unittest.main()
