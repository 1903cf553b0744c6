#!/usr/bin/env bash
# Load figures for the proxy. Every figure names what ran:
#   direct        the client straight to the loopback origin
#                 (pelwin_load origin), a new connection per request where
#                 it stands beside proxies, since they open one upstream
#                 for every request;
#   pelwin proxy  the built program as a user runs it: BUILD's src/pelwin
#                 proxy, the headless command (the recording proxy, the
#                 store with every rule, and the issue report written after
#                 every change, here to /dev/null), started afresh for each
#                 measure so that each begins with an empty store;
#   old pelwin    the same command of the binary OLD_PELWIN names, when set;
#   bare relay    pelwin_load relay: plain GETs forwarded with a fresh
#                 upstream connection each, nothing parsed beyond the
#                 framing and nothing recorded; the most any proxy that
#                 dials upstream per request can reach here;
#   mitmdump      with --with-mitmproxy only.
# The same client serves every case of a measure: pelwin_load run for the
# answers of 1 KiB and the 100 MB downloads, curl for the wire section.
#
#   bench/load.sh [--side-by-side] [--wire] [--wrk] [--with-mitmproxy]
#                 [--cpus LIST] [--seconds S] [--conns N] [--rounds R]
#
# Without --side-by-side or --wire: one figure of each kind, through pelwin
# proxy and directly. --side-by-side and --wire choose those sections (both
# may be given).
#
# --side-by-side: R rounds; in each, answers of 1 KiB at 1 and at 16
# connections for S seconds (requests a second) and 100 MB downloads, 10 in
# a row (MiB/s), each through direct, pelwin proxy, the bare relay and,
# when there, old pelwin and mitmdump, the order of the cases rotated by
# one from round to round so that none always goes first. Each round's
# figures and their ratios to direct; then the median and range of every
# ratio, and pelwin proxy's peak memory.
#
# --wire: R rounds of the headless command (and OLD_PELWIN's beside it):
# intercepted HTTPS of 1 KiB answers at 1 and 16 connections (and mitmdump
# with --with-mitmproxy), and 100 MB downloads and uploads over HTTP and
# HTTPS with curl, through each proxy and straight to the origin (uploads
# with "Expect:" turned off), each transfer the median of five; the cases
# rotate from round to round as above. Then every ratio's median and range,
# and the proxies' peak memory.
#
# --wrk: under wrk, the flows the headless command's intake took in against
# the requests wrk completed (in pelwin_proxyd, which runs that intake and
# counts them), and how soon pelwin proxy's final report follows the signal.
#
# --cpus LIST pins every process of the run (origin, proxies, clients) to
# those CPUs (taskset -c LIST), away from whatever else the machine runs.
# --with-mitmproxy installs Debian's mitmproxy when mitmdump is missing,
# and --wrk installs wrk through scripts/install-deps --bench (never done
# otherwise, and never by CI). BUILD names the build folder (default
# build); the ports can be moved with ORIGIN_PORT, TLS_PORT, PROXY_PORT,
# MITM_PORT, RELAY_PORT, OLD_PORT and HEADLESS_PORT.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
seconds=5
conns=8
rounds=5
mitm=0
wrk=0
side=0
wireOn=0
cpus=
usage="usage: bench/load.sh [--side-by-side] [--wire] [--wrk] [--with-mitmproxy] [--cpus LIST] [--seconds S] [--conns N] [--rounds R]"
while [ $# -gt 0 ]; do
  case "$1" in
    --with-mitmproxy) mitm=1 ;;
    --wrk) wrk=1 ;;
    --seconds) seconds=$2; shift ;;
    --conns) conns=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --side-by-side) side=1 ;;
    --wire) wireOn=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done

origin_port=${ORIGIN_PORT:-18080}
tls_port=${TLS_PORT:-18443}
proxy_port=${PROXY_PORT:-18888}
mitm_port=${MITM_PORT:-18890}
relay_port=${RELAY_PORT:-18894}
headless_port=${HEADLESS_PORT:-18892}
old_port=${OLD_PORT:-18896}
old_pelwin=${OLD_PELWIN:-}
pelwin=$build/src/pelwin

if [ ! -x "$build/bench/pelwin_load" ] || [ ! -x "$pelwin" ]; then
  cmake --build "$build" --target pelwin_load pelwin
fi
if [ "$wrk" = 1 ] && ! command -v wrk >/dev/null; then
  "$here/scripts/install-deps" --bench >/dev/null
fi
if [ -n "$cpus" ]; then
  # Everything started from here on inherits the shell's CPUs.
  taskset -pc "$cpus" $$ >/dev/null
