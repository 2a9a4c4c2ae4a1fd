// The communicator's handling of HTTP responses, through the scripted
// Internet stand-in: every exchange of a request is answered from the input
// (status, lengths, redirect targets, body, failures at each step). Post and
// Get never throw, keep at most kMaxResponseBody bytes and follow a bounded
// number of redirects.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "text/utf16.h"
#include "transport/fake_internet.h"
#include "transport/http_communicator.h"

namespace {

using gat::testing::FakeExchange;
using gat::testing::FakeInternet;
using gat::testing::FakeResponse;

// Picked by the input's number modulo ten, unless flag bit 0 passes that number through raw: 13
// gives index 3, so 303. Raw 32-bit numbers would seldom hit a redirect code.
constexpr std::uint64_t kStatuses[] = {200, 301, 302, 303, 307, 204, 404, 500, 0, 99999};
constexpr std::uint32_t kErrors[] = {12002, 12007, 12029, 12030, 12152, 12150, 1};

// Each pass takes at least one byte, because Word reads first and the loop needs bytes left, so it
// ends even without the cap of 16.
std::vector<FakeResponse> Script(gat::fuzz::FuzzInput& in) {
  std::vector<FakeResponse> script;
  while (in.Remaining() > 0 && script.size() < 16) {
    FakeResponse r;
    const std::uint16_t flags = in.Word();
    const std::uint32_t status = in.Number();
    r.status = flags & 1 ? status : kStatuses[status % std::size(kStatuses)];
    // The announced length is drawn apart from the body below, so the two may disagree. Flag 4
    // widens the range from under 3000000 to nearly the full 32 bits.
    if (flags & 2) r.contentLength = in.Number() % ((flags & 4) ? 0xFFFFFFFFu : 3000000u);
    if (flags & 8) r.location = gat::platform::Utf8ToUtf16(in.Text(300));
    if (flags & 16) r.contentLocation = gat::platform::Utf8ToUtf16(in.Text(300));
    // The flag fields overlap, so error and failing step are not independent. Flags 0x0100 give 8
    // % 7 = 1, error 12007, and step 1, opening the request; steps 9 to 23 set no failure.
    const std::uint32_t error = kErrors[(flags >> 5) % std::size(kErrors)];
    switch ((flags >> 8) % 24) {
      case 0:
        r.throwOnConnect = error;
        break;
      case 1:
        r.throwOnOpenRequest = error;
        break;
      case 2:
        r.throwOnSend = error;
        break;
      case 3:
        r.throwOnWrite = error;
        break;
      case 4:
        r.throwOnEnd = error;
        break;
      case 5:
        r.throwOnRead = error;
        break;
      case 6:
        r.throwOnClose = error;
        break;
      case 7:
        r.throwOnConnectionClose = error;
        break;
      case 8:
        r.throwStdOnHeaders = true;
        break;
      default:
        break;
    }
    // The top three bits give 1, 1501 and so on up to 10501; the added 1 keeps the chunk from
    // being zero.
    r.maxReadChunk = 1 + (flags >> 13) * 1500;
    const std::size_t bodySize = in.Word();
    r.body = std::string(in.Bytes(bodySize));
    // Now and then a body beyond what the communicator keeps.
    if ((flags >> 12) % 2 == 1 && (flags >> 13) == 7)
      r.body.resize(gat::CTnHTTPComunicator::kMaxResponseBody + 10, 'x');
    script.push_back(std::move(r));
  }
  return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const std::u16string url = gat::platform::Utf8ToUtf16(in.Text(200));
  const std::string body(in.Bytes(in.Byte() * 4));
  const bool get = in.Byte() & 1;
  const std::vector<FakeResponse> script = Script(in);

  FakeInternet net;
  // The position comes from the address, which needs x to be the element inside net.exchanges and
  // not a copy. Exchanges past the script's end get a default response.
  net.respond = [&](const FakeExchange& x) {
    const std::size_t index = static_cast<std::size_t>(&x - net.exchanges.data());
    return index < script.size() ? script[index] : FakeResponse{};
  };
  gat::CTnHTTPComunicator communicator;
  const std::string response = get ? communicator.Get(url, 0) : communicator.Post(url, body);
  if (response.size() > gat::CTnHTTPComunicator::kMaxResponseBody) std::abort();
  // The first request is an exchange too, hence the added 1.
  if (net.exchanges.size() > static_cast<std::size_t>(gat::CTnHTTPComunicator::kMaxRedirects) + 1) std::abort();
  return 0;
}
