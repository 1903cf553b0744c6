// Export preparation: a fresh diagnosis in a private store, over redacted
// copies or over the records themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

#include "export/export.h"
#include "export/har.h"
#include "source/har/har.h"
#include "support/flow.h"

namespace pelwin::exporter {
namespace prepare_test {

std::shared_ptr<capture::Flow> flow(int64_t id, std::string client, std::string url, int status) {
  return FlowBuilder(id)
      .started(base::Time::fromUnix(1700000000 + id, 0))
      .client(std::move(client))
      .method("GET")
      .urlWithScheme(url)
      .status(status)
      .ptr();
}

std::vector<std::string> codes(const Prepared& p) {
  std::vector<std::string> out;
  for (const diag::Issue& i : p.Issues) out.push_back(i.Code);
  return out;
}

TEST(Prepare, WithoutRedactionUsesTheRecords) {
  std::vector<capture::FlowPtr> in = {
      flow(1, "10.0.0.1", "https://a.example.com/x", 200),
      flow(2, "10.0.0.2", "https://b.example.com/y", 503),
      flow(3, "10.0.0.1", "https://c.example.com/z", 200),
  };
  Prepared p = Prepare(in, false);
  EXPECT_FALSE(p.Redacted);
  ASSERT_EQ(p.Flows.size(), 3u);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(p.Flows[i], in[i]);
  ASSERT_EQ(p.Sessions.size(), 2u);
  EXPECT_EQ(p.Sessions[0].ID, "s1");
  EXPECT_EQ(p.Sessions[0].Flows, (std::vector<capture::FlowPtr>{in[0], in[2]}));
  EXPECT_EQ(p.Sessions[0].Hosts, (std::vector<std::string>{"https://a.example.com", "https://c.example.com"}));
  EXPECT_EQ(p.Sessions[1].ID, "s2");
  EXPECT_EQ(p.Sessions[1].Flows, (std::vector<capture::FlowPtr>{in[1]}));
  EXPECT_EQ(codes(p), (std::vector<std::string>{"upstream.failed"}));

  EXPECT_TRUE(Prepare({}, true).Flows.empty());
}

// Two imported files that both number from 1: the later record is renumbered
// in a copy, and the caller's records keep their numbers.
TEST(Prepare, CollidingNumbersAreRenumberedInACopy) {
  auto a = flow(7, "", "https://a.example.com/", 200);
  auto b = flow(7, "", "https://b.example.com/", 200);
  auto c = flow(8, "", "https://c.example.com/", 200);
  std::vector<capture::FlowPtr> in = {a, b, c, a};
  Prepared p = Prepare(in, false);
  ASSERT_EQ(p.Flows.size(), 4u);
  EXPECT_EQ(p.Flows[0], in[0]);
  EXPECT_NE(p.Flows[1], in[1]);
  EXPECT_EQ(p.Flows[1]->ID, 8);
  EXPECT_EQ(p.Flows[1]->Req.URL, b->Req.URL);
  EXPECT_NE(p.Flows[2], in[2]);
  EXPECT_EQ(p.Flows[2]->ID, 9);
  EXPECT_EQ(p.Flows[3]->ID, 10);
  EXPECT_EQ(a->ID, 7);
  EXPECT_EQ(b->ID, 7);
  EXPECT_EQ(c->ID, 8);
}

// The issues are computed from the redacted copies, so they quote
// placeholders; one value gets one placeholder within an export and
// another in the next export.
TEST(Prepare, RedactedIssuesQuotePlaceholders) {
  const std::string ticket = "ST-184-jJz0cQkAaEVXrXgb-cas";
  std::vector<capture::FlowPtr> in = {
      flow(1, "10.0.0.1", "https://space.example.com/3dspace/?ticket=" + ticket, 200),
      flow(2, "10.0.0.1", "https://space.example.com/3dspace/?ticket=" + ticket, 200),
      flow(3, "10.0.0.1", "https://space.example.com/3dpassport/login", 200),
      flow(4, "10.0.0.1", "https://api.example.com/v1?user=alice", 502),
  };
  const std::vector<capture::FlowPtr> before = [&] {
    std::vector<capture::FlowPtr> out;
    for (const auto& f : in) out.push_back(std::make_shared<capture::Flow>(*f));
    return out;
  }();

  auto placeholders = [&](const Prepared& p) {
    std::vector<std::string> out;
    std::regex re("REDACTED-[0-9a-f]{8}");
    for (const diag::Issue& i : p.Issues) {
      EXPECT_EQ(i.Detail.find(ticket), std::string::npos) << i.Detail;
      EXPECT_EQ(i.Detail.find("alice"), std::string::npos) << i.Detail;
      for (auto it = std::sregex_iterator(i.Detail.begin(), i.Detail.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(it->str());
      }
    }
    return out;
  };

  Prepared one = Prepare(in, true);
  EXPECT_TRUE(one.Redacted);
  ASSERT_EQ(one.Flows.size(), 4u);
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_NE(one.Flows[i], in[i]);
    EXPECT_EQ(*in[i], *before[i]);
  }
  const std::string url = one.Flows[0]->Req.URL->string();
  ASSERT_TRUE(url.starts_with("https://space.example.com/3dspace/?ticket=ST-REDACTED-")) << url;
  EXPECT_EQ(one.Flows[1]->Req.URL->string(), url);

  const std::vector<std::string> found = codes(one);
  EXPECT_NE(std::find(found.begin(), found.end(), "cas.ticket-replay"), found.end());
  std::vector<std::string> first = placeholders(one);
  ASSERT_FALSE(first.empty());
  const std::string ticketPlaceholder = url.substr(url.find("ST-") + 3);
  EXPECT_NE(std::find(first.begin(), first.end(), ticketPlaceholder), first.end());

  Prepared two = Prepare(in, true);
  const std::string url2 = two.Flows[0]->Req.URL->string();
  EXPECT_NE(url2, url);
  std::vector<std::string> second = placeholders(two);
  EXPECT_EQ(std::find(second.begin(), second.end(), ticketPlaceholder), second.end());
}

// How many findings of each code each flow and session has.
std::map<std::tuple<std::string, int64_t, std::string>, int> counts(const Prepared& p) {
  std::map<std::tuple<std::string, int64_t, std::string>, int> out;
  for (const diag::Issue& i : p.Issues) ++out[{i.Code, i.FlowID, i.SessionID}];
  return out;
}

// Redaction changes what it replaces, not what the capture shows: every
// HAR file of the suite gets the same findings either way.
TEST(Prepare, RedactedExportsReportTheFindingsOfTheCapture) {
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator("fixtures/har")) {
    if (e.path().extension() != ".har") continue;
    ++files;
    auto read = har::Import(e.path().string());
    ASSERT_TRUE(read) << e.path();
    std::vector<capture::FlowPtr> in;
    for (capture::Flow& f : *read) in.push_back(std::make_shared<const capture::Flow>(std::move(f)));
    Prepared plain = Prepare(in, false);
    Prepared redacted = Prepare(in, true);
    EXPECT_EQ(counts(redacted), counts(plain)) << e.path();
    ASSERT_EQ(redacted.Sessions.size(), plain.Sessions.size()) << e.path();
    for (size_t k = 0; k < plain.Sessions.size(); ++k) {
      EXPECT_EQ(redacted.Sessions[k].ID, plain.Sessions[k].ID);
      ASSERT_EQ(redacted.Sessions[k].Flows.size(), plain.Sessions[k].Flows.size());
      for (size_t j = 0; j < plain.Sessions[k].Flows.size(); ++j) {
        EXPECT_EQ(redacted.Sessions[k].Flows[j]->ID, plain.Sessions[k].Flows[j]->ID);
      }
    }
  }
  EXPECT_GE(files, 5);
}

// The export that works on the first records while the rest are read
// writes what the one that reads first writes.
TEST(Prepare, DiagnosingWhileReadingGivesTheSameExport) {
  auto written = [](const Prepared& p) {
    std::string out;
    auto ok = WriteHAR([&](std::string_view piece) -> base::Result<void> {
      out.append(piece);
      return {};
    }, p.Flows, {.Issues = p.Issues, .Redacted = p.Redacted, .SavedAt = base::Time::fromUnix(1'765'000'000, 0)});
    EXPECT_TRUE(ok);
    return out;
  };
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator("fixtures/har")) {
    if (e.path().extension() != ".har") continue;
    ++files;
    const std::string path = e.path().string();
    for (bool redact : {false, true}) {
      auto all = har::ImportShared(path);
      ASSERT_TRUE(all) << path;
      Prepared first = PrepareOwned(std::move(*all), redact);
      auto read = PrepareRead([&](const Feed& feed) { return har::ImportEach(path, feed); }, redact);
      ASSERT_TRUE(read) << path;
      EXPECT_EQ(counts(*read), counts(first)) << path;
      ASSERT_EQ(read->Sessions.size(), first.Sessions.size()) << path;
      for (size_t k = 0; k < first.Sessions.size(); ++k) {
        EXPECT_EQ(read->Sessions[k].ID, first.Sessions[k].ID);
        EXPECT_EQ(read->Sessions[k].Hosts, first.Sessions[k].Hosts);
        EXPECT_EQ(read->Sessions[k].Flows.size(), first.Sessions[k].Flows.size());
      }
      // Placeholders differ between two redacted exports, by their keys.
      if (!redact) {
        EXPECT_EQ(written(*read), written(first)) << path;
      }
    }
  }
  EXPECT_GE(files, 5);

  // A read that fails after it has handed records over fails the export.
  auto failed = PrepareRead([](const Feed& feed) -> base::Result<void> {
    feed({flow(1, "10.0.0.1", "https://a.example.com/", 200)}, false);
    return base::fail("json: log.entries[1].response.status: expected an integer, found a string");
  }, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "json: log.entries[1].response.status: expected an integer, found a string");
  // A restart voids what came before it.
  auto restarted = PrepareRead([](const Feed& feed) -> base::Result<void> {
    feed({flow(7, "10.0.0.1", "https://a.example.com/", 200), flow(8, "10.0.0.1", "https://b.example.com/", 200)},
         false);
    feed({flow(1, "10.0.0.2", "https://c.example.com/", 503)}, true);
    return {};
  }, false);
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->Flows.size(), 1u);
  EXPECT_EQ(restarted->Flows[0]->ID, 1);
  ASSERT_EQ(restarted->Sessions.size(), 1u);
}

// A JSON body whose e-mail address the redaction shortens still matches
// the Content-Length it came with, and a session cookie that changes
// between two requests is quoted by the placeholders its headers got.
TEST(Prepare, RedactedFindingsQuoteTheRecordsPlaceholders) {
  const std::string body = R"({"contact":"someone.with.a.long.address@mail.example.com","n":1})";
  auto api = flow(1, "10.0.0.1", "https://api.example.com/v1/me", 200);
  api->Resp.Header.add("Content-Type", "application/json");
  api->Resp.Header.add("Content-Length", std::to_string(body.size()));
  api->Resp.Body = body;
  auto a = flow(2, "10.0.0.1", "https://app.example.com/a", 200);
  a->Req.Header.add("Cookie", "JSESSIONID=Q7cW2mZ9xK4.node1");
  auto b = flow(3, "10.0.0.1", "https://app.example.com/b", 200);
  b->Req.Header.add("Cookie", "JSESSIONID=P3vN8tL1yR6.node2");
  std::vector<capture::FlowPtr> in = {api, a, b};

  Prepared plain = Prepare(in, false);
  Prepared redacted = Prepare(in, true);
  EXPECT_EQ(counts(redacted), counts(plain));
  ASSERT_NE(redacted.Flows[0]->Resp.Body, body);
  const std::vector<std::string> found = codes(redacted);
  ASSERT_EQ(std::count(found.begin(), found.end(), "affinity.flip"), 1) << ::testing::PrintToString(found);
  for (const diag::Issue& i : redacted.Issues) {
    for (const std::string* t : {&i.Title, &i.Detail, &i.Hint, &i.Key}) {
      for (const char* secret : {"Q7cW2mZ9xK4", "P3vN8tL1yR6", "someone.with"}) {
        EXPECT_EQ(t->find(secret), std::string::npos) << i.Code << ": " << *t;
      }
    }
    if (i.Code != "affinity.flip") continue;
    const std::string from = redacted.Flows[1]->Req.Header.get("Cookie").substr(std::string("JSESSIONID=").size());
    const std::string to = redacted.Flows[2]->Req.Header.get("Cookie").substr(std::string("JSESSIONID=").size());
    EXPECT_NE(i.Detail.find("\"" + from + "\" -> \"" + to + "\""), std::string::npos) << i.Detail;
  }
}

// Records the caller gives up (as the HAR reader hands them out) go into
// the store themselves: a colliding number is changed in the record, and
// the export is the one that Prepare makes over the same flows. With
// redaction every record is let go once its copy is made, and what the
// export says is, placeholders aside, the same.
TEST(Prepare, RecordsGivenUpAreDiagnosedAsTheyAreAndLetGo) {
  auto a = flow(7, "", "https://a.example.com/", 200);
  auto b = flow(7, "", "https://b.example.com/", 503);
  Prepared mine = PrepareOwned({a, b}, false);
  ASSERT_EQ(mine.Flows.size(), 2u);
  EXPECT_EQ(mine.Flows[0], a);
  EXPECT_EQ(mine.Flows[1], b);
  EXPECT_EQ(b->ID, 8);
  auto failed = std::find_if(mine.Issues.begin(), mine.Issues.end(),
                             [](const diag::Issue& i) { return i.Code == "upstream.failed"; });
  ASSERT_NE(failed, mine.Issues.end()) << ::testing::PrintToString(codes(mine));
  EXPECT_EQ(failed->FlowID, 8);

  for (const char* name : {"chromium-login.har", "chromium-recorded.har", "golden.har"}) {
    const std::string path = std::string("fixtures/har/") + name;
    for (bool redact : {false, true}) {
      auto read = har::ImportShared(path);
      ASSERT_TRUE(read) << name;
      const std::vector<capture::FlowPtr> kept(read->begin(), read->end());
      Prepared given = Prepare(kept, redact);
      auto again = har::ImportShared(path);
      ASSERT_TRUE(again) << name;
      std::vector<std::weak_ptr<capture::Flow>> records(again->begin(), again->end());
      Prepared owned = PrepareOwned(std::move(*again), redact);

      ASSERT_EQ(owned.Flows.size(), given.Flows.size()) << name;
      for (size_t k = 0; k < given.Flows.size(); ++k) {
        EXPECT_EQ(owned.Flows[k]->ID, given.Flows[k]->ID) << name;
        if (!redact) {
          EXPECT_EQ(*owned.Flows[k], *given.Flows[k]) << name;
          EXPECT_EQ(owned.Flows[k], records[k].lock()) << name;
        } else {
          EXPECT_TRUE(records[k].expired()) << name << " #" << k;
          EXPECT_EQ(owned.Flows[k]->Req.Method, given.Flows[k]->Req.Method) << name;
          EXPECT_EQ(owned.Flows[k]->Resp.StatusCode, given.Flows[k]->Resp.StatusCode) << name;
        }
      }
      EXPECT_EQ(owned.Redacted, redact);
      EXPECT_EQ(counts(owned), counts(given)) << name;
      if (!redact) {
        EXPECT_EQ(owned.Issues, given.Issues) << name;
      }
      ASSERT_EQ(owned.Sessions.size(), given.Sessions.size()) << name;
      for (size_t s = 0; s < given.Sessions.size(); ++s) {
        EXPECT_EQ(owned.Sessions[s].ID, given.Sessions[s].ID) << name;
        EXPECT_EQ(owned.Sessions[s].Hosts, given.Sessions[s].Hosts) << name;
        ASSERT_EQ(owned.Sessions[s].Flows.size(), given.Sessions[s].Flows.size()) << name;
        for (size_t k = 0; k < given.Sessions[s].Flows.size(); ++k) {
          EXPECT_EQ(owned.Sessions[s].Flows[k]->ID, given.Sessions[s].Flows[k]->ID) << name;
        }
      }
    }
  }
}

// The text after `prefix` in `s` up to the next character that ends a
// placeholder.
std::string placeholderAfter(std::string_view s, std::string_view prefix) {
  size_t at = s.find(prefix);
  EXPECT_NE(at, std::string_view::npos) << prefix << " in " << s;
  if (at == std::string_view::npos) return "";
  std::string_view rest = s.substr(at + prefix.size());
  EXPECT_TRUE(rest.starts_with("REDACTED-")) << rest;
  return std::string(rest.substr(0, 17));
}

// A value masked in one flow (a cookie, a form field, a query value) is
// masked with the same placeholder wherever else the export holds it: in
// the other flows' URLs, headers, bodies and error texts. What is shorter
// than four characters, JSON's true, a longer word that holds the value and
// a host name stay.
TEST(Prepare, AValueMaskedOnceIsMaskedWhereverItStands) {
  const std::string sid = "Q7cW2mZ9xK4";
  auto login = FlowBuilder(1)
                   .method("POST")
                   .urlWithScheme("https://app.example.com/login?user=\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e")
                   .reqHeader("Cookie", "sid=" + sid + "; lang=en; remember=true")
                   .reqBody("username=alice.smith&password=hunter2!x")
                   .status(200)
                   .ptr();
  auto echo = FlowBuilder(2)
                  .get("https://app.example.com/echo/" + sid + "?next=" + sid + "#" + sid)
                  .reqHeader("X-Trace", "was " + sid)
                  .reqHeader("Referer", "https://" + sid + ".example.com/p?x=" + sid)
                  .status(200)
                  .respBody("<p>Your session: " + sid + ".</p> lang en, true; " + sid +
                            "x stays; {\"echo\":\"hunter2!x\",\"who\":\"alice.smith\",\"name\":\"\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e\xe6\xa7\x98\"}")
                  .error("read: reset after " + sid)
                  .ptr();
  Prepared p = Prepare(std::vector<capture::FlowPtr>{login, echo}, true);
  ASSERT_EQ(p.Flows.size(), 2u);
  const capture::Flow& a = *p.Flows[0];
  const capture::Flow& b = *p.Flows[1];
  const std::string cookie = a.Req.Header.get("Cookie");
  const std::string P = placeholderAfter(cookie, "sid=");
  EXPECT_EQ(cookie, "sid=" + P + "; lang=" + placeholderAfter(cookie, "lang=") + "; remember=" +
                        placeholderAfter(cookie, "remember="));
  const std::string password = placeholderAfter(a.Req.Body, "password=");
  const std::string user = placeholderAfter(a.Req.Body, "username=");
  const std::string name = placeholderAfter(a.Req.URL->string(), "user=");

  EXPECT_EQ(b.Req.URL->string(), "https://app.example.com/echo/" + P + "?next=" + P + "#" + P);
  EXPECT_EQ(b.Req.Header.get("X-Trace"), "was " + P);
  EXPECT_EQ(b.Req.Header.get("Referer"), "https://" + sid + ".example.com/p?x=" + P);
  EXPECT_EQ(b.Resp.Body, "<p>Your session: " + P + ".</p> lang en, true; " + sid + "x stays; {\"echo\":\"" + password +
                             "\",\"who\":\"" + user + "\",\"name\":\"" + name + "\xe6\xa7\x98\"}");
  EXPECT_EQ(b.Error, "read: reset after " + P);
}

// A finding about a request quotes the request's URL and a cookie: both
// get the placeholders the records got, and the sentence keeps its colon.
TEST(Prepare, FindingsQuoteWhatTheRecordsGot) {
  auto set = FlowBuilder(1)
                 .client("10.0.0.1")
                 .get("https://app.example.com/a")
                 .status(200)
                 .respHeader("Set-Cookie", "pref=Zq8Xw3Vb7Kp2; Path=/")
                 .ptr();
  auto missing = FlowBuilder(2).client("10.0.0.1").get("https://app.example.com/b?api_key=KEYVALUE123").status(200).ptr();
  Prepared p = Prepare(std::vector<capture::FlowPtr>{set, missing}, true);
  const std::string cookie = placeholderAfter(p.Flows[0]->Resp.Header.get("Set-Cookie"), "pref=");
  const std::string url = p.Flows[1]->Req.URL->string();
  auto jar = std::find_if(p.Issues.begin(), p.Issues.end(), [](const diag::Issue& i) { return i.Code == "cookie.jar-mismatch"; });
  ASSERT_NE(jar, p.Issues.end()) << ::testing::PrintToString(codes(p));
  EXPECT_EQ(jar->Detail, "GET " + url + ": jar would send pref=\"" + cookie + "\", but the request carried no such cookie");
}

}  // namespace
}  // namespace pelwin::exporter
