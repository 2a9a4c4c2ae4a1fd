// The settings as the diagnostic log reports them: the file, the lines a
// user gets wrong (with their numbers), the destinations, why tracking is
// off; never a secret.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../platform/config/config_test_environment.h"
#include "config/tracker_config.h"
#include "text/trace.h"
#include "text/utf16.h"

namespace gat::testing {
namespace {

// Checks the text TraceSettings writes about a settings file by capturing it at the trace sink.
// The fixture installs Capture as the sink for the length of a test, and Capture appends each line
// to g_lines under g_linesLock. Report writes the text to install.cfg, builds a TrackerConfig,
// empties g_lines and then traces, so its result holds the lines of that one call. The tests
// search this result for a piece of a message that must, or must not, be there.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

// Marks each line with its severity, "E " for kTraceError and lower levels and "I " for the rest,
// because the tests tell complaints from information by this prefix.
void Capture(int level, std::u16string_view line) noexcept {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.push_back((level <= platform::kTraceError ? "E " : "I ") + platform::Utf16ToUtf8(line));
}

class SettingsReportTest : public ConfigEnvironment {
 protected:
  void SetUp() override {
    ConfigEnvironment::SetUp();
    g_lines.clear();
    // Keeps the sink that was in place so that TearDown can put it back; otherwise lines of later
    // tests would still land in g_lines.
    m_previous = platform::SetTraceSink(&Capture);
  }
  void TearDown() override {
    platform::SetTraceSink(m_previous);
    ConfigEnvironment::TearDown();
  }
  // The lines traced for a settings file with text.
  std::string Report(const std::string& text) {
    WriteFile(InstallCfg(), text);
    TrackerConfig config(TrackerConfig::WithoutIdentity{});
    // Drops what was traced while the config was being built; a complaint from that step would
    // otherwise count as part of the report.
    g_lines.clear();
    TraceSettings(config);
    std::string all;
    for (const std::string& line : g_lines) all += line + "\n";
    return all;
  }

 private:
  platform::TraceSink m_previous = nullptr;
};

TEST_F(SettingsReportTest, NamesEachLineNotUnderstoodWithItsNumber) {
  struct Row {
    const char* settings;
    const char* expected;  // a line of the report
  };
  const Row rows[] = {
      {"[UA]\nId=UA-1-2\nURL=https://a.example/collect ; the endpoint\n",
       "E Settings %s line 3: URL=https://a.example/collect ; the endpoint: the value has an inline comment"},
      {"[UA]\nId=UA-1-2\nEnabled=1 # on\n", "line 3: Enabled=1 # on: the value has an inline comment"},
      {"[UA]\nId=UA-1-2\nEnabled=true\n", "line 3: Enabled=true: not understood: only 1 switches it on"},
      {"[UA]\nId=UA-1-2\nEnabled=yes\n", "line 3: Enabled=yes: not understood"},
      {"[UA]\nId=UA-1-2\nDebug=on\n", "line 3: Debug=on: not understood"},
      {"[UA]\nId=G-ABC\n", "line 2: Id=G-ABC: not a tracking id (UA-<account>-<property>"},
      {"[UA]\nId=UA-12345\n", "line 2: Id=UA-12345: not a tracking id"},
      {"[GA4]\nMeasurementId=UA-1-2\n", "line 2: MeasurementId=UA-1-2: not a measurement id"},
      {"[UA]\nId=UA-1-2\nSendTimeout=10ms\n", "line 3: SendTimeout=10ms: not a number of milliseconds"},
      {"[UA]\nId=UA-1-2\nEnable=1\n", "line 3: Enable=1: unknown setting, ignored"},
      {"[UA]\nId=UA-1-2\n# a comment\n", "line 3: # a comment: \"#\" does not start a comment"},
      {"Id=UA-1-2\n[UA]\n", "line 1: Id=UA-1-2: ignored: it comes before the first [section]"},
      {"[UA]\nId=UA-1-2\njust words\n", "line 3: just words: not understood (neither [section], key=value"},
  };
  const std::string path = InstallCfg().string();
  for (const Row& row : rows) {
    std::string expected = row.expected;
    // The path is known only at run time, so "%s" stands for it in the table; rows without it stay
    // as they are.
    if (const std::size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    const std::string report = Report(row.settings);
    EXPECT_NE(report.find(expected), std::string::npos) << row.settings << "\n" << report;
    EXPECT_NE(report.find("I Settings file read: " + path), std::string::npos) << report;
  }
  // A file a user got right has no complaint.
  const std::string clean = Report(
      "; installer\n[UA]\nURL=https://a.example/collect#frag\nId=UA-1-2\nEnabled=1\nDebug=0\nPingTimeOut=5\n"
      "[GA4]\nMeasurementId=G-ABC123\nApiSecret=x\n[install]\nphash=p\nAnyKey=kept for the host\n");
  EXPECT_EQ(clean.find("E "), std::string::npos) << clean;
  // The "#frag" in the URL does not count as an inline comment, and the destination line leaves it
  // out.
  EXPECT_NE(clean.find("I Destinations: MP v1 https://a.example/collect?... (tracking id UA-1-2), GA4 "
                       "https://www.google-analytics.com/mp/collect (measurement id G-ABC123, API secret set)"),
            std::string::npos)
      << clean;
}

TEST_F(SettingsReportTest, SaysWhyTrackingIsOffOrDoesNotStart) {
  struct Row {
    const char* settings;
    const char* expected;
  };
  const Row rows[] = {
      {"[UA]\nEnabled=1\n", "E Tracking not started: no tracking id ([UA] Id) and no measurement id"},
      {"[UA]\nId=UA-1-2\n", "E Tracking is off: [UA] Enabled is not set, not 1"},
      {"[UA]\nId=UA-1-2\nEnabled=2\n", "E Tracking is off: [UA] Enabled is 2, not 1"},
  };
  for (const Row& row : rows) {
    const std::string report = Report(row.settings);
    EXPECT_NE(report.find(row.expected), std::string::npos) << row.settings << "\n" << report;
  }
  fs::remove(InstallCfg());
  TrackerConfig missing(TrackerConfig::WithoutIdentity{});
  // Without this, a line traced by the constructor could take index 0, where the not-found message
  // is expected.
  g_lines.clear();
  TraceSettings(missing);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines[0], "E Settings file not found: " + InstallCfg().string() +
                            " (install.cfg belongs beside the executable); defaults are used");
}

TEST_F(SettingsReportTest, NeverShowsASecretEvenInALineItComplainsAbout) {
  const std::string report = Report(
      "[UA]\nId=UA-1-2\nEnabled=1\n[GA4]\nMeasurementId=G-ABC123\nApiSecret=Sup3rS3cret ; note\n"
      "AccessToken=t0ken-value\nPassword=pa55\n");
  for (const char* secret : {"Sup3rS3cret", "t0ken-value", "pa55"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << report;
  }
  EXPECT_NE(report.find("line 6: ApiSecret= (set, not shown): the value has an inline comment"), std::string::npos)
      << report;
  // An unknown key is reported by name, but its value is withheld just as for ApiSecret.
  EXPECT_NE(report.find("line 7: AccessToken= (set, not shown): unknown setting"), std::string::npos) << report;
}

}  // namespace
}  // namespace gat::testing
