#!/usr/bin/env python3
"""Turns the text of `tolvane-xml --help` (standard input) into docs/tolvane-xml.1
(standard output), so that the man page says exactly what --help says:

    build/release/bin/tolvane-xml --help | python3 tools/xml/make_man_page.py > docs/tolvane-xml.1

Each unindented upper-case line is a section; the lines under it keep their layout."""
import sys


def escape(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def main():
    out = ['.TH TOLVANE\\-XML 1 "" "tolvane" "User Commands"']
    in_block = False
    for raw in sys.stdin.read().split("\n"):
        line = raw.rstrip()
        if line and not line.startswith(" ") and line == line.upper():
            if in_block:
                out.append(".fi")
            out.append(".SH " + escape(line))
            out.append(".nf")
            in_block = True
            continue
        if not in_block:
            continue
        text = line[4:] if line.startswith("    ") else line.lstrip()
        out.append(escape(text) if text else "")
    if in_block:
        out.append(".fi")
    while out and out[-2:] == ["", ".fi"]:
        out[-2:] = [".fi"]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
