// JSON text as Go's encoding/json reads and writes it.
//
// Three pieces share this header:
//  - checkValid/checkDecode: the validity check of a response body, with the
//    error text and byte offset Go's decoder reports, fast enough to run on
//    every captured body;
//  - Reader: decoding of our own records (HAR entries, settings) by Go's
//    rules for decoding into a struct, streaming over the document without
//    building a tree;
//  - Writer: Go's Marshal/MarshalIndent output (escapes, number forms,
//    indentation), into a string or in chunks to a sink.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pelwin::base::json {

// Deeper nesting is a syntax error, as in Go's scanner.
inline constexpr int kMaxDepth = 10000;

// Carried by the reader's error for a document that is not JSON.
inline constexpr ErrorKind kSyntaxError{"json syntax error"};

// Why a document failed the check.
struct Invalid {
  // A syntax error (Go's *SyntaxError), as opposed to a value that could
  // not be decoded.
  bool syntax = false;
  // For syntax errors, Go's Offset: the bytes read up to and including the
  // offending byte, or the input length when the input ends early.
  int64_t offset = 0;
  // The error text: Go's for syntax errors ("invalid character 'x' after
  // object key", "unexpected end of JSON input"), else our own ("json: the
  // number 1e400 is out of range").
  std::string text;
};

// Go's json.Valid with the reason: one value, surrounded by white space only
// (space, tab, LF, CR). A byte-order mark is an error at offset 1; invalid
// UTF-8 and lone surrogate escapes inside strings are accepted.
std::expected<void, Invalid> checkValid(std::string_view doc);

// What json.Unmarshal into an empty interface reports: the syntax check
// first, then the first number (in document order) beyond the float64 range.
std::expected<void, Invalid> checkDecode(std::string_view doc);

// Whether a decoded object key matches the field name `name` the way Go's
// decoder matches keys without regard to case: ASCII letters in either case,
// and U+017F (long s) and U+212A (Kelvin sign), which fold onto s and k.
// `name` must be ASCII, as all our field names are.
bool foldEqual(std::string_view key, std::string_view name);

// Appends `s` as a JSON string the way Go's encoder writes it: \" \\ \n \r
// \t, other bytes below 0x20 as \u00XX, "<" ">" "&" as \u003c \u003e \u0026
// when `escapeHTML`, U+2028 and U+2029 escaped, each byte that is not part
// of valid UTF-8 as \ufffd.
void appendString(std::string& out, std::string_view s, bool escapeHTML = true);

// Appends a float64 the way Go's encoder writes it (shortest form, 'e' form
// only below 1e-6 and from 1e21 on: 12, 12.5, 0.000001, 1e-7, 1e+21).
// Returns false, appending nothing, for NaN and the infinities.
bool appendNumber(std::string& out, double f);

// A non-owning reference to a callable, for callbacks that never outlive
// the call that receives them.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  FunctionRef() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f) noexcept  // NOLINT: converting on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(o), std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

class Reader;

// One member of a record for Reader::record: the JSON name and where its
// value goes. Scalars and lists of strings are read by Go's rules for their
// type; anything else through a callback that reads the value.
class Field {
 public:
  Field(std::string_view name, std::string& s) : name_(name), kind_(kString), dest_(&s) {}
  Field(std::string_view name, bool& b) : name_(name), kind_(kBool), dest_(&b) {}
  Field(std::string_view name, double& d) : name_(name), kind_(kDouble), dest_(&d) {}
  Field(std::string_view name, std::vector<std::string>& v) : name_(name), kind_(kStrings), dest_(&v) {}
  // An integer of the destination's range.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view name, T& i)
      : name_(name), kind_(std::is_signed_v<T> ? kSigned : kUnsigned), bits_(sizeof(T) * 8), dest_(&i) {}
  // `read` must read the member's value through the reader (or leave it,
  // and it is skipped).
  template <class F>
    requires std::is_invocable_r_v<void, F&>
  Field(std::string_view name, F&& read) : name_(name), kind_(kCall), call_(read) {}

  std::string_view name() const { return name_; }

 private:
  friend class Reader;
  enum Kind : uint8_t { kString, kBool, kDouble, kSigned, kUnsigned, kStrings, kCall };
  std::string_view name_;
  Kind kind_;
  uint8_t bits_ = 0;
  void* dest_ = nullptr;
  FunctionRef<void()> call_;
};

