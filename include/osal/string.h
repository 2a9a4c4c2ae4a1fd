#pragma once
// RkString: the reference-counted, copy-on-write UTF-16 string of the RkOSAL
// layer.
//
// Storage. An RkString is exactly one pointer, to the first character of its
// NUL-terminated text. In front of the characters lies the 12-byte header
// RkStringData (count, length, capacity); header and characters are one
// allocation. Every empty string that owns nothing points at the shared,
// read-only sentinel s_nilData. Buffers of 1..64, 65..128, 129..256 and
// 257..512 characters come from four block pools (capacity 64, 128, 256, 512);
// longer ones from the heap with the exact capacity asked for, except that
// appending to a heap string grows its capacity by half at a time.
//
// Counts: 1 exclusive, >1 shared, -1 locked (LockBuffer: the buffer is never
// shared, copies copy the characters) or the sentinel. Copies of unlocked
// strings share the buffer and cost one atomic increment; a writer of a shared
// buffer first takes a private copy.
//
// Threads: one RkString object must not be changed by two threads at once,
// nor changed while another thread reads it. Different objects sharing one
// buffer may be used, copied and destroyed on different threads.
//
// Failures: members return no error codes. Memory exhaustion throws
// std::bad_alloc; an assignment that fails that way leaves the string empty.
// A result longer than INT_MAX - 1 characters (the longest text a string
// holds) throws std::bad_alloc as well, before the string is changed.
// Lengths and indexes are not validated except where a member says so.
//
// Text arguments are const RkWChar* (UTF-16); narrow text is const char* in
// the process's default code page unless a code page is given. Pass
// c_str() (not the object) to the variadic Format members.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "osal/codepage_string.h"
#include "osal/export.h"
#include "osal/wide_char.h"

namespace RkOSAL {

// The header in front of a string's characters.
struct RkStringData {
  std::int32_t nRefs;         // 1 exclusive, >1 shared, -1 locked or sentinel
  std::int32_t nDataLength;   // characters, NUL excluded
  std::int32_t nAllocLength;  // capacity, NUL excluded

  RkWChar* data() noexcept { return reinterpret_cast<RkWChar*>(this + 1); }
};
static_assert(sizeof(RkStringData) == 12, "the string header is three 32-bit fields");

class RkString;
// The result of RkString::Tokenize: an ordered, doubly linked list.
using RkStringList = std::list<RkString>;

class RKOSAL_API RkString {
 public:
  // --- construction ---------------------------------------------------------
  RkString() noexcept { Init(); }
  inline RkString(const RkString& other);
  // Takes over an unlocked buffer; a locked one is copied as by the copy
  // constructor.
  inline RkString(RkString&& other);
  RkString(std::nullptr_t) noexcept { Init(); }
  // Null: empty. A value below 0x10000 is a string-resource identifier
  // (LoadStringW of its low 16 bits). Otherwise the text up to its NUL.
  RkString(const RkWChar* text);
  // Exactly `length` characters, NULs included.
  RkString(const RkWChar* text, int length);
  // `count` copies of `ch`; empty when count < 1.
  RkString(RkWChar ch, int count);
  // Narrow text in the default code page.
  RkString(const char* text);
  RkString(const unsigned char* text);
  // `length` bytes in the default code page, converted into a buffer of
  // `length` characters.
  RkString(const char* text, int length);
  RkString(const char* text, RkCodepages codepage);
  ~RkString() {
    RkStringData* data = GetData();
    std::atomic_ref<std::int32_t> refs(data->nRefs);
    // Counted buffers are released here; the sentinel and a locked buffer
    // (both count -1) take the out-of-line path, which tells them apart.
    const std::int32_t now = refs.load(std::memory_order_acquire);
    if (now == 1) {
      FreeData(data);  // the only owner: no other string can reach it
    } else if (now > 1) {
      if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeData(data);
    } else {
      Release(data);
    }
  }

