#!/usr/bin/env bash
# Makes the agent's container image from its Debian package, as an OCI image archive (an OCI
# layout in one tar file, holding one image named zt-docdb-control:<version>), with umoci: no
# registry, no daemon.
#   make_image.sh <zt-docdb-control_*.deb> <archive.tar>
#
# The root file system holds the agent and what it loads, and no shell:
# - the agent's program, from the package (the unit and the environment file are systemd's, and the
#   example configuration holds a placeholder token: the configuration is mounted at /etc/zentrova);
# - the packages its Depends and Recommends name (the libraries it links, and those that profiles
#   load), with their own Depends, taken from this machine's installed copies: nothing is
#   downloaded, and these are the very libraries the agent was built and tested against.
#   `dpkg --verify` first checks that they are as Debian shipped them. Left out: /usr/share but
#   the copyright files (documentation, message catalogues, gdb's helpers), and glibc's
#   conversion modules (a program in the C locale uses only the built-in ones);
# - ca-certificates' bundle, made from the package's certificates as update-ca-certificates does;
# - passwd, group and nsswitch.conf naming root and the agent's user and group, 65532 (the
#   Kubernetes manifests run the pod as 65532), and its lock directory /var/lock/zentrova.
set -euo pipefail
deb=$(realpath "$1") archive=$(realpath -m "$2")
if [[ $(id -u) -ne 0 ]]; then
  echo "make_image: run as root, so that the files keep their owners" >&2
  exit 1
fi
uid=65532
user=zt-docdb-control

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/rootfs

# The installed package of each entry of a dependency field (its first installed alternative).
declare -A depends
while IFS=$'\t' read -r name status fields; do
  [[ $status == installed ]] && depends[$name]=$fields
done < <(dpkg-query -W -f='${Package}\t${db:Status-Status}\t${Pre-Depends}, ${Depends}\n')
resolve() {
  local entry alt entries alts
  # Without versions and architecture qualifiers.
  IFS=, read -r -a entries <<<"$(sed -E 's/\([^)]*\)|:[a-z0-9]+//g' <<<"$1")"
  for entry in "${entries[@]}"; do
    read -r -a alts <<<"${entry//|/ }"
    ((${#alts[@]})) || continue
    for alt in "${alts[@]}"; do
      [[ -n ${depends[$alt]+set} ]] && { echo "$alt"; continue 2; }
    done
    echo "make_image: no installed package satisfies '$entry'" >&2
    return 1
  done
}

declare -A taken
mapfile -t queue < <(resolve "$(dpkg-deb -f "$deb" Depends), $(dpkg-deb -f "$deb" Recommends)")
while ((${#queue[@]})); do
  pkg=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -n ${taken[$pkg]+set} ]] && continue
  taken[$pkg]=1
  mapfile -t -O ${#queue[@]} queue < <(resolve "${depends[$pkg]}")
done
packages=("${!taken[@]}")

# Besides the libraries, only ca-certificates' certificates are taken from this machine.
changed=$(dpkg --verify "${packages[@]}" ca-certificates) || true
if [[ -n $changed ]]; then
  echo "make_image: installed files differ from their packages':" >&2
  echo "$changed" >&2
  exit 1
fi

umask 022
# Merged /usr, as in Debian: the packages name files below /lib as well as /usr/lib.
for dir in bin lib lib64; do
  mkdir -p "$root/usr/$dir"
  ln -s "usr/$dir" "$root/$dir"
done
dpkg-query -L "${packages[@]}" |
  awk '$0 == "/." || !/^\// { next }
       /^\/usr\/share\// && !/^\/usr\/share\/doc\/[^/]+\/copyright$/ { next }
       !/\/gconv(\/|$)/ { print substr($0, 2) }' |
  tar -C / -c --no-recursion --verbatim-files-from -T - |
  tar -C "$root" -x --keep-directory-symlink
dpkg-deb --fsys-tarfile "$deb" | tar -C "$root" -x ./usr/bin/zt-docdb-control
mkdir -p "$root/etc/ssl/certs"
dpkg-query -L ca-certificates | grep '^/usr/share/ca-certificates/.*\.crt$' | sort |
  xargs cat >"$root/etc/ssl/certs/ca-certificates.crt"

# The agent's user and group, and what glibc reads to name them.
cat >"$root/etc/passwd" <<END
root:x:0:0:root:/root:/usr/sbin/nologin
$user:x:$uid:$uid:Zentrova DocumentDB control agent:/nonexistent:/usr/sbin/nologin
END
cat >"$root/etc/group" <<END
root:x:0:
$user:x:$uid:
END
printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$root/etc/nsswitch.conf"
# Its default lock directory, where the Kubernetes manifests mount a volume; the configuration
# is mounted at /etc/zentrova.
install -d -o "$uid" -g "$uid" -m 0750 "$root/var/lock/zentrova"
install -d "$root/etc/zentrova"

# One layer, and the configuration: the agent as entry point, run as its user.
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
summary=$(dpkg-deb -f "$deb" Description | sed -n 1p)
image=$tmp/oci:zt-docdb-control:$version
umoci init --layout "$tmp/oci"
umoci new --image "$image"
umoci insert --image "$image" --history.created_by "make_image.sh $(basename "$deb")" "$root" /
umoci config --image "$image" --no-history --os linux \
  --architecture "$(dpkg-deb -f "$deb" Architecture)" \
  --config.entrypoint /usr/bin/zt-docdb-control --config.user "$uid:$uid" \
  --config.label org.opencontainers.image.title=zt-docdb-control \
  --config.label "org.opencontainers.image.description=$summary" \
  --config.label "org.opencontainers.image.version=$version" \
  --config.label org.opencontainers.image.vendor=Zentrova
umoci gc --layout "$tmp/oci"
tar -C "$tmp/oci" -cf "$archive" oci-layout index.json blobs
