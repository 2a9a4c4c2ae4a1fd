// RkString storage: sentinel, capacity classes, sharing, locking, buffer
// access, pools and allocation failure.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "osal/string_memory.h"
#include "osal/string_pool.h"
#include "string_probe.h"

namespace {

using gat::test::StringProbe;
using gat::test::Text;
using RkOSAL::RkString;

TEST(RkStringStorage, EveryEmptyStringPointsAtTheSentinel) {
  const RkWChar* nullText = nullptr;
  const char* nullNarrow = nullptr;
  const RkString empties[] = {
      RkString(),
      RkString(nullText),
      RkString(RK_WTEXT("")),
      RkString(nullptr),
      RkString(RK_WTEXT("abc"), 0),
      RkString(RK_WTEXT('x'), 0),
      RkString(RK_WTEXT('x'), -3),
      RkString(""),
      RkString(nullNarrow),
      RkString("abc", 0),
      RkString(RK_WTEXT("")) + RK_WTEXT(""),
      RkString(RkString()),
  };
  for (const RkString& s : empties) {
    EXPECT_TRUE(StringProbe::OnNil(s));
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetAllocLength(), 0);
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[0], RK_WTEXT('\0'));
    EXPECT_EQ(StringProbe::Refs(s), -1);
  }
  EXPECT_EQ(empties[0].c_str(), empties[5].c_str());
}

TEST(RkStringStorage, HeaderIsTwelveBytesInFrontOfTheCharacters) {
  RkString s(RK_WTEXT("hello"));
  RkOSAL::RkStringData* data = StringProbe::Data(s);
  EXPECT_EQ(reinterpret_cast<const char*>(StringProbe::Chars(s)) - reinterpret_cast<const char*>(data), 12);
  EXPECT_EQ(data->nRefs, 1);
  EXPECT_EQ(data->nDataLength, 5);
  EXPECT_EQ(data->nAllocLength, 64);
  EXPECT_EQ(StringProbe::Chars(s)[5], RK_WTEXT('\0'));
  // The object is no larger than one pointer, so the count and both lengths have to live in the
  // block, in front of the characters.
  EXPECT_EQ(sizeof(RkString), sizeof(void*));
}

TEST(RkStringStorage, CapacityClasses) {
  const struct {
    int length, capacity;
  } rows[] = {{1, 64},    {64, 64},   {65, 128},  {128, 128}, {129, 256},
              {256, 256}, {257, 512}, {512, 512}, {513, 513}, {1000, 1000}};
  for (const auto& row : rows) {
    RkString s(RK_WTEXT('a'), row.length);
    EXPECT_EQ(s.GetLength(), row.length);
    EXPECT_EQ(s.GetAllocLength(), row.capacity) << "length " << row.length;
    EXPECT_EQ(s.c_str()[row.length], RK_WTEXT('\0'));
  }
}

TEST(RkStringStorage, CopiesShareUntilOneIsWritten) {
  RkString a(RK_WTEXT("0123456789"));
  RkString b(a);
  EXPECT_EQ(b.c_str(), a.c_str());
  EXPECT_EQ(StringProbe::Refs(a), 2);
  RkString c;
  c = a;
  EXPECT_EQ(StringProbe::Refs(a), 3);

  // The write makes b leave the shared block for a copy of its own, so the count drops from 3 to
  // 2, for a and c.
  b.SetAt(0, RK_WTEXT('X'));
  EXPECT_NE(b.c_str(), a.c_str());
  EXPECT_EQ(Text(b), RK_WTEXT("X123456789"));
  EXPECT_EQ(Text(a), RK_WTEXT("0123456789"));
  EXPECT_EQ(StringProbe::Refs(a), 2);
  EXPECT_EQ(StringProbe::Refs(b), 1);

  // The move takes over c's reference instead of adding one: the count stays 2 and c falls back to
  // the sentinel.
  RkString moved(std::move(c));
  EXPECT_TRUE(StringProbe::OnNil(c));
  EXPECT_EQ(StringProbe::Refs(a), 2);
  EXPECT_EQ(moved.c_str(), a.c_str());
}

