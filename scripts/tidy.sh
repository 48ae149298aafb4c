#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C++ files a change touches; any finding fails.
#   scripts/tidy.sh BUILD_DIR [FILE...]
# BUILD_DIR holds the compile_commands.json of a configured build (a configure is enough).
# Without FILEs, "the change" is what differs from where this branch left main: the files
# changed between `git merge-base HEAD main` (or origin/main) and the working tree. On main
# itself, and so on a clean clone of main, that is the last commit (nothing in a shallow
# clone that lacks its parent). TARVENEL_TIDY_BASE names another starting commit. Deleted
# files are skipped; headers are checked as files of their own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [FILE...]}
shift
build=$(cd "$build" && pwd)
cd "$top"
clang_tidy=$(command -v clang-tidy-14 || true)
if [ -z "$clang_tidy" ]; then
  echo "clang-tidy-14 is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure that build first" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  base=${TARVENEL_TIDY_BASE:-}
  if [ -z "$base" ]; then
    for main in main origin/main; do
      if git rev-parse -q --verify "$main^{commit}" >/dev/null; then
        base=$(git merge-base HEAD "$main") && break
      fi
    done
  fi
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    if ! base=$(git rev-parse -q --verify 'HEAD~1^{commit}'); then
      # A shallow clone hides the last commit's parent: there is no change to tell apart.
      if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
        echo "clang-tidy: shallow clone without the last commit's parent; nothing to compare"
        exit 0
      fi
      base=$(git hash-object -t tree /dev/null)  # the first commit: every file is new
    fi
  fi
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- \
    'lib/*.cpp' 'lib/*.h' 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: no C++ file touched"
  exit 0
fi
echo "clang-tidy: ${#files[@]} file(s)"

# A test program built as one unit (cmake/Testing.cmake) has a command for its unit, not for
# its files: each file of a unit is given the unit's command, so that clang-tidy reads it with
# its program's flags rather than a guess from a neighbour.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
python3 - "$build/compile_commands.json" "$database/compile_commands.json" <<'EOF_PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for entry in list(entries):
    if not re.search(r"/unity_[0-9]+_cxx\.cxx$", entry["file"]):
        continue
    with open(entry["file"]) as unit:
        for source in re.findall(r'^#include "(.+)"$', unit.read(), re.M):
            entries.append(dict(entry, file=source, command=entry["command"].replace(entry["file"], source)))
json.dump(entries, open(sys.argv[2], "w"), indent=1)
EOF_PY

# The compile commands are g++'s: clang keeps quiet about its flags and warnings (the checks
# report, not the compiler) and reads the stand-ins that clang 14 needs for libstdc++ 12.
extra=(
  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error
  --extra-arg=-D__cpp_impl_coroutine=201902L --extra-arg=-DASIO_HAS_CO_AWAIT=1
  --extra-arg=-DASIO_HAS_STD_COROUTINE=1
  --extra-arg=-include --extra-arg="$top/scripts/tidy/clang14_compat.h"
)
set +e
printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 1 -P "$(nproc)" "$clang_tidy" -p "$database" --quiet "${extra[@]}" 2>&1 |
  grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers'
found=${PIPESTATUS[1]}
set -e
if [ "$found" -ne 0 ]; then
  echo "clang-tidy found faults in the files above" >&2
  exit 1
fi
