#!/bin/bash
# The benchmark: bench/run.sh [MEGABYTES]   (100 by default)
#
# Generates seeded corpora of the given size (prose, hicard, long, binary),
# checks that toklist prints exactly what the plain reference model prints
# on each, then times, alternating them, the median of $RUNS runs (5 by
# default) with the output to /dev/null:
#   toklist; the reference model (same compiler and flags);
#   tr -d ' '                      the floor: all the echo has to do;
#   tr ' ' '\n' | sort -u          what one would type instead.
# It also times prose at a tenth of the size, in pairs (time should grow
# linearly), and measures toklist's peak memory on one 1 GiB line of the
# letter a.
# Corpora are kept in $DATA_DIR (build/bench-data by default).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-100}
runs=${RUNS:-5}
build=${BUILD_DIR:-$root/build}
data=${DATA_DIR:-$build/bench-data}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j --target toklist toklist-reference toklist-corpus toklist-timeit >/dev/null
tok=$build/toklist
ref=$build/tests/toklist-reference
gen=$build/toklist-corpus
timeit=$build/toklist-timeit # DIR STDIN COMMAND...: prints "seconds peak-KiB"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

corpus() { # KIND MB -> directory holding test.txt
    local dir=$data/$1-$2
    if [ ! -f "$dir/test.txt" ]; then
        mkdir -p "$dir"
        "$gen" "$1" "$2" "$dir/test.txt.part" && mv "$dir/test.txt.part" "$dir/test.txt"
    fi
    echo "$dir"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

names=(toklist reference tr sort)
run_cmd() { # NAME DIR
    case $1 in
    toklist) "$timeit" "$2" - "$tok" ;;
    reference) "$timeit" "$2" - "$ref" ;;
    tr) "$timeit" "$2" test.txt tr -d ' ' ;;
    sort) "$timeit" "$2" test.txt sh -c "tr ' ' '\n' | LC_ALL=C sort -u --parallel=1" ;;
    esac
}

echo "toklist benchmark: ${mb} MB corpora, median of $runs runs, $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo
printf '%-8s %9s %8s %9s %8s %8s %9s %9s %9s %9s %9s %8s\n' corpus "toklist s" "MB/s" "ref s" "tr s" "sort s" "ref/tok" "tok/tr" "tok/sort" "tok MiB" "ref MiB" "tok/ref"
for kind in prose hicard long binary; do
    dir=$(corpus "$kind" "$mb")
    if ! cmp -s <(cd "$dir" && "$tok") <(cd "$dir" && "$ref"); then
        echo "$kind: toklist's output differs from the reference model's" >&2
        exit 1
    fi
    for ((r = 0; r < runs; r++)); do
        for n in "${names[@]}"; do
            run_cmd "$n" "$dir" >>"$scratch/$kind.$n"
        done
    done
    for n in "${names[@]}"; do
        declare "t_$n=$(cut -d' ' -f1 "$scratch/$kind.$n" | median)"
        declare "m_$n=$(cut -d' ' -f2 "$scratch/$kind.$n" | median)"
    done
    awk -v k="$kind" -v mb="$mb" -v t="$t_toklist" -v rf="$t_reference" -v tr="$t_tr" -v so="$t_sort" \
        -v mt="$m_toklist" -v mr="$m_reference" 'BEGIN {
        printf "%-8s %9.3f %8.0f %9.3f %8.3f %8.3f %9.1f %9.2f %9.2f %9.1f %9.1f %8.2f\n",
            k, t, mb / t, rf, tr, so, rf / t, t / tr, t / so, mt / 1024, mr / 1024, mt / mr }'
done

echo
small=$(corpus prose "$(awk -v m="$mb" 'BEGIN { print m / 10 }')")
big=$(corpus prose "$mb")
# Pairs, small then big, and the median of the pairs' ratios: it holds when
# the machine's speed drifts during the runs.
pairs=$((runs > 9 ? runs : 9))
for ((r = 0; r < pairs; r++)); do
    read -r s _ < <(run_cmd toklist "$small")
    read -r b _ < <(run_cmd toklist "$big")
    echo "$s $b" >>"$scratch/pairs"
done
ts=$(cut -d' ' -f1 "$scratch/pairs" | median)
tb=$(cut -d' ' -f2 "$scratch/pairs" | median)
ratio=$(awk '{ print $2 / $1 }' "$scratch/pairs" | median)
awk -v s="$ts" -v b="$tb" -v r="$ratio" -v mb="$mb" -v n="$pairs" 'BEGIN {
    printf "prose scaling: %g MB %.3f s, %g MB %.3f s; median ratio of %d pairs %.1f\n", mb / 10, s, mb, b, n, r }'

one=$(corpus onebig 1024)
read -r t m < <("$timeit" "$one" - "$tok")
awk -v t="$t" -v m="$m" 'BEGIN { printf "one 1 GiB line of a, no space, no newline: %.3f s, peak %.1f MiB\n", t, m / 1024 }'