// A pull reader over one JSON document, for decoding records by the rules
// of Go's json.Unmarshal into a struct:
//  - the whole document is syntax-checked first, so a syntax error anywhere
//    wins over a type error before it, and trailing data or a byte-order
//    mark fail the read;
//  - object keys match field names exactly, else without regard to case
//    (foldEqual); when a key occurs more than once the last one counts;
//    unknown keys are skipped;
//  - null leaves a scalar or record unchanged (slice() and pointer() reset
//    theirs, as Go does for slices and pointers);
//  - integers take only integer literals in range ("200.0", "2e2" and
//    "200" in quotes fail), other types are strict too;
//  - strings are decoded with invalid UTF-8 and lone surrogate escapes
//    turned into U+FFFD; strings that need no decoding are not copied.
// The first failure is kept and every later call does nothing, so decoding
// code needs no error checks of its own; finish() reports the failure. A
// value of the wrong type names where it stands, what was expected there
// and what was found ("json: log.entries[2].time: expected a number, found
// a string").
//
// Views returned by the reader (keys, string values) point into the
// document or into a buffer of the reader: a key stays valid until the next
// key is read, a string value until the next string is read.
class Reader {
 public:
  enum class Kind : uint8_t { kEnd, kObject, kArray, kString, kNumber, kBool, kNull };
  enum class Token : uint8_t {
    kEnd,
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    kKey,
    kString,
    kNumber,
    kBool,
    kNull
  };

  explicit Reader(std::string_view doc);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool failed() const { return err_.has_value(); }
  // The first failure, or nothing.
  Result<void> finish() const;
  // Keeps `e` as the failure unless there is one already.
  void fail(Error e);
  // Fails with a type error at the current path: `found` says what the
  // value is ("a string", "the number 2e2"), `expected` what had to be
  // there ("an integer", "an object").
  void typeError(std::string_view found, std::string_view expected);

  // --- Tokens, for callers that walk the document themselves.
  // The kind of the value at the cursor; kEnd after the document or a failure.
  Kind peek();
  // The next token. text() holds a key's or string's decoded text or a
  // number's literal; boolean() a bool's value.
  Token next();
  std::string_view text() const { return text_; }
  bool boolean() const { return bool_; }
  // Skips the value at the cursor and returns its raw text.
  std::string_view skip();

  // --- Values by Go's rules. Each reads the value at the cursor.
  void read(std::string& s);
  void read(bool& b);
  void read(double& d);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void read(T& v) {
    readInteger(&v, std::is_signed_v<T>, sizeof(T) * 8);
  }
  // A []string: null empties it.
  void read(std::vector<std::string>& v);
  // A string without copying it: true and `out` set for a string; false for
  // null (nothing changes) and for another type (a type error).
  bool readView(std::string_view& out);

  // An object decoded as a record: members are matched to `fields`; while a
  // field's value is read, errors name it.
  void record(std::initializer_list<Field> fields);

  // An object as a map: member(key) for each member, in document order;
  // member reads the value or leaves it to be skipped. null does nothing
  // (check peek() first where null must clear something).
  template <class F>
  void object(F&& member) {
    if (!enter('{')) return;
    std::string name;  // the key as errors name it; reading the value may reuse the key's buffer
    while (more('}')) {
      std::string_view k = key();
      name.assign(k);
      const char* at = p_;
      path_.push_back(Step{.name = name});
      member(k);
      path_.pop_back();
      if (failed()) return;
      if (p_ == at) skip();
    }
  }

  // An array: element() for each element, which reads it or leaves it to be
  // skipped. null does nothing.
  template <class F>
  void array(F&& element) {
    if (!enter('[')) return;
    for (size_t i = 0; more(']'); ++i) {
      const char* at = p_;
      path_.push_back(Step{.index = i, .element = true});
      element();
      path_.pop_back();
      if (failed()) return;
      if (p_ == at) skip();
    }
  }

