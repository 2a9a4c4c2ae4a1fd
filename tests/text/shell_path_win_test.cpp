// The shell path text functions against the system's own (shlwapi) on the
// same inputs: a table of paths the library meets, generated well-formed
// paths and generated arbitrary texts. Every disagreement must belong to one
// of the documented differences below (docs/osal-paths.md); any other fails
// the test. The figures of agreement are printed.
#include "text/shell_path.h"

#include <gtest/gtest.h>

#include "support/show_text.h"

#include <windows.h>
#include <shlwapi.h>
// <shlwapi.h> maps these names to its W functions; gat::platform has its own.
#undef PathIsUNC
#undef PathIsURL
#undef PathIsUNCServer
#undef PathIsUNCServerShare
#undef PathSkipRoot
#undef PathIsRoot
#undef PathIsSameRoot
#undef PathCommonPrefix
#undef PathCanonicalize
#undef PathRemoveFileSpec
#undef PathRelativePathTo

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace gat::platform {
namespace {

// wchar_t is 16 bits on Windows, the same as char16_t, so the code units are reinterpreted and not
// converted; unpaired surrogates reach the system's functions as they are.
std::wstring W(std::u16string_view s) { return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size()); }
std::u16string U(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s), wcslen(s)); }

using gat::testing::Show;

// One input: a text and, for the two-path functions, a second one.
struct Case {
  std::u16string a, b;
};

// Holds for every text that begins with X:\, not just for the root itself: "C:\a" passes, "C:" and
// "C:a" do not. The first character may be anything.
bool IsDriveRoot(std::u16string_view p) { return p.size() >= 3 && p[1] == u':' && p[2] == u'\\'; }
bool HasStep(std::u16string_view p, std::u16string_view step) {
  // Steps are compared whole, so "..." is not a ".." step. The bound is <= so that the empty step
  // after a final separator is looked at too; "a\" has the steps "a" and "".
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t end = p.find(u'\\', i);
    if (end == std::u16string_view::npos) end = p.size();
    if (p.substr(i, end - i) == step) return true;
    i = end + 1;
  }
  return false;
}
// Texts on which Wine's PathCanonicalizeW may move before the start of its
// output buffer (and crash): any ".." except in a text rooted at a drive
// ("X:\") or at a UNC server whose name begins with a letter.
bool CanonicalizeFaults(std::u16string_view p) {
  // The search is for the two characters anywhere, so "a..b" and "..." count as well, which is
  // wider than HasStep.
  if (p.find(u"..") == std::u16string_view::npos || IsDriveRoot(p)) return false;
  // Setting bit 0x20 folds ASCII capitals to small letters, 'S' (0x53) to 's' (0x73). The size
  // test comes first so that p[2] exists.
  const bool namedServer = p.size() > 2 && p.starts_with(u"\\\\") && ((p[2] | 0x20) >= u'a' && (p[2] | 0x20) <= u'z');
  return !namedServer;
}
bool HasDotStep(std::u16string_view p) { return HasStep(p, u".") || HasStep(p, u".."); }
// A ':' that is not a drive letter's: Win32 ends a "drive" at any colon.
bool HasOtherColon(std::u16string_view p) {
  // The colon of "C:\x" at index 1 is accepted. The colon of "ab:" at index 2, of "http:" at index
  // 4 and of "\:" after a separator is not.
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] == u':' && (i != 1 || p[0] == u'\\' || p[0] == u'/')) return true;
  return false;
}
// The order matters: back() is read only for a text that PathIsUNCServerShare has accepted.
bool IsBareShare(std::u16string_view p) { return PathIsUNCServerShare(p) && p.back() != u'\\'; }
// True when the share is the last thing in the text. In "\\srv\share" the server ends at 5 and no
// separator follows from 6 on, so it holds; "\\srv\" has nothing after the server, and
// "\\srv\share\x" has a further separator, so both give false.
bool StartsWithBareShare(std::u16string_view p) {
  if (!PathIsUNC(p)) return false;
  const std::size_t server = p.find(u'\\', 2);
  if (server == std::u16string_view::npos) return false;
  const std::size_t share = p.find(u'\\', server + 1);
  return share == std::u16string_view::npos && server + 1 < p.size();
}
bool IsAscii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// A documented difference: its name and the inputs it covers.
struct Difference {
  // Also the key under which Subject::explained counts, so two differences of one subject need
  // different names.
  const char* name;
  // Gets both answers besides the input, so a difference can be held to one exact pair of results
  // and not only to a shape of text.
  std::function<bool(const Case&, const std::u16string& ours, const std::u16string& theirs)> covers;
};

