#!/usr/bin/python3
"""A fleet of agents in one AWS account: N agents, started together as a rollout starts them,
against one AWS stand-in whose account token bucket for the DocumentDB calls is shaped like AWS's
(about 12 calls a second sustained, a burst of 300), for each retry mode in turn.

Time is compressed: the poll interval is --poll seconds instead of 60 and the bucket refills
60/--poll times faster, so a minute of the simulation is --poll minutes of a real fleet, and the
load on the bucket (calls per token) is the real one.

usage: fleet.py BUILD_DIR [--agents 300] [--minutes 3] [--poll 10] [--modes standard,adaptive]
                          [--max-attempts N] [--no-tags]
Prints one Markdown table row per mode: calls, throttled calls, cycles that failed (a failed
DescribeDBInstances or ListTagsForResource), processes that ended (a failed DescribeDBClusters
stops an agent), and per agent the CPU time per second and the PSS at the end.
"""
import argparse
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
KEY, SECRET = "AKIDFLEET", "fleet/secret+key"
AWS_RATE, AWS_BURST = 12.0, 300  # the RDS API's documented sustained rate and burst


class Peer:
    """A helper program that prints "listening on <port or url>" and stops when its input closes."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("listening on "):
            sys.exit("fleet: %s did not start: %r" % (argv[0], first))
        self.address = first.split()[-1]

    def command(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def run(args, mode, work):
    agent = pathlib.Path(args.build) / "components/src_agent/zt-docdb-control"
    peers = pathlib.Path(args.build) / "components/bench_fleet/fleet_peers"
    state = work / "aws-state.json"
    service = Peer([str(peers), str(args.agents), str(state)])
    aws = Peer(["/usr/bin/python3", str(ROOT / "testing/aws/aws_standin.py"), "--state", str(state)])
    scale = 60.0 / args.poll
    aws.command({"op": "keys", "keys": {KEY: SECRET}})
    aws.command({"op": "state", "throttle": {"rate": AWS_RATE * scale, "burst": AWS_BURST}})
    env = dict(os.environ, AWS_ENDPOINT_URL_DOCDB="http://127.0.0.1:%s" % aws.address,
               AWS_ACCESS_KEY_ID=KEY, AWS_SECRET_ACCESS_KEY=SECRET, AWS_REGION="us-east-1",
               AWS_EC2_METADATA_DISABLED="true", HOME="/nonexistent", AWS_RETRY_MODE=mode)
    for var in ("AWS_PROFILE", "AWS_MAX_ATTEMPTS", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"):
        env.pop(var, None)
    if args.max_attempts:
        env["AWS_MAX_ATTEMPTS"] = str(args.max_attempts)
    agents, logs = [], []
    for i in range(args.agents):
        log = open(work / ("agent-%d.log" % i), "w")
        argv = [str(agent), "--api-token=fleet-token", "--host-id=%d" % (100000 + i),
                "--api-uri=%s/api" % service.address, "--log-type=stderr", "--proxy-uri=",
                "--lock-dir=%s" % (work / "lock"), "--run-dir=%s" % (work / ("run-%d" % i)),
                "--fetch-config=false", "--poll-interval=%ds" % args.poll]
        if not args.no_tags:
            argv.append("--enable-cloud-tags")
        agents.append(subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL))
        logs.append(log)
    start = time.monotonic()
    cpu_start = [cpu_seconds(p.pid) for p in agents]
    time.sleep(args.minutes * 60)
    elapsed = time.monotonic() - start
    alive = [p for p in agents if p.poll() is None]
    cpu = [cpu_seconds(p.pid) - c for p, c in zip(agents, cpu_start) if p.poll() is None]
    pss = [pss_kib(p.pid) for p in alive]
    for p in alive:
        p.send_signal(signal.SIGTERM)
    for p in agents:
        p.wait(timeout=60)
    for log in logs:
        log.close()
    requests = aws.command({"op": "requests"})["requests"]
    aws.stop()
    service.stop()

    calls = [r for r in requests if "form" in r]
    failed_cycles = stopped = 0
    for i in range(args.agents):
        text = (work / ("agent-%d.log" % i)).read_text()
        failed_cycles += text.count("Failed to describe DocumentDB cluster instances")
        failed_cycles += text.count("Failed to list DocumentDB cluster tags")
        stopped += text.count("Failed to describe DocumentDB cluster: ")
    ended = args.agents - len(alive)
    return {
        "mode": mode, "calls": len(calls), "throttled": sum(1 for r in calls if r.get("throttled")),
        "failed cycles": failed_cycles, "ended": ended, "stopped by DescribeDBClusters": stopped,
        "CPU ms/s per agent": round(1000 * sum(cpu) / max(1, len(cpu)) / elapsed, 2),
        "PSS MiB per agent": round(sum(pss) / max(1, len(pss)) / 1024, 2),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--agents", type=int, default=300)
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--poll", type=int, default=10)
    ap.add_argument("--modes", default="standard,adaptive")
    ap.add_argument("--max-attempts", type=int, help="AWS_MAX_ATTEMPTS for the agents (default 3)")
    ap.add_argument("--no-tags", action="store_true", help="without --enable-cloud-tags")
    args = ap.parse_args()
    print("%d agents, poll %d s (bucket %.0f calls/s, burst %d), %s, %d attempts, %.1f minutes each"
          % (args.agents, args.poll, AWS_RATE * 60 / args.poll, AWS_BURST,
             "2 calls a cycle" if args.no_tags else "3 calls a cycle (tags)",
             args.max_attempts or 3, args.minutes))
    rows = []
    for mode in args.modes.split(","):
        with tempfile.TemporaryDirectory(prefix="zt-fleet-") as d:
            rows.append(run(args, mode, pathlib.Path(d)))
            print(json.dumps(rows[-1]), flush=True)
    keys = list(rows[0])
    print("| " + " | ".join(keys) + " |")
    print("|" + "---|" * len(keys))
    for r in rows:
        print("| " + " | ".join(str(r[k]) for k in keys) + " |")


if __name__ == "__main__":
    main()
