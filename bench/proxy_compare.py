#!/usr/bin/env python3
"""Compares two builds of the proxy engine under the same load, on the same machine, in one
run, with the runs of the two builds alternated so that both see the same machine state.

Every figure is printed next to its baseline from the same run:
  small  plain HTTP, 32 connections: the rate through each build against the rate of the
         same load sent straight to the origin with a new connection per request (wrk with
         "Connection: close"), which is the design's limit since every proxied request opens
         a new upstream connection; and against the same new-connection load with the
         client closing first (http_load --client-closes), as the proxy does upstream: the
         closing side keeps the TIME_WAIT, and with every connection going to the one origin
         address the kernel's search for a free local port among them bounds that rate on
         loopback; plain HTTP, 1 connection: the median latency through each build against
         the median of a request sent straight to the origin over a new connection (connect
         included); the engine's CPU time per proxied request; its peak resident memory;
  syscalls  system calls per proxied small request over a fixed number of requests (perf's
         syscall tracepoints for the totals, strace -c -f for the names);
  pinned the plain rate with the engine pinned to 1, 2, 4 and 8 CPUs;
  https  HTTPS (each build's https_bench against its own new-TLS-per-request bound);
  consumer  capture control's consumer (each build's capture_bench) against the plain rate;
  bodies 64 KiB, 1 MiB and 10 MiB down and 10 MiB up, plain and HTTPS, against the same
         exchange made straight to the origin over a new connection (a new TLS connection
         for HTTPS), as the proxy makes upstream: the median time at 1 connection (as a
         throughput ratio), the 64 KiB rate at 32 connections, the engine's CPU per exchange;
         system calls per 64 KiB and per 10 MiB exchange (perf and strace -c -f); the
         engine's resident memory idle, at its peak with one 10 MiB body in flight, and two
         seconds after ten 10 MiB exchanges; and one 100 MiB download. The parts can be
         chosen alone: body-plain, body-https, body-syscalls, body-rss, body-100m.

The origin is nginx with one worker per CPU, plain and TLS (a certificate from a private
authority of this run, which the engines are told to trust), serving files of each body
size from a temporary folder and reading uploads over TLS whole before it answers; plain
uploads go to http_load --serve, which reads them faster than nginx does. Run bench/setup
first. The load average is printed with every round: the machine may be shared.

The whole comparison runs in a network namespace of its own (unshare -n, loopback up) with a
private hosts file bound over /etc/hosts (unshare -m): no lookup or connection can leave the
machine. With --wide-ports the namespace's local port range is 1024-65535 instead of the
usual 28,232 ports, which lifts the port-search bound above and shows what the engine itself
sustains.

  bench/proxy_compare.py --base build-base --new build [--rounds 3] [--seconds 5]
                         [--cases small,syscalls,pinned,https,consumer,bodies]
                         [--skip CASES] [--load-build BUILD] [--wide-ports]

The load clients (http_load) come from --load-build, by default the --new build. Comparing a
build with itself (--base build --new build) shows the run-to-run spread.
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
KIB = 1024
MIB = 1024 * 1024

# Every case by name; a group name stands for its members.
CASES = ["small", "syscalls", "pinned", "https", "consumer", "body-plain", "body-https", "body-syscalls",
         "body-rss", "body-100m"]
GROUPS = {"bodies": ["body-plain", "body-https", "body-syscalls", "body-rss", "body-100m"]}
NAMESPACE_MARK = "NIMBREL_COMPARE_NETNS"
PRIVATE_HOSTS = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_count():
    return len(os.sched_getaffinity(0))


def body_path(size):
    return f"/body/{size}"


def size_label(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"


def make_certificates(folder):
    """A private authority of this run and the origin's certificate for 127.0.0.1 (P-256, as
    the engine's own host certificates), made with the openssl tool."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, name) for name in ("origin.key", "origin.csr", "origin.pem"))
    extensions = os.path.join(folder, "origin.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for command in (
        ["openssl", "req", "-x509", *new_key, "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj",
         "/CN=Nimbrel bench origin authority", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", *new_key, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
         "-days", "2", "-extfile", extensions],
    ):
        subprocess.run(command, check=True, capture_output=True)
    return ca_pem, pem, key


