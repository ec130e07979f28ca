"""The browser's side of bench/run-serve-bench.sh, in headless Chromium driven
over its DevTools pipe (tests/e2e/devtools_pipe.py).

  reload_bench.py reload --chromium C --url URL --ready JS --save FILE --saves N
                         [--settle SECONDS]
      Opens a tab on URL, then N times: waits until the JavaScript expression
      JS is true in it (the page loaded and its live reload connected) and
      SECONDS more (0.2 unless given), saves FILE (appends a line of HTML
      with a mark of its own, then closes it) and waits for the first load
      event of the tab whose page holds that mark.
      Prints "MIN MEDIAN MAX" seconds from the save's close to the load event
      on one line, then the same figures taken from the page's own
      performance timing on a second, then on a third the medians of the
      four phases of that time (until the live reload's message arrived,
      until the tab asked for its page again, until the page was all in,
      until the load event) and how many saves' network events told them.
  reload_bench.py hold --chromium C --url URL --ready JS
      Opens a tab on URL, waits until JS is true in it, prints "ready" and
      keeps the tab open until SIGTERM.

The clock. The save's time is taken just before its close() begins (as
kel_bench watch takes it), on CLOCK_MONOTONIC and CLOCK_REALTIME. The first
figure is the timestamp of Page.loadEventFired: Chromium takes it from its
monotonic clock, which on Linux is CLOCK_MONOTONIC, so it is subtracted from
the save's CLOCK_MONOTONIC with no mapping at all (each one is checked to lie
between the save and the moment the event was read). The second figure is
performance.timeOrigin + the navigation entry's loadEventStart (both in
milliseconds since the epoch, as Chromium maps its monotonic clock to wall
time when the navigation starts) against the save's CLOCK_REALTIME: shown as a
cross-check, it carries the mapping's error and the timer's coarsening (a
tenth of a millisecond in a page that is not cross-origin isolated).
Exits 1, saying why, when a tab never gets ready or never reloads."""

import argparse
import os
import pathlib
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from devtools_pipe import devtools  # noqa: E402

# Bounds far above any reload's delay: a figure that takes them is a failure.
WAIT_SECONDS = 30

LOADED_AT = ("(() => { const n = performance.getEntriesByType('navigation')[0];"
             " return n && n.loadEventStart > 0 ? performance.timeOrigin + n.loadEventStart : null; })()")


def becomes(browser, session, expression):
    return browser.becomes(session, expression, WAIT_SECONDS, every=0.01)


def save(path, line):
    """Appends line to the file; the clocks just before its close."""
    descriptor = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(descriptor, line.encode())
        monotonic, realtime = time.clock_gettime(time.CLOCK_MONOTONIC), time.time_ns() / 1e9
    finally:
        os.close(descriptor)
    return monotonic, realtime


def ready_tab(browser, url, ready, timed):
    """A tab on url once ready is true in it; with its load and network
    events reported when timed."""
    session = browser.open_tab(url)
    if timed:
        browser.call("Page.enable", session)
        browser.call("Network.enable", session)
    if not becomes(browser, session, ready):
        raise SystemExit(f"{url}: the tab never got ready ({ready})")
    return session


def first(events, method, accept):
    for event in events:
        if event.get("method") == method and accept(event.get("params", {})):
            return event["params"]
    return None


def phases(events, saved, loaded):
    """Where the time from the save (saved) to the load event (loaded) went,
    by the tab's network events, all on the load event's clock: until the
    live reload's message arrived (Server-Sent Event or WebSocket frame),
    until the tab asked for its page again, until the page was all in, and
    until its load event; None where the events do not tell."""
    after = lambda at: lambda p: p.get("timestamp", 0) > at  # noqa: E731
    told = first(events, "Network.eventSourceMessageReceived", after(saved)) or \
        first(events, "Network.webSocketFrameReceived", after(saved))
    if told is None:
        return None
    asked = first(events, "Network.requestWillBeSent",
                  lambda p: p.get("type") == "Document" and p.get("timestamp", 0) > told["timestamp"])
    if asked is None:
        return None
    received = first(events, "Network.loadingFinished", lambda p: p.get("requestId") == asked["requestId"])
    if received is None or not told["timestamp"] <= asked["timestamp"] <= received["timestamp"] <= loaded:
        return None
    return (told["timestamp"] - saved, asked["timestamp"] - told["timestamp"],
            received["timestamp"] - asked["timestamp"], loaded - received["timestamp"])


