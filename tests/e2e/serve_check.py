"""Runs compose-dir --serve on a small site and opens two of its pages in
headless Chromium, driven through its DevTools protocol over a pipe: a save of
a part that one page includes reloads that page's tab with the new text at
the scroll position it had, and leaves the other tab as it was; a style sheet
that another process writes into the destination reloads both; a mistake
saved in the part shows over the page with its place, and goes when it is
mended; 200 clients holding connections and 10 slow ones do not keep a reload
from arriving. SIGTERM then ends the server with status 0.

Exits 0 when every check holds, 1 otherwise, listing every failed check."""

import argparse
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from checks import checks
from devtools_pipe import devtools

# Bounds far above any reload's delay, so that a slow machine does not fail
# them; a check that holds ends its wait at once.
WAIT_SECONDS = 20


def becomes(browser, session, expression):
    """Waits until expression is true in the tab; whether it became so."""
    return browser.becomes(session, expression, WAIT_SECONDS)


READY = ("document.readyState === 'complete' && !!window.kelmoraEvents"
         " && window.kelmoraEvents.readyState === 1")


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def start_server(program, site):
    errors = open(site / "err.txt", "w")
    server = subprocess.Popen([program, "--serve=127.0.0.1:0", "src/", "out/"], cwd=site,
                              stdin=subprocess.DEVNULL, stderr=errors)
    end = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < end:
        said = (site / "err.txt").read_text()
        url = re.search(r"serving out/ at (http://\S+)", said)
        if url and "Ctrl-C ends" in said:
            return server, url.group(1)
        time.sleep(0.02)
    server.kill()
    raise SystemExit(f"compose-dir --serve did not start: {(site / 'err.txt').read_text()}")


def check_reloads(check, browser, site, url):
    long_page = "<div style=\"height:5000px\">long</div>"
    tall = browser.open_tab(url + "tall.html")
    other = browser.open_tab(url + "other.html")
    for name, tab in (("tall", tall), ("other", other)):
        if not check.expect(becomes(browser, tab, READY), f"{name}.html: the page or its event stream never opened"):
            return
        browser.evaluate(tab, "window.keptFromBefore = true")
    browser.evaluate(tall, "scrollTo(0, 1234)")

    write(site / "parts/foot.kel", "<p id=\"foot\">second foot</p>\n")
    check.expect(becomes(browser, tall, "document.getElementById('foot') && "
                         "document.getElementById('foot').textContent === 'second foot' && "
                         "window.keptFromBefore === undefined"),
                 "tall.html: its tab did not reload with the part saved")
    check.expect(becomes(browser, tall, "scrollY === 1234"),
                 f"tall.html: the scroll position was not kept: {browser.evaluate(tall, 'scrollY')}")
    check.expect(browser.evaluate(other, "window.keptFromBefore") is True,
                 "other.html: its tab reloaded, though its page did not change")
    check.expect(long_page in (site / "out/tall.html").read_text() and
                 "<script" not in (site / "out/tall.html").read_text(),
                 "out/tall.html: the page on disk is not the composed one")

    becomes(browser, tall, READY)
    browser.evaluate(tall, "window.keptFromBefore = true")
    write(site / "out/style.css", "p { color: green }\n")
    for name, tab in (("tall", tall), ("other", other)):
        check.expect(becomes(browser, tab, "window.keptFromBefore === undefined"),
                     f"{name}.html: its tab did not reload when a style sheet was written")


def check_overlay(check, browser, site, url):
    tab = browser.open_tab(url + "tall.html")
    if not check.expect(becomes(browser, tab, READY), "tall.html: the page or its event stream never opened"):
        return
    write(site / "parts/foot.kel", "<p id=\"foot\">broken <@?i nowhere@></p>\n")
    shown = ("(() => { const o = document.getElementById('kelmora-reports');"
             " return !!o && o.textContent.includes('parts/foot.kel:1:') &&"
             " o.textContent.includes('nowhere') && getComputedStyle(o).position === 'fixed'; })()")
    check.expect(becomes(browser, tab, shown),
                 "tall.html: no overlay with the part's mistake and its place after the broken save")
    write(site / "parts/foot.kel", "<p id=\"foot\">mended foot</p>\n")
    check.expect(becomes(browser, tab, "document.getElementById('foot') && "
                         "document.getElementById('foot').textContent === 'mended foot' && "
                         "!document.getElementById('kelmora-reports')"),
                 "tall.html: the overlay stayed after the part was mended")


def check_reload_under_load(check, browser, site, url):
    """200 clients holding their connection and 10 sending their request a
    byte a second do not keep a reload from arriving."""
    host, port = urllib.parse.urlsplit(url).hostname, urllib.parse.urlsplit(url).port
    tab = browser.open_tab(url + "other.html")
    if not check.expect(becomes(browser, tab, READY), "other.html: the page or its event stream never opened"):
        return
    browser.evaluate(tab, "window.keptFromBefore = true")
    idle = []
    for _ in range(200):
        client = socket.create_connection((host, port))
        client.sendall(b"GET /tall.html HTTP/1.1\r\nHost: x\r\n\r\n")
        idle.append(client)
    ending = threading.Event()

    def slow_client():
        with socket.create_connection((host, port)) as client:
            for byte in b"GET /other.html HTTP/1.1\r\nHost: x\r\n\r\n":
                if ending.wait(1):
                    return
                client.sendall(bytes([byte]))

    slow = [threading.Thread(target=slow_client) for _ in range(10)]
    for thread in slow:
        thread.start()
    try:
        write(site / "src/other.kel", "<html><body><p id=\"other\">other, saved under load</p></body></html>\n")
        check.expect(becomes(browser, tab, "document.getElementById('other') && "
                             "window.keptFromBefore === undefined"),
                     "other.html: no reload arrived with 200 clients connected and 10 slow ones")
    finally:
        ending.set()
        for thread in slow:
            thread.join()
        for client in idle:
            client.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--compose-dir", required=True)
    arguments = parser.parse_args()
    check = checks()
    with tempfile.TemporaryDirectory(prefix="kelmora-serve-") as scratch:
        site = pathlib.Path(scratch)
        write(site / "src/tall.kel", "<html><body><div style=\"height:5000px\">long</div>"
              "<@?s kel_include_path parts/@><@?i foot@></body></html>\n")
        write(site / "src/other.kel", "<html><body><p>other</p></body></html>\n")
        write(site / "parts/foot.kel", "<p id=\"foot\">first foot</p>\n")
        server, url = start_server(arguments.compose_dir, site)
        browser = devtools(arguments.chromium, site / "profile")
        try:
            check_reloads(check, browser, site, url)
            check_overlay(check, browser, site, url)
            check_reload_under_load(check, browser, site, url)
        finally:
            browser.close()
            server.send_signal(signal.SIGTERM)
            status = server.wait(timeout=WAIT_SECONDS)
        check.expect(status == 0, f"compose-dir --serve ended with status {status} on SIGTERM")
        if check.failures:
            sys.stderr.write((site / "err.txt").read_text())
    for failure in check.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
