// The diagnostic log on every backend: the append-only file and its
// rotation, the writer's stamped lines, the environment switch.
#include "platform/log_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/clock.h"
#include "support/test_platform.h"
#include "text/trace.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;
using gat::testing::ScopedEnv;
using gat::testing::TempDirectory;

std::string ReadText(const fs::path& path) {
  // Binary mode keeps line endings as they stand in the file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string U16Path(const fs::path& path) { return Utf8ToUtf16(path.string()); }

TEST(LogFile, CreatesItsFoldersAppendsAndRotates) {
  TempDirectory dir;
  // Neither "a" nor "b" exists yet, so Open has to create both.
  const fs::path file = dir.Path() / "a" / "b" / "x.log";
  std::unique_ptr<LogFile> log = LogFile::Open(U16Path(file));
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->Append("one\n"));
  EXPECT_EQ(log->Size(), 4u);
  // The four bytes move to x.1.log and the same object goes on with an empty x.log, which is why
  // "two" lands there and not behind "one".
  EXPECT_TRUE(log->Rotate(U16Path(dir.Path() / "a" / "b" / "x.1.log")));
  EXPECT_EQ(log->Size(), 0u);
  EXPECT_TRUE(log->Append("two\n"));
  // Opened again, the file is appended to, never emptied.
  log = LogFile::Open(U16Path(file));
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->Append("three\n"));
  // Lets go of the file before its contents are read back.
  log.reset();
  EXPECT_EQ(ReadText(file), "two\nthree\n");
  EXPECT_EQ(ReadText(dir.Path() / "a" / "b" / "x.1.log"), "one\n");
}

TEST(DiagnosticLog, SwitchInTheEnvironmentIsExactlyOne) {
  // Only the exact text "1" switches the log on; "true", an empty value and an unset variable all
  // leave it off.
  for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {"", false}, {std::nullopt, false}}) {
    const ScopedEnv debug("GATRACKER_DEBUG", value);
    EXPECT_EQ(DiagnosticSwitchInEnvironment(), on) << value.value_or("(unset)");
  }
}

struct DiagnosticLogTest : ::testing::Test {
  // The log belongs to the process, not to the fixture, so one left running by an earlier test
  // would make the next start return the old path.
  void SetUp() override { StopDiagnosticLog(5000); }
  // Runs before the members are destroyed, so the log is stopped while its folder and the
  // variables still stand.
  void TearDown() override { StopDiagnosticLog(5000); }
  // Declared before the variables because their initializers read its path.
  TempDirectory dir;
  // Each backend takes its own variable.
  ScopedEnv state{"XDG_STATE_HOME", dir.Path().string()};
  ScopedEnv local{"LOCALAPPDATA", dir.Path().string()};
  fs::path Folder() const { return dir.Path() / "gatracker"; }
};

TEST_F(DiagnosticLogTest, WritesEachTracedLineStampedWithItsThreadAndLevel) {
  // The name is made fit for a file: the outer spaces and the trailing dot go, and the slash
  // becomes an underscore.
  const std::u16string path = StartDiagnosticLog(u" Editor Pro/2. ");
  const fs::path file = Folder() / "Editor Pro_2.log";
  ASSERT_EQ(fs::path(Utf16ToUtf8(path)), file);
  EXPECT_EQ(StartDiagnosticLog(u"Other"), path);  // one log per process
  EXPECT_EQ(DiagnosticLogPath(), path);
  EXPECT_TRUE(TraceEnabled());

  Trace(kTraceError, u"Error %u in %s", 5u, u"Start");
  // One call with two line breaks gives two stamped lines; the carriage return is dropped and the
  // final newline adds no empty line.
  Trace(kTraceInfo, u"first\r\nsecond\n");
  FlushDiagnosticLog(5000);
  const std::string text = ReadText(file);
  std::istringstream lines(text);
  std::vector<std::string> read;
  for (std::string line; std::getline(lines, line);) read.push_back(line);
  // Four lines: the log's own heading, the error, and the two halves of the split text.
  ASSERT_EQ(read.size(), 4u) << text;
  // The id is that of the thread that called Trace, here the test's own, although a separate
  // writer puts the line into the file.
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z +" + std::to_string(CurrentThreadId());
  // Levels are padded to five characters, hence two spaces after "info" and one after "error".
  EXPECT_TRUE(std::regex_match(read[0], std::regex(stamp + " info  gatracker diagnostic log: .*Editor Pro_2\\.log")))
      << read[0];
  EXPECT_TRUE(std::regex_match(read[1], std::regex(stamp + " error Error 5 in Start"))) << read[1];
  EXPECT_TRUE(std::regex_match(read[2], std::regex(stamp + " info  first"))) << read[2];
  EXPECT_TRUE(std::regex_match(read[3], std::regex(stamp + " info  second"))) << read[3];

  StopDiagnosticLog(5000);
  EXPECT_EQ(DiagnosticLogPath(), u"");
  // Once stopped, the log takes no more lines: the file must still equal the text read before the
  // stop.
  Trace(kTraceError, u"after the stop");
  EXPECT_EQ(ReadText(file), text);
}

