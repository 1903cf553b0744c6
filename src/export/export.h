// Exports of captured flows: the preparation every export starts with
// (optional redaction of secrets and personal data, then a fresh diagnosis
// in a private store so that the issues quote exactly what is written), the
// Markdown and HTML reports over a prepared export, and the curl command
// line of one request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/header.h"
#include "base/time.h"
#include "base/url.h"
#include "capture/flow.h"
#include "diag/diag.h"

namespace pelwin::exporter {

namespace redaction {
class KnownValues;
enum class Shape : uint8_t;
}  // namespace redaction

// Where a document goes; called with consecutive pieces of it. The first
// failure ends the writing and is returned as it is.
using Output = std::function<base::Result<void>(std::string_view)>;

// One client session of a prepared export.
struct Session {
  std::string ID;                        // "s1", "s2", ... as the private store named it
  std::vector<capture::FlowPtr> Flows;   // in arrival order
  std::vector<std::string> Hosts;        // host keys, first seen first
};

struct Prepared {
  std::vector<capture::FlowPtr> Flows;   // in the order given
  std::vector<diag::Issue> Issues;       // severity down, then flow, code, session, key
  std::vector<Session> Sessions;         // in creation order
  bool Redacted = false;
};

// Diagnoses the flows afresh, after redacting copies of them when `redact`
// is set. Without redaction the given records themselves are used (a record
// whose number another one already holds is copied and renumbered, so the
// caller's record never changes).
Prepared Prepare(std::span<const capture::FlowPtr> flows, bool redact);
// The same over records that the caller gives up (as the HAR reader hands
// them out): a colliding number is changed in the record itself, and with
// redaction each record is let go as soon as its copy is made, so that an
// export of a large file holds one set of records, not two.
Prepared PrepareOwned(std::vector<std::shared_ptr<capture::Flow>> flows, bool redact);

// Hands over records in order, in batches; with `restart` set, the records
// handed over before are void and the batches start again from the first.
using Feed = std::function<void(std::vector<std::shared_ptr<capture::Flow>> batch, bool restart)>;
// PrepareOwned over the records that `read` hands to its feed (as the HAR
// reader does while it decodes a file). `read` runs on the calling thread
// and the store on a thread of its own, so that the diagnosis of the first
// records goes on while the rest are read. A failed read is the result, and
// whatever it handed over is void.
base::Result<Prepared> PrepareRead(const std::function<base::Result<void>(const Feed&)>& read, bool redact);

// How the preparation uses a redactor beyond its public face (prepare.cc).
struct Preparation;

// Replaces secrets and personal data by "REDACTED-" and eight hexadecimal
// digits keyed by a per-export secret: within one export equal values give
// equal placeholders, across exports they differ. Redacting twice gives the
// same as redacting once.
class Redactor {
 public:
  using Key = std::array<unsigned char, 16>;

  explicit Redactor(const Key& key);
  Redactor(const Redactor&) = default;
  Redactor& operator=(const Redactor&) = default;
  ~Redactor();

  std::vector<std::shared_ptr<capture::Flow>> Flows(std::span<const capture::FlowPtr> flows) const;
  // A redacted copy; `f` is left as it is.
  capture::Flow Flow(const capture::Flow& f) const;
  // Free text through the user information, tickets, tokens, credentials,
  // key=value pairs, JSON members (in JSON text and in JSON strings), form
  // fields, XML elements, multipart parts, login paths and e-mail
  // addresses passes, in that order.
  std::string Text(std::string_view s) const;
  std::optional<base::Url> URL(const std::optional<base::Url>& u) const;

 private:
  struct Hasher;
  struct Ledger;
  friend struct Preparation;

  // From here on, what the redaction of flows replaces is noted, so that
  // issue texts about the same records can be redacted alike (`issue`).
  void keepLedger();
  void note(std::string_view from, std::string_view to) const;
  // An issue found on the records before redaction, with its texts
  // redacted: every value the flows' redaction replaced, wherever it
  // stands, then the text passes.
  diag::Issue issue(const diag::Issue& i) const;
  std::string issueText(std::string_view s) const;

  // From here on, every value masked is noted (known values): once the
  // flows and issues of an export are redacted, each value is masked again
  // wherever else it stands in them (`settle`).
  void keepKnown();
  void sealKnown();
  void noteKnown(std::string_view v) const;
  void noteUserinfo(std::string_view written) const;
  // `s` with every known value masked, none when it holds none.
  std::optional<std::string> known(std::string_view s) const;
  bool knownIn(std::string& s) const;
  bool knownInURL(base::Url& u) const;
  void settle(capture::Flow& f) const;
  void settle(diag::Issue& i) const;

  std::string mask(std::string_view v) const;
  void maskTo(std::string& out, std::string_view v, redaction::Shape shape = {}) const;
  void placeholderTo(std::string& out, std::string_view v) const;
  struct Rounds;
  // One run of the seven passes, the result in `buf`; false when it
  // changes nothing. `buf` and `spare` are scratch space, never `s`;
  // `rounds` carries what the runs before over the same text found.
  bool textOnce(std::string_view s, std::string& buf, std::string& spare, Rounds& rounds) const;
  std::string query(std::string_view raw) const;
  std::string urlText(std::string_view s) const;
  // The URL rules that can apply to a text that does not parse as a URL;
  // empty for a text that is neither "scheme:..." nor a path.
  std::string rawURL(std::string_view s) const;
  base::Header header(const base::Header& h) const;
  std::string headerValue(std::string_view name, std::string_view v) const;
  std::string headerValueOf(std::string_view name, std::string_view v) const;
  std::string cookieValue(std::string_view v) const;
  std::string body(std::string_view b, bool truncated) const;
  base::Url url(const base::Url& u) const;

  std::shared_ptr<const Hasher> hasher_;
  std::shared_ptr<Ledger> ledger_;
  std::shared_ptr<redaction::KnownValues> known_;
};

// A redactor with a fresh key from the system's secure random source. When
// the source cannot deliver, the process ends: no export may go on with a
// key somebody could guess.
Redactor NewRedactor();

// The request of `f` as a command line for curl in bash or zsh; the flow is
// used as captured, credentials included. No final line feed.
std::string Curl(const capture::Flow& f);

// The reports of a prepared export. `now` is the time of writing shown in
// the report; the zero time stands for the current time.
base::Result<void> WriteMarkdown(const Output& out, const Prepared& p, base::Time now = {});
base::Result<void> WriteHTML(const Output& out, const Prepared& p, base::Time now = {});

}  // namespace pelwin::exporter
