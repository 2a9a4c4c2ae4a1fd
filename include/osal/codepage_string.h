#pragma once
// Narrow and wide conversion strings of the RkOSAL layer.
//
// RkAString owns one NUL-terminated narrow text in a code page; RkWString owns
// one NUL-terminated UTF-16 text and the code page in which narrow text handed
// to it is read. Each converts whatever it is given when it is constructed or
// assigned; neither is reference counted, every copy owns its own buffer.
//
// Failures: no member reports an error. A conversion that the platform
// refuses, a null or empty input, or a failed allocation leaves the string
// without text (GetLength() 0; the text accessors then give an empty text,
// never null).
//
// Threads: an object must not be used by two threads at once; the
// conversions keep no state.
#include <cstdint>

#include "osal/export.h"
#include "osal/wide_char.h"

namespace RkOSAL {

// A code-page number. 0 is the process's default code page, 65002 is the
// library's own 7-bit ASCII rule, any other value is a platform code page
// (65001 UTF-8, 1252 Western European, 932 Japanese, ...).
enum RkCodepages : std::uint32_t {
  eCodepageDefault = 0,
  eCodepageUtf8 = 65001,
  eCodepageAscii = 65002,
};

// Abstract base of the two conversion strings. Holds no data.
class RKOSAL_API RkBaseString {
 public:
  RkBaseString() = default;
  RkBaseString(const RkBaseString&) {}
  RkBaseString& operator=(const RkBaseString&) { return *this; }
  virtual ~RkBaseString();

  virtual int GetLength() const = 0;
  // True when GetLength() is below 1.
  bool IsEmpty() const;
};

class RkWString;

// A narrow text in m_eCodepage. Narrow text handed to it is read in
// m_eSourceCodepage; wide text is converted to m_eCodepage.
class RKOSAL_API RkAString : public RkBaseString {
 public:
  explicit RkAString(RkCodepages codepage = eCodepageDefault, RkCodepages sourceCodepage = eCodepageDefault);
  // Wide to narrow in `codepage`; both code pages become `codepage`.
  RkAString(const RkWChar* text, RkCodepages codepage = eCodepageDefault);
  // Narrow `text` in `sourceCodepage`, held in `codepage`.
  RkAString(const char* text, RkCodepages codepage = eCodepageDefault, RkCodepages sourceCodepage = eCodepageDefault);
  // other's text converted from its code page to `codepage`; null gives no text.
  RkAString(const RkAString* other, RkCodepages codepage = eCodepageDefault);
  RkAString(const RkAString& other);
  ~RkAString() override;

  RkAString& operator=(const RkWChar* text);
  RkAString& operator=(const char* text);
  RkAString& operator=(const RkAString& other);

  // The text, or m_gszEmpty when there is none.
  operator const char*() const;

  // A scratch copy of the text for direct writing, `length` bytes (0: the
  // current length) plus a NUL. A second call before ReleaseBuffer returns the
  // same buffer. Returns null only when the allocation fails.
  char* GetBuffer(unsigned int length);
  // Takes the scratch buffer's text as the new text; nothing without one.
  void ReleaseBuffer();

  // Bytes before the NUL; 0 without text.
  int GetLength() const override;

  // Heuristic: some byte of 0xC0 or above is directly followed by a byte in
  // 0x80..0xBF.
  static bool isUTF8(const RkAString& text);

  static const char m_gszEmpty[1];

 private:
  friend class RkWString;
  // Wide to narrow; null for null or empty text or a refused conversion.
  static char* Convert(const RkWChar* text, RkCodepages codepage);
  // Narrow to narrow through UTF-16; a byte copy when the code pages are equal.
  static char* Convert(const char* text, RkCodepages from, RkCodepages to);

  char* m_pszText = nullptr;
  RkCodepages m_eCodepage = eCodepageDefault;
  RkCodepages m_eSourceCodepage = eCodepageDefault;
  char* m_pszBuffer = nullptr;
};

// A UTF-16 text; narrow text handed to it is read in m_eCodepage.
class RKOSAL_API RkWString : public RkBaseString {
 public:
  explicit RkWString(RkCodepages codepage = eCodepageDefault);
  RkWString(const RkWChar* text);
  RkWString(const char* text, RkCodepages codepage = eCodepageDefault);
  // other's text converted from its code page; null gives no text.
  RkWString(const RkAString* other);
  RkWString(const RkWString& other);
  ~RkWString() override;

  RkWString& operator=(const RkWChar* text);
  RkWString& operator=(const char* text);
  RkWString& operator=(const RkWString& other);

  // The text, or m_gwszEmpty when there is none.
  operator const RkWChar*() const;
  const RkWChar* c_str() const;

  // As RkAString::GetBuffer, in UTF-16 code units.
  RkWChar* GetBuffer(unsigned int length);
  void ReleaseBuffer();

  // Code units before the NUL; 0 without text.
  int GetLength() const override;

  static const RkWChar m_gwszEmpty[1];

 private:
  friend class RkAString;
  friend class RkString;
  // Narrow to wide; null for null or empty text or a refused conversion.
  static RkWChar* Convert(const char* text, RkCodepages codepage);
  // A copy; null for null or empty text.
  static RkWChar* Convert(const RkWChar* text);

  RkWChar* m_pwszText = nullptr;
  RkCodepages m_eCodepage = eCodepageDefault;
  RkWChar* m_pwszBuffer = nullptr;
};

}  // namespace RkOSAL
