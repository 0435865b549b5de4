#!/usr/bin/env bash
# The installer's life cycle under Wine, as an administrator runs it:
#
#   tools/windows/check-msi.sh CROSS_BUILD_DIR
#
# Makes two installers from the cross build (built beforehand) with tools/windows/package.sh:
# the build's version and the next patch version. In a fresh Wine prefix on an Xvfb display it
#   1. has Wine report Windows 7 and checks that the installer refuses it: nothing installed;
#   2. has Wine report Windows 10 and installs the first silently into a folder of the
#      administrator's choice (msiexec /i /qn INSTALLDIR="C:\Tools\Gate Opener"), and checks
#      the installed folder against the staged one file by file, that nothing went to
#      Program Files, the Start-menu shortcut, the remembered folder and the uninstall entry
#      (name, version, publisher, folder, icon, links, contact);
#   3. starts the installed program from its folder, with no path to the build's DLLs, and
#      waits for its window (nothing is pressed, no request is made);
#   4. installs the second over it without naming the folder, and checks that one entry is
#      left, of the new version, and that the chosen folder holds the new files;
#   5. removes it silently (msiexec /x /qn) and checks that nothing is left: no file or
#      folder (C:\Tools is left empty, as it was), no shortcut, no uninstall or installer key,
#      no registry value naming the product, no cached installer.
# Every check looks at the files and the registry, not at msiexec's exit status.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 CROSS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
start=$SECONDS

fail() { echo "check-msi: FAIL: $*" >&2; exit 1; }
log() { echo "check-msi: $*"; }

for tool in wine wineserver xvfb-run xdotool msiinfo; do
    command -v "$tool" >/dev/null || fail "$tool missing (tools/deps.sh windows)"
done

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "no project version in $build"
next="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

work="${build:?}/check-msi"
rm -rf "$work"
mkdir -p "$work/old" "$work/new"
"$here/package.sh" "$build" "$work/old" >"$work/package-old.log" 2>&1 ||
    { cat "$work/package-old.log" >&2; fail "package.sh failed"; }
cp -a "$build/package/stage/Lumeno_Opener_HTTP-$version-windows-x86_64" "$work/old/stage"
"$here/package.sh" --version "$next" "$build" "$work/new" >"$work/package-new.log" 2>&1 ||
    { cat "$work/package-new.log" >&2; fail "package.sh --version $next failed"; }
cp -a "$build/package/stage/Lumeno_Opener_HTTP-$next-windows-x86_64" "$work/new/stage"
old_msi="$work/old/Lumeno_Opener_HTTP-$version-windows-x86_64.msi"
new_msi="$work/new/Lumeno_Opener_HTTP-$next-windows-x86_64.msi"
[[ -f "$old_msi" && -f "$new_msi" ]] || fail "package.sh made no installers"

