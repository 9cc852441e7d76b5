#!/bin/bash
# The benchmark. Usage: bench/run.sh [MIB]   (MiB per corpus, 100 by default)
#
# Generates seeded corpora of the given size (prose, hicard, long, binary,
# prefix: distinct tokens that share their first eight bytes; halfrepeat,
# random16 and distinct3, the shapes of tokens that cost the most a byte)
# and real text from this machine's headers and documentation (text; no
# logs or anything else private), checks that toklist prints exactly what
# the plain reference model prints on each, then times toklist against
# each of these in pairs, the two of a pair one right after the other
# (a run of toklist serves the program before it and the one after it)
# and in the other order the next round, $RUNS pairs (7 by default),
# output to /dev/null, and quotes the median of the pairs' ratios:
#   the build it is measured against ($START_COMMIT, built with the same
#   compiler and flags, where the tree's history has it); the reference
#   model (one pair, kept with the corpus for this build of toklist: it is
#   many times as slow, and its ratio stable);
#   cat test.txt                   the floor of reading alone;
#   tr -d ' '                      all the echo has to do;
#   tr ' ' '\n' | sort -u          what one would type instead (one pair).
# Then the floor of each corpus, piece by piece (bench/floor.cpp), beside
# toklist's phases timed in the same process.
# Then: a file whose new tokens all come early (its peak memory should
# be that of its distinct tokens); a flood of tokens crafted to collide under a fixed hash key, run by
# toklist as shipped and by a build with that key fixed, beside random
# tokens of the same count; 320-byte tokens that differ only in bit 0 of
# the second word of their 16-byte blocks, beside as many that differ in
# the first, run by every build (a 32-bit one too, where -m32 builds),
# since a mix that dropped that bit would collide them under every key;
# prose at a tenth of the size, in pairs (time should grow linearly);
# toklist's peak memory on one line of ten times the size of the letter a
# (streamed through a named pipe, never stored). The floods and the line
# are sized from MIB too, so that a small run is quick.
# Corpora are kept in $DATA_DIR (build/bench-data) and reused, each
# written under a temporary name and renamed when whole; the table and its
# chart go to $OUT_DIR (build/bench-results), the chart to $CHART instead
# where given (CHART=bench/results.svg refreshes the README's). Nothing in
# the tracked tree is written.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: bench/run.sh [MIB]     MiB per corpus, a positive number; 100 by default

Environment:
  RUNS          pairs of toklist and each command on each corpus (7; with
                the plain model and with tr | sort -u, far slower and their
                ratios stable, one each; the model's pair is kept with
                the corpus for this build of toklist)
  FLOOR_RUNS    runs of each piece of the floor and of toklist's phases,
                in one process, on each corpus (5)
  BUILD_DIR     where toklist and the tools are built (build)
  DATA_DIR      where the corpora are generated and kept (BUILD_DIR/bench-data)
  OUT_DIR       where the table goes (BUILD_DIR/bench-results)
  CHART         where the chart goes, the sweep's beside it as NAME-sweep.svg
                (OUT_DIR/results.svg; bench/results.svg
                is the README's)
  START_COMMIT  the build toklist is measured against (f2d3ac5), where the
                tree's git history has it; without it its column is "-"
  CXX           the compiler of the starting build (c++)

The table, one row per corpus (text: this machine's headers and
documentation, /usr/include and /usr/share/doc; prefix: tokens that share
their first eight bytes; halfrepeat: 9-byte tokens, every other one new;
random16: tokens of 1 to 16 random bytes; distinct3: every 3-byte token):
toklist's median time (tok s) and throughput (MB/s, 10^6 bytes of input a
second); ÷prose/B, its time per byte over its time per byte on prose,
the median over pairs of a run on the corpus and one on prose, one right
after the other;
each ÷X is the median over pairs of toklist's time divided by X's, the
two run one after the other (below 1, toklist is faster): ÷start the
starting build, ÷ref the plain model (tests/reference.cpp), ÷cat
`cat test.txt`, the floor of reading alone, ÷tr -d `tr -d ' '`, all the
echo has to do, ÷sort `tr ' ' '\n' | sort -u`, what one would type; tok
MiB, start and ref MiB the peak resident memory of each, mem÷ref
toklist's over the model's. Below the table, each ratio's smallest and
largest pair and the number of pairs.
Then, for each corpus, its floor piece by piece and toklist's phases,
timed in one process (bench/floor.cpp): floor/B÷ is the floor's time per
byte over toklist's on prose, ÷tr -d the floor over tr -d's median
time in the pairs above, ÷floor toklist's time over the floor.
Then: crafted floods against random tokens of the same count, each line
with its ratio (flood ÷ random; near 1, the flood costs nothing more);
the burst corpus's time and peak memory; prose scaling, the median over
pairs of (time on MIB) ÷ (time on MIB/10), 10 where time grows linearly;
one line of 10 × MIB MiB of the letter a through a named pipe, whose peak
memory must stay small.
USAGE
}
case ${1:-} in
-h | --help) usage; exit 0 ;;
esac
if [ $# -gt 1 ] || ! [[ ${1:-100} =~ ^[0-9]*\.?[0-9]+$ ]] || awk -v m="${1:-100}" 'BEGIN { exit !(m <= 0) }'; then
    usage >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-100}
