#!/usr/bin/env bash
# Peak memory of one detect_position call whose imageData is a 20 MB image sent as a JSON
# array of numbers, through the command harness. Usage: memory_20mb.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: memory_20mb.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Incompressible pixels: a PNG of random bytes just under 20 MiB.
/usr/bin/python3 - "$work" <<'PY'
import os, struct, sys, zlib
folder = sys.argv[1]
side = 2640
raw = b"".join(b"\0" + os.urandom(side * 3) for _ in range(side))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b"")
assert len(png) <= 20 * 1048576, len(png)
with open(f"{folder}/call.json", "w") as f:
    f.write('{"id":1,"cmd":"detect_position","args":{"imageData":[' + ",".join(map(str, png)) + "]}}\n")
print(f"image {len(png) / 1048576:.1f} MiB, call line {os.path.getsize(folder + '/call.json') / 1048576:.1f} MiB")
PY
# The colour test model stands in for the detector when the build made it.
if [ -f "$build/tests/image_detection/models/colour.onnx" ]; then
  mkdir -p "$work/res/resources/models"
  cp "$build/tests/image_detection/models/colour.onnx" "$work/res/resources/models/chess_pieces.onnx"
  export TARVENEL_RESOURCE_DIR="$work/res"
fi
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DOCUMENTS_DIR="$work/docs"
/usr/bin/time -f "peak RSS %M KiB, %e s" "$build/src/tarvenel-harness" <"$work/call.json" 2>&1 >/dev/null | grep "peak RSS"
