// The Markdown and HTML reports of a prepared export. Both are built from
// one view of the export; every text taken from the capture is escaped for
// the spot it lands in, so that a crafted request cannot add markup, links,
// images or scripts to a report somebody opens.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/utf8.h"
#include "export/export.h"
#include "profile/platform/platform.h"
#include "version/version.h"

namespace pelwin::exporter {
namespace {

constexpr int kMaxItems = 10;
constexpr size_t kMaxRequests = 15;
// A fixed floor for "slow" here, independent of the rules' threshold: the
// report lists what a reader would call slow.
constexpr base::Duration kSlowFloor = std::chrono::seconds(1);

struct reportItem {
  std::string Ref;
  std::string Detail;
};

struct reportGroup {
  std::string Severity;
  std::string Code;
  std::string Title;
  std::string Hint;
  int Count = 0;
  std::vector<reportItem> Items;
  int More = 0;
};

struct reportStep {
  std::string Label;
  int64_t FlowID = 0;
  std::string Text;
  bool Bad = false;
};

struct reportSession {
  std::string ID;
  size_t Flows = 0;
  std::vector<std::string> Hosts;
  std::vector<reportStep> CAS;
};

struct reportRequest {
  int64_t ID = 0;
  std::string Method;
  std::string Status;
  std::string URL;
  std::string Duration;
  std::string Note;
};

struct reportView {
  std::string Generated;
  bool Redacted = false;
  size_t Flows = 0;
  std::string From;
  std::string To;
  std::vector<std::string> Hosts;
  int Errors = 0;
  int Warnings = 0;
  int Infos = 0;
  std::vector<reportGroup> Groups;
  std::vector<reportSession> Sessions;
  std::vector<reportRequest> Requests;
};

reportRequest requestRow(const capture::Flow& f, std::string note) {
  return reportRequest{
      .ID = f.ID,
      .Method = f.Req.Method,
      .Status = f.Resp.StatusCode == 0 ? std::string("\u2014") : std::to_string(f.Resp.StatusCode),
      .URL = f.Req.URL ? f.Req.URL->string() : std::string("(no url)"),
      .Duration = base::formatDurationMs(f.Duration),
      .Note = std::move(note),
  };
}

std::vector<reportRequest> notableRequests(std::span<const capture::FlowPtr> flows) {
  std::vector<const capture::Flow*> failed, others;
  for (const capture::FlowPtr& f : flows) {
    if (!f->Error.empty() || f->Resp.StatusCode >= 500) failed.push_back(f.get());
    else others.push_back(f.get());
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const capture::Flow* a, const capture::Flow* b) { return a->Duration > b->Duration; });
  std::vector<reportRequest> rows;
  for (const capture::Flow* f : failed) {
    if (rows.size() >= kMaxRequests) break;
    rows.push_back(requestRow(*f, f->Error.empty() ? std::string("server error") : f->Error));
  }
  for (const capture::Flow* f : others) {
    if (rows.size() >= kMaxRequests || f->Duration < kSlowFloor) break;
    rows.push_back(requestRow(*f, "slow"));
  }
  return rows;
}

reportView buildReport(base::Time now, const Prepared& p) {
  reportView v;
  base::Civil c = base::civil(now.withOffset(0));
  v.Generated = fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", c.year, c.month, c.day, c.hour, c.minute);
  v.Redacted = p.Redacted;
  v.Flows = p.Flows.size();

  bool any = false;
  base::Time from, to;
  for (const capture::FlowPtr& f : p.Flows) {
    if (f->Started.isZero()) continue;
    base::Time end = f->Started.add(f->Duration);
    if (!any || f->Started < from) from = f->Started;
    if (!any || end > to) to = end;
    any = true;
  }
  if (any) {
    v.From = base::formatRFC3339(from.withOffset(0));
    v.To = base::formatRFC3339(to.withOffset(0));
  }

  // A capture of many hosts must not cost a scan of the list per flow.
  std::unordered_set<std::string_view> seen;
  for (const capture::FlowPtr& f : p.Flows) {
    if (!f->Req.URL || f->Req.URL->host.empty()) continue;
    if (seen.insert(f->Req.URL->host).second) v.Hosts.push_back(f->Req.URL->host);
  }

  std::unordered_map<std::string, size_t> groupOf;
  for (const diag::Issue& i : p.Issues) {
    if (i.Severity == diag::Error) ++v.Errors;
    else if (i.Severity == diag::Warning) ++v.Warnings;
    else ++v.Infos;
    auto [it, fresh] = groupOf.try_emplace(i.Code, v.Groups.size());
    if (fresh) {
      v.Groups.push_back(reportGroup{
          .Severity = std::string(diag::String(i.Severity)), .Code = i.Code, .Title = i.Title, .Hint = i.Hint});
    }
    reportGroup& g = v.Groups[it->second];
    ++g.Count;
    if (g.Items.size() < kMaxItems) {
      g.Items.push_back(reportItem{
          .Ref = i.SessionID.empty() ? "#" + std::to_string(i.FlowID) : "session " + i.SessionID,
          .Detail = i.Detail,
      });
    } else {
      ++g.More;
    }
  }

  for (const Session& s : p.Sessions) {
    reportSession rs{.ID = s.ID, .Flows = s.Flows.size(), .Hosts = s.Hosts};
    for (const platform::CASStep& step : platform::CASTimeline(s.Flows)) {
      rs.CAS.push_back(reportStep{.Label = step.Label, .FlowID = step.FlowID, .Text = step.Text, .Bad = step.Bad});
    }
    v.Sessions.push_back(std::move(rs));
  }

  v.Requests = notableRequests(p.Flows);
  return v;
}

// --- Markdown ---

bool mdSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// ASCII punctuation, and every byte of a character beyond ASCII: wrongly
// taking a letter for punctuation only escapes a little more.
bool mdPunct(unsigned char c) {
  return c >= 0x80 || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
bool mdASCIIPunct(unsigned char c) { return c < 0x80 && mdPunct(c); }

// A run of "*", "_" or "~" and whether it could open or close emphasis
// (or strike-through) by the delimiter rules of CommonMark. The text is
// written between blanks and line ends, so its edges count as white space.
struct Delimiter {
  size_t begin, end;
  bool opens, closes;
};

Delimiter delimiterAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && s[j] == s[i]) ++j;
  unsigned char prev = i > 0 ? s[i - 1] : ' ';
  unsigned char next = j < s.size() ? s[j] : ' ';
  bool left = !mdSpace(next) && (!mdPunct(next) || mdSpace(prev) || mdPunct(prev));
  bool right = !mdSpace(prev) && (!mdPunct(prev) || mdSpace(next) || mdPunct(next));
  if (s[i] != '_') return {i, j, left, right};
  return {i, j, left && (!right || mdPunct(prev)), right && (!left || mdPunct(next))};
}

