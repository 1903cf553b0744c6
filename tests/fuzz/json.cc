// The JSON scanner against nlohmann-json: on text both are meant to judge
// alike (UTF-8 without a byte-order mark, no lone surrogate escape, little
// nesting) they accept and refuse the same documents, and the reader's
// tokens build the same value nlohmann-json parses.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz.h"

namespace {

using namespace pelwin;
using base::json::Reader;

// Texts on which the two parsers differ by design: we accept bytes that
// are no UTF-8 and lone surrogate escapes inside strings (as U+FFFD) and
// refuse a byte-order mark and nesting beyond kMaxDepth; nlohmann-json
// takes a NUL byte for the end of the input.
bool comparable(std::string_view doc) {
  if (doc.size() >= static_cast<size_t>(base::json::kMaxDepth)) return false;
  if (doc.find('\0') != std::string_view::npos) return false;
  if (!base::utf8::valid(doc) || doc.starts_with("\xEF\xBB\xBF")) return false;
  for (size_t i = doc.find("\\u"); i != std::string_view::npos; i = doc.find("\\u", i + 1)) {
    if (i + 2 < doc.size() && (doc[i + 2] == 'd' || doc[i + 2] == 'D')) return false;
  }
  return true;
}

// The document as the reader's tokens give it.
nlohmann::json build(Reader& r) {
  using T = Reader::Token;
  std::vector<nlohmann::json> stack;
  std::vector<std::string> keys;
  nlohmann::json top;
  auto put = [&](nlohmann::json v) {
    if (stack.empty()) {
      top = std::move(v);
    } else if (stack.back().is_array()) {
      stack.back().push_back(std::move(v));
    } else {
      stack.back()[keys.back()] = std::move(v);
    }
  };
  for (T t; (t = r.next()) != T::kEnd;) {
    switch (t) {
      case T::kBeginObject: stack.push_back(nlohmann::json::object()); keys.emplace_back(); break;
      case T::kBeginArray: stack.push_back(nlohmann::json::array()); keys.emplace_back(); break;
      case T::kEndObject:
      case T::kEndArray: {
        nlohmann::json v = std::move(stack.back());
        stack.pop_back();
        keys.pop_back();
        put(std::move(v));
        break;
      }
      case T::kKey: keys.back() = std::string(r.text()); break;
      case T::kString: put(std::string(r.text())); break;
      case T::kNumber: put(std::strtod(std::string(r.text()).c_str(), nullptr)); break;
      case T::kBool: put(r.boolean()); break;
      case T::kNull: put(nullptr); break;
      case T::kEnd: break;
    }
  }
  return top;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc = fuzz::text(data, size);
  auto ours = base::json::checkValid(doc);
  auto decoded = base::json::checkDecode(doc);
  fuzz::check(ours.has_value() || !decoded, "what the syntax check refuses does not decode", doc);
  if (!ours) {
    fuzz::check(ours.error().syntax || !ours.error().text.empty(), "a refusal says why", doc);
    fuzz::check(ours.error().offset >= 0 && static_cast<size_t>(ours.error().offset) <= doc.size(),
                "the offset lies in the document", doc);
  }
  // A number beyond the range of a double is valid JSON to us, a failure to
  // decode, and a syntax error to nlohmann-json.
  if (!comparable(doc) || (ours && !decoded)) return 0;
  bool theirs = nlohmann::json::accept(doc);
  fuzz::check(ours.has_value() == theirs, ours ? "we accept what nlohmann-json refuses" : "we refuse what nlohmann-json accepts",
              doc, ours ? "" : ours.error().text);
  if (!theirs) return 0;
  Reader r(doc);
  nlohmann::json got = build(r);
  fuzz::check(r.finish().has_value(), "a valid document reads without failure", doc);
  nlohmann::json want = nlohmann::json::parse(doc);
  fuzz::check(got == want, "the tokens build the value nlohmann-json parses", got.dump(), want.dump());
  return 0;
}
