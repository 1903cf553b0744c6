# Sourced by the load scripts: a scratch folder that goes at exit together
# with every process whose id is in `pids`, a wait for a port to accept, and
# a certificate for a loopback origin ($tmp/origin.pem and its key).

tmp=$(mktemp -d /tmp/pelwin-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits until something accepts on the port.
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout "$tmp/origin.key" -out "$tmp/origin.pem" 2>/dev/null
