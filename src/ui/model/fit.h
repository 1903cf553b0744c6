// Shortening of hosts, paths and other narrow texts to a character budget.
// The window never wraps or clips these texts: a cell turns its width into
// a budget (every monospace character is as wide as "0") and shows what
// these functions return. Characters are Unicode code points; every
// ellipsis is the one character "…".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelwin::ui {

// At most `n` characters of `s`: the first n − 1 and "…" when it is longer.
std::string elideEnd(std::string_view s, int n);
// At most `n` characters of `s`, keeping both ends around one "…"; for an
// even budget the tail keeps one character more than the head.
std::string elideMiddle(std::string_view s, int n);

// The shortened forms of a path, longest first: "/first/…/last" (paths of
// three parts or more) and "/…/last"; none for a path of fewer than two
// parts. A trailing "/" stays on the last part.
std::vector<std::string> pathForms(std::string_view path);
// The host up to its first "." and "…" ("shop…"); unchanged when that would
// not shorten it (no dot, a leading dot, fewer than two bytes after it).
std::string shortHost(std::string_view host);

// A host and a path for the flow list's RESOURCE cell: whole when they fit,
// then shorter path forms, then the short host, and as a last resort a cut
// host with the shortest path form cut in the middle.
std::pair<std::string, std::string> fitResource(std::string_view host, std::string_view path, int budget);
// A lead text that stays whole while it fits and a rest cut at its end; the
// lead is cut only when it takes the whole budget.
std::pair<std::string, std::string> fitLead(std::string_view lead, std::string_view rest, int budget);

// How many monospace characters fit in `width` when "0" measures
// `zeroWidth` (both in the same units); 0 when "0" has no width.
int monoRunes(double zeroWidth, double width);

}  // namespace pelwin::ui
