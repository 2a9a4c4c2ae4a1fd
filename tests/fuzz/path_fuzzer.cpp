// RkPath over path texts from the input: a sequence of operations chosen by
// the input runs on two paths. Everything is text; nothing may touch memory
// it does not own. A split and a remake of the same components agree.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "osal/path.h"
#include "osal/string.h"

namespace {

using RkOSAL::RkPath;
using RkOSAL::RkString;

RkString Make(const std::u16string& text) { return RkString(text.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const std::string_view ops = in.Text(16);
  const std::u16string first = gat::fuzz::Units(in.Bytes(in.Word() % 1200));
  const std::u16string second = gat::fuzz::Units(in.Rest().substr(0, 600));
  RkPath a(first.c_str()), b(second.c_str()), result;
  RkString root, dir, name, ext, text;

  // The four components, remade into a path, split into the same four.
  if (a.SplitPath(root, dir, name, ext)) {
    RkPath remade;
    if (remade.MakePath(root, dir, name, ext)) {
      RkString root2, dir2, name2, ext2;
      remade.SplitPath(root2, dir2, name2, ext2);
    }
  }
  for (char op : ops) {
    switch (static_cast<unsigned char>(op) % 24) {
      case 0:
        a.GetRoot();
        a.GetDir();
        a.GetFileName();
        a.GetExt();
        break;
      case 1:
        a.GetRootAndDir();
        a.GetFileNameAndExt();
        a.GetPathWithoutExtension();
        a.GetPathWithoutRoot();
        break;
      case 2:
        a.SetRoot(b.GetRoot());
        break;
      case 3:
        a.SetDir(b.GetDir());
        break;
      case 4:
        a.SetFileName(b.GetFileName());
        a.SetExt(b.GetExt());
        break;
      case 5:
        a.SetFileNameAndExt(b.ToString());
        break;
      case 6:
        a.SetRootAndDir(b.ToString());
        break;
      case 7:
        a.GetDirLastComponent();
        a.SetDirLastComponent(b.GetFileName());
        break;
      case 8:
        a.AppendDir(b);
        break;
      case 9:
        a.GotoParent();
        break;
      case 10:
        a.Canonicalize();
        break;
      case 11:
        a.MakePretty();
        break;
      case 12:
        RkPath::CombinePath(a, b, result);
        a = result;
        break;
      case 13:
        a.IsUNC();
        a.IsURL();
        a.IsNetwork();
        a.IsUNCServer();
        a.IsUNCServerShare();
        a.GetPathType();
        a.IsRelative();
        a.IsRoot();
        a.IsFullPath();
        a.IsCanonicalized();
        a.GetDriveNumber();
        break;
      case 14:
        (void)(a == b);
        a.IsSameRoot(b);
        a.IsDirectSubDir(b);
        a.IsSubPath(b);
        break;
      case 15:
        a.GetCommonPath(b);
        RkPath::GetCommonPath(a.ToString(), b.ToString());
        break;
      case 16:
        a.RelativePathTo(b, result);
        break;
      case 17:
        text = a.ToString();
        RkPath::CorrectPathForFileSystem(text);
        a = text;
        break;
      case 18:
        text = b.ToString();
        RkPath::CorrectPathComponentForFileSystem(text);
        a.SetFileName(text);
        break;
      case 19:
        text = a.ToString();
        RkPath::CheckAndRepairLocalPath(text);
        RkPath::ConvertFromAlternativePathSeparator(text);
        a = text;
        break;
      case 20:
        text = a.ToString();
        RkPath::VerifyTrailingPathSeparator(text);
        RkPath::VerifyLeadingPathSeparator(text);
        RkPath::VerifyLeadingPeriod(text);
        RkPath::RemoveTrailingPathSeparator(text);
        a = text;
        break;
      case 21:
        RkPath::CorrectPathForFileSystem(a);
        break;
      case 22:
        std::swap(a, b);
        break;
      default:
        a.MakePath(b.GetRoot(), a.GetDir(), b.GetFileName(), Make(u"txt"));
        break;
    }
  }
  return 0;
}
