# WebDriver helpers for the desktop checks (sourced): start WebKitWebDriver on a free port, open
# a session on a program, run scripts in its page. The caller sets `work` (a scratch folder) and
# kills "$driver_pid" on exit.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
pass() { echo "PASS $*"; }

start_driver() {
    driver_pid=""
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 30000))
        WebKitWebDriver --port="$port" >>"$work/driver.log" 2>&1 &
        driver_pid=$!
        for _ in $(seq 50); do
            curl -sf "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break 2
            sleep 0.1
        done
        kill "$driver_pid" 2>/dev/null || true
        driver_pid=""
    done
    [[ -n "$driver_pid" ]] || fail "WebKitWebDriver did not start"
    base="http://127.0.0.1:$port"
}

call() { # METHOD PATH [JSON]
    curl -s --max-time 60 -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} "$base$2"
}
value() { sed -n 's/^{"value":\(.*\)}$/\1/p'; }

# Starts PROGRAM in a new session (sets $s, the session's path) and waits for its page.
start_session() {
    local session sid
    session="$(call POST /session "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$1\",\"args\":[]}}}}")"
    sid="$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' <<<"$session")"
    [[ -n "$sid" ]] || fail "no session: $session"
    s="/session/$sid"
    # The page arrives drawn and its script takes it over after the first frame; it is live
    # once it has taken any early press of "Open movie…".
    for _ in $(seq 100); do
        [[ "$(script "return document.readyState === 'complete' && window.__qcEarlyOpen === undefined")" == 'true' ]] &&
            return 0
        sleep 0.1
    done
    fail "the page of $1 did not load"
}

script() { # the body of an async function (no double quotes); its result is the value
    call POST "$s/execute/async" "{\"script\":\"const done = arguments[0]; (async () => { $1 })().then(done, (e) => done('rejected: ' + e));\",\"args\":[]}" | value
}