TEST(RkStringStorage, AppendingStaysInPlaceWhileItFits) {
  RkString s(RK_WTEXT("abcdefghij"));
  // Ten characters plus 1, 2, 1 and 1 make 15, well within 64, so the address must not change.
  const RkWChar* before = s.c_str();
  s += RK_WTEXT('k');
  s += RK_WTEXT("lm");
  s += RkString(RK_WTEXT("n"));
  s += 'o';
  EXPECT_EQ(s.c_str(), before);
  EXPECT_EQ(Text(s), RK_WTEXT("abcdefghijklmno"));

  // This string fills its class exactly, so one more character forces a move to the next class.
  RkString full(RK_WTEXT('x'), 64);
  full += RK_WTEXT('y');
  EXPECT_EQ(full.GetAllocLength(), 128);
  EXPECT_EQ(full.GetLength(), 65);

  // The block has room for four characters, but it is shared, so the append must copy it first or
  // it would alter the other string.
  RkString shared(RK_WTEXT("ab"));
  RkString other(shared);
  other += RK_WTEXT("cd");
  EXPECT_EQ(Text(shared), RK_WTEXT("ab"));
  EXPECT_EQ(Text(other), RK_WTEXT("abcd"));

  // The source lies in the buffer being extended: "xyz" doubles to "xyzxyz", then the text from
  // index 1, "yzxyz", is added, which makes 11 characters.
  RkString self(RK_WTEXT("xyz"));
  self += self;
  self += self.c_str() + 1;
  EXPECT_EQ(Text(self), RK_WTEXT("xyzxyzyzxyz"));
}

TEST(RkStringStorage, AppendingInALoopGrowsGeometricallyAboveThePools) {
  RkString s;
  int reallocations = 0;
  const RkWChar* last = s.c_str();
  for (int i = 0; i < 10000; ++i) {
    s += RK_WTEXT('a');
    // A changed address is counted as one reallocation. If appending took the exact length above
    // 512, as the fill constructor does, nearly 9,500 moves would follow; staying under 40 needs
    // room to spare at each growth.
    if (s.c_str() != last) ++reallocations;
    last = s.c_str();
  }
  EXPECT_EQ(s.GetLength(), 10000);
  EXPECT_LT(reallocations, 40);
}

TEST(RkStringStorage, LockedBuffersAreCopiedNotShared) {
  RkString s(RK_WTEXT("locked"));
  // Locking marks the block with -1. The caller may go on writing through p, so copies must take
  // their own characters instead of sharing the block.
  RkWChar* p = s.LockBuffer();
  EXPECT_EQ(p, s.c_str());
  EXPECT_EQ(StringProbe::Refs(s), -1);

  RkString copy(s);
  EXPECT_NE(copy.c_str(), s.c_str());
  EXPECT_EQ(Text(copy), RK_WTEXT("locked"));
  RkString assigned;
  assigned = s;
  EXPECT_NE(assigned.c_str(), s.c_str());
  // Assigning to a locked string writes into its own buffer.
  s = RkString(RK_WTEXT("other"));
  EXPECT_EQ(s.c_str(), p);
  EXPECT_EQ(Text(s), RK_WTEXT("other"));

  // Unlocking puts the count back to 1, after which copies share again.
  s.UnlockBuffer();
  EXPECT_EQ(StringProbe::Refs(s), 1);
  RkString shared(s);
  EXPECT_EQ(shared.c_str(), s.c_str());

  // Unlocking a buffer that is shared, not locked, keeps its count.
  s.UnlockBuffer();
  EXPECT_EQ(StringProbe::Refs(s), 2);
  shared.SetAt(0, RK_WTEXT('O'));
  EXPECT_EQ(Text(s), RK_WTEXT("other"));
}

