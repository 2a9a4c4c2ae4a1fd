// The registry's conditional write on Windows: the named mutex it shares
// with every process carries rights of its own, so that whoever made it
// first (an elevated process, say) never keeps the other users out.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/registry_win.h"
#include "platform/win/windows_api.h"
#include <aclapi.h>
#include <sddl.h>

namespace gat::platform {
namespace {

TEST(RegistryWinTest, TheSharedMutexLetsEveryUserWaitAndRelease) {
  HANDLE mutex = win::OpenSetIfAbsentMutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(::WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0) << "the rights asked for include waiting";
  EXPECT_TRUE(::ReleaseMutex(mutex));
  // Opened again as any user may: to read its rights.
  HANDLE reader = ::OpenMutexW(READ_CONTROL, FALSE, L"Global\\gatracker-registry-set-if-absent");
  if (reader == nullptr) reader = ::OpenMutexW(READ_CONTROL, FALSE, L"Local\\gatracker-registry-set-if-absent");
  ASSERT_NE(reader, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(::GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring sddl(text);
  ::LocalFree(text);
  ::LocalFree(descriptor);
  ::CloseHandle(reader);
  ::CloseHandle(mutex);
  // Everyone: SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL (the default
  // rights name only the creator, the system and the administrators).
  EXPECT_NE(sddl.find(L"0x120001;;;WD"), std::wstring::npos) << std::string(sddl.begin(), sddl.end());
}

}  // namespace
}  // namespace gat::platform
