#pragma once
// UTF-16 text for failure messages: quoted, printable ASCII as it is and
// every other unit as \uXXXX.
#include <cstdio>
#include <string>
#include <string_view>

namespace gat::testing {

inline std::string Show(std::u16string_view s) {
  std::string out = "'";
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out + "'";
}

}  // namespace gat::testing