TEST(RkStringStorage, LockedBufferWithAnEmbeddedNul) {
  RkString s(RK_WTEXT("ab\0cd"), 5);
  s.LockBuffer();
  // Copy construction from a locked string stops at the first NUL and keeps 2 characters, while
  // assignment below goes by the stored length and keeps all 5.
  RkString constructed(s);
  EXPECT_EQ(Text(constructed), RK_WTEXT("ab"));
  RkString assigned;
  assigned = s;
  EXPECT_EQ(assigned.GetLength(), 5);
  EXPECT_EQ(Text(assigned), RkText(RK_WTEXT("ab\0cd"), 5));
}

TEST(RkStringStorage, EmptyingKeepsALockedBuffer) {
  RkString s(RK_WTEXT("abc"));
  RkWChar* p = s.LockBuffer();
  // The holder of p still uses the buffer, so emptying sets only the length to zero and leaves the
  // address and capacity alone.
  s.Empty();
  EXPECT_EQ(s.c_str(), p);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetAllocLength(), 64);
  s.UnlockBuffer();
  s += RK_WTEXT("x");
  // Once unlocked, the same call gives the block up and returns to the sentinel.
  s.Empty();
  EXPECT_TRUE(StringProbe::OnNil(s));

  RkString onNil;
  // The sentinel already carries -1, the mark of a locked block. Unlocking must not turn that into
  // 1, since all strings on the sentinel share this one header.
  onNil.LockBuffer();
  onNil.UnlockBuffer();
  EXPECT_TRUE(StringProbe::OnNil(onNil));
  EXPECT_EQ(StringProbe::Refs(onNil), -1);
}

TEST(RkStringStorage, LockedBufferThatMustGrowIsReplacedUnlocked) {
  RkString s(RK_WTEXT("abc"));
  s.LockBuffer();
  // 3 + 100 characters do not fit into 64, so the string moves to a block of 128. The lock does
  // not move with it, and a pointer from LockBuffer no longer refers to the string's characters.
  s += RkString(RK_WTEXT('x'), 100);
  EXPECT_EQ(StringProbe::Refs(s), 1);
  EXPECT_EQ(s.GetAllocLength(), 128);
}

TEST(RkStringStorage, CharacterAssignmentAndConcatenation) {
  RkString s;
  // A NUL assigned as a character counts as one character, unlike an empty text.
  s = RK_WTEXT('\0');
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.GetAt(0), RK_WTEXT('\0'));
  // A narrow character is widened with its sign and not converted through a code page, so 0xE9
  // becomes 0xFFE9.
  s = static_cast<char>(0xE9);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.GetAt(0), RK_WTEXT('\xFFE9'));
  s = 'A';
  EXPECT_EQ(Text(s), RK_WTEXT("A"));

  const RkString abc(RK_WTEXT("abc"));
  EXPECT_EQ((abc + RK_WTEXT('\0')).GetLength(), 4);
  EXPECT_EQ((RK_WTEXT('\0') + abc).GetLength(), 4);
  EXPECT_EQ(Text(abc + static_cast<char>(0xE9)), RK_WTEXT("abc\xFFE9"));
  EXPECT_EQ(Text('x' + abc), RK_WTEXT("xabc"));
  EXPECT_EQ(Text(RK_WTEXT("<") + abc + RK_WTEXT(">")), RK_WTEXT("<abc>"));
  const RkWChar* nullText = nullptr;
  EXPECT_EQ(Text(abc + nullText), RK_WTEXT("abc"));
  // 60 + 10 is 70 characters, which falls into the class of 128.
  EXPECT_EQ((RkString(RK_WTEXT('a'), 60) + RkString(RK_WTEXT('b'), 10)).GetAllocLength(), 128);
  EXPECT_TRUE(StringProbe::OnNil(RkString() + RkString()));
}