fi
load=$build/bench/pelwin_load

. "$here/bench/common.sh"

"$load" origin "$origin_port" >/dev/null & pids+=($!)
"$load" origin "$tls_port" "$tmp/origin.pem" "$tmp/origin.key" >/dev/null & pids+=($!)
"$load" relay "$relay_port" >/dev/null & pids+=($!)
wait_port "$origin_port"
wait_port "$tls_port"
wait_port "$relay_port"
cfg=$tmp/cfg
pelwin_ca=$cfg/pelwin/pelwin-ca.pem

if [ "$mitm" = 1 ]; then
  if ! command -v mitmdump >/dev/null; then
    apt-get install -y mitmproxy >/dev/null
  fi
  mitmdump --listen-host 127.0.0.1 -p "$mitm_port" --set confdir="$tmp/mitm" \
    --set ssl_verify_upstream_trusted_ca="$tmp/origin.pem" -q >"$tmp/mitm.log" 2>&1 & pids+=($!)
  wait_port "$mitm_port"
fi
mitm_ca=$tmp/mitm/mitmproxy-ca-cert.pem

echo "== pelwin proxy: $pelwin${old_pelwin:+; old pelwin: $old_pelwin}; $(nproc --all) CPUs${cpus:+, every process of the run pinned to CPUs $cpus}"

# The headless command of a binary on a port, as a user starts it; its id
# in `started`. Both binaries share one authority, so one CA file serves.
started=
start_pelwin() {
  XDG_CONFIG_HOME=$cfg SSL_CERT_FILE=$tmp/origin.pem "$1" proxy ":$2" >/dev/null 2>&1 &
  started=$!
  pids+=("$started")
  wait_port "$2"
}
# Its peak memory in MiB, then the process ended.
peak() { awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || true; }
stop_pelwin() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

small=http://127.0.0.1:$origin_port/bytes/1024
small_tls=https://127.0.0.1:$tls_port/bytes/1024
big=http://127.0.0.1:$origin_port/bytes/104857600
big_tls=https://127.0.0.1:$tls_port/bytes/104857600

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# One field ("rps", "mib_per_s") of one run of the client.
measure() {
  local field=$1; shift
  "$load" run "$@" | awk -v f="$field" '{for (i = 1; i < NF; i++) if ($i == f) print $(i + 1)}'
}
# One round's line: the title, then each case named after it with its
# figure (from the caller's `got`) in the unit and, but for direct, its ratio
# to direct's, which is also added to the file "<before><case><after>" for
# the medians. The first word names the array of the cases' names.
round_line() {
  local -n names_=$1
  local title=$2 unit=$3 before=$4 after=$5 c line
  shift 5
  line="$title:"
  for c in "$@"; do
    line+="  ${names_[$c]} ${got[$c]} $unit"
    if [ "$c" != direct ]; then
      ratio "${got[$c]}" "${got[direct]}" >>"$before$c$after"; echo >>"$before$c$after"
      line+=" ($(tail -1 "$before$c$after"))"
    fi
  done
  echo "$line"
}
# "median (min..max)" of the numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "n/a"; exit} m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f (%.2f..%.2f)", m, v[1], v[NR]}'
}
# The words of $2.. rotated left by $1 places.
rotate() {
  local by=$1; shift
  local a=("$@") n=$# i
  for ((i = 0; i < n; i++)); do printf '%s\n' "${a[(i + by) % n]}"; done
}

