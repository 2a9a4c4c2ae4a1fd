// The Windows build's half of the transport benchmark: posts the same hit
// COUNT times through CTnHTTPComunicator (WinINet) to URL and prints the
// time the posts took, without the program's start-up. bench_transport runs
// it under Wine against its own collector and reports the rate beside the
// Linux build's. (Google Benchmark is not available for the Windows tree
// here, so this side is a plain timed loop.)
//
//   bench_transport_win.exe URL COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/utf16.h"
#include "transport/http_communicator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_transport_win URL COUNT\n");
    return 2;
  }
  const std::u16string url = gat::platform::Utf8ToUtf16(argv[1]);
  const long count = std::atol(argv[2]);
  const std::string body =
      "v=1&tid=UA%2D12345%2D6&aip=1&ds=editor&cid=082d7a52%2Db6a0%2D40d8%2Da493%2D03561ec45d3e"
      "&uid=c4b7ae9b0332dfe7f3a10ab860a96ac9&cs=demo&cn=%28partners%29&cm=%28direct%29&cd=Editor%20Pro"
      "&sr=1920x1080&ul=en%2Dus&t=event&ec=Editor&ea=Export&el=mp4&ev=3";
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