class Origin:
    """nginx on loopback, one worker per CPU: a fixed small answer at /item, files of the
    body sizes at /body/SIZE, uploads read whole at /upload (the mirror directive makes it
    read the body before the answer), plain and over TLS; and, given a load build, its
    http_load --serve as the origin of plain uploads."""

    def __init__(self, workdir, body_sizes, load_build=None):
        self.port = free_port()
        self.tls_port = free_port()
        self.dir = os.path.join(workdir, "nginx")
        os.makedirs(self.dir, exist_ok=True)
        files = os.path.join(self.dir, "body")
        os.makedirs(files, exist_ok=True)
        # nginx's workers run as an unprivileged user: they must reach the files.
        for folder in (workdir, self.dir, files):
            os.chmod(folder, 0o755)
        block = os.urandom(MIB)
        for size in body_sizes:
            with open(os.path.join(files, str(size)), "wb") as f:
                for at in range(0, size, MIB):
                    f.write(block[: min(MIB, size - at)])
        self.ca_pem, cert, key = make_certificates(self.dir)
        largest_upload = max(body_sizes + [MIB])
        conf = os.path.join(self.dir, "nginx.conf")
        temp_paths = "".join(
            f"  {name}_temp_path {self.dir}/{name};\n" for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
        )
        locations = f"""    root {self.dir};
    location / {{ return 200 "{ORIGIN_BODY}"; }}
    location /body/ {{ }}
    location = /upload {{
      client_max_body_size {largest_upload + MIB};
      client_body_buffer_size {largest_upload + MIB};
      mirror /read-whole;
      mirror_request_body on;
      return 200 "ok";
    }}
    location = /read-whole {{ internal; return 204; }}
"""
        with open(conf, "w") as f:
            f.write(
                f"""worker_processes {cpu_count()};
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  default_type application/octet-stream;
  keepalive_requests 10000000;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=64;
{temp_paths}  server {{
    listen 127.0.0.1:{self.port} backlog=8192;
{locations}  }}
  server {{
    listen 127.0.0.1:{self.tls_port} ssl backlog=8192;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
{locations}  }}
}}
"""
            )
        self.process = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf], stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                socket.create_connection(("127.0.0.1", self.tls_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("nginx did not start")
        # nginx reads a plain upload in reads of a few KiB and takes about twice as long as a
        # reader with large reads: plain uploads go to the load client's own origin instead.
        self.uploads = None
        if load_build:
            self.uploads = subprocess.Popen([os.path.join(load_build, "bench", "http_load"), "--serve", "--port", "0"],
                                            stdout=subprocess.PIPE, text=True)
            match = re.search(r"listening on .*:(\d+)", self.uploads.stdout.readline())
            if not match:
                self.stop()
                raise RuntimeError("the upload origin (http_load --serve) did not start")
            self.upload_port = int(match.group(1))

    def stop(self):
        if self.uploads:
            self.uploads.kill()
            self.uploads.wait()
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Engine:
    """One build's engine_driver, optionally pinned to CPUs, with a temporary folder of its
    own (where it keeps its root certificate) and trusting the origin's authority."""

    def __init__(self, build, workdir, cpus=None, store=False, trust_pem=None):
        command = [os.path.join(build, "bench", "engine_driver"), "--listen", "127.0.0.1", "--port", "0"]
        command.append("--store" if store else "--quiet")
        if trust_pem:
            command += ["--trust-pem", trust_pem]
        if cpus:
            # taskset execs the driver in place: the pid stays the driver's.
            command = ["taskset", "-c", cpus] + command
        # One folder per build: two builds never share a root certificate.
        self.temp = os.path.join(workdir, "engine-" + os.path.abspath(build).strip("/").replace("/", "-"))
        os.makedirs(self.temp, exist_ok=True)
        env = dict(os.environ, TMPDIR=self.temp)
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        env=env)
        line = self.process.stdout.readline()
        match = re.search(r"listening on .*:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"engine_driver of {build} did not start: {line!r}")
        self.port = int(match.group(1))
        self.pid = self.process.pid

    def root_pem(self, tls_port):
        """The engine's root certificate, made by its first CONNECT if it has none yet."""
        path = os.path.join(self.temp, "nimbrel-capture-ca", "ca_cert.pem")
        if not os.path.exists(path):
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                s.sendall(f"CONNECT 127.0.0.1:{tls_port} HTTP/1.1\r\nHost: 127.0.0.1:{tls_port}\r\n\r\n".encode())
                answer = b""
                while b"\r\n\r\n" not in answer:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
        deadline = time.time() + 10
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.05)
        return path

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def status_mib(self, field):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return 0

    def peak_rss_mib(self):
        return self.status_mib("VmHWM")

    def rss_mib(self):
        return self.status_mib("VmRSS")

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


def run_http_load(build, arguments, timeout=900):
    """Runs http_load with raw arguments and returns its figures by name."""
    command = [os.path.join(build, "bench", "http_load")] + [str(a) for a in arguments]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if result.stderr.strip():
        sys.stderr.write(result.stderr)
    fields = result.stdout.split()
    return {fields[i]: float(fields[i + 1]) for i in range(0, len(fields) - 1, 2)}


def http_load(build, port, target, connections=1, requests=None, seconds=None, new_connection=False,
              client_closes=False):
    arguments = ["--port", port, "--target", target, "--connections", connections]
    if requests:
        arguments += ["--requests", requests]
    if seconds:
        arguments += ["--seconds", seconds]
    if client_closes:
        arguments.append("--client-closes")
    elif new_connection:
        arguments.append("--new-connection")
    return run_http_load(build, arguments, timeout=600)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def enter_own_namespace(argv, wide_ports):
    """Re-runs this script in network and mount namespaces of its own: loopback only, and a
    private hosts file over /etc/hosts so that no name falls through to the machine's
    resolver and no other run's host names are seen or touched."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        hosts = tempfile.NamedTemporaryFile("w", prefix="nimbrel-compare-hosts-", delete=False)
        hosts.write(PRIVATE_HOSTS)
        hosts.close()
        os.chmod(hosts.name, 0o644)
        subprocess.run(["mount", "--bind", hosts.name, "/etc/hosts"], check=True)
        os.unlink(hosts.name)  # the mount keeps it while the namespace lives
        interfaces = sorted(name for _, name in socket.if_nameindex())
        if interfaces != ["lo"]:
            sys.exit(f"the network namespace has more than loopback: {interfaces}")
        if wide_ports:
            with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
                f.write("1024 65535")
        return
    if not shutil.which("unshare") or not shutil.which("ip"):
        sys.exit("unshare and ip are missing: run bench/setup")
    if wide_ports and os.geteuid() != 0:
        sys.exit("--wide-ports needs root")
    command = ["unshare", "-n", "-m", "--propagation", "private"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    os.execvpe("unshare", command + [sys.executable, os.path.abspath(__file__)] + argv, env)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else 0.0


def row(label):
    """A report line's label, indented, in the column the figures line up after."""
    return f"  {label:<37}"


def fmt_runs(values, form="{:.0f}"):
    return "[" + ", ".join("failed" if v is None else form.format(v) for v in values) + "]"


def count_syscalls(build, load_build, load_arguments, warm_arguments, workdir, tool, label, trust_pem=None,
                   tls_port=None):
    """Counts the engine's system calls over the fixed number of exchanges `load_arguments`
    asks for: with perf's syscall tracepoints (cheap, totals and futex), or with strace -c -f
    (by name, but slow enough to change how calls batch under load). Returns the calls per
    exchange by name ("total" for all) and the exchanges done. In the arguments, ENGINE
    stands for the engine's port and ENGINE_ROOT for its root certificate (made through a
    first CONNECT to `tls_port`)."""
    engine = Engine(build, workdir, trust_pem=trust_pem)
    places = {"ENGINE": engine.port}
    if tls_port:
        places["ENGINE_ROOT"] = engine.root_pem(tls_port)
    load_arguments = [places.get(a, a) if isinstance(a, str) else a for a in load_arguments]
    warm_arguments = [places.get(a, a) if isinstance(a, str) else a for a in warm_arguments]
    run_http_load(load_build, warm_arguments)
    out = os.path.join(workdir, f"{tool}-{os.path.basename(os.path.normpath(build))}-{label}.txt")
    if tool == "perf":
        command = ["perf", "stat", "-x", ",", "-o", out, "-e", "raw_syscalls:sys_enter", "-e",
                   "syscalls:sys_enter_futex", "-p", str(engine.pid)]
    else:
        command = ["strace", "-c", "-f", "-o", out, "-p", str(engine.pid)]
    tracer = subprocess.Popen(command, stderr=subprocess.DEVNULL)
    time.sleep(1.5)  # attaching to every thread takes a moment
    result = run_http_load(load_build, load_arguments)
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=60)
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


