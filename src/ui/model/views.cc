#include "ui/model/views.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/os.h"
#include "base/status.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "source/proxy/capture.h"

namespace pelwin::ui {
namespace {

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// A decoded JSON document as a tree. Nodes live in one vector and refer to
// their children by index, and both building and writing walk it with a
// stack of their own: a body may nest thousands of levels deep.
struct Tree {
  enum Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Node {
    Kind kind = kNull;
    bool b = false;
    double num = 0;
    std::string str;  // a string's text
    std::string key;  // the member name, for members of an object
    std::vector<size_t> kids;
  };
  std::vector<Node> nodes;
};

// Object members by key in byte order; of a key given more than once the
// last one counts, as when decoding into a map.
void sortMembers(Tree& t, Tree::Node& obj) {
  std::stable_sort(obj.kids.begin(), obj.kids.end(),
                   [&](size_t a, size_t b) { return t.nodes[a].key < t.nodes[b].key; });
  std::vector<size_t> kept;
  kept.reserve(obj.kids.size());
  for (size_t i = 0; i < obj.kids.size(); ++i) {
    bool lastOfKey = i + 1 == obj.kids.size() || t.nodes[obj.kids[i + 1]].key != t.nodes[obj.kids[i]].key;
    if (lastOfKey) kept.push_back(obj.kids[i]);
  }
  obj.kids = std::move(kept);
}

std::optional<Tree> decode(std::string_view doc) {
  using Token = base::json::Reader::Token;
  base::json::Reader r(doc);
  Tree t;
  std::vector<size_t> open;  // the containers being filled
  std::string key;
  auto add = [&](Tree::Kind kind) -> Tree::Node& {
    size_t i = t.nodes.size();
    t.nodes.push_back({.kind = kind});
    if (!open.empty()) {
      Tree::Node& parent = t.nodes[open.back()];
      parent.kids.push_back(i);
      if (parent.kind == Tree::kObject) t.nodes[i].key = std::move(key);
    }
    return t.nodes[i];
  };
  for (Token tok = r.next(); tok != Token::kEnd; tok = r.next()) {
    switch (tok) {
      case Token::kBeginObject:
      case Token::kBeginArray: {
        add(tok == Token::kBeginObject ? Tree::kObject : Tree::kArray);
        open.push_back(t.nodes.size() - 1);
        break;
      }
      case Token::kEndObject:
        sortMembers(t, t.nodes[open.back()]);
        open.pop_back();
        break;
      case Token::kEndArray:
        open.pop_back();
        break;
      case Token::kKey:
        key = r.text();
        break;
      case Token::kString:
        add(Tree::kString).str = r.text();
        break;
      case Token::kNumber: {
        // Valid JSON numbers always parse; only the float64 range can fail.
        auto f = base::strconv::parseFloat(r.text());
        if (!f) return std::nullopt;
        add(Tree::kNumber).num = *f;
        break;
      }
      case Token::kBool:
        add(Tree::kBool).b = r.boolean();
        break;
      case Token::kNull:
        add(Tree::kNull);
        break;
      case Token::kEnd:
        break;
    }
  }
  if (!r.finish() || t.nodes.empty()) return std::nullopt;
  return t;
}

std::string encode(const Tree& t) {
  std::string out;
  base::json::Writer w(out, {.indent = "  "});
  std::vector<std::pair<size_t, size_t>> open;  // container, next child
  auto value = [&](size_t i) {
    const Tree::Node& n = t.nodes[i];
    switch (n.kind) {
      case Tree::kNull: w.null(); break;
      case Tree::kBool: w.boolean(n.b); break;
      case Tree::kNumber: w.number(n.num); break;
      case Tree::kString: w.string(n.str); break;
      case Tree::kArray: w.beginArray(); open.emplace_back(i, 0); break;
      case Tree::kObject: w.beginObject(); open.emplace_back(i, 0); break;
    }
  };
  value(0);
  while (!open.empty()) {
    auto [i, k] = open.back();
    const Tree::Node& n = t.nodes[i];
    if (k == n.kids.size()) {
      if (n.kind == Tree::kObject) w.endObject();
      else w.endArray();
      open.pop_back();
      continue;
    }
    ++open.back().second;
    size_t c = n.kids[k];
    if (n.kind == Tree::kObject) w.key(t.nodes[c].key);
    value(c);
  }
  return out;
}

void appendHeaderLines(std::string& out, const base::Header& h) {
  for (const base::Header::Field* f : h.sortedFields()) {
    for (const std::string& v : f->values) out.append(f->name).append(": ").append(v).push_back('\n');
  }
}

// A dump at least this long is written into memory made ready for it.
constexpr size_t kTouchAhead = 4 << 20;
// A long dump is written by several threads at once, at most kMaxWriters,
// each with some kWriterPart of text to write or more (a few milliseconds'
// work, beside a tenth of one to start a thread). The memory of a dump of
// tens of megabytes is mapped afresh for it, and the system clears each of
// its pages at its first touch, which costs a third of writing it: each
// writer clears and fills its own runs, while they are in its own cache.
constexpr size_t kWriterPart = 8 << 20;
constexpr size_t kMaxWriters = 4;
// Huge pages come only where whole ones fit within a mapping, so a mapping
// that starts off a boundary has up to two of them in small pages at its
// ends, some hundreds of faults (a dump of 10 MiB written by four threads
// took half as long again). Room whose block, with the allocator's few
// bytes before it, makes a whole number of huge pages is mapped on a
// boundary by Linux; elsewhere it is only a little more room.
constexpr size_t kHugePage = 2 << 20;
constexpr size_t kAllocatorSlack = 2048;

// The digits of a hex dump's offset: eight, more past 4 GiB.
int offsetDigits(size_t off) {
  int n = 8;
  while (n < 16 && (off >> (4 * n)) != 0) ++n;
  return n;
}

std::string_view protoOf(const capture::Message& m) {
  return m.Proto.empty() ? std::string_view("HTTP/1.1") : std::string_view(m.Proto);
}

}  // namespace

bool looksJSON(std::string_view contentType, std::string_view body) {
  if (contentType.find("json") != std::string_view::npos) return true;
  std::string_view t = base::trimSpace(body);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return base::json::checkValid(t).has_value();
}

bool looksImage(std::string_view contentType, std::string_view body) {
  return contentType.starts_with("image/") || startsWithAny(body, {"\x89PNG", "\xff\xd8\xff", "GIF8"});
}

bool looksText(std::string_view contentType, std::string_view body) {
  if (contentType.starts_with("text/") || contentType.find("xml") != std::string_view::npos) return true;
  if (!base::utf8::valid(body)) return false;
  size_t controls = std::count_if(body.begin(), body.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
  });
  return body.size() >= 10 * controls;
}