bool isDelimiter(char c) { return c == '*' || c == '_' || c == '~'; }

// The runs that could pair up: an opener with a later closer of its
// character, a closer with an earlier opener. A lone "*" (as in "TGC*" or
// "2*3") makes no emphasis and stays as it is.
std::vector<Delimiter> pairingDelimiters(std::string_view s) {
  std::vector<Delimiter> runs;
  for (size_t i = 0; i < s.size();) {
    if (!isDelimiter(s[i])) {
      ++i;
      continue;
    }
    runs.push_back(delimiterAt(s, i));
    i = runs.back().end;
  }
  std::vector<Delimiter> out;
  auto index = [](char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; };
  std::vector<std::array<bool, 3>> closerAfter(runs.size() + 1, {false, false, false});
  for (size_t k = runs.size(); k-- > 0;) {
    closerAfter[k] = closerAfter[k + 1];
    if (runs[k].closes) closerAfter[k][index(s[runs[k].begin])] = true;
  }
  std::array<bool, 3> openerBefore = {false, false, false};
  for (size_t k = 0; k < runs.size(); ++k) {
    int c = index(s[runs[k].begin]);
    if ((runs[k].opens && closerAfter[k + 1][c]) || (runs[k].closes && openerBefore[c])) out.push_back(runs[k]);
    if (runs[k].opens) openerBefore[c] = true;
  }
  return out;
}

