#pragma once
// URL references (RFC 3986): the one parser of addresses in the transport.
//
// A reference is split into its five components at the first characters that
// can end them (scheme and authority only at its start), resolved against a
// base URL and put back together. Nothing is decoded or validated beyond
// that: characters that no server would take (spaces, control characters)
// stay in their component, for the HTTP client to refuse.
#include <optional>
#include <string>
#include <string_view>

namespace gat {

struct UrlReference {
  std::optional<std::u16string> scheme;     // without ":"; a valid scheme name, as written
  std::optional<std::u16string> authority;  // without "//": [userinfo@]host[:port]
  std::u16string path;
  std::optional<std::u16string> query;     // without "?"
  std::optional<std::u16string> fragment;  // without "#"

  bool operator==(const UrlReference&) const = default;
};

// Splits text into its components (RFC 3986, appendix B). A leading part
// before ":" that is no valid scheme name leaves the reference relative.
UrlReference ParseUrlReference(std::u16string_view text);

// Resolves a reference against a base that has a scheme (RFC 3986, 5.2),
// dot segments removed.
UrlReference ResolveUrlReference(const UrlReference& base, const UrlReference& reference);

// Puts the components back together (RFC 3986, 5.3).
std::u16string ComposeUrl(const UrlReference& url);

// Removes "." and ".." segments from a path (RFC 3986, 5.2.4).
std::u16string RemoveDotSegments(std::u16string_view path);

}  // namespace gat
