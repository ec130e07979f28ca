#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/
from the project's own fixtures: the black-box cases, the documentation's
examples, the example site and its scripts. Run it again after those change;
seeds that fuzzing found stay, since every seed is named by its content."""
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
FILE_MARKER = b"\n%% "


def save(target, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def decode_escaped(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "{":
            end = text.index("}", i)
            count, _, body = text[i + 2:end].partition(":")
            out += decode_escaped(body) * int(count)
            i = end + 1
        elif nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "s": b" ", "\\": b"\\"}[nxt]
            i += 2
    return bytes(out)


def case_files(path):
    """Yields, per case, the input files as a list of (name, bytes)."""
    cases, files, current = [], None, None
    for line in path.read_text().split("\n") + ["%% end"]:
        if line.startswith("%%"):
            if current is not None:
                name, escaped, lines = current
                if escaped:
                    files.append((name, decode_escaped("".join(lines))))
                else:
                    while lines and not lines[-1].strip():
                        lines.pop()
                    files.append((name, ("\n".join(lines) + "\n" if lines else "").encode()))
                current = None
            words = line.split()
            if len(words) > 1 and words[1] == "case":
                files = []
                cases.append(files)
            elif len(words) > 2 and words[1] == "file" and files is not None:
                current = (words[2].strip('"'), "escaped" in words[3:], [])
        elif current is not None:
            current[2].append(line)
    return cases


def page_seed(page, others):
    data = page
    for name, text in others:
        data += FILE_MARKER + name.encode() + b"\n" + text
    return data


def template_seeds():
    for cases in sorted((ROOT / "tests" / "cases").glob("*.cases")):
        for files in case_files(cases):
            if files:
                yield page_seed(files[0][1], files[1:])
    docs = (ROOT / "docs" / "template-language.md").read_text()
    blocks = re.findall(r"```kel( file=(\S+))?\n(.*?)```", docs, re.S)
    extras = []
    for _, name, body in blocks:
        if name:
            extras.append((name, body.encode()))
        else:
            yield page_seed(body.encode(), extras)
            extras = []
    site = ROOT / "examples" / "site"
    parts = [(str(p.relative_to(site)), p.read_bytes()) for p in sorted(site.glob("parts/*.kel"))]
    for page in sorted(site.glob("*.kel")):
        yield page_seed(page.read_bytes(), parts)


JS_SNIPPETS = [
    b"", b"a + +b", b"a - -b", b"a\n+b", b"x/* c */y", b"// line\nx", b"return /x/g.test(s)",
    b"s = 'it\\'s'; t = \"q\\\"\"; u = `t${x}`", b"r = /[/\\]]+/; d = a / b / c",
    b"\xef\xbb\xbfvar bom = 1;", b"f(/a/*b*/)", b"x = /re//y", b"/* open", b"'open", b"/[open",
    b"x = /open", b"a\r\nb\tc\x00d", b"\xff \xfe x", b"if (a) {\n  b();\n}\n", b"a = b ? /x/ : /y/;",
]

# Nesting to the engine's bounds and past them, within the fuzz inputs' 2 KiB.
DEEP_TEMPLATES = [
    b"<@" + b"?g " * 300 + b"x@>\n",
    b"<@" + b"?u 0,9," * 270 + b"x@>\n",
    b"<@?s o 1@><@" + b"?f o <@" * 270 + b"?g o@>\n",
    b"<@?s n 1@>" + b"<@?w n <@" * 200 + b"<@?s n 0@>" + b"@>@>" * 20 + b"\n",
    b"<@?i a@>\n" + FILE_MARKER + b"a.kel\n<@?i b@>" + FILE_MARKER + b"b.kel\n<@?i a@>",
    b"<@?s m 1@><@?i d@>\n" + FILE_MARKER + b"d.kel\n<@?f m <@?u 0,9,?w m <@<@?i d@>@>@>@>\n",
]

BUNDLE_SEEDS = [
    b"\x00.js\na.js\nb.js\nB.js\na.min.js\nx.JS\nx.js.map\nnoext\n.js\n",
    b"\x01.js\na.js\nbundle.js\nz.js\n",
    b"\x00\nplain\n.\n..\ndot.\n",
    b"\x00.css\nstyle.css\n" + b"long" * 60 + b".css\n",
]


def main():
    templates = list(template_seeds()) + DEEP_TEMPLATES
    for data in templates:
        save("fuzz_compose", data)
        page = data.split(FILE_MARKER)[0]
        for block in re.findall(rb"<@(.*?)@>", page, re.S):
            save("fuzz_readers", bytes([len(block) % 6]) + block + b"@>")
    for deep in (b"?g " * 300 + b"x@", b"?u 0,9," * 270 + b"x@", b"?f o <@" * 270 + b"@>"):
        save("fuzz_readers", b"\x02" + deep)
        save("fuzz_readers", b"\x05" + deep[1:])
    for choice in range(6):
        save("fuzz_readers", bytes([choice]) + b' , ;abc pre?g x?"q\\"d" ?u 0,3,Hello@ tail@')
    for js in sorted((ROOT / "examples" / "site" / "js").glob("*.js")) + [ROOT / "tests" / "jsreal" / "check-minified.js"]:
        save("fuzz_jsmin", js.read_bytes())
    for js in JS_SNIPPETS:
        save("fuzz_jsmin", js)
    for data in BUNDLE_SEEDS:
        save("fuzz_jsbundle", data)


if __name__ == "__main__":
    main()
