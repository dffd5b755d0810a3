# shellcheck shell=sh disable=SC3043
# What the scripts of ci/ and bench/ share. Sourced from the top of the
# tree, by sh or bash, in scripts that run with set -e:
#   say, die                   messages, each line led by the script's name
#   need_root WHY              stops at once unless run as root
#   need MODE COMMAND[:PACKAGE]...
#                              stops unless every command is there
#   make_work NAME [COMMAND]   a work folder, removed on exit
#   stage TITLE, stage_done    a run's stages, announced and timed
#   logged LOG COMMAND...      a command's output kept in a log, shown if it fails
#   arches, cross_arches, arch_info ARCH FIELD, tarball_name VERSION ARCH
#                              the architectures the tool is built for
#   new_sample FILE, sample_tagged FILE WHAT
#                              the sample of the README's Quick start
#   copyright_paragraph FILE FIRST, copyright_licence FILE NAME
#                              parts of a Debian copyright file

top=$PWD
prog=${prog:-${0##*/}}

say() { printf '%s: %s\n' "$prog" "$*"; }
die() {
    say "$*" >&2
    exit 1
}

need_root() {
    [ "$(id -u)" -eq 0 ] || die "needs root: $1"
}

# Stops, naming every command that is missing, the package that has it
# (the command's own name where none is given) and the ci/install-deps
# MODE that installs it.
need() {
    local mode="$1" tool missing=""
    shift
    for tool; do
        command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool%%:*} (package ${tool#*:})"
    done
    [ -z "$missing" ] || die "missing$missing: ci/install-deps $mode installs it"
}

# Sets $work to a new folder in TMPDIR, removed on exit, pass or fail, with
# whatever runs or is mounted in it (remove_tree); COMMAND, if given, runs
# first, given the exit status. A signal ends the script, saying so on its
# own standard error (3), since a function's output may be going to a log
# when it comes.
work=""
at_exit=""
make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/id3stamp-$1.XXXXXX")
    # Paths in it are passed through shell commands and word lists.
    case $work in *[[:space:]]*)
        rmdir "$work"
        die "the work folder's path holds white space: $work"
        ;;
    esac
    at_exit=${2-}
    exec 3>&2
    trap clean_up EXIT
    trap 'say "hung up" >&3; exit 129' HUP
    trap 'say interrupted >&3; exit 130' INT
    trap 'say terminated >&3; exit 143' TERM
}
clean_up() {
    local status=$?
    set +e
    trap - EXIT HUP INT TERM
    [ -z "$at_exit" ] || $at_exit "$status"
    remove_tree "$work" || exit 1
    exit "$status"
}

# Prints the mount points at or under DIR, deepest first.
mounts_under() {
    awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}

# Removes DIR with what runs or is mounted in it (a Debian root): kills the
# processes whose root is in it (an apt helper, say, would keep its mounts
# busy), unmounts everything under it, and fails, leaving DIR in place, if a
# mount remains.
remove_tree() {
    local dir="$1" pid m left
    for pid in /proc/[0-9]*; do
        case $(readlink "$pid/root" 2>/dev/null) in
        "$dir" | "$dir"/*) kill -KILL "${pid#/proc/}" ;;
        esac
    done
    for m in $(mounts_under "$dir"); do
        umount "$m" || umount -l "$m"
    done
    left=$(mounts_under "$dir")
    if [ -n "$left" ]; then
        say "still mounted, so $dir is left in place: $(printf '%s\n' "$left" | tr '\n' ' ')" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# Starts a stage, after saying how long the one before took.
stage_started=""
stage() {
    stage_done
    say "== $*"
    stage_started=$(date +%s)
}
stage_done() {
    [ -z "$stage_started" ] || say "   ($(($(date +%s) - stage_started)) s)"
    stage_started=""
}

# Runs COMMAND with its output in LOG; if it fails, shows LOG and stops.
logged() {
    local log="$1"
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        die "failed: $*; its output is above"
    }
}

# The architectures the tool is built for: Debian's name, what uname -m
# prints on such a machine, the GNU triple of Debian's cross tools, the
# qemu-user command that runs its programs here (- where the x86-64 kernel
# runs them itself), and the ELF header's machine, as od -tx2 prints it.
arch_table='debian uname   triple              qemu         machine
amd64  x86_64  x86_64-linux-gnu    -            003e
arm64  aarch64 aarch64-linux-gnu   qemu-aarch64 00b7
armhf  armv7l  arm-linux-gnueabihf qemu-arm     0028
i386   i686    i686-linux-gnu      -            0003'
# The table is the one place of these facts: what restates them elsewhere
# (cmake/cross-ARCH.cmake, tests) is checked against it (ci/check-arches).
# shellcheck disable=SC2034 # for the scripts that source this
arches=$(printf '%s\n' "$arch_table" | awk 'NR > 1 { print $1 }' | tr '\n' ' ')
# Those built on amd64 with Debian's cross libraries (cmake/cross-ARCH.cmake):
# all the others, since amd64 is the machine that CI and releases build on.
# shellcheck disable=SC2034 # for the scripts that source this
cross_arches=$(printf '%s\n' "$arch_table" | awk 'NR > 1 && $1 != "amd64" { print $1 }' | tr '\n' ' ')

# Prints the FIELD (a heading of the table) of ARCH; "-" prints nothing.
arch_info() {
    printf '%s\n' "$arch_table" | awk -v arch="$1" -v field="$2" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        $1 == arch && field in column { print $column[field] == "-" ? "" : $column[field]; found = 1 }
        END { exit !found }' || die "no $2 of architecture $1 in ci/utils.sh"
}

# A release tarball's name: named by what uname -m prints on a machine that
# runs it, which is what someone without dpkg knows of their machine; armv7
# for armv7l (the l only says little-endian).
tarball_name() {
    echo "id3stamp-$1-$(arch_info "$2" uname | sed 's/^armv7l$/armv7/')-linux"
}

# The sample of the README's Quick start: 600 zero bytes, which tagged with
# examples/tags.txt must end in examples/tags.record.
new_sample() {
    head -c 600 /dev/zero >"$1"
}
sample_tagged() {
    { head -c 600 /dev/zero && cat "$top/examples/tags.record"; } | cmp - "$1" ||
        die "$2 tagged the sample wrong: $1 is not 600 zero bytes, then examples/tags.record"
}

# Prints the paragraph of the Debian copyright file FILE whose first line
# is FIRST ("Files: *", "License: ISC"); fails when there is none.
copyright_paragraph() {
    awk -v first="$2" 'BEGIN { RS = "" }
        { split($0, line, "\n") }
        line[1] == first { print; found = 1 }
        END { exit !found }' "$1"
}

# Prints the text of the licence NAME of the Debian copyright file FILE, as
# a file of its own would hold it: its paragraph's lines unindented, " ." a
# blank line.
copyright_licence() {
    copyright_paragraph "$1" "License: $2" | sed '1d; s/^ //; s/^\.$//'
}
