#!/usr/bin/env bash
# Load figures for the proxy: the same client against a loopback origin
# directly, through Pelwin (the recording proxy in a process of its own),
# and, when asked, through mitmproxy; with --wrk, also the headless proxy
# under wrk: what its intake took in against the requests wrk completed,
# and how soon the final report follows the signal.
#
#   bench/load.sh [--with-mitmproxy] [--wrk] [--seconds S] [--conns N] [--rounds R] [--side-by-side] [--wire]
#
# --side-by-side runs the side-by-side sections only, --wire the wire
# section only (see below).
# The last section measures Pelwin against a direct client side by side:
# R rounds, each running the direct case and then the Pelwin case at once,
# so that both see the same load on a shared machine; it prints each
# round's ratio and a line with the median and range of each:
#   small responses at 1 and at 16 connections, the direct client opening a
#   fresh connection per request as Pelwin does upstream;
#   a 100 MB download (10 in a row), each on a fresh connection;
#   the proxy's peak memory, which the capture cap (10 MiB per body) bounds;
# and, for each, a bare relay that forwards without recording anything
# (pelwin_load relay), in the same round: the most any proxy with a fresh
# upstream connection per request can reach here.
#
# The wire section runs the headless command (pelwin proxy) as a user
# would, and, when OLD_PELWIN names another pelwin binary, that one beside
# it, alternating in each of R rounds: intercepted HTTPS of 1 KiB answers at
# 1 and 16 connections (against mitmdump with --with-mitmproxy), and 100 MB
# downloads and uploads over HTTP and HTTPS with curl, through the proxy and
# straight to the origin (uploads with "Expect:" turned off); then every
# ratio's median and range, and the proxies' peak memory.
#
# --with-mitmproxy installs Debian's mitmproxy when mitmdump is missing, and
# --wrk installs wrk through scripts/install-deps --bench (never done
# otherwise, and never by CI). BUILD names the build folder (default
# build); the ports can be moved with ORIGIN_PORT, TLS_PORT, PROXY_PORT,
# MITM_PORT, HEADLESS_PORT and RELAY_PORT.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
seconds=5
conns=8
rounds=5
mitm=0
wrk=0
sideOnly=0
wireOnly=0
while [ $# -gt 0 ]; do
  case "$1" in
    --with-mitmproxy) mitm=1 ;;
    --wrk) wrk=1 ;;
    --seconds) seconds=$2; shift ;;
    --conns) conns=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --side-by-side) sideOnly=1 ;;
    --wire) wireOnly=1 ;;
    *) echo "usage: bench/load.sh [--with-mitmproxy] [--wrk] [--seconds S] [--conns N] [--rounds R] [--side-by-side] [--wire]" >&2; exit 2 ;;
  esac
  shift
done

origin_port=${ORIGIN_PORT:-18080}
tls_port=${TLS_PORT:-18443}
proxy_port=${PROXY_PORT:-18888}
mitm_port=${MITM_PORT:-18890}
headless_port=${HEADLESS_PORT:-18892}
relay_port=${RELAY_PORT:-18894}
old_port=${OLD_PORT:-18896}
old_pelwin=${OLD_PELWIN:-}

if [ ! -x "$build/bench/pelwin_load" ] || [ ! -x "$build/bench/pelwin_proxyd" ] || [ ! -x "$build/src/pelwin" ]; then
  cmake --build "$build" --target pelwin_load pelwin_proxyd pelwin
fi
if [ "$wrk" = 1 ] && ! command -v wrk >/dev/null; then
  "$here/scripts/install-deps" --bench >/dev/null
fi
load=$build/bench/pelwin_load
proxyd=$build/bench/pelwin_proxyd

. "$here/bench/common.sh"

"$load" origin "$origin_port" >/dev/null & pids+=($!)
"$load" origin "$tls_port" "$tmp/origin.pem" "$tmp/origin.key" >/dev/null & pids+=($!)
"$load" relay "$relay_port" >/dev/null & pids+=($!)
XDG_CONFIG_HOME=$tmp/cfg SSL_CERT_FILE=$tmp/origin.pem "$proxyd" "127.0.0.1:$proxy_port" >"$tmp/proxyd.out" 2>"$tmp/proxyd.err" &
proxyd_pid=$!
pids+=("$proxyd_pid")
wait_port "$origin_port"
wait_port "$tls_port"
wait_port "$proxy_port"
wait_port "$relay_port"
pelwin_ca=$tmp/cfg/pelwin/pelwin-ca.pem

if [ "$mitm" = 1 ]; then
  if ! command -v mitmdump >/dev/null; then
    apt-get install -y mitmproxy >/dev/null
  fi
  mitmdump --listen-host 127.0.0.1 -p "$mitm_port" --set confdir="$tmp/mitm" \
    --set ssl_verify_upstream_trusted_ca="$tmp/origin.pem" -q >"$tmp/mitm.log" 2>&1 & pids+=($!)
  wait_port "$mitm_port"