def syscalls_per_request(build, load_build, origin_port, connections, requests, workdir, tool):
    target = f"http://127.0.0.1:{origin_port}/item?id=1"
    warm = ["--port", "ENGINE", "--target", target, "--connections", connections, "--seconds", 0.5]
    load = ["--port", "ENGINE", "--target", target, "--connections", connections, "--requests", requests]
    return count_syscalls(build, load_build, load, warm, workdir, tool, f"small-{connections}")


def print_syscalls(tool, name, label, per, done):
    top = sorted(((k, v) for k, v in per.items() if k != "total"), key=lambda item: -item[1])[:9]
    detail = ("; " + ", ".join(f"{k} {v:.2f}" for k, v in top)) if tool == "strace" else ""
    print(f"  {tool:6} {name:4} {label:32} {per.get('total', 0):8.1f} calls/exchange, "
          f"futex {per.get('futex', 0):.2f}  ({int(done)} exchanges{detail})", flush=True)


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


# ---- bodies ---------------------------------------------------------------------------------

class BodyCase:
    """One body exchange: `size` bytes down (a GET of a file) or up (a POST read whole),
    over `connections` connections, for a fixed count of exchanges (1 connection: its median
    time is the figure) or a fixed time (its rate is the figure)."""

    def __init__(self, key, size, up=False, connections=1, requests=None, target=None):
        self.key = key
        self.size = size
        self.up = up
        self.connections = connections
        self.requests = requests
        self.target = target  # printed with the figure: (kind, bound)
        self.label = (f"{size_label(size)} {'up' if up else 'down'}, {connections} "
                      f"connection{'s' if connections > 1 else ''}")

    def path(self):
        return "/upload" if self.up else body_path(self.size)

    def port(self, origin, https):
        if https:
            return origin.tls_port
        return origin.upload_port if self.up else origin.port

    def amount(self, seconds):
        common = ["--connections", self.connections] + (["--upload-bytes", self.size] if self.up else [])
        return common + (["--requests", self.requests] if self.requests else ["--seconds", seconds])

    def direct_arguments(self, origin, https, seconds):
        """Straight to the origin with a new connection (or TLS connection) per exchange, the
        server closing, as the proxy opens one upstream per exchange."""
        tls = ["--tls", "--ca", origin.ca_pem] if https else []
        return (["--port", self.port(origin, https)] + tls + ["--target", self.path(), "--new-connection"]
                + self.amount(seconds))

    def proxy_arguments(self, origin, https, engine_port, engine_root, seconds):
        """Through the engine over kept client connections: one tunnel per connection for HTTPS."""
        if https:
            return (["--port", engine_port, "--connect", f"127.0.0.1:{origin.tls_port}", "--ca", engine_root,
                     "--target", self.path()] + self.amount(seconds))
        return (["--port", engine_port, "--target", f"http://127.0.0.1:{self.port(origin, https)}{self.path()}"]
                + self.amount(seconds))


