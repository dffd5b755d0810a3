# Fresh minimal Debian roots, for ci/fresh-machine and ci/prove-release:
# made with debootstrap from the mirror this machine's apt uses, through its
# proxy, and entered with chroot; made in the work folder, they go with it
# (ci/utils.sh's remove_tree). Sourced, after ci/utils.sh, by bash scripts
# running as root.

# Prints "URI SUITE" for every enabled deb entry of this machine's apt
# sources, in one-line and in deb822 form.
apt_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" { print $2, $3 }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
        {
            types = uris = suites = ""; enabled = "yes"
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^[ \t#]/) continue
                k = tolower($i); sub(/:.*/, "", k)
                v = $i; sub(/^[^:]*:[ \t]*/, "", v)
                if (k == "types") types = v
                else if (k == "uris") uris = v
                else if (k == "suites") suites = v
                else if (k == "enabled") enabled = tolower(v)
            }
            if (enabled == "no" || (" " types " ") !~ / deb /) next
            nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
            for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) print u[a], s[b]
        }' "$f"
    done
}

# Prints the mirror that serves SUITE here, or else any Debian archive.
debian_mirror() {
    local sources mirror
    sources=$(apt_sources)
    mirror=$(awk -v s="$1" '$2 == s { print $1; exit }' <<<"$sources")
    [ -n "$mirror" ] || mirror=$(awk '$1 ~ /\/debian\/?$/ { print $1; exit }' <<<"$sources")
    [ -n "$mirror" ] || die "no Debian mirror in this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d)"
    printf '%s\n' "$mirror"
}

# Makes a minimal root of SUITE in ROOT, writing debootstrap's output to
# LOG, and readies it for apt: /proc and /dev mounted, this machine's name
# server and apt proxy. Not to be called as a condition, where a failed
# mount would not stop it.
make_root() {
    local suite=$1 root=$2 log=$3 mirror
    mirror=$(debian_mirror "$suite")
    logged "$log" debootstrap --variant=minbase "$suite" "$root" "$mirror"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"  # so unmounting it never reaches the host's /dev
    ready_for_apt "$root"
}

# Gives ROOT this machine's name server and apt proxy.
ready_for_apt() {
    local proxy
    cp -L /etc/resolv.conf "$1/etc/resolv.conf"
    proxy=$(apt-config shell p Acquire::http::Proxy | sed -n "s/^p='\(.*\)'$/\1/p")
    [ -z "$proxy" ] || printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$1/etc/apt/apt.conf.d/01proxy"
}

# A root's commands run as root, in a clean environment.
root_env=(/usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

# Runs a shell command inside ROOT, through the command in root_runner when
# the caller sets one (the namespaces of an emulated root, say).
root_runner=()
in_root() {
    "${root_runner[@]}" chroot "$1" "${root_env[@]}" /bin/bash -c "$2" </dev/null
}
