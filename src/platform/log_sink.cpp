// The diagnostic log's writer: a queue filled by the trace hook's sink on
// any thread, one writer thread that empties it into the file and the
// console, rotation at kDiagnosticLogRotateBytes.
#include "platform/log_sink.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/library_lifetime.h"
#include "platform/process_fork.h"
#include "platform/thread.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"

namespace gat::platform {
namespace {

constexpr std::uint32_t kWriterIdleWaitMs = 1000;
constexpr std::uint32_t kUnloadStopLimitMs = 1000;
constexpr std::u16string_view kFileSuffix = u".log";
constexpr std::u16string_view kRotatedSuffix = u".1.log";

struct QueuedLine {
  std::int64_t micros = 0;
  std::uint32_t threadId = 0;
  int level = 0;
  std::u16string text;
};

// One start of the log. Never freed: a thread that loaded the pointer just
// before a stop may still append to it (the writer is gone by then, so the
// line is simply never written).
struct LogState {
  std::mutex lock;  // guards queue, queuedBytes, lost
  std::deque<QueuedLine> queue;
  std::size_t queuedBytes = 0;
  std::uint64_t lost = 0;
  std::atomic<std::uint64_t> enqueued{0};
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};    // the writer ends once it has written what is queued
  std::atomic<bool> writing{false};  // a writer was started and not paused
  Event wake;
  Thread thread;                  // the writer, while there is one (under g_startLock)
  std::unique_ptr<LogFile> file;  // the writer's
  std::u16string path;
  std::u16string rotated;
  TraceSink previousSink = nullptr;
};

std::mutex g_startLock;  // serialises starts and stops
std::atomic<LogState*> g_state{nullptr};
// The states of stopped logs, kept (reachable) for the threads that may
// still hold them; one per stop, so only a process that restarts its log
// (tests) has more than one.
std::mutex g_retiredLock;
auto* g_retired = new std::vector<LogState*>;

// Frees the retired states when the library is unloaded, or the process
// ends, with none of its threads left: no tracker thread holds the library
// (platform/library_lifetime.h) and every retired writer has ended, so that
// loading and unloading the library leaks nothing. Otherwise they stay.
struct RetiredRelease {
  ~RetiredRelease() {
    if (ProcessIsExiting() || LibraryHeld() || g_state.load(std::memory_order_acquire) != nullptr) return;
    std::lock_guard<std::mutex> guard(g_retiredLock);
    for (LogState* state : *g_retired) {
      if (state->thread) return;  // a writer that did not end in time
    }
    for (LogState* state : *g_retired) delete state;
    delete std::exchange(g_retired, nullptr);  // a later stop keeps its state for good
  }
} g_retiredRelease;

// "2027-01-04T02:59:01.123Z" for microseconds since 1970 (UTC).
std::u16string UtcStamp(std::int64_t micros) {
  const std::int64_t ms = micros / 1000;
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return U16FormatString(u"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year), static_cast<int>(month),
                         static_cast<int>(day), static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                         static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
}

// The stamped lines of one trace: a text of several lines (the machine
// report) gives one stamped line each, blank lines left out.
void AppendFormatted(const QueuedLine& line, std::string& bytes) {
  const std::u16string prefix = U16FormatString(u"%s %5u %s ", UtcStamp(line.micros).c_str(), line.threadId,
                                                line.level <= kTraceError ? u"error" : u"info ");
  std::u16string_view rest = line.text;
  do {
    const std::size_t end = rest.find(u'\n');
    std::u16string_view part = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    while (!part.empty() && (part.back() == u'\r' || part.back() == u' ')) part.remove_suffix(1);
    if (part.empty() && !line.text.empty()) continue;
    const std::u16string text = prefix + std::u16string(part);
    EchoDiagnosticLine(text, false);
    bytes += Utf16ToUtf8(text);
    bytes += '\n';
  } while (!rest.empty());
}

void Enqueue(LogState& state, int level, std::u16string_view text) {
  QueuedLine line{UnixTimeMicros(), CurrentThreadId(), level, std::u16string(text)};
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.queuedBytes + text.size() * 2 > kDiagnosticLogQueueBytes) {
      ++state.lost;
      return;
    }
    state.queuedBytes += text.size() * 2;
    state.queue.push_back(std::move(line));
    state.enqueued.fetch_add(1, std::memory_order_release);
  }
  state.wake.Set();
}

