#!/usr/bin/python3
# Debian's interpreter, since the drawing comes from Debian's python3-matplotlib
# (scripts/install-deps.sh --figures).
"""Draws benchmark results as SVG.

    scripts/figures.py FIGURE REPORT... -o OUT.svg
    scripts/figures.py custom REPORT... -o OUT.svg --pattern REGEX [--title T] [--xlabel L]
    scripts/figures.py parts COUNTS... -o OUT.svg [--label NAME=TEXT]

REPORT is what scripts/bench.sh produced: the JSON file of JSON=FILE, or its
printed report saved to a file. Each point is the median real time per call
of one benchmark. A figure selects its benchmarks by name with a regular
expression whose group `series` names the line (or bar colour) and whose
group `x` is the position: numbers give lines over a logarithmic axis, words
give groups of bars. FIGURE is one of the figures below or `custom`.

`parts` draws instructions instead: the cost of each family's export split
into the engine's opens, schema loads, statements (with all the library
does) and closes. COUNTS is what `SPLIT=1 scripts/instructions.sh 'Family/'`
printed (or `scripts/bench-engines.sh` kept), one file for each build; a file's name without its extension names
its bars (--label gives them a text). A schema load is the floor's
instructions less its open and close (the floor's own one-row statement
counted with it), paid once per connection: per open the export makes.
"""
import argparse
import json
import re
import sys
from collections import defaultdict
from dataclasses import dataclass, replace
from typing import Dict, List, Optional, Tuple

# Legend texts of benchmark names.
LABELS = {"floor": "floor: open, schema load, close",
          "GetListForContact page 1 of 20": "GetListForContact, page 1 of 20"}



@dataclass
class Figure:
    pattern: str
    title: str = ""
    xlabel: str = ""
    x_divide: float = 1  # numeric positions are divided by this
    dashed: Tuple[str, ...] = ("floor",)  # series drawn as a grey reference
    # Bar figures: positions and series in this order (others after them, as
    # found), since reports hold their runs interleaved.
    x_order: Tuple[str, ...] = ()
    series_order: Tuple[str, ...] = ()


FIGURES = {
    "scale": Figure(
        r"^Scale/(?P<series>(?!Add)[^/]+)/(?P<x>\d+)$",
        "Lookups on files of 1 000 to 1 000 000 items (1 000 owners)", "items in the file"),
    "page": Figure(
        r"^Scale/(?P<series>GetListForContact page 1 of 20|floor)/(?P<x>\d+)$",
        "The page of 20 against the owner's own items",
        "the owner's items (files of 1 000 to 1 000 000 items, 1 000 owners)", x_divide=1000),
    "indexes": Figure(
        r"^Indexes/(?P<x>[^/]+)/(?P<series>reference|dropped|upgraded)$",
        "With and without the reference indexes (100 000 items)",
        x_order=("floor", "ItemFromRecordID (id)", "ItemFromHash (hash)", "WhatIs (hash)",
                 "GetSingleContactUser (GUID)", "GetSingleContactUser (name)",
                 "IsGroupNameAvailable (name)", "GetListForContact page 1 of 20", "AddLink",
                 "AddContact with a device", "AddItemToGroup"),
        series_order=("reference", "dropped", "upgraded")),
}

UNITS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
# A line of the printed report: NAME_median  REAL UNIT  CPU UNIT  ITERATIONS
PRINTED = re.compile(r"^(?P<name>\S.*?)_median\s+(?P<time>[\d.]+) (?P<unit>ns|us|ms|s)\s")


def medians(paths: List[str]) -> Dict[str, float]:
    """Median real time per call in microseconds, by run name (without /real_time)."""
    found: Dict[str, float] = {}
    for path in paths:
        with open(path) as f:
            text = f.read()
        if text.lstrip().startswith("{"):
            for b in json.loads(text)["benchmarks"]:
                if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                    continue
                found[b["run_name"]] = b["real_time"] * UNITS[b["time_unit"]]
        else:
            for line in text.splitlines():
                m = PRINTED.match(line)
                if m:
                    found[m["name"]] = float(m["time"]) * UNITS[m["unit"]]
    return {re.sub(r"/real_time$", "", name): us for name, us in found.items()}


