// The fast scanner must agree with Go's scanner on every input. This test
// carries a direct transcription of Go's byte-at-a-time state machine
// (encoding/json/scanner.go) and compares the two on mutated documents.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace pelwin::base::json {
namespace json_scanner_oracle_test {

class GoScanner {
 public:
  struct Result {
    bool ok;
    std::string text;
    int64_t offset;
  };

  Result check(std::string_view data) {
    step_ = &GoScanner::stateBeginValue;
    parse_.clear();
    endTop_ = false;
    err_.clear();
    bytes_ = 0;
    for (char ch : data) {
      ++bytes_;
      if ((this->*step_)(static_cast<unsigned char>(ch)) == kError) return {false, err_, errOffset_};
    }
    if (!err_.empty()) return {false, err_, errOffset_};
    if (endTop_) return {true, "", 0};
    (this->*step_)(' ');
    if (endTop_) return {true, "", 0};
    if (err_.empty()) return {false, "unexpected end of JSON input", bytes_};
    return {false, err_, errOffset_};
  }

 private:
  enum { kContinue, kSkip, kEnd, kError };
  enum Parse { kObjectKey, kObjectValue, kArrayValue };
  using Step = int (GoScanner::*)(unsigned char);

  static bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  static std::string quoteChar(unsigned char c) {
    if (c == '\'') return R"('\'')";
    if (c == '"') return R"('"')";
    // The cases the tests produce: printable ASCII and a few escapes.
    switch (c) {
      case '\n': return R"('\n')";
      case '\t': return R"('\t')";
      case '\r': return R"('\r')";
      case '\\': return R"('\\')";
    }
    if (c < 0x20 || c >= 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, c < 0x80 ? "'\\x%02x'" : "'#%02x'", c);
      return buf;
    }
    return std::string("'") + static_cast<char>(c) + "'";
  }

  int error(unsigned char c, const std::string& context) {
    step_ = &GoScanner::stateError;
    err_ = "invalid character " + quoteChar(c) + " " + context;
    errOffset_ = bytes_;
    return kError;
  }
  int push(unsigned char c, Parse p) {
    parse_.push_back(p);
    if (parse_.size() <= static_cast<size_t>(kMaxDepth)) return kContinue;
    return error(c, "exceeded max depth");
  }
  void pop() {
    parse_.pop_back();
    if (parse_.empty()) {
      step_ = &GoScanner::stateEndTop;
      endTop_ = true;
    } else {
      step_ = &GoScanner::stateEndValue;
    }
  }

