// A connection as Beast's synchronous read algorithms want it. A failed
// read is kept with its own text, which an error_code cannot carry, and
// the first byte read is reported to the trace when there is one.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/error.h"
#include "engine/conn.h"
#include "engine/trace.h"

namespace pelwin::engine {

struct ReadState {
  Conn* conn = nullptr;
  std::optional<base::Error> err;
  std::shared_ptr<const ClientTrace> trace;
  bool sawByte = false;
};

class ReadStream {
 public:
  explicit ReadStream(ReadState* st) : st_(st) {}

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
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
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  ReadState* st_;
};

}  // namespace pelwin::engine
