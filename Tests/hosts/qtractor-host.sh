# Sourced by the checks that drive Debian's qtractor headless: an X server of its own, jackd's dummy
# driver at the session's rate, qtractor with the ALSA sequencer stand-in preloaded, the JACK
# transport, and a clean quit. The caller sets scratch (a folder that goes at exit) and stand_in
# (the built alsa_sequencer_stand_in.so), and calls host_stop_all from its exit trap.

host_pids=()

# A display of its own, so no other program's windows or clicks get in the way.
host_start_display() {
    local screen="${1:-1280x1024x24}"
    local fd_file="$scratch/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fd_file" >"$scratch/xvfb.log" 2>&1 &
    host_pids+=($!)
    local i
    for i in $(seq 1 100); do
        [ -s "$fd_file" ] && break
        sleep 0.1
    done
    [ -s "$fd_file" ] || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; return 1; }
    export DISPLAY=":$(head -n 1 "$fd_file")"
}

# jackd's dummy driver runs in real time without sound hardware; one server per session rate.
host_start_jack() {
    local rate="$1"
    export JACK_DEFAULT_SERVER="gridtruth-$$-$rate"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p 1024 >"$scratch/jackd-$rate.log" 2>&1 &
    jack_pid=$!
    host_pids+=($jack_pid)
    local i
    for i in $(seq 1 100); do
        jack_lsp >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "jackd did not start at $rate Hz"
    cat "$scratch/jackd-$rate.log"
    return 1
}

host_stop_jack() {
    kill -TERM "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
}

# A fresh home shows no first-run dialog; qtractor keeps stdout and stderr (the plug-in's log lines
# too) only when told not to capture them.
host_fresh_home() {
    export HOME="$scratch/home-$1" XDG_RUNTIME_DIR="$scratch/run-$1"
    mkdir -p "$HOME/.config/rncbc.org" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf '[Options]\nDisplay\\StdoutCapture=false\n' >"$HOME/.config/rncbc.org/Qtractor.conf"
}

# The session is up once its master output exists; the plug-ins are loaded a moment later.
host_open_qtractor() {
    local session="$1" log="$2"
    LD_PRELOAD="$stand_in" qtractor "$session" >"$log" 2>&1 &
    qtractor_pid=$!
    host_pids+=($qtractor_pid)
    local i
    for i in $(seq 1 300); do
        jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && { sleep 3; return 0; }
        kill -0 "$qtractor_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "qtractor did not open $session"
    cat "$log"
    return 1
}

# An unmodified session closes on SIGTERM, destroying every plug-in instance, then qtractor quits.
host_quit_qtractor() {
    kill -TERM "$qtractor_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 300); do
        kill -0 "$qtractor_pid" 2>/dev/null || { wait "$qtractor_pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    echo "qtractor did not quit on SIGTERM"
    kill -KILL "$qtractor_pid" 2>/dev/null || true
    return 1
}

host_transport() {
    printf '%s\n' "$@" | jack_transport >/dev/null 2>&1
}

# The transport frame, from the first line jack_showtime prints; it ignores a closed pipe and
# SIGTERM, so it is killed. Prints nothing when it did not connect in time.
host_transport_frame() {
    timeout -s KILL 0.3 stdbuf -oL jack_showtime 2>/dev/null | sed -n '1{s/^frame = *\([0-9]*\).*/\1/p;q}' || true
}

host_roll_from_start() {
    host_transport stop 'locate 0' play
}

# Waits, rolling, until the transport passes the frame.
host_wait_for_frame() {
    local until="$1" timeout_s="$2"
    local started=$SECONDS frame
    while true; do
        frame="$(host_transport_frame)"
        [ -n "$frame" ] && [ "$frame" -gt "$until" ] && return 0
        if [ $((SECONDS - started)) -gt "$timeout_s" ]; then
            echo "the transport did not reach frame $until (at ${frame:-?})"
            return 1
        fi
        sleep 0.1
    done
}

host_stop_transport() {
    host_transport stop
    sleep 1
}

# Plays from the start until the transport passes the frame, then stops.
host_play_until() {
    host_roll_from_start
    local result=0
    host_wait_for_frame "$1" "$2" || result=1
    host_stop_transport
    return "$result"
}

# A host that waits for an answer (a modified session asks whether to save it) is killed after 10 s.
host_stop_all() {
    local pid i
    for pid in "${host_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${host_pids[@]}"; do
        for i in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