void Sink(int level, std::u16string_view line) noexcept {
  LogState* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr || state->stop.load(std::memory_order_relaxed)) return;
  try {
    Enqueue(*state, level, line);
  } catch (...) {
    // Out of memory: the line is not written.
  }
}

// Writes what is queued: the file gets the lines in one append, the console
// each line.
void WriteQueued(LogState& state) {
  std::deque<QueuedLine> lines;
  std::uint64_t lost = 0;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    lines.swap(state.queue);
    state.queuedBytes = 0;
    lost = std::exchange(state.lost, 0);
  }
  if (lost > 0) {
    lines.push_back({UnixTimeMicros(), CurrentThreadId(), kTraceError,
                     U16FormatString(u"Diagnostic log: %I64u lines lost (the queue was full)",
                                     static_cast<unsigned long long>(lost))});
  }
  if (lines.empty()) return;
  std::string bytes;
  for (const QueuedLine& line : lines) AppendFormatted(line, bytes);
  if (state.file) {
    state.file->Append(bytes);
    if (state.file->Size() >= kDiagnosticLogRotateBytes) state.file->Rotate(state.rotated);
  }
  state.written.fetch_add(lines.size() - (lost > 0 ? 1 : 0), std::memory_order_release);
}

std::uint32_t WriterRoutine(void* argument) {
  auto& state = *static_cast<LogState*>(argument);
  SetCurrentThreadName(u"gatracker diagnostic log");
  for (;;) {
    const bool ending = state.stop.load(std::memory_order_acquire) || state.pause.load(std::memory_order_acquire);
    try {
      WriteQueued(state);
    } catch (...) {
      // Out of memory: these lines are lost, the next ones are tried.
    }
    if (ending) break;
    state.wake.Wait(kWriterIdleWaitMs);
  }
  if (state.stop.load(std::memory_order_acquire)) state.file.reset();
  return 0;
}

// Starts a writer for state unless one runs (under g_startLock). One that
// is still ending after a pause is waited for first.
bool EnsureWriter(LogState& state) {
  if (state.thread) {
    if (!state.pause.load(std::memory_order_acquire)) return true;
    if (state.thread.Wait(kUnloadStopLimitMs) != kWaitObject0) return false;
    state.thread.Close();
  }
  state.pause.store(false, std::memory_order_release);
  state.thread = Thread::CreateSuspended(&WriterRoutine, &state);
  if (!state.thread || !state.thread.Resume()) return false;
  state.writing.store(true, std::memory_order_release);
  return true;
}

// The product's name as the log's file name: as it is, but for the
// characters no file name may hold on either system (/ \ : * ? " < > | and
// controls, each "_"), at most 64 units, without trailing dots and blanks
// (Windows drops them); "gatracker" when nothing is left.
std::u16string LogFileName(std::u16string_view product) {
  std::u16string name;
  for (char16_t c : product.substr(0, 64)) {
    const bool bad = c < 0x20 || c == 0x7F || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos;
    name.push_back(bad ? u'_' : c);
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  const std::size_t first = name.find_first_not_of(u' ');
  name.erase(0, first == std::u16string::npos ? name.size() : first);
  return name.empty() ? std::u16string(u"gatracker") : name;
}

// In the child of a fork the writer stayed in the parent: the child lets go
// of the parent's log (never freed, its lock perhaps held by a parent
// thread) so that its own tracker starts a log of its own.
void ForgetParentLogInChild() noexcept {
  new (&g_startLock) std::mutex;
  new (&g_retiredLock) std::mutex;
  if (LogState* parents = g_state.exchange(nullptr, std::memory_order_acq_rel)) {
    SetTraceSink(parents->previousSink);
    if (g_retired != nullptr) g_retired->push_back(parents);  // reachable; the vector has room, see StartDiagnosticLog
  }
}

}  // namespace

