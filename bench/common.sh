# Sourced by the peer benchmark scripts: the self-play collection they all read.

bench_repository=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the self-play collection's path: the given file, else $TARVENEL_SELFPLAY_PGN, else
# ../shared/data/ beside the repository. Fails with a message when there is no such file.
selfplay_file() {
    local file=${1:-${TARVENEL_SELFPLAY_PGN:-$bench_repository/../shared/data/selfplay-11200.pgn.zst}}
    if [[ ! -f $file ]]; then
        echo "no self-play collection at $file: give its path as an argument or in TARVENEL_SELFPLAY_PGN" >&2
        return 1
    fi
    printf '%s\n' "$file"
}

# Writes the collection SOURCE (zstd) repeated COPIES times as plain PGN to OUT, once.
selfplay_repeated() {
    local source=$1 copies=$2 out=$3
    [[ -s $out ]] && return 0
    for ((i = 0; i < copies; i++)); do zstd -dc "$source"; done >"$out.tmp"
    mv "$out.tmp" "$out"
}
