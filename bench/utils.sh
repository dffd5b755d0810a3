# shellcheck shell=sh disable=SC3043
# What the benches (bench/run, bench/i386, bench/arches, bench/show,
# bench/load) share, on top of ci/utils.sh. Sourced from the top of the
# tree, in scripts that run with set -eu:
#   bench_start                 stops unless on x86-64 Linux; a work folder,
#                               $work, removed on exit
#   build_tool TREE [OPTION...] the programs alone, built in $work/TREE
#                               with these configure options
#   build_helper NAME...        bench/NAME.c, built as $work/NAME
#   ratio_header, ratio LABEL RUNS INPUT COMMAND-A -- COMMAND-B
#                               a row: the median times of two commands
#                               run in alternation, their ratio and page
#                               faults; sets rss_a, the peak resident set
#                               of A in KiB
#   count_header, count LABEL PROGRAM
#                               a row: one run of PROGRAM on
#                               $work/small.mp3, single-stepped
#   giant_line LABEL PROGRAM FILE
#                               the 512 MiB title line into FILE, against
#                               wc -l
# Each reads RUNS from $1 (default 2000), and GIANT_RUNS (default 9) from
# the environment.
. ci/utils.sh
runs=${1:-2000}
giant_runs=${GIANT_RUNS:-9}
tags=$top/examples/tags.txt

bench_start() {
    [ "$(uname -sm)" = "Linux x86_64" ] || die "runs on x86-64 Linux"
    make_work bench
    build_helper driver steps read-floor
}

# Builds in a folder of the bench's own, never in the build/ you configured,
# with no option of yours in it.
build_tool() {
    local tree="$work/$1"
    shift
    logged "$work/build.log" cmake -S . -B "$tree" -DBUILD_TESTING=OFF "$@"
    logged "$work/build.log" cmake --build "$tree" -j2
}

build_helper() {
    local name
    for name; do
        cc -O2 -o "$work/$name" "bench/$name.c"
    done
}

ratio_header() {
    echo "runs: $runs per command, taken in alternation; times are medians in microseconds;"
    echo "faults: the most page faults of one run of a / of b"
    printf '%-42s %10s %10s %7s %10s\n' "comparison" "a (us)" "b (us)" "a/b" "faults"
}
rss_a=""
ratio() {
    local label="$1" a b a_by_b faults_a faults_b
    shift
    read -r a b a_by_b rss_a _ faults_a faults_b <<EOF
$("$work/driver" "$@")
EOF
    printf '%-42s %10s %10s %7s %10s\n' "$label" "$a" "$b" "$a_by_b" "$faults_a / $faults_b"
}

count_header() {
    printf '%-42s %12s %7s %13s\n' "binary" "instructions" "CPUID" "system calls"
}
count() {
    local instructions cpuid calls
    read -r instructions cpuid calls <<EOF
$("$work/steps" "$tags" "$2" "$work/small.mp3")
EOF
    printf '%-42s %12s %7s %13s\n' "$1" "$instructions" "$cpuid" "$calls"
}

# 512 MiB of title on one line, then the other fields: PROGRAM tagging FILE
# against wc -l, which must find the same line feeds in the same bytes, and
# its peak memory; then what reading it alone costs (bench/read-floor.c).
giant_line() {
    local wc
    {
        head -c 536870912 /dev/zero | tr '\0' 't'
        printf '\nBand\nDisc\n1999\nNice\n17\n'
    } >"$work/giant.txt"
    wc=$(command -v wc)
    cat "$work/giant.txt" >/dev/null
    ratio "512 MiB title: $1 / wc -l" "$giant_runs" "$work/giant.txt" "$2" "$3" -- "$wc" -l
    echo "peak resident set of $1 on the 512 MiB input: $rss_a KiB"
    ratio "512 MiB title: read(2) alone / wc -l" "$giant_runs" "$work/giant.txt" "$work/read-floor" -- "$wc" -l
    rm -f "$work/giant.txt"
}
