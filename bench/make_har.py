#!/usr/bin/env python3
"""Writes the HAR files the export benchmarks read.

  bench/make_har.py json  OUT [MB]       # API responses of JSON records, ~MB megabytes (default 200)
  bench/make_har.py small OUT [ENTRIES]  # many tiny entries (default 300000), ~50 bytes each

The JSON capture is what an API-heavy session looks like: each response
is a listing of records that carry a user name, an e-mail address and an
access token, with a Content-Length that matches the body, plus requests
with session cookies and bearer tokens. The small one is a crawler's or a
polling page's capture: entries with hardly anything in them, so that the
cost per entry is all there is to measure.
"""
import json
import sys


def json_capture(out, megabytes):
    target = megabytes * 1000 * 1000
    written = 0
    with open(out, "w") as f:
        f.write('{"log":{"version":"1.2","creator":{"name":"bench","version":"1"},"entries":[\n')
        i = 0
        while written < target:
            records = []
            for j in range(400):
                n = i * 400 + j
                records.append(
                    '{"id":%d,"name":"Item %d","owner":"user%d","contact":"user%d@example.com",'
                    '"accessToken":"tk_%d","description":"Lorem ipsum dolor sit amet, consectetur '
                    'adipiscing elit, sed do eiusmod tempor.","tags":["alpha","beta"],"price":%d.5}'
                    % (n, n, n % 97, n % 97, n * 7919, n % 1000))
            body = '{"items":[' + ",".join(records) + "]}"
            entry = {
                "startedDateTime": "2025-03-04T10:%02d:%02d.000Z" % (i // 60 % 60, i % 60),
                "time": 20 + i % 300,
                "request": {
                    "method": "GET",
                    "url": "https://api%d.example.com/v1/items?page=%d&session=abc%d" % (i % 3, i, i),
                    "httpVersion": "HTTP/1.1",
                    "headers": [
                        {"name": "Accept", "value": "application/json"},
                        {"name": "Cookie", "value": "JSESSIONID=8F1C2A%d; theme=dark" % (i % 7)},
                        {"name": "Authorization", "value": "Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl"},
                    ],
                    "queryString": [], "cookies": [], "headersSize": -1, "bodySize": 0,
                },
                "response": {
                    "status": 200,
                    "statusText": "OK",
                    "httpVersion": "HTTP/1.1",
                    "headers": [
                        {"name": "Content-Type", "value": "application/json"},
                        {"name": "Content-Length", "value": str(len(body.encode()))},
                        {"name": "Cache-Control", "value": "no-cache"},
                    ],
                    "content": {"size": len(body), "mimeType": "application/json", "text": body},
                    "cookies": [], "redirectURL": "", "headersSize": -1, "bodySize": len(body),
                },
                "cache": {},
                "timings": {"send": 1, "wait": 10, "receive": 5},
            }
            piece = ("," if i else "") + json.dumps(entry, separators=(",", ":")) + "\n"
            f.write(piece)
            written += len(piece)
            i += 1
        f.write("]}}\n")
    print("%s: %d entries, %d bytes" % (out, i, written))


def small_capture(out, entries):
    with open(out, "w") as f:
        f.write('{"log":{"version":"1.2","entries":[\n')
        for i in range(entries):
            f.write('%s{"request":{"method":"GET","url":"http://h%d.test/%d"},"response":{"status":200}}\n'
                    % ("," if i else "", i % 50, i))
        f.write("]}}\n")
    print("%s: %d entries" % (out, entries))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("json", "small"):
        sys.exit(__doc__)
    if sys.argv[1] == "json":
        json_capture(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 200)
    else:
        small_capture(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 300000)


if __name__ == "__main__":
    main()
