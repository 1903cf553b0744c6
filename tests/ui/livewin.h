// A window wired as the desktop mode wires it, over the real proxy in this
// process: the breakpoint registry shared by both, the replay client through
// the proxy, and flows taken from the proxy's queue into the store when a
// test asks for them, so that a test decides when a snapshot lands. Beside
// it a loopback origin that answers with what it saw, and curl through the
// proxy.
#pragma once

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "source/proxy/client.h"
#include "source/proxy/proxy.h"
#include "support/loopback.h"
#include "support/process.h"
#include "base/strings.h"
#include "support/tempdir.h"
#include "testwin.h"

namespace pelwin::ui::testing {

using namespace std::chrono_literals;

// Runs the GUI thread's events until `done` holds; false after `limit`.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An origin that answers every request with its header as "Name: value"
// lines, a blank line and its body; "/missing..." gets 404, everything
// else 200 with "X-Origin: yes". It keeps what it saw.
class echoOrigin {
 public:
  echoOrigin()
      : server_([this](pelwin::testing::TestConn& c) {
          while (auto req = c.readRequest()) {
            std::string out;
            for (const auto& f : req->fields) out += f.name + ": " + f.text + "\n";
            out += "\n" + req->content;
            {
              std::lock_guard l(mu_);
              seen_.push_back(*req);
            }
            c.respond(req->path.starts_with("/missing") ? 404 : 200, out, {{"X-Origin", "yes"}});
            if (!req->keepAlive) return;
          }
        }) {}

  std::string addr() const { return server_.addr(); }
  std::string url(const std::string& path) const { return "http://" + addr() + path; }
  // The requests seen so far, oldest first.
  std::vector<pelwin::testing::TestRequest> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<pelwin::testing::TestRequest> seen_;
  pelwin::testing::TestServer server_;
};

// The values of `name` in a request as the origin read it, in order.
inline std::vector<std::string> valuesOf(const pelwin::testing::TestRequest& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : r.fields) {
    if (base::equalFold(f.name, name)) out.push_back(f.text);
  }
  return out;
}

struct LiveWindow {
  pelwin::testing::TempDir dir;
  std::shared_ptr<bp::Registry> reg = bp::New();
  std::shared_ptr<proxy::Proxy> px;
  std::shared_ptr<proxy::FlowQueue> queue = std::make_shared<proxy::FlowQueue>(1024);
  std::shared_ptr<store::Store> st = std::make_shared<store::Store>(5000);
  std::unique_ptr<App> app;
  std::stop_source stop;
  std::future<base::Result<void>> run;

  // `clientProxy` sends the window's requests elsewhere than the proxy.
  explicit LiveWindow(std::string theme = "light", std::string clientProxy = "") {
    registerRules();
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    auto p = proxy::Proxy::New("127.0.0.1:0", proxy::WithBreakpoints(reg));
    if (!p) throw std::runtime_error(p.error().text());
    px = *p;
    auto client = proxy::NewClient(px->CA(), clientProxy.empty() ? px->Addr() : clientProxy);
    if (!client) throw std::runtime_error(client.error().text());
    app = App::New(st, px->Addr(), *client, reg);
    Config cfg;
    cfg.Settings.Theme = std::move(theme);
    app->Configure(std::move(cfg));
    run = std::async(std::launch::async, [p = px, q = queue, t = stop.get_token()] { return p->Run(t, q); });
  }
  ~LiveWindow() {
    // The window first: it lets every paused message go.
    app.reset();
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop.request_stop();
    if (auto r = run.get(); !r) ADD_FAILURE() << r.error().text();
    queue->close();
  }

  // The next flow the proxy recorded, added to the store and drawn.
  std::shared_ptr<const capture::Flow> take() {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (queue->size() > 0) {
        std::shared_ptr<capture::Flow> f = *queue->pop();
        st->Add(f);
        drainPosted();
        return f;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no flow arrived";
    return std::make_shared<capture::Flow>();
  }

  pelwin::testing::RunResult curl(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "", "-x", "http://" + px->Addr()};
    argv.insert(argv.end(), args.begin(), args.end());
    return pelwin::testing::run(argv);
  }
  std::future<pelwin::testing::RunResult> curlAsync(std::vector<std::string> args) const {
    return std::async(std::launch::async, [this, args = std::move(args)] { return curl(args); });
  }

  Model& model() { return app->model(); }
  std::string status() const { return app->model().StatusMsg(); }
};

}  // namespace pelwin::ui::testing
