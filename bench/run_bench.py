#!/usr/bin/python3
"""Side-by-side benchmark of mcp-tavrin's MCP server frame against a reference
server written with the official MCP TypeScript SDK (bench/reference/server.mjs).

Both servers run in the same run and take turns, so the machine's noise falls
on both alike; every figure is a median, and every ratio is tavrin / reference
taken from measurements made side by side. See bench/README.md.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
SOURCE_DIR = BENCH_DIR.parent

INITIALIZE = json.dumps({
    "jsonrpc": "2.0", "id": 1, "method": "initialize",
    "params": {"protocolVersion": "2025-06-18", "capabilities": {},
               "clientInfo": {"name": "run_bench", "version": "1.0.0"}},
}, separators=(",", ":")) + "\n"

# The HTTP scenarios, in the order they run: (request kind, sessions).
SCENARIOS = [("list", 1), ("call", 1), ("list", 32), ("call", 32)]
REQUEST_NAMES = {"list": "tools/list", "call": "tools/call test_plain"}


@dataclass
class Server:
    """One of the two servers under test: how to start it on each transport."""
    name: str
    stdio_command: list
    http_command: object  # port -> argv
    cold_ms: list = field(default_factory=list)
    process: subprocess.Popen = None
    port: int = 0
    log: object = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def memory_kib(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    return figures


def cold_start_ms(server):
    """Milliseconds from spawning the server on stdio to its answer to initialize."""
    started = time.perf_counter()
    child = subprocess.Popen(server.stdio_command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    child.stdin.write(INITIALIZE.encode())
    child.stdin.flush()
    answer = child.stdout.readline()
    elapsed = (time.perf_counter() - started) * 1000.0
    child.stdin.close()
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    child.stdout.close()
    reply = json.loads(answer) if answer else {}
    if "result" not in reply:
        raise RuntimeError(f"{server.name}: no answer to initialize over stdio: {answer[:200]!r}")
    return elapsed


def start_http(server, scratch):
    server.port = free_port()
    server.log = open(scratch / f"{server.name}.http.log", "wb")
    server.process = subprocess.Popen(server.http_command(server.port), stdin=subprocess.DEVNULL,
                                      stdout=server.log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if server.process.poll() is not None:
            raise RuntimeError(f"{server.name} exited early; see {server.log.name}")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{server.port}/health", timeout=1) as answer:
                if answer.status == 200:
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{server.name} did not answer /health within 30 s")


def stop_http(server):
    if server.process is None or server.process.poll() is not None:
        return
    server.process.send_signal(signal.SIGINT)
    try:
        server.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.process.kill()
        server.process.wait()
    server.log.close()


class PeakSampler:
    """Samples a process's VmRSS while a load runs and keeps the highest."""

    def __init__(self, pid, every=0.05):
        self.pid, self.every, self.peak = pid, every, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, memory_kib(self.pid)["VmRSS"])
            self._stop.wait(self.every)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def run_load(args, server, request, sessions):
    command = [str(args.load), "--url", f"http://127.0.0.1:{server.port}/mcp", "--request", request,
               "--sessions", str(sessions), "--duration", str(args.duration), "--warmup", str(args.warmup),
               "--threads", str(args.threads), "--json"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=args.duration + args.warmup + 60)
    if not done.stdout.strip():
        raise RuntimeError(f"mcp_load against {server.name} printed nothing: {done.stderr.strip()}")
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    if figures["errors"]:
        print(f"  ! {server.name}: {figures['errors']} failed requests ({figures['first_error']})", file=sys.stderr)
    if server.process.poll() is not None:
        raise RuntimeError(f"{server.name} died under load; see {server.log.name}")
    return figures


def median(values):
    return statistics.median(values) if values else float("nan")


