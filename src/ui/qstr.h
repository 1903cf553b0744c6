// The program's UTF-8 texts as Qt strings.
#pragma once

#include <QString>

#include <string_view>

namespace pelwin::ui {

inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace pelwin::ui
