#!/usr/bin/env bash
# What the headless proxy holds after hostile and failing peers: threads,
# descriptors and resident memory of the real `pelwin proxy` process after
# each scenario, and the time it takes to end after SIGINT under load.
#
#   bench/faults.sh [--slow-heads]
#
# --slow-heads also waits out the 60 s a trickling head is given, to show
# what is left after it. BUILD names the build folder (default build); the
# ports can be moved with ORIGIN_PORT, TLS_PORT and PROXY_PORT.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
slowHeads=0
[ "${1:-}" = "--slow-heads" ] && slowHeads=1

origin_port=${ORIGIN_PORT:-18180}
tls_port=${TLS_PORT:-18543}
proxy_port=${PROXY_PORT:-18988}
if [ ! -x "$build/bench/pelwin_load" ] || [ ! -x "$build/src/pelwin" ]; then
  cmake --build "$build" --target pelwin_load pelwin
fi
load=$build/bench/pelwin_load
pelwin=$build/src/pelwin

. "$here/bench/common.sh"
"$load" origin "$origin_port" >/dev/null & pids+=($!)
"$load" origin "$tls_port" "$tmp/origin.pem" "$tmp/origin.key" >/dev/null & pids+=($!)

start_proxy() {
  XDG_CONFIG_HOME=$tmp/cfg SSL_CERT_FILE=$tmp/origin.pem "$pelwin" proxy ":$proxy_port" >"$tmp/proxy.out" 2>"$tmp/proxy.err" &
  proxy_pid=$!
  wait_port "$proxy_port"
}
wait_port "$origin_port"
wait_port "$tls_port"
start_proxy
ca=$tmp/cfg/pelwin/pelwin-ca.pem
px=127.0.0.1:$proxy_port

# Threads, descriptors and resident MiB of the proxy, once they settle.
figures() {
  local name=$1 th fd rss
  sleep "${2:-1}"
  th=$(awk '/^Threads:/ {print $2}' "/proc/$proxy_pid/status")
  fd=$(ls "/proc/$proxy_pid/fd" | wc -l)
  rss=$(awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$proxy_pid/status")
  printf '%-44s threads %5s  descriptors %6s  rss %5s MiB\n' "$name" "$th" "$fd" "$rss"
}
curls() {
  local n=$1; shift
  for _ in $(seq 1 "$n"); do curl -s -o /dev/null --noproxy '' -x "http://$px" --cacert "$ca" "$@" || true; done
}

figures "at start"
curls 50 "http://127.0.0.1:$origin_port/cut"
curls 50 "https://127.0.0.1:$tls_port/cut"
figures "after 100 bodies cut short"
curls 50 "https://127.0.0.1:1/closed"
curls 50 "https://localhost:$tls_port/wrong-host"
figures "after 100 failed round trips in tunnels"
"$load" leave "http://127.0.0.1:$origin_port/hang" --proxy "$px" 100 100 >/dev/null
curls 20 -m 0.3 "https://127.0.0.1:$tls_port/hang"
figures "after 120 clients that left a hung origin"
"$load" leave "http://127.0.0.1:$origin_port/slow" --proxy "$px" 20 300 >/dev/null
figures "after 20 clients that left a download"
"$load" trickle "$px" 50 5 >/dev/null &
trickler=$!
figures "with 50 heads trickling in" 3
wait "$trickler" || true
figures "after the 50 trickling clients left"
if [ "$slowHeads" = 1 ]; then
  "$load" trickle "$px" 50 70 >/dev/null &
  sleep 65
  figures "50 trickling heads after 65 s" 0
  wait || true
fi
"$load" fields "http://127.0.0.1:$origin_port/small" --proxy "$px" 60000 20 >/dev/null
curls 20 "http://127.0.0.1:$origin_port/fields/60000"
figures "after 20 heads and 20 answers of 60,000 fields"
"$load" idle "$px" 12000 5 >"$tmp/idle.out" &
idler=$!
figures "with 12,000 idle connections" 4
wait "$idler" || true
figures "after the 12,000 idle connections closed" 3

# SIGINT under load: small requests on 16 connections and slow downloads,
# plain and inside intercepted tunnels.
"$load" run "http://127.0.0.1:$origin_port/small" --proxy "$px" --conns 16 --seconds 30 >/dev/null 2>&1 &
loader=$!
for _ in 1 2; do
  curl -s -o /dev/null --noproxy '' -x "http://$px" "http://127.0.0.1:$origin_port/slow" &
  curl -s -o /dev/null --noproxy '' -x "http://$px" --cacert "$ca" "https://127.0.0.1:$tls_port/slow" &
done
sleep 3
figures "under load: 16 connections and 4 downloads" 0
t0=$(date +%s.%N)
kill -INT "$proxy_pid"
wait "$proxy_pid" || true
t1=$(date +%s.%N)
kill "$loader" 2>/dev/null || true
echo "exit after SIGINT under load: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s;" \
  "$(grep -a 'Captured' "$tmp/proxy.out" | tail -1)"
