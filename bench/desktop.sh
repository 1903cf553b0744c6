#!/usr/bin/env bash
# What the desktop mode costs beside the headless proxy: the real `pelwin`
# binaries under a virtual display (xvfb-run), measured from /proc.
#
#   bench/desktop.sh [--rounds R] [--seconds S] [--idle S] [PELWIN...]
#
# Each round runs every binary given (default: BUILD's src/pelwin) in turn,
# so that two builds named side by side see the same load on a shared
# machine. Per binary and round:
#   headless: `pelwin proxy` under wrk at 1 and at 16 connections for S
#   seconds (default 4): requests a second and process CPU per request;
#   desktop: `pelwin gui` with no traffic for the idle time (default 10 s),
#   capturing: its CPU in % of a core; then the same wrk runs: requests a
#   second, process CPU per request, and the GUI thread's CPU in % of a
#   core; then capture paused (a click on the capture switch) and idle
#   again.
# It ends with the median and range of each figure per binary, and the
# desktop/headless rates at 1 and 16 connections.
#
# Needs wrk (scripts/install-deps --bench), xvfb-run and xdotool; BUILD
# names the build folder (default build), LOAD the pelwin_load that serves
# as the origin (default BUILD's), ORIGIN_PORT and PORT move the
# loopback ports (default 18180 and 18190 onwards).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
rounds=3
seconds=4
idle=10
bins=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --idle) idle=$2; shift ;;
    -*) echo "usage: bench/desktop.sh [--rounds R] [--seconds S] [--idle S] [PELWIN...]" >&2; exit 2 ;;
    *) bins+=("$(realpath "$1")") ;;
  esac
  shift