  int stateBeginValueOrEmpty(unsigned char c) {
    if (isSpace(c)) return kSkip;
    if (c == ']') return stateEndValue(c);
    return stateBeginValue(c);
  }
  int stateBeginValue(unsigned char c) {
    if (isSpace(c)) return kSkip;
    switch (c) {
      case '{': step_ = &GoScanner::stateBeginStringOrEmpty; return push(c, kObjectKey);
      case '[': step_ = &GoScanner::stateBeginValueOrEmpty; return push(c, kArrayValue);
      case '"': step_ = &GoScanner::stateInString; return kContinue;
      case '-': step_ = &GoScanner::stateNeg; return kContinue;
      case '0': step_ = &GoScanner::state0; return kContinue;
      case 't': step_ = &GoScanner::stateT; return kContinue;
      case 'f': step_ = &GoScanner::stateF; return kContinue;
      case 'n': step_ = &GoScanner::stateN; return kContinue;
    }
    if ('1' <= c && c <= '9') {
      step_ = &GoScanner::state1;
      return kContinue;
    }
    return error(c, "looking for beginning of value");
  }
  int stateBeginStringOrEmpty(unsigned char c) {
    if (isSpace(c)) return kSkip;
    if (c == '}') {
      parse_.back() = kObjectValue;
      return stateEndValue(c);
    }
    return stateBeginString(c);
  }
  int stateBeginString(unsigned char c) {
    if (isSpace(c)) return kSkip;
    if (c == '"') {
      step_ = &GoScanner::stateInString;
      return kContinue;
    }
    return error(c, "looking for beginning of object key string");
  }
  int stateEndValue(unsigned char c) {
    if (parse_.empty()) {
      step_ = &GoScanner::stateEndTop;
      endTop_ = true;
      return stateEndTop(c);
    }
    if (isSpace(c)) {
      step_ = &GoScanner::stateEndValue;
      return kSkip;
    }
    switch (parse_.back()) {
      case kObjectKey:
        if (c == ':') {
          parse_.back() = kObjectValue;
          step_ = &GoScanner::stateBeginValue;
          return kContinue;
        }
        return error(c, "after object key");
      case kObjectValue:
        if (c == ',') {
          parse_.back() = kObjectKey;
          step_ = &GoScanner::stateBeginString;
          return kContinue;
        }
        if (c == '}') {
          pop();
          return kContinue;
        }
        return error(c, "after object key:value pair");
      case kArrayValue:
        if (c == ',') {
          step_ = &GoScanner::stateBeginValue;
          return kContinue;
        }
        if (c == ']') {
          pop();
          return kContinue;
        }
        return error(c, "after array element");
    }
    return error(c, "");
  }
  int stateEndTop(unsigned char c) {
    if (!isSpace(c)) error(c, "after top-level value");
    return kEnd;
  }
  int stateInString(unsigned char c) {
    if (c == '"') {
      step_ = &GoScanner::stateEndValue;
      return kContinue;
    }
    if (c == '\\') {
      step_ = &GoScanner::stateInStringEsc;
      return kContinue;
    }
    if (c < 0x20) return error(c, "in string literal");
    return kContinue;
  }
  int stateInStringEsc(unsigned char c) {
    switch (c) {
      case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
        step_ = &GoScanner::stateInString;
        return kContinue;
      case 'u':
        hex_ = 0;
        step_ = &GoScanner::stateInStringEscU;
        return kContinue;
    }
    return error(c, "in string escape code");
  }
  int stateInStringEscU(unsigned char c) {
    if (isxdigit(c)) {
      if (++hex_ == 4) step_ = &GoScanner::stateInString;
      return kContinue;
    }
    return error(c, "in \\u hexadecimal character escape");
  }
  int stateNeg(unsigned char c) {
    if (c == '0') {
      step_ = &GoScanner::state0;
      return kContinue;
    }
    if ('1' <= c && c <= '9') {
      step_ = &GoScanner::state1;
      return kContinue;
    }
    return error(c, "in numeric literal");
  }
  int state1(unsigned char c) {
    if ('0' <= c && c <= '9') return kContinue;
    return state0(c);
  }
  int state0(unsigned char c) {
    if (c == '.') {
      step_ = &GoScanner::stateDot;
      return kContinue;
    }
    if (c == 'e' || c == 'E') {
      step_ = &GoScanner::stateE;
      return kContinue;
    }
    return stateEndValue(c);
  }
  int stateDot(unsigned char c) {
    if ('0' <= c && c <= '9') {
      step_ = &GoScanner::stateDot0;
      return kContinue;
    }
    return error(c, "after decimal point in numeric literal");
  }
  int stateDot0(unsigned char c) {
    if ('0' <= c && c <= '9') return kContinue;
    if (c == 'e' || c == 'E') {
      step_ = &GoScanner::stateE;
      return kContinue;
    }
    return stateEndValue(c);
  }
  int stateE(unsigned char c) {
    if (c == '+' || c == '-') {
      step_ = &GoScanner::stateESign;
      return kContinue;
    }
    return stateESign(c);
  }
  int stateESign(unsigned char c) {
    if ('0' <= c && c <= '9') {
      step_ = &GoScanner::stateE0;
      return kContinue;
    }
    return error(c, "in exponent of numeric literal");
  }
  int stateE0(unsigned char c) {
    if ('0' <= c && c <= '9') return kContinue;
    return stateEndValue(c);
  }
  int literal(unsigned char c, char want, Step next, const char* context) {
    if (c == want) {
      step_ = next;
      return kContinue;
    }
    return error(c, context);
  }
  int stateT(unsigned char c) { return literal(c, 'r', &GoScanner::stateTr, "in literal true (expecting 'r')"); }
  int stateTr(unsigned char c) { return literal(c, 'u', &GoScanner::stateTru, "in literal true (expecting 'u')"); }
  int stateTru(unsigned char c) {
    return literal(c, 'e', &GoScanner::stateEndValue, "in literal true (expecting 'e')");
  }
  int stateF(unsigned char c) { return literal(c, 'a', &GoScanner::stateFa, "in literal false (expecting 'a')"); }
  int stateFa(unsigned char c) { return literal(c, 'l', &GoScanner::stateFal, "in literal false (expecting 'l')"); }
  int stateFal(unsigned char c) {
    return literal(c, 's', &GoScanner::stateFals, "in literal false (expecting 's')");
  }
  int stateFals(unsigned char c) {
    return literal(c, 'e', &GoScanner::stateEndValue, "in literal false (expecting 'e')");
  }
  int stateN(unsigned char c) { return literal(c, 'u', &GoScanner::stateNu, "in literal null (expecting 'u')"); }
  int stateNu(unsigned char c) { return literal(c, 'l', &GoScanner::stateNul, "in literal null (expecting 'l')"); }
  int stateNul(unsigned char c) {
    return literal(c, 'l', &GoScanner::stateEndValue, "in literal null (expecting 'l')");
  }
  int stateError(unsigned char) { return kError; }

