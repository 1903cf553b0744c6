#include "session/session.h"

#include <algorithm>

#include "base/strings.h"

namespace pelwin::session {
namespace {

// What places a record in its session and among the session's hosts.
struct keys {
  std::string session;
  std::string host;  // empty without a URL
};

const keys& keysOf(const FlowPtr& f) {
  return capture::factsOf<keys>(f, [](const capture::Flow& r) {
    return keys{
        .session = r.ClientIP.empty() ? "har" : "client:" + r.ClientIP,
        .host = r.Req.URL ? hostKey(*r.Req.URL) : std::string(),
    };
  });
}

template <class List>
void removeFlow(List& flows, int64_t id) {
  auto it = std::find_if(flows.begin(), flows.end(), [&](const FlowPtr& p) { return p->ID == id; });
  if (it != flows.end()) flows.erase(it);
}

void removeString(std::vector<std::string>& list, const std::string& s) {
  auto it = std::find(list.begin(), list.end(), s);
  if (it != list.end()) list.erase(it);
}

}  // namespace

std::string hostKey(const base::Url& u) { return base::toLower(u.scheme + "://" + u.host); }

const std::string& hostKeyOf(const FlowPtr& f) { return keysOf(f).host; }

std::vector<base::Cookie> respCookies(const capture::Flow& f) {
  std::vector<base::Cookie> out;
  for (const std::string& line : f.Resp.Header.values("Set-Cookie")) {
    if (auto c = base::parseSetCookie(line)) out.push_back(std::move(*c));
  }
  return out;
}

Session::Session(std::string id, const Clock& clock) : ID(std::move(id)), Jar(clock) {}

std::vector<base::Cookie> Session::ExpectedCookies(const capture::Flow& f) const {
  auto it = expected.find(f.ID);
  if (it == expected.end()) return {};
  return it->second;
}

const hostState* Session::host(const std::string& hostKey) const {
  auto it = hosts.find(hostKey);
  return it == hosts.end() ? nullptr : &it->second;
}

std::vector<FlowPtr> Session::FlowsForHost(const std::string& hostKey) const {
  const hostState* h = host(hostKey);
  if (h == nullptr) return {};
  return {h->flows.begin(), h->flows.end()};
}

std::vector<std::string> Session::ServerIPs(const std::string& hostKey) const {
  const hostState* h = host(hostKey);
  if (h == nullptr) return {};
  return h->serverIPs;
}

void Session::addHost(const FlowPtr& f) {
  if (!f->Req.URL) return;
  const std::string& k = hostKeyOf(f);
  auto [it, inserted] = hosts.try_emplace(k);
  if (inserted) hostOrder.push_back(k);
  hostState& h = it->second;
  h.flows.push_back(f);
  if (!f->ServerIP.empty() && std::find(h.serverIPs.begin(), h.serverIPs.end(), f->ServerIP) == h.serverIPs.end()) {
    h.serverIPs.push_back(f->ServerIP);
  }
}

void Session::remove(const FlowPtr& f) {
  if (auto it = std::find_if(Flows.begin(), Flows.end(), [&](const FlowPtr& p) { return p->ID == f->ID; });
      it != Flows.end()) {
    if (!(*it)->ClientIP.empty()) --withClient_;
    Flows.erase(it);
  }
  expected.erase(f->ID);
  // A flow is listed only under the host of its own URL.
  if (!f->Req.URL) return;
  const std::string& k = hostKeyOf(f);
  auto it = hosts.find(k);
  if (it == hosts.end()) return;
  removeFlow(it->second.flows, f->ID);
  if (it->second.flows.empty()) {
    removeString(hostOrder, k);
    hosts.erase(it);
  }
}

Set::Set(Clock clock) : clock_(clock ? std::move(clock) : Clock(base::Time::now)) {}

Session* Set::Assign(const FlowPtr& f) {
  auto [it, inserted] = byKey_.try_emplace(keysOf(f).session);
  if (inserted) {
    ++nextID_;
    it->second = std::make_unique<Session>("s" + std::to_string(nextID_), clock_);
    order_.push_back(it->second.get());
  }
  Session* s = it->second.get();
  if (s->expected.contains(f->ID)) return s;
  s->expected[f->ID] = f->Req.URL ? s->Jar.cookies(*f->Req.URL) : std::vector<base::Cookie>{};
  s->Flows.push_back(f);
  if (!f->ClientIP.empty()) ++s->withClient_;
  s->addHost(f);
  if (f->Req.URL) {
    std::vector<base::Cookie> cookies = respCookies(*f);
    if (!cookies.empty()) s->Jar.setCookies(*f->Req.URL, cookies);
  }
  return s;
}

const Session* Set::SessionOf(const FlowPtr& f) const {
  // Flow numbers are unique within a store, so at most one session holds
  // this one; its own key names it unless the record changed client.
  if (auto it = byKey_.find(keysOf(f).session); it != byKey_.end() && it->second->expected.contains(f->ID)) {
    return it->second.get();
  }
  for (const Session* s : order_) {
    if (s->expected.contains(f->ID)) return s;
  }
  return nullptr;
}

std::unique_ptr<Session> Set::Remove(const FlowPtr& f) {
  const Session* owner = SessionOf(f);
  if (owner == nullptr) return nullptr;
  auto it = byKey_.find(keysOf(f).session);
  if (it == byKey_.end() || it->second.get() != owner) {
    it = std::find_if(byKey_.begin(), byKey_.end(), [&](const auto& e) { return e.second.get() == owner; });
  }
  Session* s = it->second.get();
  s->remove(f);
  if (!s->Flows.empty()) return nullptr;
  std::unique_ptr<Session> gone = std::move(it->second);
  byKey_.erase(it);
  order_.erase(std::find(order_.begin(), order_.end(), s));
  return gone;
}

}  // namespace pelwin::session