done
[ ${#bins[@]} -eq 0 ] && bins=("$build/src/pelwin")

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$0" --rounds "$rounds" --seconds "$seconds" --idle "$idle" "${bins[@]}"
fi
command -v wrk >/dev/null || { echo "bench/desktop.sh: needs wrk (scripts/install-deps --bench)" >&2; exit 1; }
loadbin=${LOAD:-$build/bench/pelwin_load}
[ -x "$loadbin" ] || cmake --build "$build" --target pelwin_load

. "$here/bench/common.sh"

origin_port=${ORIGIN_PORT:-18180}
port=${PORT:-18190}
"$loadbin" origin "$origin_port" >/dev/null & pids+=($!)
wait_port "$origin_port"
small=http://127.0.0.1:$origin_port/small
# wrk speaks to the proxy as a browser does: absolute-form request lines.
printf 'wrk.path = "%s"\nwrk.headers["Host"] = "127.0.0.1:%s"\n' "$small" "$origin_port" >"$tmp/proxy.lua"

tck=$(getconf CLK_TCK)
# utime + stime in clock ticks of a process, or of one of its threads.
ticks() { awk '{print $14 + $15}' "$1"; }
pct() { awk -v a="$1" -v b="$2" -v t="$tck" -v s="$3" 'BEGIN {printf "%.2f", (b - a) / t / s * 100}'; }
# Requests a second of one wrk run at $1 connections against port $2; the
# process's CPU ticks around it land in $tmp/cpu ("process gui").
load() {
  local c=$1 p=$2 pid=$3 out a b ga gb
  a=$(ticks /proc/$pid/stat); ga=$(ticks /proc/$pid/task/$pid/stat)
  out=$(wrk -t"$(( c < 4 ? c : 4 ))" -c"$c" -d"${seconds}s" -s "$tmp/proxy.lua" "http://127.0.0.1:$p")
  b=$(ticks /proc/$pid/stat); gb=$(ticks /proc/$pid/task/$pid/stat)
  local reqs rps
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  # process CPU per request in µs, GUI (main) thread in % of a core
  echo "$rps $(awk -v a="$a" -v b="$b" -v t="$tck" -v n="$reqs" 'BEGIN {printf "%.0f", (b - a) / t / n * 1e6}') $(pct "$ga" "$gb" "$seconds")"
}
wait_line() {
  for _ in $(seq 1 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "no line '$2' in $1" >&2; cat "$1" >&2; exit 1
}
# The flows the window holds, from the status bar's summary (SIGUSR1).
shown() {
  local before
  before=$(wc -l <"$2")
  kill -USR1 "$1"
  for _ in $(seq 1 100); do [ "$(wc -l <"$2")" -gt "$before" ] && break; sleep 0.05; done
  tail -1 "$2" | awk '{print $1}'
}

res=$tmp/res
mkdir -p "$res"
for r in $(seq 1 "$rounds"); do
  for i in "${!bins[@]}"; do
    bin=${bins[$i]}
    p=$((port + i))
    cfg=$tmp/cfg$i
    mkdir -p "$cfg"

    XDG_CONFIG_HOME=$cfg "$bin" proxy ":$p" >/dev/null 2>"$tmp/h.err" &
    hpid=$!; pids+=($hpid)
    wait_port "$p"
    read -r h1 hcpu1 _ < <(load 1 "$p" "$hpid")
    read -r h16 hcpu16 _ < <(load 16 "$p" "$hpid")
    kill -INT "$hpid"; wait "$hpid" || true

    XDG_CONFIG_HOME=$cfg "$bin" gui ":$p" >"$tmp/g.out" 2>"$tmp/g.err" &
    gpid=$!; pids+=($gpid)
    wait_line "$tmp/g.out" "proxy on"
    wait_port "$p"
    sleep 1
    a=$(ticks /proc/$gpid/stat); sleep "$idle"; b=$(ticks /proc/$gpid/stat)
    idleOn=$(pct "$a" "$b" "$idle")
    read -r d1 dcpu1 gui1 < <(load 1 "$p" "$gpid")
    read -r d16 dcpu16 gui16 < <(load 16 "$p" "$gpid")
    # Pause: the capture switch sits at the left of the toolbar, under the
    # menu bar; a request after it must not reach the window.
    wid=$(xdotool search --sync --pid "$gpid" --name 'web session debugger' | head -1)
    xdotool mousemove --window "$wid" 40 45 click 1
    sleep 0.5
    n0=$(shown "$gpid" "$tmp/g.out")
    curl -s -o /dev/null --noproxy '' -x "http://127.0.0.1:$p" "$small"
    sleep 0.3
    n1=$(shown "$gpid" "$tmp/g.out")
    [ "$n0" = "$n1" ] || echo "warning: the click did not pause $bin ($n0 then $n1 flows)" >&2
    sleep 1
    a=$(ticks /proc/$gpid/stat); sleep "$idle"; b=$(ticks /proc/$gpid/stat)
    idleOff=$(pct "$a" "$b" "$idle")
    kill -INT "$gpid"; wait "$gpid" || true

    r1=$(awk -v a="$d1" -v b="$h1" 'BEGIN {printf "%.2f", a / b}')
    r16=$(awk -v a="$d16" -v b="$h16" 'BEGIN {printf "%.2f", a / b}')
    printf 'round %d %s: idle %s%% paused %s%% | 1 conn: headless %s rps %s us/req, desktop %s rps %s us/req gui %s%%, ratio %s | 16 conns: headless %s rps, desktop %s rps gui %s%%, ratio %s\n' \
      "$r" "$bin" "$idleOn" "$idleOff" "$h1" "$hcpu1" "$d1" "$dcpu1" "$gui1" "$r1" "$h16" "$d16" "$gui16" "$r16"
    for f in idleOn idleOff hcpu1 dcpu1 gui1 gui16 r1 r16; do echo "${!f}" >>"$res/$i.$f"; done
  done
done

# "median (min..max)" of the numbers in a file.
spread() {
  sort -g "$1" | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f (%.2f..%.2f)", m, v[1], v[NR]}'
}
echo "== medians and ranges of $rounds rounds"
for i in "${!bins[@]}"; do
  echo "${bins[$i]}:"
  echo "  idle capturing, % of a core:         $(spread "$res/$i.idleOn")"
  echo "  idle paused, % of a core:            $(spread "$res/$i.idleOff")"
  echo "  1 conn, process us per request:      headless $(spread "$res/$i.hcpu1"), desktop $(spread "$res/$i.dcpu1")"
  echo "  GUI thread, % of a core:             1 conn $(spread "$res/$i.gui1"), 16 conns $(spread "$res/$i.gui16")"
  echo "  desktop / headless requests a second: 1 conn $(spread "$res/$i.r1"), 16 conns $(spread "$res/$i.r16")"
done
