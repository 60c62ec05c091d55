// smbiosview: finds the 2.x and 3.x entry points in the configuration
// table, walks their structure tables, and shows the entry points, a
// statistics list, or the structures as hex dumps with a decoded listing.
//
// The entry points and the tables are the platform's bytes, read as outside
// input: every structure is checked to lie inside its table before a byte of
// it is used, and a walk that meets a damaged structure stops there.
#include "shell/debug/smbiosview/smbios_view.h"

// The table being shown now. EntryPointShow fills it before each walk, SmbiosGetStructure and
// SmbiosGetString read it without taking it as a parameter, and SmbiosViewRunAndReset clears it,
// so pointers they return are only meaningful while that table is loaded.
SMBIOS_TABLE_VIEW mSmbiosTable;

namespace {

constexpr EFI_STRING_ID STR_SMBIOSVIEW_CANNOT_GET_TABLE = 122;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_NO_BUFFER = 124;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TABLE_NULL = 127;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ENTRY_POINT = 128;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ENTRY_POINT3 = 129;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_BCD_REVISION = 130;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_DOCREV = 131;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_NUMBER_STRUCTS = 132;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_MAX_STRUCT_SIZE = 133;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TABLE_ADDRESS = 134;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TABLE_LENGTH = 135;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TABLE_MAX_SIZE = 136;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ANCHOR = 137;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_EPS_CHECKSUM = 138;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ENTRY_LEN = 139;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_VERSION = 140;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ENTRY_REVISION = 141;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_FORMATTED_AREA = 142;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_INTER_ANCHOR = 143;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_INTER_CHECKSUM = 144;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_QUERY_CONDITIONS = 502;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_QUERYTYPE_RANDOM = 503;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_QUERYTYPE = 504;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_QUERYHANDLE_RANDOM = 505;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_QUERYHANDLE = 506;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SHOWTYPE = 507;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TYPE_HANDLE_DUMP = 508;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_INDEX_LENGTH = 509;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ADDRESS = 510;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_STAT_INDEX = 514;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_STAT_TYPE = 515;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_STAT_HANDLE = 516;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_STAT_OFFSET = 517;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_STAT_LENGTH = 518;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE = 520;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_TABLE_DAMAGED = 521;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_OUT_OF_MEMORY = 522;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_CANNOT_ACCESS_STATS = 523;

// The "no filter" value of RUN_OPTIONS::QueryType. It lies in the same 0 to 255 range as real
// types, so -t with 0xFE lists structures of every type.
constexpr UINT8 kTypeAll = 0xFE;
// 31 bytes, so the last offset read, 30 for the BCD revision, is still inside the 2.x entry point.
constexpr UINTN kEntryPointSize = 0x1F;
// 24 bytes: the 8-byte table address at offset 16 ends exactly at the end of the 3.x entry point.
constexpr UINTN kEntryPoint3Size = 0x18;

const CHAR16 *const kCmd = u"smbiosview";

// The switches -t and -h take a value, while -s and -a stand alone. The NULL entry ends the list
// and must stay last.
const ParamItem kSmbiosViewParams[] = {
  {u"-t", ParamValue}, {u"-h", ParamValue}, {u"-s", ParamFlag}, {u"-a", ParamFlag}, {NULL, ParamKindEnd},
};

// One statistics entry, as the run keeps it.
#pragma pack(push, 1)
struct SmbiosStructureStat {
  // Counts from 1, unlike the index printed with the structure dumps, which counts from 0.
  UINT16 Index;
  UINT8 Type;
  // Not filled in by StatisticsBuild; it stays zero because the entries come from a zeroed
  // allocation.
  UINT8 Spare;
  UINT16 Handle;
  // Byte offset from the start of the table, built by adding up the lengths of the structures
  // before this one.
  UINT16 Offset;
  // Whole length, formatted area plus string set, not the length byte in the structure's header.
  UINT16 Length;
};
#pragma pack(pop)
// 2 + 1 + 1 + 2 + 2 + 2 = 10 bytes. A changed or added field stops the build here until the
// expected size is changed too.
static_assert (sizeof (SmbiosStructureStat) == 10);

// The run's state; reset when the command ends.
UINT8 mShowLevel = kShowDetail;
// Set when a walk stopped at a structure that does not lie inside its table.
BOOLEAN mDamaged = FALSE;

// The entry point's fields the walk needs, read through the bounded reader.
struct ENTRY_POINT {
  BOOLEAN Is3 = FALSE;
  BYTE_READER Bytes;
  UINT64 TableAddress = 0;
  UINTN TableSize = 0;  // 2.x: table length; 3.x: maximum size
  UINT8 Major = 0;
  UINT8 Minor = 0;
  UINT16 Count = 0;     // 2.x only; 3.x counts its own
};

// The little-endian field of Width bytes at Offset; 0 when it lies outside.
UINT64 At (const BYTE_READER &R, UINTN Offset, UINTN Width) {
  BYTE_READER Field = R.SubAt (Offset, Width);
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    Value |= (UINT64) Field.ReadU8 () << (8 * Index);
  }
  return Value;
}
UINT8 At8 (const BYTE_READER &R, UINTN Offset) { return (UINT8) At (R, Offset, 1); }
UINT16 At16 (const BYTE_READER &R, UINTN Offset) { return (UINT16) At (R, Offset, 2); }
UINT32 At32 (const BYTE_READER &R, UINTN Offset) { return (UINT32) At (R, Offset, 4); }
UINT64 At64 (const BYTE_READER &R, UINTN Offset) { return At (R, Offset, 8); }

