// Memory routines against a reference, across sizes, alignments and
// overlaps, and their assertions.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "platform/machine/machine.h"

namespace {

// Checks the memory routines against the C library or a plain byte loop, on buffers filled by
// Pattern, whose byte values repeat only after 256 positions, so misplaced data shows. Copies and
// most fills compare whole buffers, which also catches writes outside the range. Sizes are chosen
// to reach the separate small, loop and string-instruction paths. The assertion tests reset the
// simulated machine and select Continue mode, so a routine returns after a failed assertion and
// the recorded expressions can be read from machine::Current. The last tests cover the unaligned
// accessors.
std::vector<UINT8> Pattern (size_t Size) {
  std::vector<UINT8> Out (Size);
  for (size_t I = 0; I < Size; ++I) Out[I] = (UINT8) (I * 7 + 3);
  return Out;
}

TEST (MemCopy, MatchesMemmoveForEverySizeAlignmentAndOverlap) {
  // Sizes 0..64 at every source and destination alignment 0..7, apart and
  // overlapping by every shift in both directions.
  for (size_t Size = 0; Size <= 64; ++Size) {
    for (size_t DestinationOffset = 0; DestinationOffset < 8; ++DestinationOffset) {
      // Shifts up to 72 exceed the largest size, so ranges that lie fully apart are covered as
      // well as overlapping ones. Shift 0 takes the early return for identical addresses.
      for (int Shift = -72; Shift <= 72; ++Shift) {
        std::vector<UINT8> Mine = Pattern (256);
        std::vector<UINT8> Reference = Mine;
        // Keeps both ranges inside the 256 bytes: the source starts between 80 - 72 = 8 and 87 +
        // 72 = 159, and 159 + 64 = 223.
        size_t Destination = 80 + DestinationOffset;
        size_t Source = (size_t) ((long) Destination + Shift);
        EXPECT_EQ (MemCopy (Mine.data () + Destination, Mine.data () + Source, Size), Mine.data () + Destination);
        memmove (Reference.data () + Destination, Reference.data () + Source, Size);
        ASSERT_EQ (Mine, Reference) << "size " << Size << " destination " << Destination << " shift " << Shift;
      }
    }
  }
}

TEST (MemCopy, LongCopiesAroundTheStringMoveThresholdMatchMemmove) {
  for (size_t Size : {255u, 256u, 257u, 1000u, 4099u}) {
    // A negative shift puts the source below the destination, and the size then decides the
    // direction. At -300, 257 bytes end before the destination and go forward, while 1000 bytes
    // reach into it and must go backward. At 4200 either way, no size here overlaps.
    for (long Shift : {-4200L, -300L, -9L, -1L, 1L, 9L, 300L, 4200L}) {
      for (size_t Offset : {0u, 3u}) {
        std::vector<UINT8> Mine = Pattern (13000);
        std::vector<UINT8> Reference = Mine;
        // The extremes stay within 13000 bytes: the lowest source is 4400 - 4200 = 200, the
        // highest end 4403 + 4200 + 4099 = 12702.
        size_t Destination = 4400 + Offset;
        size_t Source = (size_t) ((long) Destination + Shift);
        MemCopy (Mine.data () + Destination, Mine.data () + Source, Size);
        memmove (Reference.data () + Destination, Reference.data () + Source, Size);
        ASSERT_EQ (Mine, Reference) << "size " << Size << " shift " << Shift << " offset " << Offset;
      }
    }
  }
}

TEST (MemFill, LongFillsAroundTheStringStoreThresholdMatchMemset) {
  // The sizes near 256 run through the 32-byte loop and leave different tails: 255 ends with 7
  // single bytes, 256 with none, 257 with one. 4099 is long enough for the string store where the
  // build uses it.
  for (size_t Size : {255u, 256u, 257u, 4099u}) {
    std::vector<UINT8> Mine = Pattern (4200), Reference = Mine;
    MemFill (Mine.data () + 5, Size, 0x3C);
    memset (Reference.data () + 5, 0x3C, Size);
    ASSERT_EQ (Mine, Reference) << Size;
    // Starts two bytes later than the fill above, so bytes 5 and 6 must keep 0x3C.
    MemZero (Mine.data () + 7, Size);
    memset (Reference.data () + 7, 0, Size);
    ASSERT_EQ (Mine, Reference) << Size;
    alignas (2) static UINT16 Units[2100];
    // The length is rounded down because an odd one is an assertion: 4099 becomes 4098, or 2049
    // units. The two bytes of 0xA55A differ, so this pattern stays in the word loops even at that
    // length, and a swapped phase would read 0x5AA5.
    MemFill16 (Units, Size & ~(size_t) 1, 0xA55A);
    for (size_t I = 0; I < Size / 2; ++I) ASSERT_EQ (Units[I], 0xA55A);
  }
}

TEST (MemCompare, LongBuffersFindTheFirstDifference) {
  std::vector<UINT8> A = Pattern (4096), B = A;
  EXPECT_EQ (MemCompare (A.data (), B.data (), 4096), 0);
  // At 4096 bytes the compare uses the string instruction where the build has it. Offset 4095
  // matters there: the count runs out on the differing byte, so only the flag tells a difference
  // from equality.
  for (size_t At : {0u, 63u, 64u, 65u, 1000u, 4095u}) {
    std::vector<UINT8> C = A;
    // Flipping the top bit makes the difference 128 or -128, which shows whether bytes are taken
    // as unsigned.
    C[At] = (UINT8) (A[At] ^ 0x80);
    EXPECT_EQ (MemCompare (A.data (), C.data (), 4096), (INTN) A[At] - (INTN) C[At]) << At;
  }
}

TEST (MemCopy, OverlapsInBothDirectionsPreserveTheSource) {
  std::vector<UINT8> Up = Pattern (4096 + 3);
  // Saved before the call, because the overlapping copy overwrites part of its own source.
  std::vector<UINT8> Expected (Up.begin (), Up.begin () + 4096);
  // The source reaches into a destination above it, so this must run from the end downwards.
  MemCopy (Up.data () + 3, Up.data (), 4096);  // destination above, overlapping
  EXPECT_TRUE (std::equal (Expected.begin (), Expected.end (), Up.begin () + 3));

  std::vector<UINT8> Down = Pattern (4096 + 3);
  std::vector<UINT8> ExpectedDown (Down.begin () + 3, Down.end ());
  // Here a forward copy is correct: each store lands 3 bytes below the byte just read.
  MemCopy (Down.data (), Down.data () + 3, 4096);  // destination below, overlapping
  EXPECT_TRUE (std::equal (ExpectedDown.begin (), ExpectedDown.end (), Down.begin ()));
}

TEST (MemFill, MatchesMemsetForEverySizeAndAlignment) {
  // Up to 64 bytes, fills of 8 or more are built from overlapping first and last units, and
  // shorter ones go byte by byte. The 96-byte buffer leaves room after the longest range, which
  // ends at 7 + 64 = 71.
  for (size_t Size = 0; Size <= 64; ++Size) {
    for (size_t Offset = 0; Offset < 8; ++Offset) {
      std::vector<UINT8> Mine = Pattern (96), Zeroed = Mine, Reference = Mine, ReferenceZero = Mine;
      MemFill (Mine.data () + Offset, Size, 0xA5);
      memset (Reference.data () + Offset, 0xA5, Size);
      ASSERT_EQ (Mine, Reference) << Size << " at " << Offset;
      MemZero (Zeroed.data () + Offset, Size);
      memset (ReferenceZero.data () + Offset, 0, Size);
      ASSERT_EQ (Zeroed, ReferenceZero) << Size << " at " << Offset;
      EXPECT_TRUE (MemIsZero (Zeroed.data () + Offset, Size));
    }
  }
}

TEST (MemFill16, FillsWholeUnits) {
  alignas (8) UINT16 Units[40] = {};
  for (size_t Count = 0; Count < 33; ++Count) {
    for (auto &U : Units) U = 0;
    // Starting at Units + 1 keeps the required 2-byte alignment but makes the 8-byte stores
    // unaligned. With Count 5 the 10 bytes are covered by stores at offsets 0 and 2; the even
    // distance keeps the 16-bit pattern in phase. The units on both sides of the range must stay
    // 0.
    MemFill16 (Units + 1, Count * 2, 0xBEEF);
    EXPECT_EQ (Units[0], 0);
    for (size_t I = 0; I < Count; ++I) ASSERT_EQ (Units[1 + I], 0xBEEF);
    EXPECT_EQ (Units[1 + Count], 0);
  }
}

TEST (MemCompare, ReturnsTheUnsignedDifferenceOfTheFirstDifferingByte) {
  for (size_t Size = 1; Size <= 64; ++Size) {
    for (size_t At = 0; At < Size; ++At) {
      std::vector<UINT8> A = Pattern (Size), B = A;
      // The addition wraps at 256, so both signs occur: 3 becomes 147 and gives -144, while 115
      // becomes 3 and gives 112.
      B[At] = (UINT8) (A[At] + 0x90);
      EXPECT_EQ (MemCompare (A.data (), B.data (), Size), (INTN) A[At] - (INTN) B[At]);
      if (At + 1 < Size) B[At + 1] ^= 0xFF;  // later differences do not matter
      EXPECT_EQ (MemCompare (A.data (), B.data (), Size), (INTN) A[At] - (INTN) B[At]);
      EXPECT_EQ (MemCompare (A.data (), A.data () + 0, Size), 0);
    }
  }
  std::vector<UINT8> A = Pattern (64), B = A;
  EXPECT_EQ (MemCompare (A.data (), B.data (), 64), 0);
}

// Two buffers whose last byte lies just below an inaccessible page, so a
// compare that reads one byte past either range faults.
class GuardedPair {
 public:
  // Maps four pages in the order usable, guard, usable, guard, so each usable page ends at an
  // inaccessible one.
  GuardedPair () {
    Pages = (UINT8 *) mmap (nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Pages != MAP_FAILED) {
      mprotect (Pages + kPage, kPage, PROT_NONE);
      mprotect (Pages + 3 * kPage, kPage, PROT_NONE);
    }
  }
  ~GuardedPair () {
    if (Pages != MAP_FAILED) munmap (Pages, 4 * kPage);
  }
  // Must be checked before EndingAtGuard, which computes addresses from Pages without testing it.
  // A failed mmap gives MAP_FAILED, not a null pointer.
  bool Ready () const { return Pages != MAP_FAILED; }
  // The Size bytes that end at the first (Which 0) or second guard page.
  UINT8 *EndingAtGuard (int Which, size_t Size) { return Pages + (Which == 0 ? kPage : 3 * kPage) - Size; }
  // Also the limit for the size passed to EndingAtGuard, since each range has one usable page
  // below its guard. The largest request here is 4000 + 7 bytes.
  static constexpr size_t kPage = 4096;