  Step step_ = &GoScanner::stateBeginValue;
  std::vector<Parse> parse_;
  bool endTop_ = false;
  std::string err_;
  int64_t errOffset_ = 0;
  int64_t bytes_ = 0;
  int hex_ = 0;
};

TEST(JsonScannerOracle, AgreesWithGoStateMachine) {
  const std::vector<std::string> seeds = {
      R"({"a": [1, -2.5e+3, true, false, null, {"b": {}}], "c": "x\u00e9\ud800\/\n", "d": []})",
      R"([0, -0, 1E5, 1.5e-3, "", "\"\\", {"k":"v","k2":[[],{}]}])",
      " \t\r\n{ \"x\" : 1 , \"y\" : [ 2 , 3 ] } \n",
      R"("just a string")",
      "-12.75e+10",
      "[true,false,null]",
  };
  // Bytes a mutation may put in; all are printed the same by both quoters.
  const std::string alphabet = "{}[]:,\"\\ \t\n0123456789-+.eEtrufalsnxu'/aAbB";
  std::mt19937 rng(12345);
  GoScanner go;
  int checked = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string doc = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      size_t at = rng() % (doc.size() + 1);
      switch (rng() % 4) {
        case 0:  // replace
          if (at < doc.size()) doc[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:  // insert
          doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]);
          break;
        case 2:  // delete
          if (at < doc.size()) doc.erase(at, 1);
          break;
        default:  // truncate
          doc.resize(at);
      }
    }
    auto want = go.check(doc);
    auto got = checkValid(doc);
    ASSERT_EQ(static_cast<bool>(got), want.ok) << doc;
    if (!want.ok) {
      ASSERT_EQ(got.error().text, want.text) << doc;
      ASSERT_EQ(got.error().offset, want.offset) << doc;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 40000);
  // The limit itself, in both kinds of container.
  for (int n : {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1}) {
    std::string doc;
    for (int i = 0; i < n; ++i) doc += i % 2 ? "[" : R"({"k":)";
    auto want = go.check(doc);
    auto got = checkValid(doc);
    ASSERT_FALSE(want.ok);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, want.text);
    EXPECT_EQ(got.error().offset, want.offset);
  }
}

}  // namespace
}  // namespace pelwin::base::json
