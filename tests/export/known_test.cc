#include "export/known.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::exporter::redaction {
namespace known_test {

struct Found {
  std::string text;
  Shape shape;
  bool operator==(const Found&) const = default;
};

std::vector<Found> findIn(const KnownValues& known, std::string_view s) {
  std::vector<KnownValues::Place> places;
  known.find(s, places);
  std::vector<Found> out;
  for (const auto& p : places) out.push_back({std::string(s.substr(p.start, p.end - p.start)), p.shape});
  return out;
}

TEST(KnownValues, FindsValuesAsWholeWordsAndKeepsTheFirstShape) {
  KnownValues known;
  known.add("s3cr3tvalue", Shape::kPlain);
  known.add("ST-abc123", Shape::kTicket);
  known.add("jo@example.com", Shape::kMail);
  known.add("!!@@##", Shape::kPlain);  // no word in it
  known.add("s3cr3tvalue", Shape::kMail);
  // Passed over: too short, a flag, blanks, a placeholder inside.
  for (std::string_view v : {"abc", "true", "null", "   \t", "x REDACTED-0123abcd"}) known.add(v, Shape::kPlain);
  known.seal();

  EXPECT_EQ(findIn(known, "s3cr3tvalue, ST-abc123. (jo@example.com) a!!@@##b"),
            (std::vector<Found>{{"s3cr3tvalue", Shape::kPlain},
                                {"ST-abc123", Shape::kTicket},
                                {"jo@example.com", Shape::kMail},
                                {"!!@@##", Shape::kPlain}}));
  // Never a part of a longer word, nor across a placeholder.
  EXPECT_EQ(findIn(known, "as3cr3tvalue s3cr3tvalue_ xST-abc123 jo@example.comx"), std::vector<Found>{});
  EXPECT_EQ(findIn(known, "abc true null REDACTED-0123abcd"), std::vector<Found>{});
}

// A scan reads a text 64 bytes at a time: a value is found at every place
// in a block and across blocks, after words that begin as it does, and at
// the end of a text whose length is a multiple of 64; never as the end of
// a word that began in the block before.
TEST(KnownValues, FindsAValueWhereverItStandsInTheBlocks) {
  const std::string longValue = "s" + std::string(150, '7');
  KnownValues known;
  known.add("s3cr3t", Shape::kPlain);
  known.add(longValue, Shape::kPlain);
  known.seal();
  for (size_t at = 0; at < 200; ++at) {
    for (const std::string& v : {std::string("s3cr3t"), longValue}) {
      // Filler words that begin with the value's first byte.
      std::string text;
      for (size_t p = 0; p + 1 < at; ++p) text += p % 7 == 6 ? ' ' : p % 7 == 0 ? 's' : 'x';
      if (at > 0) text += ' ';
      text += v;
      const std::string ended = text;
      text += " s3cr3ts " + std::string(70, 's');
      ASSERT_EQ(findIn(known, text), (std::vector<Found>{{v, Shape::kPlain}})) << at;
      ASSERT_EQ(findIn(known, ended), (std::vector<Found>{{v, Shape::kPlain}})) << at;
      // The same value at the same place as the end of a longer word.
      if (at > 0) {
        text[at - 1] = 'x';
        ASSERT_EQ(findIn(known, text), std::vector<Found>{}) << at;
      }
    }
  }
}

// More values than the redaction of a large export notes, each of them
// noted again and again far apart, so that the repeats go while values are
// still noted; values with more than a word and a long value among them.
TEST(KnownValues, KeepsEveryValueThroughDroppingRepeats) {
  constexpr int kValues = 300000;
  auto value = [](int i) { return "tok" + std::to_string(int64_t{i} * 7919) + "z"; };
  auto mixed = [](int i) { return "id-" + std::to_string(i) + ".x"; };
  const std::string hugeValue = "H" + std::string(size_t{3} << 20, 'y');
  KnownValues known;
  known.add("ST-first", Shape::kTicket);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < kValues; ++i) {
      known.add(value(i), round == 0 ? Shape::kPlain : Shape::kMail);
      if (round == 0 && i % 1000 == 0) known.add(mixed(i), Shape::kPlain);
    }
    known.add(hugeValue, Shape::kPlain);
  }
  known.add("ST-first", Shape::kPlain);
  known.seal();

  for (int i = 0; i < kValues; i += 997) {
    const std::string v = value(i);
    ASSERT_EQ(findIn(known, "a " + v + " b"), (std::vector<Found>{{v, Shape::kPlain}})) << v;
    ASSERT_EQ(findIn(known, "a x" + v + " b"), std::vector<Found>{}) << v;
  }
  EXPECT_EQ(findIn(known, "(ST-first) tok12z id-5000.x id-5001.x " + hugeValue),
            (std::vector<Found>{{"ST-first", Shape::kTicket}, {"id-5000.x", Shape::kPlain}, {hugeValue, Shape::kPlain}}));
}

}  // namespace known_test
}  // namespace pelwin::exporter::redaction
