"""Composes the report site with --where and reads its standard error into
vim's quickfix list, as :cfile reads a compiler's output: once with vim's
default 'errorformat', once with the one of its gcc compiler plugin, which
tells errors from warnings. Every located line must become a valid entry at
its file, line and column, an error or a warning of the gcc form a typed
entry ('e', 'w'), and every other line must be a page report or a line that
names its template alone. Two reports whose places the site's texts give
must be entries at those places.

Exits 0 when every check holds, 1 otherwise, naming the first that failed."""

import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile

import report_site

LOCATED = re.compile(r"^(.+?):([0-9]+):([0-9]+): (error|warning|note): (.*)$")
# Lines with no line to go to: compose-dir's page reports and outcomes, and
# a report on a template that did not open.
UNLOCATED = re.compile(r"^(\[compose-all-in-dir\] .* -> .* |SUCCESS!|FAILURE!!!.*|[^:]+: error: .*)$")

# Each entry as one JSON line, read back here.
WRITE_LIST = ("call writefile(map(getqflist(), {_, e -> json_encode({'file': bufname(e.bufnr), "
              "'line': e.lnum, 'column': e.col, 'type': e.type, 'valid': e.valid, 'text': e.text})}), "
              "'quickfix.json')")


class mismatch(Exception):
    pass


def quickfix(vim, folder, compiler):
    commands = ["set nocompatible"] + (["compiler " + compiler] if compiler else [])
    commands += ["cfile errors.txt", WRITE_LIST, "qall!"]
    args = [vim, "-es", "-u", "NONE", "-i", "NONE"]
    for command in commands:
        args += ["-c", command]
    subprocess.run(args, cwd=folder, stdin=subprocess.DEVNULL, check=False, timeout=60)
    listed = pathlib.Path(folder, "quickfix.json")
    if not listed.exists():
        raise mismatch(f"vim wrote no quickfix list ({' '.join(args)})")
    return [json.loads(line) for line in listed.read_text().splitlines()]


def check_entry(line, entry, typed):
    located = LOCATED.match(line)
    if not located:
        if not UNLOCATED.match(line):
            raise mismatch(f"a line that is neither located nor a page report: {line!r}")
        return None
    file, number, column, severity, message = located.groups()
    where = {"file": file, "line": int(number), "column": int(column), "valid": 1}
    got = {key: entry[key] for key in where}
    if got != where:
        raise mismatch(f"{line!r} became {entry}, not an entry at {where}")
    if severity == "note":
        return severity
    if typed:
        if entry["type"] != severity[0] or entry["text"] != message:
            raise mismatch(f"{line!r} became {entry}, not a typed entry '{severity[0]}' of its message")
    elif entry["text"].strip() != f"{severity}: {message}":
        raise mismatch(f"{line!r} became {entry}, whose text is not the line's")
    return severity


def check(vim, folder, lines, compiler):
    entries = quickfix(vim, folder, compiler)
    if len(entries) != len(lines):
        raise mismatch(f"{len(lines)} lines gave {len(entries)} entries with {compiler or 'the default'} errorformat")
    seen = {check_entry(line, entry, compiler == "gcc") for line, entry in zip(lines, entries)}
    for file, text, severity in report_site.ANCHORS:
        line, column = report_site.place_of_anchor(file, text)
        place = {"file": file, "line": line, "column": column, "valid": 1}
        if not any({key: entry[key] for key in place} == place and (compiler != "gcc" or entry["type"] == severity[0])
                   for entry in entries):
            raise mismatch(f"no {severity} entry at {place} with {compiler or 'the default'} errorformat")
    # The site gives errors, warnings and notes: a run that gave none would pass emptily.
    if not {"error", "warning", "note"} <= seen:
        raise mismatch(f"the run gave only {sorted(s for s in seen if s)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vim", required=True)
    parser.add_argument("--compose-dir", required=True)
    parser.add_argument("--compose-page", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as top:
        report_site.make_site(top)
        err = report_site.runs(args.compose_dir, args.compose_page, top, ["--where"])
        pathlib.Path(top, "errors.txt").write_bytes(err)
        lines = err.decode("utf-8").split("\n")[:-1]
        try:
            for compiler in ("", "gcc"):
                check(args.vim, top, lines, compiler)
        except mismatch as failure:
            print(f"FAIL: {failure}")
            return 1
    print("ok: vim reads every located line at its place, errors and warnings typed by the gcc errorformat")
    return 0


if __name__ == "__main__":
    sys.exit(main())
