// String helpers of the shell library: the growing append, the replacing
// copy and the unquoted copy.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"

// Appends up to Count characters of Source, or all of it when Count is 0. CurrentSize is the
// buffer's size in bytes, not the text's length. The buffer may move, so callers must use
// *Destination afterwards. A NULL return leaves both the pointer and the size as they were.
CHAR16 *StrAppendGrow (CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count) {
  ASSERT_AS (Destination != NULL, "Destination != ((void *) 0)");
  if (Destination == NULL) {
    return NULL;
  }
  if (Source == NULL) {
    return *Destination;
  }
  UINTN SourceLength = StrLen (Source);
  if (Count == 0 || Count > SourceLength) {
    Count = SourceLength;
  }
  // A size of 0 makes whatever the pointer holds an empty text.
  BOOLEAN Empty = (*Destination == NULL) || (CurrentSize != NULL && *CurrentSize == 0);
  UINTN Length = 0;
  if (!Empty) {
    ASSERT_AS (CurrentSize != NULL, "CurrentSize != 0");
    if (CurrentSize == NULL) {
      return NULL;
    }
    // StrSize counts the terminator, so a text that fills its buffer exactly is still accepted.
    UINTN DestinationStartSize = StrSize (*Destination);
    ASSERT_AS (DestinationStartSize <= *CurrentSize, "DestinationStartSize <= *CurrentSize");
    if (DestinationStartSize > *CurrentSize) {
      return NULL;
    }
    Length = DestinationStartSize / sizeof (CHAR16) - 1;
  }
  UINTN Needed = (Length + Count + 1) * sizeof (CHAR16);
  CHAR16 *Text = Empty ? NULL : *Destination;
  if (CurrentSize != NULL) {
    UINTN OldSize = Empty ? 0 : *CurrentSize;
    UINTN NewSize = OldSize;
    // Grows by twice what is asked, so a run of small appends reallocates
    // rarely.
    while (NewSize < Needed) {
      // Appending one character to an empty text needs 4 bytes and gets 8. The next two fit, and
      // the fourth needs 10 and grows the buffer to 16.
      NewSize += (Count + 1) * 2 * sizeof (CHAR16);
    }
    if (NewSize != OldSize || Empty) {
      // An empty text passes no old buffer, so stale contents are not copied. The old buffer is
      // freed only once the new one exists.
      CHAR16 *Grown = (CHAR16 *) PoolRealloc (OldSize, NewSize, Empty ? NULL : *Destination);
      if (Grown == NULL) {
        return NULL;
      }
      if (Empty && *Destination != NULL) {
        PoolFree (*Destination);
      }
      Text = Grown;
      *CurrentSize = NewSize;
    }
  } else {
    // Without CurrentSize this is reached only when *Destination is NULL, so there is no old
    // buffer to release.
    Text = (CHAR16 *) PoolAllocZeroed (Needed);
    if (Text == NULL) {
      return NULL;
    }
  }
  // StrnCatS looks for the end of the existing text, so there has to be a terminator first.
  if (Empty) {
    Text[0] = 0;
  }
  StrnCatS (Text, Needed / sizeof (CHAR16), Source, Count);
  *Destination = Text;
  return Text;
}

// NewSize is in bytes. An empty Source is refused as invalid, which ShellPrintFormatted relies on
// to recognise an empty format.
EFI_STATUS StrReplaceCopy (const CHAR16 *Source, CHAR16 *NewString, UINTN NewSize, const CHAR16 *FindTarget,
                           const CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret) {
  if (Source == NULL || NewString == NULL || FindTarget == NULL || ReplaceWith == NULL || *Source == 0 ||
      *FindTarget == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Room = NewSize / sizeof (CHAR16);
  if (Room == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // The zeros supply the terminator, since nothing below writes one.
  MemZero (NewString, NewSize);
  UINTN TargetLength = StrLen (FindTarget);
  UINTN ReplaceLength = StrLen (ReplaceWith);
  UINTN Length = 0;
  for (const CHAR16 *Walker = Source; *Walker != 0;) {
    // Compared in place: a library compare measures both texts first,
    // which made every replacement quadratic in the line's length.
    UINTN Same = 0;
    while (Same < TargetLength && Walker[Same] == FindTarget[Same]) {
      Same++;
    }
    BOOLEAN Match = Same == TargetLength;
    // A target after a caret is copied as plain text, caret included. The test against Source
    // prevents a read before its first character.
    if (Match && SkipPreCaret && Walker != Source && Walker[-1] == u'^') {
      Match = FALSE;
    }
    const CHAR16 *Piece = Match ? ReplaceWith : Walker;
    UINTN PieceLength = Match ? ReplaceLength : 1;
    // The 1 reserves the terminator: replacing "%N" by "%%N" at the start needs a Room of 4. On
    // failure the part already copied stays in NewString.
    if (Length + PieceLength + 1 > Room) {
      return EFI_BUFFER_TOO_SMALL;
    }
    MemCopy (NewString + Length, Piece, PieceLength * sizeof (CHAR16));
    Length += PieceLength;
    // The walk moves through Source alone, so replaced text is not searched again and "%%N" cannot
    // grow further.
    Walker += Match ? TargetLength : 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StrDupUnquoted (CHAR16 **Copy, const CHAR16 *Text) {
  if (Copy == NULL || Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Dropping quotes can only shorten the text, so the size of the original is enough.
  CHAR16 *Out = (CHAR16 *) PoolAlloc (StrSize (Text));
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = 0;
  for (; *Text != 0; Text++) {
    if (*Text != u'"') {
      Out[Length++] = *Text;
    }
  }
  Out[Length] = 0;
  *Copy = Out;
  return EFI_SUCCESS;
}
