// The platform authorises every web-service call against a security context
// (Role.Org.CollabSpace, or "preferred") and wants a CSRF token on every
// state-changing call. These rules read what the client sent and what the
// server refused.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/cookie.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"
#include "capture/facts.h"
#include "profile/platform/platform.h"
#include "profile/platform/vocab.h"

namespace pelwin::platform {
namespace {

using capture::Flow;
using diag::Issue;

bool ctxFull(const Context& c) { return !c.Role.empty() && !c.Org.empty() && !c.CollabSpace.empty(); }

std::string ctxTriad(const Context& c) { return c.Role + "." + c.Org + "." + c.CollabSpace; }

std::string ctxReqRef(const Flow& f) {
  return f.Req.Method + " " + (f.Req.URL ? f.Req.URL->string() : std::string("(no URL)"));
}

std::vector<std::string_view> ctxChanged(const Context& prev, const Context& next) {
  std::vector<std::string_view> out;
  if (prev.Role != next.Role) out.push_back("Role");
  if (prev.Org != next.Org) out.push_back("Org");
  if (prev.CollabSpace != next.CollabSpace) out.push_back("CollabSpace");
  return out;
}

void applyTriad(Context& c, const Triad& t) {
  if (!t.ok) return;
  c.Role = t.role;
  c.Org = t.org;
  c.CollabSpace = t.collabSpace;
}

bool isTokenName(std::string_view name) { return name == "ENO_CSRF_TOKEN" || name == "SECURITYKEY"; }

// The session holds a CSRF token for this call: its jar had one for the
// flow's URL, or the client sent one as a cookie.
bool tokenIssued(const session::Session& s, const Flow& f) {
  for (const base::Cookie& c : s.ExpectedCookies(f)) {
    if (isTokenName(c.name)) return true;
  }
  for (const std::string& line : f.Req.Header.values("Cookie")) {
    auto cs = base::parseCookieHeader(line);
    if (!cs) continue;
    for (const base::Cookie& c : *cs) {
      if (isTokenName(c.name)) return true;
    }
  }
  return false;
}

// What the session check reads from one record, worked out once per record.
struct ctxFacts {
  // Behind a pointer: every record keeps its facts, and most send no
  // context.
  std::shared_ptr<const Context> ctx;
  bool full = false;        // a full context
  bool authorised = false;  // a full or a preferred context; a tenant alone does not authorise anything
  std::string triad;        // of a full context
  bool webService = false;  // the request path is under /resources
  std::string reqRef;       // of a web-service call
};

ctxFacts computeCtxFacts(const Flow& f) {
  ctxFacts x;
  if (auto c = parseFlowContext(f)) x.ctx = std::make_shared<const Context>(std::move(*c));
  x.full = x.ctx && ctxFull(*x.ctx);
  x.authorised = x.ctx && (x.full || x.ctx->Preferred);
  if (x.full) x.triad = ctxTriad(*x.ctx);
  x.webService = f.Req.URL && f.Req.URL->path.starts_with("/resources");
  if (x.webService) x.reqRef = ctxReqRef(f);
  return x;
}

const ctxFacts& ctxFactsOf(const FlowPtr& f) {
  return capture::factsOf<ctxFacts>(f, computeCtxFacts);
}

Issue selectionError(const Flow& f, std::string detail, std::string hint) {
  return Issue{
      .Code = "ctx.selection-error",
      .Severity = diag::Error,
      .Title = "Security context selection error",
      .Detail = std::move(detail),
      .Hint = std::move(hint),
      .FlowID = f.ID,
  };
}


Issue missingContext(const session::Session& s, int64_t id, const std::string& reqRef, const std::string& exemplar) {
  return Issue{
      .Code = "ctx.missing",
      .Severity = diag::Warning,
      .Title = "Web-service call without security context",
      .Detail = fmt::format("{} carries no security context, while sibling calls in the session do (e.g. {})", reqRef,
                            exemplar),
      .Hint = "Web-service calls under /resources resolve authorization from the security context \u2014 add "
              "the SecurityContext header (URL-encoded ctx::Role.Org.CollabSpace) or a ctx= query param, "
              "copied from a sibling call.",
      .SessionID = s.ID,
      .Key = fmt::format("missing/{}", id),
  };
}

std::string switchEntry(const Context& from, const Context& to) {
  return fmt::format("{} -> {} (changed: {})", ctxTriad(from), ctxTriad(to), fmt::join(ctxChanged(from, to), ", "));
}

template <class Entries>
Issue contextSwitch(const session::Session& s, const Entries& entries) {
  return Issue{
      .Code = "ctx.switch",
      .Severity = diag::Warning,
      .Title = "Security context switched mid-session",
      .Detail = fmt::format("triad sequence: {}", fmt::join(entries, "; ")),
      .Hint = "A Role/Org/CollabSpace change mid-session explains intermittent access \u2014 resources authorized "
              "under the previous context may stop resolving; check what triggered the switch (space switch, role "
              "change, preferred-credential fallback).",
      .SessionID = s.ID,
      .Key = "switch",
  };
}

// The session's first full context, its calls without one, and the runs of
// equal contexts in flow order.
class CtxState : public diag::SessionState {
 public:
  void added(const session::Session& s, const FlowPtr& f) override {
    const ctxFacts& x = ctxFactsOf(f);
    if (x.full) {
      const std::string before = exemplar();
      fulls_.emplace_back(f->ID, x.triad);
      if (before.empty()) refileMissing(s);
      if (runs_.empty() || !ctxChanged(runs_.back().ctx, *x.ctx).empty()) {
        if (!runs_.empty()) entries_.push_back(switchEntry(runs_.back().ctx, *x.ctx));
        runs_.push_back({*x.ctx, 1});
        switched(s);
      } else {
        ++runs_.back().flows;
      }
    }
    if (x.webService && !x.authorised) {
      missing_.emplace_back(f->ID, x.reqRef);
      if (!fulls_.empty()) put(missingContext(s, f->ID, x.reqRef, exemplar()));
    }
  }

