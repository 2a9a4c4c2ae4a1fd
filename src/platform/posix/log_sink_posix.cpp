// The diagnostic log on POSIX: the XDG state folder, an O_APPEND file that
// is private to the user, standard error as the console.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log_sink.h"
#include "platform/special_folders.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

constexpr int kHistoryFolder = 0x22;  // $XDG_STATE_HOME, else ~/.local/state

// mkdir -p for the folders of path (mode 0700 for those it creates).
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

class PosixLogFile final : public LogFile {
 public:
  PosixLogFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  ~PosixLogFile() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Append(std::string_view bytes) override {
    while (!bytes.empty() && m_fd >= 0) {
      const ssize_t wrote = ::write(m_fd, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return bytes.empty();
  }
  std::uint64_t Size() override {
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  bool Rotate(const std::u16string& renamed) override {
    ::rename(m_path.c_str(), Utf16ToUtf8(renamed).c_str());
    const int fd = OpenForAppend(m_path);
    if (fd < 0) return false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    return true;
  }

 private:
  std::string m_path;
  int m_fd;
};

}  // namespace

std::u16string DiagnosticLogFolder() {
  std::u16string folder;
  if (!GetSpecialFolderPath(kHistoryFolder, folder) || folder.empty()) return {};
  return folder + u"gatracker/";
}

bool DiagnosticSwitchInEnvironment() {
  const char* value = std::getenv("GATRACKER_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void EchoDiagnosticLine(std::u16string_view line, bool always) noexcept {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (!always && !terminal) return;
  try {
    std::string text = Utf16ToUtf8(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
  } catch (...) {
  }
}

std::unique_ptr<LogFile> LogFile::Open(const std::u16string& path) {
  const std::string native = Utf16ToUtf8(path);
  if (!MakeFolders(native)) return nullptr;
  const int fd = OpenForAppend(native);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogFile>(native, fd);
}

}  // namespace gat::platform
