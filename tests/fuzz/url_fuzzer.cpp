// The URL-reference parser of the transport. Splitting and putting back
// together gives the text as it was; a resolved reference has the base's
// scheme or its own, a path without dot segments, and keeps the base's
// authority unless the reference brings its own; resolving is idempotent for
// what it produced.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/utf16.h"
#include "transport/url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool HasDotSegment(std::u16string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view segment = path.substr(start, end - start);
    if (segment == u"." || segment == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput input(data, size);
  const std::u16string reference = gat::platform::Utf8ToUtf16(input.Text(512));
  const std::u16string baseText = gat::platform::Utf8ToUtf16(input.Text(512));

  const gat::UrlReference parsed = gat::ParseUrlReference(reference);
  Require(gat::ComposeUrl(parsed) == reference);

  gat::UrlReference base = gat::ParseUrlReference(baseText);
  if (!base.scheme) base.scheme = u"https";
  if (!base.authority) base.authority = u"collector.example";
  if (base.path.empty() || base.path.front() != u'/') base.path.insert(0, u"/");
  // A base is an address already requested: its own dot segments are gone
  // (a reference of only a query or fragment keeps the base's path as is).
  base.path = gat::RemoveDotSegments(base.path);

  const gat::UrlReference resolved = gat::ResolveUrlReference(base, parsed);
  Require(resolved.scheme.has_value());
  Require(resolved.scheme == (parsed.scheme ? parsed.scheme : base.scheme));
  if (!parsed.scheme && !parsed.authority) Require(resolved.authority == base.authority);
  if (parsed.authority && !parsed.scheme) Require(resolved.authority == parsed.authority);
  Require(!HasDotSegment(resolved.path));
  Require(resolved.fragment == parsed.fragment);

  // What resolution produced is already resolved.
  Require(gat::ResolveUrlReference(base, resolved) == resolved);
  return 0;
}
