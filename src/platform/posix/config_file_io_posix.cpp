// The configuration file helpers on POSIX. A replacement is written into an
// unnamed file (O_TMPFILE) and named only once complete where the file
// system allows it, so that a writer killed during the write leaves nothing;
// copies that writers which no longer run left beside the file ("." name
// ".tmp" pid ...) are removed by the next replacement. The write lock is an
// advisory lock (flock) on the directory that holds the file's target.
#include "platform/config_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "text/trace.h"
#include "text/utf16.h"

namespace gat::platform {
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

FileRead ReadRegularFile(std::u16string_view widePath, std::size_t maxBytes, std::string* out) {
  out->clear();
  const std::string path = Utf16ToUtf8(widePath);
  if (path.empty() || path.find('\0') != std::string::npos) return FileRead::kMissing;
  // O_NONBLOCK so that a FIFO in the file's place cannot stall the caller.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::kFailed;
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return FileRead::kFailed;
  out->reserve(static_cast<std::size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return FileRead::kFailed;
    }
    if (n == 0) break;
    if (out->size() + static_cast<std::size_t>(n) > maxBytes) {  // grew while being read
      out->clear();
      return FileRead::kFailed;
    }
    out->append(chunk, static_cast<std::size_t>(n));
  }
  return FileRead::kRead;
}

namespace {

// The prefix of the temporary copies of a file named base: "." base ".tmp",
// then the writer's process id, a counter and the time.
std::string TempPrefix(const std::string& base) { return "." + base + ".tmp"; }

// Whether the process may write the existing file st describes: a file
// without any write bit is read-only for every user, root included (as the
// read-only attribute is on Windows); otherwise the system's access check
// for the effective user decides.
bool MayWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

void TraceRefusal(const char16_t* why, const std::string& path) {
  Trace(kTraceError, u"Settings file not written, %s: %s", why, Utf8ToUtf16(path).c_str());
}

// Gives the new copy the original's owner and group (when they differ from
// what it was created with) and mode. False when the owner cannot be kept:
// replacing the file would hand it to this process's user.
bool TakeOverAttributes(int fd, const struct stat& original) {
  struct stat created {};
  if (::fstat(fd, &created) != 0) return false;
  if ((created.st_uid != original.st_uid || created.st_gid != original.st_gid) &&
      ::fchown(fd, original.st_uid, original.st_gid) != 0)
    return false;
  return ::fchmod(fd, original.st_mode & 07777) == 0;
}

// Removes the temporary copies of base that writers which no longer run
// left in dir (killed while they wrote). A copy of a process that still
// runs may be in use and stays; so do entries that are not regular files.
void RemoveLeftovers(const std::string& dir, const std::string& base) {
  const std::string prefix = TempPrefix(base);
  struct Listing {
    DIR* dir;
    ~Listing() {
      if (dir) ::closedir(dir);
    }
  } listing{::opendir(dir.c_str())};
  if (!listing.dir) return;
  const int dirFd = ::dirfd(listing.dir);
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing.dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    long long pid = 0;
    std::size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < INT_MAX; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || i == name.size() || name[i] != '.' || pid <= 0 || pid > INT_MAX) continue;
    if (static_cast<pid_t>(pid) == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // running, or not ours to judge
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
}

// A name for a temporary copy that does not exist yet.
std::string TempName(const std::string& dir, const std::string& base) {
  static std::atomic<unsigned> counter{0};
  return dir + "/" + TempPrefix(base) + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "." +
         std::to_string(static_cast<unsigned long>(std::time(nullptr)));
}

// The new content as a named temporary file in dir: *temp receives its
// name. The content is written into a file without a name (O_TMPFILE)
// where the file system allows it, and named only once complete, so that a
// writer killed meanwhile leaves nothing behind; elsewhere into a named
// file from the start. *ownerLost tells that the original's owner could not
// be kept.
bool WriteNamedCopy(const std::string& dir, const std::string& base, std::string_view bytes,
                    const struct stat* original, std::string* temp, bool* ownerLost) {
  FdCloser unnamed{::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  if (unnamed.fd >= 0) {
    if (original != nullptr && !TakeOverAttributes(unnamed.fd, *original)) {
      *ownerLost = true;
      return false;
    }
    if (!WriteAll(unnamed.fd, bytes) || ::fsync(unnamed.fd) != 0) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
      *temp = TempName(dir, base);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) break;  // no /proc: write a named copy instead
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temp = TempName(dir, base);
    FdCloser named{::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (named.fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = original == nullptr || TakeOverAttributes(named.fd, *original);
    if (!ok) *ownerLost = true;
    ok = ok && WriteAll(named.fd, bytes) && ::fsync(named.fd) == 0;
    if (::close(named.fd) != 0) ok = false;
    named.fd = -1;
    if (!ok) ::unlink(temp->c_str());
    return ok;
  }
  return false;
}

}  // namespace

bool ReplaceFileAtomically(std::u16string_view widePath, std::string_view bytes) {
  const std::string path = Utf16ToUtf8(widePath);
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const std::string target = ResolveLinks(path);
  const std::size_t slash = target.rfind('/');
  const std::string dir = DirectoryOf(target);
  // The temporary name stays within NAME_MAX for long file names.
  const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);

  struct stat original {};
  const bool existed = ::stat(target.c_str(), &original) == 0;
  if (existed && !S_ISREG(original.st_mode)) return false;
  // The rename would go around the file's own permissions.
  if (existed && !MayWrite(target, original)) {
    TraceRefusal(u"the process may not write it", target);
    return false;
  }
  RemoveLeftovers(dir, base);

  std::string temp;
  bool ownerLost = false;
  if (!WriteNamedCopy(dir, base, bytes, existed ? &original : nullptr, &temp, &ownerLost)) {
    if (ownerLost) TraceRefusal(u"its owner could not be kept", target);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  FdCloser dirFd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dirFd.fd >= 0) ::fsync(dirFd.fd);
  return true;
}

FileWriteLock::FileWriteLock(std::u16string_view widePath) {
  const std::string path = Utf16ToUtf8(widePath);
  if (path.empty() || path.find('\0') != std::string::npos) return;
  const int fd = ::open(DirectoryOf(ResolveLinks(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  m_native = fd;
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_held = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    ::usleep(5000);
  }
}

FileWriteLock::~FileWriteLock() {
  if (m_native >= 0) ::close(static_cast<int>(m_native));  // closing releases the lock
}

}  // namespace gat::platform
