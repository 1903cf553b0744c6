#include "source/har/har.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/os.h"
#include "base/time.h"
#include "base/url.h"

namespace pelwin::har {
namespace {

using base::json::Reader;

// A string member as decoded. Most strings need no unescaping and stay
// views into the document; the others live in the decoder's arena, and
// `own` names their slot so that a body can be moved out instead of copied.
struct Text {
  std::string_view v;
  int32_t own = -1;
};

struct nameValue {
  Text name;
  Text value;
};

// The read subset of a HAR document; every other member is skipped.
struct request {
  Text method;
  Text url;
  Text httpVersion;
  std::vector<nameValue> headers;
  Text postText;
  Text postEncoding;  // postData._encoding: requests use our own key
};

struct response {
  int64_t status = 0;
  Text httpVersion;
  std::vector<nameValue> headers;
  Text text;
  Text encoding;  // content.encoding, the standard key
  int64_t size = 0;  // type-checked, then ignored
  Text error;
};

struct timings {
  double blocked = 0, dns = 0, connect = 0, ssl = 0, send = 0, wait = 0, receive = 0;
};

struct pelwin {
  int64_t id = 0;
  Text clientIP;
  int64_t replayedFrom = 0;
  bool requestBodyTruncated = false;
  bool responseBodyTruncated = false;
};

struct entry {
  Text startedDateTime;
  double time = 0;
  request req;
  response resp;
  timings timing;
  Text serverIPAddress;
  Text error;
  std::optional<pelwin> ext;
};

// Where decoded flows go: each new record is made by the list and then
// filled in place, so that no record is moved or copied after it is built.
// A list of records of the caller's own, or of shared records.
capture::Flow& append(std::vector<capture::Flow>& out) { return out.emplace_back(); }
capture::Flow& append(Records& out) { return *out.emplace_back(std::make_shared<capture::Flow>()); }
capture::Flow& at(std::vector<capture::Flow>& out, size_t k) { return out[k]; }
capture::Flow& at(Records& out, size_t k) { return *out[k]; }

// Decodes a document by Go's rules. A member that occurs twice is decoded
// into what the first one left (as Go's decoder does): a second "entries"
// array, or a second "log", decodes into the entries of the first. Only
// then is an entry complete at the end of the document alone, and all of
// them are staged before any flow is built. Every other document (all real
// ones) is converted entry by entry as it is read, so that only one staged
// entry exists at a time beside the flows. Staged strings are views into
// the document, so the staging costs little beside it.
class Decoder {
 public:
  explicit Decoder(std::string_view doc) : doc_(doc), r_(doc) {}

  template <class Out>
  base::Result<Out> run() {
    Out flows;
    std::vector<std::optional<int64_t>> ids;
    int logs = 0, lists = 0;
    entry e;
    r_.record({{"log", [&] {
                  if (++logs > 1) return;  // skipped: read again below, staged
                  r_.record({{"entries", [&] {
                                if (++lists > 1) return;
                                r_.array([&] {
                                  e = entry{};
                                  readEntry(e);
                                  if (r_.failed()) return;
                                  ids.push_back(e.ext ? std::optional<int64_t>(e.ext->id) : std::nullopt);
                                  fill(append(flows), e, static_cast<int64_t>(ids.size()));
                                  arena_.clear();
                                });
                              }}});
                }}});
    if (logs > 1 || lists > 1) return Decoder(doc_).staged<Out>();
    if (auto ok = r_.finish(); !ok) return base::fail(ok.error());
    restoreIDs(ids, flows);
    return flows;
  }

