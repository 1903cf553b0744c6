#include "engine/http1.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "base/header.h"

namespace pelwin::engine {
namespace {

namespace http = boost::beast::http;

// A connection as Beast's synchronous read algorithms want it.
class ReadStream {
 public:
  explicit ReadStream(ReadState* st) : st_(st) {}

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    namespace net = boost::asio;
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      auto r = st_->conn->read(static_cast<char*>(b.data()), b.size());
      if (!r) {
        st_->err = r.error();
        ec = net::error::connection_reset;
        return 0;
      }
      if (*r == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (!st_->sawByte) {
        st_->sawByte = true;
        if (st_->trace && st_->trace->gotFirstResponseByte) st_->trace->gotFirstResponseByte();
      }
      return *r;
    }
    return 0;
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  ReadState* st_;
};

// Fields of a message, counted up to `most`.
template <class Fields>
size_t fieldCount(const Fields& fields, size_t most) {
  size_t n = 0;
  for (auto it = fields.begin(); it != fields.end() && n < most; ++it) ++n;
  return n;
}

// Whether the bytes waiting in a chunked body's buffer are the last chunk
// (after the line break that ends the chunk before it), so that what they
// wait for is the trailer.
bool atLastChunk(const boost::beast::flat_buffer& buffer) {
  std::string_view d(static_cast<const char*>(buffer.data().data()), buffer.data().size());
  if (d.starts_with("\r\n")) d.remove_prefix(2);
  size_t zeros = d.find_first_not_of('0');
  if (zeros == 0 || zeros == std::string_view::npos) return false;
  size_t eol = d.find("\r\n", zeros);
  return eol != std::string_view::npos && (d[zeros] == ';' || eol == zeros);
}

base::Error trailersTooLarge(bool request, std::string_view unit, size_t limit) {
  if (request) return base::Error("http: request trailers too large", &kTrailersTooLarge);
  return base::Error(fmt::format("net/http: server response trailers exceeded {} {}; aborted", limit, unit),
                     &kTrailersTooLarge);
}

}  // namespace

template <class Parser>
error_code readHeader(ReadState& rs, boost::beast::flat_buffer& buffer, Parser& parser) {
  ReadStream stream(&rs);
  error_code ec;
  rs.err.reset();
  try {
    http::read_header(stream, buffer, parser, ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
  } catch (const std::exception&) {
    ec = http::error::bad_value;
  }
  rs.headFields = ec ? 0 : fieldCount(parser.get(), kMaxFields + 1);
  return ec;
}

template <class Parser>
error_code readBody(ReadState& rs, boost::beast::flat_buffer& buffer, Parser& parser, char* buf, size_t n,
                    size_t& got) {
  auto& body = parser.get().body();
  body.data = buf;
  body.size = n;
  body.more = true;
  ReadStream stream(&rs);
  error_code ec;
  rs.err.reset();
  // Beast waits for a chunk-size line, and for the last chunk with its
  // whole trailer, in the buffer, and sets no limit of its own there: the
  // buffer is held to what a head may take while a chunked body is read.
  const bool chunked = parser.chunked();
  const size_t room = buffer.max_size();
  if (chunked) buffer.max_size(std::max<size_t>(buffer.size(), kHeadLimit));
  try {
    http::read_some(stream, buffer, parser, ec);
  } catch (const std::exception&) {
    ec = http::error::bad_chunk;  // Beast refuses what it cannot hold
  }
  if (chunked) buffer.max_size(room);
  if (ec == http::error::need_buffer) ec = {};
  got = n - body.size;
  body.data = nullptr;
  body.size = 0;
  constexpr bool request = Parser::is_request::value;
  if (chunked && ec == http::error::buffer_overflow) {
    if (!atLastChunk(buffer)) return http::error::bad_chunk;
    rs.err = trailersTooLarge(request, "bytes", kHeadLimit);
    return ec;
  }
  if (chunked && !ec && parser.is_done() &&
      fieldCount(parser.get(), rs.headFields + kMaxFields + 1) > rs.headFields + kMaxFields) {
    rs.err = trailersTooLarge(request, "fields", kMaxFields);
    return http::error::header_limit;
  }
  return ec;
}

template error_code readHeader(ReadState&, boost::beast::flat_buffer&, http::request_parser<http::buffer_body>&);
template error_code readHeader(ReadState&, boost::beast::flat_buffer&, http::response_parser<http::buffer_body>&);
template error_code readHeader(ReadState&, boost::beast::flat_buffer&, http::response_parser<http::empty_body>&);
template error_code readBody(ReadState&, boost::beast::flat_buffer&, http::request_parser<http::buffer_body>&, char*,
                             size_t, size_t&);
template error_code readBody(ReadState&, boost::beast::flat_buffer&, http::response_parser<http::buffer_body>&, char*,
                             size_t, size_t&);

std::string_view trimOWS(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  return v.substr(b, e - b);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (equalFoldASCII(trimOWS(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool hasToken(std::span<const std::string> values, std::string_view token) {
  for (const std::string& v : values) {
    if (hasToken(std::string_view(v), token)) return true;
  }
  return false;
}

bool isWebSocket(const base::Header& h) {
  return hasToken(h.values("Connection"), "upgrade") && hasToken(h.values("Upgrade"), "websocket");
}

bool validHostHeader(std::string_view h) {
  static constexpr std::string_view kExtra = "!$%&()*+,-.:;=[]'_~";
  for (unsigned char c : h) {
    if (c >= 0x80) continue;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (kExtra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool validFieldValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

base::Error contextError(base::Error e) {
  if (e.is(kTimeout)) return base::Error("context deadline exceeded", &kTimeout);
  if (e.is(kCanceled)) return base::Error("context canceled", &kCanceled);
  return e;
}

base::Error bodyError(const error_code& ec, const ReadState& rs) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  if (rs.err) return contextError(*rs.err);
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof) {
    return base::Error("unexpected EOF");
  }
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return base::Error("malformed chunked encoding");
  }
  return base::Error("http: " + ec.message());
}

}  // namespace pelwin::engine
