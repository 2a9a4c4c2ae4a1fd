// The test helpers on Windows: the process environment (SetEnvironmentVariableW,
// kept in step with the C runtime's copy), temporary folders, the module file
// name and CreateProcessW with an anonymous pipe for captured output.
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <utility>

// Win32 after the helpers' own header.
#include "platform/win/windows_api.h"

namespace gat::testing {
namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One command-line argument, quoted as the C runtime's parser reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring key = Wide(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  value.resize(n);
  return Narrow(value);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring key = Wide(name);
  const std::wstring text = value ? Wide(*value) : std::wstring();
  if (!::SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr)) return false;
  // The C runtime keeps its own copy, which getenv reads.
  return ::_wputenv_s(key.c_str(), value ? text.c_str() : L"") == 0;
}

std::filesystem::path MakeTempDirectory(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (std::string(prefix) + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    if (::CreateDirectoryW(candidate.wstring().c_str(), nullptr)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::filesystem::path SelfExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return std::filesystem::path(path);
}

std::uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

Process::~Process() {
  if (Started() && !m_waited) Wait();
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (Started() && !m_waited) Wait();
    m_native = std::exchange(other.m_native, 0);
    m_outRead = std::exchange(other.m_outRead, 0);
    m_output = std::move(other.m_output);
    m_exitCode = other.m_exitCode;
    m_waited = std::exchange(other.m_waited, false);
  }
  return *this;
}

bool Process::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Environment& extraEnvironment, bool captureOutput) {
  if (Started()) return false;
  // The environment block: this process's variables, with the extra ones
  // replacing those of the same name (names compare without case).
  std::map<std::wstring, std::wstring> variables;
  auto upper = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(::towupper(c));
    return s;
  };
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      const std::wstring entry(p);
      const std::size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      variables[upper(entry.substr(0, eq))] = entry;
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extraEnvironment) variables[upper(Wide(name))] = Wide(name) + L"=" + Wide(value);
  std::wstring env;
  for (const auto& [key, entry] : variables) env += entry + L'\0';
  env += L'\0';

  std::wstring commandLine = Quote(program.wstring());
  for (const std::string& arg : args) commandLine += L" " + Quote(Wide(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (captureOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, captureOutput ? TRUE : FALSE,
                                        CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &startup, &info);
  if (writeEnd) ::CloseHandle(writeEnd);
  if (!started) {
    if (readEnd) ::CloseHandle(readEnd);
    return false;
  }
  ::CloseHandle(info.hThread);
  m_native = reinterpret_cast<std::intptr_t>(info.hProcess);
  m_outRead = reinterpret_cast<std::intptr_t>(readEnd);
  m_output.clear();
  m_exitCode = -1;
  m_waited = false;
  return true;
}

int Process::Wait() {
  if (!Started()) return -1;
  if (m_waited) return m_exitCode;
  if (m_outRead != 0) {
    HANDLE readEnd = reinterpret_cast<HANDLE>(m_outRead);
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) m_output.append(buffer, n);
    ::CloseHandle(readEnd);
    m_outRead = 0;
  }
  HANDLE process = reinterpret_cast<HANDLE>(m_native);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool got = ::GetExitCodeProcess(process, &code) != FALSE;
  ::CloseHandle(process);
  m_native = 0;
  m_waited = true;
  // An exception code (0xC0000005 and the like) is a crash, not an exit.
  m_exitCode = got && code < 0xC0000000u ? static_cast<int>(code) : -1;
  return m_exitCode;
}

void Process::Kill() {
  if (Started() && !m_waited) ::TerminateProcess(reinterpret_cast<HANDLE>(m_native), 0xC000013Au);
}

bool StartChild(Process& process, const std::string& role, const Environment& extraEnvironment, bool captureOutput) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return false;
  Environment env = extraEnvironment;
  env.emplace_back(kChildRoleVariable, role);
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  return process.Start(SelfExecutablePath(), {filter, "--gtest_brief=1"}, env, captureOutput);
}

std::optional<std::string> ChildRole() { return GetEnv(kChildRoleVariable); }

void ExitChild(int code) {
  std::fflush(stdout);
  // As _exit: no exit-time clean-up of the runtime or of loaded libraries.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace gat::testing