// One function under comparison: how each side answers, as text, and which
// documented differences apply to it.
struct Subject {
  const char* name;
  // Truth values, lengths and paths are all turned into text, so one comparison in the test serves
  // every subject.
  std::function<std::u16string(const Case&)> ours, theirs;
  // Tried in this order, and the first that covers a disagreement gets the count; narrow ones
  // belong before broad ones.
  std::vector<Difference> differences;
  // The defaults here and below let Subjects() stop each initialiser at the differences.
  int agree = 0, total = 0;
  std::map<std::string, int> explained = {};
  std::vector<std::string> unexplained = {};
};

std::u16string Bool(bool b) { return b ? u"true" : u"false"; }
// "none" stands for npos, to which PathSkipRootW's null is mapped as well, so "no root" compares
// equal on both sides.
std::u16string Number(std::size_t n) {
  return n == std::u16string_view::npos ? u"none" : U(std::to_wstring(n).c_str());
}

// Takes the place of the system's answer where CanonicalizeFaults forbids the call. Our side still
// runs on that input, and kNotAskedDifference accounts for the mismatch.
constexpr std::u16string_view kNotAsked = u"<not asked>";

// The differences, named as docs/osal-paths.md names them.
const Difference kNotAskedDifference{
    "not asked: the system's function faults on it",
    [](const Case&, const std::u16string&, const std::u16string& theirs) { return theirs == kNotAsked; }};
const Difference kTwoCharacterCommonPart{"a two-character common part is lengthened only by a separator that is there",
                                         [](const Case& c, const std::u16string& ours, const std::u16string& theirs) {
                                           // Excuses only our 2 against the system's 3, as for
                                           // "C:" with "C:". When a[2] is a separator, as in
                                           // "C:\a", a 2 from our side would still be a failure.
                                           return ours == u"2" && theirs == u"3" &&
                                                  !(c.a.size() > 2 && c.a[2] == u'\\');
                                         }};
const Difference kUncShareRoot{"\\\\server\\share without a final separator is a root",
                               [](const Case& c, const std::u16string&, const std::u16string&) {
                                 return IsBareShare(c.a) || StartsWithBareShare(c.a) || StartsWithBareShare(c.b);
                               }};
const Difference kOtherColon{"only a drive letter's colon ends a drive; \\\\?\\ splits like a UNC path",
                             [](const Case& c, const std::u16string&, const std::u16string&) {
                               return HasOtherColon(c.a) || HasOtherColon(c.b) || c.a.starts_with(u"\\\\?\\") ||
                                      c.b.starts_with(u"\\\\?\\");
                             }};
const Difference kRelativeClimb{
    "a relative text keeps a '..' that climbs above its first step; a drive-relative text is canonicalised "
    "after its drive",
    [](const Case& c, const std::u16string&, const std::u16string&) {
      return !c.a.starts_with(u"\\") && !IsDriveRoot(c.a) &&
             HasStep(c.a.substr(c.a.size() > 1 && c.a[1] == u':' ? 2 : 0), u"..");
    }};
const Difference kRootKept{
    "the root (\\, X:\\, \\\\server\\share\\) is never climbed over; a UNC server or share named '.' or '..' is a name",
    [](const Case& c, const std::u16string&, const std::u16string&) { return PathIsUNC(c.a) && HasDotStep(c.a); }};
const Difference kFinalDot{"a final '.' step is removed with its separator ('.' alone gives the empty text)",
                           [](const Case& c, const std::u16string&, const std::u16string&) {
                             // The three ways a text can end in a '.' step: alone, after a
                             // separator, or straight after a drive as in "C:.". A name such as
                             // "a." is not covered.
                             return c.a == u"." || c.a.ends_with(u"\\.") || c.a.ends_with(u":.");
                           }};
