#!/usr/bin/env python3
"""The release archive of a staged tree, the same bytes for the same tree.

  archive.py --tree DIR --out FILE.zip --epoch SECONDS

Entries in sorted order of their names, each with the time SECONDS (UTC, at
least 1980, the zip format's first year), mode 644, deflated at level 9;
no directory entries, no owner, no extra fields.
"""
import argparse
import os
import time
import zipfile


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]
    names = []
    for root, dirs, files in os.walk(args.tree):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            names.append(os.path.relpath(path, args.tree).replace(os.sep, "/"))
    partial = args.out + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(names):
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            with open(os.path.join(args.tree, name), "rb") as f:
                archive.writestr(entry, f.read(), compresslevel=9)
    os.replace(partial, args.out)


if __name__ == "__main__":
    main()
