#!/usr/bin/env python3
"""Compares two builds of the proxy engine under the same load, on the same machine, in one
run, with the runs of the two builds alternated so that both see the same machine state.

Every figure is printed next to its baseline from the same run:
  - plain HTTP, 32 connections: the rate through each build against the rate of the same
    load sent straight to the origin with a new connection per request (wrk with
    "Connection: close"), which is the design's limit since every proxied request opens a
    new upstream connection; and against the same new-connection load with the client
    closing first (http_load --client-closes), as the proxy does upstream: the closing side
    keeps the TIME_WAIT, and with every connection going to the one origin address the
    kernel's search for a free local port among them bounds that rate on loopback;
  - plain HTTP, 1 connection: the median latency through each build against the median of a
    request sent straight to the origin over a new connection (connect included);
  - the engine's CPU time per proxied request;
  - system calls per proxied request over a fixed number of requests (perf's syscall
    tracepoints for the totals, strace -c -f for the names);
  - peak resident memory of the engine;
  - the plain rate with the engine pinned to 1, 2, 4 and 8 CPUs;
  - HTTPS (each build's https_bench against its own new-TLS-per-request bound);
  - capture control's consumer (each build's capture_bench) against that build's plain rate.

The origin is nginx with one worker per CPU. Run bench/setup first. The load average is
printed with every round: the machine may be shared.

With --wide-ports the whole comparison runs in a network namespace of its own (unshare -n,
root only) whose local port range is 1024-65535 instead of the usual 28,232 ports, which
lifts the port-search bound above and shows what the engine itself sustains.

  bench/proxy_compare.py --base build-base --new build [--rounds 3] [--seconds 5]
                         [--skip pinned,syscalls,https,consumer] [--wide-ports]
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ORIGIN_BODY = "x" * 128


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_count():
    return len(os.sched_getaffinity(0))


class Origin:
    """nginx serving a fixed small answer on loopback, one worker per CPU."""

    def __init__(self, workdir):
        self.port = free_port()
        self.dir = os.path.join(workdir, "nginx")
        os.makedirs(self.dir, exist_ok=True)
        conf = os.path.join(self.dir, "nginx.conf")
        temp_paths = "".join(
            f"  {name}_temp_path {self.dir}/{name};\n" for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
        )
        with open(conf, "w") as f:
            f.write(
                f"""worker_processes {cpu_count()};
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  default_type text/plain;
  keepalive_requests 10000000;
{temp_paths}  server {{
    listen 127.0.0.1:{self.port} backlog=8192;
    location / {{ return 200 "{ORIGIN_BODY}"; }}
  }}
}}
"""
            )
        self.process = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf], stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Engine:
    """One build's engine_driver, optionally pinned to CPUs."""

    def __init__(self, build, cpus=None, store=False):
        command = [os.path.join(build, "bench", "engine_driver"), "--listen", "127.0.0.1", "--port", "0"]
        command.append("--store" if store else "--quiet")
        if cpus:
            command = ["taskset", "-c", cpus] + command
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on .*:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"engine_driver of {build} did not start: {line!r}")
        self.port = int(match.group(1))
        self.pid = self.process.pid
        if cpus:
            # taskset execs the driver in place: the pid stays the driver's.
            pass

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_rss_mib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()


def wrk(port, seconds, connections, threads, proxy_origin=None, close=False):
    command = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{int(seconds)}s"]
    script = None
    if close:
        command += ["-H", "Connection: close"]
    if proxy_origin:
        script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
        script.write(f'wrk.path = "http://127.0.0.1:{proxy_origin}/item?id=1"\n')
        script.close()
        command += ["-s", script.name]
    command.append(f"http://127.0.0.1:{port}/item?id=1")
    output = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60).stdout
    if script:
        os.unlink(script.name)
    match = re.search(r"Requests/sec:\s+([\d.]+)", output)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", output)
    if errors and not close:
        sys.stderr.write(f"wrk reported: {errors.group(0)}\n")
    return float(match.group(1)) if match else 0.0


