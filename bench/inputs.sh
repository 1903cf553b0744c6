#!/usr/bin/env bash
# Peak resident memory and wall time of `pelwin report` on inputs that never
# end (/dev/zero) and on a large valid HAR file, for one or more builds side
# by side, alternating them round after round.
#
#   bench/inputs.sh [ROUNDS] [PELWIN...]
#
# ROUNDS defaults to 3; the binaries default to build/src/pelwin. Each run
# gets 30 s and 2 GiB of address space, so that a build that reads an
# endless input whole stops there (status 124 or 134) instead of taking the
# machine's memory. The large file holds
# 300 entries with 100 KB response bodies (about 30 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
shift || true
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=(build/src/pelwin)

tmp=$(mktemp -d /tmp/pelwin-inputs-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/cfg

python3 - "$tmp/big.har" <<'EOF'
import json, sys
body = 'x' * 100000
with open(sys.argv[1], 'w') as f:
    f.write('{"log":{"version":"1.2","entries":[')
    for i in range(300):
        if i:
            f.write(',')
        f.write(json.dumps({"request": {"method": "GET", "url": "https://a.example/%d" % i, "headers": []},
                            "response": {"status": 200, "headers": [], "content": {"text": body}},
                            "_pelwin": {"id": i + 1}}))
    f.write(']}}')
EOF

measure() {
  local st=0
  (ulimit -v $((2 << 20)) && exec /usr/bin/time -f '%M %e' -o "$tmp/t" timeout 30 "$1" report "$2") \
    >/dev/null 2>&1 || st=$?
  read -r kb secs < <(tail -n 1 "$tmp/t") || true
  printf '%-28s %-10s %8d KiB %6.2f s  status %d\n' "$1" "$(basename "$2")" "${kb:-0}" "${secs:-0}" "$st"
}

for r in $(seq 1 "$rounds"); do
  echo "round $r"
  for input in /dev/zero "$tmp/big.har"; do
    for b in "${bins[@]}"; do measure "$b" "$input"; done
  done
done
