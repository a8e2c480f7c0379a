#!/usr/bin/env bash
# Instructions per steady cycle of the cluster monitor, counted by callgrind. agent_cycle_bench
# runs each case once for $few and once for $many cycles after the first; the difference of the
# two counts over $many - $few leaves out start-up, the first cycle and the end. Three figures a
# case: runCycle (the monitor's own work, HTTP and AWS clients included), the whole bench process
# (that plus the service stand-in it hosts; the AWS stand-in is a Python process of its own and
# not counted) and the process less the service stand-in's connection tasks (what the monitor
# costs with the work it leaves to other tasks). The case "reference" is the bare libcurl client
# of bench/reference making the same cycles (16 instances, cloud tags), a process of its own whose
# whole count is its figure.
# Usage: bench/agent/cycle_instructions.sh [agent_cycle_bench binary] [case...]
#   cases: instances:16/tags:0 instances:16/tags:1 instances:1/tags:0 instances:1/tags:1 reference
#   (all by default)
set -euo pipefail
bench=${1:-build/components/bench_agent/agent_cycle_bench}
shift || true
cases=("$@")
((${#cases[@]})) || cases=(instances:16/tags:0 instances:16/tags:1 instances:1/tags:0
  instances:1/tags:1 reference)
few=2
many=12
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Prints "<runCycle> <whole process> <service stand-in>" instructions of a callgrind output.
# runCycle is listed once a source file its code comes from (inlined headers); the entry of its
# own file, the largest, is the one that includes all it calls; likewise for the stand-in.
annotate() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" | awk '
    { gsub(",", "", $1) }
    /PROGRAM TOTALS/ { total = $1 }
    /:zt::agent::runCycle\(/ && $1 + 0 > cycle { cycle = $1 + 0 }
    /:zt::service::Server::Serve\(/ && $1 + 0 > standin { standin = $1 + 0 }
    END { print cycle + 0, total + 0, standin + 0 }'
}

# Prints the figures of a case run for n cycles: the bench process under callgrind, or for the
# reference the client alone.
count() {
  local case=$1 n=$2
  if [[ $case == reference ]]; then
    ZT_CYCLES=$n ZT_REFERENCE_PREFIX="$(command -v valgrind) --tool=callgrind \
--callgrind-out-file=$out/cg" "$bench" --benchmark_filter=BM_ReferenceCycle >"$out/log" 2>&1 ||
      { cat "$out/log" >&2; exit 1; }
  else
    ZT_CYCLES=$n valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
      "$bench" --benchmark_filter="BM_SteadyCycle/$case/" >"$out/log" 2>&1 ||
      { cat "$out/log" >&2; exit 1; }
  fi
  grep -q "ERROR OCCURRED" "$out/log" && { cat "$out/log" >&2; exit 1; }
  annotate "$out/cg"
}

printf '%-22s %14s %14s %18s\n' case runCycle process process-standin
for case in "${cases[@]}"; do
  read -r c1 p1 s1 < <(count "$case" $few)
  read -r c2 p2 s2 < <(count "$case" $many)
  if [[ $case == reference ]]; then
    p=$(((p2 - p1) / (many - few)))
    printf '%-22s %14s %14d %18d\n' "$case" - $p $p
  else
    printf '%-22s %14d %14d %18d\n' "$case" $(((c2 - c1) / (many - few))) \
      $(((p2 - p1) / (many - few))) $(((p2 - s2 - p1 + s1) / (many - few)))
  fi
done