def body_cases(https):
    return [
        BodyCase("64k-1", 64 * KIB, requests=1000 if https else 2000,
                 target=None if https else ("added_ms", 0.150)),
        BodyCase("64k-32", 64 * KIB, connections=32),
        BodyCase("1m-1", MIB, requests=200 if https else 300),
        BodyCase("10m-1", 10 * MIB, requests=30, target=("ratio", 0.40)),
        BodyCase("10m-up-1", 10 * MIB, up=True, requests=30, target=("ratio", 0.40)),
    ]


def checked(case, figures, who):
    """The figures of one run, or None with a warning when exchanges failed or bodies came
    short: a fast wrong answer must not count as a fast answer."""
    done = figures.get("requests", 0)
    moved = figures.get("up_bytes" if case.up else "down_bytes", 0)
    problems = []
    if done == 0:
        problems.append("no exchange completed")
    if figures.get("failures", 0):
        problems.append(f"{int(figures['failures'])} failures")
    if done and moved != done * case.size:
        problems.append(f"{moved:.0f} body bytes for {done:.0f} exchanges of {case.size}")
    if problems:
        print(f"    !! {who} {case.label}: {', '.join(problems)}", flush=True)
        return None
    return figures


def value_of(case, figures):
    """The figure a run is judged by: requests/s at 32 connections, the median ms at 1."""
    if figures is None:
        return None
    return figures["rate"] if case.connections > 1 else figures["p50_ms"]


def run_body_round(scheme, cases, builds, order, origin, load_build, workdir, seconds, results):
    https = scheme == "https"
    for case in cases:
        figures = checked(case, run_http_load(load_build, case.direct_arguments(origin, https, seconds)), "direct")
        results[("direct", case.key)].append(value_of(case, figures))
        if https or case.connections == 1:
            continue
        # The new-connection load with the client closing first, as the proxy does upstream.
        arguments = case.direct_arguments(origin, https, seconds)
        arguments[arguments.index("--new-connection")] = "--client-closes"
        figures = checked(case, run_http_load(load_build, arguments), "direct, client closes")
        results[("client-closes", case.key)].append(value_of(case, figures))
    for name in order:
        engine = Engine(builds[name], workdir, trust_pem=origin.ca_pem)
        root = engine.root_pem(origin.tls_port) if https else None
        warm = BodyCase("warm", 64 * KIB, connections=4)
        run_http_load(load_build, warm.proxy_arguments(origin, https, engine.port, root, 0.5))
        for case in cases:
            cpu_before = engine.cpu_seconds()
            figures = checked(case, run_http_load(
                load_build, case.proxy_arguments(origin, https, engine.port, root, seconds)), name)
            cpu = engine.cpu_seconds() - cpu_before
            results[(name, case.key)].append(value_of(case, figures))
            if figures:
                results[(name, case.key, "cpu_ms")].append(cpu / max(figures["requests"], 1) * 1e3)
        engine.stop()


