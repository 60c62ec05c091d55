// The SEV identity-map rebuild: the new tables follow the old map's shared
// pages instead of marking every page encrypted.
#include "pei/sev/identity_map.h"

namespace {

// Builds the new tables from the top down, asking the old ones how each range was shared. Fill
// writes one leaf where OldShare reports a single state, and otherwise goes down a level and asks
// again about smaller ranges. The old tables are only read, and the caller receives the new top
// table only after the whole tree was built.
constexpr UINT64 kPresentWritable = 0x3;
constexpr UINT64 kLargePage = 1u << 7;
constexpr UINT64 kAddressBits = 0x000FFFFFFFFFF000ULL;

enum class SHARE_STATE : UINT8 { None, Encrypted, Decrypted, Mixed };

// None is the neutral start value, and Mixed stays Mixed whatever is added.
SHARE_STATE Combine (SHARE_STATE A, SHARE_STATE B) {
  if (A == SHARE_STATE::None) {
    return B;
  }
  return (B == SHARE_STATE::None || A == B) ? A : SHARE_STATE::Mixed;
}

UINT64 *Entries (UINT64 Table) { return (UINT64 *) (UINTN) Table; }

// Levels 1 to 4 give 12, 21, 30 and 39.
UINTN ShiftOf (UINTN Level) { return 12 + 9 * (Level - 1); }

// How the old map shares [Base, Base + Size), reading the table of Level
// that covers it.
SHARE_STATE OldShare (UINT64 Table, UINTN Level, UINT64 Base, UINT64 Size, UINT64 Mask) {
  UINT64 EntrySize = (UINT64) 1 << ShiftOf (Level);
  UINT64 End = Base + Size;
  SHARE_STATE Result = SHARE_STATE::None;
  for (UINT64 Address = Base; Address < End;) {
    // The range may be smaller than one entry: asking level 4 about 1 GiB at 0x40000000 gives an
    // EntryEnd of 0x8000000000, so PartEnd is cut to 0x80000000.
    UINT64 EntryEnd = (Address & ~(EntrySize - 1)) + EntrySize;
    UINT64 PartEnd = (EntryEnd < End) ? EntryEnd : End;
    UINT64 Entry = Entries (Table)[(Address >> ShiftOf (Level)) & 0x1FF];
    SHARE_STATE Part;
    if ((Entry & 1) == 0) {
      Part = SHARE_STATE::Encrypted;
    } else if (Level == 1 || ((Level == 2 || Level == 3) && (Entry & kLargePage) != 0)) {
      Part = ((Entry & Mask) != 0) ? SHARE_STATE::Encrypted : SHARE_STATE::Decrypted;
    } else {
      Part = OldShare (Entry & kAddressBits & ~Mask, Level - 1, Address, PartEnd - Address, Mask);
    }
    Result = Combine (Result, Part);
    if (Result == SHARE_STATE::Mixed) {
      return Result;
    }
    Address = PartEnd;
  }
  return Result;
}

struct BUILD {
  UINT64 OldTop;
  UINT64 Mask;
  UINT64 Limit;
  UINTN LeafLevel;
  IDENTITY_MAP_ALLOCATE Allocate;
  VOID *Context;
};

BOOLEAN Fill (const BUILD &B, UINT64 Table, UINTN Level, UINT64 Base) {
  UINT64 EntrySize = (UINT64) 1 << ShiftOf (Level);
  for (UINTN Index = 0; Index < 512; ++Index) {
    UINT64 Address = Base + Index * EntrySize;
    // Entries from here on stay not present, which relies on Allocate returning zeroed pages.
    if (Address >= B.Limit) {
      break;
    }
    SHARE_STATE State = (B.OldTop != 0) ? OldShare (B.OldTop, 4, Address, EntrySize, B.Mask) : SHARE_STATE::Encrypted;
    UINT64 Entry;
    // A 4 KiB range meets a single old entry at each level, so it cannot be Mixed and the
    // recursion ends at level 1. A lone shared page at 0x80C000 splits entry 0 of level 3 and
    // entry 4 of level 2, and becomes entry 12 of level 1.
    if (Level <= B.LeafLevel && State != SHARE_STATE::Mixed) {
      Entry = Address | kPresentWritable | ((State == SHARE_STATE::Decrypted) ? 0 : B.Mask) | ((Level > 1) ? kLargePage : 0);
    } else {
      UINT64 Child = B.Allocate (B.Context);
      if (Child == 0 || !Fill (B, Child, Level - 1, Address)) {
        return FALSE;
      }
      Entry = Child | B.Mask | kPresentWritable;
    }
    Entries (Table)[Index] = Entry;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS SevRebuildIdentityMap (UINT64 OldCr3, UINT64 EncryptionMask, UINTN PhysicalBits, BOOLEAN Use1GPages,
                                  UINT64 AddressLimit, IDENTITY_MAP_ALLOCATE Allocate, VOID *Context,
                                  UINT64 *NewCr3) {
  if (PhysicalBits < 32 || PhysicalBits > 48 || Allocate == nullptr || NewCr3 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BUILD B;
  B.Mask = EncryptionMask & kAddressBits;
  // CR3 may carry the encryption bit, which is not part of the table's address.
  B.OldTop = OldCr3 & kAddressBits & ~B.Mask;
  B.Limit = (UINT64) 1 << PhysicalBits;
  if (AddressLimit != 0 && AddressLimit < B.Limit) {
    constexpr UINT64 kOneGiB = 0x40000000;
    // 0x40000001 becomes 0x80000000. Whole GiBs keep even a 1 GiB leaf from reaching past the
    // limit.
    B.Limit = (AddressLimit + kOneGiB - 1) & ~(kOneGiB - 1);
  }
  B.LeafLevel = Use1GPages ? 3 : 2;
  B.Allocate = Allocate;
  B.Context = Context;
  UINT64 Top = Allocate (Context);
  if (Top == 0 || !Fill (B, Top, 4, 0)) {
    return EFI_OUT_OF_RESOURCES;
  }
  *NewCr3 = Top;
  return EFI_SUCCESS;
}
