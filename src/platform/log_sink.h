#pragma once
// The diagnostic log: where the trace hook (text/trace.h) writes once a user
// asks for it ("Debug=1" in the settings, GATRACKER_DEBUG=1 in the
// environment). Off, nothing here runs and nothing is written.
//
// On, every traced line is stamped (UTC time, thread id, level) and queued
// by the thread that traced it; one writer thread of the library appends
// the queued lines to the log file and echoes them to the developer's
// console, so that no host thread waits for a file or a console. The file is
// <folder><product>.log; when it passes kDiagnosticLogRotateBytes it is
// renamed to <product>.1.log (replacing the one before) and a new file
// starts, so that a product's logs never take more than twice that. The
// queue holds at most kDiagnosticLogQueueBytes of text; lines beyond it are
// dropped and their number written once there is room again.
//
// A backend provides the folder, the switch in the environment, the file
// and the console; log_sink.cpp is the portable writer over them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gat::platform {

inline constexpr std::uint64_t kDiagnosticLogRotateBytes = 1u << 20;
inline constexpr std::size_t kDiagnosticLogQueueBytes = 1u << 20;

// ---- what each backend provides ----

// The folder of the logs, ending in the platform's separator: POSIX
// $XDG_STATE_HOME/gatracker/ (an absolute $XDG_STATE_HOME, else
// $HOME/.local/state/gatracker/); Windows %LOCALAPPDATA%\gatracker\ (the
// variable, else the shell's local application data folder). Empty when
// there is none. Nothing is created.
std::u16string DiagnosticLogFolder();

// True when the environment variable GATRACKER_DEBUG is "1".
bool DiagnosticSwitchInEnvironment();

// The developer's console: POSIX standard error, when it is a terminal
// (always when always is true); Windows OutputDebugStringW (where a
// debugger or a viewer of debug output shows it). line has no line end.
void EchoDiagnosticLine(std::u16string_view line, bool always) noexcept;

// A file that is only appended to, shared with other processes that append
// to it (each Append lands whole at the end).
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Opens path for appending, creating it and its missing folders (private
  // to the user where the system has such modes). Null on failure.
  static std::unique_ptr<LogFile> Open(const std::u16string& path);
  virtual bool Append(std::string_view bytes) = 0;
  // The file's size now (0 when it cannot be read).
  virtual std::uint64_t Size() = 0;
  // Renames the file to renamed (replacing it) and opens a new, empty file
  // at the original path. False when no file could be opened afterwards.
  virtual bool Rotate(const std::u16string& renamed) = 0;
};

// ---- the portable writer (log_sink.cpp) ----

// Starts the log of this process for product (its file name: the name as
// it is, with "_" for each character no file name may hold, / \ : * ? " < >
// | and controls; "gatracker" when empty), installs it as the trace hook's sink
// and writes the log's path as its first line, also to the console whatever
// it is. Later calls return the path of the running log. Empty when no
// folder is known or the file cannot be opened (tracing stays off).
std::u16string StartDiagnosticLog(std::u16string_view product);
// The running log's path; empty while it is off.
std::u16string DiagnosticLogPath();
// Waits until the lines queued before the call are written, at most limitMs.
// Returns at once while the log is off or paused.
void FlushDiagnosticLog(std::uint32_t limitMs) noexcept;
// Lets the writer end once it has written what is queued (within limitMs);
// the log stays on, later lines wait in its queue, and the next
// StartDiagnosticLog starts a writer again. The tracker pauses it at its
// stop, so that no thread of the library is left running once the host has
// released the tracker (on Windows a running library thread keeps the DLL
// loaded). Any thread but the writer's.
void PauseDiagnosticLog(std::uint32_t limitMs) noexcept;
// Ends the writer (what is queued is written first, within limitMs) and
// takes the sink away; a later StartDiagnosticLog starts anew. Also run at
// the library's unload. Any thread but the writer's.
void StopDiagnosticLog(std::uint32_t limitMs) noexcept;

}  // namespace gat::platform
