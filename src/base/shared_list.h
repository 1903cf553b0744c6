// Lists that one writer edits and many readers keep. A reader's copy is a
// pointer; an edit copies only the part of the list it touches, so keeping
// the list current after every change costs about as much as the change,
// not as much as the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelwin::base {

namespace list_detail {

template <class E>
using Part = std::vector<E>;

// What one published list holds: its parts, never changed again, and where
// each ends.
template <class E>
struct Frozen {
  std::vector<std::shared_ptr<const Part<E>>> parts;
  std::vector<size_t> ends;  // ends[i]: elements in parts 0..i
  size_t size() const { return ends.empty() ? 0 : ends.back(); }
};

}  // namespace list_detail

// A list shared by everybody who holds it, read-only. Elements read as
// `const T&`; they are kept as `E`: T itself, or a shared pointer to a T.
template <class T, class E = T>
class SharedList {
  using Frozen = list_detail::Frozen<E>;

  static const T& deref(const E& e) {
    if constexpr (std::is_same_v<T, E>) {
      return e;
    } else {
      return *e;
    }
  }

 public:
  using value_type = T;
  using size_type = size_t;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return deref((*f_->parts[part_])[off_]); }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++off_ == f_->parts[part_]->size()) {
        ++part_;
        off_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return part_ == o.part_ && off_ == o.off_; }

   private:
    friend class SharedList;
    const_iterator(const Frozen* f, size_t part) : f_(f), part_(part) {}
    const Frozen* f_ = nullptr;
    size_t part_ = 0;
    size_t off_ = 0;
  };
  using iterator = const_iterator;

  SharedList() = default;
  // One part holding these elements.
  SharedList(std::vector<E> items) {
    if (items.empty()) return;
    auto f = std::make_shared<Frozen>();
    f->ends.push_back(items.size());
    f->parts.push_back(std::make_shared<const list_detail::Part<E>>(std::move(items)));
    f_ = std::move(f);
  }
  SharedList(std::initializer_list<E> items) : SharedList(std::vector<E>(items)) {}
  // A list of shared elements made from plain ones, each copied once.
  SharedList(const std::vector<T>& items)
    requires(!std::is_same_v<T, E>)
      : SharedList(wrap(items)) {}

  size_t size() const { return f_ ? f_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return f_ ? const_iterator(f_.get(), 0) : const_iterator(); }
  const_iterator end() const { return f_ ? const_iterator(f_.get(), f_->parts.size()) : const_iterator(); }
  const T& operator[](size_t i) const {
    size_t p = std::upper_bound(f_->ends.begin(), f_->ends.end(), i) - f_->ends.begin();
    return deref((*f_->parts[p])[i - (p == 0 ? 0 : f_->ends[p - 1])]);
  }
  const T& front() const { return deref(f_->parts.front()->front()); }
  const T& back() const { return deref(f_->parts.back()->back()); }

  // A copy of the elements, for code that wants a list of its own.
  std::vector<T> vector() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return vector(); }

  // Whether both hold the very same published list, not merely equal elements.
  bool sameAs(const SharedList& o) const { return f_ == o.f_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  template <class, class>
  friend class ListEditor;
  explicit SharedList(std::shared_ptr<const Frozen> f) : f_(std::move(f)) {}
  static std::vector<E> wrap(const std::vector<T>& items) {
    std::vector<E> out;
    out.reserve(items.size());
    for (const T& t : items) out.push_back(std::make_shared<const T>(t));
    return out;
  }
  std::shared_ptr<const Frozen> f_;
};

// The writer's side of a SharedList: edits in place what no published list
// holds yet, and copies a part (at most a few dozen elements) the first time
// an edit touches it after a publication.
template <class T, class E = T>
class ListEditor {
  using Part = list_detail::Part<E>;
  static constexpr size_t kPart = 64;

 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void clear() {
    parts_.clear();
    size_ = 0;
  }

  void push_back(E e) {
    if (parts_.empty() || parts_.back().items->size() >= kPart) {
      parts_.push_back(fresh());
    }
    own(parts_.size() - 1).push_back(std::move(e));
    ++size_;
  }

