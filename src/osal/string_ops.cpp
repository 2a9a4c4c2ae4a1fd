// RkString operations: character access, comparison, searching, extraction,
// editing, trimming, splitting and number conversion.
//
// Case mapping and white space follow the "C" locale (ASCII letters only;
// space, \t, \n, \v, \f, \r), collation is by code unit: the library never
// reads or changes the process locale.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "osal/osal_text.h"
#include "osal/string.h"
#include "osal/string_internal.h"
#include "text/utf16.h"
#include "text/wchar_class.h"
#include "text/wnumber.h"

namespace RkOSAL {

namespace {

inline int Sign(int v) noexcept { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

inline bool InSet(RkWChar ch, const RkWChar* set) noexcept {
  if (set == nullptr || ch == 0) return false;
  for (const RkWChar* s = set; *s != 0; ++s)
    if (*s == ch) return true;
  return false;
}

// Index of the first `needle` (nlen > 0, no NUL inside) in the NUL-terminated
// text from `text`, or -1.
int SearchText(const RkWChar* text, const RkWChar* needle, int nlen) noexcept {
  const RkWChar first = needle[0];
  for (const RkWChar* p = text; *p != 0; ++p) {
    if (*p != first) continue;
    int i = 1;
    while (i < nlen && p[i] == needle[i]) ++i;
    if (i == nlen) return static_cast<int>(p - text);
  }
  return -1;
}

// Index of the first `ch` in src[pos, end), or end. Four code units at a
// time: a lane of w ^ pattern is zero where the unit equals ch, and the
// lowest lane the zero test flags is always a true match.
inline int FindUnit(const RkWChar* src, int pos, int end, RkWChar ch) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0001000100010001u, kHigh = 0x8000800080008000u;
    const std::uint64_t pattern = kOnes * ch;
    for (; pos + 4 <= end; pos += 4) {
      std::uint64_t w;
      std::memcpy(&w, src + pos, sizeof w);
      const std::uint64_t x = w ^ pattern;
      const std::uint64_t hit = (x - kOnes) & ~x & kHigh;
      if (hit != 0) return pos + std::countr_zero(hit) / 16;
    }
  }
  while (pos < end && src[pos] != ch) ++pos;
  return pos;
}

// Position of the next `needle` (nlen > 0) in src[pos, length), or -1.
inline int NextMatch(const RkWChar* src, int pos, int length, const RkWChar* needle, int nlen) noexcept {
  // The rest of the needle is compared in line: needles are short, and a
  // library call per candidate costs more than the comparison.
  const RkWChar first = needle[0];
  for (const int last = length - nlen; pos <= last; ++pos) {
    pos = FindUnit(src, pos, last + 1, first);
    if (pos > last) break;
    int i = 1;
    while (i < nlen && src[pos + i] == needle[i]) ++i;
    if (i == nlen) return pos;
  }
  return -1;
}

int CountMatches(const RkWChar* src, int length, const RkWChar* needle, int nlen) noexcept {
  int count = 0;
  for (int pos = NextMatch(src, 0, length, needle, nlen); pos >= 0;
       pos = NextMatch(src, pos + nlen, length, needle, nlen))
    ++count;
  return count;
}

// Writes src with every match replaced to dst, left to right. dst may equal
// src, or lie before it, as long as the output never overtakes the input.
void RewriteMatches(RkWChar* dst, const RkWChar* src, int length, const RkWChar* needle, int nlen,
                    const RkWChar* replacement, int rlen) noexcept {
  int out = 0, from = 0;
  for (int pos = NextMatch(src, 0, length, needle, nlen); pos >= 0; pos = NextMatch(src, from, length, needle, nlen)) {
    CopyChars(dst + out, src + from, pos - from);
    out += pos - from;
    CopyChars(dst + out, replacement, rlen);
    out += rlen;
    from = pos + nlen;
  }
  CopyChars(dst + out, src + from, length - from);
}

}  // namespace

// --- character access -------------------------------------------------------

void RkString::SetAt(int index, RkWChar ch) {
  // Only stores inside the text: the terminating NUL is never overwritten.
  if (index < 0 || index >= GetLength()) return;
  CopyBeforeWrite();
  m_pchData[index] = ch;
}

int RkString::GetCharCount() const { return IsEmpty() ? 0 : SafeStrlen(m_pchData); }

