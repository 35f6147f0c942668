# Sourced by the e2e sessions: a private work folder, and the steps every session takes.
# The program under test runs as $pid; its main panel is $main, with its controls $menubar lower.
work=$(mktemp -d)
mkdir -m 700 "$work/xdg" && export XDG_RUNTIME_DIR="$work/xdg" # so Qt says nothing on standard error
export XDG_CONFIG_HOME="$work/config" # what the program remembers stays in the session
pid=""
session_end() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap session_end EXIT
fail() { echo "FAIL: $*"; [ -n "$pid" ] && kill "$pid" 2>/dev/null; exit 1; }

# Waits for a window whose title contains $1 and gives it the keyboard.
window() {
    local w=""
    for _ in $(seq "${window_tries:-100}"); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || fail "no window \"$1\""
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    sleep 0.3
    echo "$w"
}

# Answers the start-up popups (search, the list's first decade, the number of decades) and finds the
# main panel's controls.
start_up() {
    w=$(window "Suchlauf beendet")
    xdotool key Return
    w=$(window "Dekade wählen")
    xdotool key Return
    w=$(window "Anzahl der Dekaden")
    xdotool key Return # confirms the proposed number of decades
    main=$(window "Widerstands-Dekade")
    eval "$(xdotool getwindowgeometry --shell "$main")"
    menubar=$(( HEIGHT - 580 ))
}

# Types $3 into the input at panel place ($1, $2) and commits it with key $4 (Tab unless given).
enter() {
    xdotool mousemove --window "$main" "$1" $(( menubar + $2 )) click --repeat 3 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
    xdotool key "${4:-Tab}"
    sleep 0.2
}

# Waits up to 5 s for the program to end; fails with $1 if it does not. Returns its exit status.
await_exit() {
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$1"
    wait "$pid"
}