// Text goes in as an argument, not as the format, so a percent sign in it is printed as it is. The
// caller supplies the line end.
VOID PrintLine (const CHAR16 *Text) { ShellPrintAt (-1, -1, u"%s", Text); }

const CHAR16 *const kRule57 = u"=========================================================\r\n";
const CHAR16 *const kRule60 = u"============================================================\r\n";

// Copies out the fields whose offsets and widths differ between the two layouts, so later code can
// use one ENTRY_POINT for both. The 2.x address is a 32-bit field and the 3.x address a 64-bit
// one. Nothing is validated here; EntryPointShow checks the anchor before it uses the table
// address.
VOID EntryPointRead (const VOID *Address, BOOLEAN Is3, ENTRY_POINT *Ep) {
  Ep->Is3 = Is3;
  Ep->Bytes = BYTE_READER (Address, Is3 ? kEntryPoint3Size : kEntryPointSize);
  if (Is3) {
    Ep->Major = At8 (Ep->Bytes, 7);
    Ep->Minor = At8 (Ep->Bytes, 8);
    Ep->TableSize = At32 (Ep->Bytes, 12);
    Ep->TableAddress = At64 (Ep->Bytes, 16);
  } else {
    Ep->Major = At8 (Ep->Bytes, 6);
    Ep->Minor = At8 (Ep->Bytes, 7);
    Ep->TableSize = At16 (Ep->Bytes, 22);
    Ep->TableAddress = At32 (Ep->Bytes, 24);
    // The 3.x branch leaves Count at 0; EntryPointShow then gets the number from Table3Count.
    Ep->Count = At16 (Ep->Bytes, 28);
  }
}

// Compares exactly Size bytes, without expecting a NUL after the anchor in the platform's bytes. A
// reader shorter than Size yields NULL and so FALSE.
BOOLEAN AnchorIs (const BYTE_READER &R, const CHAR8 *Anchor, UINTN Size) {
  BYTE_READER Bytes = R.SubAt (0, Size);
  const UINT8 *Text = Bytes.Take (Size);
  return Text != NULL && MemCompare (Text, Anchor, Size) == 0;
}

}  // namespace

const CHAR8 *SmbiosRefusalName (SMBIOS_REFUSAL Reason) {
  switch (Reason) {
    case SMBIOS_REFUSAL::HeaderPastTable:
      return "header past the table";
    case SMBIOS_REFUSAL::LengthBelowHeader:
      return "formatted length below the header";
    case SMBIOS_REFUSAL::FormattedPastTable:
      return "formatted area past the table";
    case SMBIOS_REFUSAL::NoDoubleNul:
      return "string set without its double NUL inside the table";
  }
  return "?";
}

