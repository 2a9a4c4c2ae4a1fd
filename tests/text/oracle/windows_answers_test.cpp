// The library's answers against the Windows answers recorded in
// tests/data/windows_answers.tsv (windows_answers.h), in both trees: code
// pages, number parsing, the formatter, message inserts and the path rules.
// A disagreement passes only as one of the differences docs/text.md and
// docs/osal-paths.md keep (a mend of the contract, or a Wine artefact of the
// record); the figures per group are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "text/message_format.h"
#include "text/oracle/windows_answers.h"
#include "text/shell_path.h"
#include "text/wformat.h"
#include "text/wnumber.h"

namespace gat::testing::oracle {
namespace {

using namespace gat::platform;

// One line of the record: the group and tokens of a Case, plus the answer Windows gave.
struct Recorded {
  std::string group, text, answer;
};

std::vector<Recorded> Load() {
  std::ifstream in(GAT_WINDOWS_ANSWERS, std::ios::binary);
  // A successful open clears the failed state of the first try, so the read loop below works the
  // same for either path.
  if (!in) in.open(std::string("Z:") + GAT_WINDOWS_ANSWERS, std::ios::binary);  // a Unix path under Wine
  std::vector<Recorded> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line, '\t');
    // A line without exactly three fields is dropped silently. A missing file gives an empty list,
    // which the test catches by its row count.
    if (f.size() == 3) rows.push_back({f[0], f[1], f[2]});
  }
  return rows;
}

// Has the recorder's shape, with the same buffer size and the same "fail" for a negative count, so
// that both sides spell their answers alike.
std::string Format(const std::u16string& format, ...) {
  char16_t buf[512];
  va_list args;
  va_start(args, format);
  const int n = U16FormatV(buf, std::size(buf), format.c_str(), args);
  va_end(args);
  return n < 0 ? "fail" : Hex(std::u16string(buf, static_cast<std::size_t>(n)));
}

// A template, not a C variadic function, so each argument reaches FormatMessage with its own type.
template <typename... A>
std::string Message(const std::u16string& message, A... args) {
  std::u16string out;
  return FormatMessage(out, message.c_str(), args...) ? Hex(out) : "fail";
}

// Mirrors the recorder's Answer branch by branch. Both must write the same text for the same
// result, because the test compares plain strings; a new kind of case needs a branch in both.
std::string Ours(const Recorded& c) {
  const std::vector<std::string> t = Split(c.text, ' ');
  if (t[0] == "mb") {
    const std::string bytes = UnhexBytes(t[3]);
    char16_t out[64];
    const int n = MultiByteToUtf16(std::stoul(t[1]), t[2] == "1" ? kCodePageFailOnInvalid : 0, bytes.data(),
                                   static_cast<int>(bytes.size()), out, 64);
    return n == 0 ? "fail" : Hex(std::u16string(out, static_cast<std::size_t>(n)));
  }
  if (t[0] == "wc") {
    const std::u16string units = Unhex(t[3]);
    char out[64];
    // No flag for a used default character comes back here, unlike in the recorder: a strict
    // failure has to show as a return value of 0.
    const int n = Utf16ToMultiByte(std::stoul(t[1]), t[2] == "1" ? kCodePageFailOnInvalid : 0, units.data(),
                                   static_cast<int>(units.size()), out, 64);
    return n == 0 ? "fail" : HexBytes(std::string(out, static_cast<std::size_t>(n)));
  }
  if (t[0] == "wcstod") {
    const std::u16string text = Unhex(t[1]);
    const char16_t* end = nullptr;
    const double v = U16ToDouble(text.c_str(), &end);
    return DoubleText(v) + " " + std::to_string(end - text.c_str());
  }
  if (t[0] == "wcstol") {
    const std::u16string text = Unhex(t[2]);
    const char16_t* end = nullptr;
    // A fixed 32-bit result keeps the Windows range of long on systems where long has 64 bits.
    const std::int32_t v = U16ToLong(text.c_str(), &end, std::stoi(t[1]));
    return std::to_string(v) + " " + std::to_string(end - text.c_str());
  }
  if (c.group == "format") {
    const std::u16string format = Unhex(t[1]);
    if (t[0] == "i") return Format(format, std::stoi(t[2]));
    if (t[0] == "q") return Format(format, std::stoll(t[2]));
    if (t[0] == "f") return Format(format, std::strtod(t[2].c_str(), nullptr));
    const std::u16string text = Unhex(t[2]);
    return Format(format, text.c_str());
  }
  if (c.group == "message") {
    const std::u16string message = Unhex(t[1]);
    if (t[0] == "-") return Message(message);
    if (t[0] == "s") return Message(message, Unhex(t[2]).c_str());
    if (t[0] == "ss") return Message(message, Unhex(t[2]).c_str(), Unhex(t[3]).c_str());
    if (t[0] == "i") return Message(message, std::stoi(t[2]));
    if (t[0] == "pi") return Message(message, static_cast<std::intptr_t>(std::stoll(t[2])), std::stoi(t[3]));
  }
  if (t[0] == "rel") {
    std::u16string out;
    return PathRelativePathTo(Unhex(t[3]), t[1] == "1", Unhex(t[4]), t[2] == "1", out) ? Hex(out) : "fail";
  }
  if (t[0] == "canon") {
    std::u16string out;
    return PathCanonicalize(Unhex(t[1]), out) ? Hex(out) : "fail";
  }
  // Unlike the recorder this does not exit: the text equals no real answer, so the row ends as a
  // reported disagreement.
  return "unknown case";
}

