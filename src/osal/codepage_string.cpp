// RkAString and RkWString: plain owned texts converted between code pages.
// Texts are new[] arrays owned by the string that stores them; a null text
// pointer means no text.
#include <cstring>
#include <new>

#include "osal/codepage_string.h"
#include "osal/osal_text.h"
#include "osal/string_platform.h"
#include "text/utf16.h"

namespace RkOSAL {

namespace {

std::size_t NarrowLength(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

template <class Char>
Char* Duplicate(const Char* text, std::size_t n) {
  if (n == 0) return nullptr;
  Char* copy = new (std::nothrow) Char[n + 1];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n * sizeof(Char));
  copy[n] = 0;
  return copy;
}

// A copy of a NUL-terminated text; null for null or empty text.
char* Duplicate(const char* text) { return Duplicate(text, NarrowLength(text)); }

// GetBuffer's scratch copy: `length` units of text (NUL-filled) and a NUL.
template <class Char>
Char* ScratchCopy(const Char* text, std::size_t textLength, std::size_t length) {
  Char* buffer = new (std::nothrow) Char[length + 1];
  if (buffer == nullptr) return nullptr;
  const std::size_t copied = textLength < length ? textLength : length;
  if (copied > 0) std::memcpy(buffer, text, copied * sizeof(Char));
  for (std::size_t i = copied; i <= length; ++i) buffer[i] = 0;
  return buffer;
}

}  // namespace

// --- RkBaseString -----------------------------------------------------------

RkBaseString::~RkBaseString() = default;

bool RkBaseString::IsEmpty() const { return GetLength() < 1; }

// --- conversions ------------------------------------------------------------

char* RkAString::Convert(const RkWChar* text, RkCodepages codepage) {
  if (text == nullptr || *text == 0) return nullptr;
  if (codepage == eCodepageAscii) {
    const std::size_t n = gat::platform::U16Length(gat::osal::AsUtf16(text));
    char* out = new (std::nothrow) char[n + 1];
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < n; ++i) out[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
    out[n] = 0;
    return out;
  }
  const int size = gat::osal::WideToMultiByte(codepage, text, -1, nullptr, 0);
  if (size <= 0) return nullptr;
  char* out = new (std::nothrow) char[static_cast<std::size_t>(size)];
  if (out == nullptr) return nullptr;
  if (gat::osal::WideToMultiByte(codepage, text, -1, out, size) <= 0) {
    delete[] out;
    return nullptr;
  }
  out[size - 1] = 0;
  return out;
}

char* RkAString::Convert(const char* text, RkCodepages from, RkCodepages to) {
  if (text == nullptr || *text == 0) return nullptr;
  if (from == to) return Duplicate(text, std::strlen(text));
  RkWChar* wide = RkWString::Convert(text, from);
  char* out = Convert(wide, to);
  delete[] wide;
  return out;
}

RkWChar* RkWString::Convert(const char* text, RkCodepages codepage) {
  if (text == nullptr || *text == 0) return nullptr;
  if (codepage == eCodepageAscii) {
    const std::size_t n = std::strlen(text);
    RkWChar* out = new (std::nothrow) RkWChar[n + 1];
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      out[i] = byte < 0x80 ? byte : RK_WTEXT('?');
    }
    out[n] = 0;
    return out;
  }
  const int size = gat::osal::MultiByteToWide(codepage, text, -1, nullptr, 0);
  if (size <= 0) return nullptr;
  RkWChar* out = new (std::nothrow) RkWChar[static_cast<std::size_t>(size)];
  if (out == nullptr) return nullptr;
  if (gat::osal::MultiByteToWide(codepage, text, -1, out, size) <= 0) {
    delete[] out;
    return nullptr;
  }
  out[size - 1] = 0;
  return out;
}

RkWChar* RkWString::Convert(const RkWChar* text) {
  if (text == nullptr || *text == 0) return nullptr;
  return Duplicate(text, gat::platform::U16Length(gat::osal::AsUtf16(text)));
}

// --- RkAString --------------------------------------------------------------

const char RkAString::m_gszEmpty[1] = {0};

RkAString::RkAString(RkCodepages codepage, RkCodepages sourceCodepage)
    : m_eCodepage(codepage), m_eSourceCodepage(sourceCodepage) {}

RkAString::RkAString(const RkWChar* text, RkCodepages codepage)
    : m_pszText(Convert(text, codepage)), m_eCodepage(codepage), m_eSourceCodepage(codepage) {}

RkAString::RkAString(const char* text, RkCodepages codepage, RkCodepages sourceCodepage)
    : m_pszText(Convert(text, sourceCodepage, codepage)), m_eCodepage(codepage), m_eSourceCodepage(sourceCodepage) {}

RkAString::RkAString(const RkAString* other, RkCodepages codepage)
    : m_pszText(other != nullptr ? Convert(other->m_pszText, other->m_eCodepage, codepage) : nullptr),
      m_eCodepage(codepage),
      m_eSourceCodepage(codepage) {}

// Copies, copy assignment and ReleaseBuffer take the held text as it is: it
// is already in m_eCodepage, and converting it once more from
// m_eSourceCodepage would garble it whenever the two code pages differ.
RkAString::RkAString(const RkAString& other)
    : RkBaseString(other),
      m_pszText(Duplicate(other.m_pszText)),
      m_eCodepage(other.m_eCodepage),
      m_eSourceCodepage(other.m_eSourceCodepage) {}

