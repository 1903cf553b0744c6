// HTTP header fields by canonical name ("Content-Type"), each with its
// values in arrival order. Names are looked up without regard to case;
// values are never split at commas. Fields keep the order in which their
// names first appeared, so a header read and written again looks the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelwin::base {

// The canonical form of a header name: when every byte is a token
// character, the first letter and each letter after "-" upper-cased and the
// rest lower-cased; otherwise the name as written (":authority", "foo bar").
std::string canonicalHeaderKey(std::string_view name);
bool isTokenChar(unsigned char c);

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
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

  bool operator==(const Header& o) const { return fields_ == o.fields_; }

 private:
  const Field* find(std::string_view name) const;
  Field* find(std::string_view name);
  void appendField(std::string_view name, std::string value);
  void reindex();

  std::vector<Field> fields_;
  // Field positions by stored name, kept only once a header has many
  // fields (a crafted HAR file can hold any number), so that filling it
  // costs no scan of the list per name. Ordinary headers stay a plain list.
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace pelwin::base