  // The records of run<Records>(), handed over in batches while the
  // document is read. A record's number must be final when it goes, and it
  // depends on every entry (restoreIDs): the first entry decides whether the
  // file's numbers are taken, and an entry that shows later that they
  // cannot be voids what went before. That, and a repeated member, starts
  // the whole decoding again, handed over in one batch after a restart.
  base::Result<void> each(const Take& take) {
    constexpr size_t kBatch = 1024;
    enum class Numbers { undecided, file, positional } numbers = Numbers::undecided;
    std::unordered_set<int64_t> seen;
    bool handed = false, again = false;
    int64_t count = 0;
    Records batch;
    int logs = 0, lists = 0;
    entry e;
    r_.record({{"log", [&] {
                  if (++logs > 1) return;
                  r_.record({{"entries", [&] {
                                if (++lists > 1) return;
                                r_.array([&] {
                                  if (again) return;  // skipped; decoded again below
                                  e = entry{};
                                  readEntry(e);
                                  if (r_.failed()) return;
                                  capture::Flow& f = append(batch);
                                  fill(f, e, ++count);
                                  arena_.clear();
                                  const bool fileNumber = e.ext && e.ext->id > 0 && seen.insert(e.ext->id).second;
                                  if (numbers == Numbers::undecided) {
                                    numbers = fileNumber ? Numbers::file : Numbers::positional;
                                  } else if (numbers == Numbers::file && !fileNumber) {
                                    if (handed) {
                                      again = true;
                                      return;
                                    }
                                    numbers = Numbers::positional;
                                    for (size_t k = 0; k + 1 < batch.size(); ++k) {
                                      batch[k]->ID = static_cast<int64_t>(k) + 1;
                                      batch[k]->ReplayedFrom = 0;
                                    }
                                  }
                                  if (numbers == Numbers::file) {
                                    f.ID = e.ext->id;
                                  } else {
                                    f.ReplayedFrom = 0;
                                  }
                                  if (batch.size() >= kBatch) {
                                    take(std::exchange(batch, {}), false);
                                    handed = true;
                                  }
                                });
                              }}});
                }}});
    if (again || logs > 1 || lists > 1) {
      // What went before is let go first, so that the records do not exist
      // twice while they are made again.
      batch = {};
      if (handed) take({}, true);
      auto all = Decoder(doc_).run<Records>();
      if (!all) return base::fail(std::move(all.error()));
      take(std::move(*all), false);
      return {};
    }
    if (auto ok = r_.finish(); !ok) return base::fail(ok.error());
    if (!batch.empty()) take(std::move(batch), false);
    return {};
  }

 private:
  template <class Out>
  base::Result<Out> staged() {
    std::vector<entry> entries;
    r_.record({{"log", [&] {
                  r_.record({{"entries", [&] { r_.slice(entries, [&](entry& e) { readEntry(e); }); }}});
                }}});
    if (auto ok = r_.finish(); !ok) return base::fail(ok.error());

    Out flows;
    std::vector<std::optional<int64_t>> ids;
    flows.reserve(entries.size());
    ids.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
      entry& e = entries[k];
      ids.push_back(e.ext ? std::optional<int64_t>(e.ext->id) : std::nullopt);
      fill(append(flows), e, static_cast<int64_t>(k) + 1);
      e = entry{};  // hand the staging memory back as the flows grow
    }
    restoreIDs(ids, flows);
    return flows;
  }

  // --- Decoding

  void text(Text& t) {
    std::string_view v;
    if (!r_.readView(v)) return;
    std::less_equal<const char*> le;
    if (v.empty() || (le(doc_.data(), v.data()) && le(v.data() + v.size(), doc_.data() + doc_.size()))) {
      t = Text{v, -1};
      return;
    }
    arena_.emplace_back(v);
    t = Text{arena_.back(), static_cast<int32_t>(arena_.size() - 1)};
  }

  void headers(std::vector<nameValue>& hs) {
    r_.slice(hs, [&](nameValue& nv) {
      r_.record({{"name", [&] { text(nv.name); }}, {"value", [&] { text(nv.value); }}});
    });
  }

  void readRequest(request& q) {
    r_.record({
        {"method", [&] { text(q.method); }},
        {"url", [&] { text(q.url); }},
        {"httpVersion", [&] { text(q.httpVersion); }},
        {"headers", [&] { headers(q.headers); }},
        {"postData",
         [&] {
           r_.record({{"text", [&] { text(q.postText); }}, {"_encoding", [&] { text(q.postEncoding); }}});
         }},
    });
  }