if [ "$side" = 0 ] && [ "$wireOn" = 0 ]; then
  start_pelwin "$pelwin" "$proxy_port"
  pid=$started
  run() {
    local name=$1; shift
    printf '%-44s %s\n' "$name" "$("$load" run "$@")"
  }
  echo "== 1 KiB answers, $conns keep-alive connections, ${seconds}s each (client: pelwin_load run)"
  run "direct http" "$small" --conns "$conns" --seconds "$seconds"
  run "direct http, new connection per request" "$small" --conns "$conns" --seconds "$seconds" --fresh
  run "pelwin proxy http" "$small" --proxy "127.0.0.1:$proxy_port" --conns "$conns" --seconds "$seconds"
  run "direct https" "$small_tls" --cacert "$tmp/origin.pem" --conns "$conns" --seconds "$seconds"
  run "direct https, new connection per request" "$small_tls" --cacert "$tmp/origin.pem" --conns "$conns" --seconds "$seconds" --fresh
  run "pelwin proxy https (CONNECT, TLS)" "$small_tls" --proxy "127.0.0.1:$proxy_port" --cacert "$pelwin_ca" --conns "$conns" --seconds "$seconds"
  if [ "$mitm" = 1 ]; then
    run "mitmdump http" "$small" --proxy "127.0.0.1:$mitm_port" --conns "$conns" --seconds "$seconds"
    run "mitmdump https (CONNECT, TLS)" "$small_tls" --proxy "127.0.0.1:$mitm_port" --cacert "$mitm_ca" --conns "$conns" --seconds "$seconds"
  fi
  echo "== 100 MB downloads, one connection, 10 in a row (client: pelwin_load run)"
  run "direct download" "$big" --conns 1 --requests 10
  run "pelwin proxy download" "$big" --proxy "127.0.0.1:$proxy_port" --conns 1 --requests 10
  run "pelwin proxy https download" "$big_tls" --proxy "127.0.0.1:$proxy_port" --cacert "$pelwin_ca" --conns 1 --requests 5
  if [ "$mitm" = 1 ]; then
    run "mitmdump download" "$big" --proxy "127.0.0.1:$mitm_port" --conns 1 --requests 3
  fi
  echo "pelwin proxy peak memory: $(peak "$pid") MiB"
  stop_pelwin "$pid"
fi

if [ "$side" = 1 ]; then
  s=$tmp/side
  cases=(direct pelwin relay)
  [ -n "$old_pelwin" ] && cases+=(old)
  [ "$mitm" = 1 ] && cases+=(mitm)
  declare -A label=([direct]="direct" [pelwin]="pelwin proxy" [relay]="bare relay" [old]="old pelwin" [mitm]="mitmdump")
  # One measure of a case into `res`: the client's field, through a proxy
  # of its own started for it where the case is a pelwin binary.
  res=
  one() {
    local c=$1 field=$2; shift 2
    local pid= port=
    case "$c" in
      direct) res=$(measure "$field" "$@" --fresh); return ;;
      pelwin) start_pelwin "$pelwin" "$proxy_port"; pid=$started; port=$proxy_port ;;
      old) start_pelwin "$old_pelwin" "$old_port"; pid=$started; port=$old_port ;;
      relay) port=$relay_port ;;
      mitm) port=$mitm_port ;;
    esac
    res=$(measure "$field" "$@" --proxy "127.0.0.1:$port")
    if [ -n "$pid" ]; then
      peak "$pid" >>"$s.peak.$c"; echo >>"$s.peak.$c"
      stop_pelwin "$pid"
    fi
  }
  echo "== side by side, $rounds rounds, client pelwin_load run, cases: ${cases[*]} (direct with a new connection per request);" \
    "each round runs them in the order shown, rotated by one from the round before"
  for r in $(seq 1 "$rounds"); do
    mapfile -t order < <(rotate $((r - 1)) "${cases[@]}")
    for kind in small1 small16 down; do
      case "$kind" in
        small1) what="1 KiB answers, 1 conn, ${seconds}s"; field=rps; unit=rps; args=("$small" --conns 1 --seconds "$seconds") ;;
        small16) what="1 KiB answers, 16 conns, ${seconds}s"; field=rps; unit=rps; args=("$small" --conns 16 --seconds "$seconds") ;;
        down) what="100 MB downloads, 10 in a row"; field=mib_per_s; unit=MiB/s; args=("$big" --conns 1 --requests 10) ;;
      esac
      declare -A got=()
      for c in "${order[@]}"; do
        one "$c" "$field" "${args[@]}"
        got[$c]=$res
      done
      line=$(round_line label "round $r $what" "$unit" "$s.$kind." "" "${order[@]}")
      [ -n "${got[old]:-}" ] && { ratio "${got[pelwin]}" "${got[old]}" >>"$s.$kind.newold"; echo >>"$s.$kind.newold"; }
      ratio "${got[pelwin]}" "${got[relay]}" >>"$s.$kind.pelwinrelay"; echo >>"$s.$kind.pelwinrelay"
      echo "$line"
      unset got
    done
  done
  echo "== side by side: each figure / direct's in the same round, median (min..max) of $rounds rounds"
  for kind in small1 small16 down; do
    case "$kind" in
      small1) what="1 KiB answers, 1 conn:  " ;;
      small16) what="1 KiB answers, 16 conns:" ;;
      down) what="100 MB downloads:       " ;;
    esac
    line="$what"
    for c in "${cases[@]}"; do
      [ "$c" = direct ] && continue
      line+="  ${label[$c]} $(spread <"$s.$kind.$c")"
    done
    line+="  pelwin proxy / bare relay $(spread <"$s.$kind.pelwinrelay")"
    [ -n "$old_pelwin" ] && line+="  pelwin proxy / old pelwin $(spread <"$s.$kind.newold")"
    echo "$line"
  done
  line="peak memory per measure (VmHWM), MiB: pelwin proxy $(spread <"$s.peak.pelwin")"
  [ -n "$old_pelwin" ] && line+=", old pelwin $(spread <"$s.peak.old")"
  echo "$line"
