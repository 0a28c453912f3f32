#!/usr/bin/python3
"""Side-by-side benchmark of mcp-tavrin's MCP server frame against a reference
server written with the official MCP TypeScript SDK (bench/reference/server.mjs).

Both servers run in the same run and take turns, so the machine's noise falls
on both alike; every figure is a median, and every ratio is tavrin / reference
taken from measurements made side by side. A third server, the ceiling
(bench/ceiling_server.cpp: the program's loop design answering recorded bytes
without any MCP work), takes its turn in the same rounds, and the program's
throughput is given as a fraction of it.

A second section measures the stateless revision (2026-07-28): the program's
stateless tools/call against a server written with the official SDK 2.x
(bench/reference/server_v2.mjs) and against the program's own legacy-session
path, again side by side with the order turning. See bench/README.md.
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
# The stateless section's scenarios: (request kind, concurrent clients).
STATELESS_SCENARIOS = [("call", 1), ("call", 32)]
# What mcp_load sends as test_plain's arguments: the ceiling answers with the
# program's answer to exactly these.
LOAD_ARGUMENTS = {"text": "hello bench", "times": 3, "flag": True}
# The id under which the answers are recorded for the ceiling, and the mark
# that stands for the id in its files.
RECORDING_ID = 918273645
ID_MARK = "@ID@"


@dataclass
class Server:
    """One of the servers under test: how to start it on each transport."""
    name: str
    stdio_command: list  # None: not measured over stdio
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


def post_mcp(port, message, session=None):
    """One JSON-RPC message POSTed to a streamable-HTTP server: (session id, body bytes)."""
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    if session:
        headers.update({"Mcp-Session-Id": session, "MCP-Protocol-Version": "2025-06-18"})
    request = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", method="POST", headers=headers,
                                     data=json.dumps(message, separators=(",", ":")).encode())
    with urllib.request.urlopen(request, timeout=10) as answer:
        if "id" in message and answer.headers.get_content_type() != "application/json":
            raise RuntimeError(f"expected a JSON answer to {message.get('method')}, got {answer.headers['Content-Type']}")
        return answer.headers.get("Mcp-Session-Id"), answer.read()


def record_answers(server, into):
    """Records the program's answers to what mcp_load sends, for the ceiling:
    each body as it came, with the request's id replaced by ID_MARK."""
    into.mkdir()
    initialize = json.loads(INITIALIZE)
    requests = {
        "initialize.json": {**initialize, "id": RECORDING_ID},
        "tools-list.json": {"jsonrpc": "2.0", "id": RECORDING_ID, "method": "tools/list"},
        "tools-call.json": {"jsonrpc": "2.0", "id": RECORDING_ID, "method": "tools/call",
                            "params": {"name": "test_plain", "arguments": LOAD_ARGUMENTS}},
    }
    session = None
    for name, message in requests.items():
        answered_session, body = post_mcp(server.port, message, session)
        if session is None:
            session = answered_session
            post_mcp(server.port, {"jsonrpc": "2.0", "method": "notifications/initialized"}, session)
        text = body.decode()
        token = f'"id":{RECORDING_ID}'
        if text.count(token) != 1 or ID_MARK in text or "result" not in json.loads(text):
            raise RuntimeError(f"{server.name}: cannot record the answer to {message['method']}: {text[:200]}")
        (into / name).write_text(text.replace(token, '"id":' + ID_MARK), encoding="utf-8")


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


def run_load(args, server, request, sessions, era="legacy"):
    command = [str(args.load), "--url", f"http://127.0.0.1:{server.port}/mcp", "--request", request,
               "--sessions", str(sessions), "--duration", str(args.duration), "--warmup", str(args.warmup),
               "--threads", str(args.threads), "--era", era, "--json"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=args.duration + args.warmup + 60)
    if not done.stdout.strip():
        raise RuntimeError(f"mcp_load against {server.name} printed nothing: {done.stderr.strip()}")
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    if figures["errors"]:
        print(f"  ! {server.name} ({era}): {figures['errors']} failed requests ({figures['first_error']})", file=sys.stderr)
    if server.process.poll() is not None:
        raise RuntimeError(f"{server.name} died under load; see {server.log.name}")
    return figures


def median(values):
    return statistics.median(values) if values else float("nan")


def paired_ratio(ours, theirs):
    """Median of the per-round ratios: each pair was measured side by side."""
    return median([a / b for a, b in zip(ours, theirs) if b])