TEST(RkStringStorage, AssignmentReusesAnExclusiveBuffer) {
  RkString s(RK_WTEXT('x'), 100);
  const RkWChar* p = s.c_str();
  s = RK_WTEXT("short");
  EXPECT_EQ(s.c_str(), p);
  EXPECT_EQ(s.GetAllocLength(), 128);
  // Assigning an empty text keeps an exclusive buffer, so a string of length zero need not be on
  // the sentinel. Code that needs the block released must call Empty.
  s = RK_WTEXT("");
  EXPECT_EQ(s.c_str(), p);
  EXPECT_EQ(s.GetLength(), 0);

  RkString nil;
  nil = RK_WTEXT("");
  EXPECT_TRUE(StringProbe::OnNil(nil));
  // The explicit 12 keeps the NUL and the tail in the source, so the check shows that assignment
  // stops at the first NUL.
  nil = std::u16string(u"tracker\0tail", 12);  // the tracker's text type
  EXPECT_EQ(Text(nil), RK_WTEXT("tracker"));

  // A text inside the string's own shared buffer.
  RkString a(RK_WTEXT("0123456789"));
  RkString b(a);
  // The source points into the block that a is about to leave. Its characters must be read before
  // a's share is given up, and b must keep the old text.
  a = a.c_str() + 4;
  EXPECT_EQ(Text(a), RK_WTEXT("456789"));
  EXPECT_EQ(Text(b), RK_WTEXT("0123456789"));
  // Now b owns the block alone, so the text may be moved from index 8 to the front of the same
  // buffer.
  b = b.c_str() + 8;
  EXPECT_EQ(Text(b), RK_WTEXT("89"));
}

TEST(RkStringStorage, BufferAccess) {
  RkString s;
  // Writing through the pointer does not update the length. ReleaseBuffer(-1) measures up to the
  // first NUL, which is why p[3] has to be set before it.
  RkWChar* p = s.GetBuffer(10);
  p[0] = RK_WTEXT('a');
  p[1] = RK_WTEXT('b');
  p[2] = RK_WTEXT('c');
  p[3] = 0;
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetAllocLength(), 64);

  RkString shared(s);
  // The request for 2 is below the current length of 3, yet the whole text must be carried into
  // the private copy; ReleaseBuffer(2) does the cutting.
  RkWChar* q = shared.GetBuffer(2);
  EXPECT_NE(q, s.c_str());
  EXPECT_EQ(Text(shared), RK_WTEXT("abc"));
  q[1] = RK_WTEXT('X');
  shared.ReleaseBuffer(2);
  EXPECT_EQ(Text(shared), RK_WTEXT("aX"));
  EXPECT_EQ(Text(s), RK_WTEXT("abc"));

  // This call sets the length to 5 at once, so no ReleaseBuffer follows; the three old characters
  // stay and the caller fills the other two.
  RkWChar* r = s.GetBufferSetLength(5);
  r[3] = RK_WTEXT('d');
  r[4] = RK_WTEXT('e');
  EXPECT_EQ(Text(s), RK_WTEXT("abcde"));

  // A buffer filled to its capacity without a NUL measures to the capacity.
  RkString full;
  RkWChar* f = full.GetBuffer(64);
  // The loop writes 65 characters: index 64 is the place of the terminator, so no NUL is left and
  // measuring has to stop at the capacity.
  for (int i = 0; i < 65; ++i) f[i] = RK_WTEXT('z');
  full.ReleaseBuffer(-1);
  EXPECT_EQ(full.GetLength(), 64);
}

TEST(RkStringStorage, FreeExtraShrinksToTheClassOfTheLength) {
  RkString small(RK_WTEXT("abc"));
  // 64 is the smallest class, so there is nothing to shrink.
  small.FreeExtra();
  EXPECT_EQ(small.GetAllocLength(), 64);

  RkString big(RK_WTEXT('x'), 600);
  // The text of 600 is kept while the capacity grows to exactly 700, as lengths above 512 are not
  // rounded; FreeExtra then returns to 600.
  big.GetBuffer(700);
  EXPECT_EQ(big.GetAllocLength(), 700);
  big.FreeExtra();
  EXPECT_EQ(big.GetAllocLength(), 600);
  EXPECT_EQ(Text(big), RkText(600, RK_WTEXT('x')));

  RkString emptied(RK_WTEXT("abc"));
  // The length becomes zero but the block stays, until FreeExtra swaps it for the sentinel.
  emptied.GetBufferSetLength(0);
  emptied.FreeExtra();
  EXPECT_TRUE(StringProbe::OnNil(emptied));
}

