#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian, the desktop entry and metainfo validators, and the
# program unpacked into a scratch folder (never installed into this system), started with no setting
# from another current folder, before and after the folder is moved.
set -uo pipefail
cd "$(dirname "$0")/.."
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

build_log=$(mktemp)
if ! deb=$(scripts/package.sh 2>"$build_log" | tail -n 1) || [ ! -f "$deb" ]; then
    cat "$build_log"
    rm -f "$build_log"
    echo "FAIL: scripts/package.sh built no package"
    exit 1
fi
rm -f "$build_log"
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends | sed 's/^/  /'

# Only Qt's public interface: no symbol of its private API in any shipped program or library, and so no
# dependency that ties the package to one exact Qt build.
echo "-- Qt's public interface only"
depends=$(dpkg-deb -f "$deb" Depends)
if grep -q 'qt6-base-abi' <<<"$depends"; then
    fail "Depends names qt6-base-abi: $depends"
else
    echo "Depends: no qt6-base-abi"
fi
elf_scratch=$(mktemp -d)
dpkg-deb -x "$deb" "$elf_scratch"
private=0
elves=0
while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    elves=$((elves + 1))
    n=$(objdump -T "$f" 2>/dev/null | grep -c 'Qt_6_PRIVATE_API' || true)
    if [ "$n" -gt 0 ]; then
        fail "$(basename "$f") uses $n symbols of Qt's private API"
        private=1
    fi
done < <(find "$elf_scratch" -type f -print0)
rm -rf "$elf_scratch"
[ $private -eq 0 ] && echo "objdump -T: no Qt_6_PRIVATE_API symbol in the $elves programs and libraries shipped"

echo "-- lintian"
lintian --fail-on error,warning --pedantic --display-level '>=info' --show-overrides "$deb" 2>&1 |
    grep -v '^running with root privileges' | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] && echo "lintian: no error, no warning" || fail "lintian"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/unpacked"

echo "-- desktop-file-validate"
desktop=$(find "$scratch/unpacked/usr/share/applications" -name '*.desktop')
desktop-file-validate "$desktop" && echo "desktop-file-validate: $(basename "$desktop") valid" ||
    fail "desktop-file-validate"
echo "-- appstreamcli validate --no-net"
metainfo=$(find "$scratch/unpacked/usr/share/metainfo" -name '*.metainfo.xml')
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# A current folder with a broken panel file and simulator: the program must not look there.
elsewhere="$scratch/cwd"
mkdir -p "$elsewhere" "$scratch/runtime"
chmod 700 "$scratch/runtime"
echo "not a panel file" >"$elsewhere/Ohmstaffel.uir"
echo "not a library" >"$elsewhere/libkvsim-gpib.so"

