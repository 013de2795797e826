#!/usr/bin/env python3
"""The Wine runner (cmake/wine-run and its watcher, cmake/wine-watch): a program's output passes
unchanged, Wine's own error lines are held back, and a program that ends with a nonzero code
before it printed anything is reported with its exit code and Wine's lines.

    wine_run_test.py split                                        the line splitter alone
    wine_run_test.py layout                                       the runner's address layout
    wine_run_test.py run WINE_RUN EXIT_OUTCOME_EXE MISSING_IMPORT_EXE   programs under Wine
"""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "..", "..", "cmake", "wine-watch")
RUNNER = os.path.join(HERE, "..", "..", "cmake", "wine-run")
ADDR_NO_RANDOMIZE = 0x0040000
TIMEOUT = 120  # a loaded machine starts a Wine program slowly
REPORT = "wine-run: %s ended with exit code %d before it printed anything"

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def load_watcher():
    loader = importlib.machinery.SourceFileLoader("wine_watch", WATCHER)
    spec = importlib.util.spec_from_loader("wine_watch", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# (standard error as the program and Wine wrote it, what passes, what is held)
SPLIT_CASES = [
    (b"own line\n", b"own line\n", b""),
    (b"0124:err:module:import_dll Library x.dll not found\n", b"",
     b"0124:err:module:import_dll Library x.dll not found\n"),
    (b"0030:0124:err:ole:start_rpcss failed\nown\n", b"own\n", b"0030:0124:err:ole:start_rpcss failed\n"),
    # The program's own lines that merely begin like Wine's.
    (b"err: not Wine's\n0000:err:no channel\nerrand\n", b"err: not Wine's\n0000:err:no channel\nerrand\n", b""),
    (b"0124:fixme:x:y passes as before\n", b"0124:fixme:x:y passes as before\n", b""),
    # Wine's line between two of the program's, and a last line without its newline.
    (b"first\n00ab:err:sync:wait x\nlast", b"first\nlast", b"00ab:err:sync:wait x\n"),
    (b"\n\n", b"\n\n", b""),
    # Before the first thread is set up, Wine's line has no number.
    (b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n", b"",
     b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n"),
]


def test_split():
    watcher = load_watcher()
    for text, passed_expected, held_expected in SPLIT_CASES:
        # Every way the pipe may cut the text in two, and byte by byte.
        cuts = [[text[:at], text[at:]] for at in range(len(text) + 1)]
        cuts.append([text[at:at + 1] for at in range(len(text))])
        for pieces in cuts:
            splitter = watcher.ErrorSplitter()
            passed = b"".join(splitter.feed(piece) for piece in pieces) + splitter.finish()
            held = bytes(splitter.wine_lines)
            check((passed, held) == (passed_expected, held_expected),
                  "%r cut as %r: passed %r, held %r" % (text, pieces, passed, held))
    # The program's own text is not held back until its line ends.
    splitter = watcher.ErrorSplitter()
    check(splitter.feed(b"Enter a value: ") == b"Enter a value: ", "a prompt without a newline was held")


def test_layout():
    """Wine is started with the address layout fixed: with it randomised, its loader's heap now
    and then lands on the page Wine maps at a fixed address, and the program never starts. A
    stand-in for wine shows the personality it was started with."""
    with tempfile.TemporaryDirectory() as folder:
        tools = os.path.join(folder, "bin")
        prefix = os.path.join(folder, "prefix")
        os.makedirs(tools)
        os.makedirs(prefix)
        # A prefix already booted, whose server already runs (so the runner starts none).
        open(os.path.join(prefix, "system.reg"), "w").close()
        for name, body in (("wine", "cat /proc/self/personality"), ("wineserver", "exit 1")):
            path = os.path.join(tools, name)
            with open(path, "w") as script:
                script.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        environment.pop("NIMBREL_WINE_FIXED_LAYOUT", None)
        result = subprocess.run([RUNNER, prefix, "program.exe"], env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        personality = result.stdout.decode().strip()
        check(result.returncode == 0 and personality and int(personality, 16) & ADDR_NO_RANDOMIZE,
              "wine started with personality %r (exit %d, %r)" % (personality, result.returncode, result.stderr))


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    # The C runtime writes text: its lines end in CR LF.
    return [result.returncode] + [output.replace(b"\r\n", b"\n").decode() for output in (result.stdout, result.stderr)]


def test_run(wine_run, outcome, missing_import):
    code, out, err = run([wine_run, outcome, "speak", "3"])
    check((code, out, err) == (3, "own output\n", "own error\n"),
          "a program that spoke, then failed: %r" % ((code, out, err),))

    code, out, err = run([wine_run, outcome, "silent", "0"])
    check((code, out, err) == (0, "", ""), "a silent success: %r" % ((code, out, err),))

    code, out, err = run([wine_run, outcome, "silent", "7"])
    check(code == 7 and out == "" and err == (REPORT % (outcome, 7)) + " (Wine said nothing)\n",
          "a silent failure: %r" % ((code, out, err),))

    # Wine's loader gives up on a missing library with STATUS_DLL_NOT_FOUND (c0000135), whose
    # low byte is the exit code; the reason is on Wine's error channel.
    code, out, err = run([wine_run, missing_import])
    lines = err.splitlines()
    check(code == 0x35 and out == "" and lines[:1] == [(REPORT % (missing_import, 0x35)) + "; Wine said:"]
          and any(":err:module:import_dll " in line and "absent_library.dll" in line for line in lines[1:]),
          "a program Wine could not start: %r" % ((code, out, err),))


def main():
    if sys.argv[1:2] == ["split"]:
        test_split()
    elif sys.argv[1:2] == ["layout"]:
        test_layout()
    elif sys.argv[1:2] == ["run"] and len(sys.argv) == 5:
        test_run(*sys.argv[2:5])
    else:
        sys.exit(__doc__)
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
