#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "bp/bp.h"

namespace pelwin::bp {
namespace {

bool matches(const Breakpoint& b, std::string_view kind, std::string_view method,
             std::string_view host, std::string_view path) {
  if (b.Kind != kind) return false;
  if (!b.Host.empty() && !base::equalFold(b.Host, host)) return false;
  if (!b.Path.empty() && !path.starts_with(b.Path)) return false;
  if (!b.Method.empty() && !base::equalFold(b.Method, method)) return false;
  return true;
}

}  // namespace

std::optional<base::Header> Hit::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return ready_; });
  ready_ = false;
  return std::move(reply_);
}

void Hit::Continue(std::optional<base::Header> reply) {
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    reply_ = std::move(reply);
    ready_ = true;
  }
  cv_.notify_all();
}

void Registry::OnHit(HitFunc f) {
  std::lock_guard lock(mu_);
  onHit_ = std::move(f);
}

Breakpoint Registry::Add(bp::Kind kind, std::string host, std::string path, std::string method) {
  std::lock_guard lock(mu_);
  ++nextID_;
  bps_.push_back(Breakpoint{.ID = nextID_,
                            .Kind = std::move(kind),
                            .Host = std::move(host),
                            .Path = std::move(path),
                            .Method = std::move(method),
                            .Enabled = true});
  return bps_.back();
}

void Registry::Remove(int id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(bps_.begin(), bps_.end(), [id](const Breakpoint& b) { return b.ID == id; });
  if (it != bps_.end()) bps_.erase(it);
}

void Registry::SetEnabled(int id, bool on) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(bps_.begin(), bps_.end(), [id](const Breakpoint& b) { return b.ID == id; });
  if (it != bps_.end()) it->Enabled = on;
}

std::vector<Breakpoint> Registry::List() const {
  std::lock_guard lock(mu_);
  return bps_;
}

std::shared_ptr<bp::Hit> Registry::Hit(std::string_view kind, std::string_view method,
                                       std::string_view host, std::string_view path, int status,
                                       const base::Header& header) {
  std::shared_ptr<bp::Hit> h;
  HitFunc cb;
  {
    std::lock_guard lock(mu_);
    if (!onHit_) return nullptr;
    auto it = std::find_if(bps_.begin(), bps_.end(), [&](const Breakpoint& b) {
      return b.Enabled && matches(b, kind, method, host, path);
    });
    if (it == bps_.end()) return nullptr;
    h = std::make_shared<bp::Hit>();
    h->ID = ++nextHit_;
    h->BP = *it;
    h->Method = method;
    h->Host = host;
    h->Path = path;
    h->Status = status;
    cb = onHit_;
  }
  // Copied outside the lock: a header may be large, and other connections
  // ask the registry meanwhile.
  h->Header = header;
  // The window may call back into the registry from the callback.
  cb(h);
  return h;
}

std::shared_ptr<Registry> New() { return std::make_shared<Registry>(); }

}  // namespace pelwin::bp
