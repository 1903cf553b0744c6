// Writing responses to a client connection: the head, the body in the
// framing the client can read, and upgraded connections relayed both ways.
#include "engine/serving.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/readahead.h"

namespace pelwin::engine {
namespace {

// Room in front of relayed data for a chunk-size line.
constexpr size_t kChunkPrefix = 24;

// A header value as it may go on the wire: line breaks would end the field.
std::string_view safeValue(const std::string& v, std::string& scratch) {
  if (v.find_first_of("\r\n") == std::string::npos) return v;
  scratch = v;
  for (char& c : scratch) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return scratch;
}

enum class Framing { kNone, kLength, kChunked, kToEOF };

struct Head {
  std::string text;
  Framing framing = Framing::kNone;
  bool closeAfter = false;
  bool upgrade = false;
};

// The status line, the fields as they may go on the wire, and the framing
// the body will take. `stopping`: the server ends the connection after
// this answer.
Head responseHead(const ReqInfo& ri, const Response& resp, bool tunnel, bool stopping) {
  Head h;
  std::string& head = h.text;
  int code = resp.statusCode;
  bool is11 = tunnel || ri.version >= 11;
  head.reserve(512);
  head += is11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string_view text = statusText(code);
  if (tunnel && !resp.status.empty()) {
    // Inside a tunnel the origin's own reason phrase goes back.
    std::string_view st = resp.status;
    std::string prefix = std::to_string(code) + " ";
    head += prefix;
    if (st.starts_with(prefix)) head += st.substr(prefix.size());
    head += "\r\n";
  } else if (!text.empty()) {
    head += fmt::format("{} {}\r\n", code, text);
  } else {
    head += fmt::format("{:03d} status code {}\r\n", code, code);
  }

  h.upgrade = code == 101;
  bool bodyless = ri.method == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304;
  auto connValues = resp.header.values("Connection");
  bool closeToken = hasToken(connValues, "close");
  h.closeAfter = ri.close || closeToken || stopping;
  if (bodyless || h.upgrade) {
    h.framing = Framing::kNone;
  } else if (resp.contentLength >= 0) {
    h.framing = Framing::kLength;
  } else if (is11) {
    h.framing = Framing::kChunked;
  } else {
    h.framing = Framing::kToEOF;
    h.closeAfter = true;
  }
  std::string scratch;
  for (const auto& f : resp.header.fields()) {
    if (f.name == "Transfer-Encoding" || !base::isToken(f.name)) continue;
    if (f.name == "Content-Length" && h.framing != Framing::kNone) continue;
    if (f.name == "Connection" && h.closeAfter && !closeToken && !h.upgrade) continue;
    for (const std::string& v : f.values) {
      head += f.name;
      head += ": ";
      head += safeValue(v, scratch);
      head += "\r\n";
    }
  }
  if (h.framing == Framing::kLength ||
      (ri.method == "HEAD" && resp.contentLength >= 0 && !resp.header.has("Content-Length"))) {
    head += fmt::format("Content-Length: {}\r\n", resp.contentLength);
  }
  if (h.framing == Framing::kChunked) head += "Transfer-Encoding: chunked\r\n";
  if (!h.upgrade) {
    if (h.closeAfter && !closeToken && is11) head += "Connection: close\r\n";
    if (!h.closeAfter && ri.version == 10 && !hasToken(connValues, "keep-alive")) head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return h;
}

base::Result<void> writeHead(ClientIO& io, std::string_view data) {
  std::lock_guard l(io.writeMu);
  io.headWritten = true;
  return io.conn->write(data);
}

// What a body is told when its client can take no more.
base::Error clientGone(const base::Error& e) {
  if (e.is(kClientGone) || e.is(kStopped)) return e;
  return base::Error(std::string(kClientGone.name) + ": " + e.text(), &kClientGone);
}

// Where a streamed body goes: its first piece rides with the head in one
// write, so that a small answer leaves in one segment (one TLS record).
class BodyOut {
 public:
  BodyOut(ClientIO& io, Head& h) : io_(io), h_(h) {}
  base::Result<void> write(std::string_view out) {
    if (!first_) return io_.conn->write(out);
    first_ = false;
    h_.text.append(out);
    return writeHead(io_, h_.text);
  }
  // The head is out, and what follows may go straight to the connection.
  bool started() const { return !first_; }

 private:
  ClientIO& io_;
  Head& h_;
  bool first_ = true;
};

// Copies one direction of a relay until its end, then passes the end on.
template <class Read, class Write, class End>
void pump(Read read, Write write, End end) {
  std::vector<char> buf(kRelayChunk);
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    if (!write(std::string_view(buf.data(), *n))) break;
  }
  end();
}

// Whatever the client sent behind its handshake goes first, then the two
// directions run until each side has ended.
void relayUpgrade(ClientIO& io, std::string_view head, const std::shared_ptr<Body>& body) {
  if (!writeHead(io, head)) {
    body->close();
    return;
  }
  std::string early = io.takeBuffered();
  auto client = io.conn;
  std::thread up;
  auto upstreamward = [client, body, early = std::move(early)] {
    if (!early.empty() && !body->write(early)) {
      body->closeWrite();
      return;
    }
    pump([&](char* b, size_t n) { return client->read(b, n); },
         [&](std::string_view d) { return body->write(d).has_value(); }, [&] { body->closeWrite(); });
  };
  try {
    up = std::thread(upstreamward);
  } catch (const std::system_error&) {
    body->close();
    return;
  }
  pump([&](char* b, size_t n) { return body->read(b, n); },
       [&](std::string_view d) { return client->write(d).has_value(); }, [&] { client->closeWrite(); });
  up.join();
  body->close();
}

// The buffer a body streams through: small at first, and large once the
// body shows it is large, so that a big download takes few reads and writes.
// A large one lives only as long as its body: connections are many, and
// most never carry one.
class RelayBuffer {
 public:
  explicit RelayBuffer(std::vector<char>& small) : small_(small) {
    if (small_.empty()) small_.resize(kChunkPrefix + kRelayChunk + 2);
  }
  // Where data goes, with room for a chunk-size line in front and the
  // chunk's line break behind.
  char* data() { return (large_ ? large_.get() : small_.data()) + kChunkPrefix; }
  size_t size() const { return large_ ? kLargeRelayChunk : kRelayChunk; }
  void grow() {
    if (!large_) large_ = std::make_unique_for_overwrite<char[]>(kChunkPrefix + kLargeRelayChunk + 2);
  }

