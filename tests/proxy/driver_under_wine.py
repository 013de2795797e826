#!/usr/bin/env python3
"""The Windows engine driver under Wine, driven from Linux over loopback: a plain request from a
Linux client is forwarded to a Linux origin and recorded (a created and an updated event), and
the driver stops cleanly, printing its totals, when its standard input ends.

    driver_under_wine.py WINE_RUN ENGINE_DRIVER_EXE
    driver_under_wine.py --by-name WINE_RUN_SCRIPT PREFIX ENGINE_DRIVER_EXE

With --by-name the request names its origin by a host name that only the system's resolver
knows: the test runs in a network namespace of its own (loopback only) whose private /etc/hosts
names origin.nimbrel.test, while the Wine prefix's own hosts file does not. Under Wine the
system's resolver is the Linux one, so the origin answers only if the program asks the system
(GetAddrInfoExW) rather than reading the hosts file and the name servers itself. Wine runs in
the namespace with a server of its own, on a copy-on-write view of PREFIX (an overlay), so the
prefix itself is left as it was.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_http import Origin, send_through_proxy  # noqa: E402

TIMEOUT = 60  # a cold Wine prefix takes a while to start a program
ORIGIN_HOST = "origin.nimbrel.test"
NAMESPACE_MARK = "NIMBREL_DRIVER_NAMESPACE"


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def drive(launcher, driver, origin_host):
    """Starts the driver through `launcher` (a command list), sends one GET for
    http://origin_host:PORT/... through it, checks the reply and the two events, and stops it
    by ending its standard input."""
    origin = Origin(lambda path: b"origin saw " + path.encode())
    origin_port = origin.port
    process = subprocess.Popen(launcher + [driver, "--listen", "127.0.0.1", "--port", "0"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    timer = threading.Timer(TIMEOUT, process.kill)
    timer.start()
    try:
        first = process.stdout.readline().strip()
        if not first.startswith("listening on 127.0.0.1:"):
            fail("no listening line: " + repr(first))
        proxy_port = int(first.rsplit(":", 1)[1])

        authority = "%s:%d" % (origin_host, origin_port)
        reply = send_through_proxy(
            proxy_port, ("GET http://%s/from-linux HTTP/1.1\r\nHost: %s\r\n"
                         "Connection: close\r\n\r\n" % (authority, authority)).encode(), TIMEOUT)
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


def enter_namespace():
    """Runs this script again in a network and mount namespace of its own: root makes them
    directly, anyone else maps itself to root in a user namespace first."""
    as_root = os.getuid() == 0
    command = ["unshare"] + ([] if as_root else ["--map-root-user"]) + ["--net", "--mount",
                                                                        sys.executable] + sys.argv
    run = subprocess.run(command, env=dict(os.environ, **{NAMESPACE_MARK: "1"}), timeout=TIMEOUT * 4)
    sys.exit(run.returncode)


def by_name(wine_run, prefix, driver):
    hosts_of_prefix = os.path.join(prefix, "drive_c", "windows", "system32", "drivers", "etc", "hosts")
    if os.path.exists(hosts_of_prefix):
        with open(hosts_of_prefix) as listed:
            if ORIGIN_HOST in listed.read():
                fail("the prefix's own hosts file names " + ORIGIN_HOST)

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="nimbrel-driver-")
    view = os.path.join(root, "prefix")
    try:
        hosts = os.path.join(root, "hosts")
        with open(hosts, "w") as written:
            written.write("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n" % ORIGIN_HOST)
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        # Any other name fails at once on loopback, whatever resolver the machine names.
        if os.path.exists("/etc/resolv.conf"):
            resolver = os.path.join(root, "resolv.conf")
            with open(resolver, "w") as written:
                written.write("nameserver 127.0.0.1\n")
            subprocess.run(["mount", "--bind", resolver, "/etc/resolv.conf"], check=True)

        for folder in ("upper", "work", "prefix"):
            os.mkdir(os.path.join(root, folder))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % (prefix, os.path.join(root, "upper"),
                                                                os.path.join(root, "work")), view],
                       check=True)
        # The view is another folder to Wine: the server started for it here is this
        # namespace's own, apart from the one that serves the prefix outside.
        drive([wine_run, view], driver, ORIGIN_HOST)
    finally:
        subprocess.run([wine_run, view, "--stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=view),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["umount", view], stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


def main():
    if sys.argv[1] == "--by-name":
        if os.environ.get(NAMESPACE_MARK) != "1":
            enter_namespace()
        by_name(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        drive([sys.argv[1]], sys.argv[2], "127.0.0.1")


if __name__ == "__main__":
    main()