runs=${RUNS:-7}
floor_runs=${FLOOR_RUNS:-5}
ref_runs=$((runs < 3 ? runs : 3))
build=${BUILD_DIR:-$root/build}
data=${DATA_DIR:-$build/bench-data}
results=${OUT_DIR:-$build/bench-results}
chart=${CHART:-$results/results.svg}
start_commit=${START_COMMIT:-f2d3ac5}
seed=20261220 # the generator's; corpora of another seed are not reused
progress() { echo "-- [${SECONDS} s] $*" >&2; }

progress "building toklist and the benchmark's tools in $build"
cmake -S "$root" -B "$build" -DTOKLIST_HELPERS=ON >/dev/null
cmake --build "$build" -j --target toklist toklist-fixedkey toklist-reference toklist-corpus toklist-timeit toklist-floor >/dev/null
tok=$build/toklist
fixed=$build/toklist-fixedkey
ref=$build/toklist-reference
gen=$build/toklist-corpus
timeit=$build/toklist-timeit # DIR STDIN COMMAND...: prints "seconds peak-KiB"
floor=$build/toklist-floor   # in a corpus's directory: its floor and toklist's phases
start=$build/bench-start/toklist
if ! git -C "$root" rev-parse --verify -q "$start_commit^{commit}" >/dev/null 2>&1; then
    progress "the starting build $start_commit is not in this tree's history (a tarball, or a shallow clone): its column is left out; to add it, run from a clone that has it (git fetch --unshallow) or set START_COMMIT"
    start=
elif [ ! -x "$start" ] || [ "$(cat "$build/bench-start/commit" 2>/dev/null)" != "$start_commit" ]; then
    progress "building the starting build, $start_commit"
    rm -rf "$build/bench-start"
    mkdir -p "$build/bench-start"
    # Before its sources moved to src/, the program was main.cpp, at the
    # end with hash.h beside it.
    if git -C "$root" cat-file -e "$start_commit:src/main.cpp" 2>/dev/null; then
        git -C "$root" archive "$start_commit" src | tar -x -C "$build/bench-start"
        sources=("$build/bench-start/src/main.cpp" "$build/bench-start"/src/platform_*.cpp)
    else
        files=(main.cpp)
        if git -C "$root" cat-file -e "$start_commit:hash.h" 2>/dev/null; then
            files+=(hash.h)
        fi
        git -C "$root" archive "$start_commit" "${files[@]}" | tar -x -C "$build/bench-start"
        sources=("$build/bench-start/main.cpp")
    fi
    ${CXX:-c++} -std=c++20 -O3 -DNDEBUG -static-libstdc++ -static-libgcc -o "$start.part" "${sources[@]}"
    mv "$start.part" "$start"
    echo "$start_commit" >"$build/bench-start/commit"
fi
# The 32-bit build, for the rows of tokens that a weak 32-bit mix collides.
m32=$build/bench-m32/toklist
if echo 'int main() {}' | ${CXX:-c++} -m32 -x c++ -o /dev/null - 2>/dev/null; then
    progress "building toklist for 32 bits in $build/bench-m32"
    CXXFLAGS="${CXXFLAGS:-} -m32" cmake -S "$root" -B "$build/bench-m32" -DBUILD_TESTING=OFF -DTOKLIST_HELPERS=OFF >/dev/null
    cmake --build "$build/bench-m32" -j --target toklist >/dev/null
else
    progress "no 32-bit build here (-m32 does not link): its rows are left out"
    m32=
fi
scratch=$(mktemp -d)
# Interrupted or stopped, the script ends every process it started, then
# itself: nothing is left running, nor behind but the kept corpora.
kill_tree() {
    local child
    for child in $(pgrep -P "$1" 2>/dev/null); do
        kill_tree "$child"
        kill "$child" 2>/dev/null || true
    done
}
trap 'rm -rf "$scratch"' EXIT
trap 'trap - INT TERM; kill_tree $$; exit 130' INT
trap 'trap - INT TERM; kill_tree $$; exit 143' TERM
# Long commands run in the background and are waited for, so that a
# signal is handled at once rather than when the command ends.
waited() {
    "$@" &
    wait $!
}
mkdir -p "$results"

