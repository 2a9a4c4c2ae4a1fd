// UrlEncode and the payload renderers. An encoded text holds only letters,
// digits and %XX escapes, and decodes to the input (a lone surrogate to
// U+FFFD); a payload of any record renders without fault, and the one-buffer
// form gives the same text.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/utf16.h"
#include "protocol/payload.h"

namespace {

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;  // lower-case digits are not what the encoder writes
}

std::u16string WithLoneSurrogatesReplaced(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(c);
      out.push_back(s[++i]);
    } else {
      out.push_back(c >= 0xD800 && c <= 0xDFFF ? u'\uFFFD' : c);
    }
  }
  return out;
}

void CheckEncoding(std::u16string_view value) {
  const std::u16string encoded = gat::UrlEncode(value);
  std::u16string decoded;
  std::string octets;
  for (std::size_t i = 0; i < encoded.size();) {
    if (encoded[i] == u'%') {
      if (i + 2 >= encoded.size()) std::abort();
      const int high = Hex(encoded[i + 1]), low = Hex(encoded[i + 2]);
      if (high < 0 || low < 0) std::abort();
      octets.push_back(static_cast<char>(high * 16 + low));
      i += 3;
      continue;
    }
    if (encoded[i] < 0x80 && !IsAsciiLetterOrDigit(encoded[i])) std::abort();  // must have been escaped
    decoded += gat::platform::Utf8ToUtf16(octets);
    octets.clear();
    decoded.push_back(encoded[i++]);
  }
  decoded += gat::platform::Utf8ToUtf16(octets);
  if (decoded != WithLoneSurrogatesReplaced(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const auto type = static_cast<gat::HitType>(in.Byte() % 14);
  gat::HitRecord hit(type);
  gat::ParamMap session;
  const int entries = in.Byte() % 12;
  for (int i = 0; i < entries; ++i) {
    const int key = in.Byte() % 32;
    const std::u16string value = gat::fuzz::Units(in.Bytes(in.Byte() * 2));
    CheckEncoding(value);
    if (key < 12 && i % 2 == 0) session[key] = value;
    else hit.params[key] = value;
  }
  CheckEncoding(gat::fuzz::Units(in.Rest()));
  const std::u16string payload = gat::BuildPayload(session, hit);
  std::u16string appended;
  gat::AppendSessionParameters(appended, session);
  gat::AppendHitParameters(appended, hit);
  if (appended != payload) std::abort();
  return 0;
}
