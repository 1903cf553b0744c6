#include "bp/bp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace pelwin::bp {
namespace bp_test {

using namespace std::chrono_literals;

// Collects the hits the registry hands out, as the window does.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<bp::Hit>> hits;

  void attach(Registry& r) {
    r.OnHit([this](const std::shared_ptr<bp::Hit>& h) {
      std::lock_guard lock(mu);
      hits.push_back(h);
      cv.notify_all();
    });
  }
  std::shared_ptr<bp::Hit> await(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return hits.size() >= n; });
    return hits[n - 1];
  }
};

base::Header header(std::string_view name, std::string value) {
  base::Header h;
  h.add(name, std::move(value));
  return h;
}

struct Probe {
  std::string kind, method, host, path;
  int want;  // the matching breakpoint's ID; 0 for none
};

TEST(Registry, Matching) {
  Registry r;
  Inbox in;
  in.attach(r);
  int resp = r.Add(std::string(kResponse), "", "", "").ID;          // 1
  int port = r.Add(std::string(kRequest), "Example.COM:8443", "", "").ID;  // 2
  int host = r.Add(std::string(kRequest), "example.com", "", "").ID;      // 3
  int path = r.Add(std::string(kRequest), "", "/api", "").ID;             // 4
  int method = r.Add(std::string(kRequest), "", "", "post").ID;           // 5
  int unicode = r.Add(std::string(kRequest), "BÜCHER.example", "", "").ID;  // 6

  std::vector<Probe> probes = {
      {"response", "GET", "anything", "/", resp},
      {"request", "GET", "example.com:8443", "/", port},
      {"request", "GET", "EXAMPLE.com", "/x", host},
      {"request", "GET", "example.com:80", "/x", 0},  // the port is part of the host
      {"request", "GET", "other", "/api/users", path},
      {"request", "GET", "other", "/apix", path},
      {"request", "GET", "other", "/API/users", 0},
      {"request", "GET", "other", "/ap", 0},
      {"request", "PoSt", "other", "/", method},
      {"request", "GET", "bücher.example", "/", unicode},
      {"Request", "POST", "other", "/", 0},  // kinds are compared exactly
      {"request", "GET", "other", "/", 0},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.kind + " " + p.method + " " + p.host + p.path);
    base::Header h;
    h.set("X-Probe", "as paused");
    std::shared_ptr<bp::Hit> hit = r.Hit(p.kind, p.method, p.host, p.path, 0, h);
    if (p.want == 0) {
      EXPECT_EQ(hit, nullptr);
      continue;
    }
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->BP.ID, p.want);
    EXPECT_EQ(hit->Method, p.method);
    EXPECT_EQ(hit->Host, p.host);
    EXPECT_EQ(hit->Path, p.path);
    // The hit keeps what it showed, whatever becomes of the message.
    h.set("X-Probe", "moved on");
    EXPECT_EQ(hit->Header.get("X-Probe"), "as paused");
  }
}

TEST(Registry, FirstEnabledBreakpointWins) {
  Registry r;
  Inbox in;
  in.attach(r);
  base::Header h;
  r.Add(std::string(kRequest), "", "/", "");
  r.Add(std::string(kRequest), "", "/a", "GET");
  EXPECT_EQ(r.Hit(kRequest, "GET", "h", "/a", 0, h)->BP.ID, 1);

  r.SetEnabled(1, false);
  std::shared_ptr<bp::Hit> hit = r.Hit(kRequest, "GET", "h", "/a", 0, h);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->BP, (Breakpoint{.ID = 2, .Kind = "request", .Path = "/a", .Method = "GET", .Enabled = true}));

  r.SetEnabled(2, false);
  EXPECT_EQ(r.Hit(kRequest, "GET", "h", "/a", 0, h), nullptr);
  r.SetEnabled(1, true);
  EXPECT_EQ(r.Hit(kRequest, "GET", "h", "/a", 0, h)->BP.ID, 1);
}