  const E& front() const { return parts_.front().items->front(); }

  void pop_front() { eraseAt(0, 0); }

  // Keeps the list ordered by `less`: the element goes before the first one
  // that is not less than it.
  template <class Less>
  void insertSorted(E e, Less less) {
    if (parts_.empty()) {
      push_back(std::move(e));
      return;
    }
    auto [p, off] = lowerBound(e, less);
    if (p == parts_.size()) {
      p = parts_.size() - 1;
      off = parts_[p].items->size();
    }
    Part& part = own(p);
    part.insert(part.begin() + static_cast<std::ptrdiff_t>(off), std::move(e));
    ++size_;
    if (part.size() > 2 * kPart) split(p);
  }

  // Takes out the very element `e` (compared by `same`) from a list ordered
  // by `less`; false when it is not there.
  template <class Less, class Same>
  bool eraseSorted(const E& e, Less less, Same same) {
    auto [p, off] = lowerBound(e, less);
    for (; p < parts_.size(); ++p, off = 0) {
      const Part& part = *parts_[p].items;
      for (; off < part.size(); ++off) {
        if (same(part[off], e)) {
          eraseAt(p, off);
          return true;
        }
        if (less(e, part[off])) return false;
      }
    }
    return false;
  }

  // What readers get; later edits never change it.
  SharedList<T, E> publish() {
    ++era_;
    if (parts_.empty()) return {};
    auto f = std::make_shared<list_detail::Frozen<E>>();
    f->parts.reserve(parts_.size());
    f->ends.reserve(parts_.size());
    size_t n = 0;
    for (const Slot& s : parts_) {
      n += s.items->size();
      f->parts.push_back(s.items);
      f->ends.push_back(n);
    }
    return SharedList<T, E>(std::shared_ptr<const list_detail::Frozen<E>>(std::move(f)));
  }

 private:
  struct Slot {
    std::shared_ptr<Part> items;
    uint64_t era;  // parts of the current era are in no published list
  };

  Slot fresh() { return Slot{std::make_shared<Part>(), era_}; }

  Part& own(size_t p) {
    Slot& s = parts_[p];
    if (s.era != era_) {
      s.items = std::make_shared<Part>(*s.items);
      s.era = era_;
    }
    return *s.items;
  }

  // The first part whose last element is not less than e, and the place in
  // it; (parts, 0) when every element is less.
  template <class Less>
  std::pair<size_t, size_t> lowerBound(const E& e, Less less) const {
    auto it = std::partition_point(parts_.begin(), parts_.end(),
                                   [&](const Slot& s) { return less(s.items->back(), e); });
    size_t p = static_cast<size_t>(it - parts_.begin());
    if (p == parts_.size()) return {p, 0};
    const Part& part = *parts_[p].items;
    return {p, static_cast<size_t>(std::lower_bound(part.begin(), part.end(), e, less) - part.begin())};
  }

  void eraseAt(size_t p, size_t off) {
    Part& part = own(p);
    part.erase(part.begin() + static_cast<std::ptrdiff_t>(off));
    --size_;
    if (part.empty()) {
      parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(p));
      return;
    }
    // Small neighbours are joined, so that the number of parts, and with it
    // the cost of a publication, follows the size of the list.
    if (part.size() < kPart / 4 && p + 1 < parts_.size() && part.size() + parts_[p + 1].items->size() <= kPart) {
      const Part& next = *parts_[p + 1].items;
      part.insert(part.end(), next.begin(), next.end());
      parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(p + 1));
    }
  }

  void split(size_t p) {
    Part& part = *parts_[p].items;
    Slot second = fresh();
    second.items->assign(std::make_move_iterator(part.begin() + kPart), std::make_move_iterator(part.end()));
    part.resize(kPart);
    parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(p + 1), std::move(second));
  }

  std::vector<Slot> parts_;
  size_t size_ = 0;
  uint64_t era_ = 1;
};

}  // namespace pelwin::base
