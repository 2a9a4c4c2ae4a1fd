// The test helpers on Windows: the process environment (_wputenv_s, which
// keeps the C runtime's copy and the system's block alike), a private folder
// in GetTempPathW, GetModuleFileNameW, CreateProcessW with a pipe for the
// captured output, and GetExitCodeProcess. Texts cross as UTF-8.
#include "support/test_platform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <random>

namespace gat::testing {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

bool SameName(std::wstring_view entry, const std::wstring& name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                                TRUE) == CSTR_EQUAL;
}

// This process's environment block with the extra variables set.
std::wstring EnvironmentBlock(const Environment& extra) {
  std::vector<std::wstring> names;
  for (const auto& [name, value] : extra) names.push_back(Wide(name));
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e != 0; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      bool replaced = false;
      for (const std::wstring& name : names) replaced = replaced || SameName(entry, name);
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : extra) block.append(Wide(name) + L"=" + Wide(value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

// Exit codes of a process that did not exit by itself: NTSTATUS failure
// values (a crash) and the code Kill gives.
constexpr DWORD kKilledExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT
bool EndedByExiting(DWORD code) { return code < 0xC0000000u; }

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wideName = Wide(name);
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(size);
  return Narrow(value);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = Wide(name);
  if (wideName.empty() || wideName.find(L'=') != std::wstring::npos) return false;
  // The C runtime's copy (an empty value removes the variable there), then
  // the system's block, which also holds an empty value.
  const std::wstring wideValue = value ? Wide(*value) : std::wstring();
  ::_wputenv_s(wideName.c_str(), wideValue.c_str());
  return ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr) != 0 ||
         (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
}

std::filesystem::path MakeTempDirectory(std::string_view prefix) {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return {};
  std::random_device seed;
  std::mt19937 rng(seed() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
  for (int attempt = 0; attempt < 64; ++attempt) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L"%08x", static_cast<unsigned>(rng()));
    const std::wstring path = std::wstring(base) + Wide(prefix) + suffix;
    // The user's temporary folder is the user's own; a new folder inherits
    // its access rights.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return std::filesystem::path(path);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::filesystem::path SelfExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
    if (buffer.size() >= 32768) return {};
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

std::uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

void ExitCurrentThread() { ::ExitThread(0); }

bool ExitCurrentThreadUnwinds() { return false; }

bool ThreadIsBlocked(std::uint32_t threadId) {
  static std::mutex lock;
  static std::map<std::uint32_t, ULONGLONG> firstAsked;
  std::lock_guard<std::mutex> guard(lock);
  const ULONGLONG now = ::GetTickCount64();
  const ULONGLONG first = firstAsked.try_emplace(threadId, now).first->second;
  return now - first >= 100;
}

std::string SystemThreadName(std::uint32_t threadId) {
  // GetThreadDescription exists from Windows 10 1607 on; looked up at run time.
  using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (describe == nullptr) return {};
  HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return {};
  PWSTR text = nullptr;
  std::string name;
  if (SUCCEEDED(describe(thread, &text)) && text != nullptr) {
    name = Narrow(text);
    ::LocalFree(text);
  }
  ::CloseHandle(thread);
  return name;
}

Process::~Process() {
  if (Started() && !m_waited) Wait();
  if (Started()) ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (Started() && !m_waited) Wait();
    if (Started()) ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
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
  std::wstring commandLine = QuoteArgument(program.wstring());
  for (const std::string& arg : args) commandLine += L" " + QuoteArgument(Wide(arg));
  std::wstring environment = EnvironmentBlock(extraEnvironment);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  if (captureOutput) {
    if (!::CreatePipe(&outRead, &outWrite, &inheritable, 0)) return false;
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
  startup.hStdOutput = captureOutput ? outWrite : InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
  CloseIfOpen(startup.hStdInput);
  CloseIfOpen(startup.hStdOutput);
  CloseIfOpen(startup.hStdError);
  if (!started) {
    CloseIfOpen(outRead);
    return false;
  }
  ::CloseHandle(info.hThread);
  m_native = reinterpret_cast<std::intptr_t>(info.hProcess);
  m_outRead = reinterpret_cast<std::intptr_t>(outRead);
  m_output.clear();
  m_exitCode = -1;
  m_waited = false;
  return true;
}

int Process::Wait() {
  if (!Started()) return -1;
  if (m_waited) return m_exitCode;
  if (m_outRead != 0) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(m_outRead);
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) m_output.append(buffer, n);
    ::CloseHandle(pipe);
    m_outRead = 0;
    // The C runtime writes "\n" to a pipe in text mode as "\r\n": the output
    // reads as the program wrote it.
    std::string lf;
    lf.reserve(m_output.size());
    for (std::size_t i = 0; i < m_output.size(); ++i)
      if (!(m_output[i] == '\r' && i + 1 < m_output.size() && m_output[i + 1] == '\n')) lf.push_back(m_output[i]);
    m_output = std::move(lf);
  }
  const HANDLE process = reinterpret_cast<HANDLE>(m_native);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  m_waited = true;
  m_exitCode = ::GetExitCodeProcess(process, &code) && EndedByExiting(code) ? static_cast<int>(code) : -1;
  return m_exitCode;
}

void Process::Kill() {
  if (Started() && !m_waited) ::TerminateProcess(reinterpret_cast<HANDLE>(m_native), kKilledExitCode);
}

void ExitChild(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // As _exit: no clean-up of the process's own runs.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

}  // namespace gat::testing
