#!/usr/bin/env bash
# Formats the tracked sources: clang-format 14 over the C++ files (.clang-format), Prettier
# over ui/ (ui/.prettierrc.json, ui/.prettierignore).
#   scripts/format.sh          rewrite every file that differs from the house style
#   scripts/format.sh --check  change nothing; name the files that differ and fail if any do
# Both modes cover the same files with the same pinned tools, so a fix is idempotent and a
# check right after it passes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=fix
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# clang-format's output depends on its version: 14 is the one the settings were chosen for.
clang_format=$(command -v clang-format-14 || true)
if [ -z "$clang_format" ]; then
  echo "clang-format-14 is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

status=0
cxx_files() { git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c'; }
if [ "$mode" = fix ]; then
  cxx_files | xargs -0 -r -n 40 -P "$(nproc)" "$clang_format" -i
else
  # One line per file that differs: --dry-run reports each replacement, the first is enough.
  cxx_files | xargs -0 -r -n 40 -P "$(nproc)" "$clang_format" --dry-run --Werror \
    --ferror-limit=1 || status=1
fi

bash "$top/scripts/npm-ci.sh"
if [ "$mode" = fix ]; then
  (cd ui && npm run --silent format)
else
  (cd ui && npm run --silent format:check) || status=1
fi

if [ "$status" -ne 0 ]; then
  echo "Formatting differs from the house style: run scripts/format.sh" >&2
fi
exit "$status"