std::string_view bodyKind(std::string_view contentType, std::string_view body) {
  if (body.empty()) return kBodyEmpty;
  std::string ct = base::toLower(base::trimSpace(contentType));
  if (looksJSON(ct, body)) return kBodyJSON;
  if (looksImage(ct, body)) return kBodyImage;
  if (looksText(ct, body)) return kBodyText;
  return kBodyHex;
}

std::optional<std::string> prettyJSON(std::string_view body) {
  auto tree = decode(body);
  if (!tree) return std::nullopt;
  return encode(*tree);
}

size_t hexRows(std::string_view body) { return (body.size() + 15) / 16; }

size_t hexRowSize(std::string_view body, size_t row) {
  const size_t off = 16 * row;
  if (off >= body.size()) return 0;
  const size_t k = std::min<size_t>(16, body.size() - off);
  return static_cast<size_t>(offsetDigits(off)) + 2 + (3 * k - 1) + (k > 8) + 2 + k + 1;
}

size_t hexRowsSize(std::string_view body, size_t row0, size_t row1) {
  row1 = std::min(row1, hexRows(body));
  if (row0 >= row1) return 0;
  size_t size = 0;
  const size_t full = body.size() / 16;
  if (row1 > full) {
    size += hexRowSize(body, full);
    row1 = full;
  }
  // A full row is its offset and 69 bytes; the offset's digits grow by one
  // each time offsets reach the next power of 16 past 16^8.
  for (int digits = 8; row0 < row1; ++digits) {
    const size_t end = digits >= 16 ? row1 : std::min(row1, size_t{1} << (4 * digits - 4));
    if (end > row0) {
      size += (end - row0) * (static_cast<size_t>(digits) + 69);
      row0 = end;
    }
  }
  return size;
}

