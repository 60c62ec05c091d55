// The text editor's line list, its file format, the cursor geometry and
// the text area.
#include "shell/debug/edit/file_buffer.h"

#include "base/byte_reader.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_file_system.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_save.h"
#include "shell/lib/shell_lib.h"

// Holds the one open text: a linked list of TextLine records plus the cursor, the view and the
// file's name, encoding and flags, all shared through this record. FileBufferInit must come first,
// as the other functions use the list head it allocates. A read builds its lines in a separate
// list and ReadEnd moves them in only once they are complete, and a save walks the list into a
// temporary file. Edits change the lines and set nothing on screen themselves: FileBufferRefresh
// draws according to the redraw flags and to how the view differs from the last FileBufferBackup.
FILE_BUFFER_RECORD gFileBuffer;
// Snapshot of the record for comparing the view and mouse position. It holds no lines and owns a
// separate copy of the file name.
FILE_BUFFER_RECORD gFileBufferBackup;
// Requests to FileBufferRefresh: the whole text area, the current line alone, or the mouse cell. A
// refresh of the text clears the first two; MouseCursorRefresh clears the third.
BOOLEAN gEditRedrawAll, gEditRedrawLine, gEditRedrawMouse;
// FileBufferRefresh reads gEditFirstDraw but does not clear it, so while it is set each refresh
// repaints the whole text area.
BOOLEAN gEditFirstDraw, gEditMouseAction, gEditHasMouse;

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINTN kSaveCacheBytes = 0x200000;

// Valid only for a link inside a TextLine. The list head is a bare node, so walkers test
// ListIsHead before they call this.
TextLine *LineOf (LIST_NODE *Link) { return CR (Link, TextLine, Link, kTextLineSignature); }

// A line of Length characters, not linked; Capacity = Length.
TextLine *LineAllocate (UINTN Length) {
  // Keeps (Length + 1) * sizeof (CHAR16) below from wrapping round to a small allocation.
  if (Length > MAX_UINTN / sizeof (CHAR16) - 1) {
    return NULL;
  }
  TextLine *Line = (TextLine *) PoolAllocZeroed (sizeof (TextLine));
  if (Line == NULL) {
    return NULL;
  }
  // The extra zeroed unit is the terminator, so even a line of length 0 has a valid buffer. Size
  // stays 0 until the caller has filled in the text.
  Line->Buffer = (CHAR16 *) PoolAllocZeroed ((Length + 1) * sizeof (CHAR16));
  if (Line->Buffer == NULL) {
    PoolFree (Line);
    return NULL;
  }
  Line->Signature = kTextLineSignature;
  Line->Capacity = Length;
  return Line;
}

// Frees the lines but not the head, which stays a valid empty list. A NULL head is accepted.
VOID LinesFree (LIST_NODE *ListHead) {
  while (ListHead != NULL && !IsListEmpty (ListHead)) {
    TextLine *Line = LineOf (GetFirstNode (ListHead));
    ListUnlinkNode (&Line->Link);
    TextLineFree (Line);
  }
}

// A line end at unit Index of the text, and how many units it takes.
UINTN LineEndAt (BYTE_READER Units, UINTN UnitBytes, UINTN Index, UINTN *Taken) {
  auto Unit = [&] (UINTN At) -> UINT16 {
    BYTE_READER Cell = Units.SubAt (At * UnitBytes, UnitBytes);
    return UnitBytes == 1 ? Cell.ReadU8 () : Cell.ReadLe16 ();
  };
  UINTN Count = Units.Size () / UnitBytes;
  UINT16 First = Unit (Index);
  // A lone CR or LF as the last unit is paired with 0 and so counts as a single line end.
  UINT16 Second = Index + 1 < Count ? Unit (Index + 1) : 0;
  *Taken = 1;
  // Pairs are tried before single characters, so CR LF is one line end of two units and not two
  // ends. The sequence CR CR LF gives a CR end first, then a CR LF end.
  if (First == CHAR_CARRIAGE_RETURN) {
    if (Second == CHAR_LINEFEED) {
      *Taken = 2;
      return LineEndCrLf;
    }
    return LineEndCr;
  }
  if (First == CHAR_LINEFEED) {
    if (Second == CHAR_CARRIAGE_RETURN) {
      *Taken = 2;
      return LineEndLfCr;
    }
    return LineEndLf;
  }
  *Taken = 0;
  return LineEndDefault;
}

// Turns a failed attempt to create a file into status bar text. Any status outside the two groups
// is put down to the name or the directory.
const CHAR16 *StatusOfCreateError (EFI_STATUS Status) {
  if (Status == EFI_WRITE_PROTECTED || Status == EFI_NO_MEDIA || Status == EFI_MEDIA_CHANGED ||
      Status == EFI_ACCESS_DENIED) {
    return u"Access Denied";
  }
  if (Status == EFI_DEVICE_ERROR || Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL) {
    return u"Disk Error";
  }
  return u"Invalid File Name or Current-working-directory";
}