corpus() { # KIND MIB -> directory holding test.txt
    local dir=$data/$1-${2}MiB-seed$seed
    # The text corpus read logs once: one of headers and documents alone
    # has a name of its own, so that no older one is taken for it.
    [ "$1" = text ] && dir=$data/text-headers-docs-${2}MiB-seed$seed
    if [ ! -f "$dir/test.txt" ]; then
        progress "generating $1, $2 MiB"
        mkdir -p "$dir"
        if [ "$1" = text ]; then
            text_lists "$dir"
            "$gen" text "$2" "$dir/test.txt.part" "$dir/headers.list" "$dir/docs.list"
            rm -f "$dir/docs.txt"
        else
            "$gen" "$1" "$2" "$dir/test.txt.part"
        fi
        mv "$dir/test.txt.part" "$dir/test.txt"
    fi
    echo "$dir"
}

# The real text: this machine's headers (/usr/include) and documentation
# (/usr/share/doc, the compressed files unpacked into one), each group a
# list of paths in byte order, so that the same machine gives the same
# corpus. Nothing private: no logs, nothing of a user's.
text_lists() { # DIR
    find /usr/include -type f -print0 2>/dev/null | LC_ALL=C sort -z >"$1/headers.list"
    find /usr/share/doc -type f -name '*.gz' -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0r gzip -dc >"$1/docs.txt" 2>/dev/null || true
    { printf '%s\0' "$1/docs.txt"; find /usr/share/doc -type f ! -name '*.gz' -print0 2>/dev/null | LC_ALL=C sort -z; } >"$1/docs.list"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

names=(toklist ${start:+start} reference cat tr sort)
others=("${names[@]:1}")
declare -A label=([toklist]=toklist [start]="starting build" [reference]=reference [cat]=cat [tr]="tr -d ' '" [sort]="tr | sort -u")
run_cmd() { # NAME DIR
    case $1 in
    toklist) waited "$timeit" "$2" - "$tok" ;;
    prose) waited "$timeit" "$prose_dir" - "$tok" ;; # toklist on prose, whatever the corpus
    fixed) waited "$timeit" "$2" - "$fixed" ;;
    m32) waited "$timeit" "$2" - "$m32" ;;
    start) waited "$timeit" "$2" - "$start" ;;
    reference) waited "$timeit" "$2" - "$ref" ;;
    cat) waited "$timeit" "$2" - cat test.txt ;;
    tr) waited "$timeit" "$2" test.txt tr -d ' ' ;;
    sort) waited "$timeit" "$2" test.txt sh -c "tr ' ' '\n' | LC_ALL=C sort -u --parallel=1" ;;
    esac
}
# A round of pairs on DIR: the programs NAME... two at a time, one right
# before a run of toklist and one right after it, each paired with that
# run; in an odd round each group runs the other way round, so that every
# program meets toklist from both sides. Each pair is a line of
# FILE.NAME: "toklist-seconds other-seconds toklist-KiB other-KiB".
round_of_pairs() { # DIR ROUND FILE NAME...
    local dir=$1 round=$2 file=$3 before after t tt mt tb mb_ ta ma
    shift 3
    while [ $# -gt 0 ]; do
        before=$1 after=${2:-}
        shift
        [ $# -gt 0 ] && shift
        if ((round % 2)); then
            t=$before before=$after after=$t
        fi
        [ -n "$before" ] && read -r tb mb_ < <(run_cmd "$before" "$dir")
        read -r tt mt < <(run_cmd toklist "$dir")
        [ -n "$after" ] && read -r ta ma < <(run_cmd "$after" "$dir")
        [ -n "$before" ] && echo "$tt $tb $mt $mb_" >>"$file.$before"
        [ -n "$after" ] && echo "$tt $ta $mt $ma" >>"$file.$after"
    done
    return 0
}
# One program on two inputs, one right after the other, in the given order
# (0: the first input first), each time appended to its file.
pair_of_inputs() { # NAME DIR_A DIR_B ORDER FILE_A FILE_B
    if [ "$4" = 0 ]; then
        run_cmd "$1" "$2" >>"$5"
        run_cmd "$1" "$3" >>"$6"
    else
        run_cmd "$1" "$3" >>"$6"
        run_cmd "$1" "$2" >>"$5"
    fi
}
# min, median and max of the ratios in column 1 over column 2 of FILE.
ratios() { awk '{ print $1 / $2 }' "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s %d\n", v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR], NR }'; }

tok_id=$(sha256sum "$tok" | cut -c1-16) # this build of toklist
table=$results/table.txt
csv=$scratch/mbps.csv
spread=$scratch/spread.txt
{
    echo "toklist benchmark: ${mb} MiB corpora, medians over $runs pairs (with the plain model and with tr | sort -u one), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
    echo
    printf '%-10s %8s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s\n' corpus "tok s" "MB/s" "÷prose/B" "÷start" "÷ref" "÷cat" "÷tr -d" "÷sort" "tok MiB" "start" "ref MiB" "mem÷ref"
} | tee "$table"
for kind in prose text hicard prefix long binary halfrepeat random16 distinct3; do
    dir=$(corpus "$kind" "$mb")
    progress "checking $kind against the reference model"
    # The model's output is the same every time: its digest is kept with
    # the corpus.
    if [ ! -f "$dir/reference.sha256" ]; then
        (cd "$dir" && "$ref" | sha256sum) >"$dir/reference.sha256.part" && mv "$dir/reference.sha256.part" "$dir/reference.sha256"
    fi
    # Once for each build of toklist: its output cannot change.
    if [ ! -f "$dir/checked.$tok_id" ]; then
        if [ "$(cd "$dir" && "$tok" | sha256sum)" != "$(cat "$dir/reference.sha256")" ]; then
            echo "$kind: toklist's output differs from the reference model's" >&2
            exit 1
        fi
        : >"$dir/checked.$tok_id"
    fi
    # The model, many times as slow as toklist, is paired once, on the
    # first run of this build of toklist on this corpus, and its pair kept
    # with the corpus; tr | sort -u is paired once: their ratios move by
    # little.
    ref_pair=$dir/reference.pair.$tok_id
    [ -f "$ref_pair" ] && cp "$ref_pair" "$scratch/$kind.reference"
    for ((r = 0; r < runs; r++)); do
        progress "timing $kind, pairs of round $((r + 1)) of $runs"
        round=()
        for n in "${others[@]}"; do
            [ "$n" = reference ] && { [ "$r" -ge 1 ] || [ -f "$ref_pair" ]; } && continue
            [ "$n" = sort ] && [ "$r" -ge 1 ] && continue
            round+=("$n")
        done
        [ "$kind" = prose ] || round+=(prose)
        round_of_pairs "$dir" "$r" "$scratch/$kind" "${round[@]}"
    done
    [ -f "$ref_pair" ] || { cp "$scratch/$kind.reference" "$ref_pair.part" && mv "$ref_pair.part" "$ref_pair"; }
    bytes=$(stat -c %s "$dir/test.txt")
    own=()
    for n in "${others[@]}"; do
        [ "$n" = reference ] || own+=("$scratch/$kind.$n")
    done
    t_toklist=$(cat "${own[@]}" | cut -d' ' -f1 | median)
    m_toklist=$(cat "${own[@]}" | cut -d' ' -f3 | median)
    declare -A q=() m=()
    line="$kind:"
    # Time per byte over prose's: each run on the corpus over the run on
    # prose paired with it, so that the machine's drift from one corpus
    # to the next moves neither.
    if [ "$kind" = prose ]; then
        prose_dir=$dir prose_bytes=$bytes per_prose=1
    else
        read -r lo med hi count < <(ratios "$scratch/$kind.prose")
        per_prose=$(awk -v m="$med" -v b="$bytes" -v pb="$prose_bytes" 'BEGIN { print m * pb / b }')
        line+=$(awk -v lo="$lo" -v hi="$hi" -v n="$count" -v b="$bytes" -v pb="$prose_bytes" \
            'BEGIN { printf " ÷prose/B %.3f to %.3f (n = %d);", lo * pb / b, hi * pb / b, n }')
    fi
    for n in "${others[@]}"; do
        read -r lo med hi count < <(ratios "$scratch/$kind.$n")
        q[$n]=$med
        m[$n]=$(cut -d' ' -f4 "$scratch/$kind.$n" | median)
        t_other=$(cut -d' ' -f2 "$scratch/$kind.$n" | median)
        echo "$kind,${label[$n]},$(awk -v b="$bytes" -v t="$t_other" 'BEGIN { printf "%.1f", b / 1e6 / t }')" >>"$csv"
        line+=$(printf ' ÷%s %.3f to %.3f (n = %d);' "$n" "$lo" "$hi" "$count")
        [ "$n" = reference ] && line="${line%;} (from the first run of this build on this corpus);"
    done
    echo "$kind,toklist,$(awk -v b="$bytes" -v t="$t_toklist" 'BEGIN { printf "%.1f", b / 1e6 / t }')" >>"$csv"
    echo "${line%;}" >>"$spread"
    declare "tok_$kind=$t_toklist"
    awk -v k="$kind" -v b="$bytes" -v t="$t_toklist" -v pp="$per_prose" -v st="${q[start]:--}" -v rf="${q[reference]}" \
        -v ca="${q[cat]}" -v tr="${q[tr]}" -v so="${q[sort]}" -v mt="$m_toklist" -v ms="${m[start]:--}" -v mr="${m[reference]}" 'BEGIN {
        printf "%-10s %8.3f %7.0f %8.2f %8s %8.3f %8.1f %8.2f %8.3f %8.1f %8s %8.1f %7.2f\n",
            k, t, b / 1e6 / t, pp, st == "-" ? "-" : sprintf("%.2f", st), rf, ca, tr, so, mt / 1024,
            ms == "-" ? "-" : sprintf("%.1f", ms / 1024), mr / 1024, mt / mr }' | tee -a "$table"