RkAString::~RkAString() {
  delete[] m_pszText;
  delete[] m_pszBuffer;
}

RkAString& RkAString::operator=(const RkWChar* text) {
  char* converted = Convert(text, m_eCodepage);
  delete[] m_pszText;
  m_pszText = converted;
  return *this;
}

RkAString& RkAString::operator=(const char* text) {
  char* converted = Convert(text, m_eSourceCodepage, m_eCodepage);
  delete[] m_pszText;
  m_pszText = converted;
  return *this;
}

RkAString& RkAString::operator=(const RkAString& other) {
  if (this == &other) return *this;
  char* copy = Duplicate(other.m_pszText);
  delete[] m_pszText;
  m_pszText = copy;
  m_eCodepage = other.m_eCodepage;
  m_eSourceCodepage = other.m_eSourceCodepage;
  delete[] m_pszBuffer;
  m_pszBuffer = nullptr;
  return *this;
}

RkAString::operator const char*() const { return m_pszText != nullptr ? m_pszText : m_gszEmpty; }

char* RkAString::GetBuffer(unsigned int length) {
  if (m_pszBuffer != nullptr) return m_pszBuffer;
  const std::size_t current = NarrowLength(m_pszText);
  const std::size_t size = length == 0 ? current : length;
  m_pszBuffer = ScratchCopy<char>(m_pszText, current, size);
  return m_pszBuffer;
}

void RkAString::ReleaseBuffer() {
  if (m_pszBuffer == nullptr) return;
  char* copy = Duplicate(m_pszBuffer);
  delete[] m_pszText;
  m_pszText = copy;
  delete[] m_pszBuffer;
  m_pszBuffer = nullptr;
}

int RkAString::GetLength() const { return static_cast<int>(NarrowLength(m_pszText)); }

bool RkAString::isUTF8(const RkAString& text) {
  const char* bytes = text;
  const std::size_t n = std::strlen(bytes);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const auto next = static_cast<unsigned char>(bytes[i + 1]);
    if (lead >= 0xC0 && next >= 0x80 && next <= 0xBF) return true;
  }
  return false;
}

// --- RkWString --------------------------------------------------------------

const RkWChar RkWString::m_gwszEmpty[1] = {0};

RkWString::RkWString(RkCodepages codepage) : m_eCodepage(codepage) {}

RkWString::RkWString(const RkWChar* text) : m_pwszText(Convert(text)), m_eCodepage(eCodepageDefault) {}

RkWString::RkWString(const char* text, RkCodepages codepage)
    : m_pwszText(Convert(text, codepage)), m_eCodepage(codepage) {}

// A null source keeps the default code page.
RkWString::RkWString(const RkAString* other)
    : m_pwszText(other != nullptr ? Convert(other->m_pszText, other->m_eCodepage) : nullptr),
      m_eCodepage(other != nullptr ? other->m_eCodepage : eCodepageDefault) {}

RkWString::RkWString(const RkWString& other)
    : RkBaseString(other), m_pwszText(Convert(other.m_pwszText)), m_eCodepage(other.m_eCodepage) {}

RkWString::~RkWString() {
  delete[] m_pwszText;
  delete[] m_pwszBuffer;
}

RkWString& RkWString::operator=(const RkWChar* text) {
  RkWChar* copy = Convert(text);
  delete[] m_pwszText;
  m_pwszText = copy;
  return *this;
}

RkWString& RkWString::operator=(const char* text) {
  RkWChar* converted = Convert(text, m_eCodepage);
  delete[] m_pwszText;
  m_pwszText = converted;
  return *this;
}

RkWString& RkWString::operator=(const RkWString& other) {
  if (this == &other) return *this;
  RkWChar* copy = Convert(other.m_pwszText);
  delete[] m_pwszText;
  m_pwszText = copy;
  m_eCodepage = other.m_eCodepage;
  delete[] m_pwszBuffer;
  m_pwszBuffer = nullptr;
  return *this;
}

RkWString::operator const RkWChar*() const { return c_str(); }

const RkWChar* RkWString::c_str() const { return m_pwszText != nullptr ? m_pwszText : m_gwszEmpty; }

RkWChar* RkWString::GetBuffer(unsigned int length) {
  if (m_pwszBuffer != nullptr) return m_pwszBuffer;
  const std::size_t current = gat::platform::U16Length(gat::osal::AsUtf16(m_pwszText));
  const std::size_t size = length == 0 ? current : length;
  m_pwszBuffer = ScratchCopy<RkWChar>(m_pwszText, current, size);
  return m_pwszBuffer;
}

void RkWString::ReleaseBuffer() {
  if (m_pwszBuffer == nullptr) return;
  RkWChar* copy = Convert(m_pwszBuffer);
  delete[] m_pwszText;
  m_pwszText = copy;
  delete[] m_pwszBuffer;
  m_pwszBuffer = nullptr;
}

int RkWString::GetLength() const { return static_cast<int>(gat::platform::U16Length(gat::osal::AsUtf16(m_pwszText))); }

}  // namespace RkOSAL