// Checks one structure and measures it: header, formatted area, then string set, each step relying
// on the one before. Out is written only on success, and Reason, which may be NULL, only on
// refusal. The bounds come from Table.Size, not from mTableEnd, so callers must stop at the walk
// end themselves.
BOOLEAN SmbiosStructureAt (const SMBIOS_TABLE_VIEW &Table, UINTN Offset, SMBIOS_STRUCTURE *Out,
                           SMBIOS_REFUSAL *Reason) {
  BYTE_READER All (Table.Base, Table.Size);
  BYTE_READER Rest = All.From (Offset);
  SMBIOS_REFUSAL Why;
  UINTN Nul = 0;
  UINT8 Type = Rest.ReadU8 ();
  UINT8 Length = Rest.ReadU8 ();
  UINT16 Handle = Rest.ReadLe16 ();
  // One test covers all three header reads. It must come before the Length test, because after a
  // failed read Length says nothing about the table.
  if (Rest.Failed ()) {
    Why = SMBIOS_REFUSAL::HeaderPastTable;
  } else if (Length < 4) {
    Why = SMBIOS_REFUSAL::LengthBelowHeader;
  } else if (!Rest.Skip (Length - 4U)) {
    Why = SMBIOS_REFUSAL::FormattedPastTable;
  } else {
    // The string set: NUL-terminated strings and one more NUL, or two NULs
    // when there are none; it ends at the first NUL pair.
    UINTN Start = Rest.Offset ();
    while (Rest.Find (0, &Nul)) {
      Rest.Skip (Nul + 1);
      // The byte after a NUL decides: another NUL ends the set, anything else begins the next
      // string and the search goes on. Current may be NULL when the first NUL was the last byte of
      // the table.
      if (Rest.Current () != NULL && *Rest.Current () == 0) {
        Rest.Skip (1);
        Out->Base = Table.Base + Offset;
        Out->Type = Type;
        Out->Length = Length;
        Out->Handle = Handle;
        Out->Whole = Length + (Rest.Offset () - Start);
        return TRUE;
      }
    }
    Why = SMBIOS_REFUSAL::NoDoubleNul;
  }
  if (Reason != NULL) {
    *Reason = Why;
  }
  DEBUG ((DEBUG_WARN, "smbiosview: structure at table offset 0x%lx refused: %a\n", (UINT64) Offset,
          SmbiosRefusalName (Why)));
  return FALSE;
}

namespace {

// The walk end of the current table: 2.x the table length, 3.x the counted
// size; a structure must start before it.
UINTN mTableEnd = 0;

// Finds the structure with Handle; its offset, checked structure and the
// next structure's handle.  FALSE when no structure before the walk end has
// it or one on the way is damaged (mDamaged is then set).
BOOLEAN StructureFind (UINT16 Handle, UINTN *Offset, SMBIOS_STRUCTURE *Found, UINT16 *Next) {
  UINTN At = 0;
  while (At < mTableEnd) {
    SMBIOS_STRUCTURE S;
    if (!SmbiosStructureAt (mSmbiosTable, At, &S)) {
      mDamaged = TRUE;
      return FALSE;
    }
    UINTN After = At + S.Whole;
    if (S.Handle == Handle) {
      *Offset = At;
      *Found = S;
      *Next = kSmbiosHandleEnd;
      SMBIOS_STRUCTURE N;
      // The following structure is checked now to learn its handle. If it is damaged, the found
      // one is still returned as good, with Next left at the end value so that the walk stops
      // after it.
      if (After < mTableEnd) {
        if (SmbiosStructureAt (mSmbiosTable, After, &N)) {
          *Next = N.Handle;
        } else {
          mDamaged = TRUE;
        }
      }
      return TRUE;
    }
    At = After;
  }
  return FALSE;
}

UINT16 FirstHandle () {
  SMBIOS_STRUCTURE S;
  // An empty table is not damage: mTableEnd 0 gives the end value without setting mDamaged. A
  // first structure that fails its check gives the same value but does set it.
  if (mTableEnd == 0 || !SmbiosStructureAt (mSmbiosTable, 0, &S)) {
    if (mTableEnd != 0) {
      mDamaged = TRUE;
    }
    return kSmbiosHandleEnd;
  }
  return S.Handle;
}

}  // namespace