TEST(Registry, Numbers) {
  Registry r;
  Inbox in;
  in.attach(r);
  r.Add(std::string(kRequest), "a", "", "");
  r.Add(std::string(kRequest), "b", "", "");
  Breakpoint third = r.Add(std::string(kResponse), "c", "", "");
  third.Host = "changed";  // a copy: the registry keeps its own
  r.Remove(2);
  r.Remove(99);
  r.SetEnabled(99, false);
  EXPECT_EQ(r.Add(std::string(kResponse), "d", "", "").ID, 4);
  std::vector<Breakpoint> list = r.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Host, "a");
  EXPECT_EQ(list[1].Host, "c");
  EXPECT_EQ(list[2].Host, "d");
  list[0].Enabled = false;
  EXPECT_TRUE(r.List()[0].Enabled);

  // Hit numbers run over all breakpoints and both kinds.
  base::Header h;
  EXPECT_EQ(r.Hit(kRequest, "GET", "a", "/", 0, h)->ID, 1);
  EXPECT_EQ(r.Hit(kResponse, "GET", "c", "/", 200, h)->ID, 2);
  auto last = r.Hit(kResponse, "GET", "d", "/", 404, h);
  EXPECT_EQ(last->ID, 3);
  EXPECT_EQ(last->Status, 404);
  EXPECT_EQ(in.hits.size(), 3u);
}

TEST(Registry, NoCallbackNeverPauses) {
  Registry r;
  r.Add(std::string(kRequest), "", "", "");
  base::Header h;
  EXPECT_EQ(r.Hit(kRequest, "GET", "h", "/", 0, h), nullptr);
}

TEST(Registry, CallbackMayUseTheRegistry) {
  // The callback runs outside the registry's lock: calling back in must
  // not deadlock.
  auto r = New();
  size_t seen = 0;
  r->OnHit([&](const std::shared_ptr<bp::Hit>&) {
    seen = r->List().size();
    r->Add(std::string(kResponse), "", "", "");
  });
  r->Add(std::string(kRequest), "", "", "");
  base::Header h;
  ASSERT_NE(r->Hit(kRequest, "GET", "h", "/", 0, h), nullptr);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(r->List().size(), 2u);
}

// The proxy's side of a pause: wait, then apply the reply, if any.
void pausedRequest(Registry& r, std::string host, base::Header& h, std::atomic<bool>& released) {
  std::shared_ptr<bp::Hit> hit = r.Hit(kRequest, "GET", host, "/", 0, h);
  if (hit) {
    std::optional<base::Header> reply = hit->Wait();
    if (reply) h = std::move(*reply);
  }
  released = true;
}

TEST(Hit, PauseBlocksOnlyItsOwnCaller) {
  Registry r;
  Inbox in;
  in.attach(r);
  r.Add(std::string(kRequest), "slow.example", "", "");

  base::Header ha = header("X-Who", "a"), hb = header("X-Who", "b"), hc = header("X-Who", "c");
  std::atomic<bool> aDone = false, bDone = false, cDone = false;
  std::thread a(pausedRequest, std::ref(r), "slow.example", std::ref(ha), std::ref(aDone));
  std::shared_ptr<bp::Hit> first = in.await(1);
  EXPECT_EQ(first->Header, header("X-Who", "a"));

  // Another connection without a matching breakpoint goes straight on, and
  // a second paused one is released on its own.
  std::thread b(pausedRequest, std::ref(r), "fast.example", std::ref(hb), std::ref(bDone));
  b.join();
  EXPECT_TRUE(bDone);
  std::thread c(pausedRequest, std::ref(r), "slow.example", std::ref(hc), std::ref(cDone));
  std::shared_ptr<bp::Hit> second = in.await(2);
  EXPECT_EQ(second->ID, 2);
  second->Continue(std::nullopt);
  c.join();
  EXPECT_TRUE(cDone);
  EXPECT_EQ(hc, header("X-Who", "c"));

  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(aDone);  // still paused
  EXPECT_EQ(r.List().size(), 1u);  // and the registry is not held

  first->Continue(header("X-Who", "edited"));
  a.join();
  EXPECT_TRUE(aDone);
  EXPECT_EQ(ha, header("X-Who", "edited"));
}

TEST(Hit, OnlyTheFirstContinueCounts) {
  Registry r;
  Inbox in;
  in.attach(r);
  r.Add(std::string(kResponse), "", "", "");

  // Replies given before the wait begins are kept in the slot.
  base::Header h = header("X-Who", "server");
  std::shared_ptr<bp::Hit> early = r.Hit(kResponse, "GET", "h", "/", 200, h);
  early->Continue(header("X-Who", "first"));
  early->Continue(header("X-Who", "second"));
  EXPECT_EQ(early->Wait(), header("X-Who", "first"));

  // The same with the waiter already blocked on its own thread.
  std::optional<base::Header> got;
  std::shared_ptr<bp::Hit> late = r.Hit(kResponse, "GET", "h", "/", 200, h);
  std::thread waiter([&] { got = late->Wait(); });
  std::thread second([&] { late->Continue(std::nullopt); });
  second.join();
  late->Continue(header("X-Who", "ignored"));
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace pelwin::bp
