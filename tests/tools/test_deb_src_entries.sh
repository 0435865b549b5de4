#!/usr/bin/env bash
# tools/windows/deb-src-entries.sh against a table of apt configurations, without network.
#
#   test_deb_src_entries.sh SOURCE_DIR SCRATCH
#
# apt itself is the judge: for each case, the Debian "deb" targets (site, suite, component)
# that apt reads from the case's configuration must be exactly the "deb-src" targets it reads
# from the script's output (apt-get indextargets reads no network), and as many as the table
# says. A case that holds no Debian entry must fail with the script's message, writing nothing.
set -euo pipefail
src=$1 scratch=$2
script="$src/tools/windows/deb-src-entries.sh"
key=/usr/share/keyrings/debian-archive-keyring.gpg
failures=0

# targets ETC TYPE: the targets of TYPE that apt reads from ETC laid out as /etc/apt, whose
# site is Debian's, one "site suite component" a line, sorted. apt keeps its lists and caches
# in the scratch folder: nothing of the system's changes.
targets() {
    local etc=$1 type=$2
    mkdir -p "$scratch/lists/partial"
    apt-get -o Dir::Etc::SourceList="$etc/sources.list" \
        -o Dir::Etc::SourceParts="$etc/sources.list.d" -o Dir::State::Lists="$scratch/lists" \
        -o Dir::Cache="$scratch/cache" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
        indextargets --no-release-info --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' |
        awk -v type="$type" '$1 == type && $2 ~ /debian/ { print $2, $3, $4 }' | sort -u
}

# check NAME COUNT [GREP...]: runs the script on the case's folder $scratch/NAME/etc; the
# deb-src targets of its output must be the deb targets of the input, COUNT of them, and the
# output must hold each fixed string GREP (options carried over).
check() {
    local name=$1 count=$2 etc="$scratch/$1/etc" out="$scratch/$1/out" expected actual
    shift 2
    if ! "$script" "$etc" "$out" 2>"$scratch/$name/stderr"; then
        echo "FAIL $name: the script failed: $(cat "$scratch/$name/stderr")"
        failures=$((failures + 1))
        return
    fi
    if ! expected=$(targets "$etc" deb) || ! actual=$(targets "$out" deb-src); then
        echo "FAIL $name: apt cannot read the case's or the script's entries"
        failures=$((failures + 1))
        return
    fi
    if [[ "$expected" != "$actual" || $(grep -c . <<<"$actual") -ne $count ]]; then
        echo "FAIL $name: expected $count deb-src targets:"
        printf '%s\n' "$expected" | sed 's/^/  /'
        echo "  got:"
        printf '%s\n' "$actual" | sed 's/^/  /'
        failures=$((failures + 1))
        return
    fi
    for needle in "$@"; do
        if ! grep -qsF -- "$needle" "$out/sources.list" "$out"/sources.list.d/*; then
            echo "FAIL $name: the output lost '$needle'"
            failures=$((failures + 1))
            return
        fi
    done
    echo "ok   $name: $count deb-src targets"
}

# refused NAME: the script must fail, say why, and leave no output folder.
refused() {
    local name=$1 etc="$scratch/$1/etc" out="$scratch/$1/out" status=0
    "$script" "$etc" "$out" 2>"$scratch/$name/stderr" || status=$?
    if [[ $status -ne 1 ]] || ! grep -q "no enabled Debian entry" "$scratch/$name/stderr" ||
        [[ -e "$out" ]]; then
        echo "FAIL $name: expected status 1 and the message, got $status: $(cat "$scratch/$name/stderr")"
        failures=$((failures + 1))
        return
    fi
    echo "ok   $name: refused"
}

# fixture NAME FILE: the case's file FILE (relative to its etc/) from standard input.
fixture() {
    mkdir -p "$(dirname "$scratch/$1/etc/$2")"
    cat >"$scratch/$1/etc/$2"
}

rm -rf "$scratch"
mkdir -p "$scratch"

# As mmdebstrap and Debian's installer write it: one-line entries only, no sources.list.d.
fixture one-line sources.list <<'EOF'
# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main
deb http://deb.debian.org/debian bookworm main contrib
deb http://security.debian.org/debian-security bookworm-security main   # security
deb-src http://deb.debian.org/debian bookworm main contrib
EOF
check one-line 3

# As a Debian 12 container image has it: deb822 only, comments inside stanzas, a disabled
# vendor file beside.
fixture deb822 sources.list.d/debian.sources <<EOF
Types: deb
# a snapshot of the archive
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $key

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: $key
EOF
fixture deb822 sources.list.d/vendor.sources.disabled <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
EOF
check deb822 3 "Signed-By: $key"

# Both forms at once, with options, disabled entries, other archives, field names in lower
# case, a stanza of both types, a line of blanks (which continues a stanza: apt parts stanzas
# only at empty lines) and a key written into the stanza; the last stanza of a file has no
# newline at its end.
fixture both sources.list <<EOF
deb [ arch=amd64 signed-by=$key ] http://deb.debian.org/debian bookworm main
#deb http://deb.debian.org/debian bookworm-backports main
deb https://packages.example.org/apt stable main
EOF
fixture both sources.list.d/more.list <<'EOF'
deb [trusted=yes] http://ftp.de.debian.org/debian bookworm-updates main non-free-firmware
EOF
printf '%s\n' "types: deb deb-src" "uris: http://deb.debian.org/debian" \
    "suites: bookworm-proposed-updates" "components: main" "   " \
    "Enabled: no" "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
    "Components: main" "" \
    "Types: deb" "URIs: https://deb.example.com/node_20.x" "Suites: nodistro" "Components: main" "" \
    "Types: deb" "URIs: http://deb.debian.org/debian-security" "Suites: bookworm-security" \
    "Components: main" "Signed-By:" " -----BEGIN PGP PUBLIC KEY BLOCK-----" " ." " mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K5" " -----END PGP PUBLIC KEY BLOCK-----" |
    head -c -1 | fixture both sources.list.d/debian.sources
fixture both sources.list.d/second.sources <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: contrib
Enabled: yes
Signed-By: $key
EOF
check both 5 "[ arch=amd64 signed-by=$key ]" "[trusted=yes]" " mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K5"

# Nothing to derive from: another archive, disabled and commented-out Debian entries, a
# deb-src entry only.
fixture none sources.list <<'EOF'
# deb http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm main
deb https://packages.example.org/apt stable main
EOF
fixture none sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Enabled: no
EOF
refused none
mkdir -p "$scratch/empty"
refused empty

if [[ $failures -gt 0 ]]; then
    echo "$failures cases failed"
    exit 1
fi
echo "every case passed"
