#!/usr/bin/env bash
# Instructions per steady cycle of the cluster monitor, counted by callgrind. agent_cycle_bench
# runs each case once for $few and once for $many cycles after the first; the difference of the
# two counts over $many - $few leaves out start-up, the first cycle and the end. Two figures a case:
# runCycle (the monitor's own work, HTTP and AWS clients included) and the whole bench process
# (that plus the service stand-in it hosts; the AWS stand-in is a Python process of its own and
# not counted).
# Usage: bench/agent/cycle_instructions.sh [agent_cycle_bench binary]
set -euo pipefail
bench=${1:-build/components/bench_agent/agent_cycle_bench}
few=2
many=12
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Prints "<runCycle> <whole process>" instructions for a case (a benchmark filter) run for n
# cycles. runCycle is listed once a source file its code comes from (inlined headers); the
# entry of its own file, the largest, is the one that includes all it calls.
count() {
  local filter=$1 n=$2
  ZT_CYCLES=$n valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
    "$bench" --benchmark_filter="$filter" >"$out/log" 2>&1 || { cat "$out/log" >&2; exit 1; }
  grep -q "ERROR OCCURRED" "$out/log" && { cat "$out/log" >&2; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" | awk '
    { gsub(",", "", $1) }
    /PROGRAM TOTALS/ { total = $1 }
    /:zt::agent::runCycle\(/ && $1 + 0 > cycle { cycle = $1 + 0 }
    END { print cycle + 0, total + 0 }'
}

printf '%-22s %14s %14s\n' case runCycle process
for instances in 16 1; do
  for tags in 0 1; do
    filter="BM_SteadyCycle/instances:$instances/tags:$tags/"
    read -r c1 p1 < <(count "$filter" $few)
    read -r c2 p2 < <(count "$filter" $many)
    printf '%-22s %14d %14d\n' "instances:$instances/tags:$tags" \
      $(((c2 - c1) / (many - few))) $(((p2 - p1) / (many - few)))
  done
done
