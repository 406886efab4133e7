#!/usr/bin/env python3
"""Checks a generated marks file with Python's own XML parser, independently of the
readers under test: well-formed, the packet's structure, every row complete, the
coordinate array decodable and agreeing with the bounding box.

usage: check_marks.py FILE ROWS [--variety]
--variety also demands the mix that makes the file realistic (scripts, markup, line
breaks, long tracks); it is meant for files of a few thousand rows.
Prints "ok" and exits 0, or prints the first problem and exits 1."""

import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET

FIELDS = [
    ("id", "i4"), ("Visible", "boolean"), ("name", "string"), ("categoryid", "i4"),
    ("descr", "bin.hex"), ("LonL", "r8"), ("LatT", "r8"), ("LonR", "r8"), ("LatB", "r8"),
    ("PicName", "string"), ("LonLatArr", "bin.hex"), ("Color1", "i4"), ("Color2", "i4"),
    ("Scale1", "i4"), ("Scale2", "i4"),
]
INTEGERS = ["categoryid", "Color1", "Color2", "Scale1", "Scale2"]


class Problem(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Problem(message)


def check(path, rows, variety):
    raw = open(path, "rb").read()
    expect(raw.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
           "declaration")
    root = ET.fromstring(raw)
    expect(root.tag == "DATAPACKET" and root.get("Version") == "2.0", "DATAPACKET")
    fields = root.findall("./METADATA/FIELDS/FIELD")
    expect([(f.get("attrname"), f.get("fieldtype")) for f in fields] == FIELDS, "FIELDS")
    params = root.find("./METADATA/PARAMS")
    expect(params is not None and params.get("AUTOINCVALUE") == str(rows + 1), "AUTOINCVALUE")
    row_elements = root.findall("./ROWDATA/ROW")
    expect(len(row_elements) == rows, "ROW count %d, expected %d" % (len(row_elements), rows))
    expect(len(root.findall(".//ROW")) == rows, "ROW elements outside ROWDATA")

    names = set(name for name, _ in FIELDS)
    point_counts = []
    for index, row in enumerate(row_elements):
        where = "row %d: " % (index + 1)
        expect(set(row.attrib) == names, where + "attributes %s" % sorted(row.attrib))
        expect(row.get("id") == str(index + 1), where + "id")
        expect(row.get("Visible") in ("True", "False"), where + "Visible")
        for name in INTEGERS:
            value = int(row.get(name))
            expect(-2**31 <= value < 2**31, where + name)
        for name in ("name", "PicName"):
            expect(len(row.get(name)) <= 255, where + name + " longer than its WIDTH")
        expect(row.get("name") != "", where + "empty name")
        data = base64.b64decode(row.get("LonLatArr"), validate=True)
        expect(len(data) > 0 and len(data) % 16 == 0, where + "LonLatArr length")
        values = struct.unpack("<%dd" % (len(data) // 8), data)
        lons, lats = values[0::2], values[1::2]
        expect(all(-180 <= v <= 180 for v in lons) and all(-90 <= v <= 90 for v in lats),
               where + "coordinates out of range")
        box = [float(row.get(n)) for n in ("LonL", "LatT", "LonR", "LatB")]
        expect(box == [min(lons), max(lats), max(lons), min(lats)], where + "bounding box")
        point_counts.append(len(lons))

    if variety:
        every_name = "".join(r.get("name") for r in row_elements)
        every_descr = "".join(r.get("descr") for r in row_elements)
        for label, pattern in (("Cyrillic", "[\u0400-\u04ff]"), ("CJK", "[\u4e00-\u9fff]"),
                               ("accented Latin", "[\u00c0-\u017f]"),
                               ("Hangul", "[\uac00-\ud7af]")):
            expect(re.search(pattern, every_name) and re.search(pattern, every_descr),
                   "no %s text" % label)
        expect("<b>" in every_descr and "</p>" in every_descr and "\r\n" in every_descr,
               "descriptions without markup or line breaks")
        for reference in (b"&lt;", b"&amp;", b"&quot;", b"&#13;&#10;"):
            expect(raw.count(reference) >= rows // 10, "few %s" % reference.decode())
        singles = sum(1 for n in point_counts if n == 1)
        expect(singles > rows // 2, "single points are not the majority")
        expect(max(point_counts) >= 1000, "no track with thousands of points")
        expect(any(10 < n < 1000 for n in point_counts), "no short tracks or polygons")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    try:
        check(sys.argv[1], int(sys.argv[2]), "--variety" in sys.argv[3:])
    except (Problem, ET.ParseError, ValueError, TypeError, struct.error) as problem:
        print("problem: %s" % problem)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