fi

# The wire section: the headless command, old and new side by side.
wire() {
  local w=$tmp/wire
  rm -f "$w".*
  head -c 104857600 /dev/zero >"$tmp/up.bin"
  # Each kind of transfer has proxies of its own: the store keeps every
  # flow's capture (10 MiB of each large one), so a proxy that lived through
  # all of them would show the sum of the captures kept, not what a
  # transfer takes.
  local new_pid= old_pid=
  start_proxies() {
    start_pelwin "$pelwin" "$proxy_port"
    new_pid=$started
    if [ -n "$old_pelwin" ]; then
      start_pelwin "$old_pelwin" "$old_port"
      old_pid=$started
    fi
  }
  stop_proxies() {
    if [ "${1:-}" != quiet ]; then
      peak "$new_pid" >>"$w.peak.new"; echo >>"$w.peak.new"
      [ -n "$old_pid" ] && { peak "$old_pid" >>"$w.peak.old"; echo >>"$w.peak.old"; }
    fi
    stop_pelwin "$new_pid"
    [ -n "$old_pid" ] && stop_pelwin "$old_pid"
    return 0
  }
  # A transfer's speed in MiB/s: kind (down, up), URL, curl options. One
  # 100 MB transfer takes a few tens of milliseconds here, and single ones
  # scatter by half their speed: the median of five.
  xfer() {
    local kind=$1 url=$2; shift 2
    for _ in 1 2 3 4 5; do
      if [ "$kind" = up ]; then
        curl -s -o /dev/null -H 'Expect:' --data-binary @"$tmp/up.bin" -w '%{speed_upload}\n' "$@" "$url"
      else
        curl -s -o /dev/null -w '%{speed_download}\n' "$@" "$url"
      fi
    done | sort -g | awk '{v[NR] = $1} END {printf "%.0f", v[3] / 1048576}'
  }
  local kinds=(new) xkinds=(direct new)
  [ -n "$old_pelwin" ] && { kinds+=(old); xkinds+=(old); }
  [ "$mitm" = 1 ] && kinds+=(mitm)
  local -A name=([new]="new" [old]="old" [mitm]="mitmdump" [direct]="direct")
  echo "== wire, $rounds rounds: the headless command, new ($pelwin)${old_pelwin:+ and old ($old_pelwin)}${cpus:+, pinned to CPUs $cpus};" \
    "1 KiB answers with pelwin_load run, 100 MB transfers with curl; the cases rotate from round to round"
  for r in $(seq 1 "$rounds"); do
    start_proxies
    local order
    mapfile -t order < <(rotate $((r - 1)) "${kinds[@]}")
    for c in 1 16; do
      local line="round $r https 1 KiB, $c conns:" k v port ca
      local -A got=()
      for k in "${order[@]}"; do
        case "$k" in
          new) port=$proxy_port; ca=$pelwin_ca ;;
          old) port=$old_port; ca=$pelwin_ca ;;
          mitm) port=$mitm_port; ca=$mitm_ca ;;
        esac
        v=$(measure rps "$small_tls" --proxy "127.0.0.1:$port" --cacert "$ca" --conns "$c" --seconds "$seconds")
        echo "$v" >>"$w.$k$c"
        got[$k]=$v
        line+=" ${name[$k]} $v rps"
      done
      [ "$mitm" = 1 ] && { ratio "${got[new]}" "${got[mitm]}" >>"$w.newmitm$c"; echo >>"$w.newmitm$c"; line+=" new/mitmdump $(tail -1 "$w.newmitm$c")"; }
      [ -n "$old_pid" ] && { ratio "${got[new]}" "${got[old]}" >>"$w.newold$c"; echo >>"$w.newold$c"; line+=" new/old $(tail -1 "$w.newold$c")"; }
      echo "$line"
      unset got
    done
    stop_proxies quiet
    mapfile -t order < <(rotate $((r - 1)) "${xkinds[@]}")
    for t in "down http" "down https" "up http" "up https"; do
      start_proxies
      set -- $t
      local kind=$1 scheme=$2 url opts=() ca=()
      if [ "$scheme" = https ]; then
        url=https://127.0.0.1:$tls_port
        opts=(--cacert "$tmp/origin.pem")
        ca=(--cacert "$pelwin_ca")
      else
        url=http://127.0.0.1:$origin_port
      fi
      if [ "$kind" = down ]; then url+=/bytes/104857600; else url+=/sink; fi
      local key=$kind.$scheme
      local -A got=()
      for k in "${order[@]}"; do
        case "$k" in
          direct) got[$k]=$(xfer "$kind" "$url" "${opts[@]}") ;;
          new) got[$k]=$(xfer "$kind" "$url" -x "http://127.0.0.1:$proxy_port" "${ca[@]}") ;;
          old) got[$k]=$(xfer "$kind" "$url" -x "http://127.0.0.1:$old_port" "${ca[@]}") ;;
        esac
      done
      round_line name "round $r 100 MB $kind $scheme" MiB/s "$w." ".$key" "${order[@]}"
      unset got
      stop_proxies
    done
  done
  echo "== wire ratios (median and range of $rounds rounds)"
  for c in 1 16; do
    [ "$mitm" = 1 ] && echo "https 1 KiB, $c conns, new / mitmdump:   $(spread <"$w.newmitm$c")   (mitmdump rps $(spread <"$w.mitm$c"))"
    [ -n "$old_pid" ] && echo "https 1 KiB, $c conns, new / old:        $(spread <"$w.newold$c")   (old rps $(spread <"$w.old$c"))"
    echo "https 1 KiB, $c conns, new rps:          $(spread <"$w.new$c")"
  done
  for key in down.http down.https up.http up.https; do
    local line="100 MB ${key/./ }, proxy / direct:  new $(spread <"$w.new.$key")"
    [ -n "$old_pid" ] && line+="  old $(spread <"$w.old.$key")"
    echo "$line"
  done
  echo "proxy peak memory per kind of transfer (five of them), MiB: new $(spread <"$w.peak.new")${old_pid:+, old $(spread <"$w.peak.old")}"
}

