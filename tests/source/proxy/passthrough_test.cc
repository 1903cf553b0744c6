#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "source/proxy/action.h"
#include "source/proxy/allowlist.h"
#include "source/proxy/logger.h"

namespace pelwin::proxy {
namespace passthrough_test {

TEST(Allowlist, Matches) {
  auto list = NewAllowlist({"  Example.COM ", "", "   ", ".pinned.org", "10.0.0.1", "::1", "withport.net:443"});
  struct Case {
    const char* target;
    bool want;
  };
  std::vector<Case> cases = {
      {"example.com:443", true},
      {"EXAMPLE.com:8443", true},
      {"api.example.com:443", true},
      {"deep.api.example.com:1", true},
      {"badexample.com:443", false},
      {"example.com.evil:443", false},
      {"example.com", true},      // no port: compared whole
      {"pinned.org:443", false},  // a leading dot covers subdomains only
      {"www.pinned.org:443", true},
      {"10.0.0.1:443", true},
      {"[::1]:443", true},     // brackets and port go
      {"[::1]", false},        // cannot be split: compared with its brackets
      {"withport.net:443", false},  // entries carry no port
      {"", false},
      {":443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list->Matches(c.target), c.want) << c.target;

  list->Set({"  ", ""});
  EXPECT_FALSE(list->Matches("example.com:443"));
  list->Set({"new.host"});
  EXPECT_TRUE(list->Matches("a.new.host:443"));
  EXPECT_FALSE(NewAllowlist()->Matches("example.com:443"));
}

TEST(Allowlist, SetWhileOthersMatch) {
  auto list = NewAllowlist({"a.test"});
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) (void)list->Matches("x.a.test:443");
  });
  for (int i = 0; i < 2000; ++i) list->Set({i % 2 ? "a.test" : "b.test"});
  stop = true;
  reader.join();
}

TEST(Action, ParseAndBuild) {
  struct Case {
    const char* value;
    const char* action;
    int64_t from;
  };
  std::vector<Case> cases = {
      {"replay; from=42", "replay", 42},
      {"  replay; from=42 \t", "replay", 42},
      {"replay; from= 7 ", "replay", 7},
      {"replay; from=+5", "replay", 5},
      {"replay;from=5", "", 0},
      {"Replay; from=5", "", 0},
      {"replay; from=0", "", 0},
      {"replay; from=-3", "", 0},
      {"replay; from=12abc", "", 0},
      {"replay; from=99999999999999999999", "", 0},
      {"replay; from=", "", 0},
      {"compose", "compose", 0},
      {"  compose  ", "compose", 0},
      {"Compose", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    Action a = ParseAction(c.value);
    EXPECT_EQ(a.action, c.action) << c.value;
    EXPECT_EQ(a.from, c.from) << c.value;
  }
  EXPECT_EQ(ReplayActionValue(12), "replay; from=12");
  EXPECT_EQ(ParseAction(ReplayActionValue(9007199254740993)).from, 9007199254740993);
  EXPECT_EQ(ActionHeader, "X-Pelwin-Action");
}

constexpr std::string_view kHandshake = "[%03d] WARN: Cannot handshake client %v %v\n";
const std::regex kStamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl - pos));
    pos = nl == std::string::npos ? s.size() : nl + 1;
  }
  return out;
}

// A line without its date and time, which must be there.
std::string unstamped(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(line, m, kStamp)) << line;
  return m.empty() ? line : line.substr(static_cast<size_t>(m.length(0)));
}

