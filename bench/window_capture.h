// The capture the window's benchmarks work on: a full store of 5000 flows
// from 50 clients to 200 hosts, diagnosed by the program's own rules, as
// the snapshot the window takes on every change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "rules/rules.h"
#include "store/store.h"
#include "ui/model/model.h"

namespace bench {

inline std::shared_ptr<pelwin::capture::Flow> makeFlow(int64_t id) {
  using pelwin::capture::Flow;
  using namespace std::chrono_literals;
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

// The store's snapshot lists, shared and immutable, as the window takes
// them on every change.
struct Capture {
  pelwin::ui::FlowList flows;
  pelwin::diag::IssueList issues;
  pelwin::store::SessionList sessions;
};

inline const Capture& capture() {
  static const Capture c = [] {
    pelwin::rules::RegisterAll();
    pelwin::store::Store st(5000);
    for (int64_t id = 1; id <= 5000; ++id) st.Add(makeFlow(id));
    pelwin::store::SnapshotData snap = st.Snapshot();
    return Capture{std::move(snap.Flows), std::move(snap.Issues), std::move(snap.Sessions)};
  }();
  return c;
}

}  // namespace bench