product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
old_code=$(product_code "$old_msi")
new_code=$(product_code "$new_msi")
upgrade_code=$(msiinfo export "$old_msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
[[ -n "$old_code" && -n "$new_code" && "$old_code" != "$new_code" ]] ||
    fail "the two versions need two product codes: '$old_code' '$new_code'"

# The driver below runs on the Xvfb display; its checks are functions of their own, exported.
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
export LUMENO_WORK="$work" LUMENO_OLD_MSI="$old_msi" LUMENO_NEW_MSI="$new_msi"
export LUMENO_OLD_CODE="$old_code" LUMENO_NEW_CODE="$new_code" LUMENO_UPGRADE_CODE="$upgrade_code"
export LUMENO_VERSION="$version" LUMENO_NEXT="$next"
LUMENO_ICON="$(cache_value "$build" CMAKE_HOME_DIRECTORY)/ui/mainicon.ico"
export LUMENO_ICON
# The uninstall entry's links and contact as the build sets them (empty: no such value).
LUMENO_HOMEPAGE=$(cache_value "$build" LUMENO_HOMEPAGE_URL)
LUMENO_BUGTRACKER=$(cache_value "$build" LUMENO_BUGTRACKER_URL)
LUMENO_CONTACT=$(cache_value "$build" LUMENO_SUPPORT_CONTACT)
export LUMENO_HOMEPAGE LUMENO_BUGTRACKER LUMENO_CONTACT
msiinfo export "$old_msi" LaunchCondition | grep -q 'needs 64-bit Windows 10 version 1809' ||
    fail "the installer has no launch condition that names the Windows it needs"

cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

# xvfb-run gives its command no standard input: the driver goes into a file.
cat >"$work/driver.sh" <<'DRIVER'
set -Eeuo pipefail
fail() { echo "check-msi: FAIL: $*" >&2; exit 1; }
trap 'fail "driver.sh line $LINENO: $BASH_COMMAND"' ERR
log() { echo "check-msi: $*"; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The administrator's folder, in a folder of theirs that exists before and stays after.
folder_windows='C:\Tools\Gate Opener'
tools="$WINEPREFIX/drive_c/Tools"
folder="$tools/Gate Opener"
default_folder="$WINEPREFIX/drive_c/Program Files/Lumeno Opener HTTP"
remembered_key='HKLM\Software\Lumeno Opener HTTP'
# Windows puts a per-machine shortcut into the Start menu of all users; Wine's msiexec puts it
# into the installing user's (its ProgramMenuFolder ignores ALLUSERS). Either is taken, only one.
shortcuts=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumeno Opener HTTP.lnk"
           "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Lumeno Opener HTTP.lnk")
shortcut_files() { local s; for s in "${shortcuts[@]}"; do [[ -f "$s" ]] && echo "$s"; done; return 0; }
check_shortcut() { # label
    local found
    mapfile -t found < <(shortcut_files)
    [[ ${#found[@]} -eq 1 ]] || fail "$1: not one Start-menu shortcut \"Lumeno Opener HTTP\" but ${#found[@]}"
    grep -qa 'Lumeno_Opener_HTTP.exe' "${found[0]}" || fail "$1: the shortcut does not start Lumeno_Opener_HTTP.exe"
    grep -qa 'Gate Opener' "${found[0]}" || fail "$1: the shortcut does not point into $folder_windows"
}

# The value of one registry entry, or nothing when the key or the value is missing.
reg_value() { # key name
    { wine reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1; }
# A GUID as Windows Installer spells it in its own keys: each group reversed, the last two
# byte by byte.
squished() {
    local g=${1//[\{\}-]/} out="" i
    out+=$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")
    for ((i = 16; i < 32; i += 2)); do out+="${g:i+1:1}${g:i:1}"; done
    echo "$out"
}
msiexec_quiet() { # what it does is checked by the caller, not its exit status
    wine msiexec "$@" >>"$LUMENO_WORK/msiexec.log" 2>&1 || echo "msiexec $* exited $?" >>"$LUMENO_WORK/msiexec.log"
}
same_files() { # stage-folder label
    local expected actual
    expected=$(cd "$1" && find . -type f | sort)
    actual=$(cd "$folder" && find . -type f | sort)
    [[ "$expected" == "$actual" ]] ||
        { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "$2: the installed files differ from the staged ones"; }
    while IFS= read -r f; do
        cmp -s "$1/$f" "$folder/$f" || fail "$2: $f differs from the staged file"
    done <<<"$expected"
}
check_entry() { # product-code version
    local key="$uninstall_key\\$1"
    [[ "$(reg_value "$key" DisplayName)" == "Lumeno Opener HTTP" ]] || fail "entry $1: no DisplayName 'Lumeno Opener HTTP'"
    [[ "$(reg_value "$key" DisplayVersion)" == "$2" ]] || fail "entry $1: DisplayVersion is not $2"
    [[ "$(reg_value "$key" Publisher)" == "The Lumeno Opener HTTP authors" ]] || fail "entry $1: wrong Publisher"
    [[ "$(reg_value "$key" InstallLocation)" == "$folder_windows\\" ]] ||
        fail "entry $1: InstallLocation is not $folder_windows"
    local name setting value
    for name in URLInfoAbout:LUMENO_HOMEPAGE HelpLink:LUMENO_BUGTRACKER Contact:LUMENO_CONTACT; do
        setting=${name#*:}
        value=${!setting}
        [[ "$(reg_value "$key" "${name%%:*}")" == "$value" ]] ||
            fail "entry $1: ${name%%:*} is '$(reg_value "$key" "${name%%:*}")', not '$value'"
    done
    [[ "$(reg_value "$remembered_key" InstallDir)" == "$folder_windows\\" ]] ||
        fail "entry $1: the installer does not remember the folder $folder_windows"
    [[ -e "$default_folder" ]] && fail "entry $1: files went to $default_folder as well"
    # Installed apps shows the icon that Windows Installer keeps with the product
    # (ARPPRODUCTICON), a file in the installer's own folder.
    local icon icon_file
    icon=$(reg_value "HKLM\\Software\\Classes\\Installer\\Products\\$(squished "$1")" ProductIcon)
    [[ -n "$icon" ]] || fail "entry $1: no product icon"
    icon_file=$(wine winepath -u "$icon" 2>/dev/null | tr -d '\r')
    cmp -s "$icon_file" "$LUMENO_ICON" || fail "entry $1: its icon $icon is not the program's"
}
entries_named_lumeno() {
    wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName.*Lumeno Opener HTTP' || true
}

wineserver -p >/dev/null 2>&1 || true
wine wineboot -i >/dev/null 2>&1
wineserver -w

# 1. Windows 7: refused, with nothing installed anywhere.
wine winecfg -v win7 >/dev/null 2>&1
[[ "$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentBuildNumber)" == 7601 ]] ||
    fail "Wine does not report Windows 7 (build 7601)"
mkdir -p "$tools"
msiexec_quiet /i "$LUMENO_OLD_MSI" /qn INSTALLDIR="$folder_windows" /l*v "$(wine winepath -w "$LUMENO_WORK/refused.log" 2>/dev/null | tr -d '\r')"
[[ -z "$(ls -A "$tools")" && ! -e "$default_folder" ]] || fail "the installer installed files on Windows 7"
[[ $(entries_named_lumeno) -eq 0 ]] || fail "the installer made an uninstall entry on Windows 7"
# The installer read the build number that its launch condition compares.
grep -aq 'LUMENO_WINDOWS_BUILD = 7601' "$LUMENO_WORK/refused.log" ||
    fail "the refused install did not read Windows' build number (see $LUMENO_WORK/refused.log)"
log "refused on Windows 7: no file, no entry"

# 2. Windows 10 1903 (Wine's "win10"): installed into the administrator's folder.
wine winecfg -v win10 >/dev/null 2>&1
build_number=$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentBuildNumber)
[[ "$build_number" -ge 17763 ]] || fail "Wine reports build '$build_number', not Windows 10 1809 or later"
msiexec_quiet /i "$LUMENO_OLD_MSI" /qn INSTALLDIR="$folder_windows"
[[ -d "$folder" ]] || { cat "$LUMENO_WORK/msiexec.log" >&2; fail "msiexec /i installed nothing into $folder"; }
same_files "$LUMENO_WORK/old/stage" "install $LUMENO_VERSION"
check_shortcut "install $LUMENO_VERSION"
check_entry "$LUMENO_OLD_CODE" "$LUMENO_VERSION"
log "installed $LUMENO_VERSION into $folder_windows: $(find "$folder" -type f | wc -l) files, the shortcut and the entry"

# 3. Start the installed program from its folder and wait for its window (at most 30 s).
(cd "$folder" && exec wine ./Lumeno_Opener_HTTP.exe >"$LUMENO_WORK/program.log" 2>&1) &
program=$!
window=""
for _ in $(seq 60); do
    window=$(xdotool search --name '^Lumeno Opener HTTP$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
done
if [[ -z "$window" ]]; then
    cat "$LUMENO_WORK/program.log" >&2
    fail "the installed program showed no window \"Lumeno Opener HTTP\""
fi
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the program's window is not shown"
log "the installed program showed its window"
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w

# 4. The next version over it, the folder not named again.
msiexec_quiet /i "$LUMENO_NEW_MSI" /qn
grep -q "Lumeno Opener HTTP $LUMENO_NEXT" "$folder/README.txt" 2>/dev/null ||
    { cat "$LUMENO_WORK/msiexec.log" >&2; fail "after the upgrade the folder does not hold version $LUMENO_NEXT"; }
same_files "$LUMENO_WORK/new/stage" "upgrade to $LUMENO_NEXT"
check_entry "$LUMENO_NEW_CODE" "$LUMENO_NEXT"
reg_key_exists "$uninstall_key\\$LUMENO_OLD_CODE" && fail "the entry of $LUMENO_VERSION is still there after the upgrade"
[[ $(entries_named_lumeno) -eq 1 ]] || fail "not exactly one uninstall entry after the upgrade"
check_shortcut "upgrade to $LUMENO_NEXT"
log "upgraded to $LUMENO_NEXT in $folder_windows: one entry, the new files"

# 5. Remove.
msiexec_quiet /x "$LUMENO_NEW_MSI" /qn
wineserver -w
left=()
[[ -e "$folder" ]] && left+=("the folder $folder: $(cd "$folder" && find . | head -n 5 | tr '\n' ' ')")
[[ -e "$default_folder" ]] && left+=("the folder $default_folder")
[[ -d "$tools" && -z "$(ls -A "$tools")" ]] || left+=("C:\\Tools is gone or not empty")
reg_key_exists "$remembered_key" && left+=("the remembered folder's key $remembered_key")
[[ -n "$(shortcut_files)" ]] && left+=("the shortcut")
for code in "$LUMENO_OLD_CODE" "$LUMENO_NEW_CODE"; do
    reg_key_exists "$uninstall_key\\$code" && left+=("the uninstall key $code")
    reg_key_exists "HKLM\\Software\\Classes\\Installer\\Products\\$(squished "$code")" && left+=("the installer's product key of $code")
    reg_key_exists "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\$(squished "$code")" &&
        left+=("the installer's user data of $code")
done
reg_key_exists "HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$(squished "$LUMENO_UPGRADE_CODE")" && left+=("the upgrade code's key")
# Anything at all of the product: files on drive C:, and registry entries once Wine has saved
# its registry.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
mapfile -t stray_files < <(find "$WINEPREFIX/drive_c" -iname '*lumeno*' 2>/dev/null)
[[ ${#stray_files[@]} -gt 0 ]] && left+=("files: ${stray_files[*]}")
mapfile -t cached < <(find "$WINEPREFIX/drive_c/windows/Installer" -type f -iname '*.msi' 2>/dev/null)
[[ ${#cached[@]} -gt 0 ]] && left+=("cached installers: ${cached[*]}")
if grep -il 'lumeno' "$WINEPREFIX"/*.reg >/dev/null 2>&1; then
    left+=("registry entries: $(grep -ih 'lumeno' "$WINEPREFIX"/*.reg | head -n 5 | tr '\n' ' ')")
fi
for code in "$LUMENO_OLD_CODE" "$LUMENO_NEW_CODE" "$LUMENO_UPGRADE_CODE"; do
    bare=${code//[\{\}]/}
    grep -qi -e "$bare" -e "$(squished "$code")" "$WINEPREFIX"/*.reg && left+=("registry entries naming $code")
done
if [[ ${#left[@]} -gt 0 ]]; then
    printf 'check-msi: left after removal: %s\n' "${left[@]}" >&2
    fail "the removal left something behind"
fi
log "removed: no file, folder, shortcut or registry entry left"
DRIVER
# In a network of loopback only: the program, once started, can reach nothing else.
source "$here/../lib.sh"
in_loopback "$here/../on-xvfb.sh" bash "$work/driver.sh" ||
    fail "the life cycle failed (see above)"
log "the installer's life cycle passed in $((SECONDS - start)) s"
