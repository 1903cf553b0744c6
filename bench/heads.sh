#!/usr/bin/env bash
# Selecting flows with enormous heads, two builds side by side: each case
# runs in a process of its own, old and new in turn, REPEAT times, each run
# held to LIMIT seconds and MEM_KIB of address space (a run past either is
# reported, not waited for).
#
#   bench/heads.sh OLD/bench_heads NEW/bench_heads
set -u
old=$1 new=$2
REPEAT=${REPEAT:-3} LIMIT=${LIMIT:-60} MEM_KIB=${MEM_KIB:-8000000}
CASES=${CASES:-"headers:100000 headers:500000 query:100000 query:500000 cookies:100000"}
for c in $CASES; do
  kind=${c%%:*} n=${c##*:}
  for i in $(seq 1 "$REPEAT"); do
    for side in old new; do
      bin=$old; [ "$side" = new ] && bin=$new
      log=$(mktemp)
      (ulimit -v "$MEM_KIB"; QT_QPA_PLATFORM=offscreen exec timeout "$LIMIT" "$bin" "$kind" "$n") >"$log" 2>&1
      rc=$?
      out=$(tail -1 "$log")
      rm -f "$log"
      case $rc in
        0) ;;
        124) out="no answer within ${LIMIT} s" ;;
        *) out="failed ($rc): $out" ;;
      esac
      echo "$side run $i: $out"
    done
  done
done
