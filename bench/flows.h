// A capture to measure with: flows from 50 clients to 200 hosts, with the
// failures, redirects, cookies and slow answers that give the rules work.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/flow.h"

namespace pelwin::bench {

using capture::Flow;

inline std::shared_ptr<Flow> makeFlow(int64_t id) {
  auto f = std::make_shared<Flow>();
  f->ID = id;
  f->ClientIP = "10.1.0." + std::to_string(id % 50 + 1);
  const int64_t host = id % 200;
  f->Scheme = host % 40 == 0 ? "wss" : "https";
  pelwin::base::Url u;
  u.scheme = f->Scheme;
  u.host = "svc" + std::to_string(host) + (host % 3 == 0 ? ".api.example.com" : ".example.org");
  if (host % 10 == 0) u.host += ":8443";
  u.path = host % 4 == 0 ? "/static/app." + std::to_string(id % 17) + ".js" : "/api/v1/items/" + std::to_string(id);
  if (id % 3 == 0) u.raw_query = "page=" + std::to_string(id % 9) + "&sort=name";
  f->Req.URL = u;
  f->Req.Method = id % 5 == 0 ? "POST" : "GET";
  f->Req.Proto = f->Resp.Proto = "HTTP/1.1";
  f->Req.Header.add("Accept", "application/json, text/plain, */*");
  f->Req.Header.add("Cookie", "sid=s" + std::to_string(id % 50) + "; theme=dark");
  if (id % 7 == 0) f->Req.Header.add("SecurityContext", "Admin.Org" + std::to_string(id % 4) + ".Space");
  const int64_t kind = id % 20;
  if (kind == 19) {
    f->Error = "dial tcp 192.0.2.7:443: connect: connection refused";
  } else {
    f->Resp.StatusCode = kind < 12 ? 200 : kind < 15 ? 304 : kind < 17 ? 404 : kind < 18 ? 302 : 500;
  }
  if (f->Resp.StatusCode == 302) f->Resp.Header.add("Location", "http://" + u.host + "/login");
  f->Resp.Header.add("Content-Type", host % 4 == 0 ? "application/javascript" : "application/json");
  if (host % 4 == 0 && id % 2 == 0) f->Resp.Header.add("Cache-Control", "no-store");
  if (id % 11 == 0) f->Resp.Header.add("Set-Cookie", "sid=s" + std::to_string(id) + "; Path=/; SameSite=None");
  if (id % 13 == 0) {
    f->Resp.Header.add("X-Frame-Options", "DENY");
    f->Resp.Header.add("X-Frame-Options", "SAMEORIGIN");
  }
  f->Resp.Body = host % 4 == 0 ? std::string(600, 'x') : id % 23 == 0 ? "{\"items\": [1, 2" : "{\"items\": [1, 2, 3]}";
  f->Req.Body = f->Req.Method == "POST" ? "{\"q\": 1}" : "";
  f->Duration = std::chrono::milliseconds(id % 97 == 0 ? 4000 : 20 + id % 180);
  f->Timing.Wait = f->Duration / 2;
  return f;
}

}  // namespace pelwin::bench
