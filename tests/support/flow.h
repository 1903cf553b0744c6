// A captured flow for a test, said in one line: only what the test is about
// is set, the rest keeps the Flow's defaults.
//
//   auto f = FlowBuilder(3).get("https://example.org/a").status(302)
//                .respHeader("Location", "/b").ptr();
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/url.h"
#include "capture/flow.h"

namespace pelwin::testing {

class FlowBuilder {
 public:
  explicit FlowBuilder(int64_t id = 1) { f_.ID = id; }

  FlowBuilder& id(int64_t v) { return set(f_.ID, v); }
  FlowBuilder& method(std::string v) { return set(f_.Req.Method, std::move(v)); }
  // The request URL; a text that does not parse fails the test.
  FlowBuilder& url(std::string_view text) {
    auto u = base::Url::parse(text);
    EXPECT_TRUE(u) << text;
    if (u) f_.Req.URL = std::move(*u);
    return *this;
  }
  // The request URL and the scheme it names.
  FlowBuilder& urlWithScheme(std::string_view text) {
    url(text);
    if (f_.Req.URL) f_.Scheme = f_.Req.URL->scheme;
    return *this;
  }
  FlowBuilder& url(std::optional<base::Url> u) { return set(f_.Req.URL, std::move(u)); }
  // The request target as an imported file may hold it: the URL when it
  // parses, else kept as written.
  FlowBuilder& target(std::string_view text) {
    if (auto u = base::Url::parse(text)) {
      f_.Req.URL = std::move(*u);
    } else {
      f_.Req.RawURL = std::string(text);
    }
    return *this;
  }
  FlowBuilder& get(std::string_view text) { return method("GET").url(text); }
  FlowBuilder& scheme(std::string v) { return set(f_.Scheme, std::move(v)); }
  FlowBuilder& client(std::string ip) { return set(f_.ClientIP, std::move(ip)); }
  FlowBuilder& server(std::string ip) { return set(f_.ServerIP, std::move(ip)); }
  FlowBuilder& started(base::Time t) { return set(f_.Started, t); }
  FlowBuilder& duration(base::Duration d) { return set(f_.Duration, d); }
  FlowBuilder& timing(capture::Timing t) { return set(f_.Timing, t); }
  FlowBuilder& error(std::string text) { return set(f_.Error, std::move(text)); }
  FlowBuilder& proto(std::string v) { return proto(v, v); }
  FlowBuilder& proto(std::string req, std::string resp) {
    f_.Req.Proto = std::move(req);
    f_.Resp.Proto = std::move(resp);
    return *this;
  }
  FlowBuilder& reqHeader(std::string_view name, std::string value) {
    f_.Req.Header.add(name, std::move(value));
    return *this;
  }
  FlowBuilder& reqBody(std::string v) { return set(f_.Req.Body, std::move(v)); }
  FlowBuilder& status(int code) { return set(f_.Resp.StatusCode, code); }
  FlowBuilder& respHeader(std::string_view name, std::string value) {
    f_.Resp.Header.add(name, std::move(value));
    return *this;
  }
  FlowBuilder& respBody(std::string v) { return set(f_.Resp.Body, std::move(v)); }

  capture::Flow build() const { return f_; }
  std::shared_ptr<capture::Flow> ptr() const { return std::make_shared<capture::Flow>(f_); }

 private:
  template <class T, class V>
  FlowBuilder& set(T& field, V&& v) {
    field = std::forward<V>(v);
    return *this;
  }

  capture::Flow f_;
};

}  // namespace pelwin::testing

namespace pelwin {
using testing::FlowBuilder;
}  // namespace pelwin
