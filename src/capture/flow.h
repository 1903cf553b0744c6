// The record of one HTTP exchange. Producers (the proxy, the HAR reader, the
// redactor) build a Flow and hand it to a store; from then on it is shared
// read-only by everybody who holds a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/header.h"
#include "base/heap_optional.h"
#include "base/time.h"
#include "base/url.h"
#include "capture/facts.h"

namespace pelwin::capture {

using base::Duration;

// Phase durations; zero when the phase did not occur or is unknown.
struct Timing {
  Duration Blocked{0};  // waiting for a connection to the server
  Duration DNS{0};
  Duration Connect{0};
  Duration TLS{0};
  Duration Send{0};     // writing the request
  Duration Wait{0};     // request written to first response byte
  Duration Receive{0};  // first response byte to the end of the exchange

  bool operator==(const Timing&) const = default;
};

// One side of an exchange.
struct Message {
  std::string Method;              // empty in a response
  base::HeapOptional<base::Url> URL;  // absent in a response and when unknown
  // A request target that did not parse as a URL ("https://h/50%off" in an
  // imported file), kept as written so that saving the flow gives it back;
  // empty whenever URL is present. Everything that looks at URLs (sessions,
  // rules, diag::urlString) treats such a flow as one without a URL.
  std::string RawURL;
  int StatusCode = 0;              // 0 in a request and when no response came
  std::string Proto;               // "HTTP/1.1"
  base::Header Header;
  std::string Body;                // decoded for display when it was compressed and not cut
  bool BodyTruncated = false;      // cut at the capture limit

  bool operator==(const Message&) const = default;
};

struct Flow {
  int64_t ID = 0;
  base::Time Started;
  base::Duration Duration{0};
  std::string Scheme;    // "http", "https"; "ws" and "wss" count as WebSocket
  std::string ClientIP;  // without port; empty when unknown
  std::string ServerIP;  // empty when unknown
  std::string Error;     // transport error text; empty when the exchange completed
  Message Req;
  Message Resp;
  capture::Timing Timing;
  int64_t ReplayedFrom = 0;  // the flow this one repeats; 0 when none
  // What readers work out from the record, once (capture::factsOf).
  FactCache facts;

  bool operator==(const Flow&) const = default;
};

using FlowPtr = std::shared_ptr<const Flow>;

}  // namespace pelwin::capture