EFI_STATUS TakeName (const CHAR16 *FileName) {
  if (gFileBuffer.FileName != NULL && StrCompare (gFileBuffer.FileName, FileName) == 0) {
    return EFI_SUCCESS;
  }
  // The copy is made before the old name is freed, so running out of pool leaves the buffer with
  // its previous name.
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (FileName), FileName);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gFileBuffer.FileName != NULL) {
    PoolFree (gFileBuffer.FileName);
  }
  gFileBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

// The cursor and view at the start, the lines of List in the buffer's
// place, the refresh of everything.
EFI_STATUS ReadEnd (LIST_NODE *List, UINTN Lines, BOOLEAN Recover) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  // The old text is dropped only here, after reading and parsing have succeeded; a read that fails
  // earlier leaves it in place.
  FileBufferFreeLines ();
  // The nodes are relinked one by one because the first and last of them point at List, a head on
  // the caller's stack that is about to disappear.
  while (!IsListEmpty (List)) {
    LIST_NODE *Link = GetFirstNode (List);
    ListUnlinkNode (Link);
    ListInsertAtTail (B.ListHead, Link);
  }
  B.LineCount = Lines;
  B.FirstLine = Lines != 0 ? LineOf (GetFirstNode (B.ListHead)) : NULL;
  // Screen positions count from 1 and the text area begins on screen row 2, so file position 1,1
  // is shown at row 2, column 1.
  B.ScreenCursor = {2, 1};
  B.MouseCursor = {2, 1};
  B.Cursor = {1, 1};
  B.ViewOrigin = {1, 1};
  EFI_STATUS Status = EFI_SUCCESS;
  // Recover only suppresses this message; the buffer is reset in the same way either way.
  if (!Recover) {
    CHAR16 Text[48];
    UnicodeFormat (Text, sizeof Text, u"%d Lines Read", (INT32) B.LineCount);
    Status = StatusBarSetStatusString (Text);
  }
  // An empty file still needs a line for the cursor to stand on. The message above is formatted
  // first, so it reports 0 lines although LineCount then becomes 1.
  if (B.LineCount == 0 && FileBufferCreateLine () == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  // Must follow FileBufferCreateLine, which sets FirstLine when the list was empty.
  B.CurrentLine = B.FirstLine;
  B.Modified = FALSE;
  gEditRedrawAll = TRUE;
  gEditRedrawMouse = TRUE;
  gEditRedrawLine = FALSE;
  return Status;
}

