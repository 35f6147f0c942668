# Sourced by the e2e sessions after program=$1: a private work folder, and the steps every session
# takes. The program under test runs as $pid; its main panel is $main, with its controls $menubar lower.
# Controls are found by name in the panel file beside the program, through the tool in $KV_PANEL_WHERE.
work=$(mktemp -d)
mkdir -m 700 "$work/xdg" && export XDG_RUNTIME_DIR="$work/xdg" # so Qt says nothing on standard error
export XDG_CONFIG_HOME="$work/config" # what the program remembers stays in the session
pid=""
sim_pid="" # decade-sim, in the sessions that start one
helpers=() # further programs a session starts, ended with it
session_end() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    for h in "${helpers[@]}"; do kill "$h" 2>/dev/null; done
    rm -rf "$work"
}
trap session_end EXIT
# Fails the session with $*; what the programs said on standard error goes with it.
fail() {
    echo "FAIL: $*"
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    for said in "$work"/*.err; do
        [ -s "$said" ] && { echo "--- $(basename "$said"):"; head -n 40 "$said"; }
    done
    exit 1
}

panel_file="$(dirname "$program")/Ohmstaffel.uir"
[ -x "${KV_PANEL_WHERE:-}" ] || fail "KV_PANEL_WHERE names no panel_where tool (built with the tests): \"${KV_PANEL_WHERE:-}\""
# What panel_where says of panel $1 (or of its control or menu item $2), into found; the session fails
# on a name the panel file does not have.
look_up() { found=$("$KV_PANEL_WHERE" "$panel_file" "$@" 2>&1) || fail "$found"; }
# The middle of control $2 of panel $1 into x and y; its top into top.
place() {
    local kind left width height
    look_up "$1" "$2"
    read -r kind left top width height <<<"$found"
    [ "$kind" = control ] || fail "$2 is no control of panel $1"
    x=$(( left + width / 2 ))
    y=$(( top + height / 2 ))
}

# True while a window whose title matches $1 is up.
up() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)" ]; }

# Waits up to 15 s for a window whose title contains $1 and gives it the keyboard.
window() {
    local w=""
    for _ in $(seq 150); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || fail "no window \"$1\""
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    sleep 0.3
    echo "$w"
}

# Waits for the main panel and finds its controls: they stand below the menu bar, which takes what
# the window has above the panel's height.
main_panel() {
    local _kind _width height
    main=$(window "Widerstands-Dekade")
    eval "$(xdotool getwindowgeometry --shell "$main")"
    look_up BOXTEST
    read -r _kind _width height <<<"$found"
    menubar=$(( HEIGHT - height ))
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
    main_panel
}

# Clicks the middle of the main panel's control $1 ($2 clicks, one unless given).
click() {
    place BOXTEST "$1"
    xdotool mousemove --window "$main" "$x" $(( menubar + y )) click --repeat "${2:-1}" 1
}
# Clicks the main panel's control $1 and gives the program a moment.
press() { click "$1"; sleep 0.2; }
# Clicks the middle of control $3 of panel $2 shown as the popup window $1; with $4 "first", its first
# row (a list).
popup_click() {
    place "$2" "$3"
    [ "${4:-}" = first ] && y=$(( top + 10 ))
    xdotool mousemove --window "$1" "$x" "$y" click 1
}

# Types $2 into the main panel's input $1 and commits it with key $3 (Tab unless given; none if empty).
enter() {
    click "$1" 3
    xdotool key ctrl+a
    xdotool type --delay 30 "$2"
    [ -n "${3-Tab}" ] && xdotool key "${3-Tab}"
    sleep 0.2
}

# Opens the main panel's menu that holds item $1 and triggers the item.
menu_item() {
    local kind menu item
    look_up BOXTEST "$1"
    read -r kind menu item <<<"$found"
    [ "$kind" = menu ] || fail "$1 is no menu item of the main panel"
    [ "$menu" = 1 ] || fail "$1: only the first menu's title has a known place"
    xdotool mousemove --window "$main" 30 $(( menubar / 2 )) click 1 # the first menu's title
    sleep 0.3
    xdotool key --repeat "$item" --delay 80 Down
    xdotool key Return
    sleep 0.3
}

# A test run with no waits, recorded into the file $1 that the program was started with: ends when the
# summary row is on disk.
recorded_test_run() {
    start_up
    enter BOXTEST_WARTEN 0     # settle time
    enter BOXTEST_WARTEZEIT 0  # dwell time
    click BOXTEST_TESTEN
    for _ in $(seq 100); do
        grep -q "Zusammenfassung" "$1" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "Zusammenfassung" "$1" 2>/dev/null || fail "no summary row in $1: $(cat "$1" 2>/dev/null)"
}

# One operator session against whatever bus the environment names: send and read back, one step test,
# end. $1 names it in messages (its title goes to $work/$1.title, standard error to $work/$1.err); $2
# is a file whose line count grows with every message to the decade.
bus_session() {
    local name=$1 grows=$2
    "$program" 2>"$work/$name.err" &
    pid=$!
    start_up
    xdotool getwindowname "$main" >"$work/$name.title"
    enter BOXTEST_SENDSTRING "12a456" Return
    click BOXTEST_SETBOX # send and read back
    sleep 1
    enter BOXTEST_WARTEN "0" Return    # settle time
    enter BOXTEST_WARTEZEIT "0" Return # dwell time
    click BOXTEST_TESTEN               # one step test
    # The test has ended when nothing more reaches the decade for a while.
    local before=-1 now
    for _ in $(seq 120); do
        sleep 0.5
        now=$(wc -l <"$grows")
        [ "$now" -eq "$before" ] && [ "$now" -gt 2 ] && break
        before=$now
    done
    click BOXTEST_ENDE
    await_exit "$name: the program did not end on the end control" || fail "$name: exit status $?"
    pid=
}

# The sessions over a bus served by decade-sim ($decade_sim): the simulator runs as $sim_pid.
# Starts decade-sim with the arguments after $2; waits until it has said in $1 lines where it listens.
sim_start() {
    local said=$1 lines=$2
    shift 2
    "$decade_sim" "$@" >"$said" 2>/dev/null &
    sim_pid=$!
    for _ in $(seq 50); do [ "$(grep -c . "$said")" -ge "$lines" ] && break; sleep 0.1; done
}
sim_stop() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null; sim_pid=; }

# The operator session over the bundled simulator: the bytes of every message the decade received, one
# per line, go to $work/bundled.bytes.
bundled_session() {
    local log="$work/sim.log"
    touch "$log"
    KV_SIM_DECADES=5/6 KV_SIM_LOG="$log" bus_session bundled "$log"
    sed -n 's/^ibwrt([0-9]*, "\(.*\)", [0-9]*).*/\1/p' "$log" >"$work/bundled.bytes"
    grep -q 'SIMULIERTER' "$work/bundled.title" || fail "bundled: title $(cat "$work/bundled.title")"
}
# After bus_session $1 against decade-sim logging to $work/$1.log: the decade received the same bytes
# as over the bundled simulator, and the program said nothing on standard error.
same_as_bundled() {
    local name=$1 steps
    sed -n 's/^data 5 "\(.*\)"$/\1/p' "$work/$name.log" >"$work/$name.bytes"
    grep -q '^12A456\\r\\n$' "$work/$name.bytes" || fail "$name: the decade never received 12A456"
    steps=$(wc -l <"$work/$name.bytes")
    [ "$steps" -gt 10 ] || fail "$name: only $steps messages reached the decade"
    diff "$work/bundled.bytes" "$work/$name.bytes" >"$work/diff" ||
        fail "$name: other bytes than with the bundled simulator: $(head -n 5 "$work/diff")"
    [ -s "$work/$name.err" ] && fail "$name: the program said: $(cat "$work/$name.err")"
    echo "$name: $steps messages, the same as with the bundled simulator"
}