[ "$wireOn" = 1 ] && wire

if [ "$wrk" = 1 ]; then
  proxyd=$build/bench/pelwin_proxyd
  [ -x "$proxyd" ] || cmake --build "$build" --target pelwin_proxyd
  # wrk speaks to the proxy as a browser does: absolute-form request lines.
  printf 'wrk.path = "%s"\nwrk.headers["Host"] = "127.0.0.1:%s"\n' "$small" "$origin_port" >"$tmp/proxy.lua"
  now() { date +%s.%N; }
  echo "== under wrk, 1 KiB answers, 10s each"
  for c in 16 64; do
    # The headless command's own intake, store and report in a driver
    # (pelwin_proxyd) that tells how many flows the intake took in (the
    # store keeps 5000).
    "$proxyd" "127.0.0.1:$headless_port" >/dev/null 2>"$tmp/headless.err" &
    hpid=$!
    pids+=("$hpid")
    wait_port "$headless_port"
    out=$(wrk -t4 -c"$c" -d10s -s "$tmp/proxy.lua" "http://127.0.0.1:$headless_port")
    done_requests=$(awk '/requests in/ {print $1}' <<<"$out")
    errors=$(awk '/Socket errors|Non-2xx/ {printf "(%s) ", $0}' <<<"$out")
    kill -INT "$hpid"
    wait "$hpid" || true
    flows=$(awk '{print $2}' "$tmp/headless.err" | tail -1)
    printf '%-44s requests %s flows %s %s\n' "pelwin_proxyd (headless intake), $c conns" "$done_requests" "$flows" "$errors"

    # The command itself: the signal in the middle of the load, and the
    # time until it has printed its final report and ended.
    XDG_CONFIG_HOME=$cfg SSL_CERT_FILE=$tmp/origin.pem "$pelwin" proxy ":$headless_port" \
      >"$tmp/cmd.out" 2>"$tmp/cmd.err" &
    cpid=$!
    pids+=("$cpid")
    wait_port "$headless_port"
    wrk -t4 -c"$c" -d10s -s "$tmp/proxy.lua" "http://127.0.0.1:$headless_port" >/dev/null &
    wpid=$!
    sleep 8
    t0=$(now)
    kill -INT "$cpid"
    wait "$cpid" || true
    t1=$(now)
    wait "$wpid" || true
    captured=$(grep -a '^Captured' "$tmp/cmd.out" | tail -1)
    printf '%-44s final report %.2fs after SIGINT (%s)\n' "pelwin proxy, $c connections" \
      "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "$captured"
  done
fi

