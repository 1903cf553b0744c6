#include "ui/post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <deque>
#include <mutex>

namespace pelwin::ui {

namespace {

// The jobs wait in a queue of our own and each queued call runs the oldest
// one: the order is the queue's whatever the event loop does with its
// events, and the hand-over from the posting thread goes through a lock
// that thread checkers see.
std::mutex mu;
std::deque<std::function<void()>> jobs;
// Jobs waiting for their delay (postAfter); touched on the GUI thread only.
int delayed = 0;

void runOldest() {
  std::function<void()> job;
  {
    std::lock_guard lock(mu);
    if (jobs.empty()) return;
    job = std::move(jobs.front());
    jobs.pop_front();
  }
  job();
}

bool pending() {
  std::lock_guard lock(mu);
  return !jobs.empty() || delayed > 0;
}

}  // namespace

bool post(std::function<void()> job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  {
    std::lock_guard lock(mu);
    jobs.push_back(std::move(job));
  }
  QMetaObject::invokeMethod(app, &runOldest, Qt::QueuedConnection);
  return true;
}

void postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  {
    std::lock_guard lock(mu);
    ++delayed;
  }
  QTimer::singleShot(delay, Qt::PreciseTimer, app, [job = std::move(job)] {
    {
      std::lock_guard lock(mu);
      --delayed;
    }
    job();
  });
}

bool drainPosted(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (pending()) QThread::yieldCurrentThread();
  }
  return true;
}

}  // namespace pelwin::ui
