// The system-information readers over a machine tree from the input. A
// scratch root stands for "/" and holds the union of the recorded machines'
// files and links (tests/data/machines, listed in sysinfo_tree.inc); the input
// gives the files' contents, and a file the input does not give is absent.
// The WMI provider answers every class, memory and power status and the DRM
// display snapshot read the tree, and the text helpers and route-table
// parsers read the bytes after it. Nothing may fault.
//
// Input: a byte choosing the readers (one WMI class, memory, power, the
// displays, or all of them: each alone keeps an input cheap), then records
// of a 16-bit little-endian file number (0xFFFF ends the tree), a 16-bit
// length and that many bytes; then free bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/connectivity_linux.h"
#include "platform/posix/display_devices_linux.h"
#include "platform/posix/memory_status_linux.h"
#include "platform/posix/network_adapters_posix.h"
#include "platform/posix/power_status_linux.h"
#include "platform/posix/sysfs_reader.h"
#include "platform/posix/wmi_provider_linux.h"

namespace {

namespace fs = std::filesystem;

#include "fuzz/sysinfo_tree.inc"

constexpr std::size_t kFiles = std::size(kTreeFiles);

// The tree's directories and links are made once; files come and go with
// each input. Only what changes is touched, so that an input costs little.
class Tree {
 public:
  Tree() : m_root(gat::fuzz::Scratch().Path() / "root"), m_present(kFiles, false) {
    std::error_code ec;
    for (const char* file : kTreeFiles) {
      fs::create_directories((m_root / file).parent_path(), ec);
      m_paths.push_back((m_root / file).string());
    }
    for (const auto& link : kTreeLinks) {
      fs::create_directories((m_root / link.path).parent_path(), ec);
      fs::create_symlink(link.target, m_root / link.path, ec);
    }
  }
  const fs::path& Root() const { return m_root; }

  void Fill(gat::fuzz::FuzzInput& in) {
    std::vector<bool> wanted(kFiles, false);
    while (in.Remaining() > 0) {
      const std::uint16_t index = in.Word();
      if (index == 0xFFFF) break;
      const std::string_view content = in.Bytes(in.Word());
      const std::size_t i = index % kFiles;
      Write(m_paths[i], content);
      wanted[i] = m_present[i] = true;
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
      if (m_present[i] && !wanted[i]) ::unlink(m_paths[i].c_str());
      m_present[i] = wanted[i];
    }
  }

 private:
  static void Write(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  fs::path m_root;
  std::vector<std::string> m_paths;
  std::vector<bool> m_present;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const unsigned readers = in.Byte() % 10;
  static Tree tree;
  tree.Fill(in);
  const std::string r = tree.Root().string();
  const bool all = readers == 9;

  static const char16_t* const kClasses[] = {u"Win32_OperatingSystem", u"Win32_Processor", u"Win32_DiskDrive",
                                             u"Win32_VideoController", u"Win32_BaseBoard", u"Win32_ComputerSystem"};
  if (auto locator = readers < 6 || all ? gat::platform::CreateWmiLocator(r) : nullptr) {
    if (auto services = locator->ConnectServer(u"ROOT\\CIMV2")) {
      for (std::size_t c = 0; c < std::size(kClasses); ++c) {
        if (!all && c != readers) continue;
        const char16_t* cls = kClasses[c];
        std::unique_ptr<gat::platform::WmiEnumerator> e;
        if (!services->ExecQuery(u"WQL", std::u16string(u"SELECT * FROM ") + cls, 0, &e) || !e) continue;
        gat::platform::WmiClassObject object;
        for (int i = 0; i < 64 && e->Next(&object); ++i) {
        }
      }
    }
  }
  if (readers == 6 || all) {
    gat::platform::MemoryStatus memory;
    gat::platform::GetMemoryStatus(&memory, r);
  }
  if (readers == 7 || all) {
    gat::platform::PowerStatus power;
    gat::platform::GetPowerStatus(&power, r);
    gat::platform::IsTabletChassis(r);
  }
  if (readers == 8 || all) {
    auto displays = gat::platform::OpenDrmDisplayDevices(r);
    gat::platform::DisplayDevice device;
    for (std::uint32_t i = 0; i < 64 && displays->EnumDevice(i, &device); ++i) {
      gat::platform::DisplayMode mode;
      displays->CurrentMode(device.deviceName, &mode);
    }
  }

  // The text parsers, over the bytes after the tree.
  const std::string_view text = in.Rest();
  namespace posix = gat::platform::posix;
  (void)posix::ParseNumber(text);
  (void)posix::ParseDecimal(text);
  (void)posix::TrimView(text);
  (void)posix::Widen(text);
  (void)posix::FindBytes(text, "Xft.dpi:");
  (void)gat::platform::RouteTableHasDefaultRoute(text);
  (void)gat::platform::Ipv6RouteTableHasDefaultRoute(text);
  (void)gat::platform::FirstIpv4Gateway(text, "eth0");
  return 0;
}