TEST(RkStringStorage, NarrowConstructors) {
  EXPECT_EQ(Text(RkString("abc")), RK_WTEXT("abc"));
  EXPECT_EQ(Text(RkString(reinterpret_cast<const unsigned char*>("xyz"))), RK_WTEXT("xyz"));
  RkString withLength("abcdef", 3);
  EXPECT_EQ(Text(withLength), RK_WTEXT("abc"));
  EXPECT_EQ(withLength.GetAllocLength(), 64);
  // Five UTF-8 bytes become three characters, as each accented letter takes two bytes.
  EXPECT_EQ(Text(RkString("\xC3\xA9t\xC3\xA9", RkOSAL::eCodepageUtf8)), RK_WTEXT("\u00E9t\u00E9"));
  RkString assigned;
  assigned = "narrow";
  EXPECT_EQ(Text(assigned), RK_WTEXT("narrow"));
}

TEST(RkStringStorage, ProtectedHelpers) {
  EXPECT_EQ(StringProbe::SafeStrlen(nullptr), 0);
  EXPECT_EQ(StringProbe::SafeStrlen(RK_WTEXT("four")), 4);

  StringProbe source(RK_WTEXT("abcdef"));
  RkString dest;
  source.AllocCopy(dest, 0, 2, 0);
  EXPECT_TRUE(StringProbe::OnNil(dest));
  // Three characters are copied from index 2, and the last argument adds two more to the length: 3
  // + 2 = 5. Only the first three are compared, since the caller is expected to fill the rest.
  source.AllocCopy(dest, 3, 2, 2);
  EXPECT_EQ(dest.GetLength(), 5);
  EXPECT_EQ(RkText(dest.c_str(), 3), RK_WTEXT("cde"));

  StringProbe joined;
  joined.ConcatCopy(0, RK_WTEXT(""), 0, RK_WTEXT(""));
  EXPECT_TRUE(StringProbe::OnNil(joined));
  joined.ConcatCopy(2, RK_WTEXT("ab"), 3, RK_WTEXT("cde"));
  EXPECT_EQ(Text(joined), RK_WTEXT("abcde"));

  StringProbe onNil;
  // There is nothing to protect in an empty string, so preparing it for a write must not allocate
  // a block.
  onNil.CopyBeforeWrite();
  EXPECT_TRUE(StringProbe::OnNil(onNil));
}

// --- pools --------------------------------------------------------------------

TEST(RkStringPool, ChunksOf64BlocksServedInAddressOrderAndReusedLastInFirstOut) {
  RkOSAL::RkStringPool pool(144);
  EXPECT_EQ(pool.BlockSize(), 144u);
  EXPECT_EQ(pool.BlocksPerChunk(), 64u);
  EXPECT_EQ(pool.ChunkCountForTesting(), 0);
  std::vector<unsigned char*> blocks;
  // The first Take creates the chunk and the next 63 are served from it, so the 65th Take below is
  // the one that opens a second chunk.
  for (int i = 0; i < 64; ++i) blocks.push_back(static_cast<unsigned char*>(pool.Take()));
  for (int i = 1; i < 64; ++i) EXPECT_EQ(blocks[i] - blocks[i - 1], 144);
  EXPECT_EQ(pool.ChunkCountForTesting(), 1);
  void* extra = pool.Take();
  EXPECT_EQ(pool.ChunkCountForTesting(), 2);
  // Block 9 is given back last and must come out first, even though the second chunk still has
  // unused blocks.
  pool.Give(blocks[5]);
  pool.Give(blocks[9]);
  EXPECT_EQ(pool.Take(), blocks[9]);
  EXPECT_EQ(pool.Take(), blocks[5]);
  pool.Give(extra);
}

