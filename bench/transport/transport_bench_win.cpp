// The Windows build's half of the transport benchmark: posts the same hit
// COUNT times to URL and prints the time the posts took, without the
// program's start-up: through CTnHTTPComunicator (WinINet), or with "plain"
// through a plain synchronous WinINet loop with the same headers and one
// session (the practical limit of WinINet on this system). bench_transport
// runs both under Wine against its own collector and reports the rates beside
// the Linux build's. (Google Benchmark is not available for the Windows tree
// here, so this side is a plain timed loop.)
//
//   bench_transport_win.exe URL COUNT [plain]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/utf16.h"
#include "transport/http_communicator.h"
// Win32 for the plain loop.
#include <windows.h>
#include <wininet.h>

namespace {

// The URL's host, port and path (an https URL as the benchmark passes it).
struct Target {
  std::wstring host;
  INTERNET_PORT port = 443;
  std::wstring path;
};

Target Split(const std::string& url) {
  Target t;
  std::string rest = url.substr(url.find("://") + 3);
  const std::string authority = rest.substr(0, rest.find('/'));
  const std::string path = rest.substr(authority.size());
  const std::size_t colon = authority.rfind(':');
  const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
  if (colon != std::string::npos) t.port = static_cast<INTERNET_PORT>(std::atoi(authority.c_str() + colon + 1));
  t.host.assign(host.begin(), host.end());
  t.path.assign(path.begin(), path.end());
  return t;
}

// One POST with a fresh request handle on the session's kept connections.
bool PlainPost(HINTERNET internet, const Target& t, const std::string& body) {
  HINTERNET connection =
      ::InternetConnectW(internet, t.host.c_str(), t.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request =
      connection
          ? ::HttpOpenRequestW(connection, L"POST", t.path.c_str(), nullptr, nullptr, nullptr,
                               INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                   INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI,
                               0)
          : nullptr;
  static const wchar_t kHeaders[] =
      L"Accept: */*\r\nContent-Type: text/plain; charset=utf-8\r\n"
      L"User-Agent: Editor Pro/2.1.0.7 (Windows NT 10.0; Win64; x64)\r\n";
  bool ok = request && ::HttpSendRequestW(request, kHeaders, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                                          static_cast<DWORD>(body.size()));
  DWORD status = 0, size = sizeof(status);
  ok = ok && ::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
       status == 200;
  char buffer[8192];
  DWORD got = 0;
  while (ok && ::InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) {
  }
  if (request) ::InternetCloseHandle(request);
  if (connection) ::InternetCloseHandle(connection);
  return ok;
}

int PlainLoop(const std::string& url, long count, const std::string& body) {
  const Target target = Split(url);
  HINTERNET internet = ::InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet || !PlainPost(internet, target, body)) {
    std::fprintf(stderr, "the first plain request failed: %lu\n", ::GetLastError());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    if (!PlainPost(internet, target, body)) {
      std::fprintf(stderr, "plain request %ld failed: %lu\n", i, ::GetLastError());
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::InternetCloseHandle(internet);
  std::printf("posts=%ld seconds=%.6f\n", count, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "plain")) {
    std::fprintf(stderr, "usage: bench_transport_win URL COUNT [plain]\n");
    return 2;
  }
  const std::u16string url = gat::platform::Utf8ToUtf16(argv[1]);
  const long count = std::atol(argv[2]);
  const std::string body =
      "v=1&tid=UA%2D12345%2D6&aip=1&ds=editor&cid=082d7a52%2Db6a0%2D40d8%2Da493%2D03561ec45d3e"
      "&uid=c4b7ae9b0332dfe7f3a10ab860a96ac9&cs=demo&cn=%28partners%29&cm=%28direct%29&cd=Editor%20Pro"
      "&sr=1920x1080&ul=en%2Dus&t=event&ec=Editor&ea=Export&el=mp4&ev=3";
  if (argc == 4) return PlainLoop(argv[1], count, body);
  gat::CTnHTTPComunicator http;
  http.SetHeaderValues(u"", u"", u"Editor Pro/2.1.0.7 (Windows NT 10.0; Win64; x64)");
  http.Post(url, body);  // the session and the first TLS handshake are not timed
  if (http.m_status != 0) {
    std::fprintf(stderr, "the first request failed: status %u, error %u\n", http.m_status, http.m_lastError);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    http.Post(url, body);
    if (http.m_status != 0) {
      std::fprintf(stderr, "request %ld failed: status %u, error %u\n", i, http.m_status, http.m_lastError);
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("posts=%ld seconds=%.6f\n", count, seconds);
  return 0;
}
