// An optional value kept on the heap: a pointer wide while empty. For a
// member that most records leave empty (a response's URL, a URL's user
// information), where std::optional would carry the whole value's room in
// every record. Reads as a `const std::optional<T>&`, without a copy, so
// that functions written for std::optional take it as it is.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <utility>

namespace pelwin::base {

template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(const T& v) : p_(std::make_unique<std::optional<T>>(v)) {}
  HeapOptional(T&& v) : p_(std::make_unique<std::optional<T>>(std::move(v))) {}
  HeapOptional(const std::optional<T>& v) { if (v) p_ = std::make_unique<std::optional<T>>(v); }
  HeapOptional(std::optional<T>&& v) { if (v) p_ = std::make_unique<std::optional<T>>(std::move(v)); }
  HeapOptional(const HeapOptional& o) : HeapOptional(o.get()) {}
  HeapOptional(HeapOptional&&) noexcept = default;

  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) assign(o.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& v) {
    if (p_) **p_ = v;
    else emplace(v);
    return *this;
  }
  HeapOptional& operator=(T&& v) {
    if (p_) **p_ = std::move(v);
    else emplace(std::move(v));
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& v) {
    assign(v);
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& v) {
    if (!v) p_.reset();
    else if (p_) **p_ = std::move(*v);
    else emplace(std::move(*v));
    return *this;
  }

  // The new value is made before the old one goes, so that a constructor
  // that throws leaves the old value in place, never an empty optional.
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<std::optional<T>>(std::in_place, std::forward<Args>(args)...);
    return **p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  T& operator*() & { return **p_; }
  const T& operator*() const& { return **p_; }
  T* operator->() { return &**p_; }
  const T* operator->() const { return &**p_; }
  T& value() & { return mutableGet().value(); }
  const T& value() const& { return get().value(); }
  template <class U>
  T value_or(U&& other) const {
    return get().value_or(std::forward<U>(other));
  }

  // The value as a std::optional, read in place.
  const std::optional<T>& get() const noexcept { return p_ ? *p_ : empty(); }
  operator const std::optional<T>&() const noexcept { return get(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) { return a.get() == b.get(); }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) { return a.get() == b; }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a; }
  friend bool operator==(const HeapOptional& a, const T& b) { return a && *a == b; }

 private:
  static const std::optional<T>& empty() noexcept {
    static const std::optional<T> none;
    return none;
  }
  std::optional<T>& mutableGet() {
    static std::optional<T> none;  // never written: value() throws first
    return p_ ? *p_ : none;
  }
  void assign(const std::optional<T>& v) {
    if (!v) p_.reset();
    else if (p_) **p_ = *v;
    else emplace(*v);
  }

  // Null while empty; never points at an empty optional.
  std::unique_ptr<std::optional<T>> p_;
};

}  // namespace pelwin::base
