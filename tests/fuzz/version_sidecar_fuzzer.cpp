// The version sidecar: any bytes as "<module>.version" load, list their
// translations and answer string queries (also through the config's
// ReadVersionString) without fault; the settings readers read the same bytes
// as a settings file.
#include <cstdlib>
#include <string>

#include "config/tracker_config.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/ini_file.h"
#include "text/utf16.h"
#include "platform/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const std::u16string name = gat::platform::Utf8ToUtf16(in.Text(40));
  const std::string_view bytes = in.Rest();
  const auto module = gat::fuzz::Scratch().Path() / "module";
  gat::fuzz::WriteFile(module.string() + ".version", bytes);
  const std::u16string modulePath = gat::platform::Utf8ToUtf16(module.string());

  gat::platform::VersionResource resource;
  if (resource.Load(modulePath)) {
    for (const auto& t : resource.Translations()) (void)t;
    (void)resource.QueryString(u"\\StringFileInfo\\040904b0\\ProductName");
    (void)resource.QueryString(u"\\StringFileInfo\\040904b0\\" + name);
    (void)resource.QueryString(name);
  }
  (void)gat::ReadVersionString(modulePath, name);
  (void)gat::ReadProductVersion(modulePath);

  const std::u16string file = modulePath + u".version";
  char16_t buffer[64];
  gat::platform::GetPrivateProfileString(u"StringFileInfo\\040904b0", name, u"-", buffer, 64, file);
  gat::platform::GetPrivateProfileInt(u"VarFileInfo", u"Translation", 7, file);
  (void)gat::ReadSettingText(u"VarFileInfo", name, u"", file);
  return 0;
}
