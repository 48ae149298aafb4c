#!/usr/bin/env bash
# Fetches ONNX Runtime's C API for the CPU into a folder of the build tree, once:
#   DEST/lib/libonnxruntime.so.1  from the npm package onnxruntime-node (no install scripts run)
#   DEST/include/onnxruntime/...  from the C headers package of Debian's next release, downloaded
#                                 with a private apt configuration and unpacked, never installed
# Usage: fetch-onnxruntime.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-onnxruntime.sh DEST}
runtime_version=1.31.1
if [ -f "$dest/lib/libonnxruntime.so.1" ] && [ -f "$dest/include/onnxruntime_c_api.h" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dest/lib" "$dest/include"

# The runtime library.
(cd "$work" && npm pack --silent "onnxruntime-node@$runtime_version" >/dev/null)
tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
cp "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$dest/lib/"
ln -sf libonnxruntime.so.1 "$dest/lib/libonnxruntime.so"

# The headers, from the machine's own Debian mirror.
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
fi
if [ -z "$mirror" ]; then
  echo "fetch-onnxruntime: no Debian mirror found in the apt sources" >&2
  exit 1
fi
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb $mirror trixie main" >"$apt_dir/sources.list"
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled "false";
EOF
APT_CONFIG="$apt_dir/apt.conf" apt-get -qq update
(cd "$work" && APT_CONFIG="$apt_dir/apt.conf" apt-get -qq download libonnxruntime-dev)
dpkg-deb -x "$work"/libonnxruntime-dev_*.deb "$work/deb"
header=$(find "$work/deb" -name onnxruntime_c_api.h | head -n1)
cp "$(dirname "$header")"/*.h "$dest/include/"
echo "ONNX Runtime $runtime_version (MIT licence) fetched into $dest"