def http_load(build, port, target, connections=1, requests=None, seconds=None, new_connection=False,
              client_closes=False):
    command = [os.path.join(build, "bench", "http_load"), "--port", str(port), "--target", target,
               "--connections", str(connections)]
    if requests:
        command += ["--requests", str(requests)]
    if seconds:
        command += ["--seconds", str(seconds)]
    if client_closes:
        command.append("--client-closes")
    elif new_connection:
        command.append("--new-connection")
    output = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
    fields = output.split()
    return {fields[i]: float(fields[i + 1]) for i in range(0, len(fields) - 1, 2)}


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def enter_wide_port_namespace(argv):
    """Re-runs this script in a network namespace of its own with the widest port range."""
    if os.environ.get("NIMBREL_COMPARE_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
            f.write("1024 65535")
        return
    if not shutil.which("unshare") or not shutil.which("ip"):
        sys.exit("--wide-ports needs unshare and ip: run bench/setup")
    env = dict(os.environ, NIMBREL_COMPARE_NETNS="1")
    os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__)] + argv, env)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else 0.0


def fmt_runs(values, form="{:.0f}"):
    return "[" + ", ".join(form.format(v) for v in values) + "]"


def syscalls_per_request(build, load_build, origin_port, connections, requests, workdir, tool):
    """Counts the engine's system calls over a fixed number of proxied requests: with perf's
    syscall tracepoints (cheap, totals and futex), or with strace -c -f (by name, but slow
    enough to change how calls batch under load)."""
    engine = Engine(build)
    target = f"http://127.0.0.1:{origin_port}/item?id=1"
    http_load(load_build, engine.port, target, connections=connections, seconds=0.5)
    out = os.path.join(workdir, f"{tool}-{os.path.basename(build)}-{connections}.txt")
    if tool == "perf":
        command = ["perf", "stat", "-x", ",", "-o", out, "-e", "raw_syscalls:sys_enter", "-e",
                   "syscalls:sys_enter_futex", "-p", str(engine.pid)]
    else:
        command = ["strace", "-c", "-f", "-o", out, "-p", str(engine.pid)]
    tracer = subprocess.Popen(command, stderr=subprocess.DEVNULL)
    time.sleep(1.5)  # attaching to every thread takes a moment
    result = http_load(load_build, engine.port, target, connections=connections, requests=requests)
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=30)
    engine.stop()
    calls = {}
    with open(out) as f:
        for line in f:
            if tool == "perf":
                parts = line.strip().split(",")
                if len(parts) > 2 and parts[0].isdigit():
                    name = "total" if parts[2] == "raw_syscalls:sys_enter" else parts[2].split("sys_enter_")[-1]
                    calls[name] = int(parts[0])
            else:
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                    calls[parts[-1]] = int(parts[3])
    if tool == "strace":
        calls["total"] = sum(calls.values())
    done = result.get("requests", 0) or 1
    return {name: count / done for name, count in calls.items()}, done


def run_https_bench(build, connections, seconds):
    command = [os.path.join(build, "bench", "https_bench"), "--seconds", str(seconds), "--connections",
               str(connections), "--samples", "10"]
    output = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
    figures = {}
    for key, label in (("bound", "bound: new TLS straight to upstream"), ("per_tunnel", "proxy: many requests per tunnel"),
                       ("new_tunnel", "proxy: new tunnel per request")):
        match = re.search(re.escape(label) + r"\s+([\d.]+) req/s\s+p50\s+([\d.]+) us", output)
        if match:
            figures[key] = float(match.group(1))
            figures[key + "_p50_us"] = float(match.group(2))
    return figures


