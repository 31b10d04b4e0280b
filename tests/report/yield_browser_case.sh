# shellcheck shell=bash disable=SC2154 # work and the programs' paths are the sourcing script's
# The yield page in headless Chromium; sourced by test_report_browser.sh, not run.
#
# YieldPageCase KZD-REPORT KZD-CHECK KZD-BOARD-SIM: makes a small record set with kzd-check
# against simulated boards, two stations with a file each:
#   st-1: SN1 passes; SN2 fails with a bass fault; SN5 on a port that is not there
#   st-2: SN2 passes (the retest); SN3 fails with every supply out; SN4 gets no answer
# writes its yield page with kzd-report, and checks the page as Chromium renders it: no
# console message, no error on the page, every chart drawn (in the DOM, and its bars in a
# screenshot), and every figure shown equal to the figures of that set
# (yield_page_check.py). The screenshot stays as $work/yield.png.
YieldPageCase() {
    local report=$1 check=$2 sim=$3 here sims=() pid
    here=$(dirname "${BASH_SOURCE[0]}")
    mkdir -p "$work/records"
    "$sim" --link "$work/board-good" >/dev/null 2>&1 &
    sims+=($!)
    "$sim" --link "$work/board-fault" --flags 0x04 >/dev/null 2>&1 &
    sims+=($!)
    "$sim" --link "$work/board-out" --supplies-out >/dev/null 2>&1 &
    sims+=($!)
    "$sim" --link "$work/board-silent" --silent >/dev/null 2>&1 &
    sims+=($!)
    AllLinked() { [[ -e $work/board-good && -e $work/board-fault && -e $work/board-out && -e $work/board-silent ]]; }
    WaitUntil 30 AllLinked || Fail "the simulated boards did not start"

    # Check SERIAL STATION BOARD EXPECTED-STATUS
    Check() {
        local status=0
        TZ=UTC0 "$check" --frames 2 --timeout 1 --serial "$1" --station "$2" --port "$work/$3" \
            --record "$work/records/$2.csv" >/dev/null 2>&1 || status=$?
        ((status == $4)) || Fail "kzd-check for $1 at $2: status $status, not $4"
    }
    Check SN1 st-1 board-good 0
    Check SN2 st-1 board-fault 1
    Check SN2 st-2 board-good 0
    Check SN3 st-2 board-out 1
    Check SN4 st-2 board-silent 4
    Check SN5 st-1 board-none 3
    for pid in "${sims[@]}"; do
        StopProcess "$pid"
    done

    TZ=UTC0 "$report" "$work/records" -o "$work/yield.html" 2>"$work/yield-report.err" ||
        Fail "kzd-report on the records: status $?: $(cat "$work/yield-report.err")"
    [[ ! -s $work/yield-report.err ]] || Fail "kzd-report said: $(cat "$work/yield-report.err")"

    # As in a browser opening the file: its scripts run before the DOM is taken.
    local browser=(chromium --headless --no-sandbox --disable-gpu --hide-scrollbars
        --enable-logging=stderr --v=0 --virtual-time-budget=5000 --window-size=1200,2600)
    timeout 120 "${browser[@]}" --dump-dom "file://$work/yield.html" \
        >"$work/yield-dom.html" 2>"$work/yield-browser.log" ||
        Fail "chromium could not render the yield page: $(tail -n 5 "$work/yield-browser.log")"
    ! grep -F ':CONSOLE' "$work/yield-browser.log" ||
        Fail "the yield page wrote to the console (above)"
    timeout 120 "${browser[@]}" --screenshot="$work/yield.png" "file://$work/yield.html" \
        >/dev/null 2>>"$work/yield-browser.log" && [[ -s $work/yield.png ]] ||
        Fail "no screenshot of the yield page: $(tail -n 5 "$work/yield-browser.log")"
    pngtopnm "$work/yield.png" >"$work/yield.ppm" || Fail "the screenshot is no PNG"
    python3 "$here/yield_page_check.py" "$work/yield-dom.html" "$work/yield.ppm" ||
        Fail "the yield page does not show the record set's figures (above)"
    echo "ok - the yield page draws the figures of kzd-check's records ($work/yield.png)"
}