const Difference kDotsName{"a step of three or more dots is a name",
                           [](const Case& c, const std::u16string&, const std::u16string&) {
                             return c.a.find(u"...") != std::u16string::npos;
                           }};
const Difference kDoubledFinalSeparator{
    "a doubled final separator ends the result as one",
    [](const Case& c, const std::u16string&, const std::u16string&) { return c.a.ends_with(u"\\\\"); }};
const Difference kDriveRelativeRoot{"'X:' followed by a relative step keeps the drive and resolves the rest",
                                    [](const Case& c, const std::u16string&, const std::u16string&) {
                                      // Covers the bare "C:" as well as "C:a", since IsDriveRoot
                                      // needs the separator at index 2.
                                      return c.a.size() >= 2 && c.a[1] == u':' && !IsDriveRoot(c.a);
                                    }};
const Difference kSystemGarbage{
    "the system's answer holds characters the input does not have (a read past its own buffer)",
    [](const Case& c, const std::u16string&, const std::u16string& theirs) {
      // With an ASCII input, a character of 0x80 or above in the answer cannot have come from that
      // input.
      return IsAscii(c.a) && !IsAscii(theirs);
    }};
const Difference kRelativeSeparators{
    "the relative path starts with '.' when nothing is climbed, and joins the rest with one separator",
    [](const Case& c, const std::u16string&, const std::u16string&) {
      return c.a.ends_with(u"\\") || c.b.find(u"\\\\") != std::u16string::npos ||
             c.a.find(u"\\\\") != std::u16string::npos;
    }};
const Difference kRelativeViaCommonPart{
    "the relative path follows the common part (a two-character common part is not lengthened)",
    [](const Case& c, const std::u16string&, const std::u16string&) {
      // Each text is tried both whole and without its last step, because this one predicate serves
      // all four pairings of file and directory in Subjects(). The views point into c, which
      // outlives the loops.
      for (std::u16string_view from : {std::u16string_view(c.a), PathRemoveFileSpec(c.a)})
        for (std::u16string_view to : {std::u16string_view(c.b), PathRemoveFileSpec(c.b)})
          if (PathCommonPrefix(from, to) == 2) return true;
      return false;
    }};
const Difference kRelativeDotSteps{
    "the relative path of texts with '.' or '..' steps follows the texts as written",
    [](const Case& c, const std::u16string&, const std::u16string&) { return HasDotStep(c.a) || HasDotStep(c.b); }};

