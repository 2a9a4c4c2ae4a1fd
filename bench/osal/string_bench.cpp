// RkString side by side with std::u16string and, when Qt 5 is available,
// QString: copying a shared 100-character string, appending to 10,000
// characters, Format of "%s=%d", Find, Replace, Tokenize, 8 threads
// copying shared strings and 8 threads making new ones (the string pools
// and their lock). After the runs a summary prints, per operation,
// RkString's time as a ratio to each peer (below 1: RkString is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "osal/string.h"
#include "support/ratio_reporter.h"
#include "text/wformat.h"

#if defined(GAT_BENCH_HAVE_QT)
#include <QString>
#include <QStringList>
#endif

namespace {

using RkOSAL::RkString;

const std::u16string kHundred = [] {
  std::u16string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
  return s;
}();

// A 1,000-character text with 50 "ab" pairs and the needle near its end.
const std::u16string kHaystack = [] {
  std::u16string s;
  for (int i = 0; i < 50; ++i) s += u"ab" + std::u16string(17, static_cast<char16_t>(u'c' + i % 20)) + u" ";
  s.replace(s.size() - 12, 6, u"needle");
  return s;
}();

const std::u16string kCsv = [] {
  std::u16string s;
  for (int i = 0; i < 100; ++i) s += (i ? u"," : u"") + std::u16string(u"item") + static_cast<char16_t>(u'0' + i % 10);
  return s;
}();

// --- copy -----------------------------------------------------------------------

void Copy100_RkString(benchmark::State& state) {
  const RkString source(kHundred.c_str());
  for (auto _ : state) {
    RkString copy(source);
    benchmark::DoNotOptimize(copy.c_str());
  }
}
void Copy100_u16string(benchmark::State& state) {
  const std::u16string source = kHundred;
  for (auto _ : state) {
    std::u16string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

// --- append -----------------------------------------------------------------------

void Append10k_RkString(benchmark::State& state) {
  for (auto _ : state) {
    RkString s;
    for (int i = 0; i < 10000; ++i) s += u'x';
    benchmark::DoNotOptimize(s.c_str());
  }
}
void Append10k_u16string(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < 10000; ++i) s += u'x';
    benchmark::DoNotOptimize(s.data());
  }
}

// --- format -----------------------------------------------------------------------

void Format_RkString(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    RkString s;
    s.Format(u"%s=%d", u"timeout", ++n);
    benchmark::DoNotOptimize(s.c_str());
  }
}
void Format_u16string(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    std::u16string s = gat::platform::U16FormatString(u"%s=%d", u"timeout", ++n);
    benchmark::DoNotOptimize(s.data());
  }
}

// The same text as a C++ program writes it without a format: std::to_string
// and concatenation (widened to UTF-16), and the C library's swprintf into a
// buffer, then a string.
void Format_ToString(benchmark::State& state) {
  int n = 0;
  const char16_t* name = u"timeout";
  for (auto _ : state) {
    const std::string digits = std::to_string(++n);
    std::u16string s(name);
    s += u'=';
    s.append(digits.begin(), digits.end());
    benchmark::DoNotOptimize(s.data());
  }
}
void Format_swprintf(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    wchar_t buffer[64];
    const int length = std::swprintf(buffer, 64, L"%ls=%d", L"timeout", ++n);
    std::wstring s(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    benchmark::DoNotOptimize(s.data());
  }
}

// --- find -------------------------------------------------------------------------

void Find_RkString(benchmark::State& state) {
  const RkString s(kHaystack.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.Find(u"needle"));
}
void Find_u16string(benchmark::State& state) {
  const std::u16string s = kHaystack;
  for (auto _ : state) benchmark::DoNotOptimize(s.find(u"needle"));
}

// --- replace: a fresh copy of the text each time, every "ab" becomes "xyz" ---------