TEST_F(DiagnosticLogTest, APausedLogKeepsItsLinesForTheNextWriter) {
  ASSERT_FALSE(StartDiagnosticLog(u"paused").empty());
  Trace(kTraceInfo, u"before the pause");
  // Pausing ends the writer but leaves the log on: lines queued earlier are written first, later
  // ones wait in memory.
  PauseDiagnosticLog(5000);
  const fs::path file = Folder() / "paused.log";
  EXPECT_NE(ReadText(file).find("before the pause"), std::string::npos) << "written before the writer ended";
  Trace(kTraceInfo, u"while paused");
  FlushDiagnosticLog(5000);  // no writer: returns at once
  EXPECT_EQ(ReadText(file).find("while paused"), std::string::npos);
  EXPECT_FALSE(DiagnosticLogPath().empty()) << "still on";
  // Starting again resumes the paused log under its first path; the new name is ignored, and the
  // waiting line reaches the old file.
  ASSERT_EQ(StartDiagnosticLog(u"other"), DiagnosticLogPath());
  FlushDiagnosticLog(5000);
  EXPECT_NE(ReadText(file).find("while paused"), std::string::npos);
}

TEST_F(DiagnosticLogTest, RotatesAtItsSizeKeepingOneOlderFile) {
  // An empty name falls back to gatracker, giving gatracker.log and, after rotation,
  // gatracker.1.log.
  ASSERT_FALSE(StartDiagnosticLog(u"").empty());
  const std::u16string filler(1000, u'x');
  // Flushed in rounds, so that the queue's bound drops nothing.
  for (int round = 0; round < 12; ++round) {
    // Twelve rounds of 100 lines, each over 1000 characters, come to more than 1.2 million bytes,
    // enough to pass the rotation size. The number in front identifies the line.
    for (int i = 0; i < 100; ++i) Trace(kTraceInfo, u"%d %s", round * 100 + i, filler.c_str());
    FlushDiagnosticLog(10000);
  }
  const fs::path current = Folder() / "gatracker.log";
  const fs::path older = Folder() / "gatracker.1.log";
  ASSERT_TRUE(fs::exists(older));
  // A file is set aside only after reaching the limit, so the older one is at least that size and
  // the current one is below it.
  EXPECT_GE(fs::file_size(older), kDiagnosticLogRotateBytes);
  EXPECT_LT(fs::file_size(current), kDiagnosticLogRotateBytes);
  // Nothing was lost between the two files: the last line is the last traced.
  const std::string text = ReadText(current);
  // The last number is 11 * 100 + 99 = 1199; the space before it and the "x" after it keep the
  // match to the whole number.
  EXPECT_NE(text.find(" 1199 x"), std::string::npos);
  EXPECT_EQ(text.find("lines lost"), std::string::npos);
}

}  // namespace
}  // namespace gat::platform
