// The values the redaction of an export masked, found again wherever else
// they stand in that export's texts, all of them in one scan of each text.
//
// A value is found where it does not begin or end inside a word of the
// text (a run of ASCII letters, digits and "_"): a value that begins with
// a word character needs none before it, one that ends with a word
// character needs none after it. So a value made only of word characters
// can only be a whole word of the text, and a value with other characters
// in it can only stand where its longest word is a whole word of the text
// and the rest lies around that word as in the value: each word of a text
// is looked up, and only the values anchored on it are tried. A value
// without any word character lies inside a run of other characters and is
// found there by its first four bytes. What is tried is looked up by its
// hash.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::exporter::redaction {

// How a value was replaced: by its placeholder, by its ticket kind and its
// placeholder ("ST-REDACTED-..."), or by its placeholder and the mail
// domain.
enum class Shape : uint8_t { kPlain, kTicket, kMail };

class KnownValues {
 public:
  // Shorter values ("1", "en", "yes") are as often words of any text as
  // secrets; they are left to the passes.
  static constexpr size_t kShortest = 4;

  // Notes a value the redaction masked. A value already known keeps the
  // shape it was first noted with. Values that cannot stand for a secret
  // elsewhere are passed over: short ones, JSON's true, false and null
  // (flags, as "1" is), blanks alone, and values that hold a placeholder.
  void add(std::string_view v, Shape shape);
  // Makes what the scans need of the values noted so far; values noted
  // later are found once it has run again.
  void seal();
  bool empty() const { return noted_.empty() && keyCount_ == 0; }

  struct Place {
    size_t start, end;
    Shape shape;
  };
  // The places of known values in `s`, left to right: the leftmost value,
  // the longest one there, then the next one after it; none overlaps a
  // placeholder. `out` is emptied first.
  void find(std::string_view s, std::vector<Place>& out) const;

 private:
  // A value is kept as its key: its hash, the two lowest bits replaced by
  // its shape. Two values of one hash are one value to the scans: a word
  // of that hash is masked either way, so no value can go unfound; a word
  // is masked that is no value only when its hash is a value's, one
  // chance in 2^62 for each word looked up.
  static uint64_t keyOf(uint64_t h, Shape shape) { return (h & ~uint64_t{3}) | static_cast<uint64_t>(shape); }
  static bool same(uint64_t key, uint64_t h) { return (key ^ h) >> 2 == 0; }

  // Whether a word of hash `h` is a value, and with which shape.
  bool lookup(uint64_t h, Shape& shape) const;
  struct Anchor {
    uint64_t hash;         // of the anchoring word
    uint32_t first, last;  // its (offset, length) pairs in `pairs_`
  };
  struct Pair {
    uint32_t offset;  // of the anchoring word in the value
    uint32_t len;     // of the value
    bool operator<(const Pair& o) const { return offset != o.offset ? offset < o.offset : len < o.len; }
    bool operator==(const Pair&) const = default;
  };
  const Anchor* anchor(uint64_t h) const;
  void remember(std::string_view word);

  // The keys as noted, repeats among them, in blocks: a block filled is
  // never moved, and each goes as soon as `seal` has taken its keys. The
  // blocks, and the pieces the sealed keys are kept in, are small enough to
  // fit where the records' copies left room (a record goes as its copy is
  // made), which costs less than memory the process never touched.
  static constexpr size_t kBlock = size_t{1} << 13;
  std::vector<std::vector<uint64_t>> noted_;
  size_t notedCount_ = 0;
  // After `seal`, the keys by their top bits, each once, the first noted of
  // one hash kept: those of top twelve bits t at tops_[t], counts_[t] of
  // them, kept in `pieces_` of a few thousand keys each.
  std::vector<std::unique_ptr<uint64_t[]>> pieces_;
  std::array<uint64_t*, 4096> tops_{};
  std::array<uint32_t, 4096> counts_{};
  size_t keyCount_ = 0;
  // Of the keys whose top bits (at least twelve) are b, where those after
  // them begin among the keys of their top twelve bits.
  std::vector<uint32_t> buckets_;
  int bucketBits_ = 0;
  // The keys noted last, by hash: a value masked in every record (a user
  // name) is noted once here.
  std::vector<uint64_t> recent_;
  // Of each value with more than a word: the hash of its longest word (the
  // first of the longest), where that word stands in it and its length.
  struct Anchoring {
    uint64_t hash;
    Pair pair;
  };
  std::vector<Anchoring> anchoring_;
  // The first and last bytes and the lengths (all from 63 on as 63) of the
  // words worth looking up: tables small enough to stay in the cache,
  // which turn most words of a text away before they are hashed.
  std::vector<uint64_t> ends_ = std::vector<uint64_t>(65536 / 64, 0);
  uint64_t lengths_ = 0;
  // The first bytes alone: a word whose first byte no value's word has is
  // passed over before its end is looked for.
  std::array<bool, 256> firsts_{};
  // After `seal`: the anchors by hash, and their pairs.
  std::vector<Anchor> anchors_;
  std::vector<uint32_t> anchorBuckets_;
  int anchorBits_ = 0;
  std::vector<Pair> pairs_;
  std::vector<std::pair<uint32_t, uint32_t>> grams_;  // (first four bytes, length), sorted
};

}  // namespace pelwin::exporter::redaction