  // A Go slice: element i is decoded into v[i] (existing elements are
  // decoded into, as Go does, new ones start default-constructed), and v is
  // cut to the array's length; null empties v.
  template <class T, class F>
  void slice(std::vector<T>& v, F&& element) {
    if (peek() == Kind::kNull) {
      skip();
      v.clear();
      return;
    }
    if (!enter('[')) return;
    size_t i = 0;
    while (more(']')) {
      if (i == v.size()) v.emplace_back();
      const char* at = p_;
      path_.push_back(Step{.index = i, .element = true});
      element(v[i]);
      path_.pop_back();
      if (failed()) return;
      if (p_ == at) skip();
      ++i;
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  }

  // A Go pointer: null resets `p`; anything else is read into *p, made
  // first when empty.
  template <class T, class F>
  void pointer(std::optional<T>& p, F&& fn) {
    if (peek() == Kind::kNull) {
      skip();
      p.reset();
      return;
    }
    if (failed()) return;
    if (!p) p.emplace();
    fn(*p);
  }

 private:
  void skipSep();
  bool enter(char open);
  bool more(char close);
  std::string_view key();
  void readInteger(void* dest, bool isSigned, int bits);
  void readField(const Field& f);
  // The string at the cursor (an opening quote), decoded into `buf` when it
  // must be; moves past it.
  std::string_view takeString(std::string& buf);
  std::string_view takeNumber();

  const char* p_;
  const char* end_;
  std::optional<Error> err_;
  std::string_view text_;
  bool bool_ = false;
  std::string keyBuf_;
  std::string strBuf_;
  // Where the cursor is, for error texts: record fields by name, array
  // elements by index.
  struct Step {
    std::string_view name;
    size_t index = 0;
    bool element = false;  // an array element: `index`, else the member `name`
  };
  std::vector<Step> path_;
};

// Writes JSON as Go's encoder does. Commas, colons and, with a prefix or an
// indent, the line breaks of MarshalIndent are added by the writer: every
// member and element on its own line, ": " after keys, empty arrays and
// objects as [] and {} on their key's line. With a prefix or an indent the
// output is Encoder.SetIndent's, without both it is compact.
struct WriterOptions {
  std::string_view prefix = {};
  std::string_view indent = {};
  bool escapeHTML = true;  // Go's SetEscapeHTML
};

class Writer {
 public:
  using Options = WriterOptions;
  using Sink = std::function<Result<void>(std::string_view)>;

  // Appends to `out`.
  explicit Writer(std::string& out, Options options = {});
  // Hands the text to `sink` whenever about `chunk` bytes are pending, and
  // the rest in finish(); a failing sink stops the writer.
  explicit Writer(Sink sink, Options options = {}, size_t chunk = 256 * 1024);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  // NaN and infinities fail the writer ("json: unsupported value: NaN").
  Writer& number(double f);
  Writer& integer(int64_t i);
  Writer& unsignedInteger(uint64_t u);
  Writer& boolean(bool b);
  Writer& null();
  // A line feed after a top-level value, as Encoder.Encode writes.
  Writer& lineFeed();

  // key(k) and the value, picked by the value's type.
  template <class V>
  Writer& member(std::string_view k, V&& v) {
    key(k);
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<D, bool>) {
      return boolean(v);
    } else if constexpr (std::is_convertible_v<V, std::string_view>) {
      return string(std::string_view(v));
    } else if constexpr (std::is_floating_point_v<D>) {
      return number(static_cast<double>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      return integer(static_cast<int64_t>(v));
    } else {
      static_assert(std::is_integral_v<D>, "member: unsupported value type");
      return unsignedInteger(static_cast<uint64_t>(v));
    }
  }

  // Flushes what is pending to the sink; the first failure, if any.
  Result<void> finish();
  bool failed() const { return err_.has_value(); }

 private:
  // The length of a line break before a line at `depth`, made ready at
  // the front of lines_.
  size_t lineSize(size_t depth) {
    const size_t n = 1 + opt_.prefix.size() + depth * opt_.indent.size();
    if (lines_.size() < n) growLines(n);
    return n;
  }
  void growLines(size_t n);
  // What goes before the next key or value (a comma, a line break), put at
  // `p`; leadRoom() is the most it can take.
  size_t leadRoom();
  char* lead(char* p);
  void beforeValue();
  Writer& open(char c);
  void close(char c);
  // A value whose text needs no escaping.
  Writer& literal(std::string_view text);
  void writeString(std::string_view s);
  void maybeFlush();
  void flush();

  std::string own_;
  std::string* out_;
  Sink sink_;
  size_t chunk_ = 0;
  Options opt_;
  bool pretty_;
  bool afterKey_ = false;
  // A line break, the prefix and as many indents as the deepest line so
  // far: a new line is one append of the front of it.
  std::string lines_;
  // One entry per open container: whether it has no element yet.
  std::vector<char> empty_;
  std::optional<Error> err_;
};

}  // namespace pelwin::base::json