# Starts the unpacked program under ROOT on the offscreen platform with nothing set but the simulator's
# call log; the search ran when the log shows FindLstn, and the program then waits in the search popup.
start() {
    local root=$1 label=$2 found=$3
    shift 3
    local log="$scratch/$label.log" err="$scratch/$label.err"
    (cd "$elsewhere" && exec env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
        QT_QPA_PLATFORM=offscreen KV_SIM_LOG="$log" "$@" "$root/usr/bin/ohmstaffel") 2>"$err" &
    local pid=$!
    for _ in $(seq 200); do
        [ "$(grep -c '^FindLstn' "$log" 2>/dev/null)" -ge 30 ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep 0.5
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null
        # One search per address; each line says whether a listener is there.
        local searched listeners
        searched=$(grep -c '^FindLstn(0, limit 1) found [01] -> 0x0120 cnt [01]$' "$log" 2>/dev/null)
        listeners=$(grep -c '^FindLstn(0, limit 1) found 1 ' "$log" 2>/dev/null)
        if [ "$searched" = 30 ] && [ "$listeners" = "$found" ]; then
            echo "$label: bus searched (30 addresses, $listeners found), waiting in the search popup"
        else
            fail "$label: no search with $found found in the simulator's log: $(cat "$log" 2>/dev/null)"
        fi
    else
        wait "$pid"
        fail "$label: the program ended (status $?) instead of reaching the search popup"
    fi
    grep -E '^(ui|gpib):' "$err" && fail "$label: the program reported a fault"
}

# The listeners that the search in the GPIB trace $1 found, once it has searched all 30 addresses one
# by one; "none" before.
listeners_in_trace() {
    local lines
    lines=$(grep -o -E 'FindLstn\(0\) -> 0x[0-9A-F]+ cnt [0-9]+' "$1")
    [ "$(grep -c . <<<"$lines")" = 30 ] || { echo none; return; }
    grep -c ' cnt 1$' <<<"$lines"
}

echo "-- the unpacked program, started from $elsewhere"
root="$scratch/unpacked"
start "$root" "unpacked" 1
start "$root" "unpacked, empty bus" 0 KV_SIM_DECADES=
mkdir -p "$scratch/moved/to/another"
mv "$root" "$scratch/moved/to/another/place"
root="$scratch/moved/to/another/place"
echo "-- moved to $root"
start "$root" "moved" 1
start "$root" "moved, empty bus" 0 KV_SIM_DECADES=

# The bundled adapter library, when the package has one, is found the same way: the packaged
# ohmstaffel-decade-sim plays a "++" adapter on a loopback port, and the program searches the bus
# through it (its GPIB trace shows the search) and waits in the search popup.
if [ -n "$(find "$root" -name libkv-adapter-gpib.so)" ]; then
    "$root/usr/bin/ohmstaffel-decade-sim" --adapter classic --tcp 0 >"$scratch/adapter.where" 2>/dev/null &
    sim=$!
    for _ in $(seq 50); do
        [ -s "$scratch/adapter.where" ] && break
        sleep 0.1
    done
    where=$(head -n 1 "$scratch/adapter.where")
    err="$scratch/adapter.err"
    (cd "$elsewhere" && exec env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
        QT_QPA_PLATFORM=offscreen KV_GPIB_ADAPTER="$where" KV_TRACE=1 "$root/usr/bin/ohmstaffel") 2>"$err" &
    pid=$!
    for _ in $(seq 200); do
        [ "$(grep -c 'FindLstn(0)' "$err")" -ge 30 ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep 0.5
    search=$(listeners_in_trace "$err")
    if kill -0 "$pid" 2>/dev/null && [ "$search" = 1 ]; then
        echo "moved, KV_GPIB_ADAPTER=$where: bus searched through the adapter library ($search)," \
            "waiting in the search popup"
    else
        fail "moved, KV_GPIB_ADAPTER=$where: no search through the adapter: $(grep -v '^\[adapter' "$err")"
    fi
    kill "$pid" "$sim" 2>/dev/null
    wait "$pid" "$sim" 2>/dev/null
fi

# The bundled VXI-11 library, the same way, through the packaged simulated gateway and its portmapper.
if [ -n "$(find "$root" -name libkv-vxi11-gpib.so)" ]; then
    "$root/usr/bin/ohmstaffel-decade-sim" --vxi11 --portmapper 0 >"$scratch/vxi11.where" 2>/dev/null &
    sim=$!
    for _ in $(seq 50); do
        [ "$(grep -c . "$scratch/vxi11.where" 2>/dev/null)" = 2 ] && break
        sleep 0.1
    done
    pm=$(sed -n 's/^KV_VXI11_PORTMAPPER=\([0-9]*\).*/\1/p' "$scratch/vxi11.where")
    err="$scratch/vxi11.err"
    (cd "$elsewhere" && exec env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
        QT_QPA_PLATFORM=offscreen KV_GPIB_ADAPTER=vxi11:127.0.0.1 KV_VXI11_PORTMAPPER="$pm" KV_TRACE=1 \
        "$root/usr/bin/ohmstaffel") 2>"$err" &
    pid=$!
    for _ in $(seq 200); do
        [ "$(grep -c 'FindLstn(0)' "$err")" -ge 30 ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep 0.5
    search=$(listeners_in_trace "$err")
    if kill -0 "$pid" 2>/dev/null && [ "$search" = 1 ] && grep -q '^\[vxi11 .*portmapper' "$err"; then
        echo "moved, KV_GPIB_ADAPTER=vxi11:127.0.0.1 (portmapper $pm): bus searched through the VXI-11" \
            "library ($search), waiting in the search popup"
    else
        fail "moved, vxi11:127.0.0.1 (portmapper $pm): no search through the gateway: $(grep -v '^\[vxi11' "$err")"
    fi
    kill "$pid" "$sim" 2>/dev/null
    wait "$pid" "$sim" 2>/dev/null
fi

# Under a real X server as well: the search popup's window itself.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    tests/e2e/with_xvfb.sh bash -c '
        cd "$1" && env -i PATH=/usr/bin:/bin HOME="$2" XDG_RUNTIME_DIR="$2/runtime" DISPLAY="$DISPLAY" \
            "$3/usr/bin/ohmstaffel" 2>/dev/null &
        pid=$!
        for _ in $(seq 100); do
            xdotool search --onlyvisible --name "Suchlauf beendet" >/dev/null 2>&1 && break
            sleep 0.1
        done
        xdotool search --onlyvisible --name "Suchlauf beendet" >/dev/null 2>&1
        shown=$?
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit $shown' _ "$elsewhere" "$scratch" "$root" &&
        echo "moved, under Xvfb: the window \"Suchlauf beendet\" is up" ||
        fail "moved, under Xvfb: no window \"Suchlauf beendet\""
fi

[ "$failures" -eq 0 ] && echo "package checks: all passed" || echo "package checks: $failures failed"
[ "$failures" -eq 0 ]
