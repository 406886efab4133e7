#!/usr/bin/env python3
"""Draws tolvane-compare's tab-separated tables as charts (PNG and SVG).

    tolvane-compare --tsv marks.sml > compare.tsv
    tolvane-compare --scaling --tsv > scaling.tsv
    python3 bench/charts.py --compare compare.tsv --scaling scaling.tsv --output docs/charts

--compare (the FILE table) gives two bar charts: throughput (MB/s, best run) and peak
heap memory per reader. --scaling gives a line chart of MB/s over the file size per
reader. Either input may be left out. Needs matplotlib (Debian: python3-matplotlib)."""
import argparse
import csv
import os
import sys

try:
    import matplotlib
except ImportError:
    # python3-matplotlib installs for the system's interpreter; another python3 first on
    # the PATH (a virtual environment, pyenv) hands over to it.
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system] + sys.argv)
    sys.exit("charts.py: matplotlib is missing (Debian: apt-get install python3-matplotlib)")

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

# Fixed metadata and hash salt, so that the same tables give the same SVG bytes.
matplotlib.rcParams["svg.hashsalt"] = "tolvane"
SVG_METADATA = {"Date": None, "Creator": "bench/charts.py"}
PNG_METADATA = {"Software": "bench/charts.py"}

OURS_COLOUR = "#c0392b"
PEER_COLOUR = "#7f8c8d"


def read_table(path):
    with open(path, newline="", encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle, delimiter="\t"))
    if not rows:
        sys.exit(f"charts.py: {path} has no rows")
    return rows


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None  # FAILED or "-"


def is_ours(reader):
    """tolvane's own readers, by tolvane-compare's names for them."""
    return reader.startswith(("compact-", "tokenizer-", "dataset-", "converter"))


def save(figure, output, name):
    os.makedirs(output, exist_ok=True)
    written = []
    for extension, metadata in (("png", PNG_METADATA), ("svg", SVG_METADATA)):
        path = os.path.join(output, f"{name}.{extension}")
        figure.savefig(path, dpi=110, bbox_inches="tight", metadata=metadata)
        written.append(path)
    plt.close(figure)
    return written


def bar_chart(rows, column, scale, title, unit, output, name, log=False):
    points = [(r["reader"], number(r[column])) for r in rows]
    points = [(reader, value * scale) for reader, value in points if value is not None]
    if not points:
        return []
    points.sort(key=lambda p: p[1])
    figure, axes = plt.subplots(figsize=(8, 0.32 * len(points) + 1.2))
    names = [p[0] for p in points]
    values = [p[1] for p in points]
    bars = axes.barh(names, values,
                     color=[OURS_COLOUR if is_ours(n) else PEER_COLOUR for n in names])
    axes.bar_label(bars, labels=[f"{v:,.0f}" if v >= 10 else f"{v:.1f}" for v in values],
                   padding=3, fontsize=8)
    if log:
        axes.set_xscale("log")
    axes.set_xlabel(unit + (" (log scale)" if log else ""))
    axes.set_title(title)
    axes.margins(x=0.25 if log else 0.15)
    axes.grid(axis="x", alpha=0.3)
    return save(figure, output, name)


def compare_charts(path, output):
    rows = read_table(path)
    written = bar_chart(rows, "mb_per_s", 1.0, "Throughput, best run (tolvane readers in red)",
                        "MB/s", output, "compare-throughput", log=True)
    written += bar_chart(rows, "peak_bytes", 1.0 / (1 << 20),
                         "Peak heap memory while reading (tolvane readers in red)", "MB",
                         output, "compare-memory")
    return written


def scaling_chart(path, output):
    rows = read_table(path)
    series = {}
    for row in rows:
        value = number(row["mb_per_s"])
        if value is not None:
            series.setdefault(row["reader"], []).append((int(row["size_bytes"]) / (1 << 20), value))
    figure, axes = plt.subplots(figsize=(9, 5.5))
    for reader, points in sorted(series.items()):
        points.sort()
        axes.plot([p[0] for p in points], [p[1] for p in points], marker="o", markersize=3,
                  linewidth=2.2 if is_ours(reader) else 1.0, label=reader)
    axes.set_xscale("log", base=2)
    # The references (memchr-lt, memcpy) run a hundred times faster than any parser.
    axes.set_yscale("log")
    axes.set_xlabel("file size (MB, log scale)")
    axes.set_ylabel("MB/s, best run (log scale)")
    axes.set_title("Throughput over file size (flat: the cost grows in step with the input)")
    axes.grid(alpha=0.3)
    axes.legend(fontsize=7, ncol=2, loc="center left", bbox_to_anchor=(1.01, 0.5))
    return save(figure, output, "scaling")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--compare", help="tolvane-compare --tsv FILE output")
    parser.add_argument("--scaling", help="tolvane-compare --scaling --tsv output")
    parser.add_argument("--output", default=".", help="folder for the charts (default: .)")
    arguments = parser.parse_args()
    if not arguments.compare and not arguments.scaling:
        parser.error("give --compare, --scaling or both")
    written = []
    if arguments.compare:
        written += compare_charts(arguments.compare, arguments.output)
    if arguments.scaling:
        written += scaling_chart(arguments.scaling, arguments.output)
    for path in written:
        print(path)


if __name__ == "__main__":
    main()
