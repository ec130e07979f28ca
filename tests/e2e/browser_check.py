"""Builds the example site with examples/build-site.sh, serves it on a loopback
port and opens its pages in headless Chromium, checking what a visitor sees
once the minified script has run: each page's title and heading, navigation
links that load, the current-page marker and the reading note that the script
computes. Saves a screenshot of the front page as front-page.png in --out.

Exits 0 when every check holds, 1 otherwise, listing every failed check."""

import argparse
import functools
import html.parser
import http.server
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from checks import checks

CHROMIUM_TIMEOUT_SECONDS = 120
SCREENSHOT_SIZE = (1000, 800)
# A word on the example site: a run of letters and digits, with apostrophes
# and hyphens allowed between two such runs.
WORD = re.compile(r"[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*")
READING_NOTE = re.compile(r"(\d+) words, about (\d+) min to read")
WORDS_PER_MINUTE = 200


class page_view(html.parser.HTMLParser):
    """What a visitor reads on a page: title, heading, main text, navigation
    entries and the reading note."""

    tracked = {"title", "h1", "main", "nav", "li", "a", "span"}

    def __init__(self, text):
        super().__init__()
        self.title = ""
        self.h1 = ""
        self.main_text = ""
        self.nav = []
        self.note = None
        self._open = []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "li" and "nav" in self._open:
            self.nav.append({"class": attributes.get("class", ""), "href": None})
        if tag == "a" and "li" in self._open and "nav" in self._open:
            self.nav[-1]["href"] = attributes.get("href")
        if tag == "span" and attributes.get("id") == "reading-note":
            self.note = {"text": "", "words": attributes.get("data-words")}
            self._open.append("note")
        elif tag in self.tracked:
            self._open.append(tag)

    def handle_endtag(self, tag):
        names = {"span", "note"} if tag == "span" else {tag}
        for at in range(len(self._open) - 1, -1, -1):
            if self._open[at] in names:
                del self._open[at]
                return

    def handle_data(self, data):
        if "title" in self._open:
            self.title += data
        if "h1" in self._open:
            self.h1 += data
        if "main" in self._open:
            self.main_text += data
        if "note" in self._open:
            self.note["text"] += data


class recording_handler(http.server.SimpleHTTPRequestHandler):
    """Serves the site and records the path and status of every request."""

    def log_request(self, code="-", size="-"):
        self.server.requests.append((urllib.parse.urlsplit(self.path).path, int(code)))

    def log_message(self, format, *args):
        pass


class site_server:
    """The site served on a free port of 127.0.0.1 while the checks run."""

    def __init__(self, root):
        handler = functools.partial(recording_handler, directory=str(root))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.requests = []
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/{path}"

    @property
    def requests(self):
        return list(self.httpd.requests)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--build-site", required=True, type=pathlib.Path)
    parser.add_argument("--site-source", required=True, type=pathlib.Path)
    parser.add_argument("--program", action="append", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    return parser.parse_args()


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def build_site(arguments):
    """Runs build-site.sh with the programs under test, gathered in one folder."""
    bin_dir = fresh_dir(arguments.out / "bin")
    for program in arguments.program:
        (bin_dir / program.name).symlink_to(program.resolve())
    site = fresh_dir(arguments.out / "site")
    environment = dict(os.environ, KELMORA_BIN_DIR=str(bin_dir))
    result = subprocess.run(["bash", str(arguments.build_site), str(site)], env=environment,
                            capture_output=True, text=True, timeout=300)
    sys.stdout.write(result.stdout + result.stderr)
    if result.returncode != 0 or "FAILURE!!!" in result.stderr:
        raise SystemExit(f"build-site.sh failed with status {result.returncode}")
    return site


def run_chromium(chromium, arguments):
    """Runs headless Chromium on a profile of its own; returns its output."""
    with tempfile.TemporaryDirectory(prefix="kelmora-chromium-", ignore_cleanup_errors=True) as profile:
        command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-quic", f"--user-data-dir={profile}"]
        # Chromium refuses to run its sandbox as root.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        result = subprocess.run(command + arguments, capture_output=True,
                                timeout=CHROMIUM_TIMEOUT_SECONDS)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode("utf-8", "replace"))
        raise SystemExit(f"chromium failed with status {result.returncode}: {' '.join(arguments)}")
    return result.stdout.decode("utf-8", "replace")


def template_names(site_source):
    return sorted(path.stem for path in site_source.glob("*.kel"))


def title_set_by(template):
    """The title a page's template stores with ?s title, up to the block's end."""
    found = re.search(r"<@\?s title ([^@]*)@>", template.read_text())
    return found.group(1) if found else None


def expected_minutes(words):
    # Math.round in the page's script rounds halves up.
    return max(1, math.floor(words / WORDS_PER_MINUTE + 0.5))


