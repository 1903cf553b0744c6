// The rounds of the text passes: a text is run through every pass until a
// round changes nothing, in buffers that stay for the thread's next text.
#include <string>

#include "export/export.h"
#include "export/rounds.h"

namespace pelwin::exporter {
namespace {

// Results shorter than this are copied out of the scratch buffers, which
// stay for the next text; longer ones take their buffer with them. A copy
// of its own size fits where the records gone before it left room, as a
// buffer grown by doubling does not, and memory the process has touched
// before costs far less than fresh memory; only for a long body is a
// second one at once too much.
constexpr size_t kKeepBelow = size_t{1} << 20;

// The passes' buffers, kept for the thread's next text while a redactor
// lives: fresh memory for each body costs more than the passes over it.
// A redactor that outlives its thread's buffers (a static one, ended at
// exit after the thread's own storage) must not touch them: the flag,
// which needs no destruction, tells.
thread_local bool scratchGone = false;
struct Scratch {
  std::string out, buf, spare;
  ~Scratch() { scratchGone = true; }
  void release() {
    out = std::string();
    buf = std::string();
    spare = std::string();
  }
};
thread_local Scratch scratchSpace;

// Moves a long result out of its buffer. Apart, because g++ 12, knowing
// the length is long, reports the short-string copy of an inlined move as
// an overflow.
[[gnu::noinline]] std::string taken(std::string& s) { return std::move(s); }

}  // namespace

Redactor::~Redactor() {
  // Only the thread that redacted holds scratch space; another thread's
  // ending redactor merely gives back this thread's, which is harmless.
  if (!scratchGone) scratchSpace.release();
}

std::string Redactor::Text(std::string_view s) const {
  if (s.empty()) return {};
  Scratch& sc = scratchSpace;
  Rounds rounds;
  if (!textOnce(s, sc.buf, sc.spare, rounds)) return std::string(s);
  sc.out.swap(sc.buf);
  for (int i = 1; i < kMaxRounds; ++i) {
    if (!textOnce(sc.out, sc.buf, sc.spare, rounds)) break;
    sc.out.swap(sc.buf);
  }
  // A long result leaves in the buffer it was written to rather than as a
  // copy; the next long text is written into fresh memory either way.
  if (sc.out.size() >= kKeepBelow) return taken(sc.out);
  return sc.out;
}

}  // namespace pelwin::exporter