void Replace_RkString(benchmark::State& state) {
  const RkString source(kHaystack.c_str());
  for (auto _ : state) {
    RkString s(source);
    benchmark::DoNotOptimize(s.Replace(u"ab", u"xyz"));
  }
}
void Replace_u16string(benchmark::State& state) {
  const std::u16string source = kHaystack;
  for (auto _ : state) {
    std::u16string out;
    out.reserve(source.size() + source.size() / 2);
    std::size_t from = 0;
    for (std::size_t at; (at = source.find(u"ab", from)) != std::u16string::npos; from = at + 2) {
      out.append(source, from, at - from);
      out += u"xyz";
    }
    out.append(source, from, std::u16string::npos);
    benchmark::DoNotOptimize(out.data());
  }
}

// --- tokenize: 100 comma-separated pieces ------------------------------------------

void Tokenize_RkString(benchmark::State& state) {
  const RkString s(kCsv.c_str());
  for (auto _ : state) {
    // A new list each time, as the peers build a new container each time.
    RkOSAL::RkStringList list;
    s.Tokenize(u",", list);
    benchmark::DoNotOptimize(list.size());
  }
}
void Tokenize_u16string(benchmark::State& state) {
  const std::u16string s = kCsv;
  for (auto _ : state) {
    std::vector<std::u16string> pieces;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(u',', from)) != std::u16string::npos; from = at + 1)
      pieces.emplace_back(s, from, at - from);
    if (from < s.size()) pieces.emplace_back(s, from, std::u16string::npos);
    benchmark::DoNotOptimize(pieces.size());
  }
}

// --- 8 threads copying the same shared strings ---------------------------------------

const RkString& SharedRk() {
  static const RkString s(kHundred.c_str());
  return s;
}
const std::u16string& SharedStd() {
  static const std::u16string s = kHundred;
  return s;
}

void ThreadedCopy_RkString(benchmark::State& state) {
  const RkString& source = SharedRk();
  for (auto _ : state) {
    RkString copy(source);
    benchmark::DoNotOptimize(copy.c_str());
  }
}
void ThreadedCopy_u16string(benchmark::State& state) {
  const std::u16string& source = SharedStd();
  for (auto _ : state) {
    std::u16string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

// --- 8 threads making new strings: each takes and returns a pool block -------------

void ThreadedNew_RkString(benchmark::State& state) {
  for (auto _ : state) {
    RkString fresh(kHundred.c_str());
    benchmark::DoNotOptimize(fresh.c_str());
  }
}
void ThreadedNew_u16string(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string fresh(kHundred.c_str());
    benchmark::DoNotOptimize(fresh.data());
  }
}

#if defined(GAT_BENCH_HAVE_QT)
QString ToQ(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<int>(s.size())); }

void Copy100_QString(benchmark::State& state) {
  const QString source = ToQ(kHundred);
  for (auto _ : state) {
    QString copy(source);
    benchmark::DoNotOptimize(copy.constData());
  }
}
void Append10k_QString(benchmark::State& state) {
  for (auto _ : state) {
    QString s;
    for (int i = 0; i < 10000; ++i) s += QChar(u'x');
    benchmark::DoNotOptimize(s.constData());
  }
}
void Format_QString(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // Qt reads %ls as UTF-16.
    QString s = QString::asprintf("%ls=%d", reinterpret_cast<const wchar_t*>(u"timeout"), ++n);
    benchmark::DoNotOptimize(s.constData());
  }
}
void FormatArg_QString(benchmark::State& state) {
  int n = 0;
  const QString pattern = QStringLiteral("%1=%2");
  const QString key = QStringLiteral("timeout");
  for (auto _ : state) {
    QString s = pattern.arg(key).arg(++n);
    benchmark::DoNotOptimize(s.constData());
  }
}
void Find_QString(benchmark::State& state) {
  const QString s = ToQ(kHaystack);
  const QString needle = QStringLiteral("needle");
  for (auto _ : state) benchmark::DoNotOptimize(s.indexOf(needle));
}
void Replace_QString(benchmark::State& state) {
  const QString source = ToQ(kHaystack);
  const QString before = QStringLiteral("ab"), after = QStringLiteral("xyz");
  for (auto _ : state) {
    QString s(source);
    s.replace(before, after);
    benchmark::DoNotOptimize(s.constData());
  }
}
void Tokenize_QString(benchmark::State& state) {
  const QString s = ToQ(kCsv);
  for (auto _ : state) {
    QStringList pieces = s.split(QChar(u','));
    benchmark::DoNotOptimize(pieces.size());
  }
}
const QString& SharedQ() {
  static const QString s = ToQ(kHundred);
  return s;
}
void ThreadedCopy_QString(benchmark::State& state) {
  const QString& source = SharedQ();
  for (auto _ : state) {
    QString copy(source);
    benchmark::DoNotOptimize(copy.constData());
  }
}
#endif

