#!/usr/bin/env bash
# Many agents side by side at the default 60 s poll, each with its own cluster host and cluster of
# 16 instances, against one service stand-in, one AWS stand-in and one aggregator sink. They
# start 100 ms apart; once all have run a first cycle, the window begins: total and per-agent PSS
# (smaps_rollup) and CPU time (utime + stime), the same scaled to 1,000 agents, and the check-ins
# the service received late (a whole minute without one). Every agent is stopped at the end, or
# when the script is interrupted.
# Usage: bench/agent/density.sh [agents (default 200)] [seconds (default 120)] [agent_bench binary]
set -euo pipefail
agents=${1:-200}
seconds=${2:-120}
bench=${3:-build/components/bench_agent/agent_bench}
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
# The bench and the agents it starts form a process group of their own, stopped as one on the way
# out; the AWS stand-in ends with its input when the bench goes.
ZT_AGENTS=$agents ZT_DENSITY_SECONDS=$seconds setsid "$bench" --benchmark_filter=BM_Density &
group=$!
trap 'kill -TERM -- -$group 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
wait $group
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