TEST(Logger, OneRefusalPerHostAndNothingForOtherHandshakeFailures) {
  std::vector<std::pair<std::string, std::string>> rejects;
  gpLogger log([&](const std::string& host, const base::Error& err) { rejects.emplace_back(host, err.text()); });
  base::Error unknownCA("remote error: tls: unknown certificate authority");
  ::testing::internal::CaptureStderr();
  for (int64_t i = 1; i <= 3; ++i) {
    engine::LogArg args[] = {i, std::string("example.com:443"), unknownCA};
    log.Printf(kHandshake, args);
  }
  engine::LogArg other[] = {int64_t{4}, std::string("example.com:8443"), std::string("remote error: tls: bad certificate")};
  log.Printf(kHandshake, other);
  engine::LogArg gone[] = {int64_t{5}, std::string("quiet.test:443"), base::Error("EOF")};
  log.Printf(kHandshake, gone);
  engine::LogArg plain[] = {int64_t{6}, std::string("quiet.test:443"),
                            base::Error("tls: first record does not look like a TLS handshake")};
  log.Printf(kHandshake, plain);
  std::string out = ::testing::internal::GetCapturedStderr();

  auto got = splitLines(out);
  ASSERT_EQ(got.size(), 2u) << out;
  EXPECT_EQ(unstamped(got[0]),
            "example.com refused Pelwin's certificate (remote error: tls: unknown certificate authority): the client "
            "does not trust the Pelwin CA (restart it if the CA was just installed) or pins its own certificate (add "
            "the host to the passthrough list)");
  EXPECT_EQ(unstamped(got[1]).rfind("example.com:8443 refused Pelwin's certificate (remote error: tls: bad certificate)", 0), 0u);
  std::vector<std::pair<std::string, std::string>> want = {
      {"example.com", "remote error: tls: unknown certificate authority"},
      {"example.com:8443", "remote error: tls: bad certificate"}};
  EXPECT_EQ(rejects, want);
}

TEST(Logger, SimultaneousRefusalsMakeOneMessage) {
  std::atomic<int> calls{0};
  gpLogger log([&](const std::string&, const base::Error&) { ++calls; });
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      engine::LogArg args[] = {int64_t{t}, std::string("race.test:443"), base::Error("remote error: tls: bad certificate")};
      log.Printf(kHandshake, args);
    });
  }
  for (auto& t : threads) t.join();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(splitLines(out).size(), 1u) << out;
  EXPECT_EQ(calls.load(), 1);
}

TEST(Logger, OtherWarningsPassThroughWithTheirArguments) {
  gpLogger log;  // no callback: refusals are still told
  ::testing::internal::CaptureStderr();
  engine::LogArg dial[] = {int64_t{7}, std::string("x.test:443"), base::Error("dial tcp: lookup x.test: no such host")};
  log.Printf("[%03d] WARN: Error dialing to %s: %s\n", dial);
  engine::LogArg two[] = {int64_t{65535}, base::Error("EOF")};
  log.Printf("[%03d] WARN: Cannot read response from mitm'd server %v\n", two);
  // Two arguments after the number are not a handshake report.
  engine::LogArg odd[] = {int64_t{8}, std::string("h:443")};
  log.Printf("[%03d] WARN: Cannot handshake client %v\n", odd);
  engine::LogArg refusal[] = {int64_t{9}, std::string("x.test:443"), std::string("remote error: tls: bad certificate")};
  log.Printf(kHandshake, refusal);
  std::string out = ::testing::internal::GetCapturedStderr();
  auto got = splitLines(out);
  ASSERT_EQ(got.size(), 4u) << out;
  EXPECT_EQ(unstamped(got[0]), "[007] WARN: Error dialing to x.test:443: dial tcp: lookup x.test: no such host");
  EXPECT_EQ(unstamped(got[1]), "[65535] WARN: Cannot read response from mitm'd server EOF");
  EXPECT_EQ(unstamped(got[2]), "[008] WARN: Cannot handshake client h:443");
  EXPECT_EQ(unstamped(got[3]).rfind("x.test refused Pelwin's certificate (remote error: tls: bad certificate): ", 0), 0u);
}

TEST(Logger, FormatsLikeGo) {
  struct Case {
    std::string format;
    std::vector<engine::LogArg> args;
    std::string want;
  };
  std::vector<Case> cases = {
      {"[%03d] %s", {int64_t{5}, std::string("x")}, "[005] x"},
      {"%5d|%-4d|%d%%", {int64_t{-42}, int64_t{7}, int64_t{100}}, "  -42|7   |100%"},
      {"%q %v", {std::string("a\"b"), base::Error("boom")}, "\"a\\\"b\" boom"},
      {"%d %s", {int64_t{1}}, "1 %!s(MISSING)"},
      {"%d", {std::string("x")}, "%!d(string=x)"},
      {"%s", {std::string("a"), int64_t{2}}, "a%!(EXTRA int64=2)"},
      {"100%", {}, "100%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::formatf(c.format, c.args), c.want) << c.format;
}

}  // namespace
}  // namespace pelwin::proxy
