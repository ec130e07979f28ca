"""Headless Chromium driven through its DevTools protocol over a pipe
(--remote-debugging-pipe), shared by the browser checks and the preview's
benchmark."""

import json
import os
import select
import signal
import subprocess
import time

# How long close() waits for Chromium's helper processes to go.
CLOSE_SECONDS = 20


class devtools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON
    messages, each ended by a NUL byte, written to its descriptor 3 and
    read from its descriptor 4. Events that arrive while a call waits for
    its answer are kept, in order, for wait_event."""

    def __init__(self, chromium, profile):
        to_chromium, self._to = os.pipe()
        self._from, from_chromium = os.pipe()

        def descriptors():
            high_in, high_out = os.dup(to_chromium), os.dup(from_chromium)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-quic", "--remote-debugging-pipe",
                   f"--user-data-dir={profile}", "about:blank"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        # In a session of its own, so that its helper processes end with it.
        self.process = subprocess.Popen(command, preexec_fn=descriptors, close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(to_chromium)
        os.close(from_chromium)
        self._read = b""
        self._number = 0
        self.events = []

    def call(self, method, session=None, **params):
        self._number += 1
        message = {"id": self._number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._next(None)
            if answer.get("id") == self._number:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def wait_event(self, method, session, accept, seconds):
        """The parameters of the first event kept or arriving within seconds
        that is named method, comes from session and that accept takes, or
        None. Every event stays kept until the caller clears self.events."""
        end = time.monotonic() + seconds
        seen = 0
        while True:
            for index in range(seen, len(self.events)):
                event = self.events[index]
                if event.get("method") == method and event.get("sessionId") == session and \
                        accept(event.get("params", {})):
                    return event.get("params", {})
            seen = len(self.events)
            left = end - time.monotonic()
            if left <= 0:
                return None
            self._next(left)

    def _next(self, seconds):
        """The next message that answers a call (events are kept), or None
        when seconds pass first."""
        end = None if seconds is None else time.monotonic() + seconds
        while True:
            while b"\0" not in self._read:
                if end is not None:
                    left = end - time.monotonic()
                    if left <= 0 or not select.select([self._from], [], [], left)[0]:
                        return None
                chunk = os.read(self._from, 65536)
                if not chunk:
                    raise RuntimeError("chromium closed its DevTools pipe")
                self._read += chunk
            message, self._read = self._read.split(b"\0", 1)
            parsed = json.loads(message)
            if "id" in parsed:
                return parsed
            self.events.append(parsed)
            if end is not None:
                return {}

    def open_tab(self, url):
        target = self.call("Target.createTarget", url=url)["targetId"]
        return self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def becomes(self, session, expression, seconds, every=0.02):
        """Waits, up to seconds, until expression is true in the tab;
        whether it became so. A tab between two pages is asked again."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if self.evaluate(session, expression) is True:
                    return True
            except RuntimeError:
                pass
            time.sleep(every)
        return False

    def close(self):
        """Ends Chromium and every process it started, which may still be
        writing into its profile."""
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        deadline = time.monotonic() + CLOSE_SECONDS
        while time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        os.close(self._to)
        os.close(self._from)
