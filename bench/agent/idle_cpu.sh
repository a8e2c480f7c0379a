#!/usr/bin/env bash
# The agent idle at the default 60 s poll against the local stand-ins (a steady cluster of 16
# instances, all known): the CPU time and wake-ups (timeslices, /proc/<pid>/task/*/schedstat) of
# each of its threads over a window that begins 10 s after its first cycle and first check-ins
# (past the variables that cycle queued), with the totals per second and how many check-ins and
# cycles fell inside the window (at a 60 s poll and a check-in a minute, a window of 60 s or more
# holds about one of each).
# Usage: bench/agent/idle_cpu.sh [seconds (default 60)] [agent_bench binary]
set -euo pipefail
seconds=${1:-60}
bench=${2:-build/components/bench_agent/agent_bench}
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
ZT_IDLE_SECONDS=$seconds "$bench" --benchmark_filter=BM_IdleCpu
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