done
cat "$spread" | tee -a "$table"
start_note=
[ -n "$start" ] || start_note=" (not built: not in the history of this tree)"
echo "÷X: the median over pairs of toklist's time divided by X's (below 1, toklist is faster); start: the build of $start_commit$start_note; ÷prose/B: time per byte over prose's, paired with runs on prose; MB/s: 10^6 bytes of input a second; MiB: peak resident memory" | tee -a "$table"
awk -v p="$tok_prefix" -v h="$tok_hicard" 'BEGIN {
    printf "prefix ÷ hicard, toklist on corpora of one size: %.2f (tokens that share a long prefix should cost no more)\n", p / h }' | tee -a "$table"

echo | tee -a "$table"
# The floor of each corpus, piece by piece, and toklist's phases, timed
# in one process (bench/floor.cpp), so that they compare with each other.
{
    echo "floor, in one process, medians of $floor_runs (s): what any program that echoes and lists must do, with toklist's own code for each piece, against toklist's phases"
    printf '%-10s %7s %7s %7s %7s %7s %7s %7s %7s %7s %9s %7s %7s %7s %7s %7s %7s\n' corpus split "+hash" "+probe" "+conf" table keys sort list floor "floor/B÷" "÷tr -d" echo finish listing whole "÷floor"
} | tee -a "$table"
for kind in prose text hicard prefix long binary halfrepeat random16 distinct3; do
    dir=$(corpus "$kind" "$mb")
    progress "the floor of $kind"
    (cd "$dir" && "$floor" "$floor_runs" 2>"$scratch/floor.$kind" >/dev/null)
    bytes=$(stat -c %s "$dir/test.txt")
    [ "$kind" = prose ] && prose_whole=$(awk '$1 == "phases" { print $9 }' "$scratch/floor.prose") prose_bytes=$bytes
    t_tr=$(cut -d' ' -f2 "$scratch/$kind.tr" | median)
    awk -v k="$kind" -v b="$bytes" -v pw="$prose_whole" -v pb="$prose_bytes" -v tr="$t_tr" '
        { for (i = 2; i < NF; i += 2) v[$i] = $(i + 1) }
        END {
            s = v["sort"] < v["split-sort"] ? v["sort"] : v["split-sort"]
            printf "%-10s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %9.2f %7.2f %7.3f %7.3f %7.3f %7.3f %7.2f\n",
                k, v["split"], v["hash"], v["probe"], v["confirm"], v["table"], v["keys"], s, v["list"], v["floor"],
                v["floor"] / b / (pw / pb), v["floor"] / tr, v["echo"], v["finish"], v["listing"], v["whole"],
                v["whole"] / v["floor"] }' \
        "$scratch/floor.$kind" | tee -a "$table"
    awk -v k="$kind" '$1 == "repeats" { printf "%s %.2f to %.2f; ", k, $3, $5 }' "$scratch/floor.$kind" >>"$scratch/floor.spread"