  void removed(const session::Session& s, const FlowPtr& f) override {
    const ctxFacts& x = ctxFactsOf(f);
    if (!missing_.empty() && missing_.front().first == f->ID) {
      missing_.pop_front();
      drop({"ctx.missing", 0, s.ID, fmt::format("missing/{}", f->ID)});
    }
    if (!fulls_.empty() && fulls_.front().first == f->ID) {
      const std::string before = exemplar();
      fulls_.pop_front();
      if (exemplar() != before) refileMissing(s);
      if (--runs_.front().flows == 0) {
        runs_.pop_front();
        if (!entries_.empty()) entries_.pop_front();
        switched(s);
      }
    }
    (void)x;
  }

 private:
  struct Run {
    Context ctx;
    size_t flows;
  };

  std::string exemplar() const { return fulls_.empty() ? std::string() : fulls_.front().second; }

  void refileMissing(const session::Session& s) {
    const std::string e = exemplar();
    for (const auto& [id, reqRef] : missing_) {
      if (e.empty()) {
        drop({"ctx.missing", 0, s.ID, fmt::format("missing/{}", id)});
      } else {
        put(missingContext(s, id, reqRef, e));
      }
    }
  }

  void switched(const session::Session& s) {
    if (entries_.empty()) {
      drop({"ctx.switch", 0, s.ID, "switch"});
    } else {
      put(contextSwitch(s, entries_));
    }
  }

