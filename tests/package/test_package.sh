#!/usr/bin/env bash
# Builds the Debian package (scripts/package), checks it with lintian, installs it with
# apt-get as a bench PC would, runs what it installed, removes it again and checks that
# nothing of it is left:
#   - lintian reports no error and no warning, and at the information level no
#     hardening tag (the programs are built with dpkg-buildflags' hardening);
#   - the installed desktop entries are valid and start /usr/bin/kzd-panel and
#     /usr/bin/kzd-station;
#   - the installed panel, run by a user who cannot write /usr/bin (nobody) with a fresh
#     home on a private Xvfb display, shows its window, ends on SIGTERM with status 0 and
#     keeps its settings in ~/.config/kzd-panel/Settings.txt: written at the first end,
#     read at the next start;
#   - kzd-board-sim --help and --version (and kzd-check's, kzd-report's and kzd-station's when the
#     package has them) run as that user, --version naming the package's version;
#     kzd-check loads the example limits file, and the package depends on the libraries
#     that read it; the database schema's SQL files are installed as in sql/, and the
#     package depends on libpq;
#   - the package depends on the chart libraries kzd-report embeds, and the installed
#     programs together, as that user, make a burn-in page: kzd-check watches the
#     installed simulated board, kzd-report turns the log into a page with dygraphs in it;
#   - after apt-get purge no file of the package is left, and no directory of it that
#     no other package owns.
#
# Installing needs root; as any other user the test says so and skips. A kzd-panel
# package already installed is left alone (the test skips rather than remove it).
# Usage: tests/package/test_package.sh   (scripts/test runs it after the normal suite)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly wait_seconds=30

if [[ $(id -u) -ne 0 ]]; then
    echo "ok - # SKIP package install test: installing a package needs root (run scripts/test as root)"
    exit 0
fi
PackageInstalled() {
    [[ $(dpkg-query -W -f='${Status}' kzd-panel 2>/dev/null) == "install ok installed" ]]
}
if PackageInstalled; then
    echo "ok - # SKIP package install test: a kzd-panel package is installed on this machine" \
        "and the test would remove it"
    exit 0
fi

# IsRunning, StopProcess, Fail, WaitUntil, StartXvfb, EndWork, CleanUpOnExit
# shellcheck source=../support/script_helpers.sh
source "$root/tests/support/script_helpers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-package.XXXXXX") || exit 1
chmod 755 "$work" # the unprivileged user reaches its home through it
keep_work=${KZD_PACKAGE_KEEP:-0}
installed=0
xvfb_pid=
panel_pid=
sim_pid=

Apt() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" \
        </dev/null >>"$work/apt.log" 2>&1
}

Cleanup() {
    StopProcess "$sim_pid"
    StopProcess "$panel_pid"
    StopProcess "$xvfb_pid"
    ((installed)) && Apt purge kzd-panel
    EndWork
}
CleanUpOnExit

# --- build and check the package -------------------------------------------------------

# Warnings as errors: the hardening flags bring warnings of their own (results ignored
# where fortify wants them used), and the package's build stays as clean as the tests'.
deb=$("$root/scripts/package" -DKZD_WERROR=ON 2>"$work/package.log") ||
    Fail "scripts/package failed: $(tail -n 30 "$work/package.log")"
[[ -f $deb ]] || Fail "scripts/package named '$deb', which is not a file"
echo "ok - package built: ${deb#"$root/"}"

# Any warning fails too: one that has to stay is suppressed here by name and listed with
# its reason in the README ("Installing on bench PCs").
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    Fail "lintian: $(cat "$work/lintian.log")"
echo "ok - lintian: no error, no warning"

# The hardening tags are information-level: seen only with -I.
lintian -I --tag-display-limit 0 "$deb" >"$work/lintian-info.log" 2>&1
if grep -E '(^| )hardening-' "$work/lintian-info.log" >"$work/hardening.log"; then
    Fail "lintian -I finds hardening missing: $(cat "$work/hardening.log")"
fi
echo "ok - lintian -I: no hardening tag"

# What the package holds, as absolute paths ("./usr/bin/" -> "/usr/bin").
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\.||' -e 's|/$||' | grep -v '^$' \
    >"$work/contents" || Fail "cannot list the package's contents"
while read -r path; do
    [[ -d $path && ! -L $path ]] && continue
    [[ ! -e $path && ! -L $path ]] ||
        Fail "$path exists before the package is installed; remove it first (it would be taken for a left-over)"
done <"$work/contents"

# --- install ---------------------------------------------------------------------------

installed=1
(cd "$(dirname "$deb")" && Apt install "./$(basename "$deb")") ||
    Fail "apt-get install failed: $(tail -n 30 "$work/apt.log")"
PackageInstalled || Fail "kzd-panel is not installed after apt-get install"
for program in /usr/bin/kzd-panel /usr/bin/kzd-board-sim; do
    [[ -x $program ]] || Fail "$program is not installed"