done
echo "÷floor, its least and most over the repeats: $(cat "$scratch/floor.spread")" | sed 's/; $//' | tee -a "$table"
echo "split: read, split and copy out each token; +hash: and hash it; +probe: and read one slot a token of a table at its final size (each holds the one before); +conf: and, for a token of over 8 bytes, the first bytes of the key its slot names, in an arena (not in the floor: a second read that a key kept apart from its slot costs, where a store does not take it); table, keys: the first touch of that table and of the bytes of the keys over 8 bytes; sort: a radix sort of one word a distinct key; list: the listing's bytes; floor: +probe, table, keys, sort and list; floor/B÷: the floor's time per byte over toklist's on prose; ÷tr -d: the floor over the median time of tr -d ' ' in the pairs above; echo, finish, listing: toklist's phases; ÷floor: toklist's whole over the floor" | tee -a "$table"

echo | tee -a "$table"
# A hundredth of the size: the flood with the key fixed is quadratic.
flood_mb=$(awk -v m="$mb" 'BEGIN { print m / 100 }')
flood=$(corpus flood "$flood_mb")
random=$(corpus floodrandom "$flood_mb")
for ((r = 0; r < runs; r++)); do
    progress "timing the flood, round $((r + 1)) of $runs"
    for n in toklist fixed; do
        pair_of_inputs "$n" "$flood" "$random" $((r % 2)) "$scratch/flood.$n" "$scratch/random.$n"
    done
done
flood_ratio=$(paste -d' ' "$scratch/flood.toklist" "$scratch/random.toklist" | awk '{ print $1, $3 }' >"$scratch/flood.pairs" && ratios "$scratch/flood.pairs")
awk -v n="$(wc -w <"$flood/test.txt")" -v ft="$(cut -d' ' -f1 "$scratch/flood.toklist" | median)" \
    -v ff="$(cut -d' ' -f1 "$scratch/flood.fixed" | median)" -v rt="$(cut -d' ' -f1 "$scratch/random.toklist" | median)" \
    -v rf="$(cut -d' ' -f1 "$scratch/random.fixed" | median)" 'BEGIN {
    printf "flood of %d crafted tokens: as shipped %.3f s, with the key fixed %.3f s; random tokens of the same count: %.3f s and %.3f s; ", n, ft, ff, rt, rf }' | tee -a "$table"
