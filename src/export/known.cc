#include "export/known.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "export/passes.h"

namespace pelwin::exporter::redaction {
namespace {

struct WordTable {
  bool word[256];
  constexpr WordTable() : word() {
    for (int c = 0; c < 256; ++c) {
      word[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
  }
};
constexpr WordTable kWords;
inline bool isWord(char c) { return kWords.word[static_cast<unsigned char>(c)]; }

// Bit k set when p[k] is a word byte, for the 64 bytes from p.
[[gnu::always_inline]] inline uint64_t wordBits(const char* p) {
#ifdef __SSE2__
  // A range of bytes moved up to end at 127 is the bytes above its start
  // in a signed comparison: the bytes past it wrap round to negative.
  const __m128i digits = _mm_set1_epi8(127 - '9'), lastNonDigit = _mm_set1_epi8(127 - 10);
  const __m128i letters = _mm_set1_epi8(127 - 'z'), lastNonLetter = _mm_set1_epi8(127 - 26);
  const __m128i lower = _mm_set1_epi8(0x20), underscore = _mm_set1_epi8('_');
  uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i digit = _mm_cmpgt_epi8(_mm_add_epi8(x, digits), lastNonDigit);
    const __m128i letter = _mm_cmpgt_epi8(_mm_add_epi8(_mm_or_si128(x, lower), letters), lastNonLetter);
    const __m128i word = _mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(x, underscore));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(word))) << (16 * k);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(isWord(p[k])) << k;
  return bits;
#endif
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

uint64_t hashOf(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xff51afd7ed558ccdULL);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94d049bb133111ebULL;
    h ^= h >> 29;
  }
  return mix(h);
}

uint32_t gramAt(const char* p) {
  uint32_t g;
  std::memcpy(&g, p, 4);
  return g;
}


// Where a placeholder lies around `at`, the start of its "REDACTED-": from
// its ticket kind to its mail domain; empty when `at` begins none.
std::pair<size_t, size_t> placeholderAt(std::string_view s, size_t at) {
  const size_t end = at + kPrefix.size() + 8;
  if (end > s.size()) return {at, at};
  for (size_t k = at + kPrefix.size(); k < end; ++k) {
    char c = s[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {at, at};
  }
  size_t from = at;
  for (std::string_view kind : {"PGTIOU-", "TGT-", "TGC-", "PGT-", "ST-", "PT-"}) {
    if (at >= kind.size() && s.substr(at - kind.size(), kind.size()) == kind) {
      from = at - kind.size();
      break;
    }
  }
  size_t to = end;
  if (s.size() - end > kMailDomain.size() && s[end] == '@' && s.substr(end + 1, kMailDomain.size()) == kMailDomain) {
    to = end + 1 + kMailDomain.size();
  }
  return {from, to};
}

bool overlapsPlaceholder(std::string_view s, size_t start, size_t end) {
  // The longest placeholder, with "PGTIOU-" and the mail domain.
  constexpr size_t kLongest = 7 + 9 + 8 + 1 + 16;
  const size_t from = start > kLongest ? start - kLongest : 0;
  for (size_t at = s.find(kPrefix, from); at != std::string_view::npos && at < end + 7; at = s.find(kPrefix, at + 1)) {
    auto [a, b] = placeholderAt(s, at);
    if (a < b && a < end && start < b) return true;
  }
  return false;
}

}  // namespace

void KnownValues::remember(std::string_view word) {
  const unsigned i = static_cast<unsigned char>(word.front()) << 8 | static_cast<unsigned char>(word.back());
  ends_[i >> 6] |= uint64_t{1} << (i & 63);
  firsts_[static_cast<unsigned char>(word.front())] = true;
  lengths_ |= uint64_t{1} << std::min<size_t>(word.size(), 63);
}

