#include "engine/log.h"

#include "base/quote.h"

namespace pelwin::engine {
namespace {

const char* typeName(const LogArg& a) {
  switch (a.index()) {
    case 0: return "int64";
    case 1: return "string";
    default: return "*errors.errorString";
  }
}

std::string pad(std::string s, size_t width, bool left, bool zero) {
  if (s.size() >= width) return s;
  size_t n = width - s.size();
  if (left) return s + std::string(n, ' ');
  if (zero) {
    size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    return s.substr(0, sign) + std::string(n, '0') + s.substr(sign);
  }
  return std::string(n, ' ') + s;
}

}  // namespace

std::string argText(const LogArg& arg) {
  switch (arg.index()) {
    case 0: return std::to_string(std::get<0>(arg));
    case 1: return std::get<1>(arg);
    default: return std::get<2>(arg).text();
  }
}

std::string formatf(std::string_view format, std::span<const LogArg> args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    bool left = false, zero = false, plus = false;
    size_t j = i + 1;
    for (; j < format.size(); ++j) {
      char f = format[j];
      if (f == '-') left = true;
      else if (f == '0') zero = true;
      else if (f == '+') plus = true;
      else if (f != ' ' && f != '#') break;
    }
    size_t width = 0;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
      width = std::min<size_t>(width * 10 + static_cast<size_t>(format[j] - '0'), 1000);
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const LogArg& a = args[next++];
    std::string text;
    bool ok = true;
    switch (verb) {
      case 'd':
        if (a.index() == 0) {
          int64_t v = std::get<0>(a);
          text = std::to_string(v);
          if (plus && v >= 0) text.insert(0, "+");
        } else {
          ok = false;
        }
        break;
      case 's':
      case 'v':
        if (a.index() == 0 && verb == 's') ok = false;
        else text = argText(a);
        break;
      case 'q':
        if (a.index() == 0) ok = false;
        else text = base::quote(argText(a));
        break;
      default:
        ok = false;
    }
    if (!ok) {
      out += fmt::format("%!{}({}={})", verb, typeName(a), argText(a));
      continue;
    }
    out += pad(std::move(text), width, left, zero && !left && verb == 'd');
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += fmt::format("{}={}", typeName(args[k]), argText(args[k]));
    }
    out += ")";
  }
  return out;
}

}  // namespace pelwin::engine
