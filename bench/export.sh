#!/usr/bin/env bash
# The `export` command over two generated captures, redacted and not:
# ~200 MB of JSON API responses, and 300,000 tiny entries. Prints the wall
# time, the CPU time (user + system) and the peak resident memory of each
# run; with a second binary (an older build) the two alternate, run by run,
# so that both see the same load.
#
#   bench/export.sh [OTHER_PELWIN] [RUNS]
#
# BUILD names the build folder (default build); JSON_MB and ENTRIES size
# the captures (defaults 200 and 300000); CAPTURES picks them ("json small");
# FORMATS the outputs written ("har", or any of "har md html").
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
pelwin=$build/src/pelwin
other=${1:-}
runs=${2:-3}
tmp=$(mktemp -d /tmp/pelwin-export-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

[[ "${CAPTURES:-json small}" == *json* ]] && python3 "$here/bench/make_har.py" json "$tmp/json.har" "${JSON_MB:-200}" >/dev/null
[[ "${CAPTURES:-json small}" == *small* ]] && python3 "$here/bench/make_har.py" small "$tmp/small.har" "${ENTRIES:-300000}" >/dev/null

bins=("$pelwin")
[ -n "$other" ] && bins+=("$other")

printf '%-10s %-6s %-9s %-40s %9s %9s %9s\n' capture format redact binary wall_s cpu_s rss_MiB
for capture in ${CAPTURES:-json small}; do
  for format in ${FORMATS:-har}; do
    for mode in redacted plain; do
      flag=()
      [ "$mode" = plain ] && flag=(-no-redact)
      for _ in $(seq 1 "$runs"); do
        for bin in "${bins[@]}"; do
          /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$bin" export "${flag[@]}" "$tmp/$capture.har" "$tmp/out.$format" >/dev/null
          read -r wall user sys rss <"$tmp/time"
          printf '%-10s %-6s %-9s %-40s %9.2f %9.2f %9.0f\n' "$capture" "$format" "$mode" "$bin" "$wall" \
            "$(echo "$user + $sys" | bc)" "$(echo "$rss / 1024" | bc)"
        done
      done
    done
  done
done