def print_body_results(scheme, cases, builds, results):
    https = scheme == "https"
    if https:
        print("\nBodies over HTTPS (direct: a new TLS connection per exchange, the server closing; through "
              "the proxy: one tunnel per client connection):")
    else:
        print("\nBodies over plain HTTP (direct: a new connection per exchange, \"Connection: close\"; "
              "through the proxy: kept client connections):")
    for case in cases:
        direct = results[("direct", case.key)]
        rate = case.connections > 1
        unit = "req/s" if rate else "ms p50"
        form = "{:.0f}" if rate else "{:.3f}"
        extra = ""
        if not rate and median(direct):
            extra = f" ({case.size / MIB / (median(direct) / 1e3):.0f} MiB/s)"
        print(f"  {case.label}: direct {form.format(median(direct))} {unit}{extra}  runs {fmt_runs(direct, form)}")
        closes = results.get(("client-closes", case.key))
        if closes:
            print(f"    direct, new connection, client closes: {median(closes):.0f} req/s  "
                  f"runs {fmt_runs(closes)}")
        for name in builds:
            values = results[(name, case.key)]
            pairs = [(v, d) for v, d in zip(values, direct) if v and d]
            # Each round's figure against the direct baseline of the same round.
            if rate:
                ratio = median([v / d for v, d in pairs])
                against = f"{ratio:.2f}x direct rate"
                if closes:
                    close_pairs = [v / c for v, c in zip(values, closes) if v and c]
                    against += f", {median(close_pairs):.2f}x client-closes"
            else:
                ratio = median([d / v for v, d in pairs])
                added = median([v - d for v, d in pairs])
                against = f"{ratio:.2f}x direct throughput, {added:+.3f} ms over direct"
            target = ""
            if case.target and case.target[0] == "ratio":
                target = f" (target >= {case.target[1]:.2f})"
            elif case.target and case.target[0] == "added_ms":
                target = f" (target <= +{case.target[1]:.3f} ms)"
            cpu = median(results[(name, case.key, "cpu_ms")])
            print(f"    through {name:4} {form.format(median(values))} {unit} = {against}{target}  "
                  f"runs {fmt_runs(values, form)}  engine CPU {cpu:.3f} ms/exchange",
                  flush=True)


def run_body_rss(builds, origin, load_build, workdir):
    """The engine's resident memory: idle, at its peak with one 10 MiB body in flight (down,
    then up on a fresh engine), and two seconds after ten 10 MiB exchanges (five down, five
    up, two connections at a time) on the first one."""
    body = 10 * MIB
    print(f"\nEngine resident memory (VmRSS, VmHWM of engine_driver), 10 MiB bodies, load {load_average()}:")
    down = BodyCase("down", body, requests=1)
    up = BodyCase("up", body, up=True, requests=1)
    for name in builds:
        engine = Engine(builds[name], workdir, trust_pem=origin.ca_pem)
        time.sleep(0.5)
        idle = engine.rss_mib()
        checked(down, run_http_load(load_build, down.proxy_arguments(origin, False, engine.port, None, 0)), name)
        peak_down = engine.peak_rss_mib()
        other = Engine(builds[name], workdir, trust_pem=origin.ca_pem)
        time.sleep(0.5)
        other_idle = other.rss_mib()
        checked(up, run_http_load(load_build, up.proxy_arguments(origin, False, other.port, None, 0)), name)
        peak_up = other.peak_rss_mib()
        other.stop()
        for case in (BodyCase("down", body, requests=5, connections=2),
                     BodyCase("up", body, up=True, requests=5, connections=2)):
            checked(case, run_http_load(load_build, case.proxy_arguments(origin, False, engine.port, None, 0)), name)
        time.sleep(2)
        after = engine.rss_mib()
        peak_ten = engine.peak_rss_mib()
        engine.stop()
        def peak(value, base):
            return (f"{value:6.1f} MiB = {value * MIB / body:.2f}x the body, +{value - base:.1f} over idle = "
                    f"{(value - base) * MIB / body:.2f}x")

        print(f"  {name:4} idle {idle:6.1f} MiB; peak with one body in flight (target <= about 2.5x the body):",
              flush=True)
        print(f"       down {peak(peak_down, idle)}; up {peak(peak_up, other_idle)}", flush=True)
        print(f"       2 s after ten exchanges: {after:6.1f} MiB = +{after - idle:.1f} over idle (target <= +24); "
              f"peak during them {peak_ten:.1f} MiB", flush=True)