def paired_ratio(ours, theirs):
    """Median of the per-round ratios: each pair was measured side by side."""
    return median([a / b for a, b in zip(ours, theirs) if b])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    default_build = Path(os.environ.get("TAVRIN_BUILD_DIR", SOURCE_DIR / "build"))
    parser.add_argument("--build-dir", type=Path, default=default_build,
                        help="build directory holding tests/mcp-tavrin-testserver and bench/mcp_load")
    parser.add_argument("--tavrin", type=Path, help="the test-only server (default: BUILD/tests/mcp-tavrin-testserver)")
    parser.add_argument("--load", type=Path, help="the load generator (default: BUILD/bench/mcp_load)")
    parser.add_argument("--node", default="node")
    parser.add_argument("--cold-runs", type=int, default=20, help="stdio starts measured per server")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds of each HTTP scenario")
    parser.add_argument("--duration", type=float, default=2.5, help="seconds measured per load run")
    parser.add_argument("--warmup", type=float, default=0.5, help="seconds of load before each measurement")
    parser.add_argument("--threads", type=int, default=1,
                        help="load generator threads (1 leaves the other core to the single-threaded servers)")
    parser.add_argument("--raw", type=Path, help="also write every raw figure to this JSON file")
    args = parser.parse_args()
    args.tavrin = args.tavrin or args.build_dir / "tests" / "mcp-tavrin-testserver"
    args.load = args.load or args.build_dir / "bench" / "mcp_load"
    for needed in (args.tavrin, args.load):
        if not needed.is_file():
            sys.exit(f"missing {needed}: build it first (see bench/README.md)")

    scratch = Path(tempfile.mkdtemp(prefix="tavrin-bench-"))
    stdio_root = scratch / "stdio-root"
    reference_script = str(BENCH_DIR / "reference" / "server.mjs")
    tavrin = Server(
        "tavrin",
        [str(args.tavrin), "--stack-root", str(stdio_root), "--transport", "stdio"],
        lambda port: [str(args.tavrin), "--stack-root", str(scratch / "http-root"),
                      "--transport", "streamable-http", "--port", str(port)])
    reference = Server(
        "reference",
        [args.node, reference_script, "stdio"],
        lambda port: [args.node, reference_script, "streamable-http", str(port)])
    servers = [tavrin, reference]
    started = time.monotonic()
    raw = {"cold_start_ms": {}, "http": [], "memory_kib": {}}

    # Cold start over stdio. The first start of each is not counted (it lays
    # out the stack root, and fills the page cache for both).
    print(f"cold start over stdio: {args.cold_runs} runs each, alternating", file=sys.stderr)
    for server in servers:
        cold_start_ms(server)
    for run in range(args.cold_runs):
        for server in (servers if run % 2 == 0 else servers[::-1]):
            server.cold_ms.append(cold_start_ms(server))

    # Streamable HTTP: both servers up at once, scenarios taken in turns.
    http_figures = {}
    try:
        for server in servers:
            start_http(server, scratch)
        time.sleep(1.0)
        idle = {server.name: memory_kib(server.process.pid) for server in servers}
        peak_rss = {server.name: 0 for server in servers}
        for request, sessions in SCENARIOS:
            print(f"{REQUEST_NAMES[request]} x{sessions}: {args.rounds} rounds", file=sys.stderr)
            for run in range(args.rounds):
                for server in (servers if run % 2 == 0 else servers[::-1]):
                    with PeakSampler(server.process.pid) as sampler:
                        figures = run_load(args, server, request, sessions)
                    if sessions == max(s for _, s in SCENARIOS):
                        peak_rss[server.name] = max(peak_rss[server.name], sampler.peak)
                    http_figures.setdefault((request, sessions, server.name), []).append(figures)
                    raw["http"].append({"server": server.name, **figures})
        after = {server.name: memory_kib(server.process.pid) for server in servers}
    finally:
        for server in servers:
            stop_http(server)

    raw["cold_start_ms"] = {server.name: server.cold_ms for server in servers}
    raw["memory_kib"] = {name: {"idle": idle[name], "load_peak_rss": peak_rss[name], "after_load": after[name]}
                         for name in idle}

    rows = []

    def row(label, ours, theirs, ratio, target, good=None):
        met = "-" if good is None else ("yes" if good(ratio) else "NO")
        rows.append((label, ours, theirs, ratio, target, met))

    cold_ratio = paired_ratio(tavrin.cold_ms, reference.cold_ms)
    row("cold start, stdio initialize (ms)", median(tavrin.cold_ms), median(reference.cold_ms), cold_ratio,
        "<= 1/20", lambda r: r <= 1 / 20)
    for request, sessions in SCENARIOS:
        ours = http_figures[(request, sessions, "tavrin")]
        theirs = http_figures[(request, sessions, "reference")]
        label = f"{REQUEST_NAMES[request]} x{sessions}"
        row(f"{label}: req/s", median([f["rps"] for f in ours]), median([f["rps"] for f in theirs]),
            paired_ratio([f["rps"] for f in ours], [f["rps"] for f in theirs]), ">= 5", lambda r: r >= 5)
        row(f"{label}: p50 (ms)", median([f["p50_ms"] for f in ours]), median([f["p50_ms"] for f in theirs]),
            paired_ratio([f["p50_ms"] for f in ours], [f["p50_ms"] for f in theirs]), "-")
        row(f"{label}: p99 (ms)", median([f["p99_ms"] for f in ours]), median([f["p99_ms"] for f in theirs]),
            paired_ratio([f["p99_ms"] for f in ours], [f["p99_ms"] for f in theirs]), "<= 1/5", lambda r: r <= 1 / 5)
    mib = lambda kib: kib / 1024.0
    for label, pick in (("VmRSS idle (MiB)", lambda n: idle[n]["VmRSS"]),
                        ("VmHWM idle (MiB)", lambda n: idle[n]["VmHWM"]),
                        ("VmRSS peak under x32 load (MiB)", lambda n: peak_rss[n]),
                        ("VmHWM after all loads (MiB)", lambda n: after[n]["VmHWM"])):
        ours, theirs = mib(pick("tavrin")), mib(pick("reference"))
        row(label, ours, theirs, ours / theirs, "<= 1/5", lambda r: r <= 1 / 5)

    print()
    header = ("measure", "tavrin", "reference", "ratio t/r", "target", "met")
    widths = [max(len(header[0]), *(len(r[0]) for r in rows)), 10, 10, 9, 7, 3]
    print("  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(header, widths))))
    for label, ours, theirs, ratio, target, good in rows:
        print("  ".join([label.ljust(widths[0]), f"{ours:10.3f}", f"{theirs:10.3f}", f"{ratio:9.4f}",
                         target.rjust(widths[4]), good.rjust(widths[5])]))
    errors = sum(f["errors"] for f in raw["http"])
    reconnects = {name: sum(f["reconnects"] for f in raw["http"] if f["server"] == name) for name in idle}
    print(f"\nload generator: {args.threads} thread(s); failed requests {errors}; reconnects {reconnects}; "
          f"whole run {time.monotonic() - started:.0f} s")
    if args.raw:
        args.raw.write_text(json.dumps(raw, indent=2) + "\n")
    # Kept after a failure, for the servers' logs.
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
