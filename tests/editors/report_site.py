"""A small site whose pages make every kind of located report: errors and
warnings in a page and in parts two includes deep, a block cut off by the end
of a part, an include not found, an error in a loop body and in a variable's
text, a name that holds a newline, a page whose template does not open; and
the runs of compose-dir and compose-page over it."""

import os
import pathlib
import subprocess

PARTS = {
    "parts/nav.kel": "<nav>\n<@?x@>\n</nav>\n",
    "parts/top.kel": "<header><@?i nav@></header>\n",
    "parts/cut.kel": "A <@?g title>\nrest of the part\n",
}

PAGES = {
    "index.kel": "<@?s kel_include_path parts/@><@?i top@>\n<h1><@?g titel@></h1>\n",
    "about.kel": "<@?i parts/cut.kel@>\n<@?i nothere@>\n",
    "loop.kel": "<@?s n 1@><@?w n <@<@?s n 0@>\n  <@?m c d@>\n@>@>\n",
    "vars.kel": '<@?m ?"<@?m a b@>" body@>\n<@?i kel://v/body@>\n',
    "odd name.kel": "<@?g \"quoted\"@>\n",
}

# Where two reports stand, worked out from the texts above: the unknown
# command at its letter, the unset variable at the "@" that ends its name.
# (file, text whose last byte is the place, severity)
ANCHORS = [("parts/nav.kel", "<@?x", "error"), ("site/index.kel", "<@?g titel@", "warning")]


def place_of_anchor(file, text):
    """The line and column, from 1, of the last byte of text in the file."""
    source = PARTS[file] if file in PARTS else PAGES[file[len("site/"):]]
    end = source.index(text) + len(text) - 1
    line_start = source.rfind("\n", 0, end) + 1
    return source.count("\n", 0, end) + 1, end - line_start + 1


def make_site(top, odd_bytes=False):
    """Writes the site under top/site/, with the parts beside it in top/,
    where the programs run; with odd_bytes, a page whose name is not UTF-8."""
    top = pathlib.Path(top)
    files = dict(PARTS)
    files.update({"site/" + name: text for name, text in PAGES.items()})
    for name, text in files.items():
        path = top / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    # A template that does not open, as a link to nothing: root reads any file.
    (top / "site" / "gone.kel").symlink_to("nowhere.kel")
    if odd_bytes:
        (top / os.fsdecode(b"site/caf\xe9.kel")).write_text("<@?g caf\xe9@>\n", encoding="latin-1")


def run(program, args, cwd):
    """Standard error of one run, as bytes."""
    return subprocess.run([program] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=False).stderr


def runs(compose_dir, compose_page, top, options):
    """Standard error of compose-dir over the site, then of compose-page on
    each page, with options before the arguments."""
    err = run(compose_dir, options + ["site/", "out/"], top)
    for name in sorted(PAGES) + ["gone.kel"]:
        err += run(compose_page, options + ["site/" + name, "page.html"], top)
    return err
