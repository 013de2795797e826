#!/usr/bin/env python3
"""Puts the proxy engine under descriptor and connection pressure on loopback and checks
that it keeps answering, printing its resident memory before, during and after.

  pressure.py --driver build/bench/engine_driver --mode clients [--count 200] [--nofile 64]
  pressure.py --driver build/bench/engine_driver --mode idle [--count 10000] [--rounds N]

clients: COUNT clients at once, each one request through the proxy to a loopback origin,
         with the engine's descriptor limit at NOFILE.
idle:    COUNT connections opened to the proxy and held without a byte; a request must
         still be answered while they are held and after they close.
Every wait is bounded; the script stops the engine and the origin itself.
"""

import argparse
import os
import resource
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from loopback_http import Origin, send_through_proxy  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def exchange(proxy_port, origin_port, timeout=30.0):
    """One GET through the proxy; the status code, or the error text."""
    try:
        data = send_through_proxy(
            proxy_port, f"GET http://127.0.0.1:{origin_port}/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(),
            timeout)
        if not data:
            return "closed without a reply"
        return int(data.split(b" ", 2)[1])
    except OSError as error:
        return type(error).__name__


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--mode", choices=["clients", "idle"], required=True)
    parser.add_argument("--count", type=int)
    parser.add_argument("--nofile", type=int)
    parser.add_argument("--rounds", type=int, default=1, help="repeat the pressure; RSS is printed after each")
    parser.add_argument("--engine-stderr", help="file for the engine's standard error (default: discarded)")
    args = parser.parse_args()
    count = args.count or (200 if args.mode == "clients" else 10000)
    nofile = args.nofile or (64 if args.mode == "clients" else count + 1024)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 4096)), hard))

    origin = Origin(lambda path: b"ok")
    origin_port = origin.port

    engine = subprocess.Popen(["prlimit", f"--nofile={nofile}:{nofile}", args.driver, "--listen", "127.0.0.1",
                               "--port", "0", "--quiet"], stdout=subprocess.PIPE, text=True,
                              stderr=open(args.engine_stderr, "w") if args.engine_stderr else subprocess.DEVNULL)
    try:
        line = engine.stdout.readline()
        proxy_port = int(line.rsplit(":", 1)[1])
        time.sleep(0.3)
        print(f"engine pid {engine.pid}, descriptor limit {nofile}, mode {args.mode}, count {count}")
        print(f"probe before: {exchange(proxy_port, origin_port)}")
        before = rss_kib(engine.pid)
        print(f"RSS before: {before} KiB, descriptors {descriptors(engine.pid)}")

        for round_number in range(1, args.rounds + 1):
            peak = [before]
            sampling = [True]

            def sample():
                while sampling[0]:
                    peak[0] = max(peak[0], rss_kib(engine.pid))
                    time.sleep(0.02)

            sampler = threading.Thread(target=sample)
            sampler.start()
            started = time.monotonic()
            if args.mode == "clients":
                results = [None] * count

                def one(i):
                    results[i] = exchange(proxy_port, origin_port, timeout=60.0)

                threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(120)
                tally = {}
                for result in results:
                    tally[str(result)] = tally.get(str(result), 0) + 1
                print(f"{count} clients done in {time.monotonic() - started:.1f} s: {tally}")
            else:
                held = []
                for _ in range(count):
                    held.append(socket.create_connection(("127.0.0.1", proxy_port), timeout=30))
                time.sleep(1.0)
                print(f"{len(held)} idle connections held after {time.monotonic() - started:.1f} s; "
                      f"engine descriptors {descriptors(engine.pid)}, RSS {rss_kib(engine.pid)} KiB")
                print(f"probe while held: {exchange(proxy_port, origin_port)}")
                for s in held:
                    s.close()
            sampling[0] = False
            sampler.join()
            print(f"RSS during (peak): {peak[0]} KiB")
            time.sleep(2.0)
            print(f"RSS after round {round_number}: {rss_kib(engine.pid)} KiB, descriptors {descriptors(engine.pid)}")

        time.sleep(2.0)
        print(f"probe after: {exchange(proxy_port, origin_port)}")
        time.sleep(0.5)
        print(f"RSS after: {rss_kib(engine.pid)} KiB, descriptors {descriptors(engine.pid)}")
        print(f"engine still running: {engine.poll() is None}")
    finally:
        engine.terminate()
        try:
            engine.wait(10)
        except subprocess.TimeoutExpired:
            engine.kill()
        origin.shutdown()


if __name__ == "__main__":
    sys.exit(main())