 private:
  // Owned by this object: the whole mapping, released in the destructor, or MAP_FAILED.
  UINT8 *Pages;
};

// The byte-by-byte definition the fast paths must match.
INTN ReferenceCompare (const UINT8 *A, const UINT8 *B, size_t Size) {
  for (size_t I = 0; I < Size; ++I) {
    if (A[I] != B[I]) return (INTN) A[I] - (INTN) B[I];
  }
  return 0;
}

TEST (MemCompare, MatchesAByteReferenceAtEveryOffsetAndAlignment) {
  // Sizes around the 8-byte and 128-byte loops and the string compare's
  // threshold; each buffer at every alignment and ending against a guard
  // page; one difference (or none) at every offset, with random bytes on
  // both sides of it so the sign and the later bytes are exercised.
  GuardedPair Guarded;
  ASSERT_TRUE (Guarded.Ready ());
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 Random (13);
  std::vector<size_t> Sizes;
  for (size_t Size = 1; Size <= 272; ++Size) Sizes.push_back (Size);
  for (size_t Size : {383u, 384u, 385u, 511u, 512u, 1000u, 1023u, 1024u, 1025u, 1031u, 1535u, 1536u, 1537u, 2047u, 2048u,
                      2049u, 2055u, 4000u}) {
    Sizes.push_back (Size);
  }
  for (size_t Size : Sizes) {
    for (size_t Shift = 0; Shift < 8; ++Shift) {
      // The first range ends at its guard, so its alignment goes round
      // with Size; the second ends Shift bytes before its guard, so every
      // relative alignment of the two meets every alignment of the first.
      UINT8 *A = Guarded.EndingAtGuard (0, Size);
      // With Size 10 and Shift 3, A starts 10 bytes below its guard (6 modulo 8) and B 13 bytes
      // below its own (3 modulo 8). Only Shift 0 places both ends directly against a guard.
      UINT8 *B = Guarded.EndingAtGuard (1, Size + Shift);
      for (size_t I = 0; I < Size; ++I) A[I] = B[I] = (UINT8) Random ();
      std::vector<size_t> Offsets;
      for (size_t At = 0; At < Size; ++At) {
        // Sizes up to 300 try each offset. Larger ones keep the first 80, the last 79 and each
        // multiple of 61 between them; 61 is 5 modulo 8, so successive picks move through the byte
        // positions of a word.
        if ((Size <= 300) || (At < 80) || (At + 80 > Size) || (At % 61 == 0)) Offsets.push_back (At);
      }
      for (size_t At : Offsets) {
        UINT8 Saved = B[At];
        // The amount added is 1 to 255, never 0 modulo 256, so the byte is certain to differ.
        B[At] = (UINT8) (A[At] + 1 + Random () % 255);  // differs, either sign
        ASSERT_EQ (MemCompare (A, B, Size), ReferenceCompare (A, B, Size)) << Size << " at " << At << " shift " << Shift;
        ASSERT_EQ (MemCompare (B, A, Size), ReferenceCompare (B, A, Size)) << Size << " at " << At << " shift " << Shift;
        // Restores equality, so the next offset again has exactly one difference and the compare
        // after the loop sees equal ranges.
        B[At] = Saved;
      }
      ASSERT_EQ (MemCompare (A, B, Size), 0) << Size << " shift " << Shift;
      // The extremes of the unsigned difference.
      A[Size - 1] = 0xFF;
      B[Size - 1] = 0x00;
      // The other bytes are equal, so the result comes from the last byte alone. It needs the full
      // range from -255 to 255, more than a signed byte can hold.
      ASSERT_EQ (MemCompare (A, B, Size), 255) << Size;
      ASSERT_EQ (MemCompare (B, A, Size), -255) << Size;
    }
  }
}

TEST (MemCompare, SamePointerDoesNotTouchMemory) {
  // An address that would fault if read. The pointer comparison has to come before any load for
  // this call to return 0.
  const VOID *Unmapped = (const VOID *) 0x10;
  EXPECT_EQ (MemCompare (Unmapped, Unmapped, 4096), 0);
}

TEST (MemIsZero, FindsASingleNonZeroByte) {
  for (size_t Size = 1; Size <= 64; ++Size) {
    // In a 13-byte buffer, offsets 0 to 7 are found by the 8-byte loop and 8 to 12 by the byte
    // loop, so both must look at their whole share.
    for (size_t At = 0; At < Size; ++At) {
      std::vector<UINT8> Z (Size, 0);
      Z[At] = 1;
      ASSERT_FALSE (MemIsZero (Z.data (), Size));
    }
  }
}

TEST (MemoryAssertions, WrappingRangesAreReportedAndNotTouched) {
  struct Row {
    const char *Note;
    // Selects the case in the switch below.
    int Routine;
    const char *Expected;
  };
  constexpr Row kRows[] = {
    {"zero", 0, "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"},
    {"fill", 1, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"},
    {"copy destination", 2, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"},
    {"copy source", 3, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"},
    {"compare destination", 4, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"},
    {"is zero", 5, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"},
  };
  // Only 0x1000 bytes remain from here to the top of the address space, so a length of 0x2000
  // wraps: 0x1FFF is more than the 0xFFF left after the first byte.
  VOID *High = (VOID *) 0xFFFFFFFFFFFFF000ULL;
  // Much shorter than the length passed with it, so the calls below depend on the routine
  // returning before it touches either buffer.
  UINT8 Local[16] = {};
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    machine::Current ().Asserts = machine::AssertMode::Continue;
    switch (R.Routine) {
      case 0: MemZero (High, 0x2000); break;
      case 1: MemFill (High, 0x2000, 1); break;
      case 2: MemCopy (High, Local, 0x2000); break;
      case 3: MemCopy (Local, High, 0x2000); break;
      // A rejected range still yields a value: MemCompare answers 0, as for equal ranges, and
      // MemIsZero answers FALSE.
      case 4: EXPECT_EQ (MemCompare (High, Local, 0x2000), 0); break;
      case 5: EXPECT_FALSE (MemIsZero (High, 0x2000)); break;
    }
    ASSERT_GE (machine::Current ().Assertions.size (), 1u);
    EXPECT_EQ (machine::Current ().Assertions[0].Expression, R.Expected);
  }
}

TEST (MemoryAssertions, ZeroLengthReturnsWithoutAnyCheck) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The length test comes first, so neither the null pointer nor the address 1 is examined.
  EXPECT_EQ (MemZero (nullptr, 0), nullptr);
  EXPECT_EQ (MemCopy (nullptr, (VOID *) 1, 0), nullptr);
  EXPECT_EQ (MemCompare (nullptr, (VOID *) 1, 0), 0);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

TEST (MemoryAssertions, NullBuffersAreReported) {
  UINT8 Local[4] = {};
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // For address 0 the room is computed as the maximum address plus 1, which wraps to 0, and 4 <= 0
  // fails. Hence two assertions from one call.
  MemZero (nullptr, 4);  // a NULL buffer also fails the range rule
  ASSERT_EQ (machine::Current ().Assertions.size (), 2u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Buffer != ((void *) 0)");
  machine::Current ().Assertions.clear ();
  // MemCompare tests Length - 1 against the maximum address without adding 1, so a null pointer
  // passes its range rule and each call records one assertion.
  MemCompare (nullptr, Local, 4);
  MemCompare (Local, nullptr, 4);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "DestinationBuffer != ((void *) 0)");
  EXPECT_EQ (A[1].Expression, "SourceBuffer != ((void *) 0)");
}

TEST (MemoryAssertions, MisalignedFill16IsReported) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The alignment is forced so that Odd + 1 is certainly odd and Ragged certainly even. Each call
  // below then breaks just one rule.
  alignas (2) UINT8 Odd[8] = {};
  alignas (2) UINT8 Ragged[8] = {};
  MemFill16 (Odd + 1, 4, 0x1234);
  MemFill16 (Ragged, 3, 0x1234);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0");
  EXPECT_EQ (A[1].Expression, "(Length & (sizeof (Value) - 1)) == 0");
  // Whole units only, inside the range.
  EXPECT_EQ (Odd[5], 0);
  // Length 3 holds one whole unit, which fills bytes 0 and 1 only.
  EXPECT_EQ (Ragged[2], 0);
}

// Unaligned access
TEST (Unaligned, ReadsAndWritesAtEveryOffset) {
  for (size_t Offset = 0; Offset < 8; ++Offset) {
    // Just large enough: at offset 7 the last write covers bytes 22 and 23.
    UINT8 Bytes[24] = {};
    EXPECT_EQ (WriteUnalignedU64 (Bytes + Offset, 0x0123456789ABCDEFULL), 0x0123456789ABCDEFULL);
    EXPECT_EQ (Bytes[Offset], 0xEF);
    EXPECT_EQ (Bytes[Offset + 7], 0x01);
    EXPECT_EQ (ReadUnalignedU64 (Bytes + Offset), 0x0123456789ABCDEFULL);
    // The value is stored low byte first as EF CD AB 89 67 45 23 01, so four bytes from the second
    // one read as 0x6789ABCD.
    EXPECT_EQ (ReadUnalignedU32 (Bytes + Offset + 1), 0x6789ABCDU);
    EXPECT_EQ (ReadUnalignedU24 (Bytes + Offset + 1), 0x89ABCDU);
    EXPECT_EQ (ReadUnalignedU16 (Bytes + Offset + 3), 0x6789);
    EXPECT_EQ (WriteUnalignedU32 (Bytes + Offset + 9, 0xCAFEF00D), 0xCAFEF00DU);
    EXPECT_EQ (Bytes[Offset + 9], 0x0D);
    EXPECT_EQ (WriteUnalignedU16 (Bytes + Offset + 15, 0xBEEF), 0xBEEF);
    EXPECT_EQ (Bytes[Offset + 16], 0xBE);
  }
}

TEST (Unaligned, TwentyFourBitReadStopsAtThreeBytes) {
  // The field ends the buffer; a fourth byte read would be past it.
  std::vector<UINT8> Bytes = {0x11, 0x22, 0x33};
  // The first byte is the lowest, so 11 22 33 gives 0x332211.
  EXPECT_EQ (ReadUnalignedU24 (Bytes.data ()), 0x332211U);
}

TEST (Unaligned, NullBufferIsReportedAndReadsZero) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (ReadUnalignedU32 (nullptr), 0u);
  // The write returns its value even though nothing can be stored; with the read before it, that
  // makes one assertion per call.
  EXPECT_EQ (WriteUnalignedU16 (nullptr, 5), 5);
  ASSERT_EQ (machine::Current ().Assertions.size (), 2u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Buffer != ((void *) 0)");
}

}  // namespace
