#include "platform/posix/config_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "text/utf16.h"

namespace gat::platform::posix {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ResolveLinks(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string NativePath(std::u16string_view path) { return Utf16ToUtf8(path); }

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* out, int* errnoValue) {
  out->clear();
  int dummy = 0;
  int& err = errnoValue ? *errnoValue : dummy;
  err = 0;
  if (path.empty() || path.find('\0') != std::string::npos) {
    err = ENOENT;
    return false;
  }
  // O_NONBLOCK so that a FIFO in the file's place cannot stall the caller.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) {
    err = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = EINVAL;
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    err = EFBIG;
    return false;
  }
  out->reserve(static_cast<std::size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      out->clear();
      return false;
    }
    if (n == 0) break;
    if (out->size() + static_cast<std::size_t>(n) > maxBytes) {  // grew while being read
      err = EFBIG;
      out->clear();
      return false;
    }
    out->append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const std::string target = ResolveLinks(path);
  const std::size_t slash = target.rfind('/');
  const std::string dir = DirectoryOf(target);
  // The temporary name stays within NAME_MAX for long file names.
  const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);

  struct stat original {};
  const bool existed = ::stat(target.c_str(), &original) == 0;
  if (existed && !S_ISREG(original.st_mode)) return false;

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir + "/." + base + ".tmp" + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "." +
           std::to_string(static_cast<unsigned long>(std::time(nullptr)));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  if (existed) {
    ok = ::fchmod(fd, original.st_mode & 07777) == 0;
    if (ok && (original.st_uid != ::geteuid() || original.st_gid != ::getegid())) {
      // Best effort: keeps the owner when we are allowed to.
      [[maybe_unused]] const int ignored = ::fchown(fd, original.st_uid, original.st_gid);
    }
  }
  ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  FdCloser dirFd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dirFd.fd >= 0) ::fsync(dirFd.fd);
  return true;
}

DirectoryWriteLock::DirectoryWriteLock(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return;
  m_fd = ::open(DirectoryOf(ResolveLinks(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) return;
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      m_held = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    ::usleep(5000);
  }
}

DirectoryWriteLock::~DirectoryWriteLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

}  // namespace gat::platform::posix