read -r lo med hi count <<<"$flood_ratio"
printf 'flood ÷ random as shipped, median over pairs %.2f (%.2f to %.2f, n = %d)\n' "$med" "$lo" "$hi" "$count" | tee -a "$table"

bitflood=$(corpus bitflood "$(awk -v m="$mb" 'BEGIN { print m / 16 }')")
bitcontrol=$(corpus bitcontrol "$(awk -v m="$mb" 'BEGIN { print m / 16 }')")
builds=(toklist ${start:+start} fixed ${m32:+m32})
declare -A build_label=([toklist]="as shipped" [start]="starting build" [fixed]="with the key fixed" [m32]="32-bit build")
for ((r = 0; r < runs; r++)); do
    progress "timing tokens that differ in one bit of a word, round $((r + 1)) of $runs"
    for n in "${builds[@]}"; do
        pair_of_inputs "$n" "$bitflood" "$bitcontrol" $((r % 2)) "$scratch/bitflood.$n" "$scratch/bitcontrol.$n"
    done
done
for n in "${builds[@]}"; do
    paste -d' ' "$scratch/bitflood.$n" "$scratch/bitcontrol.$n" | awk '{ print $1, $3 }' >"$scratch/bit.pairs.$n"
    read -r lo med hi count < <(ratios "$scratch/bit.pairs.$n")
    awk -v n="$(wc -w <"$bitflood/test.txt")" -v b="${build_label[$n]}" -v ft="$(cut -d' ' -f1 "$scratch/bitflood.$n" | median)" \
        -v ct="$(cut -d' ' -f1 "$scratch/bitcontrol.$n" | median)" -v med="$med" -v lo="$lo" -v hi="$hi" -v c="$count" 'BEGIN {
        printf "%d 320-byte tokens differing in bit 0 of byte 16k+8, %s: %.3f s; in byte 16k instead: %.3f s; ÷ %.2f over pairs (%.2f to %.2f, n = %d)\n",
            n, b, ft, ct, med, lo, hi, c }' | tee -a "$table"
done

burst=$(corpus burst "$mb")
progress "timing the burst"
for ((r = 0; r < runs; r++)); do
    run_cmd toklist "$burst" >>"$scratch/burst.toklist"
done
run_cmd reference "$burst" >>"$scratch/burst.reference" # only its memory is shown
awk -v t="$(cut -d' ' -f1 "$scratch/burst.toklist" | median)" -v m="$(cut -d' ' -f2 "$scratch/burst.toklist" | median)" \
    -v rm="$(cut -d' ' -f2 "$scratch/burst.reference" | median)" -v mb="$mb" 'BEGIN {
    printf "burst (400 thousand new tokens in the first 4 MiB of %g, then only repeats): %.3f s, peak %.1f MiB, reference %.1f MiB\n", mb, t, m / 1024, rm / 1024 }' | tee -a "$table"

small=$(corpus prose "$(awk -v m="$mb" 'BEGIN { print m / 10 }')")
big=$(corpus prose "$mb")
# Pairs, small then big, and the median of the pairs' ratios: it holds when
# the machine's speed drifts during the runs.
pairs=$((runs > 9 ? runs : 9))
progress "timing prose at a tenth of the size, $pairs pairs"
for ((r = 0; r < pairs; r++)); do
    read -r s _ < <(run_cmd toklist "$small")
    read -r b _ < <(run_cmd toklist "$big")
    echo "$s $b" >>"$scratch/pairs"
done
ts=$(cut -d' ' -f1 "$scratch/pairs" | median)
tb=$(cut -d' ' -f2 "$scratch/pairs" | median)
ratio=$(awk '{ print $2 / $1 }' "$scratch/pairs" | median)
awk -v s="$ts" -v b="$tb" -v r="$ratio" -v mb="$mb" -v n="$pairs" 'BEGIN {
    printf "prose scaling: %g MiB %.3f s, %g MiB %.3f s; time on %g ÷ time on %g, median of %d pairs: %.1f (10 is linear)\n", mb / 10, s, mb, b, mb, mb / 10, n, r }' | tee -a "$table"

