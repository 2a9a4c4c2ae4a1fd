// The X11/RandR display snapshot against a private virtual X server (Xvfb),
// started on a display number the server picks and stopped afterwards.
// Skipped when Xvfb is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/display_devices_linux.h"

namespace gat::platform {
namespace {

class VirtualXServer {
 public:
  explicit VirtualXServer(const char* geometry) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = 0, got;
    while (n < static_cast<ssize_t>(sizeof buf) - 1 && (got = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) {
      n += got;
      if (buf[n - 1] == '\n') break;
    }
    close(fds[0]);
    if (n > 0 && buf[n - 1] == '\n') m_display = ":" + std::string(buf, static_cast<std::size_t>(n - 1));
  }
  ~VirtualXServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

TEST(X11DisplaysLinux, RandrOutputOfAVirtualServer) {
  VirtualXServer server("1600x900x24");
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
  std::unique_ptr<DisplayDeviceSource> source = OpenX11DisplayDevices(server.Display().c_str());
  ASSERT_NE(source, nullptr);
  DisplayDevice device;
  ASSERT_TRUE(source->EnumDevice(0, &device));
  EXPECT_FALSE(device.deviceName.empty());
  EXPECT_EQ(device.stateFlags & (kDisplayAttachedToDesktop | kDisplayPrimaryDevice),
            kDisplayAttachedToDesktop | kDisplayPrimaryDevice);
  DisplayMode mode;
  ASSERT_TRUE(source->CurrentMode(device.deviceName, &mode));
  EXPECT_EQ(mode.width, 1600u);
  EXPECT_EQ(mode.height, 900u);
  EXPECT_EQ(mode.bitsPerPixel, 32u);  // depth 24 is stored in 32-bit pixels
  EXPECT_EQ(mode.logPixels, 96);

  // The machine's default source and the screen metrics follow $DISPLAY.
  const char* saved = getenv("DISPLAY");
  std::string previous = saved ? saved : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  EXPECT_EQ(GetSystemMetrics(kSmCxScreen), 1600);
  EXPECT_EQ(GetSystemMetrics(kSmCyScreen), 900);
  if (saved) {
    setenv("DISPLAY", previous.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace gat::platform
