// curl command lines: the exact text, what bash hands to curl (seen by a
// stand-in curl that prints its arguments as hex), and what the real curl
// then sends to a server on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "export/export.h"
#include "support/flow.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelwin::exporter {
namespace curl_test {

capture::Flow request(std::string method, std::string_view url) {
  return FlowBuilder(1).method(std::move(method)).url(url).build();
}

TEST(Curl, Lines) {
  struct Case {
    std::string name;
    capture::Flow f;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"get", request("GET", "https://example.com/a?b=1"), "curl 'https://example.com/a?b=1'"});
  {
    capture::Flow f = request("get", "https://example.com/");
    f.Req.Body = "x";
    cases.push_back({"get with a body", f, "curl -X 'GET' 'https://example.com/' \\\n  --data-binary 'x'"});
  }
  cases.push_back({"post without body", request("post", "https://example.com/"), "curl -X 'POST' 'https://example.com/'"});
  cases.push_back({"head", request("HEAD", "https://example.com/"), "curl -I 'https://example.com/'"});
  cases.push_back({"no url", capture::Flow{}, "curl ''"});
  {
    capture::Flow f = request("GET", "https://example.com/");
    f.Req.Header.add("b", "2");
    f.Req.Header.add("A", "1");
    f.Req.Header.add(":authority", "example.com");
    for (const char* skip : {"Host", "Content-Length", "Connection", "Proxy-Connection", "Transfer-Encoding"}) {
      f.Req.Header.add(skip, "x");
    }
    f.Req.Header.add("Accept", "text/html");
    f.Req.Header.add("Accept", "*/*");
    f.Req.Header.add("Accept-Encoding", "gzip, br");
    cases.push_back({"headers", f,
                     "curl 'https://example.com/' \\\n  -H 'A: 1' \\\n  -H 'Accept: text/html' \\\n  -H 'Accept: */*' "
                     "\\\n  -H 'B: 2' \\\n  --compressed"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "it's";
    cases.push_back({"single quote", f, "curl -X 'POST' 'https://example.com/' \\\n  --data-binary 'it'\\''s'"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "a\r\nb\t'\\\x01\x7f";
    cases.push_back({"control bytes", f,
                     "curl -X 'POST' 'https://example.com/' \\\n  --data-binary $'a\\r\\nb\\t\\'\\\\\\x01\\x7f'"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "\xc3\xa9\xff";
    cases.push_back({"no utf-8", f, "curl -X 'POST' 'https://example.com/' \\\n  --data-binary $'\\xc3\\xa9\\xff'"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "tab\tand\nline, \xc3\xa9";
    cases.push_back(
        {"printable utf-8", f, "curl -X 'POST' 'https://example.com/' \\\n  --data-binary 'tab\tand\nline, \xc3\xa9'"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "part";
    f.Req.BodyTruncated = true;
    cases.push_back({"truncated", f,
                     "# request body was truncated at capture; this command sends the captured part\n"
                     "curl -X 'POST' 'https://example.com/' \\\n  --data-binary 'part'"});
  }
  // Forms the capture could turn against the user.
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = "@/etc/passwd";
    cases.push_back({"body naming a file", f, "curl -X 'POST' 'https://example.com/' \\\n  --data-raw '@/etc/passwd'"});
  }
  cases.push_back({"url like an option", request("GET", "-o/tmp/x"), "curl --url '-o/tmp/x'"});
  cases.push_back({"url like a glob", request("GET", "https://example.com/?a[0]={x}"),
                   "curl --globoff 'https://example.com/?a[0]={x}'"});
  {
    capture::Flow f = request("GET", "https://example.com/");
    f.Req.Header.add("X-Empty", "");
    f.Req.Header.add("X-Blank", " ");
    cases.push_back({"empty header", f, "curl 'https://example.com/' \\\n  -H 'X-Blank;' \\\n  -H 'X-Empty;'"});
  }
  {
    capture::Flow f = request("GET", "https://example.com/");
    f.Req.Header.add("@/etc/passwd", "x");
    cases.push_back({"header naming a file", f,
                     "# a header whose name begins with \"@\" is left out: curl would read it as a file of headers\n"
                     "curl 'https://example.com/'"});
  }
  {
    capture::Flow f = request("PO\x01ST", "https://example.com/");
    f.Req.Body = std::string("a\0b", 3);
    f.Req.Header.add("X-Nul", std::string("\0", 1));
    cases.push_back({"nul bytes", f,
                     "# NUL bytes cannot pass through a shell argument: a header below ends at its first one\n"
                     "# NUL bytes cannot pass through a shell argument: the body below ends at its first one\n"
                     "curl -X $'PO\\x01ST' 'https://example.com/' \\\n  -H $'X-Nul: \\x00' \\\n  --data-binary $'a\\x00b'"});
  }
  {
    capture::Flow f = request("GET / HTTP/1.1\r\nX-Evil: m\r\nX:", "https://example.com/");
    f.Req.Header.add("X-Crlf", "a\r\nX-Evil: 1");
    f.Req.Header.add("X-Lf", "a\nX-Evil: 2");
    f.Req.Header.add("X-Cr", "a\rX-Evil: 3");
    f.Req.Header.add("X-Two", "kept");
    f.Req.Header.add("X-Two", "cut\n");
    f.Req.Header.add("X-Ev\r\nil", "4");
    f.Req.Header.add("X-Nul-Cut", std::string("\0\n", 2));
    cases.push_back({"line breaks", f,
                     "# the method is left out: it holds a line break, which curl would send as a line of its own\n"
                     "# header X-Cr is left out: its value holds a line break, which curl would send as a line of its own\n"
                     "# header X-Crlf is left out: its value holds a line break, which curl would send as a line of its "
                     "own\n"
                     "# header X-Lf is left out: its value holds a line break, which curl would send as a line of its own\n"
                     "# header X-Nul-Cut is left out: its value holds a line break, which curl would send as a line of "
                     "its own\n"
                     "# header X-Two is left out: its value holds a line break, which curl would send as a line of its "
                     "own\n"
                     "# a header is left out: its name or value holds a line break, which curl would send as a line of "
                     "its own\n"
                     "curl 'https://example.com/' \\\n  -H 'X-Two: kept'"});
  }
  {
    capture::Flow f = request("POST", "https://example.com/");
    f.Req.Body = std::string(128 * 1024, 'a');
    cases.push_back({"body too long for one argument", f,
                     "# the body is 128 KiB or longer: where one argument may not be that long (Linux), this command "
                     "cannot start\ncurl -X 'POST' 'https://example.com/' \\\n  --data-binary '" +
                         f.Req.Body + "'"});
  }
  for (const Case& c : cases) EXPECT_EQ(Curl(c.f), c.want) << c.name;
}

std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// bash, with a curl on the PATH that prints each argument it got as one
// line of hex.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "curl") << "#!/bin/sh\n"
                                    "for a in \"$@\"; do printf '%s' \"$a\" | od -An -v -tx1 | tr -d ' \\n'; echo; done\n";
    ASSERT_EQ(::chmod((dir_ / "curl").c_str(), 0755), 0);
  }

  std::vector<std::string> args(const capture::Flow& f) {
    const char* path = std::getenv("PATH");
    auto r = testing::run({"/bin/bash", "-c", Curl(f)}, {{"PATH", dir_.path() + ":" + (path ? path : "/usr/bin:/bin")}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(r.out.substr(start, nl - start));
    }
    return out;
  }

  static std::vector<std::string> hexes(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (const std::string& a : argv) out.push_back(hex(a));
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(StandIn, ArgumentsArriveByteForByte) {
  capture::Flow f = request("patch", "https://example.com/a%20b/%C3%A9?q=it's&x=\xff&y=\xc3\xa9");
  f.Req.Header.add("X-Quote", "it's \"quoted\"");
  f.Req.Header.add("X-Cr", "a\rb");  // left out: it holds a line break
  f.Req.Header.add("X-Tab", "a\tb");
  f.Req.Header.add("X-Bad", "\xff\xfe");
  f.Req.Header.add("X-Name", "J\xc3\xbcrgen \xe2\x80\x94 ok");
  f.Req.Header.add("X-Shell", "$HOME `id` $(id) !! \\");
  f.Req.Header.add("X-Empty", "");
  const std::string body = "it's\r\n\t\xff \xc3\xbcn\xc3\xaf \\ $x `y` \"z\" \x01\x7f\n";
  f.Req.Body = body;
  EXPECT_EQ(args(f), hexes({"-X", "PATCH", "https://example.com/a%20b/%C3%A9?q=it's&x=\xff&y=\xc3\xa9",
                           "-H", "X-Bad: \xff\xfe", "-H", "X-Empty;", "-H",
                           "X-Name: J\xc3\xbcrgen \xe2\x80\x94 ok", "-H", "X-Quote: it's \"quoted\"", "-H",
                           "X-Shell: $HOME `id` $(id) !! \\", "-H", "X-Tab: a\tb", "--data-binary", body}));
}

TEST_F(StandIn, UnsafeForms) {
  capture::Flow file = request("POST", "https://example.com/");
  file.Req.Body = "@/etc/passwd";
  EXPECT_EQ(args(file), hexes({"-X", "POST", "https://example.com/", "--data-raw", "@/etc/passwd"}));

  EXPECT_EQ(args(request("GET", "-o/tmp/x")), hexes({"--url", "-o/tmp/x"}));

  // The comment lines are comments; the shell cuts the body at its NUL.
  capture::Flow nul = request("POST", "https://example.com/");
  nul.Req.Body = std::string("a\0b", 3);
  nul.Req.BodyTruncated = true;
  EXPECT_EQ(args(nul), hexes({"-X", "POST", "https://example.com/", "--data-binary", "a"}));
}

// Accepts one connection, records the request up to the end of its body
// (by Content-Length) and answers 200.
class RecordingServer {
 public:
  RecordingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { promise_.set_value(serveOne()); });
  }
  ~RecordingServer() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string request() {
    auto f = promise_.get_future();
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "(nothing received)";
    return f.get();
  }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20000) == 1;
  }

  std::string serveOne() {
    if (!readable(fd_)) return "(no connection)";
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return "(accept failed)";
    std::string raw;
    size_t need = std::string::npos;
    char buf[65536];
    while (need == std::string::npos || raw.size() < need) {
      if (!readable(c)) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      size_t end = raw.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        need = end + 4 + contentLength(raw.substr(0, end));
      }
    }
    constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, reply.data(), reply.size());
    ::close(c);
    return raw;
  }

  static size_t contentLength(const std::string& head) {
    std::string lower;
    for (char ch : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }

  int fd_ = -1;
  int port_ = 0;
  std::promise<std::string> promise_;
  std::thread thread_;
};

struct Received {
  std::string line;
  std::vector<std::string> headers;  // as sent, without Host and Content-Length
  std::string body;
};

Received parse(const std::string& raw) {
  Received r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.line = raw;
    return r;
  }
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t nl = head.find("\r\n", start);
    std::string line = head.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (first) r.line = line;
    else if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ")) r.headers.push_back(line);
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 2;
  }
  return r;
}

// The real curl, run by bash from the line, reproduces the captured
// request: method, target, headers and body, byte for byte.
TEST(CurlLoopback, ReproducesTheRequest) {
  testing::TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.path()}, {"CURL_HOME", home.path()}, {"XDG_CONFIG_HOME", home.path()},
      {"-http_proxy", ""},   {"-HTTP_PROXY", ""},        {"-https_proxy", ""},
      {"-HTTPS_PROXY", ""},  {"-all_proxy", ""},         {"-ALL_PROXY", ""},
  };
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order curl is given them
    std::string body;
    std::string wantLine;
  };
  const std::vector<Case> cases = {
      {"post with every kind of byte", "post", "/api/items?q=it's&tag=[a]{b}",
       {{"Accept", "application/json"},
        {"Content-Type", "application/octet-stream"},
        {"Cookie", "a=1; b=\"2\""},
        {"User-Agent", "Mozilla/5.0 (X11) \xc3\xa9"},
        {"X-Bad", "\xff\xfe"},
        {"X-Empty", ""},
        {"X-Quote", "it's \"q\" $HOME `id`"},
        {"X-Tab", "a\tb"}},
       "it's\r\n\t\xff \xc3\xbcn\xc3\xaf \\ $x `y` \"z\" \x01\x7f\n",
       "POST /api/items?q=it's&tag=[a]{b} HTTP/1.1"},
      {"body beginning with @", "PUT", "/upload",
       {{"Accept", "*/*"}, {"Content-Type", "text/plain"}, {"User-Agent", "t"}},
       "@/etc/passwd\r\nline two\n",
       "PUT /upload HTTP/1.1"},
      {"get", "GET", "/", {{"Accept", "*/*"}, {"User-Agent", "t"}}, "", "GET / HTTP/1.1"},
  };
  for (const Case& c : cases) {
    RecordingServer server;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + c.target;
    capture::Flow f = request(c.method, url);
    for (const auto& [name, value] : c.headers) f.Req.Header.add(name, value);
    f.Req.Header.add("Host", "elsewhere.example");
    f.Req.Header.add("Content-Length", "999");
    f.Req.Body = c.body;
    auto run = testing::run({"/bin/bash", "-c", Curl(f) + " -sS -o /dev/null --max-time 20"}, env);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    Received got = parse(server.request());
    EXPECT_EQ(got.line, c.wantLine) << c.name;
    std::vector<std::string> want;
    for (const auto& [name, value] : c.headers) want.push_back(name + ":" + (value.empty() ? "" : " " + value));
    EXPECT_EQ(got.headers, want) << c.name;
    EXPECT_EQ(hex(got.body), hex(c.body)) << c.name;
  }
}