// One step of a walk by handle. On success it returns 0, points Buffer into the table itself, sets
// Length to the whole structure with its strings, and moves Handle to the next structure, or to
// the end value after the last. An unknown handle also becomes the end value, which stops a
// caller's loop.
UINT8 SmbiosGetStructure (UINT16 *Handle, UINT8 **Buffer, UINT16 *Length) {
  // The end value on entry asks for the start of the walk: Handle becomes the first handle, yet
  // the return is still kSmbiosInvalidHandle because no structure was fetched. Buffer and Length
  // may be NULL for this call, as they are tested only afterwards.
  if (*Handle == kSmbiosHandleEnd) {
    *Handle = FirstHandle ();
    return kSmbiosInvalidHandle;
  }
  if (Buffer == NULL || Length == NULL) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_NO_BUFFER);
    return kSmbiosInvalidHandle;
  }
  UINTN Offset;
  SMBIOS_STRUCTURE S;
  UINT16 Next;
  if (!StructureFind (*Handle, &Offset, &S, &Next)) {
    *Handle = kSmbiosHandleEnd;
    return kSmbiosInvalidHandle;
  }
  *Buffer = (UINT8 *) S.Base;
  *Length = (UINT16) S.Whole;
  *Handle = Next;
  return 0;
}

// Pointer must hold the start of a structure inside the current table. The result points into the
// table and is not a copy. NULL covers a bad pointer, a damaged structure, string number 0, a
// number with no string, and the skip request.
CHAR8 *SmbiosGetString (UINT8 **Pointer, UINT16 String) {
  const UINT8 *Base = mSmbiosTable.Base;
  // The lower bound is tested before the subtraction, since a pointer below Base would turn into a
  // huge unsigned offset.
  if (Pointer == NULL || *Pointer == NULL || Base == NULL || *Pointer < Base ||
      (UINTN) (*Pointer - Base) >= mSmbiosTable.Size) {
    return NULL;
  }
  SMBIOS_STRUCTURE S;
  if (!SmbiosStructureAt (mSmbiosTable, (UINTN) (*Pointer - Base), &S)) {
    return NULL;
  }
  // Moves the caller's pointer past this structure, formatted area and strings, to where the next
  // one would start. That place is not checked here and may be the end of the table.
  if (String == kSmbiosStringSkip) {
    *Pointer = (UINT8 *) S.Base + S.Whole;
    return NULL;
  }
  if (String == 0) {
    return NULL;
  }
  // The structure was checked: its string set ends with a NUL pair inside
  // Whole, so each string found here is terminated.
  BYTE_READER Strings = BYTE_READER (S.Base, S.Whole).From (S.Length);
  UINT16 Number = 1;
  UINTN Nul;
  // Strings are numbered from 1. For A B 0 C 0 0 and String 2, the first pass finds the NUL at 2
  // and skips 3 bytes, and the second returns "C". For String 3 the next NUL is at 0, an empty
  // string that marks the end of the set, so the loop stops.
  while (Strings.Find (0, &Nul) && Nul != 0) {
    if (Number == String) {
      return (CHAR8 *) Strings.Current ();
    }
    Strings.Skip (Nul + 1);
    Number++;
  }
  DEBUG ((DEBUG_WARN, "smbiosview: structure handle 0x%x has no string %u\n", (UINT32) S.Handle, (UINT32) String));
  return NULL;
}

const CHAR16 *SmbiosShowLevelName (UINT8 Level) {
  static const CHAR16 *const kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL", u"SHOW_ALL"};
  // The level is the index into kNames, so the array order must follow the kShow values. The range
  // test keeps other levels from reading past the array.
  return Level <= kShowAll ? kNames[Level] : u"Undefined type";
}