// Captured text for a paragraph, list item or table cell: on one line,
// with "<" and ">" as character references (no tag, no autolink, no quote)
// and every character that could start inline markup (a code span, a link
// or image, emphasis, an escape) escaped, so that it renders as the text it
// is. Punctuation that makes no markup ("a_b", "2*3") stays as it is.
std::string mdText(std::string_view in) {
  std::string s(in);
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::vector<Delimiter> emphasis = pairingDelimiters(s);
  auto next = emphasis.begin();
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    while (next != emphasis.end() && next->end <= i) ++next;
    if (next != emphasis.end() && next->begin <= i) {
      out.push_back('\\');
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '`': out.append("\\`"); break;
      case '\\':
        if (i + 1 == s.size() || mdASCIIPunct(s[i + 1])) out.push_back('\\');
        out.push_back('\\');
        break;
      case ']':
        // A link or an image needs "](" right here.
        if (i + 1 < s.size() && s[i + 1] == '(') out.push_back('\\');
        out.push_back(']');
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

// mdText for a table cell, where "|" would end the cell.
std::string mdCell(std::string_view s) {
  std::string t = mdText(s);
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == '|') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A code span whose fence is longer than any run of backticks inside, so
// that nothing inside can close it early.
std::string mdCodeSpan(std::string_view in) {
  std::string s(in);
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  size_t longest = 0;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && s[j] == '`') ++j;
    longest = std::max(longest, j - i);
    i = j == i ? i + 1 : j;
  }
  std::string fence(longest + 1, '`');
  // A span's content loses one blank at each end when it has one at both,
  // and a backtick at an edge would merge with the fence: pad then.
  bool pad = !s.empty() && (s.front() == '`' || s.back() == '`' ||
                            (s.front() == ' ' && s.back() == ' ' && s.find_first_not_of(' ') != std::string::npos));
  std::string out = fence;
  if (pad) out.push_back(' ');
  out.append(s);
  if (pad) out.push_back(' ');
  out.append(fence);
  return out;
}