def one_reload(browser, session, arguments, number):
    """The seconds from the save's close to the load of the first page that
    holds it, by the load event and by the page's timing, and the phases of
    that time. A server may reload a tab more than once for a save, the
    first time before its new page is made: loads without the save's mark
    are passed over."""
    mark = f"kelmora-bench-save-{os.getpid()}-{number}"
    browser.events.clear()
    saved, saved_wall = save(arguments.save, f"<p>{mark}</p>\n")
    end = time.monotonic() + WAIT_SECONDS
    last = saved
    while True:
        fired = browser.wait_event("Page.loadEventFired", session, lambda p: p.get("timestamp", 0) > last,
                                   max(0, end - time.monotonic()))
        seen = time.clock_gettime(time.CLOCK_MONOTONIC)
        if fired is None:
            raise SystemExit(f"{arguments.url}: no reload with save {number} within {WAIT_SECONDS} s")
        if not fired["timestamp"] <= seen:
            raise SystemExit(f"the load event's timestamp {fired['timestamp']} is not on this clock (read at {seen})")
        last = fired["timestamp"]
        try:
            if browser.evaluate(session, f"document.documentElement.outerHTML.includes('{mark}')") is True:
                break
        except RuntimeError:
            pass  # a later load has begun: the page it brings decides
    loaded_wall = browser.evaluate(session, LOADED_AT)
    timing = (loaded_wall / 1000 - saved_wall) if loaded_wall else float("nan")
    return fired["timestamp"] - saved, timing, phases(browser.events, saved, fired["timestamp"])


def spread(figures):
    return f"{min(figures):.4f} {statistics.median(figures):.4f} {max(figures):.4f}"


def reload_figures(browser, arguments):
    session = ready_tab(browser, arguments.url, arguments.ready, True)
    events, timings, parts = [], [], []
    for number in range(arguments.saves):
        time.sleep(arguments.settle)
        event, timing, phase = one_reload(browser, session, arguments, number)
        events.append(event)
        timings.append(timing)
        if phase:
            parts.append(phase)
        if not becomes(browser, session, arguments.ready):
            raise SystemExit(f"{arguments.url}: the tab did not get ready again after save {number}")
    print(spread(events))
    print(spread(timings))
    print(" ".join(f"{statistics.median(part):.4f}" for part in zip(*parts)) if parts else "? ? ? ?",
          f"{len(parts)}")


def hold(browser, arguments):
    ready_tab(browser, arguments.url, arguments.ready, False)
    print("ready", flush=True)
    # Whatever Chromium still says is read and dropped, so that its pipe
    # never fills.
    while True:
        browser.events.clear()
        browser.wait_event("", None, lambda params: False, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["reload", "hold"])
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--save")
    parser.add_argument("--saves", type=int, default=10)
    # The rest between a load and the next save, so that the page's own
    # scripts have settled: a server that gives its pages a Last-Modified
    # in whole seconds and answers 304 to a page made again in the same
    # second needs more than a second.
    parser.add_argument("--settle", type=float, default=0.2)
    arguments = parser.parse_args()
    if arguments.what == "reload" and not arguments.save:
        parser.error("reload needs --save")
    # An end asked for leaves through the finally below, which closes the browser.
    for ending in (signal.SIGTERM, signal.SIGINT):
        signal.signal(ending, lambda number, frame: sys.exit(0))
    with tempfile.TemporaryDirectory(prefix="kelmora-serve-bench-") as profile:
        browser = devtools(arguments.chromium, profile)
        try:
            (reload_figures if arguments.what == "reload" else hold)(browser, arguments)
        finally:
            browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
