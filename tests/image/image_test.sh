#!/usr/bin/env bash
# Makes the container image from this build's Debian package (usage: image_test.sh
# <build>/CPackConfig.cmake <sandbox program>), checks what it holds, and runs it against the
# sandbox the way the Kubernetes manifests run it: unpacked with umoci, its entry point started by
# chroot as its user, as PID 1 of a PID namespace of its own, on a read-only root, with the
# configuration file holding the API token mounted at /etc/zentrova and a memory file system on
# the lock directory. The mounts belong to a mount namespace of the run's own and go with it.
# The agent must register the cluster's instances and stop in order on SIGTERM.
set -euo pipefail
config=$1 sandbox=$2

tmp=$(mktemp -d)
sandbox_pid='' run_pid=''
cleanup() {
  # The run's namespace ends with it: --kill-child ends the agent when unshare goes.
  if [[ -n $run_pid ]]; then kill -KILL "$run_pid" 2>/dev/null || true; fi
  if [[ -n $sandbox_pid ]]; then kill -TERM "$sandbox_pid" 2>/dev/null || true; fi
  wait
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs the command every 0.1 s until it succeeds; false after 30 s.
eventually() {
  local deadline=$((SECONDS + 30))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

cpack --config "$config" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  exit 1
}
deb=$(echo "$tmp"/out/*.deb)
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
"$(dirname "$0")/../../packaging/image/make_image.sh" "$deb" "$tmp/image.tar"

# One image, named after the agent and its version, unpacked into a runtime bundle: the root file
# system and the runtime configuration made from the image's.
mkdir "$tmp/layout"
tar -C "$tmp/layout" -xf "$tmp/image.tar"
name=$(umoci ls --layout "$tmp/layout")
if [[ $name != "zt-docdb-control:$version" ]]; then
  echo "FAIL: the archive holds '$name'" >&2
  exit 1
fi
umoci unpack --image "$tmp/layout:$name" "$tmp/bundle" >/dev/null
root=$tmp/bundle/rootfs
{
  read -r user
  read -r label
  mapfile -t entry
} < <(python3 -c '
import json, sys
bundle = json.load(open(sys.argv[1]))
user = bundle["process"]["user"]
print(user["uid"], user["gid"], sep=":")
print(bundle["annotations"]["org.opencontainers.image.version"])
print(*bundle["process"]["args"], sep="\n")' "$tmp/bundle/config.json")

[[ ${entry[*]} == /usr/bin/zt-docdb-control ]] || fail "entry point: ${entry[*]}"
[[ $user == 65532:65532 ]] || fail "user: $user"
[[ $label == "$version" ]] || fail "version label '$label', want $version"
[[ $(ls -A "$root/usr/bin") == zt-docdb-control ]] || fail "programs: $(ls -A "$root/usr/bin")"
[[ -s $root/etc/ssl/certs/ca-certificates.crt ]] || fail "no CA bundle"
[[ $(stat -c %u:%g "$root/var/lock/zentrova") == "$user" ]] ||
  fail "the lock directory is not the agent's"

"$sandbox" -agent-file="$tmp/agent.settings" -step=1s >"$tmp/sandbox.out" 2>&1 &
sandbox_pid=$!
if ! eventually test -e "$tmp/agent.settings"; then
  echo "FAIL: the sandbox did not start: $(cat "$tmp/sandbox.out")" >&2
  exit 1
fi
# The API token goes to the configuration file, as the Kubernetes Secret holds it; the AWS
# variables to the environment, as IRSA or Pod Identity set them.
env=() args=()
while IFS= read -r line; do
  case $line in
    ZT_API_TOKEN=*) token=${line#*=} ;;
    --*) args+=("$line") ;;
    *) env+=("$line") ;;
  esac
done <"$tmp/agent.settings"
mkdir -m 0755 "$tmp/config"
echo "{\"api-token\": \"$token\"}" >"$tmp/config/zt-docdb-control.conf"
chown "0:${user#*:}" "$tmp/config/zt-docdb-control.conf"
chmod 0440 "$tmp/config/zt-docdb-control.conf"

mkdir "$root/proc"
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --pid --fork --kill-child -- bash -c '
  set -e
  root=$1 config=$2 user=$3
  shift 3
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --bind -o ro "$config" "$root/etc/zentrova"
  mount -t tmpfs -o "size=1m,mode=0700,uid=${user%:*},gid=${user#*:}" tmpfs \
    "$root/var/lock/zentrova"
  mount -o remount,bind,ro "$root"
  exec "$@"' run "$root" "$tmp/config" "$user" \
  env -i "${env[@]}" "$(command -v chroot)" --userspec="$user" "$root" "${entry[@]}" "${args[@]}" \
  --config-file=/etc/zentrova/zt-docdb-control.conf --log-type=stderr --poll-interval=1s \
  2>"$tmp/agent.err" &
run_pid=$!

registered() { grep -q "  prod-1: new, id " "$tmp/sandbox.out"; }
settled() { registered || ! kill -0 "$run_pid" 2>/dev/null; }
if eventually settled && registered; then
  agent=$(<"/proc/$run_pid/task/$run_pid/children")  # unshare's one child, "<pid> "
  agent=${agent%% *}
  [[ $(awk '$1 == "Uid:" { print $2 }' "/proc/$agent/status") == "${user%:*}" ]] ||
    fail "the agent does not run as $user"
  kill -TERM "$agent"
  status=0
  wait "$run_pid" || status=$?
  run_pid=
  ((status == 0)) || fail "the agent exited with status $status"
  grep -q "pid\[1\] sending shutdown event" "$tmp/agent.err" || fail "no orderly stop as PID 1"
else
  fail "no instance registered"
fi
if ((failures)); then
  echo "== sandbox" >&2
  cat "$tmp/sandbox.out" >&2
  echo "== agent" >&2
  cat "$tmp/agent.err" >&2
  exit 1
fi
echo "image $name ($(du -h "$tmp/image.tar" | cut -f1)) ran its agent as $user against the sandbox"