def check_title(check, name, view, site_source):
    title = title_set_by(site_source / f"{name}.kel")
    check.expect(view.title == f"{title} - Kelmora example",
                 f"{name}: title {view.title!r}, expected {title!r} - Kelmora example")
    check.expect(view.h1 == title, f"{name}: heading {view.h1!r}, expected {title!r}")


def check_navigation(check, name, view, names):
    hrefs = [entry["href"] for entry in view.nav]
    check.expect(sorted(hrefs) == sorted(f"{other}.html" for other in names),
                 f"{name}: navigation links {hrefs}, expected one for each of {names}")
    current = [entry["href"] for entry in view.nav if entry["class"] == "current"]
    check.expect(current == [f"{name}.html"],
                 f"{name}: li.current holds {current}, expected only {name}.html")
    others = [entry["class"] for entry in view.nav if entry["class"] != "current"]
    check.expect(others == ["other"] * (len(names) - 1), f"{name}: other entries' classes {others}")


def check_reading_note(check, name, view, composed_page):
    """The note that the minified script computed from the page's main element,
    against a count made here from the page as it was composed."""
    if not check.expect(view.note is not None, f"{name}: no #reading-note"):
        return
    words = len(WORD.findall(page_view(composed_page.read_text()).main_text))
    text = view.note["text"]
    note = READING_NOTE.fullmatch(text)
    if not check.expect(note is not None, f"{name}: reading note {text!r}: the script did not fill it"):
        return
    check.expect(int(note.group(1)) == words, f"{name}: note counts {note.group(1)} words, main has {words}")
    check.expect(int(note.group(2)) == expected_minutes(words),
                 f"{name}: note says {note.group(2)} min for {words} words")
    check.expect(view.note["words"] == str(words), f"{name}: data-words {view.note['words']!r}, expected {words}")


def visit_pages(check, arguments, site, server):
    """Opens the front page, then every page its navigation links to, and so
    on; returns the names of the pages opened."""
    names = template_names(arguments.site_source)
    to_visit, visited = ["index.html"], []
    while to_visit:
        path = to_visit.pop(0)
        if path in visited:
            continue
        visited.append(path)
        view = page_view(run_chromium(arguments.chromium, ["--dump-dom", server.url(path)]))
        name = path.removesuffix(".html")
        if not check.expect(name in names, f"{path}: linked from the navigation, but no template makes it"):
            continue
        check_title(check, name, view, arguments.site_source)
        check_navigation(check, name, view, names)
        check_reading_note(check, name, view, site / path)
        for entry in view.nav:
            link = urllib.parse.urlsplit(urllib.parse.urljoin(server.url(path), entry["href"] or ""))
            check.expect(link.netloc == urllib.parse.urlsplit(server.url("")).netloc,
                         f"{name}: navigation link {entry['href']!r} leaves the site")
            to_visit.append(link.path.lstrip("/"))
    check.expect(sorted(visited) == sorted(f"{n}.html" for n in names),
                 f"pages reached through the navigation: {visited}, expected every page of {names}")


def check_requests(check, requests, pages, site):
    """Every request the browser made, pages, script and style sheet, was
    served, and every file of the site's folder was asked for: the folder
    holds nothing that a visitor never loads."""
    failed = [(path, status) for path, status in requests if status != 200]
    check.expect(not failed, f"requests not answered with 200: {failed}")
    served = {path for path, status in requests if status == 200}
    for path in [f"/{page}" for page in pages] + ["/site.min.js", "/style.css"]:
        check.expect(path in served, f"{path} was never loaded with status 200")
    files = sorted("/" + file.relative_to(site).as_posix() for file in site.rglob("*") if not file.is_dir())
    unloaded = [file for file in files if file not in served]
    check.expect(not unloaded, f"files of the site that no page loads: {unloaded}")


def png_size(path):
    data = path.read_bytes()[:24]
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def take_screenshot(check, arguments, server):
    shot = arguments.out / "front-page.png"
    shot.unlink(missing_ok=True)
    run_chromium(arguments.chromium, [f"--screenshot={shot}",
                                      f"--window-size={SCREENSHOT_SIZE[0]},{SCREENSHOT_SIZE[1]}",
                                      server.url("index.html")])
    size = png_size(shot) if shot.exists() else None
    check.expect(size == SCREENSHOT_SIZE, f"{shot}: a {SCREENSHOT_SIZE} PNG expected, found {size}")
    print(f"screenshot of the front page: {shot}")


def main():
    arguments = parse_arguments()
    site = build_site(arguments)
    check = checks()
    with site_server(site) as server:
        visit_pages(check, arguments, site, server)
        take_screenshot(check, arguments, server)
        requests = server.requests
    check_requests(check, requests, [f"{n}.html" for n in template_names(arguments.site_source)], site)
    for failure in check.failures:
        print(f"FAILED: {failure}")
    print(f"browser check: {len(check.failures)} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
