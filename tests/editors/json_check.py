"""Composes the report site with --where and with --diagnostics-format=json,
and checks that every line of the JSON run's standard error that is not a
text line is one JSON object that a strict parser reads, whose file, line,
column, severity, message and notes, written back as the text form writes
them, give the text run's lines: the same reports, in the same order, with the
page reports and the lines outside any page as they are.

Exits 0 when every check holds, 1 otherwise, naming the first that failed."""

import argparse
import json
import sys
import tempfile

import report_site

REPORT_KEYS = {"file", "line", "column", "severity", "message", "notes"}
NOTE_KEYS = {"file", "line", "column", "message"}


class mismatch(Exception):
    pass


def place_of(entry, keys, what):
    """FILE:LINE:COLUMN: of an object, or FILE: when it gives no line."""
    if not isinstance(entry, dict):
        raise mismatch(f"{what} is not an object: {entry!r}")
    given = set(entry)
    if given not in (keys, keys - {"line", "column"}):
        raise mismatch(f"{what} has the keys {sorted(given)}, not {sorted(keys)}")
    for key in given - {"line", "column", "notes"}:
        if not isinstance(entry[key], str):
            raise mismatch(f"{what}'s {key} is no string: {entry[key]!r}")
    if "line" not in given:
        return entry["file"] + ": "
    for key in ("line", "column"):
        if not isinstance(entry[key], int) or isinstance(entry[key], bool) or entry[key] < 1:
            raise mismatch(f"{what}'s {key} is no number from 1: {entry[key]!r}")
    return f"{entry['file']}:{entry['line']}:{entry['column']}: "


def as_text_lines(line):
    """The text form's lines of one JSON report."""
    try:
        report = json.loads(line.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise mismatch(f"not a JSON line ({error}): {line!r}")
    place = place_of(report, REPORT_KEYS, "a report")
    if report["severity"] not in ("error", "warning"):
        raise mismatch(f"a report's severity is {report['severity']!r}")
    if not isinstance(report["notes"], list):
        raise mismatch(f"a report's notes are no list: {report['notes']!r}")
    lines = [f"{place}{report['severity']}: {report['message']}"]
    for note in report["notes"]:
        lines.append(f"{place_of(note, NOTE_KEYS, 'a note')}note: {note['message']}")
    return report["severity"], lines


def text_of(err):
    """Lines as the text form shows them: a byte that is no UTF-8 as \\xHH."""
    return [line.decode("utf-8", errors="backslashreplace") for line in err.split(b"\n")[:-1]]


def compare(text_err, json_err):
    expected = text_of(text_err)
    written = []
    severities = set()
    for line in json_err.split(b"\n")[:-1]:
        if line.startswith(b"{"):
            severity, lines = as_text_lines(line)
            severities.add(severity)
            written += lines
        else:
            written += text_of(line + b"\n")
    # The site gives both severities: a run that gave neither would pass emptily.
    if severities != {"error", "warning"}:
        raise mismatch(f"the JSON run gave the severities {sorted(severities)}, not both")
    for number, (want, got) in enumerate(zip(expected, written), 1):
        if want != got:
            raise mismatch(f"line {number} of the text form is\n  {want}\nbut the JSON run says\n  {got}")
    if len(expected) != len(written):
        raise mismatch(f"the text form has {len(expected)} lines, the JSON run {len(written)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compose-dir", required=True)
    parser.add_argument("--compose-page", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as top:
        report_site.make_site(top, odd_bytes=True)
        text_err = report_site.runs(args.compose_dir, args.compose_page, top, ["--where"])
        json_err = report_site.runs(args.compose_dir, args.compose_page, top, ["--diagnostics-format=json"])
    try:
        compare(text_err, json_err)
    except mismatch as failure:
        print(f"FAIL: {failure}")
        return 1
    print("ok: every JSON report says what the text form says, in its order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