std::vector<Subject> Subjects() {
  // A subject with an empty list of differences must agree with the system on every case. The
  // system's functions are called by their W names, which the #undef lines above leave alone.
  std::vector<Subject> s;
  s.push_back({"PathIsUNC",
               [](const Case& c) { return Bool(PathIsUNC(c.a)); },
               [](const Case& c) { return Bool(PathIsUNCW(W(c.a).c_str())); },
               {}});
  s.push_back({"PathIsURL",
               [](const Case& c) { return Bool(PathIsURL(c.a)); },
               [](const Case& c) { return Bool(PathIsURLW(W(c.a).c_str())); },
               {}});
  s.push_back({"PathIsUNCServer",
               [](const Case& c) { return Bool(PathIsUNCServer(c.a)); },
               [](const Case& c) { return Bool(PathIsUNCServerW(W(c.a).c_str())); },
               {}});
  s.push_back({"PathIsUNCServerShare",
               [](const Case& c) { return Bool(PathIsUNCServerShare(c.a)); },
               [](const Case& c) { return Bool(PathIsUNCServerShareW(W(c.a).c_str())); },
               {}});
  s.push_back({"PathIsRoot",
               [](const Case& c) { return Bool(PathIsRoot(c.a)); },
               [](const Case& c) { return Bool(PathIsRootW(W(c.a).c_str())); },
               {kOtherColon}});
  s.push_back({"PathSkipRoot",
               [](const Case& c) { return Number(PathSkipRoot(c.a)); },
               [](const Case& c) {
                 // The copy needs a name: the answer is a pointer into it, and the offset is taken
                 // after the call has returned.
                 const std::wstring w = W(c.a);
                 const wchar_t* r = PathSkipRootW(w.c_str());
                 return Number(r ? static_cast<std::size_t>(r - w.c_str()) : std::u16string_view::npos);
               },
               {kUncShareRoot, kOtherColon}});
  s.push_back({"PathIsSameRoot",
               [](const Case& c) { return Bool(PathIsSameRoot(c.a, c.b)); },
               [](const Case& c) { return Bool(PathIsSameRootW(W(c.a).c_str(), W(c.b).c_str())); },
               {kUncShareRoot, kOtherColon}});
  s.push_back({"PathCommonPrefix",
               [](const Case& c) { return Number(PathCommonPrefix(c.a, c.b)); },
               [](const Case& c) {
                 // The system writes the common part here, but only the returned length is
                 // compared.
                 wchar_t buf[MAX_PATH] = {};
                 return Number(static_cast<std::size_t>(PathCommonPrefixW(W(c.a).c_str(), W(c.b).c_str(), buf)));
               },
               {kTwoCharacterCommonPart}});
  s.push_back({"PathRemoveFileSpec",
               [](const Case& c) { return std::u16string(PathRemoveFileSpec(c.a)); },
               [](const Case& c) {
                 std::wstring w = W(c.a);
                 // PathRemoveFileSpecW shortens the text in place, so it gets a writable copy with
                 // a terminator of its own; U then reads up to the new end.
                 w.resize(w.size() + 1);
                 PathRemoveFileSpecW(w.data());
                 return U(w.c_str());
               },
               {kOtherColon}});
  // The order of the differences counts most here, as several can cover one input. The unasked
  // calls and the answers with foreign characters come first, so that they are not booked under a
  // rule about the shape of the path.
  s.push_back({"PathCanonicalize",
               [](const Case& c) {
                 std::u16string out;
                 // A refusal is an answer too: when both sides fail, the texts are equal and count
                 // as agreement.
                 return PathCanonicalize(c.a, out) ? out : std::u16string(u"<fails>");
               },
               [](const Case& c) {
                 // Not asked where Wine's function writes before its buffer.
                 if (CanonicalizeFaults(c.a)) return std::u16string(kNotAsked);
                 wchar_t buf[MAX_PATH + 1] = {};
                 return PathCanonicalizeW(buf, W(c.a).c_str()) ? U(buf) : std::u16string(u"<fails>");
               },
               {kNotAskedDifference, kSystemGarbage, kOtherColon, kRootKept, kRelativeClimb, kFinalDot,
                kDriveRelativeRoot, kDotsName, kDoubledFinalSeparator}});
  // Bit 0 makes the first path a directory and bit 1 the second: 0 is file to file, 1 directory to
  // file, 2 file to directory, 3 both directories.
  for (int dirs = 0; dirs < 4; ++dirs) {
    const bool fromDir = (dirs & 1) != 0, toDir = (dirs & 2) != 0;
    s.push_back({fromDir ? (toDir ? "PathRelativePathTo(dir, dir)" : "PathRelativePathTo(dir, file)")
                         : (toDir ? "PathRelativePathTo(file, dir)" : "PathRelativePathTo(file, file)"),
                 [=](const Case& c) {
                   std::u16string out;
                   return PathRelativePathTo(c.a, fromDir, c.b, toDir, out) ? out : std::u16string(u"<fails>");
                 },
                 [=](const Case& c) {
                   wchar_t buf[MAX_PATH + 1] = {};
                   return PathRelativePathToW(buf, W(c.a).c_str(), fromDir ? FILE_ATTRIBUTE_DIRECTORY : 0,
                                              W(c.b).c_str(), toDir ? FILE_ATTRIBUTE_DIRECTORY : 0)
                              ? U(buf)
                              : std::u16string(u"<fails>");
                 },
                 {kOtherColon, kUncShareRoot, kRelativeViaCommonPart, kRelativeSeparators, kRelativeDotSteps}});
  }
  return s;
}