  void readResponse(response& s) {
    r_.record({
        {"status", s.status},
        {"httpVersion", [&] { text(s.httpVersion); }},
        {"headers", [&] { headers(s.headers); }},
        {"content",
         [&] {
           r_.record({{"text", [&] { text(s.text); }}, {"encoding", [&] { text(s.encoding); }}, {"size", s.size}});
         }},
        {"_error", [&] { text(s.error); }},
    });
  }

  void readEntry(entry& e) {
    r_.record({
        {"startedDateTime", [&] { text(e.startedDateTime); }},
        {"time", e.time},
        {"request", [&] { readRequest(e.req); }},
        {"response", [&] { readResponse(e.resp); }},
        {"timings",
         [&] {
           timings& t = e.timing;
           r_.record({{"blocked", t.blocked},
                      {"dns", t.dns},
                      {"connect", t.connect},
                      {"ssl", t.ssl},
                      {"send", t.send},
                      {"wait", t.wait},
                      {"receive", t.receive}});
         }},
        {"serverIPAddress", [&] { text(e.serverIPAddress); }},
        {"_error", [&] { text(e.error); }},
        {"_pelwin",
         [&] {
           r_.pointer(e.ext, [&](pelwin& p) {
             r_.record({{"id", p.id},
                        {"clientIP", [&] { text(p.clientIP); }},
                        {"replayedFrom", p.replayedFrom},
                        {"requestBodyTruncated", p.requestBodyTruncated},
                        {"responseBodyTruncated", p.responseBodyTruncated}});
           });
         }},
    });
  }

  // --- Conversion

  // The text's bytes, moved out of the arena when it lives there.
  std::string take(const Text& t) {
    if (t.own >= 0) {
      std::string& s = arena_[static_cast<size_t>(t.own)];
      if (s.data() == t.v.data() && s.size() == t.v.size()) return std::move(s);
    }
    return std::string(t.v);
  }

  // The body a text stands for: the decoded bytes when the encoding is
  // exactly "base64" and the text decodes, else the text itself. With `cap`
  // (foreign entries) no more than kForeignBodyCap bytes are kept.
  std::pair<std::string, bool> decodeBody(const Text& text, const Text& encoding, bool cap) {
    std::string body;
    bool decoded = false;
    if (encoding.v == "base64") {
      if (auto d = base::base64::decode(text.v)) {
        body = std::move(*d);
        decoded = true;
      }
    }
    if (!decoded) {
      if (cap && text.v.size() > kForeignBodyCap) return {std::string(text.v.substr(0, kForeignBodyCap)), true};
      body = take(text);
    }
    if (cap && body.size() > kForeignBodyCap) {
      body.resize(kForeignBodyCap);
      body.shrink_to_fit();
      return {std::move(body), true};
    }
    return {std::move(body), false};
  }

  base::Header toHeader(const std::vector<nameValue>& nvs) {
    base::Header h;
    for (const nameValue& nv : nvs) h.add(nv.name.v, take(nv.value));
    return h;
  }

