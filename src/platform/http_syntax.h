#pragma once
// The request text every HTTP client backend checks alike before it reaches
// the system's client: the server name of a connection and the lines given
// to AddRequestHeaders. Portable; the backends turn a refusal into their
// error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gat::platform {

// A character of an HTTP token (method, header name).
bool IsHttpTokenChar(char16_t c) noexcept;

// The value of text made of 1 to 19 decimal digits, with blanks (space, tab)
// around them; nullopt for anything else.
std::optional<std::uint64_t> ParseHttpDecimal(std::u16string_view text) noexcept;

// A server text split into host and port.
struct ServerName {
  std::u16string host;  // an IPv6 literal without its brackets
  std::uint16_t port = 0;
  bool ipv6Literal = false;  // given in brackets, or a bare literal (two colons or more)
};

// Splits "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 literal;
// port (0: 443) applies where the text names none. Nullopt when the text is
// empty, holds a character that could make it more than a host (blanks,
// controls, "/\@?#%" and the like) or has a malformed or zero port.
std::optional<ServerName> SplitServerName(std::u16string_view server, std::uint16_t port);

// Calls onLine(line, name, value) for each non-blank line of headers in
// order (lines end with CR or LF; value is trimmed of blanks). Returns false at the
// first line without a name made of token characters before its ":", after
// the lines before it were handed on.
template <class OnLine>
bool ForEachHeaderLine(std::u16string_view headers, OnLine&& onLine);

// Implementation.

std::u16string_view TrimHttpBlanks(std::u16string_view s) noexcept;

template <class OnLine>
bool ForEachHeaderLine(std::u16string_view headers, OnLine&& onLine) {
  std::u16string_view rest = headers;
  while (!rest.empty()) {
    const std::size_t eol = rest.find_first_of(u"\r\n");
    const std::u16string_view line = rest.substr(0, eol);
    rest = eol == std::u16string_view::npos ? std::u16string_view{} : rest.substr(eol + 1);
    if (TrimHttpBlanks(line).empty()) continue;
    const std::size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos || colon == 0) return false;
    const std::u16string_view name = line.substr(0, colon);
    for (char16_t c : name)
      if (!IsHttpTokenChar(c)) return false;
    onLine(line, name, TrimHttpBlanks(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace gat::platform