def select(times: Dict[str, float], pattern: str) -> Dict[str, Dict[str, float]]:
    """series -> x -> microseconds, in the order the names match."""
    rx = re.compile(pattern)
    if not {"series", "x"} <= set(rx.groupindex):
        sys.exit("figures: the pattern needs the groups (?P<series>...) and (?P<x>...)")
    picked: Dict[str, Dict[str, float]] = defaultdict(dict)
    for name, us in times.items():
        m = rx.search(name)
        if m:
            picked[m["series"]][m["x"]] = us
    if not picked:
        sys.exit(f"figures: no benchmark name matches {pattern}")
    return picked


def number(text: str) -> Optional[float]:
    try:
        return float(text)
    except ValueError:
        return None


def ordered(found: List[str], wanted: Tuple[str, ...]) -> List[str]:
    return [w for w in wanted if w in found] + [f for f in found if f not in wanted]


def draw(picked: Dict[str, Dict[str, float]], out: str, figure: Figure,
         labels: Dict[str, str], yscale: Optional[str] = None) -> None:
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

    # Text stays text, and the same data give the same file.
    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "tolvexstore",
                         "font.size": 10})
    xs = ordered(list(dict.fromkeys(x for by_x in picked.values() for x in by_x)), figure.x_order)
    numeric = all(number(x) is not None for x in xs)
    values = [us for by_x in picked.values() for us in by_x.values()]
    # A logarithmic time axis only where the values span more than a decade.
    yscale = yscale or ("log" if max(values) > 10 * min(values) else "linear")
    thousands = FuncFormatter(lambda v, _: f"{v:,.0f}".replace(",", "\u2009"))

    fig, ax = plt.subplots(figsize=(8, 4.8 if numeric else 1.2 + 0.42 * len(xs)))
    # Legend from the top line down, in the order of the values at the right.
    last = max(xs, key=lambda x: number(x) or 0) if numeric else None
    order = sorted(picked, key=lambda s: -picked[s].get(last, 0) if last else 0)
    if not numeric:
        order = ordered(order, figure.series_order)
    if numeric:
        for series in order:
            points = sorted(((number(x) or 0) / figure.x_divide, us)
                            for x, us in picked[series].items())
            ax.plot([p[0] for p in points], [p[1] for p in points], marker="o",
                    linestyle="--" if series in figure.dashed else "-",
                    color="0.45" if series in figure.dashed else None,
                    label=labels.get(series, series))
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(thousands)
        ax.xaxis.set_minor_formatter(NullFormatter())
    else:
        # Words read best as rows: one group of bars per position, top down.
        height = 0.8 / len(order)
        for k, series in enumerate(order):
            positions = [i + (k - (len(order) - 1) / 2) * height for i in range(len(xs))]
            ax.barh(positions, [picked[series].get(x, 0) for x in xs], height,
                    label=labels.get(series, series))
        ax.set_yticks(range(len(xs)))
        ax.set_yticklabels([labels.get(x, x) for x in xs])
        ax.invert_yaxis()
    time_axis = ax.yaxis if numeric else ax.xaxis
    (ax.set_yscale if numeric else ax.set_xscale)(yscale)
    if yscale == "linear":
        (ax.set_ylim if numeric else ax.set_xlim)(0)
    else:
        time_axis.set_major_locator(LogLocator(subs=(1, 2, 5)))
        time_axis.set_minor_formatter(NullFormatter())
    time_axis.set_major_formatter(thousands)
    ax.set_title(figure.title)
    unit = "median real time per call (µs)"
    ax.set_xlabel(figure.xlabel if numeric else unit)
    ax.set_ylabel(unit if numeric else figure.xlabel)
    ax.grid(True, axis="both" if numeric else "x", which="major", color="0.88")
    ax.set_axisbelow(True)
    if len(order) > 3:
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1), frameon=False)
    else:
        ax.legend(loc="best", frameon=False)
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None})
    print(f"figures: {out}: {len(order)} series, {len(xs)} positions")