TEST(RkStringPool, FreedStringBlocksAreReusedFirst) {
  // The four lengths fall into the classes 64, 128, 256 and 512, so each pool is tried once.
  for (int length : {10, 100, 200, 400}) {
    // The address is kept only to be compared; the header behind it must not be read once the
    // string is gone.
    const RkOSAL::RkStringData* first;
    {
      RkString s(RK_WTEXT('q'), length);
      first = StringProbe::Data(s);
    }
    RkString again(RK_WTEXT('r'), length);
    EXPECT_EQ(StringProbe::Data(again), first) << "length " << length;
  }
}

// --- allocation failure ---------------------------------------------------------

// Every allocation of the memory source fails between Fail() and Restore().
class RkStringOutOfMemory : public ::testing::Test {
 protected:
  static void Fail() {
    gat::osal::SetRawAllocatorForTesting([](std::size_t) -> void* { return nullptr; });
  }
  static void Restore() { gat::osal::SetRawAllocatorForTesting(nullptr); }
  // Runs even when a test stops early on a fatal assertion, so the failing allocator does not
  // reach later tests.
  void TearDown() override { Restore(); }
};

TEST_F(RkStringOutOfMemory, FailedAssignmentLeavesTheStringEmpty) {
  RkString s(RK_WTEXT("abc"));
  RkString t(RK_WTEXT("kept"));
  // 600 is above the largest pooled class. A shorter text could be served from a free pool block
  // and would not fail.
  const RkText big(600, RK_WTEXT('x'));
  Fail();
  // A failed assignment has already given up the old text, so s ends on the sentinel; the failed
  // append to t below keeps its text.
  EXPECT_THROW(s = big.c_str(), std::bad_alloc);
  EXPECT_TRUE(StringProbe::OnNil(s));
  EXPECT_THROW(RkString(RK_WTEXT('x'), 1000), std::bad_alloc);
  EXPECT_THROW(t += big.c_str(), std::bad_alloc);
  EXPECT_EQ(Text(t), RK_WTEXT("kept"));
}

