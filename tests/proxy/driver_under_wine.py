#!/usr/bin/env python3
"""The Windows engine driver under Wine, driven from Linux over loopback: a plain request from a
Linux client is forwarded to a Linux origin and recorded (a created and an updated event), and
the driver stops cleanly, printing its totals, when its standard input ends.

    driver_under_wine.py WINE_RUN ENGINE_DRIVER_EXE
"""

import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_http import Origin, send_through_proxy  # noqa: E402

TIMEOUT = 60  # a cold Wine prefix takes a while to start a program


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def main():
    wine_run, driver = sys.argv[1], sys.argv[2]
    origin = Origin(lambda path: b"origin saw " + path.encode())
    origin_port = origin.port

    process = subprocess.Popen([wine_run, driver, "--listen", "127.0.0.1", "--port", "0"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    timer = threading.Timer(TIMEOUT, process.kill)
    timer.start()
    try:
        first = process.stdout.readline().strip()
        if not first.startswith("listening on 127.0.0.1:"):
            fail("no listening line: " + repr(first))
        proxy_port = int(first.rsplit(":", 1)[1])

        reply = send_through_proxy(
            proxy_port, ("GET http://127.0.0.1:%d/from-linux HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                         "Connection: close\r\n\r\n" % (origin_port, origin_port)).encode(), TIMEOUT)
        if not reply.startswith(b"HTTP/1.1 200") or not reply.endswith(b"origin saw /from-linux"):
            fail("unexpected reply: " + repr(reply[:200]))

        events = [json.loads(process.stdout.readline()) for _ in range(2)]
        if [e["event"] for e in events] != ["created", "updated"]:
            fail("unexpected events: " + repr(events))
        session = events[1]["session"]
        if session["status"] != 200 or session["path"] != "/from-linux" or session["method"] != "GET":
            fail("unexpected record: " + repr(session))

        # The end of standard input asks the driver to stop.
        process.stdin.close()
        rest = process.stdout.read()
        code = process.wait()
        if code != 0:
            fail("exit code %d after the input ended; output: %r" % (code, rest))
    finally:
        timer.cancel()
        if process.poll() is None:
            process.kill()
        origin.shutdown()


if __name__ == "__main__":
    main()
