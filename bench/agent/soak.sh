#!/usr/bin/env bash
# Runs the agent for a while at a 1 s poll against the local stand-ins of the service and of AWS
# (a steady cluster of 16 instances) and prints the connections it opened during 10 cycles after
# the first, its resident memory at the end (VmRSS, RssAnon, RssFile, VmHWM in kB), threads and
# descriptors, and how much its anonymous memory grew over the second half (0 when flat).
# Usage: bench/agent/soak.sh [seconds (default 600; 3600 for the hour-long soak)] [agent_bench binary]
set -euo pipefail
seconds=${1:-600}
bench=${2:-build/components/bench_agent/agent_bench}
ZT_SOAK_SECONDS=$seconds exec "$bench" --benchmark_filter=BM_Soak
