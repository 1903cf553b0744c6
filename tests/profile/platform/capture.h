// Recorded sessions written in code the way a HAR file lists them: one
// entry per exchange, in order, with the headers that matter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "capture/flow.h"
#include "diag/diag.h"
#include "profile/platform/platform.h"
#include "rules/rules.h"
#include "session/session.h"
#include "store/store.h"
#include "support/flow.h"

namespace pelwin::diag {
inline void PrintTo(const Issue& i, std::ostream* os) {
  *os << "{" << i.Code << " sev=" << i.Severity << " flow=" << i.FlowID << " session=" << i.SessionID
      << " key=" << i.Key << "\n  title=" << i.Title << "\n  detail=" << i.Detail << "\n  hint=" << i.Hint << "}";
}
}  // namespace pelwin::diag

namespace pelwin::platform {
inline void PrintTo(const CASStep& s, std::ostream* os) {
  *os << "{" << s.Label << ", " << s.FlowID << ", " << s.Text << (s.Bad ? ", bad}" : "}");
}
inline void PrintTo(const Triad& t, std::ostream* os) {
  *os << "{" << t.role << " | " << t.org << " | " << t.collabSpace << (t.preferred ? ", preferred" : "")
      << (t.ok ? ", ok}" : "}");
}
inline void PrintTo(const Context& c, std::ostream* os) {
  *os << "{" << c.Role << " | " << c.Org << " | " << c.CollabSpace << ", tenant=" << c.Tenant
      << (c.Preferred ? ", preferred" : "") << ", raw=" << c.Raw << "}";
}
}  // namespace pelwin::platform

namespace pelwin::platform::testing {

using capture::Flow;

// A handle on one entry of a capture, for adding headers.
class Entry {
 public:
  explicit Entry(std::shared_ptr<Flow> f) : f_(std::move(f)) {}

  Entry& location(std::string v) { return resp("Location", std::move(v)); }
  Entry& setCookie(std::string v) { return resp("Set-Cookie", std::move(v)); }
  Entry& cookie(std::string v) { return req("Cookie", std::move(v)); }
  Entry& req(std::string_view name, std::string v) {
    f_->Req.Header.add(name, std::move(v));
    return *this;
  }
  Entry& resp(std::string_view name, std::string v) {
    f_->Resp.Header.add(name, std::move(v));
    return *this;
  }
  Entry& status(int code) {
    f_->Resp.StatusCode = code;
    return *this;
  }

 private:
  std::shared_ptr<Flow> f_;
};

// The exchanges of one client, numbered 1, 2, ... in the order added. An
// empty client address stands for a HAR file from another tool.
class Capture {
 public:
  explicit Capture(std::string client = "10.20.30.40") : client_(std::move(client)) {}

  Entry add(std::string method, std::string_view url, int status) {
    const auto id = static_cast<int64_t>(flows_.size()) + 1;
    auto f = FlowBuilder(id)
                 .started(base::Time::fromUnix(1700000000 + id, 0))
                 .client(client_)
                 .method(std::move(method))
                 .proto("HTTP/1.1")
                 .urlWithScheme(url)
                 .status(status)
                 .ptr();
    flows_.push_back(f);
    return Entry(f);
  }
  Entry get(std::string_view url, int status) { return add("GET", url, status); }

  std::vector<FlowPtr> flows() const { return {flows_.begin(), flows_.end()}; }

  // The issues a store files for the capture, only the profile's own.
  std::vector<diag::Issue> storeIssues() const {
    rules::RegisterAll();
    store::Store st(5000);
    for (const auto& f : flows_) st.Add(std::make_shared<Flow>(*f));
    std::vector<diag::Issue> out;
    for (const diag::Issue& i : st.Snapshot().Issues) {
      if (i.Code.starts_with("cas.") || i.Code.starts_with("ctx.") || i.Code.starts_with("csrf.")) {
        out.push_back(i);
      }
    }
    return out;
  }

  // The capture's session, for calling one rule on its own.
  struct Sessions {
    std::unique_ptr<session::Set> set = std::make_unique<session::Set>();
    session::Session* s = nullptr;
  };
  Sessions session() const {
    Sessions out;
    for (const auto& f : flows_) out.s = out.set->Assign(f);
    return out;
  }

 private:
  std::string client_;
  std::vector<std::shared_ptr<Flow>> flows_;
};

}  // namespace pelwin::platform::testing