namespace {

// Rows [row0, row1) written from `w`; returns where they end.
char* writeHexRows(char* w, std::string_view body, size_t row0, size_t row1) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t r = row0; r < row1; ++r) {
    const size_t off = 16 * r;
    const size_t k = std::min<size_t>(16, body.size() - off);
    const auto* line = reinterpret_cast<const unsigned char*>(body.data() + off);
    for (int shift = 4 * (offsetDigits(off) - 1); shift >= 0; shift -= 4) *w++ = kDigits[(off >> shift) & 0xf];
    *w++ = ' ';
    *w++ = ' ';
    for (size_t j = 0; j < k; ++j) {
      if (j > 0) *w++ = ' ';
      if (j == 8) *w++ = ' ';
      *w++ = kDigits[line[j] >> 4];
      *w++ = kDigits[line[j] & 0xf];
    }
    *w++ = ' ';
    *w++ = ' ';
    for (size_t j = 0; j < k; ++j) *w++ = line[j] >= 0x20 && line[j] <= 0x7e ? static_cast<char>(line[j]) : '.';
    *w++ = '\n';
  }
  return w;
}

// Rows [row0, row1) written from `w` by `writers` threads, this one among
// them: each takes the next run of rows while any is left, so that one held
// up by its faults or by the machine takes fewer. Where no more threads can
// be had, those there are write it all.
void writeHexRowsShared(char* w, std::string_view body, size_t row0, size_t row1, size_t writers) {
  constexpr size_t kRun = 1 << 15;  // rows: some 2.4 MiB of text
  std::atomic<size_t> next{row0};
  auto work = [&] {
    for (;;) {
      const size_t a = next.fetch_add(kRun, std::memory_order_relaxed);
      if (a >= row1) return;
      const size_t b = std::min(row1, a + kRun);
      [[maybe_unused]] char* end = writeHexRows(w + hexRowsSize(body, row0, a), body, a, b);
      assert(end == w + hexRowsSize(body, row0, b));
    }
  };
  // Nothing here may throw: it runs inside the string's overwrite.
  std::array<std::thread, kMaxWriters - 1> threads;
  try {
    for (size_t i = 0; i + 1 < writers; ++i) threads[i] = std::thread(work);
  } catch (const std::exception&) {
  }
  work();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

void appendHexRows(std::string& out, std::string_view body, size_t row0, size_t row1) {
  row1 = std::min(row1, hexRows(body));
  if (row0 >= row1) return;
  // Written through a pointer into space of the exact size: a dump may run
  // to some five bytes of text per byte of a body of megabytes.
  const size_t size = hexRowsSize(body, row0, row1);
  const size_t at = out.size();
  const bool fresh = at + size > out.capacity();
  // More writers than processors only take turns: on one processor four
  // took a fifth longer than one. The views write a few rows at a time, and
  // ask the system nothing for them.
  size_t writers = 1;
  if (size >= 2 * kWriterPart) writers = std::min<size_t>({size / kWriterPart, kMaxWriters, base::usableCpus()});
  // The dump of a large body fills tens of megabytes of fresh memory, and
  // the first touch of each of its pages cost more than the dump itself (a
  // fault per page, some microseconds each on a virtual machine; a dump of
  // 10 MiB took a hundred times one of 1 MiB, whose memory malloc had kept):
  // huge pages, and where one thread writes, taken first by threads of
  // their own ahead of it, as a large capture's are.
  proxy::prefault touch;
  if (fresh && size >= kTouchAhead) {
    size_t room = at + size;
    if (writers > 1) room = (room + kAllocatorSlack + kHugePage - 1) / kHugePage * kHugePage - kAllocatorSlack;
    out.reserve(room);
    proxy::preferHugePages(out);
    if (writers == 1) touch.start(out.data() + at, size);
  }
  out.resize_and_overwrite(at + size, [&](char* buf, size_t) {
    if (writers > 1) {
      writeHexRowsShared(buf + at, body, row0, row1, writers);
    } else {
      [[maybe_unused]] char* end = writeHexRows(buf + at, body, row0, row1);
      assert(end == buf + at + size);
    }
    return at + size;
  });
}

std::string hexDump(std::string_view body) {
  std::string out;
  appendHexRows(out, body, 0, hexRows(body));
  return out;
}

std::string_view capBytes(std::string_view body) { return body.substr(0, std::min(body.size(), kBodyCap)); }

std::string truncNote(size_t length) { return fmt::format("\n… truncated (showing 64 KiB of {} bytes)", length); }

bodyView bodyViewKind(std::string_view kind, std::string_view body, bool truncated) {
  if (kind == kBodyEmpty || kind == kBodyImage) return {std::string(kind), {}};
  std::string_view shown = capBytes(body);
  bodyView v;
  if (kind == kBodyJSON) {
    if (auto pretty = prettyJSON(shown)) {
      v = {std::string(kBodyJSON), std::move(*pretty)};
    } else {
      v = {std::string(kBodyText), std::string(shown)};
    }
  } else if (kind == kBodyText) {
    v = {std::string(kBodyText), std::string(shown)};
  } else {
    v = {std::string(kBodyHex), hexDump(shown)};
  }
  if (truncated || body.size() > kBodyCap) v.text += truncNote(body.size());
  return v;
}

std::vector<kvPair> queryRows(const std::optional<base::Url>& url) {
  if (!url) return {};
  base::Values q = url->query();
  std::vector<kvPair> rows;
  rows.reserve(q.size());
  for (const base::Values::Pair* p : q.sortedPairs()) rows.emplace_back(p->first, p->second);
  return rows;
}

std::vector<kvPair> sortedHeaderKV(const base::Header& header) {
  std::vector<kvPair> rows;
  for (const base::Header::Field* f : header.sortedFields()) {
    for (const std::string& v : f->values) rows.emplace_back(f->name, v);
  }
  return rows;
}

std::string moreRows(size_t hidden) { return fmt::format("\u2026 and {} more", hidden); }

bool responseArrived(const capture::Flow& flow) { return flow.Resp.StatusCode != 0; }

std::string requestLine(const capture::Message& req) {
  if (!req.URL) return fmt::format("{} {}", req.Method, protoOf(req));
  return fmt::format("{} {} {}", req.Method, req.URL->requestURI(), protoOf(req));
}

std::string statusLine(const capture::Message& resp) {
  std::string_view reason = base::statusText(resp.StatusCode);
  if (reason.empty()) return fmt::format("{} {}", protoOf(resp), resp.StatusCode);
  return fmt::format("{} {} {}", protoOf(resp), resp.StatusCode, reason);
}

std::string rawBody(std::string_view body, std::string_view contentType) {
  if (body.empty()) return {};
  if (bodyKind(contentType, body) == kBodyHex) return hexDump(body);
  return std::string(body);
}

std::vector<rawPart> rawParts(const capture::Flow& flow) {
  std::vector<rawPart> parts;
  std::string text = requestLine(flow.Req);
  text.push_back('\n');
  appendHeaderLines(text, flow.Req.Header);
  text.push_back('\n');
  auto body = [&](const capture::Message& m) {
    if (m.Body.empty()) return false;
    parts.push_back({.text = std::move(text)});
    text.clear();
    parts.push_back({.body = m.Body, .hex = bodyKind(m.Header.first("Content-Type"), m.Body) == kBodyHex});
    return true;
  };
  if (body(flow.Req)) text.push_back('\n');
  text.push_back('\n');
  if (!flow.Error.empty() && !responseArrived(flow)) {
    parts.push_back({.text = text.append(flow.Error)});
    return parts;
  }
  text.append(statusLine(flow.Resp)).push_back('\n');
  appendHeaderLines(text, flow.Resp.Header);
  text.push_back('\n');
  const bool hadBody = body(flow.Resp);
  if (!flow.Error.empty()) {
    // The body broke off after its head: what came in, then why it ended,
    // set off as the request is from the response.
    if (hadBody) text.push_back('\n');
    parts.push_back({.text = text.append("\n").append(flow.Error)});
  } else if (!hadBody) {
    parts.push_back({.text = std::move(text)});
  }
  return parts;
}

std::string rawDump(const capture::Flow& flow) {
  std::string out;
  for (const rawPart& p : rawParts(flow)) {
    if (p.hex) appendHexRows(out, p.body, 0, hexRows(p.body));
    else if (!p.body.empty()) out.append(p.body);
    else out.append(p.text);
  }
  return out;
}

}  // namespace pelwin::ui
