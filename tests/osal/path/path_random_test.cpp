// A seeded random driver: path-like texts of every shape, fed through every
// operation. Run under AddressSanitizer and UBSan it shows that no input
// makes the class read or write out of bounds; the checks below are the
// properties that hold for any text.
#include <gtest/gtest.h>

#include <random>

#include "osal/path.h"
#include "path_test_util.h"
#include "text/shell_path.h"

namespace RkOSAL {
namespace {

class TextSource {
 public:
  explicit TextSource(std::uint32_t seed) : rng_(seed) {}

  RkString Next() {
    static constexpr RkWChar kAlphabet[] = {
        RK_WTEXT('\\'), RK_WTEXT('\\'), RK_WTEXT('\\'), RK_WTEXT('/'), RK_WTEXT('/'), RK_WTEXT(':'),  RK_WTEXT('.'),
        RK_WTEXT('.'),  RK_WTEXT('.'),  RK_WTEXT('a'),  RK_WTEXT('b'), RK_WTEXT('C'), RK_WTEXT('z'),  RK_WTEXT(' '),
        RK_WTEXT('?'),  RK_WTEXT('*'),  RK_WTEXT('<'),  RK_WTEXT('|'), RK_WTEXT('"'), RK_WTEXT('\t'), 0x01,
        0x7F,           0x4E2D,         0xD800,         0xFFFF,        RK_WTEXT('0'), RK_WTEXT('+'),  RK_WTEXT('\0')};
    static constexpr const RkWChar* kPieces[] = {
        RK_WTEXT("C:"),     RK_WTEXT("c:\\"),  RK_WTEXT("\\\\"),     RK_WTEXT("\\\\srv\\share"),
        RK_WTEXT("ftp://"), RK_WTEXT("news:"), RK_WTEXT(".."),       RK_WTEXT("\\..\\"),
        RK_WTEXT(".\\"),    RK_WTEXT("\\.\\"), RK_WTEXT("://"),      RK_WTEXT("\\\\?\\"),
        RK_WTEXT("x.txt"),  RK_WTEXT("1:"),    RK_WTEXT("upnp://h/")};
    std::uniform_int_distribution<int> length(0, rng_() % 8 == 0 ? 320 : 40);
    std::uniform_int_distribution<int> pick(0, 99);
    RkString text;
    const int n = length(rng_);
    while (text.GetLength() < n) {
      if (pick(rng_) < 25) {
        text += kPieces[rng_() % std::size(kPieces)];
      } else {
        const RkWChar c = kAlphabet[rng_() % std::size(kAlphabet)];
        text = text + RkString(&c, 1);  // keeps embedded NULs
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// Root, directory, file name and extension read one by one give the text
// back (for local paths, the text after separator repair).
void CheckLosslessSplit(const RkString& text) {
  const RkPath p(text);
  RkString expected(p.ToString());
  if (!p.IsUNC() && !p.IsURL()) {
    RkPath::CheckAndRepairLocalPath(expected);
  } else if (gat::platform::PathIsUNCServerShare(Utf16({text.c_str(), static_cast<std::size_t>(text.GetLength())}))) {
    expected += RkPath::PathSeparator;  // a server-share text gains its directory "\"
  }
  const RkString joined =
      RkPath(text).GetRoot() + RkPath(text).GetDir() + RkPath(text).GetFileName() + RkPath(text).GetExt();
  EXPECT_EQ(U8(joined), U8(expected)) << "text " << U8(text);
}

// MakePath step by step with the public and private text helpers, as a
// reference for the one-pass composition.
bool ReferenceMakePath(RkString r, RkString d, RkString f, RkString e, RkString& text) {
  RkPathTestPeer::TrimTrailingSpaces(d);
  RkPath::VerifyTrailingPathSeparator(d);
  if (!r.IsEmpty()) {
    if (d.IsEmpty()) {
      d = RkPath::PathSeparator;
    } else {
      RkPath::VerifyLeadingPathSeparator(d);
    }
    RkPathTestPeer::VerifyRootColon(r);
    if (RkPath(r).IsUNC() && r[r.GetLength() - 1] == RK_WTEXT('\\')) RkPath::RemoveTrailingPathSeparator(r);
  }
  RkPath::VerifyLeadingPeriod(e);
  bool result = true;
  RkString& last = e.IsEmpty() ? f : e;
  if (!last.IsEmpty() && last[last.GetLength() - 1] == RK_WTEXT(' ')) result = false;
  last.TrimRight();
  text = RkPath(r + d + f + e).ToString();
  return result;
}

RkString WithoutNuls(RkString s) {
  s.Remove(RK_WTEXT('\0'));
  return s;
}

TEST(RkPathRandomTest, MakePathFollowsItsSteps) {
  TextSource source(4242);
  for (int round = 0; round < 5000; ++round) {
    const RkString r = WithoutNuls(source.Next()), d = WithoutNuls(source.Next());
    const RkString f = WithoutNuls(source.Next()), e = WithoutNuls(source.Next());
    RkString expected;
    const bool expected_result = ReferenceMakePath(r, d, f, e, expected);
    RkPath p;
    EXPECT_EQ(p.MakePath(r, d, f, e), expected_result);
    ASSERT_EQ(U8(p.ToString()), U8(expected)) << U8(r) << " | " << U8(d) << " | " << U8(f) << " | " << U8(e);
  }
}

TEST(RkPathRandomTest, EveryOperationOnRandomTexts) {
  TextSource source(20261223);
  for (int round = 0; round < 20000; ++round) {
    const RkString text = source.Next();
    const RkString other = source.Next();
    SCOPED_TRACE(U8(text) + " | " + U8(other));

    CheckLosslessSplit(text);

    RkPath p(text);
    const RkPath q(other);
    EXPECT_EQ(p.ToString().GetLength() - text.GetLength(), RkPathTestPeer::PathIsValidDriveLetter(text) ? 1 : 0);
    (void)p.GetRootAndDir();
    (void)p.GetFileNameAndExt();
    (void)p.GetPathWithoutExtension();
    (void)p.GetPathWithoutRoot();
    (void)p.HasRoot();
    (void)p.GetPathType();
    (void)p.IsRoot();
    (void)p.IsDirectory();
    (void)p.IsFullPath();
    (void)p.IsUNCServer();
    (void)p.IsUNCServerShare();
    (void)p.GetDriveNumber();
    (void)p.GetDirLastComponent();
    (void)p.IsSameRoot(q);
    (void)p.IsSubPath(q);
    (void)p.IsDirectSubDir(q);
    (void)(p == q);
    EXPECT_TRUE(p == RkPath(p));

    const RkString common = p.GetCommonPath(q);
    EXPECT_LE(common.GetLength(), p.ToString().GetLength() + 1);
    RkPath relative;
    if (p.RelativePathTo(q, relative)) {
      EXPECT_FALSE(relative.IsEmpty());
    }

    // Canonicalising is idempotent, unless the new text splits differently
    // (UNC texts with empty server names; a relative directory whose first
    // remaining step looks like a drive, "a\..\C:x\").
    RkPath edited(p);
    if (edited.Canonicalize() && !edited.IsUNC() && RkPath(edited.ToString()).GetRoot() == p.GetRoot()) {
      const RkPath once(edited.ToString());
      RkPath twice(once);
      twice.Canonicalize();
      EXPECT_EQ(U8(twice.ToString()), U8(once.ToString()));
    }
    RkPath parent(p);
    parent.GotoParent();
    edited = p;
    edited.MakePretty();
    edited = p;
    edited.AppendDir(q);
    edited = p;
    edited.AppendDir(other);
    edited = p;
    edited.SetDirLastComponent(other);
    edited = p;
    edited.SetFileNameAndExt(other);
    edited.SetRootAndDir(other);
    RkPath combined;
    RkPath::CombinePath(p, q, combined);
    edited.MakePath(other, text, other, text);
    (void)edited.GetFileName();

    RkString s(text);
    RkPath::CorrectPathForFileSystem(s);
    s = text;
    RkPath::CorrectPathComponentForFileSystem(s);
    s = text;
    RkPath::CheckAndRepairLocalPath(s);
    s = text;
    RkPath::ConvertFromAlternativePathSeparator(s);
    s = text;
    RkPath::RemoveTrailingPathSeparator(s);
    RkPath::VerifyLeadingPeriod(s);
    RkPath::VerifyLeadingPathSeparator(s);
    RkPath::VerifyTrailingPathSeparator(s);
    RkPathTestPeer::TrimTrailingDots(s);
    s = text;
    RkPathTestPeer::TrimTrailingSpaces(s);
    s = text;
    RkPathTestPeer::VerifyRootColon(s);
    RkPath corrected(p);
    RkPath::CorrectPathForFileSystem(corrected);
    (void)RkPath::GetDriveNumberFromRoot(text);
  }
}

}  // namespace
}  // namespace RkOSAL