  // --- assignment -----------------------------------------------------------
  RkString& operator=(const RkString& other);
  RkString& operator=(RkString&& other);
  RkString& operator=(const RkWChar* text);  // never a resource identifier
  RkString& operator=(RkWChar ch);
  RkString& operator=(char ch);  // widened by sign extension
  RkString& operator=(const char* text);
  RkString& operator=(const unsigned char* text);
  // The tracker's text type; copied up to its first NUL.
  RkString& operator=(const std::u16string& other);

  // --- concatenation --------------------------------------------------------
  // operator+ forms: see below the class.
  RkString& operator+=(const RkString& other);
  RkString& operator+=(const RkWChar* text);
  RkString& operator+=(RkWChar ch) {
    RkStringData* data = GetData();
    const std::int32_t length = data->nDataLength;
    if (length < data->nAllocLength && std::atomic_ref<std::int32_t>(data->nRefs).load(std::memory_order_acquire) <= 1)
        [[likely]] {
      m_pchData[length] = ch;
      m_pchData[length + 1] = 0;
      data->nDataLength = length + 1;
      return *this;
    }
    return AppendCharGrow(ch);
  }
  RkString& operator+=(char ch);

  // --- buffer access and state ----------------------------------------------
  // A private buffer of capacity >= minLength holding the text; end direct
  // writing with ReleaseBuffer (newLength, or -1 for the NUL-terminated
  // length). LockBuffer keeps the buffer from being shared until
  // UnlockBuffer; FreeExtra shrinks it to the class of the length.
  RkWChar* GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);
  RkWChar* GetBufferSetLength(int newLength);
  void FreeExtra();
  RkWChar* LockBuffer();
  void UnlockBuffer();
  void Empty();
  int GetLength() const noexcept { return GetData()->nDataLength; }
  int GetAllocLength() const noexcept { return GetData()->nAllocLength; }
  int IsEmpty() const noexcept { return GetData()->nDataLength == 0; }
  operator const RkWChar*() const noexcept { return m_pchData; }
  const RkWChar* c_str() const noexcept { return m_pchData; }
  // Replaces the text with string resource `id`; nonzero when not empty.
  int LoadStringW(unsigned int id);

  // --- character access -----------------------------------------------------
  RkWChar GetAt(int index) const noexcept { return m_pchData[index]; }
  RkWChar operator[](int index) const noexcept { return m_pchData[index]; }
  // Takes a private copy first; an index outside 0..length-1 is ignored (the
  // terminating NUL is never overwritten). Storing NUL embeds one.
  void SetAt(int index, RkWChar ch);
  int GetCharCount() const;
  unsigned int GetCharAt(int index) const;

  // --- comparison -----------------------------------------------------------
  int Compare(const RkWChar* text) const;        // ordinal: -1, 0, 1
  int CompareNoCase(const RkWChar* text) const;  // both sides lower-cased
  int Collate(const RkWChar* text) const;
  int CollateNoCase(const RkWChar* text) const;

  // --- searching (-1 when absent) -------------------------------------------
  int Find(RkWChar ch) const;
  int Find(RkWChar ch, int start) const;
  int Find(const RkWChar* text) const;
  int Find(const RkWChar* text, int start) const;
  int FindNoCase(RkString text) const;
  int FindNoCase(RkString text, int start) const;
  int FindOneOf(const RkWChar* set) const;
  int ReverseFind(RkWChar ch) const;
  int ReverseFindOneOf(const RkWChar* set) const;
  bool StartsWith(const RkWChar* text) const;
  bool EndsWith(const RkWChar* text) const;

  // --- extraction -----------------------------------------------------------
  RkString Left(int count) const;
  RkString Right(int count) const;
  RkString Mid(int first, int count) const;
  RkString Mid(int first) const;
  RkString SpanIncluding(const RkWChar* set) const;
  RkString SpanExcluding(const RkWChar* set) const;