  std::deque<std::pair<int64_t, std::string>> fulls_;    // flows with a full context, and its triad
  std::deque<std::pair<int64_t, std::string>> missing_;  // web-service calls without one
  std::deque<Run> runs_;
  std::deque<std::string> entries_;  // one per pair of neighbouring runs
};

}  // namespace

std::string ctxDecode(std::string_view value) {
  auto r = base::pathUnescape(value);
  return r ? std::move(*r) : std::string(value);
}

Triad ctxParseTriad(std::string_view value) {
  std::string v = ctxDecode(value);
  if (v.empty()) return {};
  std::string_view rest = v;
  if (rest.starts_with("ctx::")) rest.remove_prefix(5);
  if (rest == "preferred") return Triad{.preferred = true};
  size_t a = rest.find('.');
  if (a == std::string_view::npos) return {};
  size_t b = rest.find('.', a + 1);
  if (b == std::string_view::npos || rest.find('.', b + 1) != std::string_view::npos) return {};
  Triad t{.role = std::string(rest.substr(0, a)),
          .org = std::string(rest.substr(a + 1, b - a - 1)),
          .collabSpace = std::string(rest.substr(b + 1))};
  if (t.role.empty() || t.org.empty() || t.collabSpace.empty()) return {};
  t.ok = true;
  return t;
}

std::optional<Context> parseFlowContext(const capture::Flow& f) {
  Context c;
  std::string_view h = f.Req.Header.first("SecurityContext");
  if (!h.empty()) {
    c.Raw = ctxDecode(h);
    Triad t = ctxParseTriad(h);
    applyTriad(c, t);
    c.Preferred = t.preferred;
  }
  if (f.Req.URL) {
    base::Values q = f.Req.URL->query();
    c.Tenant = q.get("tenant");
    std::string qctx = q.get("ctx");
    // The query speaks only when the header said nothing.
    if (c.Raw.empty() && !qctx.empty()) {
      c.Raw = ctxDecode(qctx);
      Triad t = ctxParseTriad(qctx);
      applyTriad(c, t);
      if (t.preferred) c.Preferred = true;
    }
  }
  if (!c.Preferred && c.Role.empty() && c.Org.empty() && c.CollabSpace.empty() && c.Tenant.empty() &&
      c.Raw.empty()) {
    return std::nullopt;
  }
  return c;
}

std::string FlowContextText(const capture::Flow& f) {
  std::optional<Context> c = parseFlowContext(f);
  if (!c) return {};
  if (ctxFull(*c)) return ctxTriad(*c);
  return c->Raw;
}

bool IsContextHeader(std::string_view name) { return base::equalFold(name, "SecurityContext"); }

std::vector<Issue> ctxMalformed(const capture::Flow& f, const session::Session&) {
  // Only the header is judged; a ctx= query value is the server's to read.
  std::string_view h = f.Req.Header.first("SecurityContext");
  if (h.empty()) return {};
  Triad t = ctxParseTriad(h);
  if (t.preferred || t.ok) return {};
  return {Issue{
      .Code = "ctx.malformed",
      .Severity = diag::Warning,
      .Title = "Malformed SecurityContext header",
      .Detail = fmt::format("{}: SecurityContext {} is neither preferred nor a 3-part Role.Org.CollabSpace value",
                            ctxReqRef(f), base::quote(ctxDecode(h))),
      .Hint = "The server cannot resolve the authorization context from this header \u2014 check for truncation, "
              "stray characters, or a 2-part/4-part value.",
      .FlowID = f.ID,
  }};
}

std::vector<Issue> ctxDenied(const capture::Flow& f, const session::Session&) {
  int status = f.Resp.StatusCode;
  if (status != 401 && status != 403) return {};
  std::optional<Context> c = parseFlowContext(f);
  if (!c || !ctxFull(*c)) return {};
  return {Issue{
      .Code = "ctx.denied",
      .Severity = diag::Error,
      .Title = "Access denied for security context",
      .Detail = fmt::format("{}: HTTP {} for security context {}", ctxReqRef(f), status, ctxTriad(*c)),
      .Hint = "Pelwin sees the refusal, not the server's reason \u2014 check that the role exists in the org and "
              "the user holds it in the collab space; server-side space lifecycle (membership, maturity) is not "
              "visible to the proxy.",
      .FlowID = f.ID,
  }};
}

std::vector<Issue> ctxSelectionError(const capture::Flow& f, const session::Session&) {
  std::string_view serverError = f.Resp.Header.first("SecurityContext-server-error");
  if (!serverError.empty()) {
    return {selectionError(
        f, fmt::format("{}: response carries SecurityContext-server-error: {}", ctxReqRef(f), serverError),
        "The server rejected the context selection \u2014 re-check the Role.Org.CollabSpace value (the app's "
        "picker will show the available spaces for the user).")};
  }
  int status = f.Resp.StatusCode;
  if (status < 400) return {};
  if (f.Req.URL && base::toLower(f.Req.URL->path).find("securitycontextselectionprocess") != std::string::npos) {
    return {selectionError(f, fmt::format("{}: context picker returned HTTP {}", ctxReqRef(f), status),
                           "The SecurityContextSelectionProcess (context picker) failed \u2014 the user could not "
                           "pick a space; check the app's space listing for the user.")};
  }
  std::optional<Context> c = parseFlowContext(f);
  if (c && c->Preferred) {
    return {selectionError(f, fmt::format("{}: preferred-credentials call returned HTTP {}", ctxReqRef(f), status),
                           "Setting preferred credentials failed \u2014 the user has no preferred space configured "
                           "(or it is no longer valid); use the context picker to choose one.")};
  }
  return {};
}

std::vector<Issue> csrfCheck(const capture::Flow& f, const session::Session& s) {
  if (s.ID.empty()) return {};
  std::string method = base::toUpper(f.Req.Method);
  if (method != "POST" && method != "PUT" && method != "DELETE") return {};
  if (!f.Req.URL || !isServicePath(f.Req.URL->path)) return {};
  if (!f.Req.Header.first("ENO_CSRF_TOKEN").empty() || !f.Req.URL->query().get("ENO_CSRF_TOKEN").empty() ||
      !f.Req.Header.first("SECURITYKEY").empty()) {
    return {};
  }
  // A session that never got a token is not one the server expects it from.
  if (!tokenIssued(s, f)) return {};
  return {Issue{
      .Code = "csrf.missing-token",
      .Severity = diag::Warning,
      .Title = "State-changing call without CSRF token",
      .Detail = fmt::format("{} {} carries no ENO_CSRF_TOKEN (header/query) or SECURITYKEY, but the session was "
                            "issued a token",
                            f.Req.Method, f.Req.URL->string()),
      .Hint = "Add the ENO_CSRF_TOKEN (header or query, value from the issued cookie) or the SECURITYKEY header; "
              "state-changing calls without it are rejected by the server.",
      .FlowID = f.ID,
  }};
}

std::vector<Issue> ctxSessionChecks(const session::Session& s) {
  std::vector<Issue> out;
  if (s.Flows.empty()) return out;
  std::vector<const ctxFacts*> facts;
  facts.reserve(s.Flows.size());
  const std::string* exemplar = nullptr;
  for (const FlowPtr& f : s.Flows) {
    facts.push_back(&ctxFactsOf(f));
    if (exemplar == nullptr && facts.back()->full) exemplar = &facts.back()->triad;
  }
  if (exemplar != nullptr) {
    for (size_t i = 0; i < s.Flows.size(); ++i) {
      const ctxFacts& x = *facts[i];
      if (!x.webService || x.authorised) continue;
      out.push_back(missingContext(s, s.Flows[i]->ID, x.reqRef, *exemplar));
    }
  }
  std::vector<const Context*> seq;
  for (const ctxFacts* x : facts) {
    if (!x->full) continue;
    const Context& c = *x->ctx;
    if (!seq.empty() && ctxChanged(*seq.back(), c).empty()) continue;
    seq.push_back(&c);
  }
  if (seq.size() > 1) {
    std::vector<std::string> entries;
    for (size_t i = 1; i < seq.size(); ++i) entries.push_back(switchEntry(*seq[i - 1], *seq[i]));
    out.push_back(contextSwitch(s, entries));
  }
  return out;
}

std::unique_ptr<diag::SessionState> ctxSessionChecksState() { return std::make_unique<CtxState>(); }

}  // namespace pelwin::platform