std::u16string StartDiagnosticLog(std::u16string_view product) {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (LogState* running = g_state.load(std::memory_order_acquire)) {
    EnsureWriter(*running);
    return running->path;
  }
  try {
    const std::u16string folder = DiagnosticLogFolder();
    if (folder.empty()) return {};
    const std::u16string name = LogFileName(product);
    auto state = std::make_unique<LogState>();
    state->path = folder + name + std::u16string(kFileSuffix);
    state->rotated = folder + name + std::u16string(kRotatedSuffix);
    state->file = LogFile::Open(state->path);
    state->wake = Event::Create(EventReset::kAuto, false);
    if (!state->file || !state->wake) return {};
    const std::u16string banner = U16FormatString(u"gatracker diagnostic log: %s", state->path.c_str());
    EchoDiagnosticLine(banner, true);
    LogState* started = state.release();
    g_state.store(started, std::memory_order_release);
    started->previousSink = SetTraceSink(&Sink);
    Enqueue(*started, kTraceInfo, banner);
    EnsureWriter(*started);  // without one, the lines wait for the next start
    static std::once_flag atUnload;
    std::call_once(atUnload, [] {
      // A Win32 DLL has no such point: there the writer is paused at every
      // tracker's stop, so that no thread of the library keeps it loaded.
      RegisterProcessExitHandler([] { StopDiagnosticLog(kUnloadStopLimitMs); });
      RegisterForkChildHandler(&ForgetParentLogInChild);
    });
    {
      // Room for this state's retirement, so that neither a stop nor a
      // fork's child allocates for it.
      std::lock_guard<std::mutex> retired(g_retiredLock);
      if (g_retired != nullptr) g_retired->reserve(g_retired->size() + 2);
    }
    return started->path;
  } catch (...) {
    return {};
  }
}

std::u16string DiagnosticLogPath() {
  LogState* state = g_state.load(std::memory_order_acquire);
  return state != nullptr ? state->path : std::u16string();
}

void FlushDiagnosticLog(std::uint32_t limitMs) noexcept {
  LogState* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr || !state->writing.load(std::memory_order_acquire)) return;
  const std::uint64_t target = state->enqueued.load(std::memory_order_acquire);
  state->wake.Set();
  const std::uint64_t deadline = TickCount64() + limitMs;
  while (state->written.load(std::memory_order_acquire) < target && TickCount64() < deadline) SleepMs(1);
}

void PauseDiagnosticLog(std::uint32_t limitMs) noexcept {
  std::lock_guard<std::mutex> guard(g_startLock);
  LogState* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr || !state->thread) return;
  state->writing.store(false, std::memory_order_release);
  state->pause.store(true, std::memory_order_release);
  state->wake.Set();
  if (state->thread.Wait(limitMs) == kWaitObject0) state->thread.Close();
}

void StopDiagnosticLog(std::uint32_t limitMs) noexcept {
  // No lock that the writer takes is taken here: at a process's exit the
  // system may have ended the writer while it held one.
  std::unique_lock<std::mutex> guard(g_startLock, std::try_to_lock);
  LogState* state = g_state.exchange(nullptr, std::memory_order_acq_rel);
  if (state == nullptr) return;
  try {
    std::lock_guard<std::mutex> retired(g_retiredLock);
    if (g_retired != nullptr) g_retired->push_back(state);
  } catch (...) {
  }
  SetTraceSink(state->previousSink);
  state->writing.store(false, std::memory_order_release);
  state->stop.store(true, std::memory_order_release);
  state->wake.Set();
  // An ended writer's handle goes; one still writing keeps it (and the
  // state) for good. The file is closed by the writer, or here when the log
  // was paused (no writer), so that nothing holds it open afterwards.
  if (!state->thread) {
    if (guard.owns_lock()) state->file.reset();
  } else if (state->thread.Wait(limitMs) == kWaitObject0) {
    state->thread.Close();
  }
}

}  // namespace gat::platform