// A code span inside a table cell, where a "|" must be escaped even there.
std::string mdCodeCell(std::string_view s) {
  std::string span = mdCodeSpan(s);
  std::string out;
  for (char c : span) {
    if (c == '|') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string mdCode(const std::vector<std::string>& items) {
  if (items.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(mdCodeSpan(items[i]));
  }
  return out;
}

std::string markdown(const reportView& v) {
  std::string md;
  auto out = std::back_inserter(md);
  md.append("# Pelwin Report\n\n");
  fmt::format_to(out, "Generated {} by Pelwin {}.", v.Generated, version::Semver);
  md.append(v.Redacted ? " Secrets and personal data are redacted: equal placeholders mean equal original values."
                       : " **Not redacted: this report may contain cookies, tokens and user names.**");
  md.append("\n\n## Capture\n\n");
  fmt::format_to(out, "- Flows: {}\n", v.Flows);
  if (!v.From.empty()) fmt::format_to(out, "- Time range: {} to {}\n", v.From, v.To);
  fmt::format_to(out, "- Sessions: {}\n", v.Sessions.size());
  fmt::format_to(out, "- Hosts ({}): {}\n", v.Hosts.size(), mdCode(v.Hosts));
  fmt::format_to(out, "- Issues: {} errors, {} warnings, {} informational\n", v.Errors, v.Warnings, v.Infos);

  md.append("\n## Issue summary\n\n");
  if (v.Groups.empty()) {
    md.append("No issues found.\n");
  } else {
    md.append("| Severity | Count | Code | Finding |\n|---|---:|---|---|\n");
    for (const reportGroup& g : v.Groups) {
      fmt::format_to(out, "| {} | {} | `{}` | {} |\n", g.Severity, g.Count, g.Code, mdCell(g.Title));
    }
    md.append("\n## Findings\n");
    for (const reportGroup& g : v.Groups) {
      // Titles, hints, codes and references are the program's own texts.
      fmt::format_to(out, "\n### {}: {} (`{}`, {}\u00d7)\n\n", g.Severity, g.Title, g.Code, g.Count);
      if (!g.Hint.empty()) fmt::format_to(out, "**Hint:** {}\n\n", g.Hint);
      for (const reportItem& item : g.Items) fmt::format_to(out, "- {}: {}\n", item.Ref, mdText(item.Detail));
      if (g.More > 0) fmt::format_to(out, "- \u2026 and {} more\n", g.More);
    }
  }

  md.append("\n## Sessions\n");
  for (const reportSession& s : v.Sessions) {
    fmt::format_to(out, "\n### Session {}\n\n{} flows across {}\n", s.ID, s.Flows, mdCode(s.Hosts));
    if (s.CAS.empty()) continue;
    md.append("\nCAS handshake:\n\n");
    for (size_t i = 0; i < s.CAS.size(); ++i) {
      const reportStep& step = s.CAS[i];
      fmt::format_to(out, "{}. {} \u2014 {} (#{}){}\n", i + 1, step.Label, mdCodeSpan(step.Text), step.FlowID,
                     step.Bad ? " **\u2190 break: bounced back to login**" : "");
    }
  }

  if (!v.Requests.empty()) {
    md.append("\n## Failed and slow requests\n\n| # | Method | Status | Time | Note | URL |\n|---:|---|---|---:|---|---|\n");
    for (const reportRequest& r : v.Requests) {
      std::string url;
      for (char c : r.URL) {
        if (c == '|') url.append("%7C");
        else url.push_back(c);
      }
      fmt::format_to(out, "| {} | {} | {} | {} | {} | {} |\n", r.ID, mdCell(r.Method), r.Status, r.Duration,
                     mdCell(r.Note), mdCodeCell(url));
    }
  }
  return md;
}

// --- HTML ---

// Markup of the program's own. It can only be made from a literal, so no
// captured text can ever be written unescaped.
struct Markup {
  consteval Markup(const char* s) : text(s) {}
  std::string_view text;
};

Markup severityClass(std::string_view severity) {
  if (severity == "ERROR") return "error";
  if (severity == "WARN") return "warn";
  return "info";
}

// The page as it is written: program markup as it is, every other text
// escaped for element text and quoted attribute values alike. Written out
// in pieces; after the first failure nothing more is written.
class Page {
 public:
  explicit Page(const Output& out) : out_(out) {}

  Page& operator<<(Markup m) {
    buf_.append(m.text);
    flushIfFull();
    return *this;
  }
  // Captured or computed text.
  Page& text(std::string_view s) {
    escape(s);
    flushIfFull();
    return *this;
  }
  Page& number(int64_t n) { return text(std::to_string(n)); }

  base::Result<void> finish() {
    flush();
    return result_;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  void escape(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '&': buf_.append("&amp;"); break;
          case '<': buf_.append("&lt;"); break;
          case '>': buf_.append("&gt;"); break;
          case '"': buf_.append("&#34;"); break;
          case '\'': buf_.append("&#39;"); break;
          case 0: buf_.append("\uFFFD"); break;
          default: buf_.push_back(static_cast<char>(c));
        }
        ++i;
        continue;
      }
      base::utf8::Decoded d = base::utf8::decode(s.substr(i));
      // A byte that is no UTF-8, and the code points that are no
      // characters, as references: the page stays valid UTF-8.
      if (d.size == 1 || (d.rune >= 0xFDD0 && d.rune <= 0xFDEF) || (d.rune >= 0xFFF0 && d.rune <= 0xFFFF)) {
        fmt::format_to(std::back_inserter(buf_), "&#x{:x};", static_cast<uint32_t>(d.rune));
      } else {
        buf_.append(s.substr(i, d.size));
      }
      i += d.size;
    }
  }

  void flushIfFull() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    if (result_ && !buf_.empty()) result_ = out_(buf_);
    buf_.clear();
  }

  const Output& out_;
  std::string buf_;
  base::Result<void> result_;
};

