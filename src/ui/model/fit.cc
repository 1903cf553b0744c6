#include "ui/model/fit.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/utf8.h"

namespace pelwin::ui {
namespace {

using base::utf8::runeCount;
using base::utf8::runeOffset;

constexpr std::string_view kEllipsis = "…";

int count(std::string_view s) {
  size_t n = runeCount(s);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The first `n` characters.
std::string_view head(std::string_view s, int n) { return s.substr(0, runeOffset(s, static_cast<size_t>(n))); }

// The last `n` of the `total` characters of `s`.
std::string_view tail(std::string_view s, int total, int n) {
  return s.substr(runeOffset(s, static_cast<size_t>(total - n)));
}

bool fits(std::string_view h, std::string_view p, int budget) {
  // Counted apart so that two huge texts cannot overflow the sum.
  int ch = count(h);
  return ch <= budget && count(p) <= budget - ch;
}

}  // namespace

std::string elideEnd(std::string_view s, int n) {
  int c = count(s);
  if (c <= n) return std::string(s);
  if (n <= 0) return {};
  std::string out(head(s, n - 1));
  out += kEllipsis;
  return out;
}

std::string elideMiddle(std::string_view s, int n) {
  int c = count(s);
  if (c <= n) return std::string(s);
  if (n <= 0) return {};
  int h = (n - 1) / 2;
  int t = n - h - 1;
  std::string out(head(s, h));
  out += kEllipsis;
  out += tail(s, c, t);
  return out;
}

std::vector<std::string> pathForms(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2) return {};
  std::string last(parts.back());
  if (path.ends_with('/')) last += '/';
  std::vector<std::string> forms;
  if (parts.size() > 2) forms.push_back("/" + std::string(parts.front()) + "/…/" + last);
  forms.push_back("/…/" + last);
  return forms;
}

std::string shortHost(std::string_view host) {
  size_t i = host.find('.');
  if (i == std::string_view::npos || i == 0 || host.size() - i - 1 < 2) return std::string(host);
  std::string out(host.substr(0, i));
  out += kEllipsis;
  return out;
}

std::pair<std::string, std::string> fitResource(std::string_view host, std::string_view path, int budget) {
  if (fits(host, path, budget)) return {std::string(host), std::string(path)};
  std::vector<std::string> forms = pathForms(path);
  for (const std::string& f : forms) {
    if (fits(host, f, budget)) return {std::string(host), f};
  }
  std::string sh = shortHost(host);
  if (fits(sh, path, budget)) return {sh, std::string(path)};
  for (const std::string& f : forms) {
    if (fits(sh, f, budget)) return {sh, f};
  }
  // What is left is cut from the full host, not from the short one.
  std::string last = forms.empty() ? std::string(path) : forms.back();
  int room = budget - count(last);
  if (room >= 4) return {elideEnd(host, room), last};
  if (budget < 10) return {elideEnd(host, budget), {}};
  return {elideEnd(host, 4), elideMiddle(last, budget - 4)};
}

std::pair<std::string, std::string> fitLead(std::string_view lead, std::string_view rest, int budget) {
  int n = count(lead);
  if (n >= budget) return {elideEnd(lead, budget), {}};
  if (count(rest) <= budget - n) return {std::string(lead), std::string(rest)};
  return {std::string(lead), elideEnd(rest, budget - n)};
}

int monoRunes(double zeroWidth, double width) {
  if (!(zeroWidth > 0)) return 0;
  double n = width / zeroWidth;
  if (std::isnan(n)) return 0;
  return static_cast<int>(std::clamp(n, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace pelwin::ui
