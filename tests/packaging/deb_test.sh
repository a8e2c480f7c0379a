#!/usr/bin/env bash
# Makes the Debian package from this build's agent (usage: deb_test.sh <build>/CPackConfig.cmake),
# unpacks it into a scratch root and checks what an installation gets: files and modes, the
# conffiles, dependencies found from the program, a program without debug information, and a
# systemd unit that systemd accepts, whose options the agent accepts and whose writable
# directories are the ones the agent writes to.
set -euo pipefail
config=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack --config "$config" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  exit 1
}
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one package: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
root=$tmp/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"
agent=$root/usr/bin/zt-docdb-control
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields: the version is the program's.
version=$(env -i "$agent" --version) || fail "the packaged program does not run"
[[ $(field Package) == zt-docdb-control ]] || fail "Package: $(field Package)"
[[ $version == "zt-docdb-control version $(field Version | sed 's/-[^-]*$//')" ]] ||
  fail "Version $(field Version) is not the program's ($version)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"

# Every library the program links is depended on, with the version its symbols need: the list came
# from the program, not from a hand-kept one.
depends=$(field Depends)
[[ -n $depends ]] || fail "Depends is empty"
IFS=, read -r -a entries <<<"$depends"
depends_on() {
  local entry
  for entry in "${entries[@]}"; do
    entry=${entry# }
    [[ $entry == "$1 (>= "*")" ]] && return 0
  done
  return 1
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
mapfile -t sonames < <(objdump -p "$agent" | awk '$1 == "NEEDED" { print $2 }')
# Lines "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6", all asked at once: each look-up reads the
# whole database.
mapfile -t owners < <(dpkg -S "${sonames[@]/#/*/$multiarch/}" 2>/dev/null || true)
for soname in "${sonames[@]}"; do
  pkg=
  for line in "${owners[@]}"; do
    [[ ${line##*: } == */$multiarch/$soname ]] && pkg=${line%%[:,]*} && break
  done
  if [[ -z $pkg ]]; then
    fail "no installed package holds $soname"
  elif ! depends_on "$pkg"; then
    fail "Depends lacks $pkg ($soname): $depends"
  fi
done

# Files, owners and modes as shipped; postinst then gives the agent's group the configuration.
expect_mode() {
  local path=$1 want=$2 got
  got=$(dpkg-deb -c "$deb" | awk -v p="./${path#/}" '$6 == p { print $1, $2 }')
  [[ $got == "$want" ]] || fail "$path: '$got', want '$want'"
}
expect_mode /usr/bin/zt-docdb-control "-rwxr-xr-x root/root"
expect_mode /usr/lib/systemd/system/zt-docdb-control@.service "-rw-r--r-- root/root"
expect_mode /etc/zentrova/zt-docdb-control.conf "-rw-r----- root/root"
expect_mode /etc/zentrova/zt-docdb-control.env "-rw------- root/root"
# shellcheck disable=SC2016 # the script's own words
grep -q 'dpkg-statoverride --update --add root "$user" 0640 "$conf"' "$tmp/control/postinst" ||
  fail "postinst does not give the configuration to the agent's group"
for script in postinst prerm postrm; do
  sh -n "$tmp/control/$script" || fail "$script does not parse"
done

# Everything below /etc is a conffile, and only that.
diff <(cd "$root" && find etc -type f | sed 's|^|/|' | sort) <(sort "$tmp/control/conffiles") ||
  fail "conffiles differ from the files below /etc"

# Debug information stays out; the symbol table stays in for the profiles' function names.
sections=$(readelf -SW "$agent")
grep -q '\.debug_info' <<<"$sections" && fail "the program carries debug information"
grep -q '\.symtab' <<<"$sections" || fail "the program lost its symbol table"

# The example configuration is one the agent reads.
env -i "$agent" --config-file="$root/etc/zentrova/zt-docdb-control.conf" --help-json >/dev/null ||
  fail "the agent rejects the example configuration"

# The unit: systemd accepts it (with the program's path moved into the scratch root), and the
# agent accepts the options it is started with.
unit=$root/usr/lib/systemd/system/zt-docdb-control@.service
setting() { sed -n "s/^$1=//p" "$unit"; }
mkdir "$tmp/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$tmp/units/zt-docdb-control@42.service"
# It warns of settings it ignores (unknown keys, bad values) without failing: a warning fails here.
if ! warnings=$(systemd-analyze verify "$tmp/units/zt-docdb-control@42.service" 2>&1) ||
  [[ -n $warnings ]]; then
  fail "systemd-analyze verify: $warnings"
fi
read -r -a exec <<<"$(setting ExecStart | sed 's/%i/42/g')"
[[ ${exec[0]} == /usr/bin/zt-docdb-control ]] || fail "ExecStart runs ${exec[0]}"
env -i "$agent" "${exec[@]:1}" --help-json >/dev/null || fail "the agent rejects the unit's options"
option() {
  local arg
  for arg in "${exec[@]:1}"; do [[ $arg == --$1=* ]] && echo "${arg#*=}"; done
}
[[ $(option host-id) == 42 ]] || fail "the host id is not the instance name"
[[ $(option log-dir) == "/var/log/$(setting LogsDirectory)" ]] ||
  fail "log directory $(option log-dir) is not LogsDirectory=$(setting LogsDirectory)"
[[ $(option lock-dir) == "/run/$(setting RuntimeDirectory)" ]] ||
  fail "lock directory $(option lock-dir) is not RuntimeDirectory=$(setting RuntimeDirectory)"
# A copy started by hand takes the same lock.
default_lock_dir=$(env -i "$agent" --help-json |
  python3 -c 'import json, sys; print(next(o["default"] for o in json.load(sys.stdin)["options"] if o["name"] == "lock-dir"))')
[[ $(realpath -m "$default_lock_dir") == "$(option lock-dir)" ]] ||
  fail "the unit's lock directory $(option lock-dir) is not the agent's default $default_lock_dir"
[[ $(setting RuntimeDirectoryPreserve) == yes ]] ||
  fail "stopping one instance would remove the lock directory of the others"
grep -q __ZT_SUPERVISOR "$unit" && fail "the unit turns the agent's lock off"
[[ $(setting Restart) == always ]] || fail "Restart=$(setting Restart)"
[[ $(setting User) == zt-docdb-control ]] || fail "User=$(setting User)"

# Giving back a lock file succeeds quietly when there is none (systemctl status shows no failure).
read -r -a pre <<<"$(setting ExecStartPre | sed "s/%i/42/g; s|/run/lock/zentrova|$tmp/lock|; s/^[-+@!:]*//")"
mkdir "$tmp/lock"
if ! out=$("${pre[@]}" 2>&1) || [[ -n $out ]]; then fail "ExecStartPre with no lock file: $out"; fi

# Under the unit's system-call filter the agent still places itself: pinned to one CPU and
# scheduled as batch work, with no warning at start.
mkdir "$tmp/run"
"$(dirname "$0")/unit_seccomp.py" "$unit" "$agent" --host-id=42 --api-token=t \
  --api-uri=http://127.0.0.1:1 --fetch-config=false --log-type=stderr --lock-dir="$tmp/lock" \
  --run-dir="$tmp/run" 2>"$tmp/filtered.log" &
filtered=$!
for _ in $(seq 100); do
  grep -q "starting, sending to" "$tmp/filtered.log" && break
  sleep 0.05
done
kill -TERM "$filtered"
wait "$filtered" || fail "the agent under the unit's filter exited with status $?"
grep -q "starting, sending to" "$tmp/filtered.log" || fail "the agent did not start: $(cat "$tmp/filtered.log")"
if grep -E "\[WARN\].*(CPU|batch)" "$tmp/filtered.log"; then
  fail "the unit's filter keeps the agent from placing itself"
fi

# The sandbox keeps its rating.
exposure=$(systemd-analyze security --offline=yes "$tmp/units/zt-docdb-control@42.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [[ -z $exposure ]] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }'; then
  fail "exposure level '$exposure', want at most 1.5"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked (exposure $exposure)"