// A disagreement that is accepted. covers is asked only after the two answers have differed, and
// gets the case tokens and both answers in their recorded spelling.
struct Difference {
  const char* name;
  std::function<bool(const std::vector<std::string>& tokens, const std::string& ours, const std::string& theirs)>
      covers;
};

// Steps by whole units of four digits, where a plain find could match across two units: "0FFFD000"
// holds "FFFD" at offset 1 but has only the units 0FFF and D000.
bool Contains(const std::string& hex, const char* unit) {
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
    if (hex.compare(i, 4, unit) == 0) return true;
  return false;
}

// "-" is shorter than a unit and is skipped. "fail" is read as hexadecimal up to its first other
// letter, giving 0xFA, which lies outside the ranges, so neither counts as a placeholder.
bool HasPlaceholder(const std::string& hex) {
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const unsigned long u = std::stoul(hex.substr(i, 4), nullptr, 16);
    if ((u >= 0xE000 && u <= 0xF8FF) || u == 0x30FB) return true;
  }
  return false;
}

// The differences the documents keep, by group.
const std::map<std::string, std::vector<Difference>>& Kept() {
  // Keyed by the group name of the record. The format and message groups have no entry, so every
  // disagreement there fails the test.
  static const std::map<std::string, std::vector<Difference>> kept = {
      {"codepage",
       {{"an undecodable byte is U+FFFD where the system writes a placeholder (a private-use character, U+30FB) "
         "and refuses it when strict",
         [](const auto& t, const std::string& ours, const std::string& theirs) {
           // Only lenient cases (t[2] is "0") are covered; a strict disagreement stays
           // unexplained.
           return t[0] == "mb" && t[2] == "0" && Contains(ours, "FFFD") && HasPlaceholder(theirs);
         }}}},
      {"number",
       {{"a \"0x\" without hexadecimal digits is the number 0 ending before the x, as C says",
         [](const auto& t, const std::string& ours, const std::string& theirs) {
           const std::vector<std::string> o = Split(ours, ' '), w = Split(theirs, ' ');
           // The text is the last token for both wcstod and wcstol, hence t.back(). For "0x" the
           // values must agree and only the ends differ: Windows 0, ours not 0.
           return t.back().find("00300078") != std::string::npos && o[0] == w[0] && w[1] == "0" && o[1] != "0";
         }}}},
      {"path",
       {{"the relative path starts with '.' when nothing is climbed (the system leaves it out after a final "
         "separator of from)",
         [](const auto& t, const std::string& ours, const std::string& theirs) {
           // "-" stands for the empty text, so it is turned back into nothing before the two are
           // compared: theirs "-" pairs with ours "002E", and theirs "005C0067" with ours
           // "002E005C0067".
           return t[0] == "rel" && ours == "002E" + (theirs == "-" ? std::string() : theirs);
         }},
        {"the root (\\\\server\\share\\) is never climbed over",
         [](const auto& t, const std::string&, const std::string&) {
           // rfind with position 0 is a starts-with test: the path begins with two separators and
           // has a separator followed by ".." somewhere.
           return t[0] == "canon" && t[1].rfind("005C005C", 0) == 0 && t[1].find("005C002E002E") != std::string::npos;
         }},
        {"a step of three or more dots is a name",
         [](const auto& t, const std::string&, const std::string&) {
           return t[0] == "canon" && t[1].find("002E002E002E") != std::string::npos;
         }},
        {"a final '.' step is removed with its separator",
         [](const auto& t, const std::string&, const std::string&) {
           // The size check comes first because size() - 8 would wrap around on a shorter text and
           // make compare throw.
           return t[0] == "canon" && t[1].size() >= 8 && t[1].compare(t[1].size() - 8, 8, "005C002E") == 0;
         }}}},
  };
  return kept;
}

TEST(WindowsAnswers, TheLibraryGivesWhatWindowsAnswers) {
  const std::vector<Recorded> rows = Load();
  // The single-byte loops of the code page cases alone give 11 * 2 * (128 + 32) = 3520 rows, so
  // 1000 is a low bar that a missing or badly cut record still misses. ASSERT ends the test here,
  // before empty figures could pass.
  ASSERT_GT(rows.size(), 1000u) << "no record at " << GAT_WINDOWS_ANSWERS;
  struct Figures {
    int cases = 0, agree = 0;
    std::map<std::string, int> kept;
  };
  std::map<std::string, Figures> groups;
  int unexplained = 0;
  for (const Recorded& r : rows) {
    Figures& g = groups[r.group];
    ++g.cases;
    const std::string ours = Ours(r);
    if (ours == r.answer) {
      ++g.agree;
      continue;
    }
    const std::vector<std::string> tokens = Split(r.text, ' ');
    // The first difference that covers the case gets the count, so the order within a group in
    // Kept decides the printed figures, though not whether the test passes.
    const Difference* why = nullptr;
    const auto kept = Kept().find(r.group);
    if (kept != Kept().end())
      for (const Difference& d : kept->second)
        if (d.covers(tokens, ours, r.answer)) {
          why = &d;
          break;
        }
    // Every unexplained case is counted, but only the first 20 are printed; the check after the
    // figures reports the full number.
    if (why != nullptr) {
      ++g.kept[why->name];
    } else if (++unexplained <= 20) {
      ADD_FAILURE() << r.group << " " << r.text << ": ours " << ours << ", Windows " << r.answer;
    }
  }
  for (const auto& [name, g] : groups) {
    std::printf("%-9s agrees on %5d of %5d cases\n", name.c_str(), g.agree, g.cases);
    for (const auto& [why, count] : g.kept) std::printf("    %5d kept: %s\n", count, why.c_str());
  }
  EXPECT_EQ(unexplained, 0);
}

}  // namespace
}  // namespace gat::testing::oracle