# Shapes whose cost per byte should follow the input smoothly: tokens of
# one length, random bytes from 0x21 up, 100 a line, each new with a given
# share, else a uniformly chosen earlier one; then mixed lengths over few
# byte values, numbers counted up then again, and one odd line or no
# newline against the same tokens without. Each ÷prose/B pairs a run on
# the shape with a run on prose.
shape_mb=$(awk -v m="$mb" 'BEGIN { print m * 0.64 }')
per_prose() { # DIR NAME: the median ÷prose/B over pairs, and toklist's median peak in MiB
    local dir=$1 name=$2 r bytes
    : >"$scratch/shape.$name"
    : >"$scratch/shape.$name.prose"
    for ((r = 0; r < runs; r++)); do
        pair_of_inputs toklist "$dir" "$prose_dir" $((r % 2)) "$scratch/shape.$name" "$scratch/shape.$name.prose"
    done
    bytes=$(stat -c %s "$dir/test.txt")
    paste -d' ' "$scratch/shape.$name" "$scratch/shape.$name.prose" |
        awk -v b="$bytes" -v pb="$prose_bytes" '{ print $1 / b / ($3 / pb) }' | median | tr '\n' ' '
    cut -d' ' -f2 "$scratch/shape.$name" | median | awk '{ printf "%.1f\n", $1 / 1024 }'
}
sweep_lengths=(6 9 12 20)
sweep_shares=(10 30 45 50 55 70 90)
{
    echo
    echo "sweep, ${shape_mb} MiB each, ÷prose/B (median over $runs pairs with prose): tokens of one length, 100 a line, each new with the share given, else a uniformly chosen earlier one"
    printf '%-8s' length
    printf ' %6s' "${sweep_shares[@]/%/%}"
    echo
} | tee -a "$table"
for len in "${sweep_lengths[@]}"; do
    row=$(printf '%-8s' "$len B")
    for share in "${sweep_shares[@]}"; do
        progress "timing the sweep, $len bytes, $share% new"
        read -r pp _ < <(per_prose "$(corpus "shape:$len:$len:223:$share:100" "$shape_mb")" "sweep-$len-$share")
        row+=$(printf ' %6.2f' "$pp")
        echo "$len,$share,$pp" >>"$scratch/sweep.csv"
    done
    echo "$row" | tee -a "$table"
done
{
    echo
    printf '%-44s %9s %8s
' "shape (${shape_mb} MiB)" "÷prose/B" "peak MiB"
} | tee -a "$table"
for shape in "shape:9:9:223:50:100 9-byte tokens half new, 100 a line" \
    "shape:1:16:64:100:100 1-16 bytes over 64 values, all new" \
    "shape:1:16:64:75:100 1-16 bytes over 64 values, 25% repeats" \
    "shape:1:4:64:100:100 1-4 bytes over 64 values" \
    "countup numbers counted up, then again" \
    "evenprefix 9-16 bytes sharing 8, 16 a line" \
    "oddprefix the same, one odd first line" \
    "flatprefix the same, no newline"; do
    kind=${shape%% *}
    progress "timing the shape $kind"
    read -r pp peak < <(per_prose "$(corpus "$kind" "$shape_mb")" "$kind")
    [[ $kind == *prefix ]] && declare "shape_time_$kind=$pp" "shape_peak_$kind=$peak"
    printf '%-44s %9.2f %8.1f\n' "${shape#* }" "$pp" "$peak" | tee -a "$table"
done
awk -v ot="$shape_time_oddprefix" -v et="$shape_time_evenprefix" -v ft="$shape_time_flatprefix" \
    -v op="$shape_peak_oddprefix" -v ep="$shape_peak_evenprefix" 'BEGIN {
    printf "one odd line ÷ none: time %.2f, peak %.2f; no newline ÷ newlines: time %.2f (÷prose/B, so of the same bytes)\n", ot / et, op / ep, ft / et }' | tee -a "$table"

line_mb=$(awk -v m="$mb" 'BEGIN { print m * 10 }')
progress "one line of $line_mb MiB of the letter a, through a named pipe"
mkdir -p "$scratch/onebig"
mkfifo "$scratch/onebig/test.txt"
"$gen" onebig "$line_mb" "$scratch/onebig/test.txt" &
read -r t m < <(waited "$timeit" "$scratch/onebig" - "$tok")
wait
awk -v t="$t" -v m="$m" -v l="$line_mb" 'BEGIN { printf "one line of %g MiB of a, no space, no newline: %.3f s, peak %.1f MiB\n", l, t, m / 1024 }' | tee -a "$table"

