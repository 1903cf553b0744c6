// HTTP header fields by canonical name ("Content-Type"), each with its
// values in arrival order. Names are looked up without regard to case;
// values are never split at commas. Fields keep the order in which their
// names first appeared, so a header read and written again looks the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelwin::base {

// The canonical form of a header name: when every byte is a token
// character, the first letter and each letter after "-" upper-cased and the
// rest lower-cased; otherwise the name as written (":authority", "foo bar").
std::string canonicalHeaderKey(std::string_view name);
bool isTokenChar(unsigned char c);
// A non-empty run of token characters: a valid method or field name.
bool isToken(std::string_view s);

class Header {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;
    bool operator==(const Field&) const = default;
  };

  void add(std::string_view name, std::string value);
  void set(std::string_view name, std::string value);
  void del(std::string_view name);

  // The first value of the field, empty when absent.
  std::string get(std::string_view name) const;
  // Like get, without a copy; empty view when absent.
  std::string_view first(std::string_view name) const;
  std::span<const std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  // The fields by name in ascending byte order, the order in which
  // listings and files show a header so that two captures compare line by
  // line.
  std::vector<const Field*> sortedFields() const;
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

  bool operator==(const Header& o) const { return fields_ == o.fields_; }

 private:
  // Past this many fields, names are looked up through an index: a header
  // read from a file may have tens of thousands of fields, and walking them
  // all on every add would make reading it quadratic.
  static constexpr size_t kIndexAt = 32;

  const Field* find(std::string_view name) const;
  Field* find(std::string_view name);
  void append(std::string_view name, std::string value);
  void reindex();
  void insertSlot(size_t field);

  std::vector<Field> fields_;
  // An open-addressed table over fields_ by canonical name: each slot holds
  // a position in fields_ plus one, 0 when free, and the table is kept at
  // most half full. Empty while there are no more than kIndexAt fields. A
  // few bytes per field instead of a node with a copy of the name: a
  // header kept in a record may have thousands of fields.
  std::vector<uint32_t> slots_;
};

}  // namespace pelwin::base
