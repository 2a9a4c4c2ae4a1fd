// End-to-end support on Windows, the host side: the pretend host executable
// (a program whose version resource names the product) and the sample host
// run from a scratch folder with gatracker.dll beside it.
#include <windows.h>

#include <string>

#include "e2e_support.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

// Runs a command line in dir and returns its exit code.
int Run(std::wstring commandLine, const fs::path& dir) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.wstring().c_str(),
                        &startup, &process)) {
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

fs::path PrepareHostExecutable(const fs::path& dir) {
  const fs::path exe = dir / "e2e-host.exe";
  fs::copy_file(FromUnix(GAT_E2E_HOST_STUB), exe, fs::copy_options::overwrite_existing);
  return exe;
}

int RunSampleHost(const fs::path& dir, const Collector&) {
  fs::copy_file(FromUnix(GAT_SAMPLE_HOST_BINARY), dir / "gat-sample-host.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(FromUnix(GAT_LIBRARY_FILE), dir / "gatracker.dll", fs::copy_options::overwrite_existing);
  return Run(L"\"" + (dir / "gat-sample-host.exe").wstring() + L"\" --linger-ms 500", dir);
}

}  // namespace gat::testing