fi

small=http://127.0.0.1:$origin_port/small
small_tls=https://127.0.0.1:$tls_port/small
big=http://127.0.0.1:$origin_port/bytes/104857600
big_tls=https://127.0.0.1:$tls_port/bytes/104857600

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

declare -A rps mib
run() {
  local name=$1; shift
  local out
  out=$("$load" run "$@")
  printf '%-34s %s\n' "$name" "$out"
  rps[$name]=$(awk '{for (i = 1; i < NF; i++) if ($i == "rps") print $(i + 1)}' <<<"$out")
  mib[$name]=$(awk '{for (i = 1; i < NF; i++) if ($i == "mib_per_s") print $(i + 1)}' <<<"$out")
}

if [ "$sideOnly" = 0 ] && [ "$wireOnly" = 0 ]; then
echo "== small responses, $conns keep-alive connections, ${seconds}s each"
run "direct http" "$small" --conns "$conns" --seconds "$seconds"
run "direct http, new conn per request" "$small" --conns "$conns" --seconds "$seconds" --fresh
run "pelwin http" "$small" --proxy "127.0.0.1:$proxy_port" --conns "$conns" --seconds "$seconds"
run "direct https" "$small_tls" --cacert "$tmp/origin.pem" --conns "$conns" --seconds "$seconds"
run "direct https, new conn per request" "$small_tls" --cacert "$tmp/origin.pem" --conns "$conns" --seconds "$seconds" --fresh
run "pelwin https (CONNECT, TLS)" "$small_tls" --proxy "127.0.0.1:$proxy_port" --cacert "$pelwin_ca" --conns "$conns" --seconds "$seconds"
if [ "$mitm" = 1 ]; then
  mitm_ca=$tmp/mitm/mitmproxy-ca-cert.pem
  run "mitmproxy http" "$small" --proxy "127.0.0.1:$mitm_port" --conns "$conns" --seconds "$seconds"
  run "mitmproxy https (CONNECT, TLS)" "$small_tls" --proxy "127.0.0.1:$mitm_port" --cacert "$mitm_ca" --conns "$conns" --seconds "$seconds"
fi

echo "== 100 MB downloads, one connection, 10 in a row"
run "direct download" "$big" --conns 1 --requests 10
run "pelwin download" "$big" --proxy "127.0.0.1:$proxy_port" --conns 1 --requests 10
run "pelwin https download" "$big_tls" --proxy "127.0.0.1:$proxy_port" --cacert "$pelwin_ca" --conns 1 --requests 5
if [ "$mitm" = 1 ]; then
  run "mitmproxy download" "$big" --proxy "127.0.0.1:$mitm_port" --conns 1 --requests 3
fi
fi