// Paths of the shapes the library meets.
std::u16string WellFormed(std::mt19937& rng, bool withRoot) {
  // The empty root is listed twice, so 2 of 12 draws, one in six, give a relative path.
  static const std::u16string_view roots[] = {
      u"",          u"",        u"\\",          u"C:\\",     u"c:\\", u"D:", u"\\\\srv\\share", u"\\\\srv\\share\\",
      u"\\\\Srv\\", u"\\\\srv", u"\\\\?\\C:\\", u"http://h/"};
  // Four of the twelve names are "." or "..", to make climbing frequent; "a" and "A" bring in
  // differences of case.
  static const std::u16string_view names[] = {u"a", u"B",  u"x.txt", u"srv", u"share", u"a b",
                                              u".", u"..", u".",     u"..",  u"A",     u"b.c.d"};
  std::u16string p(withRoot ? roots[rng() % std::size(roots)] : std::u16string_view());
  const int steps = static_cast<int>(rng() % 5);
  for (int k = 0; k < steps; ++k) {
    // No separator goes between a drive and its first step, so "D:" with "a" becomes the
    // drive-relative "D:a", and the next step gives "D:a\b". Roots that already end in a separator
    // get no second one.
    if (!p.empty() && p.back() != u'\\' && p.back() != u'/' && !(k == 0 && p.back() == u':')) p += u'\\';
    p += names[rng() % std::size(names)];
  }
  if (steps > 0 && rng() % 3 == 0) p += u'\\';
  return p;
}

// Texts of path-like pieces in any order.
std::u16string Arbitrary(std::mt19937& rng) {
  // The single separator is listed three times among 23 pieces, so doubled separators and short
  // steps turn up often.
  static const std::u16string_view pieces[] = {u"\\", u"\\",  u"\\",    u"\\\\",  u"C:", u"c:",      u"a",     u"B",
                                               u".",  u"..",  u"srv",   u"share", u"?",  u"/",       u"x.txt", u"...",
                                               u" ",  u"ab:", u"http:", u"D",     u":",  u"\\\\?\\", u"UNC"};
  std::u16string p;
  // Nought to six pieces; nought gives the empty text.
  const int n = static_cast<int>(rng() % 7);
  for (int k = 0; k < n; ++k) p += pieces[rng() % std::size(pieces)];
  return p;
}

