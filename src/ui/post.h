// Running work on the GUI thread. Every other task hands interface work to
// the window this way, and so does the GUI thread itself when the work must
// wait until the current handler has returned (a report that must land
// after the snapshots of its own change).
#pragma once

#include <chrono>
#include <functional>

namespace pelwin::ui {

// Queues `job` to run on the GUI thread: always queued, also when called on
// the GUI thread, and jobs run one at a time in the order they were posted,
// whichever threads posted them. Needs the application object; without one
// the job is dropped and false returned.
bool post(std::function<void()> job);

// GUI thread only: runs `job` on the GUI thread once `delay` has passed,
// after whatever was posted before then. drainPosted waits for it as for a
// posted job.
void postAfter(std::chrono::milliseconds delay, std::function<void()> job);

// Runs the GUI thread's events until every job posted so far, and every job
// those post in turn, has run; false when `limit` passed first. For tests
// and for shutting down; call it on the GUI thread, outside any job.
bool drainPosted(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace pelwin::ui
