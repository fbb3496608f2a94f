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

# Opens a session that starts PROGRAM (sets $s, the session's path). The driver picks a free
# port for the program's automation server and frees it again before the program binds it; now
# and then something else takes it in between, and the session would wait for a program it can
# never reach. Nothing of the program's has run by then, so a fresh driver is all it takes.
new_session() {
    local attempt taken session sid request
    for attempt in 1 2 3; do
        taken="$(grep -c "Failed to start remote inspector server" "$work/driver.log" || true)"
        call POST /session "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$1\",\"args\":[]}}}}" >"$work/session.json" &
        request=$!
        while kill -0 "$request" 2>/dev/null; do
            if (($(grep -c "Failed to start remote inspector server" "$work/driver.log" || true) > taken)); then
                echo "the program's automation port was taken (attempt $attempt); starting again" >&2
                kill "$request" 2>/dev/null || true
                wait "$request" 2>/dev/null || true
                pkill -KILL -P "$driver_pid" 2>/dev/null || true
                kill "$driver_pid" 2>/dev/null || true
                wait "$driver_pid" 2>/dev/null || true
                start_driver
                continue 2
            fi
            sleep 0.1
        done
        wait "$request" || true
        session="$(cat "$work/session.json")"
        sid="$(sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p' <<<"$session")"
        [[ -n "$sid" ]] || fail "no session: $session"
        s="/session/$sid"
        return 0
    done
    fail "the program could not open its automation port"
}

# Starts PROGRAM in a new session (sets $s, the session's path) and waits for its page.
start_session() {
    new_session "$1"
    # The page arrives drawn and its script takes it over after the first frame; the script
    # marks the root element live once it has taken any early press of "Open movie…".
    for _ in $(seq 100); do
        [[ "$(script "return document.documentElement.hasAttribute('data-qc-live')")" == 'true' ]] &&
            return 0
        sleep 0.1
    done
    fail "the page of $1 did not load"
}

script() { # the body of an async function (no double quotes); its result is the value
    call POST "$s/execute/async" "{\"script\":\"const done = arguments[0]; (async () => { $1 })().then(done, (e) => done('rejected: ' + e));\",\"args\":[]}" | value
}
