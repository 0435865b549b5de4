#!/usr/bin/env bash
# Writes a deb-src entry for each Debian entry of an apt configuration, so that apt-get source
# can fetch Debian's source packages from the same archive, suites and components:
#
#   tools/windows/deb-src-entries.sh ETC OUT
#
# ETC is a folder laid out as /etc/apt: sources.list and sources.list.d/*.list hold one-line
# entries, sources.list.d/*.sources deb822 stanzas; any of them may be missing. An entry counts
# when it is enabled, its type is deb and one of its URIs is Debian's (holds "debian"; a
# cdrom: URI has no sources). OUT gets sources.list with the one-line entries' deb-src lines and
# sources.list.d/debian-src.sources with the stanzas' deb-src stanzas. Options ([signed-by=...],
# Signed-By:, also a key written into the stanza) stay as they are, so that apt checks the
# sources with the same keys. Exits 1, and says why, when ETC holds no such entry.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 ETC OUT" >&2; exit 2; }
etc=$1 out=$2

# One-line entries: deb [options] URI suite [components...]. apt ends a line at '#'. The
# options, in brackets, may hold blanks.
one_line() {
    awk '
        { sub(/#.*/, ""); sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
        $1 != "deb" { next }
        {
            i = 2
            if ($i ~ /^\[/) {
                while (i <= NF && $i !~ /\]$/) i++
                i++
            }
            uri = tolower($i)
            if (uri !~ /debian/ || uri ~ /^cdrom:/) next
            line = "deb-src" substr($0, 4)
            if (!seen[line]++) print line
        }'
}

# deb822 stanzas of the files named, separated by empty lines and by the end of a file, as apt
# reads them: field names are case-insensitive; a line that starts with a blank (one of blanks
# only too) continues the field before it; lines that start with '#' are comments; Enabled:
# takes apt's words for no.
stanzas() {
    awk '
        function flush(   n, i, list, line, name, field, types, uris, enabled, text) {
            if (count == 0) return
            types = ""; uris = ""; enabled = "yes"; text = ""
            for (i = 1; i <= count; i++) {
                line = lines[i]
                if (line ~ /^[ \t]/) {
                    if (field == "types") continue
                    if (field == "uris") uris = uris " " line
                } else {
                    name = line
                    sub(/:.*/, "", name)
                    field = tolower(name)
                    if (field == "types") {
                        types = substr(line, length(name) + 2)
                        line = "Types: deb-src"
                    } else if (field == "uris") {
                        uris = substr(line, length(name) + 2)
                    } else if (field == "enabled") {
                        enabled = tolower(substr(line, length(name) + 2))
                        gsub(/[ \t]/, "", enabled)
                    }
                }
                text = text line "\n"
            }
            count = 0
            if (enabled ~ /^(no|false|off|without|disable)$/) return
            if ((" " types " ") !~ /[ \t]deb[ \t]/) return
            n = split(tolower(uris), list, /[ \t]+/)
            for (i = 1; i <= n; i++)
                if (list[i] ~ /debian/ && list[i] !~ /^cdrom:/) break
            if (i > n) return
            if (!seen[text]++) printf "%s%s", (printed++ ? "\n" : ""), text
        }
        FNR == 1 { flush() }
        /^#/ { next }
        /^$/ { flush(); next }
        { lines[++count] = $0 }
        END { flush() }' "$@"
}

shopt -s nullglob
one_line_files=() stanza_files=()
[[ -f "$etc/sources.list" ]] && one_line_files+=("$etc/sources.list")
one_line_files+=("$etc"/sources.list.d/*.list)
stanza_files+=("$etc"/sources.list.d/*.sources)

lines=""
[[ ${#one_line_files[@]} -eq 0 ]] || lines=$(cat -- "${one_line_files[@]}" | one_line)
text=""
[[ ${#stanza_files[@]} -eq 0 ]] || text=$(stanzas "${stanza_files[@]}")

if [[ -z "$lines$text" ]]; then
    echo "deb-src-entries: no enabled Debian entry (type deb, a URI of Debian's archive) in" \
        "$etc/sources.list, $etc/sources.list.d/*.list or $etc/sources.list.d/*.sources;" \
        "add one, e.g. 'deb http://deb.debian.org/debian bookworm main', to fetch Debian's" \
        "source packages" >&2
    exit 1
fi
mkdir -p "$out/sources.list.d"
printf '%s' "${lines:+$lines$'\n'}" >"$out/sources.list"
rm -f "$out/sources.list.d/debian-src.sources"
[[ -z "$text" ]] || printf '%s\n' "$text" >"$out/sources.list.d/debian-src.sources"
