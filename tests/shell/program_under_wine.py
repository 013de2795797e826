#!/usr/bin/env python3
"""The Windows program itself under Wine, where the WebView2 runtime is not installed: with its
standard output and error redirected it writes the start-up lines "builder start" and "setup
start" in that order (each ending in LF alone), then says on standard error and in a message box
that the runtime is missing, and once the box is closed it exits with the start-up fault's code
101, without touching the user's proxy settings and without leaving a process behind.

    program_under_wine.py WINE_DESKTOP_RUN NIMBREL_CAPTURE_EXE CLOSE_MESSAGE_BOX_EXE

WINE_DESKTOP_RUN runs Windows programs in a prefix whose desktop is on the display (DISPLAY).
"""

import os
import re
import subprocess
import sys
import tempfile
import time

TIMEOUT = 90  # a cold Wine prefix takes a while to start a program
FAULT_EXIT_CODE = 101
BOX_TITLE = "Nimbrel Capture"
SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
TRACE = re.compile(rb"^\[nimbrel-startup\] [1-9][0-9]* (.*)$")
# Lines Wine itself prints on standard error (Debian's notice about the missing 32-bit part).
WINE_NOISE = re.compile(r"wine32 is missing|multiarch|apt-get install wine32|dpkg --add-architecture|^\s*$")


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def proxy_settings(wine_run):
    result = subprocess.run([wine_run, "reg", "query", SETTINGS_KEY], capture_output=True, text=True,
                            timeout=TIMEOUT)
    return sorted(line.strip() for line in result.stdout.splitlines()
                  if line.strip().startswith(("ProxyEnable", "ProxyServer")))


def program_processes(program):
    found = subprocess.run(["pgrep", "-f", os.path.basename(program)], capture_output=True, text=True)
    return [pid for pid in found.stdout.split() if int(pid) != os.getpid()]


def main():
    wine_run, program, closer = sys.argv[1:4]
    if not os.environ.get("DISPLAY"):
        fail("no display: run under xvfb-run (scripts/test does)")
    before = proxy_settings(wine_run)
    with tempfile.TemporaryDirectory() as folder:
        out_path, err_path = os.path.join(folder, "out"), os.path.join(folder, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([wine_run, program], stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                box = subprocess.run([wine_run, closer, BOX_TITLE, str(TIMEOUT)], capture_output=True,
                                     timeout=TIMEOUT + 30)
                if box.returncode != 0:
                    fail("no message box titled %r appeared (closer exit %d)" % (BOX_TITLE, box.returncode))
                code = process.wait(timeout=TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
        output = open(out_path, "rb").read()
        errors = open(err_path, "rb").read().decode("utf-8", "replace")

    box_text = box.stdout.decode("utf-8", "replace")
    if code != FAULT_EXIT_CODE:
        fail("exit code %d, expected %d; stderr: %r" % (code, FAULT_EXIT_CODE, errors))
    if b"\r" in output:
        fail("a start-up line ends in CR LF: %r" % output)
    stages = []
    for line in output.split(b"\n")[:-1]:
        match = TRACE.match(line)
        if not match:
            fail("not a start-up line: %r" % line)
        stages.append(match.group(1).decode())
    if stages != ["builder start", "setup start"]:
        fail("start-up stages %r" % stages)
    own = [line for line in errors.splitlines() if not WINE_NOISE.search(line)]
    message = "\n".join(own)
    if not message.startswith("Failed to setup app: ") or "WebView2" not in message:
        fail("standard error says %r" % message)
    if box_text.strip() != message.strip():
        fail("the message box says %r, standard error %r" % (box_text, message))
    after = proxy_settings(wine_run)
    if after != before:
        fail("proxy settings changed: %r -> %r" % (before, after))
    deadline = time.monotonic() + 10
    while program_processes(program) and time.monotonic() < deadline:
        time.sleep(0.2)
    if program_processes(program):
        fail("the program is still running: %r" % program_processes(program))
    print("the program said in a box and on standard error: " + message)


if __name__ == "__main__":
    main()
