#!/usr/bin/env python3
"""Runs resolver_bench in a network namespace of its own (loopback only) whose private
/etc/hosts lists the names it looks up, so that no lookup leaves the machine.

    bench/resolver_bench.py build/bench/resolver_bench [ARGUMENTS...]
    bench/resolver_bench.py --wine PREFIX build-windows/bench/resolver_bench.exe [ARGUMENTS...]

With --wine the Windows program runs under Wine with a server of its own in the namespace, on
a copy-on-write view (an overlay) of PREFIX, the build tree's booted prefix, which is left as it
was. ARGUMENTS go to the program: lookups per run, in flight, names (64 by default).
"""

import os
import shutil
import subprocess
import sys
import tempfile

MARK = "NIMBREL_RESOLVER_BENCH_NAMESPACE"
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "wine-run")


def main():
    if os.environ.get(MARK) != "1":
        as_root = os.getuid() == 0
        command = ["unshare"] + ([] if as_root else ["--map-root-user"]) + ["--net", "--mount",
                                                                            sys.executable] + sys.argv
        sys.exit(subprocess.run(command, env=dict(os.environ, **{MARK: "1"})).returncode)

    arguments = sys.argv[1:]
    prefix = None
    if arguments[0] == "--wine":
        prefix, arguments = arguments[1], arguments[2:]
    program, program_arguments = arguments[0], arguments[1:]
    names = int(program_arguments[2]) if len(program_arguments) > 2 else 64

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="nimbrel-resolver-bench-")
    view = os.path.join(root, "prefix")
    try:
        hosts = os.path.join(root, "hosts")
        with open(hosts, "w") as written:
            written.write("127.0.0.1 localhost\n::1 localhost\n")
            for i in range(names):
                written.write("127.0.0.%d host%d.nimbrel.test\n" % (i % 250 + 1, i))
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        if os.path.exists("/etc/resolv.conf"):
            resolver = os.path.join(root, "resolv.conf")
            with open(resolver, "w") as written:
                written.write("nameserver 127.0.0.1\n")
            subprocess.run(["mount", "--bind", resolver, "/etc/resolv.conf"], check=True)
        if prefix is None:
            sys.exit(subprocess.run([program] + program_arguments).returncode)
        for folder in ("upper", "work", "prefix"):
            os.mkdir(os.path.join(root, folder))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % (prefix, os.path.join(root, "upper"),
                                                                os.path.join(root, "work")), view],
                       check=True)
        code = subprocess.run([WINE_RUN, view, program] + program_arguments).returncode
        sys.exit(code)
    finally:
        if prefix is not None:
            subprocess.run([WINE_RUN, view, "--stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=view),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["umount", view], stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