PARTS = ("open", "schema load", "statements", "close")


def parts(paths: List[str]) -> Dict[str, Dict[str, Dict[str, float]]]:
    """family -> build -> part -> instructions per call."""
    import os
    found: Dict[str, Dict[str, Dict[str, float]]] = {}
    for path in paths:
        build = os.path.splitext(os.path.basename(path))[0]
        rows = {}
        with open(path) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if len(fields) < 5:
                    continue
                total, opened, closed, opens = (float(v) for v in fields[-4:])
                rows[" ".join(fields[:-4])] = (total, opened, closed, opens)
        for name, (total, opened, closed, opens) in rows.items():
            m = re.match(r"^Family/(?P<family>.+)/export$", name)
            floor = rows.get(name[:-len("export")] + "floor") if m else None
            if not m or not floor:
                continue
            schema = opens * (floor[0] - floor[1] - floor[2])
            found.setdefault(m["family"], {})[build] = {
                "open": opened, "schema load": schema,
                "statements": total - opened - closed - schema, "close": closed}
    return found


def draw_parts(found: Dict[str, Dict[str, Dict[str, float]]], out: str,
               labels: Dict[str, str], title: str) -> None:
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter

    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "tolvexstore",
                         "font.size": 10})
    builds = list(dict.fromkeys(b for by_build in found.values() for b in by_build))
    rows = [(family, build) for family in found for build in builds if build in found[family]]
    fig, ax = plt.subplots(figsize=(9, 1.4 + 0.3 * len(rows)))
    left = [0.0] * len(rows)
    for part in PARTS:
        widths = [found[f][b][part] / 1000 for f, b in rows]
        ax.barh(range(len(rows)), widths, 0.8, left=left, label=part)
        left = [a + w for a, w in zip(left, widths)]
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([f"{labels.get(f, f)}, {labels.get(b, b)}" for f, b in rows])
    ax.invert_yaxis()
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}".replace(",", "\u2009")))
    ax.set_xlabel("thousands of instructions per call")
    ax.set_title(title or "Cost per call: open, schema load, statements, close")
    ax.grid(True, axis="x", color="0.88")
    ax.set_axisbelow(True)
    ax.legend(loc="lower right", frameon=False)
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None})
    print(f"figures: {out}: {len(found)} families, {len(builds)} builds")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("figure", choices=sorted(FIGURES) + ["custom", "parts"])
    parser.add_argument("reports", nargs="+", metavar="REPORT")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.svg")
    parser.add_argument("--pattern", help="names to draw, with (?P<series>) and (?P<x>)")
    parser.add_argument("--title", default="")
    parser.add_argument("--xlabel", default="")
    parser.add_argument("--x-divide", type=float, help="divide numeric positions by this")
    parser.add_argument("--yscale", choices=["linear", "log"])
    parser.add_argument("--label", action="append", default=[], metavar="SERIES=TEXT",
                        help="legend text of a series")
    args = parser.parse_args()

    labels = dict(LABELS)
    labels.update(entry.split("=", 1) for entry in args.label if "=" in entry)
    if args.figure == "parts":
        draw_parts(parts(args.reports), args.output, labels, args.title)
        return
    figure = FIGURES.get(args.figure) or Figure(pattern="")
    figure = replace(figure, **{option: getattr(args, option)
                                for option in ("pattern", "title", "xlabel", "x_divide")
                                if getattr(args, option)})
    if not figure.pattern:
        parser.error("custom needs --pattern")
    draw(select(medians(args.reports), figure.pattern), args.output, figure, labels, args.yscale)

if __name__ == "__main__":
    main()
