#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its Wine tests need,
# and the deb-src entries that apt-get source needs for libpng and libjpeg.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    cmake ninja-build dpkg-dev googletest
    juce-modules-source dpf-source
    wine wine64 icoutils python3 xvfb xauth x11-utils x11-apps
)

# The deb-src entries: the machine's own deb entries (the same archives, suites
# and components) as type deb-src, so that they follow whatever mirror it uses.
derived=/etc/apt/sources.list.d/ulmos-deb-src
one_line_lists() { compgen -G '/etc/apt/sources.list.d/*.list' || true; [[ -f /etc/apt/sources.list ]] && echo /etc/apt/sources.list; }
deb822_lists() { compgen -G '/etc/apt/sources.list.d/*.sources' || true; }
has_deb_src() {
    local files
    mapfile -t files < <(one_line_lists; deb822_lists)
    ((${#files[@]} > 0)) && grep -qsE '^[[:space:]]*deb-src[[:space:]]|^Types:.*\bdeb-src\b' "${files[@]}"
}
write_deb_src() {
    local lists
    mapfile -t lists < <(one_line_lists)
    if ((${#lists[@]} > 0)); then
        awk '$1 == "deb" { $1 = "deb-src"; print }' "${lists[@]}" > "$derived.list"
        [[ -s $derived.list ]] || rm -f "$derived.list"
    fi
    mapfile -t lists < <(deb822_lists)
    if ((${#lists[@]} > 0)); then
        # One stanza per stanza that has the type deb and is not disabled.
        awk 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; enabled = "yes"; fields = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    if (tolower($i) ~ /^types:/) { types = " " substr($i, 7) " "; continue }
                    if (tolower($i) ~ /^enabled:/) { enabled = tolower($i); sub(/^enabled:[ \t]*/, "", enabled) }
                    fields = fields $i "\n"
                }
                gsub(/\t/, " ", types)
                if (enabled != "no" && types ~ / deb /) printf "Types: deb-src\n%s\n", fields
            }' "${lists[@]}" > "$derived.sources"
        [[ -s $derived.sources ]] || rm -f "$derived.sources"
    fi
    [[ -f $derived.list || -f $derived.sources ]] || { echo "no deb entry in the machine's apt sources to derive deb-src from" >&2; exit 1; }
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# apt-get source needs the deb-src lists even when every package is there.
source_lists() { compgen -G "/var/lib/apt/lists/*_source_Sources*" > /dev/null 2>&1; }

if has_deb_src && source_lists && ((${#missing[@]} == 0)); then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "$0: this adds apt sources and installs packages${missing[*]:+ (${missing[*]})}: run it as root." >&2
    exit 1
fi

has_deb_src || write_deb_src
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if ((${#missing[@]} > 0)); then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi
