// comp: compares two files byte by byte and reports each region where they
// differ, resynchronising after each difference it shows.
#include "shell/debug/debug1/debug1.h"

namespace {

// These four ids must match rows 559 to 562 of gDebug1Strings. Row 559 prints the running number
// of the difference, and row 560 marks a dump line whose file ran out of bytes.
constexpr EFI_STRING_ID STR_COMP_DIFFERENCE_POINT = 559;
constexpr EFI_STRING_ID STR_COMP_END_OF_FILE = 560;
constexpr EFI_STRING_ID STR_COMP_FOOTER_FAIL = 561;
constexpr EFI_STRING_ID STR_COMP_FOOTER_PASS = 562;

// Both switches take a value, so "-n 5" adds nothing to the positional entries that CompRun
// counts.
const ParamItem kCompParams[] = {{u"-n", ParamValue}, {u"-s", ParamValue}, {NULL, ParamKindEnd}};

// The size of each file's read-ahead buffer and of each refill request. CompRun allocates with it
// and CompBufferedReadByte reads with it, so both must keep using the same constant.
constexpr UINTN kReadAhead = 0x20000;

// OutOfDiffPoint means the files agree so far, and InDiffPoint means bytes are being collected for
// the next report. InPrevDiffPoint means a difference was shown without the files agreeing again
// inside it, so bytes are skipped until a pair matches.
enum class COMP_STATE : UINT8 { OutOfDiffPoint, InDiffPoint, InPrevDiffPoint };

// Position is the next byte to hand out and Left counts the bytes still unread. Ended stays TRUE
// once set, so a finished file is not read again. Buffer is borrowed from COMP_FILES, which frees
// it.
struct READ_AHEAD {
  UINT8 *Buffer;
  UINTN Position;
  UINTN Left;
  BOOLEAN Ended;
};

}  // namespace

// Hands out the next byte of File through its read-ahead buffer: 1 with the
// byte, or 0 at the end of the file (or when a read fails).
UINTN CompBufferedReadByte (SHELL_FILE_HANDLE File, READ_AHEAD *Ahead, UINT8 *Byte) {
  if (Ahead->Left == 0 && !Ahead->Ended) {
    UINTN Size = kReadAhead;
    // Size goes in as the room in the buffer and comes back as the bytes read, so a short read is
    // normal and a count of 0 marks the end.
    if (EFI_ERROR (ShellFileRead (File, &Size, Ahead->Buffer)) || Size == 0) {
      Ahead->Ended = TRUE;
      Size = 0;
    }
    Ahead->Position = 0;
    Ahead->Left = Size;
  }
  if (Ahead->Left == 0) {
    return 0;
  }
  *Byte = Ahead->Buffer[Ahead->Position++];
  Ahead->Left--;
  return 1;
}

// One file's side of a difference.
VOID CompPrintDifference (const CHAR16 *Tag, const CHAR16 *FileName, const UINT8 *Bytes, UINTN Count, UINT64 Address,
                          UINTN DifferentBytes) {
  ShellPrintAt (-1, -1, u"%s: %s\r\n  %08x:", Tag, FileName, (UINTN) Address);
  for (UINTN Index = 0; Index < Count; Index++) {
    ShellPrintAt (-1, -1, u" %02x", Bytes[Index]);
  }
  // Fewer bytes than asked for means this file ended inside the difference: with 4 asked for and 2
  // collected, the line shows two bytes and then the end-of-file mark.
  if (Count < DifferentBytes) {
    DEBUG1_PRINT (STR_COMP_END_OF_FILE);
  }
  ShellPrintAt (-1, -1, u"    *");
  for (UINTN Index = 0; Index < Count; Index++) {
    ShellPrintAt (-1, -1, u"%c", Bytes[Index] >= 0x20 && Bytes[Index] <= 0x7E ? (CHAR16) Bytes[Index] : u'.');
  }
  ShellPrintAt (-1, -1, u"*\r\n");
}

namespace {

BOOLEAN IsAll (const CHAR16 *Text) {
  EFI_UNICODE_COLLATION_PROTOCOL *C = CommandLibCollation ();
  if (C != NULL) {
    return C->StriColl (C, (CHAR16 *) Text, (CHAR16 *) u"all") == 0;
  }
  // Without a collation protocol the letters are folded by hand: 'A' is 0x41, and 0x41 | 0x20
  // gives 0x61, 'a'. The length test comes first so that the three indexes exist.
  return StrLen (Text) == 3 && (Text[0] | 0x20) == u'a' && (Text[1] | 0x20) == u'l' && (Text[2] | 0x20) == u'l';
}

// Moves a difference buffer Shift bytes down and zeroes what was vacated.
VOID ShiftDown (UINT8 *Buffer, UINTN *Inserted, UINTN Shift, UINTN Capacity) {
  // With 4 bytes held and a Shift of 1, Keep is 3: bytes 1 to 3 move to 0 to 2 and byte 3 becomes
  // zero. A Shift of the whole count or more empties the buffer.
  UINTN Keep = *Inserted > Shift ? *Inserted - Shift : 0;
  if (Keep != 0) {
    MemCopy (Buffer, Buffer + Shift, Keep);
  }
  // The zeros matter because CompCompare compares up to the longer side's count and so reads past
  // the shorter side's bytes.
  MemZero (Buffer + Keep, Capacity - Keep);
  *Inserted = Keep;
}

// Owns everything CompRun acquires, with index 0 for File1 and 1 for File2. A NULL member was
// never acquired, so the destructor can clean up after a return at any stage.
struct COMP_FILES {
  CHAR16 *Name[2] = {NULL, NULL};
  SHELL_FILE_HANDLE File[2] = {NULL, NULL};
  UINT8 *Diff[2] = {NULL, NULL};
  UINT8 *Ahead[2] = {NULL, NULL};
  ~COMP_FILES () {
    for (UINTN Side = 0; Side < 2; Side++) {
      if (File[Side] != NULL) {
        ShellFileClose (File[Side]);
      }
      VOID *const Buffers[] = {Name[Side], Diff[Side], Ahead[Side]};
      for (VOID *Buffer : Buffers) {
        if (Buffer != NULL) {
          PoolFree (Buffer);
        }
      }
    }
  }
};

SHELL_STATUS CompCompare (COMP_FILES &F, UINT64 Limit, UINTN DifferentBytes) {
  READ_AHEAD Ahead[2] = {{F.Ahead[0], 0, 0, FALSE}, {F.Ahead[1], 0, 0, FALSE}};
  UINTN Inserted[2] = {0, 0};
  UINT64 Position = 0, DiffAddress = 0, Differences = 0;
  COMP_STATE State = COMP_STATE::OutOfDiffPoint;
  while (Differences < Limit) {
    UINT8 Byte[2] = {0, 0};
    UINTN Got[2];
    for (UINTN Side = 0; Side < 2; Side++) {
      Got[Side] = CompBufferedReadByte (F.File[Side], &Ahead[Side], &Byte[Side]);
      if (Got[Side] == 0) {
        // An ended file supplies zeros, so a longer file whose extra bytes are all zero compares
        // as equal.
        Byte[Side] = 0;
      }
    }
    // Counted before the comparison, so addresses start at 1: a difference in the very first byte
    // is reported at 00000001.
    Position++;
    // Two ended files stop the loop here if nothing is collected; otherwise the rest is printed
    // first. While skipping, the end of either file is enough to stop.
    if ((Got[0] == 0 && Got[1] == 0 && Inserted[0] == 0 && Inserted[1] == 0) ||
        (State == COMP_STATE::InPrevDiffPoint && (Got[0] == 0 || Got[1] == 0))) {
      break;
    }
    auto Append = [&] () {
      for (UINTN Side = 0; Side < 2; Side++) {
        // An ended side adds nothing, so the two counts drift apart, and that is how the printout
        // knows of the end of the file.
        if (Got[Side] != 0 && Inserted[Side] < DifferentBytes) {
          F.Diff[Side][Inserted[Side]++] = Byte[Side];
        }
      }
    };
    switch (State) {
      case COMP_STATE::OutOfDiffPoint:
        if (Byte[0] != Byte[1]) {
          Append ();
          DiffAddress = Position;
          State = COMP_STATE::InDiffPoint;
        }
        break;
      case COMP_STATE::InDiffPoint:
        // Equal pairs are collected too, since the report shows a run of consecutive bytes.
        Append ();
        break;
      case COMP_STATE::InPrevDiffPoint:
        if (Byte[0] == Byte[1]) {
          State = COMP_STATE::OutOfDiffPoint;
        }
        break;
    }
    if (Inserted[0] < DifferentBytes && Inserted[1] < DifferentBytes && (Got[0] != 0 || Got[1] != 0)) {
      continue;
    }
    Differences++;
    DEBUG1_PRINT (STR_COMP_DIFFERENCE_POINT, Differences);
    CompPrintDifference (u"File1", F.Name[0], F.Diff[0], Inserted[0], DiffAddress, DifferentBytes);
    CompPrintDifference (u"File2", F.Name[1], F.Diff[1], Inserted[1], DiffAddress, DifferentBytes);
    if (Inserted[0] == 0 || Inserted[1] == 0) {
      break;  // one file has ended: this was the last difference
    }
    // Where do the shown bytes agree again?
    UINTN Index = 1;
    // Byte 0 is known to differ, so the search starts at 1.
    while (Index < Inserted[0] && Index < Inserted[1] && F.Diff[0][Index] != F.Diff[1][Index]) {
      Index++;
    }
    BOOLEAN Agree = Index < Inserted[0] && Index < Inserted[1];
    if (!Agree && State != COMP_STATE::OutOfDiffPoint) {
      State = COMP_STATE::InPrevDiffPoint;
    } else {
      UINTN Larger = Inserted[0] > Inserted[1] ? Inserted[0] : Inserted[1];
      // Example: 61 62 63 64 against 71 62 73 64 agree at index 1 and differ again at 2. The
      // address moves on by 2, and 63 64 and 73 64 stay as the start of the next difference. If
      // the rest agrees, both buffers are emptied.
      while (Index < Larger && F.Diff[0][Index] == F.Diff[1][Index]) {
        Index++;
      }
      if (Index < Larger) {
        DiffAddress += Index;
        State = COMP_STATE::InDiffPoint;
      } else {
        State = COMP_STATE::OutOfDiffPoint;
      }
    }
    for (UINTN Side = 0; Side < 2; Side++) {
      ShiftDown (F.Diff[Side], &Inserted[Side], Index, DifferentBytes);
    }
  }
  if (Differences != 0) {
    DEBUG1_PRINT (STR_COMP_FOOTER_FAIL);
    return SHELL_NOT_EQUAL;
  }
  DEBUG1_PRINT (STR_COMP_FOOTER_PASS);
  return SHELL_SUCCESS;
}

// A "-n" or "-s" value: a number other than 0.
BOOLEAN CountParse (const CHAR16 *Text, UINT64 *Value) {
  return !EFI_ERROR (ShellParseUint64 (Text, Value, FALSE, TRUE)) && *Value != 0;
}

// The value of "-n" or "-s" when given ("all" only where AllowAll); FALSE,
// with its message, for a missing or bad value.
BOOLEAN CountSwitch (ParamPackage *Package, const CHAR16 *Flag, BOOLEAN AllowAll, UINT64 *Value) {
  // An absent switch leaves *Value alone, so the caller's default stands.
  if (!ParamPackageHasFlag (Package, Flag)) {
    return TRUE;
  }
  const CHAR16 *Text = ParamPackageGetValue (Package, Flag);
  if (Text == NULL) {
    DEBUG1_PRINT (STR_GEN_NO_VALUE, u"comp", Flag);
    return FALSE;
  }
  if (AllowAll && IsAll (Text)) {
    *Value = MAX_UINT64;
    return TRUE;
  }
  if (!CountParse (Text, Value)) {
    DEBUG1_PRINT (STR_GEN_PROBLEM_VAL, u"comp", Text, Flag);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS CompRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"comp";
  // The count includes the command's name, so exactly two files are required.
  if (Debug1ArgumentCount (Cmd, Package, 3, 3) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  COMP_FILES F;
  SHELL_STATUS Status = SHELL_SUCCESS;
  // Both files are tried before returning, so that two bad names give two messages.
  for (UINTN Side = 0; Side < 2; Side++) {
    const CHAR16 *Typed = ParamPackageGetRaw (Package, Side + 1);
    F.Name[Side] = ShellSearchPath (Typed);
    if (F.Name[Side] == NULL) {
      DEBUG1_PRINT (STR_FILE_FIND_FAIL, Cmd, Typed);
      Status = SHELL_NOT_FOUND;
    } else if (EFI_ERROR (ShellFileOpenByName (F.Name[Side], &F.File[Side], EFI_FILE_MODE_READ, 0))) {
      // Cleared so that the destructor does not close a handle from a failed open.
      F.File[Side] = NULL;
      DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, Typed);
      Status = SHELL_NOT_FOUND;
    }
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  UINT64 Size[2] = {0, 0};
  for (UINTN Side = 0; Side < 2; Side++) {
    EFI_STATUS Sized = ShellFileGetSize (F.File[Side], &Size[Side]);
    ASSERT_EFI_ERROR (Sized);
  }
  UINT64 Limit = 10;
  UINT64 Shown = 4;
  if (!CountSwitch (Package, u"-n", TRUE, &Limit) || !CountSwitch (Package, u"-s", FALSE, &Shown)) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Larger = Size[0] > Size[1] ? Size[0] : Size[1];
  // No difference can be longer than the larger file, so this also bounds the buffers: "-s 1000"
  // on files of 10 and 6 bytes becomes 10.
  if (Shown > Larger) {
    Shown = Larger;
  }
  // Both files empty: nothing can differ, but the buffers still get a byte.
  UINTN Capacity = Shown == 0 ? 1 : (UINTN) Shown;
  for (UINTN Side = 0; Side < 2; Side++) {
    F.Diff[Side] = (UINT8 *) PoolAllocZeroed (Capacity);
    F.Ahead[Side] = (UINT8 *) PoolAlloc (kReadAhead);
    if (F.Diff[Side] == NULL || F.Ahead[Side] == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  // Passes Shown rather than Capacity; they differ when both files are empty, where the comparison
  // ends in its first round.
  return CompCompare (F, Limit, (UINTN) Shown);
}

}  // namespace

SHELL_STATUS EFIAPI CompCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"comp", kCompParams, TRUE, CompRun);
}
