// Failures travel as values: every fallible call returns Result<T>, and each
// layer that adds context wraps the error it got, keeping it as the cause so
// that callers can still ask what lies beneath (is(kNotExist), say).
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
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

// A std::expected that cannot be dropped unread: a failure ignored by
// accident is a compile warning, and the build is kept free of them. Where
// dropping is right, say so with (void) and why.
template <class T = void>
class [[nodiscard]] Result;

template <class R>
inline constexpr bool isResult = false;
template <class T>
inline constexpr bool isResult<Result<T>> = true;

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  // The monadic operations of std::expected, taking and giving Results:
  // those of the base would refuse a function that returns a Result.
  template <class F> auto and_then(F&& f) & { return thenOf(*this, std::forward<F>(f)); }
  template <class F> auto and_then(F&& f) const& { return thenOf(*this, std::forward<F>(f)); }
  template <class F> auto and_then(F&& f) && { return thenOf(std::move(*this), std::forward<F>(f)); }
  template <class F> auto transform(F&& f) & { return mapOf(*this, std::forward<F>(f)); }
  template <class F> auto transform(F&& f) const& { return mapOf(*this, std::forward<F>(f)); }
  template <class F> auto transform(F&& f) && { return mapOf(std::move(*this), std::forward<F>(f)); }
  template <class F> Result or_else(F&& f) const& { return elseOf(*this, std::forward<F>(f)); }
  template <class F> Result or_else(F&& f) && { return elseOf(std::move(*this), std::forward<F>(f)); }
  template <class F> Result transform_error(F&& f) const& { return mapErrorOf(*this, std::forward<F>(f)); }
  template <class F> Result transform_error(F&& f) && { return mapErrorOf(std::move(*this), std::forward<F>(f)); }

 private:
  // Calls f with the value, or with nothing for Result<void>.
  template <class Self, class F>
  static decltype(auto) call(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      return std::invoke(std::forward<F>(f));
    } else {
      return std::invoke(std::forward<F>(f), std::forward<Self>(self).value());
    }
  }

  template <class Self, class F>
  static auto thenOf(Self&& self, F&& f) {
    using R = std::remove_cvref_t<decltype(call(std::forward<Self>(self), std::forward<F>(f)))>;
    static_assert(isResult<R>, "and_then takes a function that returns a Result");
    if (!self.has_value()) return R(std::unexpected(std::forward<Self>(self).error()));
    return R(call(std::forward<Self>(self), std::forward<F>(f)));
  }

  template <class Self, class F>
  static auto mapOf(Self&& self, F&& f) {
    using U = std::remove_cv_t<decltype(call(std::forward<Self>(self), std::forward<F>(f)))>;
    if (!self.has_value()) return Result<U>(std::unexpected(std::forward<Self>(self).error()));
    if constexpr (std::is_void_v<U>) {
      call(std::forward<Self>(self), std::forward<F>(f));
      return Result<U>();
    } else {
      return Result<U>(call(std::forward<Self>(self), std::forward<F>(f)));
    }
  }

  template <class Self, class F>
  static Result elseOf(Self&& self, F&& f) {
    if (self.has_value()) return Result(std::forward<Self>(self));
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }

  template <class Self, class F>
  static Result mapErrorOf(Self&& self, F&& f) {
    if (self.has_value()) return Result(std::forward<Self>(self));
    return std::unexpected(Error(std::invoke(std::forward<F>(f), std::forward<Self>(self).error())));
  }
};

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
