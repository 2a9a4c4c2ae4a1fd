// A host built against the installed headers and library only: it uses the
// exported string and path classes and the tracker's entry points.
#include <cstdio>
#include <cstring>

#include "osal/critical_section.h"
#include "osal/path.h"
#include "osal/string.h"
#include "tracker/tracker.h"

int main() {
  RkOSAL::RkString text(u"consumer");
  text += u" linked";
  RkOSAL::RkPath path(u"C:\\Programs\\Host\\host.exe");
  if (text.GetLength() != 15 || path.GetFileNameAndExt() != RkOSAL::RkString(u"host.exe")) {
    std::puts("unexpected string or path result");
    return 1;
  }
  {
    RkOSAL::RkCriticalSection lock;
    RkOSAL::RkCriticalSectionLock scoped(lock, 1);
  }
  // No install.cfg beside this program: the tracker starts no thread.
  GA::ITracker* tracker = GetGAInstance();
  if (tracker == nullptr || tracker->GetVersion() != 0x03050000u) {
    std::puts("unexpected tracker");
    return 1;
  }
  DestroyGAInstance();
  std::puts("consumer linked");
  return 0;
}
