#include "base/header.h"

#include <algorithm>
#include <array>

namespace pelwin::base {
namespace {

constexpr std::array<bool, 256> makeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr std::array<bool, 256> kToken = makeTokenTable();

// True when canonicalisation leaves the name as it is: it is already in
// canonical form, or some byte is not a token character.
bool isCanonical(std::string_view name) {
  for (unsigned char c : name) {
    if (!kToken[c]) return true;
  }
  bool upper = true;
  for (unsigned char c : name) {
    if (upper && c >= 'a' && c <= 'z') return false;
    if (!upper && c >= 'A' && c <= 'Z') return false;
    upper = c == '-';
  }
  return true;
}

// Compares a stored canonical name with a lookup name, canonicalising the
// latter on the fly so that lookups allocate nothing.
bool sameName(std::string_view stored, std::string_view name) {
  if (stored.size() != name.size()) return false;
  for (unsigned char c : name) {
    if (!kToken[c]) return stored == name;
  }
  bool upper = true;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (stored[i] != c) return false;
    upper = c == '-';
  }
  return true;
}

// FNV-1a: names are short, and the table only needs them spread.
uint64_t hashName(std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool isTokenChar(unsigned char c) { return kToken[c]; }

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return kToken[c]; });
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (isCanonical(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

const Header::Field* Header::find(std::string_view name) const {
  if (!slots_.empty()) {
    std::string key = canonicalHeaderKey(name);
    size_t mask = slots_.size() - 1;
    for (size_t i = hashName(key) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return nullptr;
      if (fields_[s - 1].name == key) return &fields_[s - 1];
    }
  }
  for (const Field& f : fields_) {
    if (sameName(f.name, name)) return &f;
  }
  return nullptr;
}

Header::Field* Header::find(std::string_view name) {
  return const_cast<Field*>(static_cast<const Header*>(this)->find(name));
}

void Header::insertSlot(size_t field) {
  size_t mask = slots_.size() - 1;
  size_t i = hashName(fields_[field].name) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<uint32_t>(field + 1);
}

void Header::append(std::string_view name, std::string value) {
  fields_.push_back(Field{canonicalHeaderKey(name), {std::move(value)}});
  if (!slots_.empty() && fields_.size() * 2 <= slots_.size()) {
    insertSlot(fields_.size() - 1);
  } else if (fields_.size() > kIndexAt) {
    reindex();
  }
}

void Header::reindex() {
  slots_.clear();
  if (fields_.size() <= kIndexAt) {
    slots_.shrink_to_fit();
    return;
  }
  size_t n = 64;
  while (n < fields_.size() * 2) n *= 2;
  slots_.assign(n, 0);
  for (size_t i = 0; i < fields_.size(); ++i) insertSlot(i);
}

void Header::add(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.push_back(std::move(value));
    return;
  }
  append(name, std::move(value));
}

void Header::set(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.assign(1, std::move(value));
    return;
  }
  append(name, std::move(value));
}

void Header::del(std::string_view name) {
  if (std::erase_if(fields_, [&](const Field& f) { return sameName(f.name, name); }) > 0) reindex();
}

std::string Header::get(std::string_view name) const { return std::string(first(name)); }

std::string_view Header::first(std::string_view name) const {
  const Field* f = find(name);
  if (f == nullptr || f->values.empty()) return {};
  return f->values.front();
}

std::span<const std::string> Header::values(std::string_view name) const {
  const Field* f = find(name);
  if (f == nullptr) return {};
  return f->values;
}

bool Header::has(std::string_view name) const { return find(name) != nullptr; }

std::vector<const Header::Field*> Header::sortedFields() const {
  std::vector<const Field*> out;
  out.reserve(fields_.size());
  for (const Field& f : fields_) out.push_back(&f);
  std::sort(out.begin(), out.end(), [](const Field* a, const Field* b) { return a->name < b->name; });
  return out;
}

}  // namespace pelwin::base