namespace {

// Output grows with Option: nothing for kShowNone, just a blank line below kShowNormal, the main
// fields from kShowNormal, and the revision bytes, second anchor and formatted area from
// kShowDetail. Values not held in ENTRY_POINT are read again from its bytes.
VOID SmbiosPrintEntryPoint (const ENTRY_POINT *Ep, UINT8 Option) {
  if (Ep == NULL) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_NULL);
    return;
  }
  if (Option == kShowNone) {
    return;
  }
  if (Option >= kShowNormal) {
    const BYTE_READER &R = Ep->Bytes;
    // Room for the longer, five-character anchor and a terminator.
    CHAR8 Anchor[6];
    BYTE_READER Text = R.SubAt (0, Ep->Is3 ? 5 : 4);
    SmbiosCopyText (Anchor, Text.Take (Ep->Is3 ? 5 : 4), Ep->Is3 ? 5 : 4);
    if (Ep->Is3) {
      DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_POINT3);
      DEBUG1_PRINT (STR_SMBIOSVIEW_ANCHOR, Anchor);
      DEBUG1_PRINT (STR_SMBIOSVIEW_EPS_CHECKSUM, (UINT64) At8 (R, 5));
      DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_LEN, (UINT64) At8 (R, 6));
      DEBUG1_PRINT (STR_SMBIOSVIEW_VERSION, (UINT64) Ep->Major, (UINT64) Ep->Minor);
      DEBUG1_PRINT (STR_SMBIOSVIEW_DOCREV, (UINT64) At8 (R, 9));
      // The upper limit stated by the entry point, not the size that Table3Count measures.
      DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_MAX_SIZE, (UINT64) Ep->TableSize);
      DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_ADDRESS, Ep->TableAddress);
      if (Option >= kShowDetail) {
        DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_REVISION, (UINT64) At8 (R, 10));
      }
    } else {
      DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_POINT);
      DEBUG1_PRINT (STR_SMBIOSVIEW_ANCHOR, Anchor);
      DEBUG1_PRINT (STR_SMBIOSVIEW_EPS_CHECKSUM, (UINT64) At8 (R, 4));
      DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_LEN, (UINT64) At8 (R, 5));
      DEBUG1_PRINT (STR_SMBIOSVIEW_VERSION, (UINT64) Ep->Major, (UINT64) Ep->Minor);
      DEBUG1_PRINT (STR_SMBIOSVIEW_NUMBER_STRUCTS, (UINT64) Ep->Count);
      DEBUG1_PRINT (STR_SMBIOSVIEW_MAX_STRUCT_SIZE, (UINT64) At16 (R, 8));
      DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_ADDRESS, Ep->TableAddress);
      DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_LENGTH, (UINT64) Ep->TableSize);
      if (Option >= kShowDetail) {
        CHAR8 Inter[6];
        BYTE_READER InterText = R.SubAt (16, 5);
        SmbiosCopyText (Inter, InterText.Take (5), 5);
        DEBUG1_PRINT (STR_SMBIOSVIEW_ENTRY_REVISION, (UINT64) At8 (R, 10));
        DEBUG1_PRINT (STR_SMBIOSVIEW_BCD_REVISION, (UINT64) At8 (R, 30));
        DEBUG1_PRINT (STR_SMBIOSVIEW_INTER_ANCHOR, Inter);
        DEBUG1_PRINT (STR_SMBIOSVIEW_INTER_CHECKSUM, (UINT64) At8 (R, 21));
        DEBUG1_PRINT (STR_SMBIOSVIEW_FORMATTED_AREA);
        // Bytes 11 to 15, directly before the second anchor at 16.
        BYTE_READER Area = R.SubAt (11, 5);
        const UINT8 *Bytes = Area.Take (5);
        if (Bytes != NULL) {
          PrintHexDump (2, 0, 5, Bytes);
        }
      }
    }
  }
  PrintLine (u"\r\n");
}

// The statistics table of one entry point: Count entries at most, filled as
// far as the walk gets.
struct STAT_TABLE {
  SmbiosStructureStat *Entries = NULL;
  UINTN Filled = 0;
  // Frees the entries on every way out of EntryPointShow, including its early error returns.
  ~STAT_TABLE () {
    if (Entries != NULL) {
      PoolFree (Entries);
    }
  }
};

