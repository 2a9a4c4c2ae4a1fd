// RkString storage: the header, the sentinel, the capacity classes, sharing,
// copy-on-write, assignment, concatenation and buffer access.
//
// The sentinel is read-only: every path that would store its zero length,
// its -1 count or its NUL checks for it first and skips the store.
#include <cstdint>
#include <cstring>
#include <new>

#include "osal/osal_text.h"
#include "osal/string.h"
#include "osal/string_internal.h"
#include "osal/string_memory.h"
#include "osal/string_platform.h"
#include "osal/string_pool.h"

namespace RkOSAL {

namespace {

struct NilRecord {
  RkStringData header;
  RkWChar nul;
};
static_assert(offsetof(NilRecord, nul) == sizeof(RkStringData));
constinit const NilRecord g_nil = {{-1, 0, 0}, RK_WTEXT('\0')};

inline RkWChar Widen(char ch) noexcept {
  return static_cast<RkWChar>(static_cast<std::int16_t>(static_cast<signed char>(ch)));
}

}  // namespace

const RkStringData& RkString::s_nilData = g_nil.header;

// --- internal helpers -------------------------------------------------------

bool RkString::IsNil() const noexcept { return GetData() == &g_nil.header; }

// A text too long for a string counts as kMaxLength + 1, which every
// allocation and length sum refuses.
int RkString::SafeStrlen(const RkWChar* text) noexcept {
  if (text == nullptr) return 0;
  const RkWChar* p = text;
  while (*p != 0) ++p;
  const std::ptrdiff_t n = p - text;
  return n > kMaxLength ? kMaxLength + 1 : static_cast<int>(n);
}

void RkString::AllocBuffer(int length) {
  if (length <= 0) {
    Init();
    return;
  }
  AllocBufferWithCapacity(length, ClassCapacity(length));
}

void RkString::AllocBufferWithCapacity(int length, int capacity) {
  if (capacity > kMaxLength) throw std::bad_alloc();
  void* block;
  if (capacity == 64 || capacity == 128 || capacity == 256 || capacity == 512) {
    block = StringPoolFor(capacity).Take();
  } else {
    block = gat::osal::RawAllocate((static_cast<std::size_t>(capacity) + 1) * 2 + sizeof(RkStringData));
    if (block == nullptr) throw std::bad_alloc();
  }
  RkStringData* data = static_cast<RkStringData*>(block);
  data->nRefs = 1;
  data->nDataLength = length;
  data->nAllocLength = capacity;
  data->data()[length] = 0;
  m_pchData = data->data();
}

void RkString::FreeData(RkStringData* data) noexcept {
  const int capacity = data->nAllocLength;
  if (capacity == 64 || capacity == 128 || capacity == 256 || capacity == 512) {
    StringPoolFor(capacity).Give(data);
  } else {
    gat::osal::RawFree(data);
  }
}

void RkString::Release(RkStringData* data) noexcept {
  if (data == &g_nil.header) return;
  std::atomic_ref<std::int32_t> refs(data->nRefs);
  // A sole owner (or a locked buffer) frees without the atomic decrement: no
  // other string can take a reference to it meanwhile.
  const std::int32_t now = refs.load(std::memory_order_acquire);
  if (now <= 1 || refs.fetch_sub(1, std::memory_order_acq_rel) <= 1) FreeData(data);
}

void RkString::Release() noexcept {
  Release(GetData());
  Init();
}

void RkString::CopyBeforeWrite() {
  RkStringData* old = GetData();
  if (RefCount(old) <= 1) return;
  const int length = old->nDataLength;
  if (length == 0) {
    Release();
    return;
  }
  AllocBuffer(length);
  CopyChars(m_pchData, old->data(), length + 1);
  Release(old);
}

void RkString::AllocBeforeWrite(int length) {
  RkStringData* data = GetData();
  if (RefCount(data) > 1 || length > data->nAllocLength) {
    Release();
    AllocBuffer(length);
  }
}

void RkString::AssignCopy(int length, const RkWChar* text) {
  RkStringData* data = GetData();
  const bool replace = RefCount(data) > 1 || length > data->nAllocLength;
  if (replace && length > 0 && PointsInto(text, m_pchData, m_pchData + data->nDataLength)) {
    // The text lives in the buffer about to be dropped: copy it out first.
    RkString copy;
    copy.AllocBuffer(length);
    CopyChars(copy.m_pchData, text, length);
    std::swap(m_pchData, copy.m_pchData);
    return;
  }
  AllocBeforeWrite(length);
  if (IsNil()) return;  // length 0 on the sentinel
  CopyChars(m_pchData, text, length);
  GetData()->nDataLength = length;
  m_pchData[length] = 0;
}

void RkString::AllocCopy(RkString& dest, int copyLength, int copyIndex, int extraLength) const {
  const int total = LengthSum(copyLength, extraLength);
  if (total == 0) {
    dest.Init();
    return;
  }
  dest.AllocBuffer(total);
  CopyChars(dest.m_pchData, m_pchData + copyIndex, copyLength);
}

void RkString::ConcatCopy(int length1, const RkWChar* text1, int length2, const RkWChar* text2) {
  const int total = LengthSum(length1, length2);
  if (total == 0) return;
  AllocBuffer(total);
  CopyChars(m_pchData, text1, length1);
  CopyChars(m_pchData + length1, text2, length2);
}

// Appending into a new buffer. Beyond the pool classes the capacity grows by
// half of the old one, so that appending in a loop stays linear.
void RkString::AppendGrow(int length, const RkWChar* text) {
  RkStringData* old = GetData();
  const int oldLength = old->nDataLength;
  const int total = LengthSum(oldLength, length);
  int capacity = ClassCapacity(total);
  if (total > 512 && oldLength > 0) {
    const std::int64_t grown = std::int64_t{old->nAllocLength} + old->nAllocLength / 2;
    if (grown > capacity) capacity = grown > INT32_MAX / 2 ? total : static_cast<int>(grown);
  }
  AllocBufferWithCapacity(total, capacity);
  CopyChars(m_pchData, old->data(), oldLength);
  CopyChars(m_pchData + oldLength, text, length);
  Release(old);
}

RkString& RkString::AppendCharGrow(RkWChar ch) {
  AppendGrow(1, &ch);
  return *this;
}

void RkString::ConcatInPlace(int length, const RkWChar* text) {
  if (length == 0) return;
  RkStringData* data = GetData();
  const int total = LengthSum(data->nDataLength, length);
  if (RefCount(data) <= 1 && total <= data->nAllocLength) {
    CopyChars(m_pchData + data->nDataLength, text, length);
    data->nDataLength += length;
    m_pchData[data->nDataLength] = 0;
    return;
  }
  AppendGrow(length, text);
}

// --- construction -----------------------------------------------------------

void RkString::InitCopyOfText(const RkString& other) {
  Init();
  const int n = SafeStrlen(other.m_pchData);
  if (n == 0) return;
  AllocBuffer(n);
  CopyChars(m_pchData, other.m_pchData, n);
}

RkString::RkString(const RkWChar* text) {
  Init();
  if (text == nullptr) return;
  const auto value = reinterpret_cast<std::uintptr_t>(text);
  if (value < 0x10000) {
    LoadStringW(static_cast<unsigned int>(value & 0xFFFF));
    return;
  }
  const int n = SafeStrlen(text);
  if (n == 0) return;
  AllocBuffer(n);
  CopyChars(m_pchData, text, n);
}

RkString::RkString(const RkWChar* text, int length) {
  Init();
  if (length <= 0) return;
  AllocBuffer(length);
  CopyChars(m_pchData, text, length);
}

RkString::RkString(RkWChar ch, int count) {
  Init();
  if (count < 1) return;
  AllocBuffer(count);
  for (int i = 0; i < count; ++i) m_pchData[i] = ch;
}

namespace {
// The narrow text converted from `codepage`, owned by the caller (delete[]).
struct WideText {
  RkWChar* p;
  ~WideText() { delete[] p; }
};
}  // namespace

RkString::RkString(const char* text) : RkString(text, eCodepageDefault) {}

RkString::RkString(const unsigned char* text) : RkString(reinterpret_cast<const char*>(text), eCodepageDefault) {}

RkString::RkString(const char* text, RkCodepages codepage) {
  Init();
  WideText wide{RkWString::Convert(text, codepage)};
  const int n = SafeStrlen(wide.p);
  if (n == 0) return;
  AllocBuffer(n);
  CopyChars(m_pchData, wide.p, n);
}

RkString::RkString(const char* text, int length) {
  Init();
  if (length <= 0) return;
  AllocBuffer(length);
  int n = gat::osal::MultiByteToWide(eCodepageDefault, text, length, m_pchData, length + 1);
  if (n < 0) n = -1;
  if (n > length) n = length;
  ReleaseBuffer(n);
}

// --- assignment -------------------------------------------------------------

RkString& RkString::operator=(const RkString& other) {
  if (m_pchData == other.m_pchData) return *this;
  RkStringData* mine = GetData();
  RkStringData* theirs = other.GetData();
  if (RefCount(mine) < 0 && !IsNil()) {
    AssignCopy(theirs->nDataLength, other.m_pchData);
  } else if (RefCount(theirs) >= 0) {
    std::atomic_ref<std::int32_t>(theirs->nRefs).fetch_add(1, std::memory_order_relaxed);
    Release();
    m_pchData = other.m_pchData;
  } else {
    AssignCopy(theirs->nDataLength, other.m_pchData);
  }
  return *this;
}

RkString& RkString::operator=(RkString&& other) {
  if (this == &other || m_pchData == other.m_pchData) return *this;
  RkStringData* theirs = other.GetData();
  if ((RefCount(GetData()) < 0 && !IsNil()) || RefCount(theirs) <= 0)
    return *this = static_cast<const RkString&>(other);
  Release();
  m_pchData = other.m_pchData;
  other.Init();
  return *this;
}

RkString& RkString::operator=(const RkWChar* text) {
  AssignCopy(SafeStrlen(text), text);
  return *this;
}

RkString& RkString::operator=(RkWChar ch) {
  AssignCopy(1, &ch);
  return *this;
}

RkString& RkString::operator=(char ch) {
  const RkWChar wide = Widen(ch);
  AssignCopy(1, &wide);
  return *this;
}

RkString& RkString::operator=(const char* text) {
  WideText wide{RkWString::Convert(text, eCodepageDefault)};
  AssignCopy(SafeStrlen(wide.p), wide.p);
  return *this;
}

RkString& RkString::operator=(const unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }

RkString& RkString::operator=(const std::u16string& other) {
  AssignCopy(SafeStrlen(gat::osal::AsRkText(other.c_str())), gat::osal::AsRkText(other.c_str()));
  return *this;
}

// --- concatenation ----------------------------------------------------------

namespace {
// Gives the free operators access to the protected ConcatCopy.
struct Concatenation : RkString {
  Concatenation(int length1, const RkWChar* text1, int length2, const RkWChar* text2) {
    ConcatCopy(length1, text1, length2, text2);
  }
  static int Length(const RkWChar* text) { return SafeStrlen(text); }
};
static_assert(sizeof(Concatenation) == sizeof(RkString));
}  // namespace

RkString operator+(const RkString& a, const RkString& b) {
  return Concatenation(a.GetLength(), a.c_str(), b.GetLength(), b.c_str());
}
RkString operator+(const RkString& a, const RkWChar* b) {
  return Concatenation(a.GetLength(), a.c_str(), Concatenation::Length(b), b);
}
RkString operator+(const RkWChar* a, const RkString& b) {
  return Concatenation(Concatenation::Length(a), a, b.GetLength(), b.c_str());
}
RkString operator+(const RkString& a, RkWChar b) { return Concatenation(a.GetLength(), a.c_str(), 1, &b); }
RkString operator+(RkWChar a, const RkString& b) { return Concatenation(1, &a, b.GetLength(), b.c_str()); }
RkString operator+(const RkString& a, char b) { return a + Widen(b); }
RkString operator+(char a, const RkString& b) { return Widen(a) + b; }

RkString& RkString::operator+=(const RkString& other) {
  ConcatInPlace(other.GetData()->nDataLength, other.m_pchData);
  return *this;
}

RkString& RkString::operator+=(const RkWChar* text) {
  ConcatInPlace(SafeStrlen(text), text);
  return *this;
}

RkString& RkString::operator+=(char ch) { return *this += Widen(ch); }

// --- buffer access ----------------------------------------------------------

RkWChar* RkString::GetBuffer(int minLength) {
  RkStringData* old = GetData();
  if (RefCount(old) <= 1 && minLength <= old->nAllocLength) return m_pchData;
  const int length = old->nDataLength;
  const int size = minLength > length ? minLength : length;
  if (size <= 0) {
    Release();
    return m_pchData;
  }
  AllocBuffer(size);
  CopyChars(m_pchData, old->data(), length + 1);
  GetData()->nDataLength = length;
  Release(old);
  return m_pchData;
}

void RkString::ReleaseBuffer(int newLength) {
  CopyBeforeWrite();
  if (IsNil()) return;
  RkStringData* data = GetData();
  if (newLength == -1) {
    // The NUL-terminated length, never looking past the capacity.
    int n = 0;
    while (n < data->nAllocLength && m_pchData[n] != 0) ++n;
    newLength = n;
  }
  data->nDataLength = newLength;
  m_pchData[newLength] = 0;
}

RkWChar* RkString::GetBufferSetLength(int newLength) {
  GetBuffer(newLength);
  if (!IsNil()) {
    GetData()->nDataLength = newLength;
    m_pchData[newLength] = 0;
  }
  return m_pchData;
}

void RkString::FreeExtra() {
  RkStringData* old = GetData();
  if (old->nDataLength == old->nAllocLength) return;
  const int length = old->nDataLength;
  AllocBuffer(length);
  CopyChars(m_pchData, old->data(), length);
  Release(old);
}

RkWChar* RkString::LockBuffer() {
  RkWChar* p = GetBuffer(0);
  if (!IsNil()) std::atomic_ref<std::int32_t>(GetData()->nRefs).store(-1, std::memory_order_relaxed);
  return p;
}

// Only a locked buffer is unlocked: resetting the count of a shared one would
// let one string write, and free, a buffer that others still use.
void RkString::UnlockBuffer() {
  if (IsNil()) return;
  std::atomic_ref<std::int32_t> refs(GetData()->nRefs);
  if (refs.load(std::memory_order_relaxed) < 0) refs.store(1, std::memory_order_relaxed);
}

void RkString::Empty() {
  RkStringData* data = GetData();
  if (data->nDataLength == 0) return;
  if (RefCount(data) >= 0) {
    Release();
  } else {
    AssignCopy(0, RK_WTEXT(""));
  }
}

int RkString::LoadStringW(unsigned int id) {
  RkWChar scratch[256];
  scratch[0] = 0;
  int n = gat::osal::LoadStringResource(id, scratch, 256);
  if (256 - n > 1) {
    AssignCopy(SafeStrlen(scratch), scratch);
    return n > 0;
  }
  int size = 256;
  do {
    size += 256;
    n = gat::osal::LoadStringResource(id, GetBuffer(size - 1), size);
  } while (size - n <= 1);
  ReleaseBuffer(-1);
  return n > 0;
}

}  // namespace RkOSAL