done
echo "ok - installed with apt-get"

entry=/usr/share/applications/kzd-panel.desktop
desktop-file-validate "$entry" >"$work/validate.log" 2>&1 ||
    Fail "desktop-file-validate rejects $entry: $(cat "$work/validate.log")"
[[ $(grep '^Exec=' "$entry") == "Exec=/usr/bin/kzd-panel" ]] ||
    Fail "$entry says '$(grep '^Exec=' "$entry")', expected Exec=/usr/bin/kzd-panel"
echo "ok - desktop entry valid, Exec=/usr/bin/kzd-panel"
station_entry=/usr/share/applications/kzd-station.desktop
if [[ -e /usr/bin/kzd-station ]]; then
    desktop-file-validate "$station_entry" >"$work/validate-station.log" 2>&1 ||
        Fail "desktop-file-validate rejects $station_entry: $(cat "$work/validate-station.log")"
    [[ $(grep '^Exec=' "$station_entry") == "Exec=/usr/bin/kzd-station" ]] ||
        Fail "$station_entry says '$(grep '^Exec=' "$station_entry")', expected Exec=/usr/bin/kzd-station"
    echo "ok - kzd-station's desktop entry valid, Exec=/usr/bin/kzd-station"
fi

# --- run it as a user who cannot write /usr/bin ------------------------------------------

user_id=$(id -u nobody 2>/dev/null || echo 65534)
group_id=$(id -g nobody 2>/dev/null || echo 65534)
home="$work/home"
mkdir -m 700 "$home" "$work/runtime"
chown "$user_id:$group_id" "$home" "$work/runtime"

StartXvfb "$wait_seconds"
display=":$display_number"

# AsUser COMMAND...: becomes COMMAND run as the unprivileged user (so call it in a
# subshell), with a bare environment: its own home, no XDG_CONFIG_HOME, PATH without
# any build tree.
AsUser() {
    exec setpriv --reuid="$user_id" --regid="$group_id" --clear-groups -- \
        env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$display" QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
        "$@"
}

settings="$home/.config/kzd-panel/Settings.txt"

# RunPanel STEM: starts the installed panel, waits for its window, ends it with SIGTERM
# (which saves, as closing the window does) and checks that it ended with status 0.
RunPanel() {
    local stem="$work/$1"
    (cd "$home" && AsUser /usr/bin/kzd-panel >"$stem.out" 2>"$stem.err") &
    panel_pid=$!
    ShowsWindow() {
        IsRunning "$panel_pid" || return 0
        [[ -n $(DISPLAY=$display xdotool search --onlyvisible --pid "$panel_pid" 2>/dev/null) ]]
    }
    WaitUntil "$wait_seconds" ShowsWindow ||
        Fail "$1: no window within ${wait_seconds} s: $(cat "$stem.err")"
    IsRunning "$panel_pid" || Fail "$1: the panel ended before showing its window: $(cat "$stem.err")"
    kill -TERM "$panel_pid"
    Ended() { ! IsRunning "$panel_pid"; }
    WaitUntil "$wait_seconds" Ended || Fail "$1: the panel did not end on SIGTERM"
    wait "$panel_pid"
    local status=$?
    panel_pid=
    ((status == 0)) || Fail "$1: exit status $status, expected 0: $(cat "$stem.err")"
    grep -qF "kept in $settings" "$stem.err" ||
        Fail "$1: standard error does not say the settings are kept in $settings: $(cat "$stem.err")"
}

# The first run finds no settings and writes them where the user may.
RunPanel first-run
[[ -f $settings ]] || Fail "first run: no $settings after the panel ended"
[[ $(stat -c %u "$settings") == "$user_id" ]] || Fail "first run: $settings is not the user's"
echo "ok - first run as an unprivileged user: window shown, settings written to ~/.config/kzd-panel/Settings.txt"

# The next run reads them from there: the levels the file holds come back unchanged at
# the end (a panel that did not read them would write its defaults).
printf '/dev/ttyUSB3\n200\n180\n' >"$work/expected"
install -o "$user_id" -g "$group_id" -m 644 "$work/expected" "$settings"
RunPanel second-run
cmp -s "$work/expected" "$settings" ||
    Fail "second run: $settings holds $(od -c "$settings" | head -n 5), expected $(od -c "$work/expected")"
[[ ! -e /usr/bin/Settings.txt ]] || Fail "a settings file was written to /usr/bin"
echo "ok - second run: settings read from ~/.config/kzd-panel/Settings.txt and kept"

