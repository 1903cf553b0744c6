// Failures travel as values: every fallible call returns Result<T>, and each
// layer that adds context wraps the error it got, keeping it as the cause so
// that callers can still ask what lies beneath (is(kNotExist), say).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace pelwin::base {

// A sentinel identity for errors that callers test for. Compared by address.
struct ErrorKind {
  std::string_view name;
};

inline constexpr ErrorKind kNotExist{"file does not exist"};
inline constexpr ErrorKind kExist{"file already exists"};
inline constexpr ErrorKind kClosed{"use of closed resource"};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, const ErrorKind* kind = nullptr)
      : text_(std::move(text)), kind_(kind) {}
  // An error whose text is already complete but which keeps `cause` beneath
  // it, as a format with %w does.
  Error(std::string text, Error cause)
      : text_(std::move(text)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  const ErrorKind* kind() const { return kind_; }

  // True when this error or any error beneath it carries `k`.
  bool is(const ErrorKind& k) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == &k) return true;
    }
    return false;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  const ErrorKind* kind_ = nullptr;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// "prefix: cause", with the cause kept.
inline Error wrap(std::string_view prefix, Error cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.text().size());
  text.append(prefix).append(": ").append(cause.text());
  return Error(std::move(text), std::move(cause));
}

}  // namespace pelwin::base
