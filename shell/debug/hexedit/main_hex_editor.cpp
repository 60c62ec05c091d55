// The hex editor's main loop: start and end, the mouse and key passes, the
// length guard, the redraw, and the commands of the menu and control keys.
//
// One editor runs at a time, so its state is module-wide, like the bars'.
#include "foundation/print/print.h"
#include "protocol/simple_file_system.h"
#include "protocol/simple_pointer.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_common.h"
#include "shell/debug/hexedit/hexedit.h"
#include "shell/debug/hexedit/source_image.h"

namespace {

// Runs the interactive hex editor over a file, a disk range or a memory range. HexEditorRun sets
// up the screen, reads the first source and enters a loop that takes the mouse, then the keyboard,
// then checks the length and redraws. Commands work on the shared global buffer and source images
// and mostly do not draw; they set redraw flags that the end of the pass acts on. A copy of the
// source's identity taken at the start of the pass tells whether the title bar is out of date.
// Running out of memory ends the loop, while other command errors leave the editor running.
constexpr EFI_STRING_ID STR_HEXEDIT_INIT_TITLE = 45;
constexpr EFI_STRING_ID STR_HEXEDIT_INIT_MENU = 46;
constexpr EFI_STRING_ID STR_HEXEDIT_INIT_STATUS = 47;
constexpr EFI_STRING_ID STR_HEXEDIT_INIT_BUFFER = 48;
constexpr EFI_STRING_ID STR_HEXEDIT_INIT_FAILED = 76;
constexpr EFI_STRING_ID STR_HEXEDIT_UNKNOWN_ERROR = 77;

constexpr UINTN kPassStallMicroseconds = 50;
constexpr UINTN kNameAnswerLimit = 100;

struct HEX_MAIN_EDITOR : EDITOR_SCREEN {
  // The left button as the previous pass saw it. Compared with the present state it tells a press,
  // a hold and a release apart.
  BOOLEAN ButtonWasDown;
  // Set by a press and cleared by the first movement or the release, so a click without movement
  // never starts a selection.
  BOOLEAN PressRemembered;
  // Counted from 1, like BlockStart and BlockEnd.
  UINTN PressByte;
  BOOLEAN Dragging;
  // Keeps the length warning from being set again in each pass while the length stays wrong.
  BOOLEAN LengthWarned;
};

HEX_MAIN_EDITOR mEditor;

// The clipboard owns its pool buffer. A Size of 0 means there is nothing to paste. Opening another
// source leaves it alone, so bytes can be carried from one source to the next.
struct HEX_CLIP_BOARD {
  UINT8 *Buffer;
  UINTN Size;
} mClipBoard;

// The source identity at the start of a pass, to tell when the title bar
// must be drawn again.
struct SOURCE_BACKUP {
  CHAR16 *FileName;
  BOOLEAN ReadOnly;
  UINT64 DiskOffset;
  UINTN DiskSize;
  UINTN MemOffset;
  UINTN MemSize;
} mSourceBackup;

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
VOID FreeIfAny (CHAR16 *&Text) {
  if (Text != NULL) {
    PoolFree (Text);
    Text = NULL;
  }
}


// Two missing names count as equal, and a missing name differs from any present one, so StrCompare
// never gets NULL.
BOOLEAN SameText (const CHAR16 *A, const CHAR16 *B) {
  if (A == NULL || B == NULL) {
    return A == B;
  }
  return StrCompare (A, B) == 0;
}

VOID BackupTake (VOID) {
  HexBufferImageBackup ();
  // The old copy must go before the assignment below overwrites the only pointer to it.
  FreeIfAny (mSourceBackup.FileName);
  mSourceBackup = {EditorCopyOf (gHexFileImage.FileName), gHexFileImage.ReadOnly, gHexDiskImage.Offset, gHexDiskImage.Size,
                   gHexMemImage.Offset, gHexMemImage.Size};
}

// ---- The source the editor shows -------------------------------------------

// The kind and arguments of the current source, copied, so that a read of
// another source can fail and the editor go back to this one.
struct SOURCE_COPY {
  UINTN Kind = 0;
  CHAR16 *FileName = NULL;
  CHAR16 *DiskName = NULL;
  UINT64 DiskOffset = 0;
  UINTN DiskSize = 0;
  UINTN MemOffset = 0;
  UINTN MemSize = 0;
  // The names are copied because reading another source may replace the global ones that a later
  // Read needs.
  SOURCE_COPY ()
      : Kind (gHexBuffer.SourceKind),
        FileName (EditorCopyOf (gHexFileImage.FileName)),
        DiskName (EditorCopyOf (gHexDiskImage.Name)),
        DiskOffset (gHexDiskImage.Offset),
        DiskSize (gHexDiskImage.Size),
        MemOffset (gHexMemImage.Offset),
        MemSize (gHexMemImage.Size) {}
  ~SOURCE_COPY () {
    FreeIfAny (FileName);
    FreeIfAny (DiskName);
  }
  // A copied object would free the same two names a second time.
  SOURCE_COPY (const SOURCE_COPY &) = delete;
  SOURCE_COPY &operator= (const SOURCE_COPY &) = delete;
  // The arguments of all three kinds are passed on; Kind says which of them count.
  EFI_STATUS Read (BOOLEAN Recover) const {
    return HexSourceRead (FileName, DiskName, DiskOffset, DiskSize, MemOffset, MemSize, Kind, Recover);
  }
};

EFI_STATUS SaveCurrent (VOID) {
  return HexSourceSave (gHexFileImage.FileName, gHexDiskImage.Name, gHexDiskImage.Offset, gHexDiskImage.Size,
                        gHexMemImage.Offset, gHexMemImage.Size);
}

// The bytes the source was read with, for the length guard.
UINTN SourceLength (VOID) {
  // Meant for disk and memory sources only, as LengthGuard returns before asking for a file. Two
  // blocks of 512 bytes give 1024.
  return gHexBuffer.SourceKind == kHexSourceDisk ? gHexDiskImage.BlockSize * gHexDiskImage.Size : gHexMemImage.Size;
}

EFI_STATUS TitleBarRefresh (VOID) {
  const HEX_BUFFER_IMAGE &B = gHexBuffer;
  // Memory has no name, so the bar gets NULL for it. For a file the memory offset and size are
  // passed along below, just to fill the arguments.
  const CHAR16 *Name = B.SourceKind == kHexSourceFile   ? gHexFileImage.FileName
                       : B.SourceKind == kHexSourceDisk ? gHexDiskImage.Name
                                                         : NULL;
  UINTN Offset = B.SourceKind == kHexSourceDisk ? (UINTN) gHexDiskImage.Offset : gHexMemImage.Offset;
  UINTN Size = B.SourceKind == kHexSourceDisk ? gHexDiskImage.Size : gHexMemImage.Size;
  return MainTitleBarRefresh (Name, B.SourceKind, gHexFileImage.ReadOnly, B.Modified, mEditor.Columns, mEditor.Rows,
                              Offset, Size);
}

// Has the shape EditorHelpShow wants for its redraw callback, and therefore returns a status
// although the drawing calls' results are dropped.
EFI_STATUS FullRefresh (VOID) {
  TitleBarRefresh ();
  StatusBarSetRefresh ();
  StatusBarRefresh (mEditor.Rows, mEditor.Columns, kEditorNoPosition, kEditorNoPosition, FALSE);
  gHexRedrawAll = TRUE;
  HexBufferImageRefresh ();
  return EFI_SUCCESS;
}

// ---- Prompts -----------------------------------------------------------------

EFI_STATUS Ask (const CHAR16 *Prompt, UINTN Limit) { return EditorAsk (Prompt, Limit, mEditor.Rows, mEditor.Columns); }

enum class ANSWER { Yes, No, Cancel };

// A Yes/No/Cancel question answered by one key; other keys ask again.
EFI_STATUS AskYesNo (const CHAR16 *Prompt, ANSWER *Result) {
  // Zero is none of the three letters, so if no key is stored the answer comes out as Cancel, the
  // choice that changes nothing.
  CHAR16 Choice = 0;
  EFI_STATUS Status = EditorAskKey (Prompt, u"YNC", mEditor.Rows, mEditor.Columns, &Choice);
  *Result = Choice == u'Y' ? ANSWER::Yes : (Choice == u'N' ? ANSWER::No : ANSWER::Cancel);
  return Status;
}

// A hexadecimal answer; EFI_NOT_READY on Esc.  Empty answers and, unless
// AnyText, answers that are no number (or, with NonZero, zero) ask again.
EFI_STATUS AskNumber (const CHAR16 *Prompt, UINTN Limit, BOOLEAN NonZero, BOOLEAN AnyText, UINT64 *Value,
                      BOOLEAN *IsNumber) {
  for (;;) {
    EFI_STATUS Status = Ask (Prompt, Limit);
    // Esc and real failures both leave here; callers tell them apart by EFI_NOT_READY.
    if (EFI_ERROR (Status)) {
      return Status;
    }
    const CHAR16 *Text = PromptBarGetString ();
    // An empty answer asks again even with AnyText, so callers never have to handle one.
    if (Text[0] == 0) {
      continue;
    }
    *IsNumber = ShellIsNumberText (Text, TRUE, FALSE) && !EFI_ERROR (ShellParseUint64 (Text, Value, TRUE, FALSE));
    // With AnyText a bad answer returns EFI_SUCCESS with IsNumber FALSE, and the caller must look
    // at IsNumber before it uses Value. GoToOffset does this to show its own message instead of
    // asking again.
    if ((*IsNumber && (!NonZero || *Value != 0)) || AnyText) {
      return EFI_SUCCESS;
    }
  }
}

// The save question before another source is opened.  *Go is FALSE when
// the person cancelled.
EFI_STATUS SaveBeforeOpen (BOOLEAN *Go) {
  *Go = TRUE;
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  ANSWER Result;
  EFI_STATUS Status = AskYesNo (u"Buffer modified. Save (Yes/No/Cancel) ? ", &Result);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Cancel is no error, so it returns success and only Go stops the caller. A failed save is the
  // reverse: Go stays TRUE and the status stops it. Callers must therefore test both.
  if (Result == ANSWER::Cancel) {
    *Go = FALSE;
    return EFI_SUCCESS;
  }
  if (Result == ANSWER::Yes) {
    Status = SaveCurrent ();
    // The command goes on to ask more questions before the loop draws again, so the bar is brought
    // up to date here.
    TitleBarRefresh ();
  }
  return Status;
}

// ---- Commands ----------------------------------------------------------------

EFI_STATUS GoToOffset (VOID) {
  UINT64 Offset = 0;
  BOOLEAN IsNumber = FALSE;
  EFI_STATUS Status = AskNumber (u"Go To Offset: ", 8, FALSE, TRUE, &Offset, &IsNumber);
  // Esc is a normal way out, so it is not passed on as an error.
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The offset equal to the total size is refused too, so the append position cannot be reached
  // this way, and in an empty buffer no offset is valid.
  if (!IsNumber || Offset >= HexBufferImageTotalSize ()) {
    return StatusBarSetStatusString (u"Invalid Offset");
  }
  // Offsets count from 0, rows and columns from 1. With 16-byte lines, offset 0x25 is 37, which
  // gives row 37 / 16 + 1 = 3 and column 37 % 16 + 1 = 6.
  HexBufferImageMovePosition ((UINTN) (Offset / kHexLineBytes) + 1, (UINTN) (Offset % kHexLineBytes) + 1, TRUE);
  gHexRedrawAll = TRUE;
  gHexRedrawMouse = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileAs (VOID) {
  const CHAR16 *Current = gHexFileImage.FileName != NULL ? gHexFileImage.FileName : u"";
  CHAR16 *Name = NULL;
  EDITOR_SAVE_TARGET Target;
  EFI_STATUS Status = EditorAskSaveTarget (Current, gHexFileImage.ReadOnly, kNameAnswerLimit, mEditor.Rows,
                                           mEditor.Columns, &Name, &Target);
  // Without a name there is nothing to save or free, and the status already says why.
  if (Name == NULL) {
    return Status;
  }
  BOOLEAN Save = Target == EditorSaveCurrent;
  if (Target == EditorSaveOther) {
    SHELL_FILE_HANDLE Handle = NULL;
    // A name that cannot be opened for reading is taken as a new file, so no overwrite question is
    // asked; any real trouble with it then shows up in the save itself.
    if (EFI_ERROR (ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0))) {
      Save = TRUE;
    } else {
      EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
      BOOLEAN ReadOnly = Info != NULL && (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      if (Info != NULL) {
        PoolFree (Info);
      }
      ShellFileClose (&Handle);
      // Cancel is the starting value, so Save stays FALSE unless the question was really answered
      // with Yes.
      ANSWER Result = ANSWER::Cancel;
      if (ReadOnly) {
        StatusBarSetStatusString (u"Access Denied");
      } else {
        Status = AskYesNo (u"File exists. Overwrite (Yes/No/Cancel) ? ", &Result);
        Save = !EFI_ERROR (Status) && Result == ANSWER::Yes;
      }
    }
  }
  if (Save) {
    Status = HexFileImageSave (Name);
    // Out of memory keeps its own code because the main loop ends on it; other failures become one
    // load error and the editor stays open.
    if (EFI_ERROR (Status) && Status != EFI_OUT_OF_RESOURCES) {
      Status = EFI_LOAD_ERROR;
    }
  }
  // The name from EditorAskSaveTarget belongs to this function, and every path that got one comes
  // through here.
  PoolFree (Name);
  return Status;
}

EFI_STATUS SaveBuffer (VOID) {
  // A file always goes through the name question, even when it is unmodified, since it may be
  // saved under another name. Disk and memory buffers return below when nothing has changed.
  if (gHexBuffer.SourceKind == kHexSourceFile) {
    return SaveFileAs ();
  }
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  ANSWER Result;
  EFI_STATUS Status = AskYesNo (u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", &Result);
  // No and Cancel have the same effect here: nothing is written and the buffer stays modified.
  if (EFI_ERROR (Status) || Result != ANSWER::Yes) {
    return Status;
  }
  Status = SaveCurrent ();
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"BufferSave: Problems Writing");
  }
  return Status;
}

EFI_STATUS Exit (VOID) {
  if (!gHexBuffer.Modified) {
    mEditor.ExitRequested = TRUE;
    return EFI_SUCCESS;
  }
  ANSWER Result;
  EFI_STATUS Status = AskYesNo (u"Buffer modified. Save (Yes/No/Cancel) ? ", &Result);
  // Cancel returns with ExitRequested still FALSE, so the loop goes on.
  if (EFI_ERROR (Status) || Result == ANSWER::Cancel) {
    return Status;
  }
  if (Result == ANSWER::Yes) {
    Status = SaveCurrent ();
    // A failed save also keeps the editor open, so the edits are not lost with it. Only No leaves
    // without saving.
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  mEditor.ExitRequested = TRUE;
  return EFI_SUCCESS;
}

// The cursor's byte number, from 1.
UINTN CursorByteNumber (VOID) { return (gHexBuffer.Cursor.Row - 1) * kHexLineBytes + gHexBuffer.Cursor.Column; }

// The append position is the column just after a line's last byte. There is no byte under the
// cursor there, so it cannot be either end of a block.
BOOLEAN AtAppendPosition (VOID) {
  return gHexBuffer.CurrentLine != NULL && gHexBuffer.Cursor.Column > gHexBuffer.CurrentLine->Size;
}

EFI_STATUS SelectStart (VOID) {
  UINTN P = CursorByteNumber ();
  // Byte numbers start at 1, which leaves 0 to mean that an end is not set. A start equal to the
  // end is allowed and selects one byte.
  if (AtAppendPosition () || (gHexBuffer.BlockEnd != 0 && gHexBuffer.BlockEnd < P)) {
    return StatusBarSetStatusString (u"Invalid Block Start");
  }
  gHexBuffer.BlockStart = P;
  gHexRedrawAll = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SelectEnd (VOID) {
  UINTN P = CursorByteNumber ();
  // An unset start is 0 and passes this test, so the two ends can be marked in either order.
  if (AtAppendPosition () || gHexBuffer.BlockStart > P) {
    return StatusBarSetStatusString (u"Invalid Block End");
  }
  gHexBuffer.BlockEnd = P;
  gHexRedrawAll = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Cut (VOID) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  if (B.BlockStart == 0 || B.BlockEnd == 0) {
    return StatusBarSetStatusString (u"No Block is Selected");
  }
  // Editing since the selection was made may have left its end past the
  // data: only bytes that are there are cut.
  UINTN Total = HexBufferImageTotalSize ();
  // With a block from 5 to 20 and 12 bytes left, End is 12 and the cut takes 12 - 5 + 1 = 8 bytes.
  UINTN End = B.BlockEnd < Total ? B.BlockEnd : Total;
  // The whole block lies past the data, so the stale selection is dropped.
  if (B.BlockStart > End) {
    B.BlockStart = B.BlockEnd = 0;
    gHexRedrawAll = TRUE;
    return StatusBarSetStatusString (u"No Block is Selected");
  }
  UINTN Count = End - B.BlockStart + 1;
  // Allocated before anything is deleted, so that a failure here leaves the buffer and the old
  // clipboard as they were.
  UINT8 *Copy = (UINT8 *) PoolAllocZeroed (Count);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The block counts from 1 and the delete call from 0, hence the minus one. The removed bytes
  // land in Copy.
  EFI_STATUS Status = HexBufferImageDeleteBytes (B.BlockStart - 1, Count, Copy);
  if (mClipBoard.Buffer != NULL) {
    PoolFree (mClipBoard.Buffer);
  }
  // The clipboard takes over Copy and frees it at the next cut or in Cleanup.
  mClipBoard = {Copy, Count};
  // The old numbers would now point at other bytes.
  B.BlockStart = B.BlockEnd = 0;
  B.Modified = TRUE;
  gHexRedrawAll = TRUE;
  return Status;
}

EFI_STATUS Paste (VOID) {
  if (mClipBoard.Size == 0) {
    return StatusBarSetStatusString (u"Nothing to Paste");
  }
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  BOOLEAN LastLine = B.Cursor.Row == B.LineCount;
  // Worked out before the insert, which changes both LineCount and the line's size. The limit is
  // 15 because a sixteenth byte fills the line and brings in another: 10 + 5 redraws one line, 10
  // + 6 redraws all.
  BOOLEAN OneLine = LastLine && B.CurrentLine != NULL && B.CurrentLine->Size + mClipBoard.Size <= 15;
  UINTN Position = (B.Cursor.Row - 1) * kHexLineBytes + B.Cursor.Column - 1;
  B.Modified = TRUE;
  EFI_STATUS Status = HexBufferImageInsertBytes (Position, mClipBoard.Size, mClipBoard.Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN After = Position + mClipBoard.Size;
  // The cursor goes just after the pasted bytes. Pasting 4 bytes at position 14 gives After = 18,
  // so row 2 and column 3; After = 32 gives column 1 of row 3.
  HexBufferImageMovePosition (After / kHexLineBytes + 1, After % kHexLineBytes + 1, TRUE);
  gHexRedrawLine = OneLine;
  gHexRedrawAll = !OneLine;
  return EFI_SUCCESS;
}

EFI_STATUS OpenFile (VOID) {
  BOOLEAN Go;
  EFI_STATUS Status = SaveBeforeOpen (&Go);
  if (EFI_ERROR (Status) || !Go) {
    return Status;
  }
  // Taken before the prompt, so that each way out below without a new file can go back to this
  // source.
  SOURCE_COPY Previous;
  for (;;) {
    Status = Ask (u"File Name to Open: ", kNameAnswerLimit);
    if (Status == EFI_NOT_READY) {
      // Esc leaves through a recovery read of the previous source, whereas OpenDisk and OpenMemory
      // simply return on it.
      return Previous.Read (TRUE);
    }
    if (EFI_ERROR (Status)) {
      Previous.Read (TRUE);
      return Status;
    }
    if (PromptBarGetString ()[0] != 0) {
      break;
    }
  }
  // A copy of the command's own, so that the name no longer depends on the prompt bar's text. Each
  // path below has to free it.
  CHAR16 *Name = EditorCopyOf (PromptBarGetString ());
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!EditorIsValidFileName (Name)) {
    Previous.Read (TRUE);
    PoolFree (Name);
    return StatusBarSetStatusString (u"Invalid File Name");
  }
  Status = HexSourceRead (Name, NULL, 0, 0, 0, 0, kHexSourceFile, FALSE);
  PoolFree (Name);
  if (EFI_ERROR (Status)) {
    Previous.Read (TRUE);
    // Out of memory is kept apart because it ends the main loop.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenDisk (VOID) {
  BOOLEAN Go;
  EFI_STATUS Status = SaveBeforeOpen (&Go);
  if (EFI_ERROR (Status) || !Go) {
    return Status;
  }
  do {
    Status = Ask (u"Block Device to Open: ", kNameAnswerLimit);
  } while (Status == EFI_SUCCESS && PromptBarGetString ()[0] == 0);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  // NULL stands for a failed prompt as well as a failed copy; the return below tells them apart by
  // Status.
  CHAR16 *Device = EFI_ERROR (Status) ? NULL : EditorCopyOf (PromptBarGetString ());
  if (Device == NULL) {
    return EFI_ERROR (Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  UINT64 First = 0, Blocks = 0;
  BOOLEAN IsNumber;
  Status = AskNumber (u"First Block No.: ", 16, FALSE, FALSE, &First, &IsNumber);
  if (!EFI_ERROR (Status)) {
    // Block 0 is a valid first block, but a count of zero is asked for again.
    Status = AskNumber (u"Number of Blocks: ", 8, TRUE, FALSE, &Blocks, &IsNumber);
  }
  if (!EFI_ERROR (Status)) {
    // Taken only once all answers are in, since nothing touches the current source before the
    // read.
    SOURCE_COPY Previous;
    Status = HexSourceRead (NULL, Device, First, (UINTN) Blocks, 0, 0, kHexSourceDisk, FALSE);
    if (EFI_ERROR (Status)) {
      Previous.Read (TRUE);
      // This also keeps an EFI_NOT_READY from the read from being taken for Esc at the end of the
      // function.
      Status = Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
    }
  }
  PoolFree (Device);
  // Esc at either number question arrives here, after the device name has been freed.
  return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
}

EFI_STATUS OpenMemory (VOID) {
  BOOLEAN Go;
  EFI_STATUS Status = SaveBeforeOpen (&Go);
  if (EFI_ERROR (Status) || !Go) {
    return Status;
  }
  UINT64 Offset = 0, Size = 0;
  BOOLEAN IsNumber;
  Status = AskNumber (u"Starting Offset: ", 8, FALSE, FALSE, &Offset, &IsNumber);
  if (!EFI_ERROR (Status)) {
    Status = AskNumber (u"Buffer Size: ", 8, TRUE, FALSE, &Size, &IsNumber);
  }
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The test is on the last byte of the range. Offset 0xFFFFFFF0 with size 0x10 ends at 0xFFFFFFFF
  // and passes; size 0x11 does not. Size is not zero here, so the minus one cannot wrap below
  // Offset.
  if (Offset + Size - 1 > 0xFFFFFFFF) {
    StatusBarSetStatusString (u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  SOURCE_COPY Previous;
  Status = HexSourceRead (NULL, NULL, 0, 0, (UINTN) Offset, (UINTN) Size, kHexSourceMemory, FALSE);
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"Read Device Error!");
    Previous.Read (TRUE);
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// The help text covers the screen, so FullRefresh is handed over to draw the editor again.
EFI_STATUS Help (VOID) { return EditorHelpShow (gHexEditHelpIds, gHexEditHelpIdCount, FullRefresh); }

// Ties menu entries to the same functions as the control keys. Help has no row here and is bound
// only in ControlKeysFill.
const EDITOR_MENU_ITEM kMenuItems[] = {
  {60, 17, GoToOffset}, {55, 18, SaveBuffer}, {10, 19, Exit},      {56, 20, SelectStart}, {57, 21, SelectEnd},
  {58, 22, Cut},        {59, 23, Paste},      {52, 24, OpenFile},  {53, 25, OpenDisk},    {54, 26, OpenMemory},
  {0, 0, NULL},
};

// Indexed by control code, which for a letter is its distance from '@': Ctrl-D is 4. NULL means
// that the key has no command.
EDITOR_COMMAND mControlKeys[kEditorControlKeys];

VOID ControlKeysFill (VOID) {
  for (EDITOR_COMMAND &Entry : mControlKeys) {
    Entry = NULL;
  }
  mControlKeys[u'D' - u'@'] = SelectEnd;
  mControlKeys[u'E' - u'@'] = Help;
  mControlKeys[u'G' - u'@'] = GoToOffset;
  mControlKeys[u'I' - u'@'] = OpenDisk;
  mControlKeys[u'M' - u'@'] = OpenMemory;
  mControlKeys[u'O' - u'@'] = OpenFile;
  mControlKeys[u'Q' - u'@'] = Exit;
  mControlKeys[u'S' - u'@'] = SaveBuffer;
  mControlKeys[u'T' - u'@'] = SelectStart;
  mControlKeys[u'V' - u'@'] = Paste;
  mControlKeys[u'X' - u'@'] = Cut;
}

// ---- Keys ----------------------------------------------------------------------

HexLine *LineAfter (HexLine *Line) {
  // The list is circular, so the node after the last line is the list head, which is not inside a
  // HexLine and must not be converted to one.
  LIST_NODE *Next = ListNextNode (gHexBuffer.ListHead, &Line->Link);
  return ListIsHead (gHexBuffer.ListHead, Next) ? NULL : CR (Next, HexLine, Link, kHexLineSignature);
}

EFI_STATUS DigitTyped (UINT8 Digit) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  HexLine *Line = B.CurrentLine;
  B.Modified = TRUE;
  gHexRedrawLine = TRUE;
  // At the append position the digit makes a new byte and the cursor stays on its low digit, so
  // the next digit completes it: typing 4 and 1 gives 0x04, then 0x41. A full line has no append
  // position, so Size is below 16 here and the write stays inside the line.
  if (B.Cursor.Column > Line->Size) {
    Line->Buffer[Line->Size++] = Digit;
    // A full last line gets the empty line after it where bytes append.
    if (Line->Size == kHexLineBytes && LineAfter (Line) == NULL && HexBufferImageCreateLine () == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    HexBufferImageMovePosition (B.Cursor.Row, Line->Size, FALSE);
    return EFI_SUCCESS;
  }
  UINT8 &Byte = Line->Buffer[B.Cursor.Column - 1];
  // The old low digit moves up and the new one comes in below. Typing 4 and then 1 over 0xAB gives
  // 0xB4 and then 0x41, so both digits are replaced after two keys.
  Byte = (UINT8) ((Byte << 4) | Digit);
  // After the first digit the cursor stays on the byte and moves to its low half.
  if (B.OnHighDigit) {
    HexBufferImageMovePosition (B.Cursor.Row, B.Cursor.Column, FALSE);
  } else if (B.Cursor.Column < kHexLineBytes) {
    HexBufferImageMovePosition (B.Cursor.Row, B.Cursor.Column + 1, TRUE);
  } else {
    // The cursor leaves the last column, so the next line must exist before it can move there.
    if (LineAfter (Line) == NULL && HexBufferImageCreateLine () == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    HexBufferImageMovePosition (B.Cursor.Row + 1, 1, TRUE);
    gHexRedrawAll = TRUE;
  }
  return EFI_SUCCESS;
}

// The byte at Column of line Row, or the line's append position when it
// has fewer bytes (then on the high digit).
VOID MoveClamped (UINTN Row, UINTN Column, BOOLEAN High) {
  // HexBufferImageLineAt counts from the cursor's line, so the row is turned into a signed
  // distance.
  HexLine *Target = HexBufferImageLineAt ((INTN) Row - (INTN) gHexBuffer.Cursor.Row);
  if (Target != NULL && Column > Target->Size) {
    Column = Target->Size + 1;
    High = TRUE;
  }
  HexBufferImageMovePosition (Row, Column, High);
}

EFI_STATUS ScanKey (const EFI_INPUT_KEY &Key) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  HexLine *Line = B.CurrentLine;
  UINTN Row = B.Cursor.Row, Column = B.Cursor.Column;
  // A page is the screen less two rows, 23 on a 25-row screen, and never less than one, so that
  // the page keys still move.
  UINTN Page = mEditor.Rows > 2 ? mEditor.Rows - 2 : 1;
  switch (Key.ScanCode) {
    case SCAN_UP:
      if (Row > 1) {
        // Going up needs no clamping: positions are worked out as row times line length
        // throughout, so a line that has another after it is full.
        HexBufferImageMovePosition (Row - 1, Column, B.OnHighDigit);
      }
      break;
    case SCAN_DOWN:
      if (Row < B.LineCount) {
        MoveClamped (Row + 1, Column, B.OnHighDigit);
      }
      break;
    case SCAN_RIGHT:
      // On the append position there is nothing to the right, and at the end of the last line the
      // cursor stays where it is.
      if (Column <= Line->Size) {
        if (Column < kHexLineBytes) {
          HexBufferImageMovePosition (Row, Column + 1, TRUE);
        } else if (Row < B.LineCount) {
          HexBufferImageMovePosition (Row + 1, 1, TRUE);
        }
      }
      gHexRedrawAll = gHexRedrawLine = FALSE;
      break;
    case SCAN_LEFT:
      if (Column > 1) {
        HexBufferImageMovePosition (Row, Column - 1, TRUE);
      } else if (Row > 1) {
        HexBufferImageMovePosition (Row - 1, kHexLineBytes, TRUE);
      }
      gHexRedrawAll = gHexRedrawLine = FALSE;
      break;
    case SCAN_HOME:
      HexBufferImageMovePosition (Row, 1, TRUE);
      break;
    case SCAN_END:
      // A full line has no append position, so the cursor stops on the low digit of its last byte
      // instead.
      if (Line->Size == kHexLineBytes) {
        HexBufferImageMovePosition (Row, kHexLineBytes, FALSE);
      } else {
        HexBufferImageMovePosition (Row, Line->Size + 1, TRUE);
      }
      gHexRedrawMouse = TRUE;
      break;
    case SCAN_DELETE:
      if (Column <= Line->Size) {
        // Read before the delete, which may change the line count. In an earlier line the bytes of
        // the following lines move up, so everything is redrawn.
        BOOLEAN Last = Row == B.LineCount;
        B.Modified = TRUE;
        EFI_STATUS Status = HexBufferImageDeleteBytes ((Row - 1) * kHexLineBytes + Column - 1, 1, NULL);
        gHexRedrawLine = Last;
        gHexRedrawAll = !Last;
        return Status;
      }
      break;
    case SCAN_PAGE_UP: {
      // Stops at the first line: with a page of 23, row 10 moves by 9 to row 1, and row 24 by 23
      // to row 1.
      UINTN Gap = Row > Page ? Page : Row - 1;
      HexBufferImageMovePosition (Row - Gap, Column, B.OnHighDigit);
      break;
    }
    case SCAN_PAGE_DOWN: {
      // Stops at the last line: with 30 lines and a page of 23, row 10 moves by 20 to row 30. That
      // line may be short, hence the clamped move.
      UINTN Gap = B.LineCount >= Row + Page ? Page : B.LineCount - Row;
      MoveClamped (Row + Gap, Column, B.OnHighDigit);
      break;
    }
    case SCAN_INSERT:
    default:
      return StatusBarSetStatusString (u"Unknown Command");
  }
  return EFI_SUCCESS;
}

EFI_STATUS CharacterKey (CHAR16 C) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  if (C == 0 || C == CHAR_LINEFEED) {
    return EFI_SUCCESS;
  }
  if (C == CHAR_BACKSPACE) {
    // There is no byte before the first one, and Position - 1 below would wrap.
    if (B.Cursor.Row == 1 && B.Cursor.Column == 1) {
      return EFI_SUCCESS;
    }
    // From column 1 the byte removed is the last one of the line above, so redrawing one line
    // would not be enough.
    BOOLEAN OneLine = B.Cursor.Row == B.LineCount && B.Cursor.Column != 1;
    UINTN Position = (B.Cursor.Row - 1) * kHexLineBytes + B.Cursor.Column - 1;
    B.Modified = TRUE;
    // Position is the cursor's byte counted from 0, so the byte before it goes: from row 2, column
    // 1 Position is 16 and byte 15 is deleted.
    EFI_STATUS Status = HexBufferImageDeleteBytes (Position - 1, 1, NULL);
    gHexRedrawLine = OneLine;
    gHexRedrawAll = !OneLine;
    return Status;
  }
  if (C >= u'0' && C <= u'9') {
    return DigitTyped ((UINT8) (C - u'0'));
  }
  if (C >= u'a' && C <= u'f') {
    return DigitTyped ((UINT8) (C - u'a' + 10));
  }
  if (C >= u'A' && C <= u'F') {
    return DigitTyped ((UINT8) (C - u'A' + 10));
  }
  // Other printable characters are ignored without a message; only the rest are called unknown.
  if (C >= 0x20 && C <= 0x7F) {
    return EFI_SUCCESS;
  }
  return StatusBarSetStatusString (u"Unknown Command");
}

EFI_STATUS KeyHandle (const EFI_KEY_DATA &Key) {
  return EditorKeyDispatch (Key, CharacterKey, ScanKey, &gHexRedrawMouse, TRUE);
}

// ---- Mouse ---------------------------------------------------------------------

VOID MousePass (VOID) {
  HEX_MAIN_EDITOR &E = mEditor;
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  if (E.Mouse == NULL) {
    return;
  }
  EFI_SIMPLE_POINTER_STATE State{};
  if (EFI_ERROR (E.Mouse->GetState (E.Mouse, &State))) {
    // No new state can simply mean that the mouse rested. If the button was down it is taken as
    // still held with no movement, so the drag goes on; otherwise there is nothing to do.
    State = {0, 0, 0, E.ButtonWasDown, FALSE};
    if (!E.ButtonWasDown) {
      return;
    }
  }
  HEX_POSITION Before = B.MouseCursor;
  EditorMouseCursorMove (&E, State, 10, 57, &B.MouseCursor.Column, &B.MouseCursor.Row);
  // Worked out before the mouse cursor is snapped to the text cursor below, so the snap itself
  // does not count as movement and cannot start a drag.
  BOOLEAN Moved = Before.Row != B.MouseCursor.Row || Before.Column != B.MouseCursor.Column;
  BOOLEAN Down = State.LeftButton != FALSE;
  UINTN OldStart = B.BlockStart, OldEnd = B.BlockEnd;

  if (Down) {
    UINTN X = B.MouseCursor.Column;
    BOOLEAN High = FALSE;
    UINTN Byte = HexColumnToByte (X, &High);
    // Zero means that the column belongs to no byte. For column 12, the blank after the first
    // byte, the formula gives (12 - 10) / 3 + 2 = 2. Column 34 is the extra gap in the middle, so
    // the columns beyond it are shifted by one more.
    if (Byte == 0) {
      // On a blank: the byte after it.
      Byte = X < 34 ? (X - 10) / 3 + 2 : (X == 34 ? 9 : (X - 11) / 3 + 2);
      High = TRUE;
    }
    UINTN LineNumber = B.ViewTop + B.MouseCursor.Row - 2;
    if (LineNumber >= B.LineCount) {
      LineNumber = B.LineCount;
    }
    HexLine *Line = HexBufferImageLineAt ((INTN) LineNumber - (INTN) B.Cursor.Row);
    if (Line != NULL && Byte > Line->Size) {
      // A new press past the data goes to the append position, so that typing can start there.
      // During a drag the last real byte is taken instead, since a block may hold only bytes that
      // exist.
      if (!E.ButtonWasDown) {
        Byte = Line->Size + 1;
        High = TRUE;
      } else if (Line->Size != 0) {
        Byte = Line->Size;
        High = FALSE;
      } else if (LineNumber > 1) {
        LineNumber--;
        Byte = kHexLineBytes;
        High = FALSE;
      } else {
        Byte = 1;
        High = TRUE;
      }
    }
    if (Byte > kHexLineBytes) {
      Byte = kHexLineBytes;
    }
    HexBufferImageMovePosition (LineNumber, Byte, High);
    // The pointer is put on the digit that was really chosen, which may differ from where it was
    // clicked.
    B.MouseCursor = B.ScreenCursor;
  }

  // Selection by dragging.
  UINTN Here = CursorByteNumber ();
  if (Down && !E.ButtonWasDown) {
    E.PressRemembered = TRUE;
    E.PressByte = Here;
  } else if (Down) {
    // The old selection is replaced only at the first movement, so a plain click moves the cursor
    // and keeps the block.
    if (E.PressRemembered && Moved) {
      B.BlockStart = E.PressByte;
      B.BlockEnd = 0;
      E.Dragging = TRUE;
      E.PressRemembered = FALSE;
    }
    if (E.Dragging) {
      // Dragging to before the start leaves the block without an end, but the start is kept in
      // case the pointer comes back.
      B.BlockEnd = Here >= B.BlockStart ? Here : 0;
    }
  } else if (E.ButtonWasDown) {
    if (E.Dragging) {
      UINTN Total = HexBufferImageTotalSize ();
      // A release on the append position ends the block at the last byte.
      Here = Here > Total ? Total : Here;
      if (Total == 0) {
        B.BlockStart = 0;
      } else if (Here < B.BlockStart) {
        B.BlockStart = B.BlockEnd = 0;
      } else {
        B.BlockEnd = Here;
      }
      if (B.BlockStart == 0) {
        B.BlockEnd = 0;
      }
    }
    E.Dragging = FALSE;
    E.PressRemembered = FALSE;
  }
  if (B.BlockStart != OldStart || B.BlockEnd != OldEnd) {
    auto LineOf = [] (UINTN N) { return N == 0 ? 0 : (N - 1) / kHexLineBytes + 1; };
    if (LineOf (B.BlockStart) != LineOf (OldStart) || LineOf (B.BlockEnd) != LineOf (OldEnd)) {
      gHexRedrawAll = TRUE;
    } else {
      gHexRedrawLine = TRUE;
    }
  }
  if (Moved || Down || E.ButtonWasDown) {
    gHexMouseAction = TRUE;
    gHexRedrawMouse = TRUE;
  }
  // Must come last, as the tests above compare with the previous pass.
  E.ButtonWasDown = Down;
}

// ---- The loop ------------------------------------------------------------------

VOID LengthGuard (UINTN KindBefore) {
  UINTN Kind = gHexBuffer.SourceKind;
  // A file may change its length freely, and a source opened during this pass starts with no
  // warning given.
  if (Kind != KindBefore || (Kind != kHexSourceDisk && Kind != kHexSourceMemory)) {
    mEditor.LengthWarned = FALSE;
    return;
  }
  if (HexBufferImageTotalSize () == SourceLength ()) {
    mEditor.LengthWarned = FALSE;
  } else if (!mEditor.LengthWarned) {
    mEditor.LengthWarned = TRUE;
    StatusBarSetStatusString (u"Disk/Mem Buffer Length should not be changed");
  }
}

BOOLEAN SourceChanged (VOID) {
  const HEX_BUFFER_IMAGE &B = gHexBuffer;
  const HEX_BUFFER_BACKUP &Old = gHexBufferBackup;
  // The backup dates from the start of the pass, so this sees what the mouse and keys of the same
  // pass changed.
  if (B.SourceKind != Old.SourceKind || B.Modified != Old.Modified || gHexFileImage.ReadOnly != mSourceBackup.ReadOnly) {
    return TRUE;
  }
  switch (B.SourceKind) {
    case kHexSourceFile:
      return !SameText (gHexFileImage.FileName, mSourceBackup.FileName);
    case kHexSourceDisk:
      return gHexDiskImage.Offset != mSourceBackup.DiskOffset || gHexDiskImage.Size != mSourceBackup.DiskSize;
    case kHexSourceMemory:
      return gHexMemImage.Offset != mSourceBackup.MemOffset || gHexMemImage.Size != mSourceBackup.MemSize;
    default:
      return FALSE;
  }
}

EFI_STATUS Redraw (VOID) {
  gBS->Stall (kPassStallMicroseconds);
  if (gHexFirstDraw || SourceChanged ()) {
    TitleBarRefresh ();
  }
  StatusBarRefresh (mEditor.Rows, mEditor.Columns, kEditorNoPosition, kEditorNoPosition, FALSE);
  HexBufferImageRefresh ();
  gHexFirstDraw = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS MainLoop (VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  while (!mEditor.ExitRequested && Status != EFI_OUT_OF_RESOURCES) {
    gHexMouseAction = FALSE;
    // Must come before the mouse and the keys, or SourceChanged would compare the new state with
    // itself.
    BackupTake ();
    UINTN KindBefore = gHexBuffer.SourceKind;
    MousePass ();
    EditorKeyPass (mEditor.Keyboard, KeyHandle, &gHexRedrawMouse, &Status);
    // Leaves without drawing again; HexEditorRun then reports the error after its cleanup.
    if (Status == EFI_OUT_OF_RESOURCES) {
      break;
    }
    LengthGuard (KindBefore);
    Redraw ();
  }
  return Status;
}

// ---- Start and end -------------------------------------------------------------

// Sets the parts up; the message id of the part that failed, or 0.
EFI_STRING_ID Start (EFI_STATUS *Status) {
  HEX_MAIN_EDITOR &E = mEditor;
  // The state is module-wide, so an ExitRequested left over from an earlier run would end the loop
  // at once.
  E = HEX_MAIN_EDITOR{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  ControlKeysFill ();
  const EFI_STRING_ID kMessages[] = {0, STR_HEXEDIT_INIT_TITLE, STR_HEXEDIT_INIT_MENU, STR_HEXEDIT_INIT_STATUS};
  EFI_STRING_ID Failed = EditorScreenStart (&E, u"UEFI HEXEDIT", kMenuItems, mControlKeys, kMessages, Status);
  gHexHasMouse = E.Mouse != NULL;
  if (EFI_ERROR (*Status)) {
    return Failed;
  }
  if (EFI_ERROR (*Status = HexBufferImageInit (E.Columns, E.Rows))) {
    return STR_HEXEDIT_INIT_BUFFER;
  }
  // The file and disk images start out empty, so no name from an earlier run can appear in this
  // one.
  HexFileImageCleanup ();
  HexDiskImageCleanup ();
  if (EFI_ERROR (*Status = HexMemImageInit ())) {
    return STR_HEXEDIT_INIT_BUFFER;
  }
  // Nothing is freed here because Cleanup has already released the buffer of an earlier run.
  mClipBoard = {NULL, 0};
  Out->ClearScreen (Out);
  Out->EnableCursor (Out, TRUE);
  gHexFirstDraw = TRUE;
  // The first Redraw comes before MainLoop takes its own backup, so there has to be one already.
  BackupTake ();
  return 0;
}

// Also runs after a Start that failed part-way, so a new step added here must cope with a part
// that was never set up.
VOID Cleanup (VOID) {
  EditorBarsCleanup ();
  HexBufferImageCleanup ();
  HexFileImageCleanup ();
  HexDiskImageCleanup ();
  HexMemImageCleanup ();
  FreeIfAny (mSourceBackup.FileName);
  if (mClipBoard.Buffer != NULL) {
    PoolFree (mClipBoard.Buffer);
  }
  // Cleared after the free, so that neither a later run nor a second cleanup meets the old
  // pointer.
  mClipBoard = {NULL, 0};
  gHexHasMouse = FALSE;
  EditorConsoleClose (&mEditor.Console);
}

}  // namespace

EFI_STATUS HexEditorRun (const HEX_EDIT_REQUEST &Request) {
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STRING_ID Failed = Start (&Status);
  BOOLEAN Started = !EFI_ERROR (Status);
  if (!Started) {
    if (Failed != 0) {
      DEBUG1_PRINT (Failed);
    }
    gST->ConOut->ClearScreen (gST->ConOut);
    gST->ConOut->EnableCursor (gST->ConOut, TRUE);
    DEBUG1_PRINT (STR_HEXEDIT_INIT_FAILED);
  } else {
    gHexBuffer.SourceKind = Request.Kind;
    // The request has one name and one offset for all kinds, so each is passed in both places and
    // Kind decides which is used.
    Status = HexSourceRead (Request.Name, Request.Name, Request.Offset, Request.Size, (UINTN) Request.Offset,
                            Request.Size, Request.Kind, FALSE);
    if (!EFI_ERROR (Status)) {
      gHexRedrawAll = TRUE;
      Redraw ();
      Status = MainLoop ();
    }
  }
  // What the status bar said is what the person is told after the screen
  // is cleared.
  CHAR16 *Kept = Started ? EditorStatusKeep (Status) : NULL;
  Cleanup ();
  if (EFI_ERROR (Status)) {
    // Out of memory has a message of its own, then comes the kept status text, and the general
    // error is left for when there is none. A normal exit prints nothing.
    if (Status == EFI_OUT_OF_RESOURCES) {
      DEBUG1_PRINT (STR_GEN_OUT_MEM, u"hexedit");
    } else if (Kept != NULL) {
      ShellPrintAt (-1, -1, u"%s\r\n", Kept);
    } else {
      DEBUG1_PRINT (STR_HEXEDIT_UNKNOWN_ERROR);
    }
  }
  if (Kept != NULL) {
    PoolFree (Kept);
  }
  return Status;
}
