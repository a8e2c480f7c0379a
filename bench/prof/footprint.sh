#!/usr/bin/env bash
# What profiling costs the agent in memory: the agent runs against the sandbox (the stand-ins of
# the service and of AWS) without profiling, then with each profile type given (default heap,
# goroutine and cpu) every 10 s, and prints for each run the anonymous memory and the private
# dirty pages of the process at its end (kB, from /proc/PID/smaps_rollup), the profiles it sent,
# and the difference from the run without profiling.
# Usage: bench/prof/footprint.sh [build directory (default build)] [seconds a run (default 60)]
#                                 [profile types...]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
types=(heap goroutine cpu)
if (($# > 2)); then types=("${@:3}"); fi
agent=$build/components/src_agent/zt-docdb-control
sandbox=$build/components/testing_sandbox/sandbox
for program in "$agent" "$sandbox"; do
  [[ -x $program ]] || { echo "footprint: $program is not built" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/zt-prof-footprint-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Runs the agent with the given options; sets anon, dirty and sent.
measure() {
  local run=$tmp/run$RANDOM
  mkdir -p "$run/lock" "$run/run"
  "$sandbox" -agent-file="$run/agent.settings" >"$run/sandbox.log" 2>&1 &
  local box=$!
  pids+=("$box")
  local i
  for ((i = 0; i < 300; i++)); do
    [[ -e $run/agent.settings ]] && break
    kill -0 "$box" 2>/dev/null || { cat "$run/sandbox.log" >&2; exit 1; }
    sleep 0.1
  done
  local environment=() options=() line
  while IFS= read -r line; do
    case $line in
      --*) options+=("$line") ;;
      *) environment+=("$line") ;;
    esac
  done <"$run/agent.settings"
  env -i PATH="$PATH" "${environment[@]}" "$agent" "${options[@]}" --log-type=stderr \
    --lock-dir="$run/lock" --run-dir="$run/run" "$@" 2>"$run/agent.log" &
  local pid=$!
  pids+=("$pid")
  sleep "$seconds"
  kill -0 "$pid" 2>/dev/null || { cat "$run/agent.log" >&2; exit 1; }
  anon=$(awk '/^Anonymous:/ {print $2}' "/proc/$pid/smaps_rollup")
  dirty=$(awk '/^Private_Dirty:/ {print $2}' "/proc/$pid/smaps_rollup")
  kill -TERM "$pid" "$box"
  wait "$pid" "$box" || true
  pids=()
  sent=$(grep -c '] sent .* profile$' "$run/agent.log" || true)
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %14s %18s %9s %14s\n' "" "anonymous kB" "private dirty kB" profiles "anonymous +kB"
measure
base=$anon
printf '%-30s %14d %18d %9d %14s\n' "no profiling" "$anon" "$dirty" "$sent" -
for type in "${types[@]}"; do
  measure --profiling="$type/10s"
  printf '%-30s %14d %18d %9d %14d\n' "--profiling=$type/10s" "$anon" "$dirty" "$sent" \
    $((anon - base))
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
