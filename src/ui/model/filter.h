// The flow list's filter language and sort columns, and the three small
// views of a flow that the list, the inspector and the filter share.
//
// A filter text is a list of words, all of which must hold: host:x (host
// contains x, "*" ignored), host:=x (host is x), status:[op]n, method:m,
// ct:x (Content-Type contains x), ctx:x (security context contains x), and
// any other word, which the URL must contain. A leading "-" negates a word.
// Everything is compared lower-cased.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/flow.h"

namespace pelwin::ui {

enum filterKind : int {
  filterNone = 0,         // a status word whose number did not parse: never matches
  filterHost = 1,
  filterStatus = 2,
  filterMethod = 3,
  filterContentType = 4,
  filterContext = 5,
  filterURL = 6,
};

struct filterToken {
  filterKind kind = filterNone;
  std::string val;     // lower-cased
  int64_t status = 0;  // status words only
  std::string op;      // ">=", "<=", ">", "<", or empty for equality
  bool exact = false;  // host:= words
  bool neg = false;

  bool operator==(const filterToken&) const = default;
};

std::vector<filterToken> parseFilter(std::string_view text);

// The texts of a flow that the filter and the sort look at. A record never
// changes once stored, so the model derives them once per record and keeps
// them while the record is in its snapshot.
struct flowTexts {
  std::string host;         // the URL's host with its port, lower-cased; empty without a URL
  std::string url;          // the whole URL, lower-cased; empty without a URL
  std::string uri;          // resourceOf
  std::string contentType;  // the response's Content-Type, lower-cased
  std::string context;      // the security-context text, lower-cased
};
flowTexts textsOf(const capture::Flow& f);

// The test of one token before its negation; `x` must be textsOf(f).
bool matchToken(const capture::Flow& f, const filterToken& t, const flowTexts& x);
bool matchToken(const capture::Flow& f, const filterToken& t);
// Whether every token holds for the flow; no tokens pass every flow.
bool matchesTokens(const capture::Flow& f, const flowTexts& x, const std::vector<filterToken>& tokens);
bool matchesFilter(const capture::Flow& f, std::string_view text);

// The flow list's sort columns, by their header labels.
enum SortCol : int {
  SortNone = 0,      // store order
  SortSeverity = 1,  // "!"
  SortMethod = 2,    // "VERB"
  SortStatus = 3,    // "ST"
  SortResource = 4,  // "RESOURCE"
  SortTime = 5,      // "TIME"
};

// The direction a column sorts in when first chosen: worst issues and
// slowest flows first.
bool naturalDesc(SortCol c);

// "WS" for a WebSocket flow (scheme ws or wss), else the request method as
// recorded.
std::string_view displayMethod(const capture::Flow& f);
// The request URL's host with its port as recorded; empty without a URL.
std::string_view hostOf(const capture::Flow& f);
// The request URI as a request line carries it; empty without a URL.
std::string resourceOf(const capture::Flow& f);

}  // namespace pelwin::ui