def run_capture_bench(build):
    output = subprocess.run([os.path.join(build, "bench", "capture_bench"), "100000"], capture_output=True,
                            text=True, timeout=600).stdout
    match = re.search(r"senders=8\s+sessions=\d+\s+([\d.]+) sessions/s", output)
    return float(match.group(1)) if match else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="build folder of the baseline")
    parser.add_argument("--new", required=True, help="build folder of the change")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--skip", default="", help="comma-separated: pinned,syscalls,https,consumer")
    parser.add_argument("--wide-ports", action="store_true",
                        help="run in a network namespace of its own with local ports 1024-65535 (root)")
    args = parser.parse_args()
    if args.wide_ports:
        enter_wide_port_namespace(sys.argv[1:])
    skip = set(filter(None, args.skip.split(",")))
    for tool in ("nginx", "wrk", "strace", "perf", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run bench/setup")
    builds = {"base": args.base, "new": args.new}
    # The newer load client and benches are used against both engines.
    load_build = args.new
    workdir = tempfile.mkdtemp(prefix="nimbrel-compare-")
    origin = Origin(workdir)
    target = f"http://127.0.0.1:{origin.port}/item?id=1"
    cpus = cpu_count()
    wrk_threads = min(4, cpus)
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        port_range = "-".join(f.read().split())
    print(f"proxy_compare: {cpus} CPUs, nginx origin with {cpus} workers on port {origin.port}, "
          f"{args.rounds} rounds of {args.seconds:.0f} s, wrk with {wrk_threads} threads, local ports "
          f"{port_range}{' (own network namespace)' if args.wide_ports else ''}")
    print(f"  base = {args.base}, new = {args.new}; runs alternate base/new, figures are medians\n", flush=True)

    runs = {name: {"rate32": [], "p50": [], "rss": [], "cpu_us": []} for name in builds}
    direct = {"close32": [], "client_closes32": [], "keep32": [], "p50_new": [], "p50_keep": []}
    loads = []
    try:
        for round_index in range(args.rounds):
            order = ["base", "new"] if round_index % 2 == 0 else ["new", "base"]
            loads.append(load_average())
            direct["close32"].append(wrk(origin.port, args.seconds, 32, wrk_threads, close=True))
            direct["client_closes32"].append(http_load(load_build, origin.port, "/item?id=1", connections=32,
                                                       seconds=args.seconds, new_connection=True,
                                                       client_closes=True).get("rate", 0.0))
            direct["keep32"].append(wrk(origin.port, args.seconds, 32, wrk_threads))
            direct["p50_new"].append(http_load(load_build, origin.port, "/item?id=1", requests=3000,
                                               new_connection=True)["p50_ms"])
            direct["p50_keep"].append(http_load(load_build, origin.port, "/item?id=1", requests=3000)["p50_ms"])
            for name in order:
                engine = Engine(builds[name])
                http_load(load_build, engine.port, target, connections=8, seconds=0.5)
                cpu_before = engine.cpu_seconds()
                rate = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
                runs[name]["cpu_us"].append((engine.cpu_seconds() - cpu_before) / max(rate * args.seconds, 1) * 1e6)
                runs[name]["rate32"].append(rate)
                runs[name]["p50"].append(http_load(load_build, engine.port, target, requests=3000)["p50_ms"])
                runs[name]["rss"].append(engine.peak_rss_mib())
                engine.stop()
            print(f"  round {round_index + 1} (load {loads[-1]} at its start): direct close "
                  f"{direct['close32'][-1]:.0f}/s, client closes {direct['client_closes32'][-1]:.0f}/s, "
                  + ", ".join(f"{n} {runs[n]['rate32'][-1]:.0f}/s p50 {runs[n]['p50'][-1]:.3f} ms" for n in builds),
                  flush=True)

        close32 = median(direct["close32"])
        client_closes32 = median(direct["client_closes32"])
        p50_new = median(direct["p50_new"])
        print("\nPlain HTTP, 32 connections (wrk), 128-byte answers:")
        print(f"  direct, keep-alive                   {median(direct['keep32']):9.0f} req/s  runs {fmt_runs(direct['keep32'])}")
        print(f"  direct, new connection per request   {close32:9.0f} req/s  runs {fmt_runs(direct['close32'])}")
        print(f"  direct, new connection, client closes{client_closes32:9.0f} req/s  "
              f"runs {fmt_runs(direct['client_closes32'])}")
        for name in builds:
            rate = median(runs[name]["rate32"])
            print(f"  through {name:4}                         {rate:9.0f} req/s  runs {fmt_runs(runs[name]['rate32'])}"
                  f"  = {rate / close32:.2f}x direct new-connection (target >= 0.50), "
                  f"{rate / max(client_closes32, 1):.2f}x client-closes")
        print("  engine CPU per proxied request (user + system, from /proc):")
        for name in builds:
            print(f"    {name:4} {median(runs[name]['cpu_us']):6.1f} us  runs {fmt_runs(runs[name]['cpu_us'], '{:.1f}')}")
        print("\nPlain HTTP, 1 connection, median latency (3000 requests):")
        print(f"  direct, keep-alive                   {median(direct['p50_keep']):.3f} ms")
        print(f"  direct, new connection (connect in)  {p50_new:.3f} ms  runs {fmt_runs(direct['p50_new'], '{:.3f}')}")
        for name in builds:
            p50 = median(runs[name]["p50"])
            print(f"  through {name:4}                         {p50:.3f} ms  runs {fmt_runs(runs[name]['p50'], '{:.3f}')}"
                  f"  = {p50 - p50_new:+.3f} ms over direct new-connection (target <= +0.150)")
        print("\nPeak resident memory of the engine over its runs:")
        for name in builds:
            print(f"  {name:4} {max(runs[name]['rss']):6.1f} MiB")

        if "syscalls" not in skip:
            print(f"\nSystem calls per proxied request, whole engine process, fixed request count, "
                  f"load {load_average()}:")
            for tool in ("perf", "strace"):
                for connections, requests in ((32, 20000), (1, 3000)):
                    for name in builds:
                        per, done = syscalls_per_request(builds[name], load_build, origin.port, connections,
                                                         requests, workdir, tool)
                        top = sorted(((k, v) for k, v in per.items() if k != "total"), key=lambda item: -item[1])[:9]
                        detail = ("; " + ", ".join(f"{k} {v:.2f}" for k, v in top)) if tool == "strace" else ""
                        print(f"  {tool:6} {name:4} {connections:2} conn: {per.get('total', 0):5.1f} calls/request, "
                              f"futex {per.get('futex', 0):.2f}  ({int(done)} requests{detail})", flush=True)

        if "pinned" not in skip:
            print(f"\nPlain HTTP, 32 connections, engine pinned with taskset (load and origin unpinned), "
                  f"load {load_average()}:")
            for count in (1, 2, 4, 8):
                if count > cpus:
                    continue
                cpu_list = f"0-{count - 1}"
                figures = {}
                for name in (["base", "new"] if count % 2 else ["new", "base"]):
                    engine = Engine(builds[name], cpus=cpu_list)
                    http_load(load_build, engine.port, target, connections=8, seconds=0.5)
                    figures[name] = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
                    engine.stop()
                print(f"  {count} CPU{'s' if count > 1 else ' '}: base {figures['base']:8.0f} req/s   new "
                      f"{figures['new']:8.0f} req/s   new/base {figures['new'] / max(figures['base'], 1):.2f}",
                      flush=True)

        if "https" not in skip:
            print(f"\nHTTPS (each build's https_bench, against its own new-TLS-per-request bound), "
                  f"load {load_average()}:")
            https = {name: [] for name in builds}
            https1 = {name: [] for name in builds}
            for round_index in range(args.rounds):
                for name in (["base", "new"] if round_index % 2 == 0 else ["new", "base"]):
                    https[name].append(run_https_bench(builds[name], 32, args.seconds))
                    https1[name].append(run_https_bench(builds[name], 1, args.seconds))
            for name in builds:
                per_tunnel = median([f.get("per_tunnel", 0) / max(f.get("bound", 1), 1) for f in https[name]])
                new_tunnel = median([f.get("new_tunnel", 0) / max(f.get("bound", 1), 1) for f in https[name]])
                p50 = median([f.get("per_tunnel_p50_us", 0) / max(f.get("bound_p50_us", 1), 1) for f in https1[name]])
                print(f"  {name:4} 32 conn: bound {median([f.get('bound', 0) for f in https[name]]):7.0f}/s, "
                      f"one tunnel {per_tunnel:.2f}x (>= 0.80), new tunnel {new_tunnel:.2f}x (>= 0.40); "
                      f"1 conn one tunnel p50 {p50:.2f}x bound p50 (<= 1.20)", flush=True)

        if "consumer" not in skip:
            print(f"\nCapture control's consumer (capture_bench, 8 senders, store full) against the plain rate, "
                  f"load {load_average()}:")
            for name in builds:
                sessions = median([run_capture_bench(builds[name]) for _ in range(args.rounds)])
                rate = median(runs[name]["rate32"])
                print(f"  {name:4} {sessions:8.0f} sessions/s = {sessions / max(rate, 1):.2f}x its plain rate at 32 "
                      f"connections (target >= 2)")
            engine = Engine(args.new, store=True)
            http_load(load_build, engine.port, target, connections=8, seconds=0.5)
            stored = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
            engine.stop()
            print(f"  new with every event stored and serialised by the real consumer: {stored:.0f} req/s "
                  f"({stored / max(median(runs['new']['rate32']), 1):.2f}x its counting-only rate)")
    finally:
        origin.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
