#include "report/report.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

namespace pelwin::report {

std::string Render(std::span<const diag::Issue> issues) {
  std::vector<const diag::Issue*> all;
  all.reserve(issues.size());
  for (const diag::Issue& i : issues) all.push_back(&i);
  return detail::render(all);
}

std::string detail::render(std::span<const diag::Issue* const> issues) {
  std::string out = fmt::format("Found {} issues\n\n", issues.size());
  std::vector<std::string_view> codes;
  std::unordered_map<std::string_view, std::vector<const diag::Issue*>> groups;
  for (const diag::Issue* i : issues) {
    auto [it, inserted] = groups.try_emplace(i->Code);
    if (inserted) codes.push_back(i->Code);
    it->second.push_back(i);
  }
  std::stable_sort(codes.begin(), codes.end(), [&](std::string_view a, std::string_view b) {
    return groups[a].front()->Severity > groups[b].front()->Severity;
  });
  for (std::string_view code : codes) {
    const auto& group = groups[code];
    const diag::Issue& first = *group.front();
    fmt::format_to(std::back_inserter(out), "{:<5} {:>3}  {}\n", diag::String(first.Severity), group.size(), code);
    for (size_t k = 0; k < group.size() && k < 5; ++k) {
      fmt::format_to(std::back_inserter(out), "         - {}\n", group[k]->Detail);
    }
    if (group.size() > 5) fmt::format_to(std::back_inserter(out), "           ... and {} more\n", group.size() - 5);
    fmt::format_to(std::back_inserter(out), "           hint: {}\n\n", first.Hint);
  }
  return out;
}

}  // namespace pelwin::report
