#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # libraries of the core
  libasio-dev libfmt-dev libspdlog-dev nlohmann-json3-dev libzstd-dev libbz2-dev libsqlite3-dev
  libtbb-dev libicu-dev libxxhash-dev
  # sign-in and downloads: HTTP client, archives, TLS, the loopback listener
  libcurl4-openssl-dev libarchive-dev libssl-dev libcpp-httplib-dev
  # board recognition (ONNX Runtime itself comes from scripts/fetch-onnxruntime.sh)
  libopencv-dev libxcb1-dev
  # the window: GTK, the web view, the embedded interface's compression
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev
  # account tokens in the desktop's secret store; its tests run a real keyring in a private
  # D-Bus session
  libsecret-1-dev gnome-keyring libsecret-tools dbus
  # the interface's static files: pychess is downloaded and unpacked, not installed
  imagemagick sox libsox-fmt-base lame
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libfuzzer-14-dev libclang-rt-14-dev
  # the checks: the C++ layout and clang-tidy, both pinned to version 14
  clang-format-14 clang-tidy-14
  zstd bzip2 stockfish pgn-extract curl python3-onnx
  # the position search's peer in bench/db/search_vs_scid.sh
  scid
  # tests with a real window: a private X server, a small window manager, screenshots
  xvfb xauth openbox x11-utils
  # browser tests of the interface
  chromium
)

# Node.js and npm usually come with the machine image, and Debian's npm conflicts with
# them; Debian's are taken only where the machine has none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