  void fill(capture::Flow& f, entry& e, int64_t k) {
    f.ID = k;
    // No time parses from nothing, and the failure's text costs more than
    // the rest of a small entry.
    if (!e.startedDateTime.v.empty()) {
      if (auto t = base::parseRFC3339(e.startedDateTime.v)) f.Started = *t;
    }
    f.Duration = ms(e.time);
    if (auto u = base::Url::parse(e.req.url.v)) {
      f.Scheme = u->scheme;
      f.Req.URL = std::move(*u);
    } else {
      f.Req.RawURL = std::string(e.req.url.v);
    }
    f.ServerIP = std::string(e.serverIPAddress.v);
    f.Error = std::string(!e.error.v.empty() ? e.error.v : e.resp.error.v);

    f.Req.Method = std::string(e.req.method.v);
    f.Req.Proto = std::string(e.req.httpVersion.v);
    f.Req.Header = toHeader(e.req.headers);
    // The file's integer is 64 bits wide, the record's is not.
    f.Resp.StatusCode = static_cast<int>(std::clamp<int64_t>(e.resp.status, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
    f.Resp.Proto = std::string(e.resp.httpVersion.v);
    f.Resp.Header = toHeader(e.resp.headers);

    bool foreign = !e.ext.has_value();
    auto [reqBody, reqCut] = decodeBody(e.req.postText, e.req.postEncoding, foreign);
    auto [respBody, respCut] = decodeBody(e.resp.text, e.resp.encoding, foreign);
    f.Req.Body = std::move(reqBody);
    f.Resp.Body = std::move(respBody);
    if (foreign) {
      f.Req.BodyTruncated = reqCut;
      f.Resp.BodyTruncated = respCut;
    } else {
      f.Req.BodyTruncated = e.ext->requestBodyTruncated;
      f.Resp.BodyTruncated = e.ext->responseBodyTruncated;
      f.ClientIP = std::string(e.ext->clientIP.v);
      f.ReplayedFrom = e.ext->replayedFrom;
    }

    const timings& t = e.timing;
    f.Timing = capture::Timing{ms(t.blocked), ms(t.dns),  ms(t.connect), ms(t.ssl),
                               ms(t.send),    ms(t.wait), ms(t.receive)};
  }

  // Milliseconds to nanoseconds, rounded to the nearest so that what the
  // writer printed (249 ns as 0.000249) reads back as it was. HAR's -1 for
  // a phase that does not apply, and every other negative, reads as zero;
  // what does not fit in 64 bits is clamped.
  static base::Duration ms(double v) {
    if (!(v > 0)) return base::Duration(0);
    double ns = v * 1e6;
    if (!(ns < 0x1p63)) return base::Duration(std::numeric_limits<int64_t>::max());
    return base::Duration(std::llround(ns));
  }

  // Flow numbers come from the file only when every entry carries a
  // positive one and no two are equal; otherwise all stay positional and no
  // replay link survives, since it would name the wrong flow. `ids` holds
  // each entry's extension number, or nothing without extension.
  template <class Out>
  static void restoreIDs(const std::vector<std::optional<int64_t>>& ids, Out& flows) {
    std::unordered_set<int64_t> seen;
    seen.reserve(ids.size());
    bool restore = true;
    for (const auto& id : ids) {
      if (!id || *id <= 0 || !seen.insert(*id).second) {
        restore = false;
        break;
      }
    }
    for (size_t k = 0; k < flows.size(); ++k) {
      if (restore) {
        at(flows, k).ID = *ids[k];
      } else {
        at(flows, k).ReplayedFrom = 0;
      }
    }
  }

  std::string_view doc_;
  Reader r_;
  std::deque<std::string> arena_;
};

}  // namespace

base::Result<std::vector<capture::Flow>> Decode(std::string_view doc) {
  return Decoder(doc).run<std::vector<capture::Flow>>();
}

base::Result<Records> DecodeShared(std::string_view doc) { return Decoder(doc).run<Records>(); }

base::Result<void> DecodeEach(std::string_view doc, const Take& take) { return Decoder(doc).each(take); }

namespace {

// Hands over up to `n` bytes into `buf`: how many, 0 at the end.
using Source = std::function<base::Result<size_t>(char* buf, size_t n)>;

// The whole of a source. `announced` is the size the source says it has (a
// regular file's), 0 when it cannot say. Past that size the bytes so far
// are checked each time they have doubled: a source that never ends (a
// device, a pipe) or pours out what no JSON text holds is stopped at its
// first bad byte instead of being read into memory whole, and the decoder
// then reports that byte as it would in a file.
base::Result<std::string> readAll(size_t announced, const Source& next) {
  constexpr size_t kChunk = 64 * 1024;
  // Tools on Windows begin their files with a byte order mark, which a
  // reader of JSON may skip: one, at the very start.
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  size_t bomSeen = 0;  // how much of one the stream has begun with
  bool bomDone = false;
  std::string data;
  size_t checkAt = std::max(announced + 1, kChunk);
  std::string chunk(kChunk, '\0');
  std::string joined;
  for (;;) {
    auto n = next(chunk.data(), chunk.size());
    if (!n) return base::fail(std::move(n.error()));
    if (*n == 0) break;
    std::string_view piece(chunk.data(), *n);
    if (!bomDone) {
      size_t k = 0;
      while (k < piece.size() && bomSeen + k < kBOM.size() && piece[k] == kBOM[bomSeen + k]) ++k;
      if (bomSeen + k < kBOM.size() && k == piece.size()) {
        bomSeen += k;  // the rest of a mark may come in the next piece
        continue;
      }
      bomDone = true;
      if (bomSeen + k == kBOM.size()) {
        piece.remove_prefix(k);
      } else if (bomSeen > 0) {
        // No mark after all: the bytes held back for one are the document's.
        joined.assign(kBOM.substr(0, bomSeen)).append(piece);
        piece = joined;
      }
    }
    // White space before the document changes nothing in it; an endless
    // supply of it is not kept.
    if (data.empty()) piece.remove_prefix(std::min(piece.find_first_not_of(" \t\n\r"), piece.size()));
    const bool first = data.empty() && !piece.empty();
    data.append(piece);
    // Nothing after a byte that cannot begin a JSON value can mend it.
    if (first) {
      if (std::string_view("{[\"-0123456789tfn").find(data[0]) == std::string_view::npos) break;
      data.reserve(announced);
    }
    if (data.size() >= checkAt) {
      auto ok = base::json::checkValid(data);
      if (!ok && ok.error().text != "unexpected end of JSON input") break;
      checkAt = data.size() * 2;
    }
  }
  if (!bomDone && data.empty()) data.assign(kBOM.substr(0, bomSeen));
  return data;
}

base::Result<std::string> readStream(std::istream& in) {
  size_t announced = 0;
  if (std::streambuf* buf = in.rdbuf()) {
    auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    if (here != std::streampos(-1) && end != std::streampos(-1)) {
      if (end > here) announced = static_cast<size_t>(end - here);
      buf->pubseekpos(here, std::ios::in);
    }
  }
  return readAll(announced, [&in](char* buf, size_t n) -> base::Result<size_t> {
    if (!in) return 0;
    in.read(buf, static_cast<std::streamsize>(n));
    if (in.bad()) return base::fail("read: the input stream failed");
    return static_cast<size_t>(in.gcount());
  });
}

base::Result<std::string> readPath(const std::string& path) {
  int fd = base::openFile(path, base::OpenFor::read, 0);
  if (fd < 0) return base::fail(base::pathError("open", path, errno));
  base::FileInfo info;
  size_t announced = base::statFd(fd, &info) == 0 && info.regular && info.size > 0 ? static_cast<size_t>(info.size) : 0;
  auto data = readAll(announced, [&](char* buf, size_t n) -> base::Result<size_t> {
    for (;;) {
      // Windows' read takes an unsigned int.
      ssize_t got = ::read(fd, buf, static_cast<unsigned>(n));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::fail(base::pathError("read", path, errno));
    }
  });
  ::close(fd);
  return data;
}

}  // namespace

base::Result<std::vector<capture::Flow>> Read(std::istream& in) {
  auto doc = readStream(in);
  if (!doc) return base::fail(std::move(doc.error()));
  return Decode(*doc);
}

base::Result<Records> ReadShared(std::istream& in) {
  auto doc = readStream(in);
  if (!doc) return base::fail(std::move(doc.error()));
  return DecodeShared(*doc);
}

base::Result<std::vector<capture::Flow>> Import(const std::string& path) {
  auto doc = readPath(path);
  if (!doc) return base::fail(std::move(doc.error()));
  return Decode(*doc);
}

base::Result<Records> ImportShared(const std::string& path) {
  auto doc = readPath(path);
  if (!doc) return base::fail(std::move(doc.error()));
  return DecodeShared(*doc);
}

base::Result<void> ImportEach(const std::string& path, const Take& take) {
  auto doc = readPath(path);
  if (!doc) return base::fail(std::move(doc.error()));
  return DecodeEach(*doc, take);
}

}  // namespace pelwin::har