constexpr Markup kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
    "<title>Pelwin Report</title>\n"
    "<style>\n"
    ":root{color-scheme:light dark;--bg:#e9edf2;--panel:#fff;--text:#19212b;--dim:#566373;--border:#d4dae2;"
    "--error:#cf2f39;--warn:#b1710a;--info:#2d66e0}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#090c10;--panel:#11161d;--text:#e4e9f0;--dim:#93a1b3;"
    "--border:#242d39;--error:#f0616a;--warn:#f0a92b;--info:#5e9bff}}\n"
    "body{margin:0;background:var(--bg);color:var(--text);"
    "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;"
    "font-size:14px;line-height:1.5}\n"
    "main{max-width:960px;margin:0 auto;padding:24px 16px}\n"
    "section{background:var(--panel);border:1px solid var(--border);border-radius:8px;padding:16px 20px;"
    "margin:16px 0}\n"
    "h1{font-size:22px;margin:0 0 4px}\n"
    "h2{font-size:16px;margin:0 0 8px}\n"
    "h3{font-size:14px;margin:16px 0 6px}\n"
    "h3 .dim{font-weight:400}\n"
    "p{margin:6px 0}\n"
    "code,.mono{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,\"Liberation Mono\",monospace;"
    "font-size:12.5px;overflow-wrap:anywhere}\n"
    ".dim{color:var(--dim)}\n"
    ".scroll{overflow-x:auto}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;vertical-align:top;padding:5px 8px;border-bottom:1px solid var(--border)}\n"
    "th{color:var(--dim);font-weight:600}\n"
    "th.num,td.num{text-align:right;white-space:nowrap}\n"
    ".sev{font-weight:700;white-space:nowrap}\n"
    ".error{color:var(--error)}\n"
    ".warn{color:var(--warn)}\n"
    ".info{color:var(--info)}\n"
    ".note{border-left:3px solid var(--warn);padding:10px}\n"
    ".bad{color:var(--error);font-weight:600}\n"
    "ul,ol{margin:6px 0;padding-left:22px}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n";

// A list of hosts, comma-separated.
void hostList(Page& w, const std::vector<std::string>& hosts) {
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) w << ", ";
    w.text(hosts[i]);
  }
}

void htmlTitle(Page& w, const reportView& v) {
  w << kHead << "<h1>Pelwin Report</h1>\n<p class=\"dim\">Generated ";
  w.text(v.Generated) << " by Pelwin ";
  w.text(version::Semver) << ".</p>\n";
  if (v.Redacted) {
    w << "<p class=\"dim\">Secrets and personal data are redacted: equal placeholders mean equal original values.</p>\n";
  } else {
    w << "<p class=\"note\"><b>Not redacted:</b> this report may contain cookies, tokens and user names.</p>\n";
  }
}

void htmlCapture(Page& w, const reportView& v) {
  w << "<section>\n<h2>Capture</h2>\n<ul>\n<li>Flows: ";
  w.number(static_cast<int64_t>(v.Flows)) << "</li>\n";
  if (!v.From.empty()) {
    w << "<li>Time range: ";
    w.text(v.From) << " to ";
    w.text(v.To) << "</li>\n";
  }
  w << "<li>Sessions: ";
  w.number(static_cast<int64_t>(v.Sessions.size())) << "</li>\n<li>Hosts (";
  w.number(static_cast<int64_t>(v.Hosts.size())) << "): <code>";
  hostList(w, v.Hosts);
  w << "</code></li>\n<li>Issues: <span class=\"error\">";
  w.number(v.Errors) << " errors</span>, <span class=\"warn\">";
  w.number(v.Warnings) << " warnings</span>, <span class=\"info\">";
  w.number(v.Infos) << " informational</span></li>\n</ul>\n</section>\n";
}

void htmlSummary(Page& w, const reportView& v) {
  w << "<section>\n<h2>Issue summary</h2>\n";
  if (v.Groups.empty()) {
    w << "<p>No issues found.</p>\n";
  } else {
    w << "<div class=\"scroll\"><table>\n<thead><tr><th>Severity</th><th class=\"num\">Count</th><th>Code</th>"
         "<th>Finding</th></tr></thead>\n<tbody>\n";
    for (const reportGroup& g : v.Groups) {
      w << "<tr><td class=\"sev " << severityClass(g.Severity) << "\">";
      w.text(g.Severity) << "</td><td class=\"num\">";
      w.number(g.Count) << "</td><td><code>";
      w.text(g.Code) << "</code></td><td>";
      w.text(g.Title) << "</td></tr>\n";
    }
    w << "</tbody>\n</table></div>\n";
  }
  w << "</section>\n";
}

