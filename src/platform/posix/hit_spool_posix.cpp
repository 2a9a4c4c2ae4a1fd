// The hit spool's file system on POSIX: folders and the file made with mode
// 0700 / 0600, links never followed (O_NOFOLLOW; modes set through the open
// descriptor), process liveness by kill(pid, 0), fork handlers by
// pthread_atfork.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/hit_spool_files.h"

namespace gat::platform::spool_files {
namespace {

// Sole owner of an open descriptor, closed on every return path. Copying is deleted because two
// owners would close the same number twice; a negative value owns nothing.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

bool MakeParentFolders(const std::string& path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return false;
  // For "/a/b/f" this makes "/a" and then "/a/b"; the search starts at 1 to skip the root, and the
  // last component is never created. Existing folders are accepted.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos && slash <= last;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // The spool's own folder: a real folder of this user, 0700.
  const std::string folder = path.substr(0, last);
  // The checks and the mode change go through one descriptor, so the folder checked is the folder
  // changed, even if the path is replaced meanwhile.
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  if ((info.st_mode & 077) != 0) ::fchmod(fd.get(), 0700);
  return true;
}

FileKind PrepareFile(const std::string& path, std::size_t headerBytes, std::string& header) {
  header.clear();
  // O_NONBLOCK: a FIFO planted at the path does not hold the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  // These errors mean that something other than a plain file holds the path: ELOOP a symbolic
  // link, EISDIR a folder, ENXIO for example a socket.
  if (fd < 0) return errno == ELOOP || errno == EISDIR || errno == ENXIO ? FileKind::kNotPlain : FileKind::kError;
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FileKind::kError;
  // A link count other than 1 means that the file also has another name, or none any more.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) return FileKind::kNotPlain;
  if ((info.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  if (info.st_size == 0) return FileKind::kNew;
  header.resize(headerBytes);
  std::size_t got = 0;
  // Reads may be short or interrupted, so the loop goes on until the header is full or the file
  // ends. A 10-byte file with headerBytes 64 gives a 10-byte header, so callers must check its
  // size.
  while (got < headerBytes) {
    const ssize_t n = ::pread(fd, header.data() + got, headerBytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileKind::kError;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  header.resize(got);
  return FileKind::kFile;
}

// Uses lstat, so a symbolic link is judged and removed itself, not its target; folders are left
// alone.
void RemoveIfNotPlain(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
  }
}

// A missing source counts as success, since the path is free either way. An existing target is
// refused, as rename would replace it.
bool RenameAside(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno == ENOENT;
  if (::lstat(to.c_str(), &info) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::int64_t CurrentProcessId() { return ::getpid(); }

bool ProcessAlive(std::int64_t pid) {
  // For kill, 0 and negative numbers address process groups rather than one process.
  if (pid <= 0) return false;
  // Signal 0 only tests for existence; EPERM means that the process exists but may not be
  // signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Only the first call registers its handlers, as pthread_atfork cannot undo or replace a
// registration; later calls do nothing, whatever they pass.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  static std::once_flag once;
  std::call_once(once, [&] { ::pthread_atfork(prepare, parent, child); });
}

}  // namespace gat::platform::spool_files
