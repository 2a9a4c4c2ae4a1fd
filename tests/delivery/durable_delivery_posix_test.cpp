// Durable delivery with its spool on a full file system: a small tmpfs
// (mounting it needs root; elsewhere the case is skipped with a message).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "delivery/durable_delivery.h"
#include "platform/clock.h"
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat {
namespace {

namespace fs = std::filesystem;

class CountingSender : public BatchSender {
 public:
  std::string Target() override { return "t"; }
  BatchAnswer Send(const std::vector<platform::SpoolEntry>& entries, std::int64_t) override {
    for (const auto& entry : entries) bodies.push_back(entry.record.body);
    return {.status = 200, .used = entries.size()};
  }
  std::vector<std::string> bodies;
};

// A tmpfs of a few hundred kilobytes, unmounted on the way out.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : m_at(at) {
    fs::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    m_error = errno;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_mounted; }
  int Error() const { return m_error; }
  // Writes a file until the file system has no room left.
  bool Fill() const {
    const int fd = ::open((m_at / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

 private:
  fs::path m_at;
  bool m_mounted = false;
  int m_error = 0;
};

TEST(DurableDeliveryOnAFullDisk, HitsTheSpoolCannotTakeAreStillSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root: the full-disk case is not run";
  testing::TempDirectory temp("gat-full-disk-");
  SmallDisk disk(temp.Path() / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted (errno " << disk.Error() << ")";
  platform::SpoolOpenResult result;
  auto spool =
      platform::OpenHitSpool(platform::Utf8ToUtf16((temp.Path() / "disk" / "p" / "hits.sqlite").string()), result);
  ASSERT_NE(spool, nullptr);
  CountingSender sender;
  std::int64_t wall = 1'800'000'000'000'000;
  std::uint64_t tick = 1000;
  DurableDelivery delivery(std::move(spool), 1 << 20, 100, 1000, {[&] { return wall; }, [&] { return tick; }}, 1);
  delivery.AddDestination({.id = 0, .batch = {.maxCount = 20}}, sender);
  delivery.Store({{0, "t", wall, "first", ""}});
  ASSERT_TRUE(delivery.Pump());
  ASSERT_TRUE(disk.Fill());
  for (int i = 0; i < 20; ++i) {
    delivery.Store({{0, "t", wall, "later" + std::to_string(i) + std::string(2000, '.'), ""}});
    delivery.Pump();
    tick += 200;
  }
  EXPECT_EQ(sender.bodies.size(), 21u);
  EXPECT_EQ(delivery.Stats().delivered, 21u);
  EXPECT_GT(delivery.Stats().fromMemory, 0u);  // the spool refused them
}

}  // namespace
}  // namespace gat