  // --- editing --------------------------------------------------------------
  int Insert(int index, RkWChar ch);           // returns the new length
  int Insert(int index, const RkWChar* text);  // returns the new length
  int Delete(int index, int count = 1);        // returns the old length
  int Replace(RkWChar oldCh, RkWChar newCh);   // returns the count replaced
  int Replace(const RkWChar* oldText, const RkWChar* newText);
  int Remove(RkWChar ch);  // returns the count removed
  void MakeUpper();
  void MakeLower();
  void MakeReverse();

  // --- trimming -------------------------------------------------------------
  void TrimLeft();
  void TrimRight();
  void Trim();
  void TrimLeft(RkWChar ch);
  void TrimRight(RkWChar ch);
  void Trim(RkWChar ch);
  void TrimLeft(const RkWChar* set);
  void TrimRight(const RkWChar* set);
  void Trim(const RkWChar* set);

  // --- formatting -----------------------------------------------------------
  // printf-style in the Microsoft wide conventions: %s/%c wide, %S/%C narrow,
  // h forces narrow, l forces wide, I64 marks a 64-bit integer.
  void Format(const RkWChar* format, ...);
  void Format(unsigned int id, ...);
  void FormatV(const RkWChar* format, va_list arguments);
  // Message inserts: %1..%99 with an optional !printf! conversion, %n line
  // break, %% percent, %0 end without line break. Throws std::bad_alloc when
  // the message gives no text or is malformed (the string is unchanged).
  void FormatMessageW(const RkWChar* format, ...);
  void FormatMessageW(unsigned int id, ...);
  // The system's text for error `code` (ending in "\r\n"); false and the
  // string unchanged when there is none.
  bool FormatErrorCode(std::uint32_t code);

  // --- splitting ------------------------------------------------------------
  // Empties `list` and appends the pieces between occurrences of `delimiter`
  // (no empty first piece for a leading delimiter, none after a trailing
  // one). The scan resumes one character after the start of each delimiter
  // found. Always returns true.
  //
  // Inline, so that the list's nodes are made (and later freed) by the
  // caller's own C++ runtime; the library only scans and fills the pieces,
  // whose buffers are its own like every RkString's.
  inline bool Tokenize(const RkWChar* delimiter, RkStringList& list) const;
  // Tokenize's steps, in the library: the next piece from *pos (its start
  // and count; count -1 for the whole string), false when none is left; and
  // the piece put into this string, whose exclusive buffer of exactly the
  // piece's class is rewritten in place.
  bool NextTokenPiece(const RkWChar* delimiter, int* pos, int* start, int* count) const;
  void AssignTokenPiece(const RkString& source, int start, int count);

  // --- numbers --------------------------------------------------------------
  int ToInt(int base = 10) const;
  unsigned int ToUInt(int base = 10) const;
  std::int64_t ToInt64() const;
  float ToFloat() const;
  double ToDouble() const;
  void FromInt(int value);
  void FromUInt(unsigned int value);
  void FromInt64(std::int64_t value);
  void FromDouble(double value);
  void FromFloat(float value);

 protected:
  // Declared inline here (defined below): a member of an imported class that
  // is first declared without it, then defined inline after a use, draws
  // MinGW's "redeclared without dllimport" warning in every host.
  inline void Init() noexcept;
  RkStringData* GetData() const noexcept { return reinterpret_cast<RkStringData*>(m_pchData) - 1; }
  void AllocBuffer(int length);
  static void FreeData(RkStringData* data) noexcept;
  void Release() noexcept;
  static void Release(RkStringData* data) noexcept;
  void CopyBeforeWrite();
  void AllocBeforeWrite(int length);
  void AssignCopy(int length, const RkWChar* text);
  void AllocCopy(RkString& dest, int copyLength, int copyIndex, int extraLength) const;
  void ConcatCopy(int length1, const RkWChar* text1, int length2, const RkWChar* text2);
  void ConcatInPlace(int length, const RkWChar* text);
  static int SafeStrlen(const RkWChar* text) noexcept;

  // The shared empty sentinel: count -1, length 0, capacity 0, then a NUL.
  static const RkStringData& s_nilData;

  RkWChar* m_pchData;