// Reads the whole open file into new pool (one zero byte more).
EFI_STATUS ReadAll (SHELL_FILE_HANDLE Handle, UINT64 FileSize, UINT8 **Data) {
  // Leaves room for the extra byte and rejects a size that would be cut by the cast to UINTN.
  if (FileSize > MAX_UINTN - 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Bytes = (UINTN) FileSize;
  *Data = (UINT8 *) PoolAllocZeroed (Bytes + 1);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Got = Bytes;
  EFI_STATUS Status = Bytes != 0 ? ShellFileRead (Handle, &Got, *Data) : EFI_SUCCESS;
  // A read that returns fewer bytes than the file information promised counts as a failure, so a
  // partly read file is not edited as if it were whole.
  if (!EFI_ERROR (Status) && Got != Bytes) {
    Status = EFI_END_OF_FILE;
  }
  if (EFI_ERROR (Status)) {
    PoolFree (*Data);
    *Data = NULL;
  }
  return Status;
}

// The bytes of a save, gathered into the 2 MiB cache and written when it
// is full.
struct SAVE_CACHE {
  EDITOR_SAFE_FILE *File;
  UINT8 *Data;
  UINTN Used;
  EFI_STATUS Status;

  VOID Flush () {
    // The first write error sticks: later flushes write nothing but still reset Used, so Put stays
    // within the cache and WriteLines needs to look at Status only once, at the end.
    if (!EFI_ERROR (Status) && Used != 0) {
      Status = EditorSafeFileWrite (File, Data, Used);
    }
    Used = 0;
  }
  VOID Put (UINT16 Unit, UINTN Encoding) {
    // Room for two bytes is required whatever the encoding, so a character is not divided between
    // two writes.
    if (kSaveCacheBytes - Used < 2) {
      Flush ();
    }
    // The low byte goes first. U+20AC becomes AC 20 in a Unicode file, while in the other encoding
    // only AC is kept.
    Data[Used++] = (UINT8) Unit;
    if (Encoding == kTextEncodingUnicode) {
      Data[Used++] = (UINT8) (Unit >> 8);
    }
  }
};

VOID PutLineEnd (SAVE_CACHE &Cache, UINTN LineEnd, UINTN Encoding) {
  switch (LineEnd) {
    case LineEndLf:
      Cache.Put (CHAR_LINEFEED, Encoding);
      break;
    case LineEndCr:
      Cache.Put (CHAR_CARRIAGE_RETURN, Encoding);
      break;
    case LineEndLfCr:
      Cache.Put (CHAR_LINEFEED, Encoding);
      Cache.Put (CHAR_CARRIAGE_RETURN, Encoding);
      break;
    // LineEndDefault lands here too and is written as CR LF.
    default:
      Cache.Put (CHAR_CARRIAGE_RETURN, Encoding);
      Cache.Put (CHAR_LINEFEED, Encoding);
      break;
  }
}

// Writes the lines into the temporary file of a save.
EFI_STATUS WriteLines (EDITOR_SAFE_FILE *File) {
  SAVE_CACHE Cache{File, (UINT8 *) PoolAllocZeroed (kSaveCacheBytes), 0, EFI_SUCCESS};
  if (Cache.Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Encoding = gFileBuffer.Encoding;
  if (Encoding == kTextEncodingUnicode) {
    // Written low byte first this is FF FE, the mark by which TextFileParse recognises a Unicode
    // file.
    Cache.Put (0xFEFF, Encoding);
  }
  // Used until a line with its own line end has been met, so a text typed from nothing is saved
  // with CR LF.
  UINTN Default = LineEndCrLf;
  for (LIST_NODE *Link = GetFirstNode (gFileBuffer.ListHead); !ListIsHead (gFileBuffer.ListHead, Link);
       Link = ListNextNode (gFileBuffer.ListHead, Link)) {
    TextLine *Line = LineOf (Link);
    for (UINTN Index = 0; Index < Line->Size; Index++) {
      Cache.Put (Line->Buffer[Index], Encoding);
    }
    if (Line->LineEnd != LineEndDefault) {
      Default = Line->LineEnd;
    }
    // The last line gets no line end. TextFileParse adds an empty line after a final line end, so
    // "a" LF is read as "a" and "" and is written back as "a" LF.
    if (!ListIsHead (gFileBuffer.ListHead, ListNextNode (gFileBuffer.ListHead, Link))) {
      // A line made by a split ends as the lines before it did.
      PutLineEnd (Cache, Default, Encoding);
    }
  }
  // Writes the remainder. It must come before the cache is freed and before Status is returned,
  // since this write can fail as well.
  Cache.Flush ();
  PoolFree (Cache.Data);
  return Cache.Status;
}

}  // namespace

// ---- The record ------------------------------------------------------------------

EFI_STATUS FileBufferInit (UINTN MaxColumn, UINTN MaxRow) {
  // Releases what an earlier session left, so the function can be called again.
  FileBufferCleanup ();
  FILE_BUFFER_RECORD &B = gFileBuffer;
  B.FileName = EditorGetDefaultFileName (u"txt");
  B.ListHead = (LIST_NODE *) PoolAllocZeroed (sizeof (LIST_NODE));
  if (B.FileName == NULL || B.ListHead == NULL) {
    FileBufferCleanup ();
    return EFI_OUT_OF_RESOURCES;
  }
  ListHeadInit (B.ListHead);
  B.Encoding = kTextEncodingUnicode;
  B.ScreenCursor = {2, 1};
  B.Cursor = {1, 1};
  B.MouseCursor = {2, 1};
  B.ViewOrigin = {1, 1};
  B.InsertMode = TRUE;
  B.MaxColumn = MaxColumn;
  B.MaxRow = MaxRow;
  // Keeps the four foreground and three background bits of the console's current colours.
  B.Attribute = gST->ConOut != NULL ? (UINTN) gST->ConOut->Mode->Attribute & 0x7F : EFI_LIGHTGRAY;
  gEditFirstDraw = TRUE;
  gEditRedrawAll = gEditRedrawLine = gEditRedrawMouse = FALSE;
  // Gives the first refresh a snapshot to compare with.
  return FileBufferBackup ();
}

// Copes with a record that is only partly set up, as FileBufferInit needs on failure. Clearing
// both records at the end makes a second call harmless.
VOID FileBufferCleanup (VOID) {
  if (gFileBuffer.ListHead != NULL) {
    FileBufferFreeLines ();
    PoolFree (gFileBuffer.ListHead);
  }
  if (gFileBuffer.FileName != NULL) {
    PoolFree (gFileBuffer.FileName);
  }
  if (gFileBufferBackup.FileName != NULL) {
    PoolFree (gFileBufferBackup.FileName);
  }
  gFileBuffer = FILE_BUFFER_RECORD{};
  gFileBufferBackup = FILE_BUFFER_RECORD{};
}

EFI_STATUS FileBufferBackup (VOID) {
  // The backup's own name is set aside because the structure copy below overwrites the pointer.
  CHAR16 *Name = gFileBufferBackup.FileName;
  gFileBufferBackup = gFileBuffer;
  // The list belongs to gFileBuffer alone; pointers kept here would dangle once lines are freed.
  gFileBufferBackup.ListHead = NULL;
  gFileBufferBackup.FirstLine = NULL;
  gFileBufferBackup.CurrentLine = NULL;
  // An unchanged name keeps its existing copy, so repeated backups need no pool.
  if (Name != NULL && gFileBuffer.FileName != NULL && StrCompare (Name, gFileBuffer.FileName) == 0) {
    gFileBufferBackup.FileName = Name;
    return EFI_SUCCESS;
  }
  if (Name != NULL) {
    PoolFree (Name);
  }
  // After the structure copy this still points at gFileBuffer's name; left so, cleanup would free
  // that name twice if the copy below is not made.
  gFileBufferBackup.FileName = NULL;
  if (gFileBuffer.FileName == NULL) {
    return EFI_SUCCESS;
  }
  gFileBufferBackup.FileName = (CHAR16 *) PoolAllocCopy (StrSize (gFileBuffer.FileName), gFileBuffer.FileName);
  return gFileBufferBackup.FileName == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS FileBufferSetFileName (const CHAR16 *Name) {
  if (Name == NULL || !EditorIsValidFileName (Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return TakeName (Name);
}

// ---- Lines -----------------------------------------------------------------------

TextLine *FileBufferCreateLine (VOID) {
  TextLine *Line = LineAllocate (0);
  if (Line == NULL) {
    return NULL;
  }
  // Appends to the end of the text. CurrentLine is left alone, so the caller chooses where the
  // cursor goes.
  ListInsertAtTail (gFileBuffer.ListHead, &Line->Link);
  gFileBuffer.LineCount++;
  if (gFileBuffer.FirstLine == NULL) {
    gFileBuffer.FirstLine = Line;
  }
  return Line;
}

// The line must already be unlinked, or its neighbours would keep pointing at freed memory.
VOID TextLineFree (TextLine *Line) {
  if (Line != NULL) {
    PoolFree (Line->Buffer);
    PoolFree (Line);
  }
}

// Leaves the head allocated and empty, but with no current line; one must be set before cursor or
// edit functions are used.
VOID FileBufferFreeLines (VOID) {
  LinesFree (gFileBuffer.ListHead);
  gFileBuffer.FirstLine = NULL;
  gFileBuffer.CurrentLine = NULL;
  gFileBuffer.LineCount = 0;
}

TextLine *FileBufferNextLine (TextLine *Line) {
  LIST_NODE *Next = ListNextNode (gFileBuffer.ListHead, &Line->Link);
  return ListIsHead (gFileBuffer.ListHead, Next) ? NULL : LineOf (Next);
}

TextLine *FileBufferPreviousLine (TextLine *Line) {
  LIST_NODE *Previous = ListPrevNode (gFileBuffer.ListHead, &Line->Link);
  return ListIsHead (gFileBuffer.ListHead, Previous) ? NULL : LineOf (Previous);
}

TextLine *FileBufferLastLine (VOID) {
  if (gFileBuffer.ListHead == NULL || IsListEmpty (gFileBuffer.ListHead)) {
    return NULL;
  }
  // The list is circular, so the node before the head is the last line.
  return LineOf (ListPrevNode (gFileBuffer.ListHead, gFileBuffer.ListHead));
}

// Count is relative to CurrentLine: positive walks down, negative up, and 0 returns CurrentLine.
// Walking past either end gives NULL.
TextLine *FileBufferLineAt (INTN Count) {
  TextLine *Line = gFileBuffer.CurrentLine;
  for (INTN Step = 0; Line != NULL && Step < (Count > 0 ? Count : -Count); Step++) {
    Line = Count > 0 ? FileBufferNextLine (Line) : FileBufferPreviousLine (Line);
  }
  return Line;
}

EFI_STATUS TextLineInsert (TextLine *Line, UINTN Index, const CHAR16 *Text, UINTN Count) {
  // The limit keeps the rounding and the byte counts below from overflowing. Index equal to Size
  // is allowed and appends. Text must not point into this line's buffer, which may be freed or
  // shifted before Text is copied.
  if (Index > Line->Size || Count > MAX_UINTN / 4 - Line->Size) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = Line->Size + Count;
  if (Needed > Line->Capacity) {
    // Grow by whole steps of 8 characters.
    UINTN Capacity = Line->Capacity + (Needed - Line->Capacity + 7) / 8 * 8;
    // The growth is rounded, not the total: capacity 5 with 6 needed becomes 5 + 8 = 13. The extra
    // unit is for the terminator.
    CHAR16 *Grown = (CHAR16 *) PoolAllocZeroed ((Capacity + 1) * sizeof (CHAR16));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy (Grown, Line->Buffer, Line->Size * sizeof (CHAR16));
    PoolFree (Line->Buffer);
    Line->Buffer = Grown;
    Line->Capacity = Capacity;
  }
  // The tail, which may overlap its new place, moves before Text is written over it. Inserting
  // "XY" at 1 into "abcd" first moves "bcd" to index 3, then gives "aXYbcd".
  MemCopy (Line->Buffer + Index + Count, Line->Buffer + Index, (Line->Size - Index) * sizeof (CHAR16));
  MemCopy (Line->Buffer + Index, Text, Count * sizeof (CHAR16));
  Line->Size = Needed;
  Line->Buffer[Line->Size] = 0;
  return EFI_SUCCESS;
}

VOID TextLineRemove (TextLine *Line, UINTN Index, UINTN Count) {
  // Removing at or beyond the end does nothing, and a Count that reaches past the end is cut to
  // what is there. Capacity is not reduced.
  if (Index >= Line->Size) {
    return;
  }
  if (Count > Line->Size - Index) {
    Count = Line->Size - Index;
  }
  MemCopy (Line->Buffer + Index, Line->Buffer + Index + Count, (Line->Size - Index - Count) * sizeof (CHAR16));
  Line->Size -= Count;
  Line->Buffer[Line->Size] = 0;
}

EFI_STATUS FileBufferSplitLine (VOID) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  TextLine *Line = B.CurrentLine;
  // A cursor beyond the text splits at its end and yields an empty new line; at column 1 the whole
  // text moves to the new line.
  UINTN At = B.Cursor.Column - 1 < Line->Size ? B.Cursor.Column - 1 : Line->Size;
  TextLine *New = LineAllocate (Line->Size - At);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (New->Buffer, Line->Buffer + At, (Line->Size - At) * sizeof (CHAR16));
  New->Size = Line->Size - At;
  // The new line has no line end of its own: it is saved with the one
  // the lines before it have.
  New->LineEnd = LineEndDefault;
  Line->Size = At;
  Line->Buffer[At] = 0;
  // With the current line's link in the place of a head, inserting "at head" puts the new line
  // directly after it.
  ListInsertAtHead (&Line->Link, &New->Link);
  B.LineCount++;
  // Comes after the linking, because the move reaches the new line by stepping down one from
  // CurrentLine.
  FileBufferMovePosition (B.Cursor.Row + 1, 1);
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferJoinNext (TextLine *Line) {
  TextLine *Next = FileBufferNextLine (Line);
  // The last line has nothing to join, which counts as success.
  if (Next == NULL) {
    return EFI_SUCCESS;
  }
  if (Next->Size > MAX_UINTN / 4 - Line->Size) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Both texts are gathered in a temporary line, so the list is unchanged if pool runs out.
  TextLine *Joined = LineAllocate (Line->Size + Next->Size);
  if (Joined == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (Joined->Buffer, Line->Buffer, Line->Size * sizeof (CHAR16));
  MemCopy (Joined->Buffer + Line->Size, Next->Buffer, Next->Size * sizeof (CHAR16));
  PoolFree (Line->Buffer);
  Line->Buffer = Joined->Buffer;
  Line->Size = Line->Capacity = Joined->Capacity;
  // The line end between the two lines vanishes, so the joined line takes the one that followed
  // Next.
  Line->LineEnd = Next->LineEnd;
  // Only the temporary record is freed; its buffer now belongs to Line, so TextLineFree would be
  // wrong here.
  PoolFree (Joined);
  FileBufferUnlink (Next);
  TextLineFree (Next);
  return EFI_SUCCESS;
}

// Takes the line out without freeing it; ownership passes to the caller. If it was the current
// line, CurrentLine becomes NULL and the caller must choose another.
VOID FileBufferUnlink (TextLine *Line) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  ListUnlinkNode (&Line->Link);
  B.LineCount--;
  if (B.FirstLine == Line) {
    B.FirstLine = IsListEmpty (B.ListHead) ? NULL : LineOf (GetFirstNode (B.ListHead));
  }
  if (B.CurrentLine == Line) {
    B.CurrentLine = NULL;
  }
}

TextLine *FileBufferInsertCopyBefore (TextLine *At, const TextLine *Source) {
  TextLine *Copy = LineAllocate (Source->Size);
  if (Copy == NULL) {
    return NULL;
  }
  MemCopy (Copy->Buffer, Source->Buffer, Source->Size * sizeof (CHAR16));
  Copy->Size = Source->Size;
  Copy->LineEnd = Source->LineEnd;
  // Inserting "at tail" of At's own link places the copy directly before At. CurrentLine and the
  // cursor do not move.
  ListInsertAtTail (&At->Link, &Copy->Link);
  gFileBuffer.LineCount++;
  if (gFileBuffer.FirstLine == At) {
    gFileBuffer.FirstLine = Copy;
  }
  return Copy;
}

// ---- The file --------------------------------------------------------------------

TEXT_FILE_REFUSAL TextFileParse (const UINT8 *Data, UINTN Size, LIST_NODE *ListHead, UINTN *Lines, UINTN *Encoding) {
  BYTE_READER File (Data, Size);
  *Lines = 0;
  *Encoding = kTextEncodingAscii;
  UINTN UnitBytes = 1;
  // Only the bytes FF FE select two-byte characters; any other start is read as one byte per
  // character, including a file shorter than two bytes.
  if (Size >= 2 && Data[0] == 0xFF && Data[1] == 0xFE) {
    if (Size % 2 != 0) {
      DEBUG ((DEBUG_INFO, "edit: a UCS-2 file of %u bytes, not a whole number of characters\n", (UINT32) Size));
      return TEXT_FILE_REFUSAL::OddUnicodeSize;
    }
    *Encoding = kTextEncodingUnicode;
    UnitBytes = 2;
    File.Skip (2);
  }
  BYTE_READER Units = File.Rest ();
  UINTN Count = Units.Size () / UnitBytes;
  UINTN Index = 0;
  UINTN LastEnd = LineEndDefault;
  while (Index < Count) {
    UINTN Start = Index;
    UINTN Taken = 0;
    UINTN LineEnd = LineEndDefault;
    // Stops at a line end or at the end of the text. In the second case LineEnd stays
    // LineEndDefault and Taken is 0, which marks a last line without a line end.
    while (Index < Count && (LineEnd = LineEndAt (Units, UnitBytes, Index, &Taken)) == LineEndDefault) {
      Index++;
    }
    TextLine *Line = LineAllocate (Index - Start);
    if (Line == NULL) {
      // Nothing half-parsed is handed back: the lines made so far are freed and the count is
      // reset.
      LinesFree (ListHead);
      *Lines = 0;
      DEBUG ((DEBUG_INFO, "edit: out of pool for a line of %u characters\n", (UINT32) (Index - Start)));
      return TEXT_FILE_REFUSAL::OutOfResources;
    }
    BYTE_READER Text = Units.SubAt (Start * UnitBytes, (Index - Start) * UnitBytes);
    for (UINTN At = 0; At < Index - Start; At++) {
      Line->Buffer[At] = UnitBytes == 1 ? Text.ReadU8 () : Text.ReadLe16 ();
    }
    Line->Size = Index - Start;
    Line->LineEnd = LineEnd;
    ListInsertAtTail (ListHead, &Line->Link);
    (*Lines)++;
    // Steps over the line end itself, two units for a CR LF or LF CR pair.
    Index += Taken;
    LastEnd = LineEnd;
  }
  // "a" CR LF "b" gives two lines, and so does "a" CR LF, the second one empty. A file with no
  // text at all gives none, and ReadEnd then supplies the line.
  if (LastEnd != LineEndDefault) {
    // The file ends with a line end: the empty line after it.
    TextLine *Line = LineAllocate (0);
    if (Line == NULL) {
      LinesFree (ListHead);
      *Lines = 0;
      return TEXT_FILE_REFUSAL::OutOfResources;
    }
    ListInsertAtTail (ListHead, &Line->Link);
    (*Lines)++;
  }
  return TEXT_FILE_REFUSAL::None;
}

EFI_STATUS FileBufferRead (const CHAR16 *FileName, BOOLEAN Recover) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellFileOpenByName (FileName, &Handle, EFI_FILE_MODE_READ, 0);
  LIST_NODE List;
  // Lines are collected in this local list, so gFileBuffer keeps its old text until ReadEnd.
  ListHeadInit (&List);
  if (Status == EFI_NOT_FOUND) {
    // A new file: creating it proves the name can be made; it goes again.
    Status = ShellFileOpenByName (FileName, &Handle, kReadWrite | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR (Status)) {
      StatusBarSetStatusString (StatusOfCreateError (Status));
      return Status;
    }
    Status = ShellFileDelete (&Handle);
    // Compared with EFI_SUCCESS rather than tested with EFI_ERROR, because UEFI reports a failed
    // delete as a warning, which EFI_ERROR does not catch.
    if (Status != EFI_SUCCESS) {
      StatusBarSetStatusString (u"Access Denied");
      return EFI_ACCESS_DENIED;
    }
    if (EFI_ERROR (TakeName (FileName))) {
      return EFI_OUT_OF_RESOURCES;
    }
    B.ReadOnly = FALSE;
    // No lines are passed, so the new file starts as one empty line. The encoding already in the
    // buffer is kept.
    return ReadEnd (&List, 0, Recover);
  }
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  if (Handle == NULL) {
    StatusBarSetStatusString (u"Disk Error");
    return EFI_LOAD_ERROR;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
  if (Info == NULL) {
    ShellFileClose (&Handle);
    StatusBarSetStatusString (u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  // Everything needed from Info is copied out before it is freed.
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINT64 FileSize = Info->FileSize;
  PoolFree (Info);
  if (Directory) {
    ShellFileClose (&Handle);
    StatusBarSetStatusString (u"Directory Can Not Be Edited");
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Data = NULL;
  Status = ReadAll (Handle, FileSize, &Data);
  ShellFileClose (&Handle);
  // Shortage of pool is returned without a status bar text, unlike the other read failures, so
  // reporting it is left to the caller.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  UINTN Lines = 0;
  UINTN Encoding = kTextEncodingAscii;
  TEXT_FILE_REFUSAL Refusal = TextFileParse (Data, (UINTN) FileSize, &List, &Lines, &Encoding);
  PoolFree (Data);
  if (Refusal == TEXT_FILE_REFUSAL::OddUnicodeSize) {
    StatusBarSetStatusString (u"File Format Wrong");
    return EFI_LOAD_ERROR;
  }
  // List is on the stack, so lines already parsed would be lost if they were not freed here.
  if (Refusal != TEXT_FILE_REFUSAL::None || EFI_ERROR (TakeName (FileName))) {
    LinesFree (&List);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set only when nothing but ReadEnd remains, so a failed read does not pair the old text with
  // the new file's flags.
  B.ReadOnly = ReadOnly;
  B.Encoding = Encoding;
  return ReadEnd (&List, Lines, Recover);
}

EFI_STATUS FileBufferSave (const CHAR16 *FileName) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  // An unmodified text is not rewritten under its own name. Under another name it is written
  // regardless of Modified and ReadOnly.
  if (B.FileName != NULL && StrCompare (FileName, B.FileName) == 0) {
    if (!B.Modified) {
      return EFI_SUCCESS;
    }
    if (B.ReadOnly) {
      // Nothing was written, so the caller must not take it for a save.
      StatusBarSetStatusString (u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  UINT64 Attributes = 0;
  SHELL_FILE_HANDLE Handle = NULL;
  if (!EFI_ERROR (ShellFileOpenByName (FileName, &Handle, EFI_FILE_MODE_READ, 0)) && Handle != NULL) {
    EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
    BOOLEAN Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    // The replacement keeps the existing file's attributes except read-only. If the file cannot be
    // opened, for instance because it is new, they stay 0.
    Attributes = Info != NULL ? Info->Attribute & ~(UINT64) EFI_FILE_READ_ONLY : 0;
    if (Info != NULL) {
      PoolFree (Info);
    }
    ShellFileClose (&Handle);
    if (Directory) {
      StatusBarSetStatusString (u"Directory Can Not Be Saved");
      return EFI_LOAD_ERROR;
    }
  }
  EDITOR_SAFE_FILE File;
  EFI_STATUS Status = EditorSafeFileCreate (&File, FileName, Attributes);
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"Create File Failed");
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  // The lines go to the temporary file, and the target is replaced only after both writing and
  // finishing have succeeded.
  Status = WriteLines (&File);
  if (EFI_ERROR (Status)) {
    EditorSafeFileAbort (&File);
  } else {
    Status = EditorSafeFileFinish (&File);
    if (!EFI_ERROR (Status)) {
      Status = EditorSafeFileReplace (&File);
    }
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_WARN, "edit: save of %s: %r\n", FileName, Status));
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    StatusBarSetStatusString (u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  // Reached only after the replacement, so a failed save leaves the text marked as modified.
  B.Modified = FALSE;
  CHAR16 Text[48];
  UnicodeFormat (Text, sizeof Text, u"%d Lines Written", (INT32) B.LineCount);
  StatusBarSetStatusString (Text);
  B.ReadOnly = FALSE;
  return TakeName (FileName);
}

// ---- The cursor --------------------------------------------------------------------

VOID FileBufferMovePosition (UINTN Row, UINTN Column) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  // Screen rows 2 to MaxRow - 1 show text, so 25 rows leave 23 lines. The fallback of 1 keeps the
  // sums below from wrapping.
  UINTN Rows = B.MaxRow > 2 ? B.MaxRow - 2 : 1;
  UINTN Columns = B.MaxColumn != 0 ? B.MaxColumn : 1;
  // If the line is already visible, only the screen cursor moves and the view row works out
  // unchanged.
  if (Row >= B.ViewOrigin.Row && Row <= B.ViewOrigin.Row + Rows - 1) {
    B.ScreenCursor.Row = Row - B.ViewOrigin.Row + 2;
  } else if (Row < B.ViewOrigin.Row && Row + 1 < B.ScreenCursor.Row) {
    B.ScreenCursor.Row = Row + 1;
  }
  // Taken before Cursor.Row is overwritten, since CurrentLine is still the old row's line and is
  // moved by this distance.
  INTN Difference = (INTN) Row - (INTN) B.Cursor.Row;
  B.Cursor.Row = Row;
  B.ViewOrigin.Row = Row + 2 - B.ScreenCursor.Row;

  if (Column > B.ViewOrigin.Column + Columns - 1) {
    // Past the right edge the cursor sits in the last column: column 100 on an 80-column screen
    // scrolls the view to column 21.
    B.ScreenCursor.Column = Columns;
  } else if (Column >= B.ViewOrigin.Column) {
    B.ScreenCursor.Column = Column - B.ViewOrigin.Column + 1;
  } else if (Column < B.ScreenCursor.Column) {
    // To the left of the view the screen column is kept unless it exceeds Column; it is then
    // lowered, which puts the view back at column 1.
    B.ScreenCursor.Column = Column;
  }
  B.Cursor.Column = Column;
  B.ViewOrigin.Column = Column + 1 - B.ScreenCursor.Column;

  TextLine *Line = FileBufferLineAt (Difference);
  // Row must name an existing line. Otherwise CurrentLine stays where it was although Cursor has
  // moved.
  if (Line != NULL) {
    B.CurrentLine = Line;
  }
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

// The line number of the first visible row's line, as a line.
TextLine *LineNumbered (UINTN N) {
  // Lines count from 1 and the walk starts at the head, so the cost grows with N. N of 0 or beyond
  // the last line gives NULL.
  UINTN Index = 1;
  for (LIST_NODE *Link = GetFirstNode (gFileBuffer.ListHead); !ListIsHead (gFileBuffer.ListHead, Link);
       Link = ListNextNode (gFileBuffer.ListHead, Link), Index++) {
    if (Index == N) {
      return LineOf (Link);
    }
  }
  return NULL;
}

// What the screen shows for a character: control characters and the
// terminator would move the cursor or cut the line, so they show as '.'.
CHAR16 Shown (CHAR16 C) { return C < 0x20 ? u'.' : C; }

VOID PrintLine (const TextLine *Line, UINTN Row) {
  const FILE_BUFFER_RECORD &B = gFileBuffer;
  UINTN Columns = B.MaxColumn;
  // Every character may become "^%" (two characters); the terminator on top.
  UINTN Size = 4 * (Columns + 1);
  // In bytes: 80 columns give 4 * 81 + 2 = 326, or 163 characters, enough for 80 doubled ones and
  // the terminator.
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed (Size * sizeof (CHAR16) / 2 + sizeof (CHAR16));
  if (Text == NULL) {
    return;
  }
  UINTN Out = 0;
  // Fills the full width, with blanks past the end of the line, so whatever stood on the row
  // before is overwritten.
  for (UINTN Column = 0; Column < Columns; Column++) {
    UINTN At = B.ViewOrigin.Column - 1 + Column;
    CHAR16 C = Line != NULL && At < Line->Size ? Shown (Line->Buffer[At]) : u' ';
    // The print function gives '%' a meaning of its own, so it is passed as "^%" and takes one
    // column on screen.
    if (C == u'%') {
      Text[Out++] = u'^';
    }
    Text[Out++] = C;
  }
  Text[Out] = 0;
  ShellPrintAt (0, (INT32) Row - 1, u"%s", Text);
  PoolFree (Text);
}

// Swaps the low three foreground bits with the background and drops the intensity bit: 0x1F
// becomes 0x71.
UINTN Inverse (UINTN Attribute) { return ((Attribute & 0x7) << 4) | ((Attribute >> 4) & 0x7); }

VOID MouseCellDraw (TEXT_POSITION At, UINTN Attribute) {
  const FILE_BUFFER_RECORD &B = gFileBuffer;
  // Reverses the cursor rule: screen row 2 is the first line of the view.
  UINTN FileRow = B.ViewOrigin.Row + At.Row - 2;
  UINTN FileColumn = B.ViewOrigin.Column + At.Column - 1;
  // Row 1 lies above the text area, so there the cell is drawn as a blank.
  TextLine *Line = At.Row >= 2 ? LineNumbered (FileRow) : NULL;
  CHAR16 Cell[3] = {u' ', 0, 0};
  if (Line != NULL && FileColumn >= 1 && FileColumn <= Line->Size) {
    Cell[0] = Shown (Line->Buffer[FileColumn - 1]);
    if (Cell[0] == u'%') {
      Cell[0] = u'^';
      Cell[1] = u'%';
    }
  }
  gST->ConOut->SetAttribute (gST->ConOut, Attribute);
  ShellPrintAt ((INT32) At.Column - 1, (INT32) At.Row - 1, u"%s", Cell);
}

VOID MouseCursorRefresh (VOID) {
  if (!gEditHasMouse || !gEditRedrawMouse) {
    return;
  }
  gEditRedrawMouse = FALSE;
  TEXT_POSITION Old = gFileBufferBackup.MouseCursor, New = gFileBuffer.MouseCursor;
  // An unmoved mouse needs no drawing unless gEditMouseAction asks for it. The request has already
  // been cleared by then.
  if (Old.Row == New.Row && Old.Column == New.Column && !gEditMouseAction) {
    return;
  }
  // The old cell is restored first; if both positions are the same, the inverted cell must be the
  // one that remains.
  MouseCellDraw (Old, gFileBuffer.Attribute);
  MouseCellDraw (New, Inverse (gFileBuffer.Attribute));
  gST->ConOut->SetAttribute (gST->ConOut, gFileBuffer.Attribute);
}

}  // namespace

VOID FileBufferRestorePosition (VOID) {
  // The record counts screen positions from 1, the console from 0.
  gST->ConOut->SetCursorPosition (gST->ConOut, gFileBuffer.ScreenCursor.Column - 1, gFileBuffer.ScreenCursor.Row - 1);
}

VOID FileBufferRefresh (VOID) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Compared with the last FileBufferBackup, so that must have been taken before the view moved
  // for scrolling to be noticed here.
  BOOLEAN SameView = B.ViewOrigin.Row == gFileBufferBackup.ViewOrigin.Row &&
                     B.ViewOrigin.Column == gFileBufferBackup.ViewOrigin.Column;
  // With no text to redraw, only the mouse cell and the cursor are brought up to date.
  if (!gEditFirstDraw && !gEditRedrawAll && !gEditRedrawLine && SameView) {
    MouseCursorRefresh ();
    FileBufferRestorePosition ();
    return;
  }
  Out->EnableCursor (Out, FALSE);
  // Drawing one line is enough only while the view stands still; after scrolling, the other rows
  // would show the wrong lines.
  if (gEditRedrawLine && !gEditRedrawAll && !gEditFirstDraw && SameView && B.CurrentLine != NULL) {
    EditorClearLine (B.ScreenCursor.Row, B.MaxColumn, B.MaxRow);
    PrintLine (B.CurrentLine, B.ScreenCursor.Row);
  } else {
    // The first visible line is searched for once, and the rows below follow the links. Rows past
    // the end of the text are cleared.
    TextLine *Line = LineNumbered (B.ViewOrigin.Row);
    for (UINTN Row = 2; Row + 1 <= B.MaxRow; Row++) {
      if (Line != NULL) {
        PrintLine (Line, Row);
        Line = FileBufferNextLine (Line);
      } else {
        EditorClearLine (Row, B.MaxColumn, B.MaxRow);
      }
    }
  }
  gEditRedrawAll = FALSE;
  gEditRedrawLine = FALSE;
  // Comes after the text, which would otherwise paint over the inverted mouse cell.
  MouseCursorRefresh ();
  Out->SetAttribute (Out, B.Attribute);
  FileBufferRestorePosition ();
  Out->EnableCursor (Out, TRUE);
}
