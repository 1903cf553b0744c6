// A read-only list in one piece that many holders share without copying:
// what a refresh derives from the model (rows, groups, host summaries) is
// computed once and handed to every panel that asks, as a span when need be.
// The store's own lists, which one writer edits part by part, are
// base::SharedList.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace pelwin::ui {

template <class T>
class SharedList {
 public:
  SharedList() = default;
  // Takes the vector over; nothing in it is copied.
  SharedList(std::vector<T>&& v) : p_(std::make_shared<const std::vector<T>>(std::move(v))) {}
  SharedList(const std::vector<T>& v) : p_(std::make_shared<const std::vector<T>>(v)) {}
  SharedList(std::shared_ptr<const std::vector<T>> p) : p_(std::move(p)) {}

  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*p_)[i]; }
  const T* begin() const { return p_ ? p_->data() : nullptr; }
  const T* end() const { return begin() + size(); }
  std::span<const T> span() const { return {begin(), size()}; }
  operator std::span<const T>() const { return span(); }

  // Whether both hold the very same list (not merely equal contents).
  bool sameAs(const SharedList& o) const { return p_ == o.p_; }

 private:
  std::shared_ptr<const std::vector<T>> p_;
};

}  // namespace pelwin::ui