void htmlFindings(Page& w, const reportView& v) {
  if (v.Groups.empty()) return;
  w << "<section>\n<h2>Findings</h2>\n";
  for (const reportGroup& g : v.Groups) {
    w << "<h3><span class=\"sev " << severityClass(g.Severity) << "\">";
    w.text(g.Severity) << "</span> ";
    w.text(g.Title) << " <span class=\"dim\">(<code>";
    w.text(g.Code) << "</code>, ";
    w.number(g.Count) << "\u00d7)</span></h3>\n";
    if (!g.Hint.empty()) {
      w << "<p><b>Hint:</b> ";
      w.text(g.Hint) << "</p>\n";
    }
    w << "<ul>\n";
    for (const reportItem& item : g.Items) {
      w << "<li><span class=\"dim\">";
      w.text(item.Ref) << "</span> <span class=\"mono\">";
      w.text(item.Detail) << "</span></li>\n";
    }
    if (g.More > 0) {
      w << "<li class=\"dim\">\u2026 and ";
      w.number(g.More) << " more</li>\n";
    }
    w << "</ul>\n";
  }
  w << "</section>\n";
}

void htmlSessions(Page& w, const reportView& v) {
  w << "<section>\n<h2>Sessions</h2>\n";
  for (const reportSession& s : v.Sessions) {
    w << "<h3>Session ";
    w.text(s.ID) << "</h3>\n<p>";
    w.number(static_cast<int64_t>(s.Flows)) << " flows across <code>";
    hostList(w, s.Hosts);
    w << "</code></p>\n";
    if (s.CAS.empty()) continue;
    w << "<p class=\"dim\">CAS handshake</p>\n<ol>\n";
    for (const reportStep& step : s.CAS) {
      w << "<li>";
      w.text(step.Label) << " <code>";
      w.text(step.Text) << "</code> <span class=\"dim\">#";
      w.number(step.FlowID) << "</span>";
      if (step.Bad) w << " <span class=\"bad\">\u2190 break: bounced back to login</span>";
      w << "</li>\n";
    }
    w << "</ol>\n";
  }
  w << "</section>\n";
}

void htmlRequests(Page& w, const reportView& v) {
  if (v.Requests.empty()) return;
  w << "<section>\n<h2>Failed and slow requests</h2>\n<div class=\"scroll\"><table>\n<thead><tr>"
       "<th class=\"num\">#</th><th>Method</th><th>Status</th><th class=\"num\">Time</th><th>Note</th><th>URL</th>"
       "</tr></thead>\n<tbody>\n";
  for (const reportRequest& r : v.Requests) {
    w << "<tr><td class=\"num\">";
    w.number(r.ID) << "</td><td>";
    w.text(r.Method) << "</td><td>";
    w.text(r.Status) << "</td><td class=\"num\">";
    w.text(r.Duration) << "</td><td>";
    w.text(r.Note) << "</td><td class=\"mono\">";
    w.text(r.URL) << "</td></tr>\n";
  }
  w << "</tbody>\n</table></div>\n</section>\n";
}

void html(Page& w, const reportView& v) {
  htmlTitle(w, v);
  htmlCapture(w, v);
  htmlSummary(w, v);
  htmlFindings(w, v);
  htmlSessions(w, v);
  htmlRequests(w, v);
  w << "</main>\n</body>\n</html>\n";
}

base::Time orNow(base::Time t) { return t.isZero() ? base::Time::now() : t; }

}  // namespace

base::Result<void> WriteMarkdown(const Output& out, const Prepared& p, base::Time now) {
  return out(markdown(buildReport(orNow(now), p)));
}

base::Result<void> WriteHTML(const Output& out, const Prepared& p, base::Time now) {
  reportView v = buildReport(orNow(now), p);
  Page page(out);
  html(page, v);
  return page.finish();
}

}  // namespace pelwin::exporter