def run_body_syscalls(builds, origin, load_build, workdir):
    print(f"\nSystem calls per body exchange through the proxy, whole engine process, 1 connection, "
          f"fixed exchange count, load {load_average()}:")
    target64 = f"http://127.0.0.1:{origin.port}{body_path(64 * KIB)}"
    target10 = f"http://127.0.0.1:{origin.port}{body_path(10 * MIB)}"
    upload = f"http://127.0.0.1:{origin.upload_port}/upload"
    tunnel = ["--connect", f"127.0.0.1:{origin.tls_port}", "--ca", "ENGINE_ROOT", "--target", body_path(64 * KIB)]
    plans = [
        ("64k", "64 KiB down (target <= 30)", ["--target", target64, "--requests", 2000],
         ["--target", target64, "--seconds", 0.5]),
        ("64k-tls", "64 KiB down, HTTPS in one tunnel", tunnel + ["--requests", 1000], tunnel + ["--requests", 20]),
        ("10m", "10 MiB down", ["--target", target10, "--requests", 20], ["--target", target10, "--requests", 2]),
        ("10m-up", "10 MiB up", ["--target", upload, "--upload-bytes", 10 * MIB, "--requests", 20],
         ["--target", upload, "--upload-bytes", 10 * MIB, "--requests", 2]),
    ]
    for tool in ("perf", "strace"):
        for key, label, load, warm in plans:
            for name in builds:
                per, done = count_syscalls(builds[name], load_build, ["--port", "ENGINE"] + load,
                                           ["--port", "ENGINE"] + warm, workdir, tool, key, trust_pem=origin.ca_pem,
                                           tls_port=origin.tls_port if key.endswith("tls") else None)
                print_syscalls(tool, name, label, per, done)


def run_body_100m(builds, order, origin, load_build, workdir):
    case = BodyCase("100m", 100 * MIB, requests=3)
    print(f"\n100 MiB down once per engine (median of 3 exchanges), 1 connection, load {load_average()}:")
    direct = value_of(case, checked(case, run_http_load(load_build, case.direct_arguments(origin, False, 0)), "direct"))
    print(f"  direct {direct:.1f} ms" if direct else "  direct failed")
    for name in order:
        engine = Engine(builds[name], workdir, trust_pem=origin.ca_pem)
        through = value_of(case, checked(case, run_http_load(
            load_build, case.proxy_arguments(origin, False, engine.port, None, 0)), name))
        peak = engine.peak_rss_mib()
        engine.stop()
        if through and direct:
            print(f"  through {name:4} {through:.1f} ms = {direct / through:.2f}x direct throughput; "
                  f"engine peak {peak:.1f} MiB", flush=True)


def check_load_client(load_build):
    usage = subprocess.run([os.path.join(load_build, "bench", "http_load")], capture_output=True, text=True).stderr
    if "--upload-bytes" not in usage or "--connect" not in usage or "--serve" not in usage:
        sys.exit(f"the http_load of {load_build} has no body or tunnel options: pass --load-build with a build "
                 "that has them")


