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

flowTexts textsOf(const capture::Flow& f) {
  flowTexts x;
  if (f.Req.URL) {
    x.host = base::toLower(f.Req.URL->host);
    x.url = base::toLower(f.Req.URL->string());
    x.uri = f.Req.URL->requestURI();
  }
  x.contentType = base::toLower(f.Resp.Header.first("Content-Type"));
  x.context = base::toLower(platform::FlowContextText(f));
  return x;
}

bool matchToken(const capture::Flow& f, const filterToken& t, const flowTexts& x) {
  auto has = [&](const std::string& text) { return text.find(t.val) != std::string::npos; };
  switch (t.kind) {
    case filterNone:
      return false;
    case filterHost:
      if (!f.Req.URL) return false;
      if (t.exact) return base::equalFold(f.Req.URL->host, t.val);
      return has(x.host);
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
      return has(x.contentType);
    case filterContext:
      return has(x.context);
    case filterURL:
      return f.Req.URL && has(x.url);
  }
  return false;
}

bool matchToken(const capture::Flow& f, const filterToken& t) { return matchToken(f, t, textsOf(f)); }

bool matchesTokens(const capture::Flow& f, const flowTexts& x, const std::vector<filterToken>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(), [&](const filterToken& t) { return matchToken(f, t, x) != t.neg; });
}

bool matchesFilter(const capture::Flow& f, std::string_view text) {
  return matchesTokens(f, textsOf(f), parseFilter(text));
}

bool naturalDesc(SortCol c) { return c == SortSeverity || c == SortTime; }

std::string_view displayMethod(const capture::Flow& f) {
  if (f.Scheme.starts_with("ws")) return "WS";
  return f.Req.Method;
}

std::string_view hostOf(const capture::Flow& f) { return f.Req.URL ? std::string_view(f.Req.URL->host) : std::string_view(); }

std::string resourceOf(const capture::Flow& f) { return f.Req.URL ? f.Req.URL->requestURI() : std::string(); }

// The model's side: the visible list and its order.

std::vector<uint32_t> Model::visibleAt() const {
  std::vector<uint32_t> at;
  at.reserve(flows_.size());
  // One parse serves every flow: the tokens depend on the text alone.
  std::vector<filterToken> tokens = parseFilter(filter_);
  for (uint32_t i = 0; i < flows_.size(); ++i) {
    if (matchesTokens(*flowAt(i), textsAt(i), tokens)) at.push_back(i);
  }
  return at;
}

FlowList Model::listAt(const std::vector<uint32_t>& at) const {
  std::vector<FlowPtr> out;
  out.reserve(at.size());
  for (uint32_t i : at) out.push_back(flowAt(i));
  return FlowList(std::move(out));
}

FlowList Model::VisibleFlows() const {
  std::shared_lock lock(mu_);
  if (filter_.empty()) return flows_;
  return listAt(visibleAt());
}

int Model::VisibleIndex(int64_t id) const {
  std::shared_lock lock(mu_);
  if (filter_.empty()) {
    const uint32_t* pos = flowPos_.find(id);
    return pos ? static_cast<int>(*pos - base_) : -1;
  }
  std::vector<uint32_t> at = visibleAt();
  for (size_t k = 0; k < at.size(); ++k) {
    if (idAt_[at[k]] == id) return static_cast<int>(k);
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
  fillTexts();
}

std::pair<SortCol, bool> Model::Sort() const {
  std::shared_lock lock(mu_);
  return {sortCol_, sortDesc_};
}

Model::sortKey Model::keyOf(const capture::Flow& f, const flowTexts& x) const {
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
      k.first = displayMethod(f);
      break;
    case SortStatus:
      k.num = f.Error.empty() ? f.Resp.StatusCode : -1;
      break;
    case SortResource:
      k.first = x.host;
      k.second = x.uri;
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
    case SortResource:
      if (int r = a.first.compare(b.first); r != 0) return r;
      return a.second.compare(b.second);
    default:
      return cmpNum(a.num, b.num);
  }
}

int Model::sortCmp(const capture::Flow& a, const capture::Flow& b) const {
  const flowTexts xa = textsOf(a), xb = textsOf(b);
  std::shared_lock lock(mu_);
  return compareKeys(sortCol_, keyOf(a, xa), keyOf(b, xb));
}

FlowList Model::ListFlows() const {
  std::shared_lock lock(mu_);
  if (sortCol_ == SortNone && filter_.empty()) return flows_;
  return listAt(listPlaces());
}

std::vector<int64_t> Model::ListIDs() const {
  std::shared_lock lock(mu_);
  if (sortCol_ == SortNone && filter_.empty()) return idAt_;
  std::vector<int64_t> out;
  const std::vector<uint32_t> at = listPlaces();
  out.reserve(at.size());
  for (uint32_t i : at) out.push_back(idAt_[i]);
  return out;
}

std::vector<uint32_t> Model::listPlaces() const {
  if (sortCol_ == SortNone) return visibleAt();
  std::vector<uint32_t> at;
  if (filter_.empty()) {
    at.resize(flows_.size());
    std::iota(at.begin(), at.end(), 0);
  } else {
    at = visibleAt();
  }
  // Each flow's key once, then a stable sort of places: the order sortCmp
  // gives, without looking anything up again on every comparison.
  std::vector<sortKey> keys;
  keys.reserve(at.size());
  for (uint32_t i : at) keys.push_back(keyOf(*flowAt(i), textsAt(i)));
  std::vector<uint32_t> order(at.size());
  std::iota(order.begin(), order.end(), 0);
  const SortCol col = sortCol_;
  if (sortDesc_) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareKeys(col, keys[b], keys[a]) < 0; });
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareKeys(col, keys[a], keys[b]) < 0; });
  }
  for (uint32_t& k : order) k = at[k];
  return order;
}

}  // namespace pelwin::ui