void KnownValues::add(std::string_view v, Shape shape) {
  constexpr size_t kLongest = size_t{1} << 30;
  if (v.size() < kShortest || v.size() > kLongest) return;
  if (v.size() <= 5 && (v == "true" || v == "false" || v == "null")) return;
  if (std::all_of(v.begin(), v.end(), blank)) return;
  if (v.size() >= kPrefix.size() + 8 && v.find(kPrefix) != std::string_view::npos) return;
  const uint64_t h = hashOf(v);
  if (recent_.empty()) recent_.assign(4096, 0);
  uint64_t& last = recent_[(h >> 20) & 4095];
  if (last != 0 && same(last, h)) return;
  last = keyOf(h, shape);
  if (noted_.empty() || noted_.back().size() == kBlock) {
    noted_.emplace_back();
    noted_.back().reserve(kBlock);
  }
  noted_.back().push_back(last);
  // The repeats the recent keys missed go once they are as many as the
  // values sealed, and at least this many.
  if (++notedCount_ >= keyCount_ + (size_t{1} << 20)) seal();

  // How the scans find it: as a word, around its longest word, or by its
  // first four bytes when it holds no word.
  size_t best = 0, bestLen = 0, runs = 0;
  for (size_t i = 0; i < v.size();) {
    if (!isWord(v[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < v.size() && isWord(v[j])) ++j;
    ++runs;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen == v.size()) {
    remember(v);
  } else if (runs == 0) {
    grams_.emplace_back(gramAt(v.data()), static_cast<uint32_t>(v.size()));
  } else {
    std::string_view w = v.substr(best, bestLen);
    anchoring_.push_back(Anchoring{hashOf(w), Pair{static_cast<uint32_t>(best), static_cast<uint32_t>(v.size())}});
    remember(w);
  }
}

namespace {

// Keys that share the top twelve bits, in the order of their next twelve
// bits (six at a time), and keys of equal top 24 bits as they came.
void sortBySegment(uint64_t* keys, size_t n, std::vector<uint64_t>& spare) {
  if (n < 32) {
    for (size_t i = 1; i < n; ++i) {
      const uint64_t k = keys[i];
      size_t j = i;
      for (; j > 0 && keys[j - 1] >> 40 > k >> 40; --j) keys[j] = keys[j - 1];
      keys[j] = k;
    }
    return;
  }
  spare.resize(n);
  uint64_t* from = keys;
  uint64_t* to = spare.data();
  for (int shift = 40; shift < 52; shift += 6) {
    size_t counts[65] = {};
    for (size_t i = 0; i < n; ++i) ++counts[((from[i] >> shift) & 63) + 1];
    for (size_t d = 1; d < 65; ++d) counts[d] += counts[d - 1];
    for (size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 63]++] = from[i];
    std::swap(from, to);
  }
  // Two passes: the keys are back where they began.
}

// Where the entries whose top `bits` bits are b start, for the `n`
// entries sorted by those bits that `top(i)` gives.
template <typename Top>
void bucketsOf(size_t n, int bits, Top top, std::vector<uint32_t>& buckets) {
  const size_t nb = size_t{1} << bits;
  buckets.assign(nb + 1, 0);
  for (size_t i = 0, k = 0; k <= nb; ++k) {
    while (i < n && top(i) < k) ++i;
    buckets[k] = static_cast<uint32_t>(i);
  }
}

// About four entries to a bucket.
int bucketBitsFor(size_t n) {
  int bits = 4;
  while (bits < 24 && (size_t{1} << (bits + 2)) < n) ++bits;
  return bits;
}

}  // namespace

void KnownValues::seal() {
  if (!noted_.empty()) {
    // The keys noted since into the sealed ones, by their top bits: into
    // their places by the top twelve, then each run sorted. The sort keeps
    // keys of equal top bits in the order noted, so of the keys of one
    // hash the first noted stays.
    std::array<uint32_t, 4096> counts = counts_;
    for (const auto& block : noted_) {
      for (uint64_t k : block) ++counts[k >> 52];
    }
    // The new pieces, each for a run of top bits.
    constexpr size_t kPiece = 4096;
    std::vector<std::unique_ptr<uint64_t[]>> pieces;
    std::array<uint64_t*, 4096> tops{};
    for (size_t t = 0; t < 4096;) {
      size_t u = t, n = 0;
      while (u < 4096 && (n == 0 || n + counts[u] <= kPiece)) n += counts[u++];
      if (n > 0) {
        // Every place is written once: no need to clear them first.
        pieces.push_back(std::make_unique_for_overwrite<uint64_t[]>(n));
        uint64_t* at = pieces.back().get();
        for (; t < u; at += counts[t++]) tops[t] = at;
      }
      t = u;
    }
    std::array<uint32_t, 4096> fill{};
    for (size_t t = 0; t < 4096; ++t) {
      std::copy_n(tops_[t], counts_[t], tops[t]);
      fill[t] = counts_[t];
    }
    pieces_ = std::move(pieces);
    for (auto& block : noted_) {
      for (uint64_t k : block) tops[k >> 52][fill[k >> 52]++] = k;
      block = std::vector<uint64_t>();
    }
    noted_.clear();
    notedCount_ = 0;
    tops_ = tops;
    keyCount_ = 0;
    std::vector<uint64_t> spare;
    for (size_t t = 0; t < 4096; ++t) {
      uint64_t* keys = tops_[t];
      sortBySegment(keys, counts[t], spare);
      uint32_t to = 0;
      for (uint32_t i = 0; i < counts[t]; ++i) {
        bool again = false;
        for (uint32_t j = to; j > 0 && keys[j - 1] >> 40 == keys[i] >> 40 && !again; --j) again = same(keys[j - 1], keys[i]);
        if (!again) keys[to++] = keys[i];
      }
      // The places past the last are left as they are: a copy would touch
      // as much memory again.
      counts_[t] = to;
      keyCount_ += to;
    }
    bucketBits_ = std::max(12, bucketBitsFor(keyCount_));
    const int sub = bucketBits_ - 12;
    buckets_.assign(size_t{1} << bucketBits_, 0);
    for (size_t t = 0; t < 4096; ++t) {
      uint32_t i = 0;
      for (size_t b = 0; b < (size_t{1} << sub); ++b) {
        while (i < counts_[t] && ((tops_[t][i] >> (64 - bucketBits_)) & ((uint64_t{1} << sub) - 1)) <= b) ++i;
        buckets_[(t << sub) | b] = i;
      }
    }
  }

  if (!anchoring_.empty()) {
    std::sort(anchoring_.begin(), anchoring_.end(), [](const Anchoring& a, const Anchoring& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.pair < b.pair;
    });
    anchoring_.erase(std::unique(anchoring_.begin(), anchoring_.end(),
                                 [](const Anchoring& a, const Anchoring& b) { return a.hash == b.hash && a.pair == b.pair; }),
                     anchoring_.end());
    // The anchors sealed before come back as anchorings, so that all are
    // sorted together.
    for (const Anchor& a : anchors_) {
      for (uint32_t k = a.first; k < a.last; ++k) anchoring_.push_back(Anchoring{a.hash, pairs_[k]});
    }
    std::sort(anchoring_.begin(), anchoring_.end(), [](const Anchoring& a, const Anchoring& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.pair < b.pair;
    });
    anchors_.clear();
    pairs_.clear();
    for (size_t k = 0; k < anchoring_.size(); ++k) {
      if (k > 0 && anchoring_[k].hash == anchoring_[k - 1].hash && anchoring_[k].pair == anchoring_[k - 1].pair) continue;
      if (anchors_.empty() || anchors_.back().hash != anchoring_[k].hash) {
        anchors_.push_back(Anchor{anchoring_[k].hash, static_cast<uint32_t>(pairs_.size()), 0});
      }
      pairs_.push_back(anchoring_[k].pair);
      anchors_.back().last = static_cast<uint32_t>(pairs_.size());
    }
    anchoring_ = std::vector<Anchoring>();
    anchorBits_ = bucketBitsFor(anchors_.size());
    // Sorted by the whole hash, so by its top bits too.
    bucketsOf(anchors_.size(), anchorBits_, [&](size_t i) { return anchors_[i].hash >> (64 - anchorBits_); },
              anchorBuckets_);
  }
  std::sort(grams_.begin(), grams_.end());
  grams_.erase(std::unique(grams_.begin(), grams_.end()), grams_.end());
}

bool KnownValues::lookup(uint64_t h, Shape& shape) const {
  if (keyCount_ == 0) return false;
  const uint64_t* keys = tops_[h >> 52];
  const size_t k = h >> (64 - bucketBits_);
  const size_t first = (k & ((size_t{1} << (bucketBits_ - 12)) - 1)) == 0 ? 0 : buckets_[k - 1];
  for (size_t i = first; i < buckets_[k]; ++i) {
    if (same(keys[i], h)) {
      shape = static_cast<Shape>(keys[i] & 3);
      return true;
    }
  }
  return false;
}

const KnownValues::Anchor* KnownValues::anchor(uint64_t h) const {
  if (anchors_.empty()) return nullptr;
  const size_t k = h >> (64 - anchorBits_);
  for (size_t i = anchorBuckets_[k]; i < anchorBuckets_[k + 1]; ++i) {
    if (anchors_[i].hash == h) return &anchors_[i];
  }
  return nullptr;
}

void KnownValues::find(std::string_view s, std::vector<Place>& out) const {
  out.clear();
  if (keyCount_ == 0) return;
  struct Candidate {
    size_t start, end;
    Shape shape;
  };
  thread_local std::vector<Candidate> found;
  found.clear();
  const size_t n = s.size();
  // A value found at [a, b) of `s`, when it does not begin or end inside a
  // word and is known.
  auto consider = [&](size_t a, size_t b) {
    if ((a > 0 && isWord(s[a]) && isWord(s[a - 1])) || (b < n && isWord(s[b - 1]) && isWord(s[b]))) return;
    Shape shape;
    if (lookup(hashOf(s.substr(a, b - a)), shape)) found.push_back({a, b, shape});
  };
  auto word = [&](size_t i, size_t j) {
    std::string_view w = s.substr(i, j - i);
    const uint64_t h = hashOf(w);
    Shape shape;
    if (w.size() >= kShortest && lookup(h, shape)) found.push_back({i, j, shape});
    if (const Anchor* a = anchor(h)) {
      for (uint32_t k = a->first; k < a->last; ++k) {
        const Pair& p = pairs_[k];
        if (p.offset > i || n - (i - p.offset) < p.len) continue;
        consider(i - p.offset, i - p.offset + p.len);
      }
    }
  };
  auto between = [&](size_t i, size_t j) {
    if (grams_.empty() || j - i < kShortest) return;
    for (size_t p = i; p + kShortest <= j; ++p) {
      uint32_t g = gramAt(s.data() + p);
      auto it = std::lower_bound(grams_.begin(), grams_.end(), std::pair<uint32_t, uint32_t>(g, 0));
      for (; it != grams_.end() && it->first == g; ++it) {
        if (p + it->second <= j) consider(p, p + it->second);
      }
    }
  };
  // The words are read 64 bytes at a time, from where runs of word bytes
  // start and end; only a word whose length and end bytes some value's
  // word has is looked up.
  const uint64_t lengths = lengths_;
  const uint64_t* ends = ends_.data();
  auto maybe = [&](size_t i, size_t j) {
    const unsigned e = static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[j - 1]);
    if (((lengths >> std::min<size_t>(j - i, 63)) & 1) != 0 && ((ends[e >> 6] >> (e & 63)) & 1) != 0) word(i, j);
  };
  char tail[64];
  auto bitsAt = [&](size_t base) {
    if (n - base >= 64) return wordBits(s.data() + base);
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, s.data() + base, n - base);
    return wordBits(tail);
  };
  if (grams_.empty()) {
    // Only the words that begin with the first byte of some value's word
    // are followed to their ends; the rest are passed over where they begin.
    const bool* firsts = firsts_.data();
    uint64_t carry = 0;               // whether the byte before the block is a word byte
    size_t open = std::string_view::npos;  // a word followed past its block
    for (size_t base = 0; base < n; base += 64) {
      const uint64_t bits = bitsAt(base);
      if (open != std::string_view::npos) {
        if (bits == ~uint64_t{0}) continue;
        maybe(open, base + static_cast<size_t>(__builtin_ctzll(~bits)));
        open = std::string_view::npos;
      }
      uint64_t starts = bits & ~((bits << 1) | carry);
      carry = bits >> 63;
      for (; starts != 0; starts &= starts - 1) {
        const int k = __builtin_ctzll(starts);
        const size_t at = base + static_cast<size_t>(k);
        if (!firsts[static_cast<unsigned char>(s[at])]) continue;
        const uint64_t rest = ~bits >> k;
        if (rest == 0) {
          open = at;
          break;
        }
        maybe(at, at + static_cast<size_t>(__builtin_ctzll(rest)));
      }
    }
    if (open != std::string_view::npos) maybe(open, n);
  } else {
    size_t start = 0;      // of the current run
    bool inWord = false;  // whether it is a word
    for (size_t base = 0; base < n; base += 64) {
      const uint64_t bits = bitsAt(base);
      const uint64_t before = (bits << 1) | (inWord ? 1 : 0);
      uint64_t starts = bits & ~before, stops = ~bits & before;
      if (n - base < 64) stops &= (uint64_t{1} << (n - base)) - 1;
      for (uint64_t changes = starts | stops; changes != 0; changes &= changes - 1) {
        const size_t at = base + static_cast<size_t>(__builtin_ctzll(changes));
        if (inWord) {
          maybe(start, at);
        } else {
          between(start, at);
        }
        start = at;
        inWord = !inWord;
      }
    }
    if (inWord) {
      maybe(start, n);
    } else {
      between(start, n);
    }
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  size_t cursor = 0;
  for (const Candidate& c : found) {
    if (c.start < cursor || overlapsPlaceholder(s, c.start, c.end)) continue;
    out.push_back(Place{c.start, c.end, c.shape});
    cursor = c.end;
  }
}

}  // namespace pelwin::exporter::redaction