def round_order(servers, run):
    """The order of the servers in one round: each takes every place in turn,
    and every other cycle runs backwards, so no server always follows the same one."""
    shift = run % len(servers)
    order = servers[shift:] + servers[:shift]
    return order[::-1] if (run // len(servers)) % 2 else order


def print_table(header, rows):
    """The first column left-aligned, the rest right-aligned; numbers to three places."""
    cells = [[c if isinstance(c, str) else f"{c:.3f}" for c in row] for row in rows]
    widths = [max(len(header[i]), *(len(row[i]) for row in cells)) for i in range(len(header))]
    line = lambda row: "  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths)))
    print(line(header))
    for row in cells:
        print(line(row))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    default_build = Path(os.environ.get("TAVRIN_BUILD_DIR", SOURCE_DIR / "build"))
    parser.add_argument("--build-dir", type=Path, default=default_build,
                        help="build directory holding tests/mcp-tavrin-testserver and bench/mcp_load")
    parser.add_argument("--tavrin", type=Path, help="the test-only server (default: BUILD/tests/mcp-tavrin-testserver)")
    parser.add_argument("--load", type=Path, help="the load generator (default: BUILD/bench/mcp_load)")
    parser.add_argument("--ceiling", type=Path, help="the ceiling server (default: BUILD/bench/ceiling_server)")
    parser.add_argument("--compare", type=Path,
                        help="another build of the test-only server (say, before a change), measured in the same rounds")
    parser.add_argument("--node", default="node")
    parser.add_argument("--cold-runs", type=int, default=20, help="stdio starts measured per server")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each HTTP scenario, the servers' order turning")
    parser.add_argument("--duration", type=float, default=2.5, help="seconds measured per load run")
    parser.add_argument("--warmup", type=float, default=0.5, help="seconds of load before each measurement")
    parser.add_argument("--threads", type=int, default=1,
                        help="load generator threads (1 leaves the other core to the single-threaded servers)")
    parser.add_argument("--raw", type=Path, help="also write every raw figure to this JSON file")
    parser.add_argument("--only", choices=["legacy", "stateless"],
                        help="run one section: legacy (cold start, the SDK 1.x reference, the ceiling, memory) "
                             "or stateless (the SDK 2.x reference); default both")
    args = parser.parse_args()
    run_legacy = args.only in (None, "legacy")
    run_stateless = args.only in (None, "stateless")
    args.tavrin = args.tavrin or args.build_dir / "tests" / "mcp-tavrin-testserver"
    args.load = args.load or args.build_dir / "bench" / "mcp_load"
    args.ceiling = args.ceiling or args.build_dir / "bench" / "ceiling_server"
    for needed in (args.tavrin, args.load, args.ceiling if run_legacy else None, args.compare):
        if needed is not None and not needed.is_file():
            sys.exit(f"missing {needed}: build it first (see bench/README.md)")

    scratch = Path(tempfile.mkdtemp(prefix="tavrin-bench-"))
    answers_dir = scratch / "ceiling-answers"
    reference_script = str(BENCH_DIR / "reference" / "server.mjs")
    reference_v2_script = str(BENCH_DIR / "reference" / "server_v2.mjs")

    def program(name, executable):
        return Server(
            name,
            [str(executable), "--stack-root", str(scratch / f"{name}-stdio-root"), "--transport", "stdio"],
            lambda port: [str(executable), "--stack-root", str(scratch / f"{name}-http-root"),
                          "--transport", "streamable-http", "--port", str(port)])

    tavrin = program("tavrin", args.tavrin)
    compare = program("compare", args.compare) if args.compare else None
    reference = Server(
        "reference",
        [args.node, reference_script, "stdio"],
        lambda port: [args.node, reference_script, "streamable-http", str(port)])
    ceiling = Server("ceiling", None,
                     lambda port: [str(args.ceiling), "--port", str(port), "--answers", str(answers_dir)])
    reference_v2 = Server("reference-v2", None,
                          lambda port: [args.node, reference_v2_script, "streamable-http", str(port)])
    programs = [tavrin] + ([compare] if compare else [])
    servers = programs + [reference, ceiling]
    stdio_servers = [server for server in servers if server.stdio_command] if run_legacy else []
    # Everything that serves HTTP in this run, the program first.
    running = ([tavrin] + servers[1:] if run_legacy else [tavrin]) + ([reference_v2] if run_stateless else [])
    # The stateless section's contestants: (label, server, era of the load).
    contestants = [("tavrin stateless", tavrin, "stateless"), ("tavrin legacy", tavrin, "legacy"),
                   ("SDK 2.x stateless", reference_v2, "stateless")]
    started = time.monotonic()
    raw = {"cold_start_ms": {}, "http": [], "stateless": [], "memory_kib": {}}

    # Cold start over stdio. The first start of each is not counted (it lays
    # out the stack root, and fills the page cache for all).
    if stdio_servers:
        print(f"cold start over stdio: {args.cold_runs} runs each, order turning", file=sys.stderr)
    for server in stdio_servers:
        cold_start_ms(server)
    for run in range(args.cold_runs if stdio_servers else 0):
        for server in round_order(stdio_servers, run):
            server.cold_ms.append(cold_start_ms(server))

    # Streamable HTTP: all servers up at once, scenarios taken in turns. The
    # ceiling answers with what the program under test answered just now.
    http_figures = {}
    stateless_figures = {}
    try:
        start_http(tavrin, scratch)
        if run_legacy:
            record_answers(tavrin, answers_dir)
        for server in running[1:]:
            start_http(server, scratch)
        time.sleep(1.0)
        idle = {server.name: memory_kib(server.process.pid) for server in running}
        peak_rss = {server.name: 0 for server in running}
        stateless_peak_rss = {server.name: 0 for server in running}
        for request, sessions in (SCENARIOS if run_legacy else []):
            print(f"{REQUEST_NAMES[request]} x{sessions}: {args.rounds} rounds", file=sys.stderr)
            for run in range(args.rounds):
                for server in round_order(servers, run):
                    with PeakSampler(server.process.pid) as sampler:
                        figures = run_load(args, server, request, sessions)
                    if sessions == max(s for _, s in SCENARIOS):
                        peak_rss[server.name] = max(peak_rss[server.name], sampler.peak)
                    http_figures.setdefault((request, sessions, server.name), []).append(figures)
                    raw["http"].append({"server": server.name, **figures})
        # The stateless section: the same turn-taking, over (server, era) pairs.
        # Each pair first gets one load that is not counted: the SDK 2.x
        # server has served nothing yet, and node compiles its hot paths
        # only under load (the legacy section's first scenarios do the same
        # for the servers there).
        if run_stateless:
            print("stateless: one uncounted load each", file=sys.stderr)
            for label, server, era in contestants:
                run_load(args, server, "call", max(s for _, s in STATELESS_SCENARIOS), era)
        for request, sessions in (STATELESS_SCENARIOS if run_stateless else []):
            print(f"stateless {REQUEST_NAMES[request]} x{sessions}: {args.rounds} rounds", file=sys.stderr)
            for run in range(args.rounds):
                for label, server, era in round_order(contestants, run):
                    with PeakSampler(server.process.pid) as sampler:
                        figures = run_load(args, server, request, sessions, era)
                    if sessions == max(s for _, s in STATELESS_SCENARIOS):
                        stateless_peak_rss[server.name] = max(stateless_peak_rss[server.name], sampler.peak)
                    stateless_figures.setdefault((request, sessions, label), []).append(figures)
                    raw["stateless"].append({"contestant": label, "server": server.name, **figures})
        after = {server.name: memory_kib(server.process.pid) for server in running}
    finally:
        for server in running:
            stop_http(server)

    raw["cold_start_ms"] = {server.name: server.cold_ms for server in stdio_servers}
    raw["memory_kib"] = {name: {"idle": idle[name], "load_peak_rss": peak_rss[name],
                                "stateless_load_peak_rss": stateless_peak_rss[name], "after_load": after[name]}
                         for name in idle}

    def print_legacy_tables():
        # The main table: every program against the reference (and, with
        # --compare, this build against the other one).
        rows = []

        def row(label, figures, ratio, target, good=None):
            """figures: name -> (median, per-round values or None)."""
            cells = [label, figures["tavrin"][0]]
            if compare:
                theirs = figures["compare"]
                cells += [theirs[0], paired_ratio(figures["tavrin"][1], theirs[1]) if theirs[1] else
                          figures["tavrin"][0] / theirs[0]]
            met = "-" if good is None else ("yes" if good(ratio) else "NO")
            rows.append(cells + [figures["reference"][0], ratio, target, met])

        cold = {server.name: (median(server.cold_ms), server.cold_ms) for server in stdio_servers}
        cold_ratio = paired_ratio(tavrin.cold_ms, reference.cold_ms)
        row("cold start, stdio initialize (ms)", cold, cold_ratio, "<= 1/20", lambda r: r <= 1 / 20)

        def per_round(request, sessions, name, key):
            values = [f[key] for f in http_figures[(request, sessions, name)]]
            return median(values), values

        for request, sessions in SCENARIOS:
            label = f"{REQUEST_NAMES[request]} x{sessions}"
            for key, what, target, good in (("rps", "req/s", ">= 5", lambda r: r >= 5),
                                            ("p50_ms", "p50 (ms)", "-", None),
                                            ("p99_ms", "p99 (ms)", "<= 1/5", lambda r: r <= 1 / 5)):
                figures = {server.name: per_round(request, sessions, server.name, key) for server in servers}
                ratio = paired_ratio(figures["tavrin"][1], figures["reference"][1])
                row(f"{label}: {what}", figures, ratio, target, good)
        mib = lambda kib: kib / 1024.0
        for label, pick in (("VmRSS idle (MiB)", lambda n: idle[n]["VmRSS"]),
                            ("VmHWM idle (MiB)", lambda n: idle[n]["VmHWM"]),
                            ("VmRSS peak under x32 load (MiB)", lambda n: peak_rss[n]),
                            ("VmHWM after all loads (MiB)", lambda n: after[n]["VmHWM"])):
            figures = {server.name: (mib(pick(server.name)), None) for server in servers}
            row(label, figures, figures["tavrin"][0] / figures["reference"][0], "<= 1/5", lambda r: r <= 1 / 5)

        print()
        header = ["measure", "tavrin"] + (["compare", "t/compare"] if compare else []) + \
            ["reference", "ratio t/r", "target", "met"]
        print_table(header, rows)

        # The ceiling: how much of what this loop design can do at all the
        # program reaches (per-round fractions, as above).
        print("\nagainst the ceiling (bare Beast server, same loop design, the program's answers recorded):")
        ceiling_rows = []
        for request, sessions in SCENARIOS:
            label = f"{REQUEST_NAMES[request]} x{sessions}"
            for key, what in (("rps", "req/s"), ("p99_ms", "p99 (ms)")):
                figures = {server.name: per_round(request, sessions, server.name, key) for server in servers}
                cells = [f"{label}: {what}", figures["ceiling"][0]]
                for server in programs:
                    fraction = paired_ratio(figures[server.name][1], figures["ceiling"][1])
                    cells += [figures[server.name][0], fraction]
                if key == "rps":
                    cells += [">= 0.5", "yes" if cells[3] >= 0.5 else "NO"]
                else:
                    cells += ["-", "-"]
                ceiling_rows.append(cells)
        header = ["measure", "ceiling"]
        for server in programs:
            header += [server.name, f"{server.name[0]}/ceiling"]
        print_table(header + ["target", "met"], ceiling_rows)

    def print_stateless_table():
        """The stateless section: the program's stateless path against the
        SDK 2.x server's, and beside it the program's own legacy-session path."""
        print("\nthe stateless revision (2026-07-28): tools/call test_plain, the program against the SDK 2.x server "
              "(bench/reference/server_v2.mjs), and the program's legacy sessions:")
        rows = []
        for request, sessions in STATELESS_SCENARIOS:
            label = f"{REQUEST_NAMES[request]} x{sessions}"
            for key, what, target, good in (("rps", "req/s", ">= 10", lambda r: r >= 10),
                                            ("p50_ms", "p50 (ms)", "-", None),
                                            ("p99_ms", "p99 (ms)", "<= 1/5", lambda r: r <= 1 / 5)):
                values = {name: [f[key] for f in stateless_figures[(request, sessions, name)]]
                          for name, _, _ in contestants}
                ours, legacy, sdk2 = (values[name] for name, _, _ in contestants)
                ratio = paired_ratio(ours, sdk2)
                met = "-" if good is None else ("yes" if good(ratio) else "NO")
                rows.append([f"{label}: {what}", median(ours), median(legacy), median(sdk2), ratio, target, met,
                             paired_ratio(ours, legacy)])
        mib = lambda kib: kib / 1024.0
        for label, pick in (("VmRSS idle (MiB)", lambda name: idle[name]["VmRSS"]),
                            ("VmRSS peak, x32 loads here (MiB)", lambda name: stateless_peak_rss[name])):
            ours, sdk2 = mib(pick(tavrin.name)), mib(pick(reference_v2.name))
            rows.append([label, ours, "-", sdk2, ours / sdk2, "-", "-", "-"])
        print_table(["measure", "tavrin stateless", "tavrin legacy", "SDK 2.x", "ratio t/SDK2", "target", "met",
                     "stateless/legacy"], rows)

    if run_legacy:
        print_legacy_tables()
    if run_stateless:
        print_stateless_table()

    measured = raw["http"] + raw["stateless"]
    errors = sum(f["errors"] for f in measured)
    reconnects = {name: sum(f["reconnects"] for f in measured if f["server"] == name) for name in idle}
    print(f"\nload generator: {args.threads} thread(s); failed requests {errors}; reconnects {reconnects}; "
          f"whole run {time.monotonic() - started:.0f} s")
    if args.raw:
        args.raw.write_text(json.dumps(raw, indent=2) + "\n")
    # Kept after a failure, for the servers' logs.
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