// Walks up to Count structures by handle and records each. Damage does not make it fail: the walk
// just ends, Filled tells how many entries are valid, and mDamaged keeps the reason. Only a failed
// allocation gives an error status.
SHELL_STATUS StatisticsBuild (UINTN Count, STAT_TABLE *Stats) {
  // The extra byte keeps the request above zero when Count is 0, so a NULL result means lack of
  // memory and not an empty table.
  Stats->Entries = (SmbiosStructureStat *) PoolAllocZeroed (Count * sizeof (SmbiosStructureStat) + 1);
  if (Stats->Entries == NULL) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_OUT_OF_MEMORY);
    return SHELL_NOT_FOUND;
  }
  UINT16 Handle = FirstHandle ();
  UINTN Offset = 0;
  for (UINTN Index = 1; Index <= Count && Handle != kSmbiosHandleEnd; Index++) {
    // SmbiosGetStructure overwrites Handle with the next structure's handle, so the current one is
    // saved first.
    UINT16 This = Handle;
    UINT8 *Buffer;
    UINT16 Length;
    if (SmbiosGetStructure (&Handle, &Buffer, &Length) != 0) {
      break;
    }
    // Filled cannot pass Count, since the loop runs at most Count times; the allocation relies on
    // that bound, even when the table holds more structures than the entry point says.
    SmbiosStructureStat &E = Stats->Entries[Stats->Filled++];
    E.Index = (UINT16) Index;
    E.Type = Buffer[0];
    E.Handle = This;
    E.Offset = (UINT16) Offset;
    E.Length = Length;
    Offset += Length;
  }
  return SHELL_SUCCESS;
}

// The 3.x structure count and size: the walk up to the end-of-table
// structure, which counts 4 bytes.  FALSE when the table runs past its
// maximum size first or a structure is damaged.
BOOLEAN Table3Count (UINTN *Count, UINTN *Size) {
  UINTN At = 0, Number = 0;
  // Ends without a counter: each accepted structure is at least 6 bytes, so At keeps growing until
  // the type 127 structure is met or SmbiosStructureAt refuses an offset at the table's end.
  for (;;) {
    SMBIOS_STRUCTURE S;
    if (!SmbiosStructureAt (mSmbiosTable, At, &S)) {
      return FALSE;
    }
    // Counted before the type test, so the end-of-table structure is part of Count and is listed
    // like the others.
    Number++;
    if (S.Type == 127) {
      if (At + 4 > mSmbiosTable.Size) {
        return FALSE;
      }
      *Count = Number;
      *Size = At + 4;
      return TRUE;
    }
    At += S.Whole;
  }
}

struct RUN_OPTIONS {
  BOOLEAN Statistics = FALSE;
  // With no -t, the default lets every type through.
  UINT8 QueryType = kTypeAll;
  BOOLEAN HasHandle = FALSE;
  UINT16 QueryHandle = 0;
};

