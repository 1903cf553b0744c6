// Client sessions: every flow belongs to the session of its client address
// (or to the one "har" session of flows without one). Each session replays
// its flows' cookie traffic through a jar of its own, so the rules can
// compare what a browser should have sent with what it did send.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cookie.h"
#include "base/time.h"
#include "capture/flow.h"
#include "session/jar.h"

namespace pelwin::session {

using capture::FlowPtr;
using Clock = std::function<base::Time()>;

struct hostState {
  std::deque<FlowPtr> flows;          // in assignment order
  std::vector<std::string> serverIPs; // distinct, non-empty, first seen first
};

class Session {
 public:
  Session(std::string id, const Clock& clock);

  std::string ID;
  std::deque<FlowPtr> Flows;  // in assignment order
  session::Jar Jar;
  // The cookies the jar would have sent with each flow's request, taken
  // before the flow's own response cookies were stored.
  std::unordered_map<int64_t, std::vector<base::Cookie>> expected;
  std::unordered_map<std::string, hostState> hosts;
  std::vector<std::string> hostOrder;

  std::vector<base::Cookie> ExpectedCookies(const capture::Flow& f) const;
  std::vector<std::string> Hosts() const { return hostOrder; }
  // True when no flow of the session has a client address.
  bool Clientless() const { return withClient_ == 0; }
  std::vector<FlowPtr> FlowsForHost(const std::string& hostKey) const;
  std::vector<std::string> ServerIPs(const std::string& hostKey) const;

  // Borrowing forms of the accessors above for rules on hot paths.
  const hostState* host(const std::string& hostKey) const;

 private:
  friend class Set;
  void addHost(const FlowPtr& f);
  void remove(const FlowPtr& f);
  size_t withClient_ = 0;  // flows with a client address
};

// All sessions of one store. Not locked: the store serialises every use.
class Set {
 public:
  explicit Set(Clock clock = {});
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Puts the flow into its session, creating the session when needed.
  Session* Assign(const FlowPtr& f);
  // Takes the flow out of its session; gives the session only when the flow
  // was its last one (the session is then gone from the set, and the caller
  // owns what is left of it).
  std::unique_ptr<Session> Remove(const FlowPtr& f);
  std::vector<Session*> Sessions() const { return order_; }
  // The session that holds the flow, or none.
  const Session* SessionOf(const FlowPtr& f) const;

 private:
  Clock clock_;
  std::unordered_map<std::string, std::unique_ptr<Session>> byKey_;
  std::vector<Session*> order_;
  int64_t nextID_ = 0;
};

// "scheme://host[:port]" lower-cased: sessions group hosts by it and the
// profile and the window use the same key.
std::string hostKey(const base::Url& u);
// The host key of the record's request URL, kept with the record
// (capture::factsOf); empty when the record has no URL.
const std::string& hostKeyOf(const FlowPtr& f);

// The Set-Cookie lines of a response that parse, in header order.
std::vector<base::Cookie> respCookies(const capture::Flow& f);

}  // namespace pelwin::session
