// Request and response breakpoints, and the handshake that holds a proxied
// message until the window lets it go, possibly with an edited header. The
// proxy asks the registry once per message; the window owns the list and
// answers the hits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/header.h"

namespace pelwin::bp {

using Kind = std::string;
inline constexpr std::string_view kRequest = "request";
inline constexpr std::string_view kResponse = "response";

// Empty Host, Path or Method match anything. Host and Method are compared
// without regard to case, Host whole (port included); Path is a
// case-sensitive prefix.
struct Breakpoint {
  int ID = 0;
  bp::Kind Kind;
  std::string Host;
  std::string Path;
  std::string Method;
  bool Enabled = false;

  bool operator==(const Breakpoint&) const = default;
};

// One paused message. It is created paused and released by the first
// Continue; one that is never continued keeps its connection paused.
class Hit {
 public:
  int64_t ID = 0;      // from 1, counted over the whole registry
  Breakpoint BP;       // the breakpoint that matched, as it was then
  std::string Method;  // of the request
  std::string Host;    // the URL's host, with a port when the URL has one
  std::string Path;
  int Status = 0;      // the response status; 0 for a request
  // A copy of the paused message's header as it was at the pause: the
  // window may keep the hit after it was continued, and the message goes on
  // without it. Changes go back through Continue.
  base::Header Header;

  // Blocks until the reply, without a time limit. A header replaces the
  // paused message's whole header; none leaves it as it is.
  std::optional<base::Header> Wait();
  // Gives the reply; never blocks, also before anybody waits. Only the
  // first call counts.
  void Continue(std::optional<base::Header> reply);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;   // a reply was given
  bool ready_ = false;  // the reply is in the slot and not yet taken
  std::optional<base::Header> reply_;
};

class Registry {
 public:
  using HitFunc = std::function<void(const std::shared_ptr<bp::Hit>&)>;

  // Called for every hit on the paused message's own task, outside the
  // registry's lock, so it may call back into the registry. It must not
  // block: it hands the hit over and returns.
  void OnHit(HitFunc f);

  // Appends an enabled breakpoint with the next number; the fields are
  // kept exactly as given. Returns a copy.
  Breakpoint Add(bp::Kind kind, std::string host, std::string path, std::string method);
  void Remove(int id);
  void SetEnabled(int id, bool on);
  // Copies, in the order they were added.
  std::vector<Breakpoint> List() const;

  // The hit for a message when the first enabled breakpoint that matches
  // it, in the order they were added, exists and a callback is set; null
  // otherwise, and the message goes on.
  std::shared_ptr<bp::Hit> Hit(std::string_view kind, std::string_view method, std::string_view host,
                               std::string_view path, int status, const base::Header& header);

 private:
  mutable std::mutex mu_;
  std::vector<Breakpoint> bps_;
  int nextID_ = 0;       // the last breakpoint number given
  int64_t nextHit_ = 0;  // the last hit number given
  HitFunc onHit_;
};

// An empty registry without a callback, shared by the proxy and the window.
std::shared_ptr<Registry> New();

}  // namespace pelwin::bp
