#!/usr/bin/env bash
# The agent beside the floor: the bare libcurl client of bench/reference, which makes the same
# exchanges with the service and AWS stand-ins and nothing else. Prints, with the ratio:
#   - start to first check-in, median of 11 runs each, agent and reference taking turns (the
#     agent with its aggregator socket present and its configuration fetch on, as by default;
#     the reference only checks in);
#   - instructions per steady cycle (16 instances, all hosts known, cloud tags), by callgrind
#     (cycle_instructions.sh): the agent's monitor (runCycle) and its bench process less the
#     service stand-in, against the reference's whole process;
#   - connections opened during 10 steady cycles after the first, per peer. The stand-ins serve
#     plain HTTP only, so these are TCP connections; there are no TLS handshakes to count.
# Usage: bench/agent/footprint.sh [build directory (default build)]
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/components/bench_agent/agent_bench" --benchmark_filter=BM_StartToFirstCheckinVsReference \
  --benchmark_format=json >"$out/start.json" 2>"$out/start.log" || { cat "$out/start.log" >&2; exit 1; }
"$here/cycle_instructions.sh" "$build/components/bench_agent/agent_cycle_bench" \
  instances:16/tags:1 reference >"$out/instructions"
ZT_CYCLES=10 "$build/components/bench_agent/agent_cycle_bench" \
  --benchmark_filter='BM_SteadyCycle/instances:16/tags:1/|BM_ReferenceCycle' \
  --benchmark_format=json >"$out/cycles.json" 2>"$out/cycles.log" || { cat "$out/cycles.log" >&2; exit 1; }
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def runs(name):
    return {b["name"].split("/")[0]: b for b in json.load(open("%s/%s" % (out, name)))["benchmarks"]}
for b in list(runs("start.json").values()) + list(runs("cycles.json").values()):
    if "error_message" in b:
        sys.exit("%s: %s" % (b["name"], b["error_message"]))
start = runs("start.json")["BM_StartToFirstCheckinVsReference"]
cycles = runs("cycles.json")
agent, reference = cycles["BM_SteadyCycle"], cycles["BM_ReferenceCycle"]
rows = {}
for line in open(out + "/instructions").read().splitlines()[1:]:
    name, cycle, process, less = line.split()
    rows[name] = (cycle, process, less)
ref = int(rows["reference"][2])

print("%-48s %12s %12s %7s" % ("", "agent", "reference", "ratio"))
def row(label, a, r, fmt="%12.1f"):
    print(("%-48s " + fmt + " " + fmt + " %7s") % (label, a, r, "%.2f" % (a / r) if r else "-"))
row("start to first check-in, ms (median of 11)", start["agent_ms_median"], start["reference_ms_median"])
row("instructions per steady cycle: runCycle", int(rows["instances:16/tags:1"][0]), ref, "%12d")
row("  process less service stand-in", int(rows["instances:16/tags:1"][2]), ref, "%12d")
row("service TCP connections in 10 cycles after 1st", agent["new_conn_service"], reference["new_conn_service"], "%12d")
row("AWS TCP connections in 10 cycles after 1st", agent["new_conn_aws"], reference["new_conn_aws"], "%12d")
print("TLS handshakes: none to count, the stand-ins serve plain HTTP")
PY