unsigned int RkString::GetCharAt(int index) const {
  return IsEmpty() ? 0u : static_cast<unsigned int>(m_pchData[index]);
}

// --- comparison -------------------------------------------------------------

int RkString::Compare(const RkWChar* text) const {
  return Sign(gat::platform::U16Compare(gat::osal::AsUtf16(m_pchData), gat::osal::AsUtf16(text)));
}

int RkString::CompareNoCase(const RkWChar* text) const {
  const RkWChar* a = m_pchData;
  const RkWChar* b = text != nullptr ? text : RK_WTEXT("");
  for (;; ++a, ++b) {
    const RkWChar ca = gat::platform::AsciiToLower(*a);
    const RkWChar cb = gat::platform::AsciiToLower(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int RkString::Collate(const RkWChar* text) const { return Compare(text); }

int RkString::CollateNoCase(const RkWChar* text) const { return CompareNoCase(text); }

bool operator==(const RkString& a, const RkString& b) { return a.c_str() == b.c_str() || a.Compare(b.c_str()) == 0; }
bool operator==(const RkString& a, const RkWChar* b) { return a.Compare(b) == 0; }
bool operator==(const RkWChar* a, const RkString& b) { return b.Compare(a) == 0; }
bool operator!=(const RkString& a, const RkString& b) { return !(a == b); }
bool operator!=(const RkString& a, const RkWChar* b) { return a.Compare(b) != 0; }
bool operator!=(const RkWChar* a, const RkString& b) { return b.Compare(a) != 0; }
bool operator<(const RkString& a, const RkString& b) { return a.Compare(b.c_str()) < 0; }
bool operator<(const RkString& a, const RkWChar* b) { return a.Compare(b) < 0; }
bool operator<(const RkWChar* a, const RkString& b) { return b.Compare(a) > 0; }
bool operator<=(const RkString& a, const RkString& b) { return a.Compare(b.c_str()) <= 0; }
bool operator<=(const RkString& a, const RkWChar* b) { return a.Compare(b) <= 0; }
bool operator<=(const RkWChar* a, const RkString& b) { return b.Compare(a) >= 0; }
bool operator>(const RkString& a, const RkString& b) { return a.Compare(b.c_str()) > 0; }
bool operator>(const RkString& a, const RkWChar* b) { return a.Compare(b) > 0; }
bool operator>(const RkWChar* a, const RkString& b) { return b.Compare(a) < 0; }
bool operator>=(const RkString& a, const RkString& b) { return a.Compare(b.c_str()) >= 0; }
bool operator>=(const RkString& a, const RkWChar* b) { return a.Compare(b) >= 0; }
bool operator>=(const RkWChar* a, const RkString& b) { return b.Compare(a) <= 0; }

// --- searching --------------------------------------------------------------

int RkString::Find(RkWChar ch) const { return IsEmpty() ? -1 : Find(ch, 0); }

int RkString::Find(RkWChar ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  for (const RkWChar* p = m_pchData + start;; ++p) {
    if (*p == ch) return static_cast<int>(p - m_pchData);
    if (*p == 0) return -1;
  }
}

int RkString::Find(const RkWChar* text) const { return Find(text, 0); }

int RkString::Find(const RkWChar* text, int start) const {
  if (start < 0) start = 0;
  if (start > GetLength()) return -1;
  const int n = SafeStrlen(text);
  if (n == 0) return start;
  const int at = SearchText(m_pchData + start, text, n);
  return at < 0 ? -1 : at + start;
}

int RkString::FindNoCase(RkString text) const { return FindNoCase(text, 0); }

int RkString::FindNoCase(RkString text, int start) const {
  if (start > GetLength()) return -1;
  RkString self(*this);
  self.MakeLower();
  text.MakeLower();
  return self.Find(text.c_str(), start);
}

int RkString::FindOneOf(const RkWChar* set) const {
  for (const RkWChar* p = m_pchData; *p != 0; ++p)
    if (InSet(*p, set)) return static_cast<int>(p - m_pchData);
  return -1;
}

int RkString::ReverseFind(RkWChar ch) const {
  const int n = SafeStrlen(m_pchData);
  if (ch == 0) return n;
  for (int i = n; i-- > 0;)
    if (m_pchData[i] == ch) return i;
  return -1;
}

int RkString::ReverseFindOneOf(const RkWChar* set) const {
  // The same index that searching a reversed copy gives, without the copy.
  for (int i = SafeStrlen(m_pchData); i-- > 0;)
    if (InSet(m_pchData[i], set)) return i;
  return -1;
}

bool RkString::StartsWith(const RkWChar* text) const {
  const RkString other(text);
  const int n = other.GetLength();
  if (n == 0 || n > GetLength()) return false;
  return gat::platform::U16CompareN(gat::osal::AsUtf16(m_pchData), gat::osal::AsUtf16(other.m_pchData),
                                    static_cast<std::size_t>(n)) == 0 &&
         SafeStrlen(other.m_pchData) == n;
}

bool RkString::EndsWith(const RkWChar* text) const {
  const RkString other(text);
  const int n = other.GetLength();
  if (n == 0 || n > GetLength()) return false;
  return std::memcmp(m_pchData + GetLength() - n, other.m_pchData, static_cast<std::size_t>(n) * 2) == 0;
}

// --- extraction -------------------------------------------------------------

RkString RkString::Left(int count) const {
  if (count < 0) count = 0;
  if (count >= GetLength()) return *this;
  RkString dest;
  AllocCopy(dest, count, 0, 0);
  return dest;
}

RkString RkString::Right(int count) const {
  if (count < 0) count = 0;
  if (count >= GetLength()) return *this;
  RkString dest;
  AllocCopy(dest, count, GetLength() - count, 0);
  return dest;
}

RkString RkString::Mid(int first, int count) const {
  const int length = GetLength();
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (std::int64_t{first} + count > length) count = length - first;
  if (first > length) count = 0;
  if (first == 0 && count == length) return *this;
  RkString dest;
  AllocCopy(dest, count, first, 0);
  return dest;
}

RkString RkString::Mid(int first) const { return Mid(first, GetLength() - first); }

RkString RkString::SpanIncluding(const RkWChar* set) const {
  int n = 0;
  while (InSet(m_pchData[n], set)) ++n;
  return Left(n);
}

RkString RkString::SpanExcluding(const RkWChar* set) const {
  int n = 0;
  while (m_pchData[n] != 0 && !InSet(m_pchData[n], set)) ++n;
  return Left(n);
}

// --- editing ----------------------------------------------------------------

int RkString::Insert(int index, RkWChar ch) {
  LengthSum(GetLength(), 1);
  CopyBeforeWrite();
  const int length = GetLength();
  if (index < 0) index = 0;
  if (index > length) index = length;
  if (GetAllocLength() < length + 1) {
    RkStringData* old = GetData();
    AllocBuffer(length + 1);
    CopyChars(m_pchData, old->data(), length + 1);
    Release(old);
  }
  CopyChars(m_pchData + index + 1, m_pchData + index, length - index + 1);
  m_pchData[index] = ch;
  GetData()->nDataLength = length + 1;
  return length + 1;
}

int RkString::Insert(int index, const RkWChar* text) {
  const int n = SafeStrlen(text);
  if (n < 1) return GetLength();
  LengthSum(GetLength(), n);
  if (PointsInto(text, m_pchData, m_pchData + GetAllocLength())) {
    // The text lives in this buffer, which is about to move or change.
    const RkString copy(text, n);
    return Insert(index, copy.m_pchData);
  }
  CopyBeforeWrite();
  const int length = GetLength();
  if (index < 0) index = 0;
  if (index > length) index = length;
  if (GetAllocLength() < length + n) {
    RkStringData* old = GetData();
    AllocBuffer(length + n);
    CopyChars(m_pchData, old->data(), length + 1);
    Release(old);
  }
  CopyChars(m_pchData + index + n, m_pchData + index, length - index + 1);
  CopyChars(m_pchData + index, text, n);
  GetData()->nDataLength = length + n;
  return length + n;
}

int RkString::Delete(int index, int count) {
  if (index < 0) index = 0;
  const int length = GetLength();
  if (count >= 1 && index < length) {
    if (count > length - index) count = length - index;
    CopyBeforeWrite();
    CopyChars(m_pchData + index, m_pchData + index + count, length - index - count + 1);
    GetData()->nDataLength = length - count;
  }
  return length;
}

int RkString::Replace(RkWChar oldCh, RkWChar newCh) {
  if (oldCh == newCh) return 0;
  const int length = GetLength();
  int count = 0;
  for (int i = 0; i < length; ++i)
    if (m_pchData[i] == oldCh) ++count;
  if (count == 0) return 0;
  CopyBeforeWrite();
  for (int i = 0; i < length; ++i)
    if (m_pchData[i] == oldCh) m_pchData[i] = newCh;
  return count;
}

int RkString::Replace(const RkWChar* oldText, const RkWChar* newText) {
  const int oldLen = SafeStrlen(oldText);
  if (oldLen == 0) return 0;
  const int newLen = SafeStrlen(newText);
  const int length = GetLength();
  const int count = CountMatches(m_pchData, length, oldText, oldLen);
  if (count == 0) return 0;
  const int newLength = LengthSum(length, std::int64_t{newLen - oldLen} * count);

  // Arguments that live in this buffer are copied before it changes.
  const RkWChar* bufferEnd = m_pchData + GetAllocLength();
  RkString oldCopy, newCopy;
  if (PointsInto(oldText, m_pchData, bufferEnd)) {
    oldCopy = RkString(oldText, oldLen);
    oldText = oldCopy.m_pchData;
  }
  if (PointsInto(newText, m_pchData, bufferEnd)) {
    newCopy = RkString(newText, newLen);
    newText = newCopy.m_pchData;
  }

  RkStringData* old = GetData();
  if (RefCount(old) > 1 || old->nAllocLength < newLength) {
    // A private copy that is then grown, done as one step: the new buffer
    // gets the capacity the copy would have had if that suffices.
    AllocBuffer(ClassCapacity(length) >= newLength ? length : newLength);
    RewriteMatches(m_pchData, old->data(), length, oldText, oldLen, newText, newLen);
    Release(old);
  } else {
    // In place: when the text grows, first move it to the end of the room so
    // that the rewritten text never overtakes the part still to be read.
    const int shift = newLength > length ? newLength - length : 0;
    CopyChars(m_pchData + shift, m_pchData, length);
    RewriteMatches(m_pchData, m_pchData + shift, length, oldText, oldLen, newText, newLen);
  }
  if (newLength == 0 && GetAllocLength() == 0) return count;
  GetData()->nDataLength = newLength;
  m_pchData[newLength] = 0;
  return count;
}

int RkString::Remove(RkWChar ch) {
  CopyBeforeWrite();
  const int length = GetLength();
  int out = 0;
  for (int i = 0; i < length; ++i)
    if (m_pchData[i] != ch) m_pchData[out++] = m_pchData[i];
  const int removed = length - out;
  if (removed > 0) {
    m_pchData[out] = 0;
    GetData()->nDataLength = out;
  }
  return removed;
}

void RkString::MakeUpper() {
  CopyBeforeWrite();
  for (RkWChar* p = m_pchData; *p != 0; ++p) *p = gat::platform::AsciiToUpper(*p);
}

void RkString::MakeLower() {
  CopyBeforeWrite();
  for (RkWChar* p = m_pchData; *p != 0; ++p) *p = gat::platform::AsciiToLower(*p);
}

void RkString::MakeReverse() {
  CopyBeforeWrite();
  const int n = SafeStrlen(m_pchData);
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(m_pchData[i], m_pchData[j]);
}

// --- trimming ---------------------------------------------------------------

namespace {
struct IsSpace {
  bool operator()(RkWChar c) const noexcept { return c != 0 && gat::platform::AsciiIsSpace(c); }
};
struct IsChar {
  RkWChar ch;
  bool operator()(RkWChar c) const noexcept { return c != 0 && c == ch; }
};
struct IsInSet {
  const RkWChar* set;
  bool operator()(RkWChar c) const noexcept { return InSet(c, set); }
};

}  // namespace

template <class Match>
void RkString::TrimRightWhile(Match match) {
  CopyBeforeWrite();
  RkWChar* runStart = nullptr;
  for (RkWChar* p = m_pchData; *p != 0; ++p) {
    if (match(*p)) {
      if (runStart == nullptr) runStart = p;
    } else {
      runStart = nullptr;
    }
  }
  if (runStart != nullptr) {
    *runStart = 0;
    GetData()->nDataLength = static_cast<int>(runStart - m_pchData);
  }
}

template <class Match>
void RkString::TrimLeftWhile(Match match) {
  CopyBeforeWrite();
  const RkWChar* p = m_pchData;
  while (match(*p)) ++p;
  const int skipped = static_cast<int>(p - m_pchData);
  if (skipped > 0) {
    const int remaining = GetLength() - skipped;
    CopyChars(m_pchData, p, remaining + 1);
    GetData()->nDataLength = remaining;
  }
}

void RkString::TrimLeft() { TrimLeftWhile(IsSpace{}); }
void RkString::TrimRight() { TrimRightWhile(IsSpace{}); }
void RkString::Trim() {
  TrimLeft();
  TrimRight();
}
void RkString::TrimLeft(RkWChar ch) { TrimLeftWhile(IsChar{ch}); }
void RkString::TrimRight(RkWChar ch) { TrimRightWhile(IsChar{ch}); }
void RkString::Trim(RkWChar ch) {
  TrimLeft(ch);
  TrimRight(ch);
}
void RkString::TrimLeft(const RkWChar* set) {
  if (set == nullptr || *set == 0) return;
  TrimLeftWhile(IsInSet{set});
}
void RkString::TrimRight(const RkWChar* set) { TrimRightWhile(IsInSet{set}); }
void RkString::Trim(const RkWChar* set) {
  TrimLeft(set);
  TrimRight(set);
}

// --- splitting --------------------------------------------------------------

bool RkString::NextTokenPiece(const RkWChar* delimiter, int* pos, int* start, int* count) const {
  const int length = GetLength();
  const int n = SafeStrlen(delimiter);
  int p = *pos;
  while (p <= length) {
    // The first occurrence in the NUL-terminated text from p.
    int idx;
    if (n == 0) {
      idx = p;
    } else {
      const int at = SearchText(m_pchData + p, delimiter, n);
      if (at < 0) break;
      idx = p + at;
    }
    if (idx == 0 && p == 0) {
      p = 1;
      continue;
    }
    // Mid(p, count): never the whole string inside the scan, so it is
    // always a new buffer (or empty).
    *start = p;
    *count = idx - p;
    *pos = idx + 1;
    return true;
  }
  *pos = length + 1;  // the scan is over
  if (p >= length) return false;
  *start = p;
  *count = p == 0 ? -1 : length - p;  // no delimiter at all: the string itself, shared
  return true;
}

void RkString::AssignTokenPiece(const RkString& source, int start, int count) {
  if (count < 0) {
    Release();
    *this = source;
    return;
  }
  // An exclusive buffer of exactly the class the piece needs is rewritten in
  // place; the result is the same as a new piece.
  RkStringData* data = GetData();
  if (count > 0 && RefCount(data) == 1 && data->nAllocLength == ClassCapacity(count)) {
    CopyChars(m_pchData, source.m_pchData + start, count);
    data->nDataLength = count;
    m_pchData[count] = 0;
    return;
  }
  Release();
  if (count > 0) source.AllocCopy(*this, count, start, 0);
}

// --- numbers ----------------------------------------------------------------

int RkString::ToInt(int base) const { return gat::platform::U16ToLong(gat::osal::AsUtf16(m_pchData), nullptr, base); }

unsigned int RkString::ToUInt(int base) const {
  return gat::platform::U16ToULong(gat::osal::AsUtf16(m_pchData), nullptr, base);
}

std::int64_t RkString::ToInt64() const { return gat::platform::U16AToI64(gat::osal::AsUtf16(m_pchData)); }

float RkString::ToFloat() const {
  return static_cast<float>(gat::platform::U16ToDouble(gat::osal::AsUtf16(m_pchData), nullptr));
}

double RkString::ToDouble() const { return gat::platform::U16ToDouble(gat::osal::AsUtf16(m_pchData), nullptr); }

void RkString::FromInt(int value) { Format(RK_WTEXT("%i"), value); }
void RkString::FromUInt(unsigned int value) { Format(RK_WTEXT("%u"), value); }
void RkString::FromInt64(std::int64_t value) { Format(RK_WTEXT("%I64i"), value); }
void RkString::FromDouble(double value) { Format(RK_WTEXT("%f"), value); }
void RkString::FromFloat(float value) { Format(RK_WTEXT("%f"), static_cast<double>(value)); }

}  // namespace RkOSAL
