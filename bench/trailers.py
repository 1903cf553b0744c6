#!/usr/bin/env python3
"""Resident memory of the real `pelwin proxy` while a peer sends a chunked
body's trailer without end: an origin answering with one (response), and a
client uploading with one (request).

    bench/trailers.py [--seconds 6] [--runs 3] PELWIN [PELWIN ...]

Each binary is started fresh for each direction and run; the binaries are
taken in turn, run after run, so that the load of the machine falls on all
alike. For each it prints VmRSS before the exchange and after SECONDS of
trailer, the peak (VmHWM), and how many trailer bytes the peer got out. The
sender also stops after 1.5 GiB, so that a proxy without a limit cannot take
the machine down with it.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CAP = 3 << 29  # 1.5 GiB
LINES = b"".join(b"X-T%d: %s\r\n" % (i, b"v" * 50) for i in range(1024))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, limit=20.0):
    end = time.time() + limit
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on port {port}")


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0  # MiB
    return float("nan")


def endless(sock, seconds, sent):
    """Sends the last chunk and trailer lines until the time is up, the cap
    is reached or the connection is gone."""
    sock.sendall(b"5\r\nhello\r\n0\r\n")
    end = time.time() + seconds
    try:
        while time.time() < end and sent[0] < CAP:
            sock.sendall(LINES)
            sent[0] += len(LINES)
    except OSError:
        pass


def drain(sock):
    try:
        while sock.recv(1 << 16):
            pass
    except OSError:
        pass


def one(binary, direction, seconds):
    cfg = tempfile.mkdtemp(prefix="pelwin-trailers-")
    port, oport = free_port(), free_port()
    env = dict(os.environ, XDG_CONFIG_HOME=cfg)
    proxy = subprocess.Popen([binary, "proxy", f":{port}"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    origin = socket.socket()
    origin.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    origin.bind(("127.0.0.1", oport))
    origin.listen(4)
    sent = [0]
    try:
        wait_port(port)
        time.sleep(0.3)
        before = status(proxy.pid, "VmRSS")

        def serve():
            c, _ = origin.accept()
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(4096)
                if not d:
                    return
                head += d
            if direction == "response":
                c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                endless(c, seconds, sent)
            else:
                drain(c)
            c.close()

        t = threading.Thread(target=serve, daemon=True)
        t.start()
        client = socket.create_connection(("127.0.0.1", port))
        target = f"127.0.0.1:{oport}"
        if direction == "response":
            client.sendall(f"GET http://{target}/ HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
            threading.Thread(target=drain, args=(client,), daemon=True).start()
            time.sleep(seconds)
        else:
            client.sendall(f"POST http://{target}/ HTTP/1.1\r\nHost: {target}\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n".encode())
            threading.Thread(target=drain, args=(client,), daemon=True).start()
            endless(client, seconds, sent)
        after = status(proxy.pid, "VmRSS")
        peak = status(proxy.pid, "VmHWM")
        client.close()
        return before, after, peak, sent[0] / (1 << 20)
    finally:
        proxy.terminate()
        try:
            proxy.wait(10)
        except subprocess.TimeoutExpired:
            proxy.kill()
        origin.close()
        subprocess.run(["rm", "-rf", cfg])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=6)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    results = {}
    for run in range(a.runs):
        for direction in ("response", "request"):
            for b in a.binaries:
                r = one(b, direction, a.seconds)
                results.setdefault((direction, b), []).append(r)
                print(f"run {run + 1} {direction:8} {b}: RSS {r[0]:.1f} -> {r[1]:.1f} MiB, peak {r[2]:.1f} MiB, "
                      f"trailer sent {r[3]:.1f} MiB", flush=True)
    print("\nmedians (range) over", a.runs, "runs")
    for (direction, b), rs in results.items():
        def col(i):
            v = [r[i] for r in rs]
            return f"{statistics.median(v):.1f} ({min(v):.1f}-{max(v):.1f})"
        print(f"{direction:8} {b}: RSS before {col(0)} MiB, after {col(1)} MiB, peak {col(2)} MiB, sent {col(3)} MiB")


if __name__ == "__main__":
    sys.exit(main())