// Keeps each run's time per iteration for the summary.
std::string Ratio(double rk, double peer) {
  if (rk <= 0 || peer <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rk / peer);
  return text;
}

void PrintSummary(const gat::bench::RatioReporter& times) {
  std::printf("\nRkString time as a ratio to each peer (below 1.00: RkString is faster)\n");
  std::printf("%-14s %12s %12s %14s\n", "operation", "u16string", "QString", "QString::arg");
  for (const char* op :
       {"Copy100", "Append10k", "Format", "Find", "Replace", "Tokenize", "ThreadedCopy", "ThreadedNew"}) {
    const double rk = times.Time(std::string(op) + "_RkString");
    std::printf("%-14s %12s %12s %14s\n", op, Ratio(rk, times.Time(std::string(op) + "_u16string")).c_str(),
                Ratio(rk, times.Time(std::string(op) + "_QString")).c_str(),
                Ratio(rk, times.Time(std::string(op) + "Arg_QString")).c_str());
  }
  const double format = times.Time("Format_RkString");
  std::printf("Format \"%%s=%%d\" against std::to_string + concatenation: %s; against swprintf: %s\n",
              Ratio(format, times.Time("Format_ToString")).c_str(),
              Ratio(format, times.Time("Format_swprintf")).c_str());
}

}  // namespace

// Each operation's peers run one after the other, so that they see the same
// machine.
#if defined(GAT_BENCH_HAVE_QT)
#define GAT_QT_PEER(name) BENCHMARK(name)
#else
#define GAT_QT_PEER(name) static_assert(true)
#endif
BENCHMARK(Copy100_RkString);
BENCHMARK(Copy100_u16string);
GAT_QT_PEER(Copy100_QString);
BENCHMARK(Append10k_RkString);
BENCHMARK(Append10k_u16string);
GAT_QT_PEER(Append10k_QString);
BENCHMARK(Format_RkString);
BENCHMARK(Format_u16string);
BENCHMARK(Format_ToString);
BENCHMARK(Format_swprintf);
GAT_QT_PEER(Format_QString);
GAT_QT_PEER(FormatArg_QString);
BENCHMARK(Find_RkString);
BENCHMARK(Find_u16string);
GAT_QT_PEER(Find_QString);
BENCHMARK(Replace_RkString);
BENCHMARK(Replace_u16string);
GAT_QT_PEER(Replace_QString);
BENCHMARK(Tokenize_RkString);
BENCHMARK(Tokenize_u16string);
GAT_QT_PEER(Tokenize_QString);
BENCHMARK(ThreadedCopy_RkString)->Threads(8)->UseRealTime();
BENCHMARK(ThreadedCopy_u16string)->Threads(8)->UseRealTime();
BENCHMARK(ThreadedNew_RkString)->Threads(8)->UseRealTime();
BENCHMARK(ThreadedNew_u16string)->Threads(8)->UseRealTime();
#if defined(GAT_BENCH_HAVE_QT)
BENCHMARK(ThreadedCopy_QString)->Threads(8)->UseRealTime();
#endif

int main(int argc, char** argv) { return gat::bench::RunWithSummary(argc, argv, PrintSummary); }