def selected_cases(cases, skip):
    def expand(text):
        names = set()
        for name in filter(None, text.split(",")):
            if name in GROUPS:
                names.update(GROUPS[name])
            elif name in CASES or name == "all":
                names.add(name)
            else:
                sys.exit(f"unknown case {name}: choose among {', '.join(CASES + list(GROUPS))}")
        return names

    wanted = expand(cases)
    if "all" in wanted:
        wanted = set(CASES)
    return wanted - expand(skip)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="build folder of the baseline")
    parser.add_argument("--new", required=True, help="build folder of the change")
    parser.add_argument("--load-build", help="build folder whose http_load is used (default: --new)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--cases", default="all",
                        help="comma-separated: small,syscalls,pinned,https,consumer,bodies (or body-plain, "
                             "body-https, body-syscalls, body-rss, body-100m); default all")
    parser.add_argument("--skip", default="", help="comma-separated cases to leave out")
    parser.add_argument("--wide-ports", action="store_true",
                        help="local ports 1024-65535 in the run's network namespace (root)")
    args = parser.parse_args()
    wanted = selected_cases(args.cases, args.skip)
    enter_own_namespace(sys.argv[1:], args.wide_ports)
    for tool in ("nginx", "wrk", "strace", "perf", "taskset", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run bench/setup")
    builds = {"base": args.base, "new": args.new}
    # The newer load client and benches are used against both engines.
    load_build = args.load_build or args.new
    bodies = any(name.startswith("body-") for name in wanted)
    if bodies:
        check_load_client(load_build)
    workdir = tempfile.mkdtemp(prefix="nimbrel-compare-")
    sizes = [64 * KIB, MIB, 10 * MIB] + ([100 * MIB] if "body-100m" in wanted else [])
    origin = Origin(workdir, sizes, load_build if bodies else None)
    target = f"http://127.0.0.1:{origin.port}/item?id=1"
    cpus = cpu_count()
    wrk_threads = min(4, cpus)
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        port_range = "-".join(f.read().split())
    print(f"proxy_compare: {cpus} CPUs, nginx origin with {cpus} workers on ports {origin.port} (plain) and "
          f"{origin.tls_port} (TLS), {args.rounds} rounds of {args.seconds:.0f} s, wrk with {wrk_threads} threads, "
          f"local ports {port_range}, in a network namespace of its own (loopback only, private hosts file)")
    print(f"  base = {args.base}, new = {args.new}, load clients from {load_build}; runs alternate base/new, "
          f"figures are medians; cases: {', '.join(c for c in CASES if c in wanted)}")
    print(f"  load average at start: {' '.join(open('/proc/loadavg').read().split()[:3])}\n", flush=True)

    runs = {name: {"rate32": [], "p50": [], "rss": [], "cpu_us": []} for name in builds}
    direct = {"close32": [], "client_closes32": [], "keep32": [], "p50_new": [], "p50_keep": []}
    loads = []
    try:
        if "small" in wanted:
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
                    engine = Engine(builds[name], workdir)
                    http_load(load_build, engine.port, target, connections=8, seconds=0.5)
                    cpu_before = engine.cpu_seconds()
                    rate = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
                    runs[name]["cpu_us"].append(
                        (engine.cpu_seconds() - cpu_before) / max(rate * args.seconds, 1) * 1e6)
                    runs[name]["rate32"].append(rate)
                    runs[name]["p50"].append(http_load(load_build, engine.port, target, requests=3000)["p50_ms"])
                    runs[name]["rss"].append(engine.peak_rss_mib())
                    engine.stop()
                print(f"  round {round_index + 1} (load {loads[-1]} at its start): direct close "
                      f"{direct['close32'][-1]:.0f}/s, client closes {direct['client_closes32'][-1]:.0f}/s, "
                      + ", ".join(f"{n} {runs[n]['rate32'][-1]:.0f}/s p50 {runs[n]['p50'][-1]:.3f} ms"
                                  for n in builds),
                      flush=True)

            close32 = median(direct["close32"])
            client_closes32 = median(direct["client_closes32"])
            p50_new = median(direct["p50_new"])
            print("\nPlain HTTP, 32 connections (wrk), 128-byte answers:")
            print(f"{row('direct, keep-alive')}{median(direct['keep32']):9.0f} req/s  "
                  f"runs {fmt_runs(direct['keep32'])}")
            print(f"{row('direct, new connection per request')}{close32:9.0f} req/s  "
                  f"runs {fmt_runs(direct['close32'])}")
            print(f"{row('direct, new connection, client closes')}{client_closes32:9.0f} req/s  "
                  f"runs {fmt_runs(direct['client_closes32'])}")
            for name in builds:
                rate = median(runs[name]["rate32"])
                print(f"{row(f'through {name:4}')}{rate:9.0f} req/s  "
                      f"runs {fmt_runs(runs[name]['rate32'])}"
                      f"  = {rate / close32:.2f}x direct new-connection (target >= 0.50), "
                      f"{rate / max(client_closes32, 1):.2f}x client-closes (target >= 0.90)")
            print("  engine CPU per proxied request (user + system, from /proc):")
            for name in builds:
                print(f"    {name:4} {median(runs[name]['cpu_us']):6.1f} us  "
                      f"runs {fmt_runs(runs[name]['cpu_us'], '{:.1f}')}")
            print("\nPlain HTTP, 1 connection, median latency (3000 requests):")
            print(f"{row('direct, keep-alive')}{median(direct['p50_keep']):.3f} ms")
            print(f"{row('direct, new connection (connect in)')}{p50_new:.3f} ms  "
                  f"runs {fmt_runs(direct['p50_new'], '{:.3f}')}")
            for name in builds:
                p50 = median(runs[name]["p50"])
                print(f"{row(f'through {name:4}')}{p50:.3f} ms  "
                      f"runs {fmt_runs(runs[name]['p50'], '{:.3f}')}"
                      f"  = {p50 - p50_new:+.3f} ms over direct new-connection (target <= +0.150)")
            print("\nPeak resident memory of the engine over its runs:")
            for name in builds:
                print(f"  {name:4} {max(runs[name]['rss']):6.1f} MiB")

        if "syscalls" in wanted:
            print(f"\nSystem calls per proxied request, whole engine process, fixed request count, "
                  f"load {load_average()}:")
            for tool in ("perf", "strace"):
                for connections, requests in ((32, 20000), (1, 3000)):
                    for name in builds:
                        per, done = syscalls_per_request(builds[name], load_build, origin.port, connections,
                                                         requests, workdir, tool)
                        print_syscalls(tool, name, f"{connections:2} conn", per, done)

        if "pinned" in wanted:
            print(f"\nPlain HTTP, 32 connections, engine pinned with taskset (load and origin unpinned), "
                  f"load {load_average()}:")
            for count in (1, 2, 4, 8):
                if count > cpus:
                    continue
                cpu_list = f"0-{count - 1}"
                figures = {}
                for name in (["base", "new"] if count % 2 else ["new", "base"]):
                    engine = Engine(builds[name], workdir, cpus=cpu_list)
                    http_load(load_build, engine.port, target, connections=8, seconds=0.5)
                    figures[name] = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
                    engine.stop()
                print(f"  {count} CPU{'s' if count > 1 else ' '}: base {figures['base']:8.0f} req/s   new "
                      f"{figures['new']:8.0f} req/s   new/base {figures['new'] / max(figures['base'], 1):.2f}",
                      flush=True)

        if "https" in wanted:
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
                      f"one tunnel {per_tunnel:.2f}x (>= 0.80), new tunnel {new_tunnel:.2f}x (>= 0.45); "
                      f"1 conn one tunnel p50 {p50:.2f}x bound p50 (<= 1.20)", flush=True)

        if "consumer" in wanted:
            print(f"\nCapture control's consumer (capture_bench, 8 senders, store full) against the plain rate, "
                  f"load {load_average()}:")
            plain_rate = {}
            for name in builds:
                plain_rate[name] = median(runs[name]["rate32"])
                if not plain_rate[name]:  # the small case did not run: measure the rate here
                    engine = Engine(builds[name], workdir)
                    http_load(load_build, engine.port, target, connections=8, seconds=0.5)
                    plain_rate[name] = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
                    engine.stop()
                sessions = median([run_capture_bench(builds[name]) for _ in range(args.rounds)])
                print(f"  {name:4} {sessions:8.0f} sessions/s = {sessions / max(plain_rate[name], 1):.2f}x its plain "
                      f"rate at 32 connections (target >= 2)")
            engine = Engine(args.new, workdir, store=True)
            http_load(load_build, engine.port, target, connections=8, seconds=0.5)
            stored = wrk(engine.port, args.seconds, 32, wrk_threads, proxy_origin=origin.port)
            engine.stop()
            print(f"  new with every event stored and serialised by the real consumer: {stored:.0f} req/s "
                  f"({stored / max(plain_rate['new'], 1):.2f}x its counting-only rate)")

        for scheme in ("plain", "https"):
            if f"body-{scheme}" not in wanted:
                continue
            cases = body_cases(scheme == "https")
            results = {}
            for key in [("direct", c.key) for c in cases] + [("client-closes", c.key) for c in cases
                                                             if scheme == "plain" and c.connections > 1]:
                results[key] = []
            for name in builds:
                for case in cases:
                    results[(name, case.key)] = []
                    results[(name, case.key, "cpu_ms")] = []
            print(f"\nBodies, {scheme}: {args.rounds} rounds", flush=True)
            for round_index in range(args.rounds):
                order = ["base", "new"] if round_index % 2 == 0 else ["new", "base"]
                load = load_average()
                run_body_round(scheme, cases, builds, order, origin, load_build, workdir, args.seconds, results)
                print(f"  round {round_index + 1} (load {load} at its start, {load_average()} at its end): "
                      + ", ".join(f"{n} 10 MiB down {results[(n, '10m-1')][-1] or 0:.1f} ms"
                                  for n in ["direct"] + order), flush=True)
            print_body_results(scheme, cases, builds, results)

        if "body-100m" in wanted:
            run_body_100m(builds, ["base", "new"], origin, load_build, workdir)
        if "body-rss" in wanted:
            run_body_rss(builds, origin, load_build, workdir)
        if "body-syscalls" in wanted:
            run_body_syscalls(builds, origin, load_build, workdir)
        print(f"\nload average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    finally:
        origin.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