 private:
  void AllocBufferWithCapacity(int length, int capacity);
  template <class Match>
  void TrimLeftWhile(Match match);
  template <class Match>
  void TrimRightWhile(Match match);
  void AppendGrow(int length, const RkWChar* text);
  RkString& AppendCharGrow(RkWChar ch);
  bool IsNil() const noexcept;
  // Construction from a locked or empty string: its text up to the first NUL.
  void InitCopyOfText(const RkString& other);
};

static_assert(sizeof(RkString) == sizeof(void*), "an RkString is one pointer");

inline void RkString::Init() noexcept { m_pchData = const_cast<RkStringData*>(&s_nilData)->data(); }

namespace detail {
// Tokenize's loop over the list, compiled where it is called.
inline bool TokenizeInto(const RkString& text, const RkWChar* delimiter, RkStringList& list) {
  auto next = list.begin();
  int pos = 0, start = 0, count = 0;
  while (text.NextTokenPiece(delimiter, &pos, &start, &count)) {
    RkString& piece = next == list.end() ? list.emplace_back() : *next++;
    piece.AssignTokenPiece(text, start, count);
  }
  list.erase(next, list.end());
  return true;
}
}  // namespace detail

inline bool RkString::Tokenize(const RkWChar* delimiter, RkStringList& list) const {
  return detail::TokenizeInto(*this, delimiter, list);
}

// Concatenation: a new string of the class of the total length. A null text
// counts as empty; a narrow character is widened by sign extension.
RKOSAL_API RkString operator+(const RkString& a, const RkString& b);
RKOSAL_API RkString operator+(const RkString& a, const RkWChar* b);
RKOSAL_API RkString operator+(const RkWChar* a, const RkString& b);
RKOSAL_API RkString operator+(const RkString& a, RkWChar b);
RKOSAL_API RkString operator+(RkWChar a, const RkString& b);
RKOSAL_API RkString operator+(const RkString& a, char b);
RKOSAL_API RkString operator+(char a, const RkString& b);

// Ordinal, case-sensitive comparisons (as Compare).
RKOSAL_API bool operator==(const RkString& a, const RkString& b);
RKOSAL_API bool operator==(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator==(const RkWChar* a, const RkString& b);
RKOSAL_API bool operator!=(const RkString& a, const RkString& b);
RKOSAL_API bool operator!=(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator!=(const RkWChar* a, const RkString& b);
RKOSAL_API bool operator<(const RkString& a, const RkString& b);
RKOSAL_API bool operator<(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator<(const RkWChar* a, const RkString& b);
RKOSAL_API bool operator<=(const RkString& a, const RkString& b);
RKOSAL_API bool operator<=(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator<=(const RkWChar* a, const RkString& b);
RKOSAL_API bool operator>(const RkString& a, const RkString& b);
RKOSAL_API bool operator>(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator>(const RkWChar* a, const RkString& b);
RKOSAL_API bool operator>=(const RkString& a, const RkString& b);
RKOSAL_API bool operator>=(const RkString& a, const RkWChar* b);
RKOSAL_API bool operator>=(const RkWChar* a, const RkString& b);

// Copies share the buffer (one atomic increment) unless it is locked or the
// sentinel, in which case the characters up to the first NUL are copied.
inline RkString::RkString(const RkString& other) {
  RkStringData* data = other.GetData();
  // A locked buffer (or the sentinel, count -1) is never shared.
  if (std::atomic_ref<std::int32_t>(data->nRefs).load(std::memory_order_relaxed) > 0) {
    m_pchData = other.m_pchData;
    std::atomic_ref<std::int32_t>(data->nRefs).fetch_add(1, std::memory_order_relaxed);
  } else {
    InitCopyOfText(other);
  }
}

inline RkString::RkString(RkString&& other) {
  if (std::atomic_ref<std::int32_t>(other.GetData()->nRefs).load(std::memory_order_relaxed) > 0) {
    m_pchData = other.m_pchData;
    other.Init();
  } else {
    InitCopyOfText(other);
  }
}

}  // namespace RkOSAL