# One measure of a field ("rps", "mib_per_s") of one run.
measure() {
  local field=$1; shift
  "$load" run "$@" | awk -v f="$field" '{for (i = 1; i < NF; i++) if ($i == f) print $(i + 1)}'
}
# "median (min..max)" of the numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "n/a"; exit} m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f (%.2f..%.2f)", m, v[1], v[NR]}'
}
# The wire section: the headless command, old and new side by side.
wire() {
  local cfg=$tmp/cfg
  local kib_tls=https://127.0.0.1:$tls_port/bytes/1024
  local mitm_ca=$tmp/mitm/mitmproxy-ca-cert.pem
  head -c 104857600 /dev/zero >"$tmp/up.bin"
  # Each kind of transfer has proxies of its own: the store keeps every
  # flow's capture (10 MiB of each large one), so a proxy that lived through
  # all of them would show the sum of the captures kept, not what a
  # transfer takes.
  local new_pid= old_pid=
  start_proxies() {
    XDG_CONFIG_HOME=$cfg SSL_CERT_FILE=$tmp/origin.pem "$build/src/pelwin" proxy ":$headless_port" >/dev/null 2>&1 &
    new_pid=$!
    pids+=("$new_pid")
    wait_port "$headless_port"
    if [ -n "$old_pelwin" ]; then
      XDG_CONFIG_HOME=$cfg SSL_CERT_FILE=$tmp/origin.pem "$old_pelwin" proxy ":$old_port" >/dev/null 2>&1 &
      old_pid=$!
      pids+=("$old_pid")
      wait_port "$old_port"
    fi
  }
  peak() { awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null; }
  stop_proxies() {
    if [ "${1:-}" != quiet ]; then
      peak "$new_pid" >>"$w.peak.new"; echo >>"$w.peak.new"
      [ -n "$old_pid" ] && { peak "$old_pid" >>"$w.peak.old"; echo >>"$w.peak.old"; }
    fi
    kill "$new_pid" ${old_pid:+"$old_pid"} 2>/dev/null || true
    wait "$new_pid" ${old_pid:+"$old_pid"} 2>/dev/null || true
  }
  local w=$tmp/wire
  rm -f "$w".*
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
  echo "== wire, $rounds rounds: headless pelwin proxy${old_pelwin:+ and the old one ($old_pelwin)}, curl for 100 MB"
  for r in $(seq 1 "$rounds"); do
    start_proxies
    for c in 1 16; do
      local line="round $r https 1 KiB, $c conns:"
      if [ "$mitm" = 1 ]; then
        local m; m=$(measure rps "$kib_tls" --proxy "127.0.0.1:$mitm_port" --cacert "$mitm_ca" --conns "$c" --seconds "$seconds")
        echo "$m" >>"$w.mitm$c"; line+=" mitmdump $m rps"
      fi
      if [ -n "$old_pid" ]; then
        local o; o=$(measure rps "$kib_tls" --proxy "127.0.0.1:$old_port" --cacert "$cfg/pelwin/pelwin-ca.pem" --conns "$c" --seconds "$seconds")
        echo "$o" >>"$w.old$c"; line+=" old $o rps"
      fi
      local n; n=$(measure rps "$kib_tls" --proxy "127.0.0.1:$headless_port" --cacert "$cfg/pelwin/pelwin-ca.pem" --conns "$c" --seconds "$seconds")
      echo "$n" >>"$w.new$c"; line+=" new $n rps"
      [ "$mitm" = 1 ] && { ratio "$n" "$m" >>"$w.newmitm$c"; echo >>"$w.newmitm$c"; line+=" new/mitmdump $(tail -1 "$w.newmitm$c")"; }
      [ -n "$old_pid" ] && { ratio "$n" "$o" >>"$w.newold$c"; echo >>"$w.newold$c"; line+=" new/old $(tail -1 "$w.newold$c")"; }
      echo "$line"
    done
    stop_proxies quiet
    for t in "down http" "down https" "up http" "up https"; do
      start_proxies
      set -- $t
      local kind=$1 scheme=$2 url opts=() ca=()
      if [ "$scheme" = https ]; then
        url=https://127.0.0.1:$tls_port
        opts=(--cacert "$tmp/origin.pem")
        ca=(--cacert "$cfg/pelwin/pelwin-ca.pem")
      else
        url=http://127.0.0.1:$origin_port
      fi
      if [ "$kind" = down ]; then url+=/bytes/104857600; else url+=/sink; fi
      local key=$kind.$scheme
      local d; d=$(xfer "$kind" "$url" "${opts[@]}")
      local line="round $r 100 MB $kind $scheme: direct $d MiB/s"
      if [ -n "$old_pid" ]; then
        local o; o=$(xfer "$kind" "$url" -x "http://127.0.0.1:$old_port" "${ca[@]}")
        ratio "$o" "$d" >>"$w.old.$key"; echo >>"$w.old.$key"; line+="  old $o ($(tail -1 "$w.old.$key"))"
      fi
      local n; n=$(xfer "$kind" "$url" -x "http://127.0.0.1:$headless_port" "${ca[@]}")
      ratio "$n" "$d" >>"$w.new.$key"; echo >>"$w.new.$key"; line+="  new $n ($(tail -1 "$w.new.$key"))"
      echo "$line"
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

if [ "$wireOnly" = 1 ]; then
  wire
  exit 0
fi

side=$tmp/side
: >"$side.small1"; : >"$side.small16"; : >"$side.down"
: >"$side.relay.small1"; : >"$side.relay.small16"; : >"$side.relay.down"
echo "== side by side, $rounds rounds: direct with a fresh connection per request, then pelwin, then the bare relay"
for r in $(seq 1 "$rounds"); do
  for c in 1 16; do
    d=$(measure rps "$small" --conns "$c" --seconds "$seconds" --fresh)
    p=$(measure rps "$small" --proxy "127.0.0.1:$proxy_port" --conns "$c" --seconds "$seconds")
    b=$(measure rps "$small" --proxy "127.0.0.1:$relay_port" --conns "$c" --seconds "$seconds")
    ratio "$p" "$d" >>"$side.small$c"; echo >>"$side.small$c"
    ratio "$b" "$d" >>"$side.relay.small$c"; echo >>"$side.relay.small$c"
    printf 'round %d small, %2d conns: direct %8s rps  pelwin %8s rps  ratio %s  bare relay %8s rps  ratio %s\n' \
      "$r" "$c" "$d" "$p" "$(tail -1 "$side.small$c")" "$b" "$(tail -1 "$side.relay.small$c")"
  done
  d=$(measure mib_per_s "$big" --conns 1 --requests 10 --fresh)
  p=$(measure mib_per_s "$big" --proxy "127.0.0.1:$proxy_port" --conns 1 --requests 10)
  b=$(measure mib_per_s "$big" --proxy "127.0.0.1:$relay_port" --conns 1 --requests 10)
  ratio "$p" "$d" >>"$side.down"; echo >>"$side.down"
  ratio "$b" "$d" >>"$side.relay.down"; echo >>"$side.relay.down"
  printf 'round %d 100 MB download: direct %6s MiB/s  pelwin %6s MiB/s  ratio %s  bare relay %6s MiB/s  ratio %s\n' \
    "$r" "$d" "$p" "$(tail -1 "$side.down")" "$b" "$(tail -1 "$side.relay.down")"
done

kill -TERM "$proxyd_pid"
wait "$proxyd_pid" || true
echo "== pelwin: $(tail -1 "$tmp/proxyd.err")"
peak=$(awk '{for (i = 1; i < NF; i++) if ($i == "peak_rss_mib") print $(i + 1)}' "$tmp/proxyd.err")
echo "side by side (pelwin / direct, median and range of $rounds rounds): small 1 conn $(spread <"$side.small1")," \
  "small 16 conns $(spread <"$side.small16"), 100 MB download $(spread <"$side.down"), proxy peak RSS ${peak} MiB"
echo "bare relay (relay / direct, same rounds): small 1 conn $(spread <"$side.relay.small1")," \
  "small 16 conns $(spread <"$side.relay.small16"), 100 MB download $(spread <"$side.relay.down")"

declare -A headless
if [ "$wrk" = 1 ]; then
  # wrk speaks to the proxy as a browser does: absolute-form request lines.
  printf 'wrk.path = "%s"\nwrk.headers["Host"] = "127.0.0.1:%s"\n' "$small" "$origin_port" >"$tmp/proxy.lua"
  now() { date +%s.%N; }
  echo "== headless proxy under wrk, 10s each"
  for c in 16 64; do
    # The headless command's own intake and report in the driver, which
    # tells how many flows the intake took in (the store keeps 5000).
    "$proxyd" --headless "127.0.0.1:$headless_port" >/dev/null 2>"$tmp/headless.err" &
    hpid=$!
    wait_port "$headless_port"
    out=$(wrk -t4 -c"$c" -d10s -s "$tmp/proxy.lua" "http://127.0.0.1:$headless_port")
    done_requests=$(awk '/requests in/ {print $1}' <<<"$out")
    errors=$(awk '/Socket errors|Non-2xx/ {printf "(%s) ", $0}' <<<"$out")
    kill -INT "$hpid"
    wait "$hpid" || true
    flows=$(awk '{print $2}' "$tmp/headless.err" | tail -1)
    printf '%-34s requests %s flows %s %s\n' "intake, $c connections" "$done_requests" "$flows" "$errors"
    headless[$c]="$flows / $done_requests"

    # The command itself: the signal in the middle of the load, and the
    # time until it has printed its final report and ended.
    XDG_CONFIG_HOME=$tmp/cfg SSL_CERT_FILE=$tmp/origin.pem "$build/src/pelwin" proxy ":$headless_port" \
      >"$tmp/cmd.out" 2>"$tmp/cmd.err" &
    cpid=$!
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
    printf '%-34s final report %.2fs after SIGINT (%s)\n' "pelwin proxy, $c connections" \
      "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "$captured"
  done
fi

wire
[ "$sideOnly" = 1 ] && exit 0
echo "== ratios"
echo "pelwin http / direct http:                        $(ratio "${rps[pelwin http]}" "${rps[direct http]}")"
echo "pelwin http / direct http, new conn per request:  $(ratio "${rps[pelwin http]}" "${rps[direct http, new conn per request]}")"
echo "pelwin https / direct https:                      $(ratio "${rps[pelwin https (CONNECT, TLS)]}" "${rps[direct https]}")"
echo "pelwin https / direct https, new conn per request: $(ratio "${rps[pelwin https (CONNECT, TLS)]}" "${rps[direct https, new conn per request]}")"
echo "pelwin download MiB/s:                            ${mib[pelwin download]} (direct ${mib[direct download]})"
if [ "$wrk" = 1 ]; then
  echo "headless intake flows / wrk requests, 16 conns:  ${headless[16]}"
  echo "headless intake flows / wrk requests, 64 conns:  ${headless[64]}"
fi
if [ "$mitm" = 1 ]; then
  echo "pelwin http / mitmproxy http:                     $(ratio "${rps[pelwin http]}" "${rps[mitmproxy http]}")"
  echo "pelwin https / mitmproxy https:                   $(ratio "${rps[pelwin https (CONNECT, TLS)]}" "${rps[mitmproxy https (CONNECT, TLS)]}")"
  echo "pelwin download / mitmproxy download:             $(ratio "${mib[pelwin download]}" "${mib[mitmproxy download]}")"
fi
