#include "session/session.h"

#include <gtest/gtest.h>

#include "support/flow.h"

namespace pelwin::session {
namespace session_test {

using capture::Flow;

base::Url url(std::string scheme, std::string host, std::string path) {
  base::Url u;
  u.scheme = std::move(scheme);
  u.host = std::move(host);
  u.path = std::move(path);
  return u;
}

std::shared_ptr<Flow> flow(int64_t id, std::string client, std::optional<base::Url> u,
                           std::vector<std::string> setCookies = {}, std::string serverIP = "") {
  FlowBuilder b(id);
  b.client(std::move(client)).server(std::move(serverIP)).url(std::move(u));
  for (auto& c : setCookies) b.respHeader("Set-Cookie", std::move(c));
  return b.ptr();
}

std::vector<std::string> names(const std::vector<base::Cookie>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.name + "=" + c.value);
  return out;
}

TEST(Set, SessionKeysAndNumbers) {
  Set set;
  Session* a = set.Assign(flow(1, "10.0.0.7", url("https", "a.test", "/")));
  Session* har1 = set.Assign(flow(2, "", url("https", "a.test", "/")));
  auto f3 = flow(3, "", std::nullopt);  // from another imported file
  Session* har2 = set.Assign(f3);
  EXPECT_EQ(a->ID, "s1");
  EXPECT_EQ(har1->ID, "s2");
  EXPECT_EQ(har1, har2);
  EXPECT_FALSE(a->Clientless());
  EXPECT_TRUE(har1->Clientless());
  EXPECT_EQ(har1->Flows.size(), 2u);
  EXPECT_TRUE(har1->ExpectedCookies(*har1->Flows[1]).empty());

  // Re-assigning a held number changes nothing.
  auto again = flow(1, "10.0.0.7", url("https", "a.test", "/"), {"x=1"});
  EXPECT_EQ(set.Assign(again), a);
  EXPECT_EQ(a->Flows.size(), 1u);
  EXPECT_TRUE(a->Jar.cookies(url("https", "a.test", "/")).empty());

  // Removing the last flow of a session gives it back; numbers keep rising.
  auto b = flow(4, "10.0.0.8", url("https", "b.test", "/"));
  Session* sb = set.Assign(b);
  EXPECT_EQ(sb->ID, "s3");
  std::unique_ptr<Session> gone = set.Remove(b);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->ID, "s3");
  EXPECT_EQ(set.Sessions().size(), 2u);
  EXPECT_EQ(set.Assign(flow(5, "10.0.0.9", std::nullopt))->ID, "s4");
  EXPECT_EQ(set.Remove(flow(99, "10.0.0.7", std::nullopt)), nullptr);
  EXPECT_EQ(set.Remove(f3), nullptr);  // the har session still holds flow 2
}

TEST(Set, ExpectedCookiesComeFromEarlierResponses) {
  Set set;
  auto f1 = flow(1, "10.0.0.1", url("https", "www.example.com", "/app/login"),
                 {"SID=abc; Path=/", "bad cookie line", "tld=1; Domain=com"});
  auto f2 = flow(2, "10.0.0.1", url("https", "www.example.com", "/app/home"));
  auto f3 = flow(3, "10.0.0.1", url("https", "other.com", "/"));
  Session* s = set.Assign(f1);
  set.Assign(f2);
  set.Assign(f3);
  EXPECT_TRUE(s->ExpectedCookies(*f1).empty());  // never its own
  // Longer paths go first: tld has the default path /app.
  EXPECT_EQ(names(s->ExpectedCookies(*f2)), (std::vector<std::string>{"tld=1", "SID=abc"}));
  // Without a public-suffix list a bare top-level Domain is stored, but the
  // jar files it under the setting host's last two labels.
  EXPECT_TRUE(s->ExpectedCookies(*f3).empty());
  EXPECT_EQ(respCookies(*f1).size(), 2u);
}

TEST(Session, HostsAndServerAddresses) {
  Set set;
  auto f1 = flow(1, "10.0.0.1", url("https", "API.test", "/a"), {}, "192.0.2.1");
  auto f2 = flow(2, "10.0.0.1", url("HTTPS", "api.test", "/b"), {}, "192.0.2.1");
  auto f3 = flow(3, "10.0.0.1", url("https", "api.test:8443", "/c"), {}, "");
  auto f4 = flow(4, "10.0.0.1", std::nullopt);
  Session* s = nullptr;
  for (auto& f : {f1, f2, f3, f4}) s = set.Assign(f);
  EXPECT_EQ(s->Hosts(), (std::vector<std::string>{"https://api.test", "https://api.test:8443"}));
  EXPECT_EQ(s->FlowsForHost("https://api.test").size(), 2u);
  EXPECT_EQ(s->ServerIPs("https://api.test"), (std::vector<std::string>{"192.0.2.1"}));
  EXPECT_TRUE(s->ServerIPs("https://api.test:8443").empty());
  EXPECT_EQ(set.Remove(f3), nullptr);
  EXPECT_EQ(s->Hosts(), (std::vector<std::string>{"https://api.test"}));
  EXPECT_TRUE(s->FlowsForHost("https://api.test:8443").empty());
  EXPECT_TRUE(s->ServerIPs("https://api.test:8443").empty());
  EXPECT_TRUE(s->FlowsForHost("https://nowhere").empty());
  EXPECT_EQ(s->Flows.size(), 3u);
}

}  // namespace
}  // namespace pelwin::session