// Shows one entry point and its table. The order matters: anchor first, then the shared table
// state, then for 3.x the count and real end, and only then the walks, which depend on all of
// these.
SHELL_STATUS EntryPointShow (const ENTRY_POINT &Ep, const RUN_OPTIONS &Run) {
  if (!AnchorIs (Ep.Bytes, Ep.Is3 ? "_SM3_" : "_SM_", Ep.Is3 ? 5 : 4)) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_DAMAGED);
    return SHELL_NOT_FOUND;
  }
  mSmbiosTable.Base = (const UINT8 *) (UINTN) Ep.TableAddress;
  mSmbiosTable.Size = Ep.TableSize;
  mSmbiosTable.Major = Ep.Major;
  mSmbiosTable.Minor = Ep.Minor;
  mTableEnd = Ep.TableSize;
  // Cleared for each table, so damage found in the 2.x table is not reported again for the 3.x
  // one.
  mDamaged = FALSE;
  // A NULL address is accepted only with size 0; the 2.x walk then ends at once in FirstHandle
  // without reading anything.
  if (mSmbiosTable.Base == NULL && mSmbiosTable.Size != 0) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return SHELL_NOT_FOUND;
  }
  UINTN Count = Ep.Count;
  if (Ep.Is3) {
    UINTN Size = 0;
    if (!Table3Count (&Count, &Size)) {
      DEBUG ((DEBUG_WARN, "smbiosview: 3.x table runs past its maximum size 0x%lx\n", (UINT64) Ep.TableSize));
      return SHELL_NOT_FOUND;
    }
    // Narrows the walk to the counted size, while mSmbiosTable.Size keeps the maximum. If the end
    // structure is at 0x200, mTableEnd is 0x204: it starts before the end and is listed, and its
    // two NULs can still be checked because the table bound lies further on.
    mTableEnd = Size;
  }

  STAT_TABLE Stats;
  // Built in the dump mode as well. This walk covers the counted structures and can set mDamaged,
  // so a -h query that shows its structure correctly still ends with the damage message when
  // another structure is bad.
  SHELL_STATUS Status = StatisticsBuild (Count, &Stats);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }

  if (Run.Statistics) {
    PrintLine (u"\r\n");
    PrintLine (kRule60);
    SmbiosPrintEntryPoint (&Ep, kShowDetail);
    PrintLine (kRule60);
    if (Stats.Entries == NULL) {
      DEBUG1_PRINT (STR_SMBIOSVIEW_CANNOT_ACCESS_STATS);
      return SHELL_NOT_FOUND;
    }
    for (UINTN Index = 0; Index < Stats.Filled; Index++) {
      const SmbiosStructureStat &E = Stats.Entries[Index];
      DEBUG1_PRINT (STR_SMBIOSVIEW_STAT_INDEX, (UINT64) E.Index);
      DEBUG1_PRINT (STR_SMBIOSVIEW_STAT_TYPE, (UINT64) E.Type);
      DEBUG1_PRINT (STR_SMBIOSVIEW_STAT_HANDLE, (UINT64) E.Handle);
      DEBUG1_PRINT (STR_SMBIOSVIEW_STAT_OFFSET, (UINT64) E.Offset);
      DEBUG1_PRINT (STR_SMBIOSVIEW_STAT_LENGTH, (UINT64) E.Length);
    }
    if (mDamaged) {
      DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_DAMAGED);
      return SHELL_NOT_FOUND;
    }
    return SHELL_SUCCESS;
  }

  SmbiosPrintEntryPoint (&Ep, mShowLevel);
  PrintLine (kRule57);
  DEBUG1_PRINT (STR_SMBIOSVIEW_QUERY_CONDITIONS);
  if (Run.QueryType == kTypeAll) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_QUERYTYPE_RANDOM);
  } else {
    DEBUG1_PRINT (STR_SMBIOSVIEW_QUERYTYPE, (UINT64) Run.QueryType);
  }
  if (Run.HasHandle) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_QUERYHANDLE, (UINT64) Run.QueryHandle);
  } else {
    DEBUG1_PRINT (STR_SMBIOSVIEW_QUERYHANDLE_RANDOM);
  }
  DEBUG1_PRINT (STR_SMBIOSVIEW_SHOWTYPE);
  ShellPrintAt (-1, -1, u"%s\r\n\r\n", SmbiosShowLevelName (mShowLevel));

  // A -h query starts directly at the wanted handle. If no structure has it, the first
  // SmbiosGetStructure call ends the loop and no dump is printed.
  UINT16 Handle = Run.HasHandle ? Run.QueryHandle : FirstHandle ();
  for (UINTN Index = 0; Index < Count && Handle != kSmbiosHandleEnd; Index++) {
    UINT16 This = Handle;
    UINT8 *Buffer;
    UINT16 Length;
    if (SmbiosGetStructure (&Handle, &Buffer, &Length) != 0) {
      break;
    }
    SMBIOS_STRUCTURE S;
    // The result needs no test: SmbiosGetStructure has just accepted the structure at this same
    // address. It is decoded again because the type filter and SmbiosPrintStructure need the
    // SMBIOS_STRUCTURE form.
    SmbiosStructureAt (mSmbiosTable, (UINTN) (Buffer - mSmbiosTable.Base), &S);
    if (Run.QueryType != kTypeAll && S.Type != Run.QueryType) {
      // Index still advances for a skipped structure, so with -t the printed index is its position
      // in the table, not among the matches.
      continue;
    }
    PrintLine (u"\r\n");
    PrintLine (kRule57);
    DEBUG1_PRINT (STR_SMBIOSVIEW_TYPE_HANDLE_DUMP, (UINT64) S.Type, (UINT64) This);
    DEBUG1_PRINT (STR_SMBIOSVIEW_INDEX_LENGTH, (UINT64) Index, (UINT64) Length);
    DEBUG1_PRINT (STR_SMBIOSVIEW_ADDRESS, (UINT64) (UINTN) Buffer);
    PrintHexDump (0, 0, Length, Buffer);
    if (mShowLevel != kShowNone) {
      SmbiosPrintStructure (S, mShowLevel);
      PrintLine (u"\r\n");
    }
    // Handle already names the next structure here, so without this break a -h query would list
    // the rest of the table.
    if (Run.HasHandle) {
      break;
    }
    if (ShellBreakRequested ()) {
      return SHELL_NOT_FOUND;
    }
  }
  PrintLine (u"\r\n");
  PrintLine (kRule57);
  if (mDamaged) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_TABLE_DAMAGED);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Returns the table pointer of the first entry with this GUID, or NULL when there is none, which
