// A plain reference for the redaction of free text: each expression applied
// with RE2 over the whole text, its matches left to right and without
// overlap, the passes in their order, and runs of all the passes repeated
// until one changes nothing (eight at most). The redactor claims to do
// exactly this with its literal pre-tests, its hand-written matchers and
// the passes it skips; the reference has none of them. Nothing of the
// redactor's sources is used: the expressions are written out here again
// and the placeholders are computed here.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace pelwin::testing {

class ReferenceRedactor {
 public:
  using Key = std::array<unsigned char, 16>;

  explicit ReferenceRedactor(const Key& key);
  ~ReferenceRedactor();

  // None for a text the reference cannot read: one with a run of
  // backslashes so long that the expression for JSON text at its depth of
  // escaping would not compile.
  std::optional<std::string> Text(std::string_view s) const;

  // The placeholder of `v`, or `v` itself when it is empty or already one.
  std::string mask(std::string_view v) const;

 private:
  struct Passes;
  std::string once(std::string_view s, bool latin1, const re2::RE2& escaped) const;
  const re2::RE2* escapedMembers(int depths, bool latin1) const;

  Key key_;
  std::unique_ptr<Passes> utf8_, latin1_;
  mutable std::map<std::pair<int, bool>, std::unique_ptr<re2::RE2>> escaped_;
};

}  // namespace pelwin::testing