 private:
  std::vector<char>& small_;
  std::unique_ptr<char[]> large_;
};

// A body at least this long going to a TLS client is read on a thread of
// its own while this one writes what came before, so that reading the
// origin (decrypting its records, keeping the capture) and writing the
// client (encrypting) overlap instead of taking turns. Plain bodies cost
// little per byte either way, and handing pieces between two threads costs
// them more than it saves.
constexpr int64_t kPipelined = 4 << 20;
constexpr size_t kPipeSlots = 4;

// The pipelined form of streamBody for a body of known length; none when
// no thread could be started (the caller streams it itself).
std::optional<bool> streamPipelined(ClientIO& io, Head& h, int64_t length, Body& body) {
  BodyOut client(io, h);
  std::optional<base::Error> clientErr;
  auto out = pipeAhead(
      length, {.slots = kPipeSlots, .piece = kLargeRelayChunk}, [&](char* b, size_t n) { return body.read(b, n); },
      [&](std::string_view d) { return client.write(d); },
      [&](const PipeOutcome& o) {
        if (!o.writeError) return;
        // The reader may be waiting on the origin: that wait ends with the
        // cause.
        clientErr = clientGone(*o.writeError);
        body.interrupt(*clientErr);
      });
  if (!out) return std::nullopt;
  if (clientErr) body.abort(*clientErr);
  return out->whole(length);
}

// Streams the body behind the head in its framing; true when it all went
// out. A body that fails is never ended as if it were whole, and a client
// that fails is reported to the body.
bool streamBody(ClientIO& io, Head& h, int64_t length, Body& body) {
  if (h.framing == Framing::kLength && length >= kPipelined && io.conn->isTLS()) {
    if (auto done = streamPipelined(io, h, length, body)) return *done;
  }
  RelayBuffer relay(io.relay);
  int64_t remaining = h.framing == Framing::kLength ? length : -1;
  if (remaining > static_cast<int64_t>(kRelayChunk)) relay.grow();
  BodyOut client(io, h);
  auto send = [&](std::string_view out) -> bool {
    auto w = client.write(out);
    if (!w) body.abort(clientGone(w.error()));
    return w.has_value();
  };
  for (;;) {
    // Past what anyone on the way needs to see, a body of known length goes
    // from socket to socket.
    if (remaining > 0 && client.started()) {
      if (auto s = body.spliceTo(*io.conn, static_cast<size_t>(remaining))) {
        if (s->err) {
          if (s->atDestination) body.abort(clientGone(*s->err));
          return false;
        }
        if (s->n == 0) return false;
        remaining -= static_cast<int64_t>(s->n);
        if (remaining == 0) return true;
        continue;
      }
    }
    char* data = relay.data();
    size_t want = relay.size();
    if (remaining >= 0) want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(want)));
    auto n = body.read(data, want);
    if (!n) return false;
    if (*n == 0) {
      if (remaining > 0) return false;
      return send(h.framing == Framing::kChunked ? "0\r\n\r\n" : "");
    }
    std::string_view out(data, *n);
    if (h.framing == Framing::kChunked) {
      char line[kChunkPrefix];
      int len = std::snprintf(line, sizeof line, "%zx\r\n", *n);
      char* start = data - len;
      std::memcpy(start, line, static_cast<size_t>(len));
      data[*n] = '\r';
      data[*n + 1] = '\n';
      out = std::string_view(start, *n + static_cast<size_t>(len) + 2);
    }
    if (!send(out)) return false;
    // A body of unknown length that fills a small buffer is likely large.
    if (*n == want && remaining < 0) relay.grow();
    if (remaining > 0) {
      remaining -= static_cast<int64_t>(*n);
      if (remaining == 0) return true;
    }
  }
}

}  // namespace

bool ProxyServer::Impl::writeResponse(const std::shared_ptr<ClientIO>& io, const ReqInfo& ri, Response& resp,
                                      bool tunnel, Tracked* tr) {
  // A stopping server ends its plain connections after their answer;
  // tunnels are not its to end.
  Head h = responseHead(ri, resp, tunnel, !tunnel && shutting.load());
  std::shared_ptr<Body> body(std::move(resp.body));
  if (h.upgrade) {
    if (tr) setState(*tr, kHijacked);
    relayUpgrade(*io, h.text, body);
    return false;
  }
  if (h.framing == Framing::kNone || (h.framing == Framing::kLength && resp.contentLength == 0)) {
    auto w = writeHead(*io, h.text);
    if (!w) body->abort(clientGone(w.error()));
    else body->close();
    return w && !h.closeAfter;
  }
  bool ok = streamBody(*io, h, resp.contentLength, *body);
  body->close();
  if (!ok) return false;
  if (h.framing == Framing::kToEOF) {
    lingerClose(*io->conn);
    return false;
  }
  return !h.closeAfter;
}

}  // namespace pelwin::engine