TEST_F(RkStringOutOfMemory, AnEmptyPoolThrowsWithItsLockReleased) {
  { RkString warm(RK_WTEXT('p'), 300); }  // the pool has a chunk and free blocks
  std::vector<RkString> held;
  // Reserving up front keeps the vector from moving its elements while strings are being added.
  held.reserve(100000);
  Fail();
  bool threw = false;
  try {
    // How many free blocks the pool holds depends on earlier tests, so the loop takes blocks until
    // one is refused; 100000 is only an upper bound.
    for (int i = 0; i < 100000; ++i) held.emplace_back(RK_WTEXT('p'), 300);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  ASSERT_TRUE(threw);
  EXPECT_GE(held.size(), 1u);
  EXPECT_FALSE(RkOSAL::StringPoolFor(512).LockHeldForTesting());
  RkOSAL::RkCriticalSection& lock = RkOSAL::StringPoolFor(512).LockForTesting();
  int entered = 0;
  // The attempt comes from a second thread, because a lock still held by this thread might let the
  // same thread in again.
  std::thread other([&] {
    entered = lock.TryLock();
    if (entered) lock.Unlock();
  });
  other.join();
  EXPECT_NE(entered, 0);
  // The allocator is still failing, so the next string depends on the blocks given back here.
  held.clear();
  RkString reused(RK_WTEXT('p'), 300);  // served from the blocks just returned
  EXPECT_EQ(reused.GetLength(), 300);
}

TEST_F(RkStringOutOfMemory, ACriticalSectionWithoutItsLock) {
  Fail();
  // The section is built while allocation fails and used after it works again: Lock still throws
  // and TryLock still returns 0, so the missing lock is not made up for later.
  RkOSAL::RkCriticalSection section;
  Restore();
  EXPECT_THROW(section.Lock(), std::bad_alloc);
  EXPECT_EQ(section.TryLock(), 0);
  section.Unlock();
  RkOSAL::RkCriticalSectionLock holder(section, 0);
  EXPECT_EQ(holder.TryLock(), 0);
  EXPECT_EQ(holder.IsLocked(), 0);
}

// Claims a length near the limit in a string's header without the memory
// behind it: each length sum must be refused before a character moves.
class ClaimedLength {
 public:
  // data_ is declared before real_, and that order matters: real_ is read through data_ before the
  // header is overwritten.
  ClaimedLength(RkString& s, int length) : data_(StringProbe::Data(s)), real_(data_->nDataLength) {
    data_->nDataLength = length;
  }
  // The true length must be back before the string is read or freed, so a claim has to end before
  // its string does, and the string must keep the same block meanwhile.
  ~ClaimedLength() { data_->nDataLength = real_; }
  ClaimedLength(const ClaimedLength&) = delete;
  ClaimedLength& operator=(const ClaimedLength&) = delete;

 private:
  RkOSAL::RkStringData* data_;
  int real_;
};

// One below INT_MAX, so that the length plus its terminator still fits in an int;
// GetBuffer(INT_MAX) is refused below.
constexpr int kMaxLength = INT_MAX - 1;

TEST(RkStringLengthLimit, SumsPastTheLimitThrowAndLeaveTheStringUnchanged) {
  RkString s(RK_WTEXT("abc"));
  const RkString tail(RK_WTEXT("0123456789"));
  const RkWChar* const chars = s.c_str();
  {
    // The claim leaves room for 5 more characters, so adding 10 goes past the limit by 5,
    // whichever operand carries the claimed length.
    ClaimedLength claim(s, kMaxLength - 5);
    EXPECT_THROW(s += tail, std::bad_alloc);
    EXPECT_THROW(s += RK_WTEXT("0123456789"), std::bad_alloc);
    EXPECT_THROW(s.Insert(1, RK_WTEXT("0123456789")), std::bad_alloc);
    EXPECT_THROW(s + tail, std::bad_alloc);
    EXPECT_THROW(tail + s, std::bad_alloc);
    EXPECT_THROW(RK_WTEXT("0123456789") + s, std::bad_alloc);
    EXPECT_EQ(s.GetLength(), kMaxLength - 5);
  }
  {
    // At the limit itself even one character is too many, which covers the single-character forms.
    ClaimedLength claim(s, kMaxLength);
    EXPECT_THROW(s.Insert(0, RK_WTEXT('x')), std::bad_alloc);
    EXPECT_THROW(s += RK_WTEXT('x'), std::bad_alloc);
    EXPECT_THROW(s + RK_WTEXT('x'), std::bad_alloc);
  }
  EXPECT_THROW(s.GetBuffer(INT_MAX), std::bad_alloc);
  EXPECT_THROW(RkString(RK_WTEXT('x'), INT_MAX), std::bad_alloc);
  // With the claims gone, the same address and text show that none of the refused calls moved or
  // wrote anything.
  EXPECT_EQ(s.c_str(), chars);
  EXPECT_EQ(Text(s), RK_WTEXT("abc"));
}

// Replace's new length is counted before anything is written; these inputs
// are small, their results are not.
TEST(RkStringLengthLimit, ReplaceThatWouldPassTheLimitThrows) {
  RkString every(RK_WTEXT('a'), 65536);  // each of 64 Ki characters becomes 64 Ki: 2^32
  const RkString wide(RK_WTEXT('b'), 65536);
  // In 32 bits a length of 2^32 wraps to 0 and would seem to fit, so the count has to be checked
  // in a wider type or before it overflows.
  EXPECT_THROW(every.Replace(RK_WTEXT("a"), wide.c_str()), std::bad_alloc);
  EXPECT_EQ(Text(every), RkText(65536, RK_WTEXT('a')));
  // One character past the limit: 65535 + 65536 * 32767 = INT_MAX.
  RkString edge = RkString(RK_WTEXT('a'), 65536) + RkString(RK_WTEXT('x'), 65535);
  const RkString piece(RK_WTEXT('b'), 32767);
  EXPECT_THROW(edge.Replace(RK_WTEXT("a"), piece.c_str()), std::bad_alloc);
  // 65536 + 65535 = 131071 is the old length, and the first x at index 65536 shows that the
  // letters before it were not replaced.
  EXPECT_EQ(edge.GetLength(), 131071);
  EXPECT_EQ(edge.Find(RK_WTEXT('x')), 65536);
}

}  // namespace