# The chart: MB/s of each program on each corpus, on a log scale, since
# the programs lie three orders of magnitude apart; each bar carries its
# value, so that the scale cannot mislead.
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//; s/&/and/g; s/</(/g; s/>/)/g')
awk -F, -v title="toklist benchmark, ${mb} MiB corpora: MB/s, log scale (more is faster)" \
    -v subtitle="$(date +%Y-%m-%d), commit $commit, ${cpu:-unknown CPU}, $(nproc) cores, median of $runs runs" '
{ k[NR] = $1; p[NR] = $2; v[NR] = $3; if (!($1 in seen)) { seen[$1] = 1; kinds[++nk] = $1 } if (!($2 in pseen)) { pseen[$2] = 1; progs[++np] = $2 } }
END {
    split("#1b6ca8 #8fb8de #b0b0b0 #5a9e5a #e0a030 #c04040", colour, " ")
    left = 60; top = 76; h = 300; bw = 22; gap = 30; gw = np * bw + gap
    # From the power of ten at or below the slowest value, no lower than
    # 0.1 MB/s, to the one at or above the fastest, so that no bar is cut.
    lo = 4; hi = -1
    for (i = 1; i <= NR; i++) if (v[i] > 0) {
        e = log(v[i]) / log(10)
        f = int(e); if (f > e) f--
        c = int(e); if (c < e) c++
        if (f < lo) lo = f
        if (c > hi) hi = c
    }
    if (lo < -1) lo = -1
    if (hi <= lo) hi = lo + 1
    w = left + nk * gw + 150
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"12\">\n", w, top + h + 50
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"%d\" y=\"20\" font-size=\"14\">%s</text>\n", left, title
    printf "<text x=\"%d\" y=\"38\" font-size=\"11\" fill=\"#555\">%s</text>\n", left, subtitle
    for (e = lo; e <= hi; e++) {
        y = top + h - (e - lo) / (hi - lo) * h
        printf "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, left + nk * gw, y, y
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", left - 6, y + 4, 10 ^ e
    }
    for (i = 1; i <= NR; i++) {
        for (a = 1; a <= nk; a++) if (kinds[a] == k[i]) ki = a
        for (b = 1; b <= np; b++) if (progs[b] == p[i]) pi = b
        e = v[i] > 10 ^ lo ? log(v[i]) / log(10) : lo
        bh = (e - lo) / (hi - lo) * h
        x = left + (ki - 1) * gw + gap / 2 + (pi - 1) * bw
        printf "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"%s\"><title>%s on %s: %s MB/s</title></rect>\n", x, top + h - bh, bw - 2, bh, colour[pi], p[i], k[i], v[i]
        # The value, upright above the bar.
        printf "<text transform=\"translate(%.1f,%.1f) rotate(-90)\" font-size=\"10\">%.0f</text>\n", x + bw / 2 + 3, top + h - bh - 3, v[i]
    }
    for (a = 1; a <= nk; a++)
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", left + (a - 1) * gw + gw / 2, top + h + 18, kinds[a]
    for (b = 1; b <= np; b++) {
        y = top + 10 + (b - 1) * 18
        printf "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">%s</text>\n", left + nk * gw + 12, y, colour[b], left + nk * gw + 30, y + 11, progs[b]
    }
    print "</svg>"
}' "$csv" >"$chart"
# The sweep's chart: cost per byte over prose's against the share of new
# tokens, a line for each length.
sweep_chart=${chart%.svg}-sweep.svg
awk -F, -v title="toklist sweep, ${shape_mb} MiB each: time per byte over prose's against the share of new tokens" \
    -v subtitle="$(date +%Y-%m-%d), commit $commit, median of $runs pairs with prose" '
{ l[NR] = $1; x[NR] = $2; y[NR] = $3; if (!($1 in seen)) { seen[$1] = 1; lens[++nl] = $1 } if ($3 > top) top = $3 }
END {
    split("#1b6ca8 #5a9e5a #e0a030 #c04040 #8a5ab0 #404040", colour, " ")
    left = 60; up = 60; w = 600; h = 300
    hi = int(top) + 1; if (hi < 4) hi = 4
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"12\">\n", left + w + 120, up + h + 50
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"%d\" y=\"20\" font-size=\"14\">%s</text>\n", left, title
    printf "<text x=\"%d\" y=\"38\" font-size=\"11\" fill=\"#555\">%s</text>\n", left, subtitle
    for (v = 0; v <= hi; v++) {
        yy = up + h - v / hi * h
        printf "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", left, left + w, yy, yy, v == 3 ? "#c04040" : "#ddd"
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", left - 6, yy + 4, v
    }
    for (p = 0; p <= 100; p += 10) {
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d%%</text>\n", left + p / 100 * w, up + h + 18, p
    }
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">new tokens</text>\n", left + w / 2, up + h + 38
    for (a = 1; a <= nl; a++) {
        pts = ""
        for (i = 1; i <= NR; i++) if (l[i] == lens[a]) {
            px = left + x[i] / 100 * w; py = up + h - y[i] / hi * h
            pts = pts sprintf("%.1f,%.1f ", px, py)
            printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"><title>%s bytes, %s%% new: %.2f</title></circle>\n", px, py, colour[a], l[i], x[i], y[i]
        }
        printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n", pts, colour[a]
        printf "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">%s bytes</text>\n", left + w + 16, up + (a - 1) * 18, colour[a], left + w + 34, up + (a - 1) * 18 + 11, lens[a]
    }
    print "</svg>"
}' "$scratch/sweep.csv" >"$sweep_chart"
progress "table in $table, charts in $chart and $sweep_chart"
