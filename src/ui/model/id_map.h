// A map from flow numbers to small values, rebuilt on every snapshot. Open
// addressing in one vector that keeps its room between rebuilds, so a
// refresh of the same capture allocates nothing; the standard map would
// allocate a node per flow on every refresh.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelwin::ui {

template <class V>
class IdMap {
 public:
  // Empties the map and makes room for `n` keys without growing.
  void reset(size_t n) {
    size_t want = std::bit_ceil(std::max<size_t>(16, n * 2));
    if (slots_.size() < want) {
      slots_.assign(want, Slot{});
    } else {
      for (Slot& s : slots_) s.used = false;
    }
    size_ = 0;
  }

  const V* find(int64_t key) const {
    if (size_ == 0) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  V* find(int64_t key) { return const_cast<V*>(static_cast<const IdMap*>(this)->find(key)); }

  // The value under `key`, made with V{} when the key is new.
  V& operator[](int64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{key, V{}, true};
        ++size_;
        return s.value;
      }
      if (s.key == key) return s.value;
    }
  }

  // Takes `key` out, when present. The keys after it in its run move up
  // into the gap, so that every lookup still finds its key without markers
  // of removed ones piling up over a long capture.
  void erase(int64_t key) {
    if (size_ == 0) return;
    size_t mask = slots_.size() - 1;
    size_t i = hash(key) & mask;
    for (;; i = (i + 1) & mask) {
      if (!slots_[i].used) return;
      if (slots_[i].key == key) break;
    }
    for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      // A key whose home lies cyclically in (i, j] stays; any other may
      // move back into the gap at i.
      const size_t home = hash(slots_[j].key) & mask;
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].used = false;
    --size_;
  }

  size_t size() const { return size_; }

  template <class F>
  void forEach(F&& f) {
    for (Slot& s : slots_) {
      if (s.used) f(s.key, s.value);
    }
  }

 private:
  struct Slot {
    int64_t key = 0;
    V value{};
    bool used = false;
  };

  static size_t hash(int64_t key) {
    uint64_t x = static_cast<uint64_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    size_ = 0;
    for (Slot& s : old) {
      if (s.used) (*this)[s.key] = s.value;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace pelwin::ui
