/*
 * Writes small text files next to a made-up module and checks what VersionResource reads from them
 * in place of a Windows version resource. Each test first writes the module and its sidecar, then
 * calls Load, and only then asks for translations or strings. A resource whose Load failed must
 * answer with an empty list and nullopt. The files live in the fixture's application directory.
 */
#include "platform/posix/version_info_posix.h"
#include "platform/version_info.h"

#include "config_test_environment.h"

namespace gat::testing {
namespace {

using platform::VersionResource;

class VersionInfoTest : public ConfigEnvironment {};

TEST_F(VersionInfoTest, ReadsTranslationsAndStringsFromTheSidecar) {
  const fs::path module = AppDir() / "editor.so";
  WriteFile(module, "ELF");
  // The suffix follows the full file name and does not replace the extension, so editor.so and
  // editor.dll would have different sidecars.
  EXPECT_EQ(platform::VersionSidecarPath(U(module)), U(AppDir() / "editor.so.version"));

  struct Case {
    const char* name;
    const char* translation;  // the Translation line's value
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected;
  };
  // A token of up to four hex digits is one word and one of eight is a pair, so 040904b0 splits
  // into 0409 and 04b0. An odd count, a wrong digit or a token of nine digits gives an empty list.
  const Case cases[] = {
      {"pair", "0409 04b0", {{0x0409, 0x04b0}}},
      {"prefixed, commas", "0x0409, 0x04B0", {{0x0409, 0x04b0}}},
      {"one token", "040904b0", {{0x0409, 0x04b0}}},
      {"two pairs", "0407 04e4 0409 04b0", {{0x0407, 0x04e4}, {0x0409, 0x04b0}}},
      {"short words", "9 4b0", {{0x0009, 0x04b0}}},
      {"odd count", "0409", {}},
      {"not hex", "04g9 04b0", {}},
      {"too long", "0409004b0", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    WriteFile(AppDir() / "editor.so.version", std::string("[VarFileInfo]\nTranslation=") + c.translation + "\n");
    VersionResource resource;
    // Load succeeds even if the Translation line is unusable; the fault shows only as an empty
    // list.
    ASSERT_TRUE(resource.Load(U(module))) << c.name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
    for (const auto& t : resource.Translations()) got.emplace_back(t.language, t.codePage);
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // The line ends are CRLF here, and the exact comparisons below would fail if a carriage return
  // stayed in a value.
  WriteFile(AppDir() / "editor.so.version",
            "[VarFileInfo]\r\nTranslation=0409 04b0\r\n[StringFileInfo\\040904b0]\r\nProductName=Editor\r\n"
            "ProductVersion=2, 1, 0, 7\r\n");
  VersionResource resource;
  ASSERT_TRUE(resource.Load(U(module)));
  EXPECT_EQ(resource.QueryString(u"\\StringFileInfo\\040904b0\\ProductName"), u"Editor");
  // Block, language and value names ignore case. The commas stay, because strings are not split as
  // the Translation line is.
  EXPECT_EQ(resource.QueryString(u"\\stringfileinfo\\040904B0\\productversion"), u"2, 1, 0, 7");
  EXPECT_EQ(resource.QueryString(u"\\StringFileInfo\\040704b0\\ProductName"), std::nullopt);
  EXPECT_EQ(resource.QueryString(u"\\StringFileInfo\\040904b0\\Missing"), std::nullopt);
  // A value name without its block is no valid query, although ProductName exists in the file.
  EXPECT_EQ(resource.QueryString(u"\\ProductName"), std::nullopt);
  EXPECT_EQ(resource.QueryString(u""), std::nullopt);
}

TEST_F(VersionInfoTest, AModuleWithoutAReadableSidecarHasNoResource) {
  const fs::path module = AppDir() / "bare.so";
  WriteFile(module, "ELF");
  VersionResource resource;
  EXPECT_FALSE(resource.Load(U(module))) << "missing";
  EXPECT_TRUE(resource.Translations().empty());
  EXPECT_EQ(resource.QueryString(u"\\StringFileInfo\\040904b0\\ProductName"), std::nullopt);
  // An empty sidecar counts as no resource, unlike one with a bad Translation line, which loads.
  WriteFile(AppDir() / "bare.so.version", "");
  EXPECT_FALSE(resource.Load(U(module))) << "empty";
  // The file has to be removed first, since a directory cannot be created under a name in use.
  fs::remove(AppDir() / "bare.so.version");
  fs::create_directory(AppDir() / "bare.so.version");
  EXPECT_FALSE(resource.Load(U(module))) << "a directory";
  EXPECT_FALSE(resource.Load(u"")) << "no path";
}

}  // namespace
}  // namespace gat::testing