# The other programs answer --help and --version (kzd-station's without a display);
# kzd-check, kzd-report and kzd-station are there once the project builds them.
version=$(dpkg-deb -f "$deb" Version)
helped=()
for program in kzd-board-sim kzd-check kzd-report kzd-station; do
    grep -qx "/usr/bin/$program" "$work/contents" || continue
    (AsUser "/usr/bin/$program" --help) >"$work/$program-help.out" 2>"$work/$program-help.err" ||
        Fail "$program --help failed: $(cat "$work/$program-help.err")"
    grep -q "$program" "$work/$program-help.out" ||
        Fail "$program --help does not name the program: $(head -n 5 "$work/$program-help.out")"
    said=$(AsUser "/usr/bin/$program" --version 2>&1)
    [[ $said == "$program $version" ]] ||
        Fail "$program --version says '$said', expected '$program $version'"
    grep -qx "/usr/share/man/man1/$program.1.gz" "$work/contents" ||
        Fail "the package holds no manual page for $program"
    helped+=("$program")
done
echo "ok - --help and --version run: ${helped[*]}"

# kzd-check's example limits file: installed, and the defaults it says it holds.
example=/usr/share/kzd-panel/limits/standard.toml
if grep -qx /usr/bin/kzd-check "$work/contents"; then
    (AsUser /usr/bin/kzd-check --limits "$example" --print-limits) >"$work/limits.out" 2>&1 ||
        Fail "kzd-check --limits $example --print-limits failed: $(cat "$work/limits.out")"
    grep -qx 'variant = "standard"' "$work/limits.out" ||
        Fail "kzd-check does not print the example's variant: $(head -n 5 "$work/limits.out")"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libtomlplusplus3 libssl3; do
        [[ $depends == *"$library"* ]] || Fail "the package does not depend on $library: $depends"
    done
    echo "ok - the example limits file loads; the package depends on toml++ and libcrypto"
    # The schema of a line's database, as kzd-check --init applies it (it is built in):
    # every file of sql/, byte for byte, and libpq to apply it with.
    for file in "$root"/sql/*.sql; do
        installed_sql=/usr/share/kzd-panel/sql/$(basename "$file")
        cmp -s "$file" "$installed_sql" || Fail "$installed_sql is missing or differs from sql/"
    done
    [[ $(find /usr/share/kzd-panel/sql -type f | wc -l) == $(find "$root"/sql -name '*.sql' | wc -l) ]] ||
        Fail "/usr/share/kzd-panel/sql holds other files than sql/*.sql"
    [[ $(dpkg-deb -f "$deb" Depends) == *libpq5* ]] ||
        Fail "the package does not depend on libpq5: $(dpkg-deb -f "$deb" Depends)"
    echo "ok - the database schema's files are installed in /usr/share/kzd-panel/sql; the package depends on libpq5"
fi

# kzd-report reads the chart libraries it embeds from their packages, which dpkg-shlibdeps
# cannot see: the package names them itself.
if grep -qx /usr/bin/kzd-report "$work/contents"; then
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libjs-dygraphs libjs-chart.js; do
        [[ ", $depends," == *", $library"[\ ,]* ]] ||
            Fail "the package does not depend on $library (Depends: $depends)"
    done
    (AsUser /usr/bin/kzd-board-sim --link "$home/board" >"$work/sim.out" 2>"$work/sim.err") &
    sim_pid=$!
    WaitUntil "$wait_seconds" test -L "$home/board" ||
        Fail "the installed kzd-board-sim made no link: $(cat "$work/sim.err")"
    (AsUser /usr/bin/kzd-check --port "$home/board" --serial SN1 --watch --duration 2) \
        >"$work/burn-in.csv" 2>"$work/watch.err" ||
        Fail "the installed kzd-check --watch failed: $(cat "$work/watch.err")"
    StopProcess "$sim_pid"
    sim_pid=
    install -o "$user_id" -g "$group_id" -m 644 "$work/burn-in.csv" "$home/burn-in.csv"
    (AsUser /usr/bin/kzd-report "$home/burn-in.csv" -o "$home/burn-in.html") 2>"$work/report.err" ||
        Fail "the installed kzd-report failed: $(cat "$work/report.err")"
    grep -q 'Dygraph' "$home/burn-in.html" && grep -q 'data-figure="verdict" class="pass">PASS<' \
        "$home/burn-in.html" || Fail "the installed kzd-report's page lacks its chart library or its verdict"
    echo "ok - the package depends on libjs-dygraphs and libjs-chart.js; its programs make a burn-in page"
fi

StopProcess "$xvfb_pid"
xvfb_pid=

# --- remove ----------------------------------------------------------------------------

Apt purge kzd-panel || Fail "apt-get purge failed: $(tail -n 30 "$work/apt.log")"
installed=0
! PackageInstalled || Fail "kzd-panel is still installed after apt-get purge"
left=()
while read -r path; do
    if [[ -d $path && ! -L $path ]]; then
        # A folder others share (/usr/bin, hicolor's) stays when another package owns it.
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path/")
    elif [[ -e $path || -L $path ]]; then
        left+=("$path")
    fi
done <"$work/contents"
((${#left[@]} == 0)) || Fail "left after apt-get purge: ${left[*]}"
echo "ok - purged: nothing of the package is left ($(wc -l <"$work/contents") paths checked)"