# The bus setting $1, which no bus answers: the bus-card popup, one line on standard error that holds
# $2, the end within 10 s. $3 names the case in the output.
refused_setting() {
    local setting=$1 said=$2 start took
    start=$(date +%s)
    (unset KV_GPIB; KV_GPIB_ADAPTER="$setting" exec "$program" 2>"$work/bad.err") &
    pid=$!
    w=$(window "IEC-Bus Status")
    xdotool key Return
    await_exit "$setting: the program did not end after the popup"
    pid=
    took=$(( $(date +%s) - start ))
    [ "$took" -le 10 ] || fail "$setting: $took s"
    [ "$(grep -c . "$work/bad.err")" -eq 1 ] || fail "$setting: not one line: $(cat "$work/bad.err")"
    grep -qF "$said" "$work/bad.err" || fail "$setting: $(cat "$work/bad.err")"
    echo "$3: popup and \"$(cat "$work/bad.err")\""
}

# Waits up to 5 s for the program to end; fails with $1 if it does not. Returns its exit status.
await_exit() {
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$1"
    wait "$pid"
}

# A window manager, so the pictures show the title bar; new windows are placed without asking. Its
# further settings are the arguments (DecorateTransients: dialogs get a title bar too).
window_manager() {
    command -v twm >/dev/null || return 0
    { printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n'
      for setting in "$@"; do echo "$setting"; done
      for f in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do echo "$f \"fixed\""; done; } >"$work/twmrc"
    twm -f "$work/twmrc" >/dev/null 2>&1 &
    helpers+=($!)
    sleep 0.5
}
# A picture of window $1 as $out/$2; with $3 "frame", of the window manager's frame around it, so the
# title bar shows (a message box is drawn in a visual of its own, which its frame's picture lacks).
picture() {
    mkdir -p "$out"
    sleep 1 # drawn first
    local id=$1
    if [ "${3:-}" = frame ]; then
        local parent
        parent=$(xwininfo -tree -id "$1" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\) .*/\1/p')
        [ -n "$parent" ] && ! xwininfo -id "$parent" | grep -q 'root window' && id=$parent
    fi
    if command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
        xwd -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/$2" 2>/dev/null && echo "picture: $out/$2"
    fi
}
