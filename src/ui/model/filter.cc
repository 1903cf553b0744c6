#include "ui/model/filter.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <numeric>

#include "base/ints.h"
#include "base/strings.h"
#include "profile/platform/platform.h"
#include "ui/model/model.h"

namespace pelwin::ui {

namespace {

bool contains(std::string_view text, std::string_view val) {
  return val.empty() || base::toLower(text).find(val) != std::string::npos;
}

int cmpNum(int64_t a, int64_t b) { return (a > b) - (a < b); }

}  // namespace

std::vector<filterToken> parseFilter(std::string_view text) {
  std::vector<filterToken> out;
  for (std::string_view word : base::fields(text)) {
    filterToken t;
    std::string w = base::toLower(word);
    if (w.size() >= 2 && w[0] == '-') {
      t.neg = true;
      w.erase(0, 1);
    }
    std::string_view v = w;
    auto take = [&](std::string_view prefix) {
      if (!v.starts_with(prefix)) return false;
      v.remove_prefix(prefix.size());
      return true;
    };
    if (take("host:=")) {
      t.kind = filterHost;
      t.exact = true;
      t.val = v;
    } else if (take("host:")) {
      t.kind = filterHost;
      std::remove_copy(v.begin(), v.end(), std::back_inserter(t.val), '*');
    } else if (take("status:")) {
      for (std::string_view op : {">=", "<=", ">", "<"}) {
        if (take(op)) {
          t.op = op;
          break;
        }
      }
      if (auto n = base::atoi(v)) {
        t.kind = filterStatus;
        t.status = *n;
      } else {
        t = filterToken{.kind = filterNone, .neg = t.neg};
      }
    } else if (take("ctx:")) {
      t.kind = filterContext;
      t.val = v;
    } else if (take("method:")) {
      t.kind = filterMethod;
      t.val = v;
    } else if (take("ct:")) {
      t.kind = filterContentType;
      t.val = v;
    } else {
      t.kind = filterURL;
      t.val = std::move(w);
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool matchToken(const capture::Flow& f, const filterToken& t) {
  switch (t.kind) {
    case filterNone:
      return false;
    case filterHost:
      if (!f.Req.URL) return false;
      if (t.exact) return base::equalFold(f.Req.URL->host, t.val);
      return contains(f.Req.URL->host, t.val);
    case filterStatus: {
      int64_t code = f.Resp.StatusCode;
      if (t.op == "<") return code < t.status;
      if (t.op == ">") return code > t.status;
      if (t.op == "<=") return code <= t.status;
      if (t.op == ">=") return code >= t.status;
      return code == t.status;
    }
    case filterMethod:
      return base::equalFold(displayMethod(f), t.val);
    case filterContentType:
      return contains(f.Resp.Header.first("Content-Type"), t.val);
    case filterContext:
      return t.val.empty() || contains(platform::FlowContextText(f), t.val);
    case filterURL:
      return f.Req.URL && (t.val.empty() || contains(f.Req.URL->string(), t.val));
  }
  return false;
}

bool matchesTokens(const capture::Flow& f, const std::vector<filterToken>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(), [&](const filterToken& t) { return matchToken(f, t) != t.neg; });
}

bool matchesFilter(const capture::Flow& f, std::string_view text) { return matchesTokens(f, parseFilter(text)); }

bool naturalDesc(SortCol c) { return c == SortSeverity || c == SortTime; }

std::string_view displayMethod(const capture::Flow& f) {
  if (f.Scheme.starts_with("ws")) return "WS";
  return f.Req.Method;
}

std::string_view hostOf(const capture::Flow& f) { return f.Req.URL ? std::string_view(f.Req.URL->host) : std::string_view(); }

std::string resourceOf(const capture::Flow& f) { return f.Req.URL ? f.Req.URL->requestURI() : std::string(); }

// The model's side: the visible list and its order.

FlowList Model::visibleLocked() const {
  if (filter_.empty()) return flows_;
  // One parse serves every flow: the tokens depend on the text alone.
  std::vector<filterToken> tokens = parseFilter(filter_);
  std::vector<FlowPtr> out;
  out.reserve(flows_.size());
  for (const FlowPtr& f : flows_) {
    if (matchesTokens(*f, tokens)) out.push_back(f);
  }
  return FlowList(std::move(out));
}

FlowList Model::VisibleFlows() const {
  std::shared_lock lock(mu_);
  return visibleLocked();
}

int Model::VisibleIndex(int64_t id) const {
  std::shared_lock lock(mu_);
  FlowList v = visibleLocked();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->ID == id) return static_cast<int>(i);
  }
  return -1;
}

void Model::CycleSort(SortCol c) {
  std::unique_lock lock(mu_);
  if (c != SortNone && c == sortCol_) {
    if (sortDesc_ == naturalDesc(c)) {
      sortDesc_ = !sortDesc_;
    } else {
      sortCol_ = SortNone;
      sortDesc_ = false;
    }
    return;
  }
  sortCol_ = c;
  sortDesc_ = naturalDesc(c);
}

std::pair<SortCol, bool> Model::Sort() const {
  std::shared_lock lock(mu_);
  return {sortCol_, sortDesc_};
}

Model::sortKey Model::keyOf(const capture::Flow& f) const {
  sortKey k;
  switch (sortCol_) {
    case SortNone:
      break;
    case SortSeverity: {
      // Information-level issues rank above none at all.
      const flowIssues* e = perFlow_.find(f.ID);
      k.num = e ? 1 + e->maxSev : 0;
      break;
    }
    case SortMethod:
      k.text = displayMethod(f);
      break;
    case SortStatus:
      k.num = f.Error.empty() ? f.Resp.StatusCode : -1;
      break;
    case SortResource:
      k.host = base::toLower(hostOf(f));
      k.uri = resourceOf(f);
      break;
    default:
      k.num = f.Duration.count();
      break;
  }
  return k;
}

int Model::compareKeys(SortCol c, const sortKey& a, const sortKey& b) {
  switch (c) {
    case SortNone:
      return 0;
    case SortMethod:
      return a.text.compare(b.text);
    case SortResource:
      if (int r = a.host.compare(b.host); r != 0) return r;
      return a.uri.compare(b.uri);
    default:
      return cmpNum(a.num, b.num);
  }
}

int Model::sortCmp(const capture::Flow& a, const capture::Flow& b) const {
  std::shared_lock lock(mu_);
  return compareKeys(sortCol_, keyOf(a), keyOf(b));
}

FlowList Model::ListFlows() const {
  std::shared_lock lock(mu_);
  FlowList visible = visibleLocked();
  if (sortCol_ == SortNone) return visible;
  // Each flow's key once, then a stable sort of places: the order sortCmp
  // gives, without rebuilding texts on every comparison.
  std::vector<sortKey> keys;
  keys.reserve(visible.size());
  for (const FlowPtr& f : visible) keys.push_back(keyOf(*f));
  std::vector<uint32_t> order(visible.size());
  std::iota(order.begin(), order.end(), 0);
  const SortCol col = sortCol_;
  if (sortDesc_) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareKeys(col, keys[b], keys[a]) < 0; });
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareKeys(col, keys[a], keys[b]) < 0; });
  }
  std::vector<FlowPtr> out;
  out.reserve(order.size());
  for (uint32_t i : order) out.push_back(visible[i]);
  return FlowList(std::move(out));
}

}  // namespace pelwin::ui
