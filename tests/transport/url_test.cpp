// URL references: splitting, resolution against a base and recomposition.
#include <gtest/gtest.h>

#include "text/utf16.h"
#include "transport/url.h"

namespace gat {
namespace {

std::string Text(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TEST(UrlReferenceTest, SplitsAtTheFirstCharactersThatEndEachComponent) {
  using S = std::optional<std::u16string>;
  struct Row {
    const char16_t* text;
    UrlReference expected;
  } rows[] = {
      {u"https://h.test:8443/c/d?q=1#f", {S(u"https"), S(u"h.test:8443"), u"/c/d", S(u"q=1"), S(u"f")}},
      {u"https://h.test?z=1", {S(u"https"), S(u"h.test"), u"", S(u"z=1"), {}}},
      // Scheme and authority only at the start: text after them is path or query.
      {u"/collect/next?return=https://127.0.0.2:9/x",
       {{}, {}, u"/collect/next", S(u"return=https://127.0.0.2:9/x"), {}}},
      {u"next?u=http://x/y", {{}, {}, u"next", S(u"u=http://x/y"), {}}},
      {u"//h.test/x", {{}, S(u"h.test"), u"/x", {}, {}}},
      {u"https://u:p@h.test/x", {S(u"https"), S(u"u:p@h.test"), u"/x", {}, {}}},
      {u"?z=2", {{}, {}, u"", S(u"z=2"), {}}},
      // No valid scheme name before the colon: a relative path.
      {u"://h.test/c", {{}, {}, u"://h.test/c", {}, {}}},
      {u"1a:b", {{}, {}, u"1a:b", {}, {}}},
      {u"/a:b", {{}, {}, u"/a:b", {}, {}}},
      {u"HTTP://H/x", {S(u"HTTP"), S(u"H"), u"/x", {}, {}}},
      {u"https:\\\\evil\\x", {S(u"https"), {}, u"\\\\evil\\x", {}, {}}},
      // What no server takes stays where it is written.
      {u"/a b\r\n?c d", {{}, {}, u"/a b\r\n", S(u"c d"), {}}},
      {u"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Text(row.text));
    const UrlReference parsed = ParseUrlReference(row.text);
    EXPECT_EQ(parsed, row.expected);
    EXPECT_EQ(ComposeUrl(parsed), row.text);
  }
}

// The examples of RFC 3986, section 5.4.
TEST(UrlReferenceTest, ResolvesAgainstABase) {
  const UrlReference base = ParseUrlReference(u"http://a/b/c/d;p?q");
  struct Row {
    const char16_t* reference;
    const char16_t* target;
  } rows[] = {
      {u"g:h", u"g:h"},
      {u"g", u"http://a/b/c/g"},
      {u"./g", u"http://a/b/c/g"},
      {u"g/", u"http://a/b/c/g/"},
      {u"/g", u"http://a/g"},
      {u"//g", u"http://g"},
      {u"?y", u"http://a/b/c/d;p?y"},
      {u"g?y", u"http://a/b/c/g?y"},
      {u"#s", u"http://a/b/c/d;p?q#s"},
      {u"g?y#s", u"http://a/b/c/g?y#s"},
      {u";x", u"http://a/b/c/;x"},
      {u"", u"http://a/b/c/d;p?q"},
      {u".", u"http://a/b/c/"},
      {u"./", u"http://a/b/c/"},
      {u"..", u"http://a/b/"},
      {u"../g", u"http://a/b/g"},
      {u"../..", u"http://a/"},
      {u"../../g", u"http://a/g"},
      {u"../../../g", u"http://a/g"},
      {u"/./g", u"http://a/g"},
      {u"/../g", u"http://a/g"},
      {u"g.", u"http://a/b/c/g."},
      {u"..g", u"http://a/b/c/..g"},
      {u"./../g", u"http://a/b/g"},
      {u"g/./h", u"http://a/b/c/g/h"},
      {u"g/../h", u"http://a/b/c/h"},
      {u"g;x=1/../y", u"http://a/b/c/y"},
      {u"g?y/./x", u"http://a/b/c/g?y/./x"},
      {u"g#s/../x", u"http://a/b/c/g#s/../x"},
      {u"http:g", u"http:g"},
      // A reference that names a host only in its query keeps the base's.
      {u"/next?return=https://e/x", u"http://a/next?return=https://e/x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ComposeUrl(ResolveUrlReference(base, ParseUrlReference(row.reference))), row.target)
        << Text(row.reference);
  }
  // A base with an authority and an empty path.
  EXPECT_EQ(ComposeUrl(ResolveUrlReference(ParseUrlReference(u"https://h"), ParseUrlReference(u"x?y"))),
            u"https://h/x?y");
}

// Over random references built from the characters that matter: splitting
// loses nothing, and a resolved reference keeps the base's host unless it
// starts with a scheme or "//" itself, wherever else such text appears.
TEST(UrlReferenceTest, RandomReferencesKeepTheirTextAndTheBaseHost) {
  const std::u16string alphabet = u"ab1:/?#@.%+- \\h";
  const UrlReference base = ParseUrlReference(u"https://base.test/p/q?r");
  std::uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (std::uint32_t n = next() >> 28; n > 0; --n) {
      if ((next() >> 20) % 5 == 0) {
        text += u"https://e.test/";
      } else {
        text += alphabet[(next() >> 16) % alphabet.size()];
      }
    }
    SCOPED_TRACE(Text(text));
    const UrlReference reference = ParseUrlReference(text);
    ASSERT_EQ(ComposeUrl(reference), text);
    const UrlReference target = ResolveUrlReference(base, reference);
    if (!reference.scheme && !text.starts_with(u"//")) {
      ASSERT_EQ(target.authority, base.authority);
    }
    if (reference.authority) {
      ASSERT_TRUE(text.starts_with(u"//") || text.find(u"://") == reference.scheme->size());
    }
  }
}

}  // namespace
}  // namespace gat
