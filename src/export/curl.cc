// The curl command line of one captured request, for bash and zsh. Every
// value from the capture is written as one shell word that reaches curl
// unchanged, and nothing from the capture is ever read by curl as an option
// or a file name.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "export/export.h"

namespace pelwin::exporter {
namespace {

// Framing and connection headers curl writes itself.
constexpr std::array<std::string_view, 6> kSkipHeaders = {
    "content-length", "connection", "proxy-connection", "host", "transfer-encoding", "accept-encoding",
};

// Linux refuses to start a program with an argument this long (the limit
// counts the terminating NUL).
constexpr size_t kMaxArgument = 128 * 1024;

bool plainWord(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x08 || (c >= 0x0B && c <= 0x1F) || c == 0x7F) return false;
  }
  return base::utf8::valid(s);
}

// One shell word: single quotes when the text is printable UTF-8 (tab and
// line feed allowed), else the $'...' form with every other byte escaped.
std::string shellQuote(std::string_view s) {
  std::string out;
  if (plainWord(s)) {
    out.reserve(s.size() + 2);
    out.push_back('\'');
    for (char c : s) {
      if (c == '\'') out.append("'\\''");
      else out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }
  out.reserve(s.size() * 2 + 3);
  out.append("$'");
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\'': out.append("\\'"); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20 || c > 0x7E) fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('\'');
  return out;
}

bool hasNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// curl sends a header or a method as given, line breaks included: what
// follows one would reach the server as a line of its own.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// curl drops a header given as "Name:" with nothing but white space after
// it; "Name;" is how it is told to send the header empty.
bool blankValue(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The headers a command line sends, and what it must say of the others.
struct HeaderChoice {
  std::vector<const base::Header::Field*> fields;
  bool fileHeader = false;
  // Names of the headers left out for a line break, once each; a name that
  // is not a plain token is not repeated, not even in a comment.
  std::vector<std::string> broken;
  bool brokenOther = false;
};

HeaderChoice chooseHeaders(const base::Header& header) {
  HeaderChoice c;
  for (const base::Header::Field* sorted : header.sortedFields()) {
    const base::Header::Field& field = *sorted;
    if (field.name.starts_with(":")) continue;
    // curl reads "-H @name" as a file of headers.
    if (field.name.starts_with("@")) {
      c.fileHeader = true;
      continue;
    }
    std::string lower = base::toLower(field.name);
    if (std::find(kSkipHeaders.begin(), kSkipHeaders.end(), lower) != kSkipHeaders.end()) continue;
    bool cut = hasLineBreak(field.name) || std::any_of(field.values.begin(), field.values.end(), hasLineBreak);
    if (cut) {
      if (!base::isToken(field.name)) c.brokenOther = true;
      else if (std::find(c.broken.begin(), c.broken.end(), field.name) == c.broken.end()) c.broken.push_back(field.name);
    }
    if (!hasLineBreak(field.name)) c.fields.push_back(&field);
  }
  return c;
}

// What no command line can carry is said in a comment, never by quoting a
// captured text into one.
void writeNotes(std::string& out, const capture::Message& req, std::string_view url, const HeaderChoice& headers,
                bool methodBreak) {
  if (req.BodyTruncated) out.append("# request body was truncated at capture; this command sends the captured part\n");
  bool headerNUL = std::any_of(headers.fields.begin(), headers.fields.end(), [](const base::Header::Field* field) {
    return std::any_of(field->values.begin(), field->values.end(),
                       [&](const std::string& v) { return !hasLineBreak(v) && (hasNUL(field->name) || hasNUL(v)); });
  });
  auto nulNote = [&](bool has, std::string_view what) {
    if (has) fmt::format_to(std::back_inserter(out), "# NUL bytes cannot pass through a shell argument: {} below ends at its first one\n", what);
  };
  nulNote(!methodBreak && hasNUL(req.Method), "the method");
  nulNote(hasNUL(url), "the URL");
  nulNote(headerNUL, "a header");
  nulNote(hasNUL(req.Body), "the body");
  if (headers.fileHeader) out.append("# a header whose name begins with \"@\" is left out: curl would read it as a file of headers\n");
  if (methodBreak) out.append("# the method is left out: it holds a line break, which curl would send as a line of its own\n");
  for (const std::string& name : headers.broken) {
    fmt::format_to(std::back_inserter(out),
                   "# header {} is left out: its value holds a line break, which curl would send as a line of its own\n",
                   name);
  }
  if (headers.brokenOther) {
    out.append("# a header is left out: its name or value holds a line break, which curl would send as a line of its own\n");
  }
  if (req.Body.size() >= kMaxArgument) {
    out.append("# the body is 128 KiB or longer: where one argument may not be that long (Linux), this command cannot start\n");
  }
}

void writeCommand(std::string& out, const capture::Message& req, const std::string& url, const HeaderChoice& headers,
                  std::string_view method, bool methodBreak) {
  out.append("curl");
  if (method == "HEAD") {
    out.append(" -I");
  } else if (!method.empty() && !methodBreak && (method != "GET" || !req.Body.empty())) {
    out.append(" -X ").append(shellQuote(method));
  }
  // Brackets and braces would be taken as curl's URL ranges and sets; a
  // leading "-" as an option.
  if (url.find_first_of("[]{}") != std::string::npos) out.append(" --globoff");
  out.append(url.starts_with("-") ? " --url " : " ").append(shellQuote(url));

  for (const base::Header::Field* field : headers.fields) {
    for (const std::string& v : field->values) {
      if (hasLineBreak(v)) continue;
      out.append(" \\\n  -H ");
      out.append(shellQuote(blankValue(v) ? field->name + ";" : field->name + ": " + v));
    }
  }
  if (!req.Header.first("Accept-Encoding").empty()) out.append(" \\\n  --compressed");
  if (!req.Body.empty()) {
    // --data-binary reads a file for a body that begins with "@".
    out.append(req.Body.starts_with("@") ? " \\\n  --data-raw " : " \\\n  --data-binary ");
    out.append(shellQuote(req.Body));
  }
}

}  // namespace

std::string Curl(const capture::Flow& f) {
  const capture::Message& req = f.Req;
  const std::string url = req.URL ? req.URL->string() : std::string();
  const HeaderChoice headers = chooseHeaders(req.Header);
  const std::string method = base::toUpper(req.Method);
  const bool methodBreak = hasLineBreak(method);
  std::string out;
  writeNotes(out, req, url, headers, methodBreak);
  writeCommand(out, req, url, headers, method, methodBreak);
  return out;
}

}  // namespace pelwin::exporter