// SmbiosViewRun takes as that entry point being absent.
const VOID *ConfigTableFind (const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

// Checks the arguments before it looks for the tables, then shows the 2.x entry point followed by
// the 3.x one, where present. It changes the shared state and returns from many places, so it
// should be called only through SmbiosViewRunAndReset.
SHELL_STATUS SmbiosViewRun (ParamPackage *Package) {
  if (ParamPackageCount (Package) > 1) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, kCmd);
    return SHELL_INVALID_PARAMETER;
  }
  static const CHAR16 *const kValued[] = {u"-t", u"-h"};
  for (const CHAR16 *Switch : kValued) {
    // The switch is present but has no value. Without this test it would later look as if the
    // switch had not been given, and the whole table would be listed.
    if (ParamPackageHasFlag (Package, Switch) && ParamPackageGetValue (Package, Switch) == NULL) {
      DEBUG1_PRINT (STR_GEN_NO_VALUE, kCmd, Switch);
      return SHELL_INVALID_PARAMETER;
    }
  }
  static const CHAR16 *const kExclusive[] = {u"-t", u"-h", u"-s", u"-a"};
  UINTN Given = 0;
  for (const CHAR16 *Switch : kExclusive) {
    Given += ParamPackageHasFlag (Package, Switch) ? 1 : 0;
  }
  // The four switches exclude each other: "-t 17 -s" makes Given 2 and is refused.
  if (Given > 1) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, kCmd);
    return SHELL_INVALID_PARAMETER;
  }

  const VOID *Ep2 = ConfigTableFind (&gEfiSmbiosTableGuid);
  const VOID *Ep3 = ConfigTableFind (&gEfiSmbios3TableGuid);
  // Either entry point alone is enough; only when both are absent is there nothing to show.
  if (Ep2 == NULL && Ep3 == NULL) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    return SHELL_NOT_FOUND;
  }

  RUN_OPTIONS Run;
  const CHAR16 *Text = ParamPackageGetValue (Package, u"-t");
  if (Text != NULL) {
    Run.QueryType = (UINT8) ShellParseUintn (Text);
  }
  Text = ParamPackageGetValue (Package, u"-h");
  if (Text != NULL) {
    Run.HasHandle = TRUE;
    Run.QueryHandle = (UINT16) ShellParseUintn (Text);
  }
  Run.Statistics = ParamPackageHasFlag (Package, u"-s");
  if (ParamPackageHasFlag (Package, u"-a")) {
    mShowLevel = kShowAll;
  }

  SHELL_STATUS Status = SHELL_SUCCESS;
  if (Ep2 != NULL) {
    ENTRY_POINT Ep;
    EntryPointRead (Ep2, FALSE, &Ep);
    Status = EntryPointShow (Ep, Run);
    // A failed 2.x table ends a dump run here. With -s the run goes on to the 3.x table, whose
    // status then replaces this one; without a 3.x entry point the 2.x failure is returned.
    if (Status != SHELL_SUCCESS && !Run.Statistics) {
      return Status;
    }
  }
  if (Ep3 != NULL) {
    ENTRY_POINT Ep;
    EntryPointRead (Ep3, TRUE, &Ep);
    Status = EntryPointShow (Ep, Run);
  }
  return Status;
}

// Wraps the run so that each of its return paths, errors included, restores the defaults and drops
// the table pointer. New run state should be reset here too.
SHELL_STATUS SmbiosViewRunAndReset (ParamPackage *Package) {
  SHELL_STATUS Status = SmbiosViewRun (Package);
  mShowLevel = kShowDetail;
  mSmbiosTable = SMBIOS_TABLE_VIEW ();
  mTableEnd = 0;
  mDamaged = FALSE;
  return Status;
}

}  // namespace

// Hands over the resetting wrapper, not SmbiosViewRun itself, so that each command starts from the
// default state.
SHELL_STATUS EFIAPI SmbiosViewCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (kCmd, kSmbiosViewParams, FALSE, SmbiosViewRunAndReset);
}