std::vector<Case> Corpus() {
  std::vector<Case> cases = {
      {u"", u""},
      {u"C:\\", u"C:\\"},
      {u"C:\\a\\b\\f.txt", u"C:\\a\\c\\g.txt"},
      {u"c:\\A\\b\\", u"C:\\a\\B\\c"},
      {u"C:\\a\\.\\b\\..\\c\\", u"C:\\a\\c\\"},
      {u"C:\\a\\..\\..\\b", u"C:\\b"},
      {u"C:\\a\\b\\", u"C:\\a\\"},  // to's final separator is the whole rest
      {u"\\a\\..\\..\\b", u"\\"},
      {u"\\\\srv\\share\\dir\\f.txt", u"\\\\srv\\share\\other\\"},
      {u"\\\\SRV\\Share\\dir\\", u"\\\\srv\\share\\dir\\x"},
      {u"\\\\srv\\share", u"\\\\srv\\share\\x"},
      {u"\\\\srv\\", u"\\\\srv\\share"},
      {u"\\\\srv", u"\\\\srv"},
      {u"\\\\", u"\\\\x"},
      {u"ftp://host/x", u"ftp://host/y"},
      {u"news:group/item", u"x"},
      {u"a\\b\\c", u"a\\b\\d"},
      {u"a\\..\\b", u"b"},
      {u"C:a\\b", u"C:a"},
      {u"C:\\Program Files\\Vendor\\Tool\\", u"C:\\Program Files\\Vendor\\Tool\\bin\\tool.exe"},
      {u"C:\\Users\\x\\AppData\\Roaming\\", u"D:\\Users\\x\\AppData\\Roaming\\"},
  };
  // The standard fixes the sequence of mt19937 for a given seed, so every run sees the same cases.
  // Adding a draw or a list entry changes the cases that follow.
  std::mt19937 rng(20261226);
  for (int i = 0; i < 12000; ++i) {
    // Braces evaluate from left to right, so a is drawn before b with any compiler.
    Case c{WellFormed(rng, true), WellFormed(rng, true)};
    // Half of the pairs get a common directory, which two independent draws would seldom have. For
    // a = "C:\a\x" the cut is at 4 and b starts with "C:\a\"; without a separator b starts with
    // all of a.
    if (rng() % 2 == 0) {
      const std::size_t cut = c.a.rfind(u'\\');
      c.b = (cut == std::u16string::npos ? c.a : c.a.substr(0, cut + 1)) + WellFormed(rng, false);
    }
    cases.push_back(std::move(c));
  }
  for (int i = 0; i < 12000; ++i) {
    Case c{Arbitrary(rng), Arbitrary(rng)};
    // The + 1 lets the shared start be anything from nothing to the whole of a.
    if (rng() % 3 == 0 && !c.a.empty()) c.b = c.a.substr(0, rng() % (c.a.size() + 1)) + c.b;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(ShellPathWinTest, AgreesWithTheSystemOutsideTheDocumentedDifferences) {
  std::vector<Subject> subjects = Subjects();
  const std::vector<Case> cases = Corpus();
  for (Subject& s : subjects) {
    for (const Case& c : cases) {
      const std::u16string ours = s.ours(c), theirs = s.theirs(c);
      ++s.total;
      if (ours == theirs) {
        ++s.agree;
        continue;
      }
      const Difference* why = nullptr;
      // Looked up only on a disagreement, and the search stops at the first match, so each input
      // is counted under one difference at most.
      for (const Difference& d : s.differences)
        if (d.covers(c, ours, theirs)) {
          why = &d;
          break;
        }
      if (why != nullptr) {
        ++s.explained[why->name];
      } else if (s.unexplained.size() < 12) {
        // Kept to twelve examples per subject to bound the output. One is enough to fail the test;
        // the rest show up only as a gap between the total and the printed counts.
        s.unexplained.push_back(Show(c.a) + " " + Show(c.b) + ": ours " + Show(ours) + ", system " + Show(theirs));
      }
    }
    std::printf("%-30s agrees on %5d of %5d inputs\n", s.name, s.agree, s.total);
    for (const auto& [name, count] : s.explained) std::printf("    %5d: %s\n", count, name.c_str());
    // ADD_FAILURE does not end the test, so the remaining subjects are still compared and printed.
    for (const std::string& u : s.unexplained) ADD_FAILURE() << s.name << ": " << u;
  }
}

// The mends, checked on ours whatever the system answers.
TEST(ShellPathWinTest, DocumentedDifferencesKeepTheLibrarysRule) {
  // 2 + 3 + 1 + 5 characters: the whole text is the root.
  EXPECT_EQ(PathSkipRoot(u"\\\\srv\\share"), 11u);
  EXPECT_TRUE(PathIsSameRoot(u"\\\\srv\\share", u"\\\\SRV\\share\\x"));
  EXPECT_EQ(PathCommonPrefix(u"C:", u"C:"), 2u);
  // The separator at index 2 is in both texts, so it is counted; in the line above there is none
  // to count.
  EXPECT_EQ(PathCommonPrefix(u"C:\\a", u"C:\\b"), 3u);
  std::u16string out;
  ASSERT_TRUE(PathCanonicalize(u"\\\\srv\\share\\..\\x", out));
  EXPECT_EQ(out, u"\\\\srv\\share\\x");
  // The first ".." cancels "a"; the second has nothing left to cancel and stays.
  ASSERT_TRUE(PathCanonicalize(u"a\\..\\..\\b", out));
  EXPECT_EQ(out, u"..\\b");
  ASSERT_TRUE(PathCanonicalize(u"C:\\a\\.", out));
  EXPECT_EQ(out, u"C:\\a");
}

}  // namespace
}  // namespace gat::platform