// What a HAR may hold in a method or a header never reaches the server as a
// line of its own when bash runs the line with the real curl.
TEST(CurlLoopback, LineBreaksStayOutOfTheRequest) {
  testing::TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.path()}, {"CURL_HOME", home.path()}, {"XDG_CONFIG_HOME", home.path()},
      {"-http_proxy", ""},   {"-HTTP_PROXY", ""},        {"-all_proxy", ""},
      {"-ALL_PROXY", ""},
  };
  for (std::string method : {"GET", "GET /x HTTP/1.1\r\nX-Evil: method\r\nX-Rest:"}) {
    RecordingServer server;
    capture::Flow f = request(method, "http://127.0.0.1:" + std::to_string(server.port()) + "/t");
    f.Req.Header.add("Accept", "*/*");
    f.Req.Header.add("User-Agent", "t");
    f.Req.Header.add("X-Crlf", "a\r\nX-Evil: crlf");
    f.Req.Header.add("X-Lf", "a\nX-Evil: lf");
    f.Req.Header.add("X-Cr", "a\rX-Evil: cr");
    f.Req.Header.add("X-Ev\r\nil", "name");
    f.Req.Header.add("X-Ok", "fine");
    auto run = testing::run({"/bin/bash", "-c", Curl(f) + " -sS -o /dev/null --max-time 20"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string raw = server.request();
    Received got = parse(raw);
    EXPECT_EQ(got.line, "GET /t HTTP/1.1");
    EXPECT_EQ(got.headers, (std::vector<std::string>{"Accept: */*", "User-Agent: t", "X-Ok: fine"}));
    EXPECT_EQ(raw.find("Evil"), std::string::npos) << raw;
  }
}

}  // namespace
}  // namespace pelwin::exporter
