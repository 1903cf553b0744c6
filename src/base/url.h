// URLs as the rest of the program sees them: lenient where real traffic is
// (spaces and raw UTF-8 in queries), strict where a wrong guess would change
// meaning (control bytes, bad escapes in the path, bad host characters).
// Parsing, the text form, reference resolution and query handling all follow
// one model so that a URL printed in a report, a HAR file and a curl line is
// the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/heap_optional.h"

namespace pelwin::base {

struct Userinfo {
  std::string username;
  std::string password;
  bool has_password = false;

  // "user" or "user:pass", each part escaped for the userinfo position.
  std::string string() const;
  bool operator==(const Userinfo&) const = default;
};

// Query parameters in the order they appeared. Lookups give the first value.
class Values {
 public:
  using Pair = std::pair<std::string, std::string>;

  void add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }
  // Replaces every value of `key` with one, kept where the first one stood.
  void set(std::string_view key, std::string value);
  void del(std::string_view key);

  // The first value of `key`, empty when there is none.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> all(std::string_view key) const;
  // Distinct keys in order of first appearance.
  std::vector<std::string> keys() const;

  const std::vector<Pair>& pairs() const { return pairs_; }
  bool empty() const { return pairs_.empty(); }
  size_t size() const { return pairs_.size(); }

  // The pairs with keys sorted byte-wise, the values of one key in order.
  std::vector<const Pair*> sortedPairs() const;
  // "k=v&k2=v2" in the order of sortedPairs, each part query-escaped.
  std::string encode() const;

  bool operator==(const Values&) const = default;

 private:
  std::vector<Pair> pairs_;
};

struct Url {
  std::string scheme;    // lower-cased
  std::string opaque;    // "mailto:x" keeps "x" here
  HeapOptional<Userinfo> user;  // rare: kept off the record while absent
  std::string host;      // host or host:port, brackets kept for IPv6
  std::string path;      // decoded
  // The path as written when that differs from the default escaping of
  // `path`. It may hold a form that is not a valid escaping (a raw space):
  // escapedPath() checks it before use, so only a valid one ever shows.
  std::string raw_path;
  bool omit_host = false;
  bool force_query = false;  // a bare "?" with nothing after it
  std::string raw_query;     // verbatim, never re-escaped
  std::string fragment;      // decoded
  std::string raw_fragment;  // like raw_path, for the fragment (checked by escapedFragment())

  // Parses an absolute or relative URL reference. Errors read
  // `parse "<raw>": <reason>`.
  static Result<Url> parse(std::string_view raw);
  // Parses a request target as servers receive it: absolute URL or absolute
  // path, no fragment.
  static Result<Url> parseRequestURI(std::string_view raw);

  // The text form: scheme "://" userinfo host, escaped path, "?" raw query,
  // "#" escaped fragment.
  std::string string() const;
  // The path as it appears on the wire: raw_path when it is a valid encoding
  // of path, else path escaped by the default rules.
  std::string escapedPath() const;
  std::string escapedFragment() const;
  // Path and query as sent in a request line ("/" when the path is empty).
  std::string requestURI() const;

  // The host without port, brackets removed from an IPv6 literal.
  std::string hostname() const;
  // The port after the host, empty when none.
  std::string port() const;

  bool isAbs() const { return !scheme.empty(); }

  // RFC 3986 section 5 resolution of `ref` against this URL. Dot segments
  // go also from an absolute `ref`; an empty `ref` keeps this URL's query
  // and drops its fragment.
  Url resolveReference(const Url& ref) const;
  // Parses `ref` and resolves it against this URL.
  Result<Url> parseRef(std::string_view ref) const;

  // The parsed raw query; malformed pairs are dropped.
  Values query() const;

  bool operator==(const Url&) const = default;
};

// Parses a query string: pairs split on "&", "+" as a space, a pair with a
// ";" or a bad escape dropped and reported as the error ("invalid semicolon
// separator in query" whenever a ";" was seen, else the first bad escape).
Result<Values> parseQuery(std::string_view query);
// Like parseQuery, but keeps the pairs that parsed; the error that
// parseQuery would have returned goes to `error` when one is given.
Values parseQueryLenient(std::string_view query, std::optional<Error>* error = nullptr);

std::string queryEscape(std::string_view s);
Result<std::string> queryUnescape(std::string_view s);
std::string pathEscape(std::string_view s);
Result<std::string> pathUnescape(std::string_view s);

struct HostPort {
  std::string host;
  std::string port;
};
// "h:80" -> {h, 80}; "[::1]:443" -> {::1, 443}; "h:" -> {h, ""}. Errors
// read "address <hostport>: <reason>": "missing port in address",
// "too many colons in address", "missing ']' in address",
// "unexpected '[' in address", "unexpected ']' in address".
Result<HostPort> splitHostPort(std::string_view hostport);
// Adds brackets around hosts containing ':'.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace pelwin::base
