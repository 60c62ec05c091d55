// The line editor behind standard input: the key loop, redisplay across
// screen rows, the command history and its F7 listing, TAB completion and
// scroll-back through the console logger.
#include "shell/core/line_editor.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_in.h"
#include "protocol/simple_text_out.h"
#include "shell/core/console_logger.h"
#include "shell/lib/shell_lib.h"

SHELL_LINE_EDITOR_SETTINGS gShellLineEditor = {{NULL, NULL}, TRUE, NULL, 3};

namespace {

// The shell's string id of the history listing's prompt.
constexpr EFI_STRING_ID kStringPressEnter = 6;

LIST_NODE *HistoryHead () {
  // A shell that never ran the start-up still gets a usable, empty list.
  if (gShellLineEditor.CommandHistory.ForwardLink == NULL) {
    ListHeadInit (&gShellLineEditor.CommandHistory);
  }
  return &gShellLineEditor.CommandHistory;
}

LINE_EDITOR_HISTORY_ENTRY *EntryOf (LIST_NODE *Node) { return BASE_CR (Node, LINE_EDITOR_HISTORY_ENTRY, Link); }

VOID EntryFree (LINE_EDITOR_HISTORY_ENTRY *Entry) {
  if (Entry->Text != NULL) {
    PoolFree (Entry->Text);
  }
  PoolFree (Entry);
}

// One read's state.
struct EDIT_STATE {
  CHAR16 *Text;  // the caller's buffer, NUL from Length on
  UINTN Length;
  UINTN CursorIndex;
  UINTN MaxStr;  // characters the buffer and the screen give; the line holds one fewer
  UINTN TotalColumn;
  UINTN TotalRow;
  UINTN StartColumn;
  INTN StartRow;  // moves up when the console scrolls under the line
  LIST_NODE *HistoryAt;
  EFI_SHELL_FILE_INFO *TabList;
  EFI_SHELL_FILE_INFO *TabCandidate;
  UINTN TabPos;
  BOOLEAN Scrolled;  // the logger may be showing its history
};

// The screen cell of character Index (wrapped at the row end).
VOID PositionOf (const EDIT_STATE &S, UINTN Index, UINTN *Column, INTN *Row) {
  const UINTN Cell = S.StartColumn + Index;
  *Column = Cell % S.TotalColumn;
  *Row = S.StartRow + (INTN) (Cell / S.TotalColumn);
}

VOID CursorAt (const EDIT_STATE &S, UINTN Index) {
  UINTN Column = 0;
  INTN Row = 0;
  PositionOf (S, Index, &Column, &Row);
  if (Row > (INTN) S.TotalRow - 1) {
    Row = (INTN) S.TotalRow - 1;
  }
  if (Row < 0) {
    Row = 0;
  }
  gST->ConOut->SetCursorPosition (gST->ConOut, Column, (UINTN) Row);
}

// Shows the text from From to its end and blanks what an older, longer
// text left behind it, then places the cursor.  The echo goes straight to
// the console: typed text is shown as it is, never read as colour escapes.
VOID Redisplay (EDIT_STATE &S, UINTN From, UINTN OldLength) {
  const UINTN End = OldLength > S.Length ? OldLength : S.Length;
  if (From < End) {
    const UINTN Count = End - From;
    CHAR16 *Out = (CHAR16 *) PoolAlloc ((Count + 1) * sizeof (CHAR16));
    if (Out != NULL) {
      for (UINTN Index = 0; Index < Count; Index++) {
        Out[Index] = From + Index < S.Length ? S.Text[From + Index] : u' ';
      }
      Out[Count] = 0;
      CursorAt (S, From);
      gST->ConOut->OutputString (gST->ConOut, Out);
      PoolFree (Out);
      // The console scrolled when the text ran past its last row: the
      // line's start moved up with it.
      UINTN EndColumn = 0;
      INTN Expected = 0;
      PositionOf (S, End, &EndColumn, &Expected);
      const INTN Actual = gST->ConOut->Mode->CursorRow;
      if (Actual >= 0 && Actual < Expected) {
        S.StartRow -= Expected - Actual;
      }
    }
  }
  CursorAt (S, S.CursorIndex);
}

// Replaces the whole line by Source (cut to the line's limit).
VOID LineReplace (EDIT_STATE &S, const CHAR16 *Source) {
  const UINTN OldLength = S.Length;
  UINTN Length = 0;
  while (Source[Length] != 0 && Length < S.MaxStr - 1) {
    S.Text[Length] = Source[Length];
    Length++;
  }
  for (UINTN Index = Length; Index < OldLength; Index++) {
    S.Text[Index] = 0;
  }
  S.Length = Length;
  S.CursorIndex = Length;
  Redisplay (S, 0, OldLength);
}

VOID HistoryRecall (EDIT_STATE &S, BOOLEAN Older) {
  LIST_NODE *Head = HistoryHead ();
  if (IsListEmpty (Head)) {
    return;
  }
  LIST_NODE *Node = Older ? ListPrevNode (Head, S.HistoryAt) : ListNextNode (Head, S.HistoryAt);
  if (Node == Head) {
    Node = Older ? ListPrevNode (Head, Head) : ListNextNode (Head, Head);
  }
  S.HistoryAt = Node;
  LineReplace (S, EntryOf (Node)->Text != NULL ? EntryOf (Node)->Text : u"");
}

// Adds a non-empty line; the oldest goes when the history is full.  A
// failed allocation leaves the history as it was.
VOID HistoryAdd (const CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return;
  }
  LINE_EDITOR_HISTORY_ENTRY *Entry = (LINE_EDITOR_HISTORY_ENTRY *) PoolAllocZeroed (sizeof *Entry);
  CHAR16 *Copy = (CHAR16 *) PoolAllocZeroed ((Length + 1) * sizeof (CHAR16));
  if (Entry == NULL || Copy == NULL) {
    if (Entry != NULL) {
      PoolFree (Entry);
    }
    if (Copy != NULL) {
      PoolFree (Copy);
    }
    return;
  }
  MemCopy (Copy, Text, Length * sizeof (CHAR16));
  Entry->Text = Copy;
  LIST_NODE *Head = HistoryHead ();
  UINTN Count = 0;
  for (LIST_NODE *Node = GetFirstNode (Head); Node != Head; Node = ListNextNode (Head, Node)) {
    Count++;
  }
  if (Count >= LINE_EDITOR_HISTORY_MAX) {
    LIST_NODE *Oldest = GetFirstNode (Head);
    ListUnlinkNode (Oldest);
    EntryFree (EntryOf (Oldest));
  }
  ListInsertAtTail (Head, &Entry->Link);
}

// Writes Text to the console as it is.
VOID ConsoleWrite (const CHAR16 *Text) { gST->ConOut->OutputString (gST->ConOut, Text); }

// F7: every entry, oldest first, numbered from 1, pausing before an entry
// that would not fit on the screen any more.
VOID HistoryList (const EDIT_STATE &S) {
  ConsoleWrite (u"\r\n");
  LIST_NODE *Head = HistoryHead ();
  UINTN Lines = 0;
  UINTN Number = 1;
  for (LIST_NODE *Node = GetFirstNode (Head); Node != Head; Node = ListNextNode (Head, Node), Number++) {
    const CHAR16 *Text = EntryOf (Node)->Text != NULL ? EntryOf (Node)->Text : u"";
    const UINTN Length = StrLen (Text);
    const UINTN Needed = (Length + 5) / S.TotalColumn + 1;
    if (Lines + Needed >= S.TotalRow) {
      ShellPromptHii (ShellPromptResponseTypeEnterContinue, kStringPressEnter, gShellLineEditor.HiiHandle, NULL);
      Lines = 0;
    }
    const UINTN Size = (Length + 16) * sizeof (CHAR16);
    CHAR16 *Line = (CHAR16 *) PoolAlloc (Size);
    if (Line == NULL) {
      break;
    }
    UnicodeFormat (Line, Size, u"%2d. %s\r\n", (UINT32) Number, Text);
    ConsoleWrite (Line);
    PoolFree (Line);
    Lines += Needed;
  }
}

// ---- completion ------------------------------------------------------------

BOOLEAN IsDotEntry (const CHAR16 *Name) {
  return Name != NULL && Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
}

BOOLEAN IsDirectoryEntry (const EFI_SHELL_FILE_INFO *Entry) {
  if (Entry->Info != NULL) {
    return (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  }
  return Entry->FullName != NULL && ShellPathIsDirectory (Entry->FullName) == EFI_SUCCESS;
}

// "cd" begins the line (after its leading spaces): only directories then.
BOOLEAN LineIsChangeDirectory (const EDIT_STATE &S) {
  UINTN Index = 0;
  while (Index < S.Length && S.Text[Index] == u' ') {
    Index++;
  }
  return Index + 1 < S.Length && (S.Text[Index] == u'c' || S.Text[Index] == u'C') &&
         (S.Text[Index + 1] == u'd' || S.Text[Index + 1] == u'D');
}

BOOLEAN CandidateFits (const EDIT_STATE &S, const EFI_SHELL_FILE_INFO *Entry, BOOLEAN DirectoriesOnly) {
  if (Entry->FileName == NULL || IsDotEntry (Entry->FileName)) {
    return FALSE;
  }
  return !DirectoriesOnly || IsDirectoryEntry (Entry);
}

// The next fitting entry after From (the first when From is the list
// head), wrapping past the end; NULL when none fits.
EFI_SHELL_FILE_INFO *CandidateNext (const EDIT_STATE &S, EFI_SHELL_FILE_INFO *From) {
  LIST_NODE *Head = &S.TabList->Link;
  const BOOLEAN DirectoriesOnly = LineIsChangeDirectory (S);
  LIST_NODE *Node = &From->Link;
  for (;;) {
    Node = ListNextNode (Head, Node);
    if (Node == Head) {
      if (From == S.TabList) {
        return NULL;
      }
      continue;
    }
    EFI_SHELL_FILE_INFO *Entry = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
    if (CandidateFits (S, Entry, DirectoriesOnly)) {
      return Entry;
    }
    if (Node == &From->Link) {
      return NULL;
    }
  }
}

VOID TabListFree (EDIT_STATE &S) {
  if (S.TabList != NULL) {
    if (gEfiShellProtocol != NULL) {
      gEfiShellProtocol->FreeFileList (&S.TabList);
    }
    S.TabList = NULL;
  }
  S.TabCandidate = NULL;
}

// The search pattern for the word from WordStart to the end of the line:
// behind the current directory unless the word names a map, then "*".
// The buffer is sized for what goes into it.
CHAR16 *PatternBuild (const EDIT_STATE &S, UINTN WordStart) {
  BOOLEAN HasMap = FALSE;
  UINTN WordLength = 0;
  for (UINTN Index = WordStart; Index < S.Length; Index++) {
    if (S.Text[Index] == u':') {
      HasMap = TRUE;
    }
    if (S.Text[Index] != u'"') {
      WordLength++;
    }
  }
  const CHAR16 *Cwd = HasMap ? NULL : gEfiShellProtocol->GetCurDir (NULL);
  UINTN PrefixLength = 0;
  BOOLEAN Separator = FALSE;
  if (Cwd != NULL) {
    const BOOLEAN Rooted = WordStart < S.Length && S.Text[WordStart] == u'\\';
    if (Rooted) {
      while (Cwd[PrefixLength] != 0 && Cwd[PrefixLength] != u':') {
        PrefixLength++;
      }
      if (Cwd[PrefixLength] == u':') {
        PrefixLength++;
      }
    } else {
      PrefixLength = StrLen (Cwd);
      Separator = PrefixLength == 0 || Cwd[PrefixLength - 1] != u'\\';
    }
  }
  const UINTN Size = (PrefixLength + 1 + WordLength + 2) * sizeof (CHAR16);
  CHAR16 *Pattern = (CHAR16 *) PoolAllocZeroed (Size);
  if (Pattern == NULL) {
    return NULL;
  }
  UINTN At = 0;
  for (UINTN Index = 0; Index < PrefixLength; Index++) {
    Pattern[At++] = Cwd[Index];
  }
  if (Separator) {
    Pattern[At++] = u'\\';
  }
  for (UINTN Index = WordStart; Index < S.Length; Index++) {
    if (S.Text[Index] != u'"') {
      Pattern[At++] = S.Text[Index];
    }
  }
  Pattern[At++] = u'*';
  Pattern[At] = 0;
  return Pattern;
}

// TAB: the first press finds the candidates, each further one takes the
// next; the candidate's name replaces the line from TabPos on.
VOID TabComplete (EDIT_STATE &S) {
  if (gEfiShellProtocol == NULL) {
    return;
  }
  if (S.TabList == NULL) {
    BOOLEAN Quoted = FALSE;
    UINTN TabPos = 0;
    UINTN WordStart = 0;
    for (UINTN Index = 0; Index < S.Length; Index++) {
      const CHAR16 C = S.Text[Index];
      if (C == u'"') {
        Quoted = !Quoted;
      }
      if (C == u' ' && !Quoted) {
        TabPos = Index + 1;
        WordStart = Index + 1;
      }
      if (C == u':' || C == u'\\') {
        TabPos = Index + 1;
      }
    }
    CHAR16 *Pattern = PatternBuild (S, WordStart);
    if (Pattern == NULL) {
      return;
    }
    EFI_SHELL_FILE_INFO *List = NULL;
    EFI_STATUS Status = gEfiShellProtocol->FindFiles (Pattern, &List);
    PoolFree (Pattern);
    if (EFI_ERROR (Status) || List == NULL) {
      if (List != NULL) {
        gEfiShellProtocol->FreeFileList (&List);
      }
      return;
    }
    S.TabList = List;
    S.TabPos = TabPos;
    S.TabCandidate = CandidateNext (S, List);
    if (S.TabCandidate == NULL) {
      TabListFree (S);
      return;
    }
  } else {
    EFI_SHELL_FILE_INFO *Next = CandidateNext (S, S.TabCandidate);
    if (Next == NULL) {
      return;
    }
    S.TabCandidate = Next;
  }

  const CHAR16 *Name = S.TabCandidate->FileName;
  BOOLEAN Quote = FALSE;
  for (const CHAR16 *Walker = Name; *Walker != 0; Walker++) {
    if (*Walker == u' ') {
      Quote = TRUE;
    }
  }
  const UINTN Room = S.TabPos < S.MaxStr - 1 ? S.MaxStr - 1 - S.TabPos : 0;
  const UINTN OldLength = S.Length;
  UINTN At = S.TabPos < S.MaxStr - 1 ? S.TabPos : S.MaxStr - 1;
  const UINTN Limit = At + Room;
  if (Quote && At < Limit) {
    S.Text[At++] = u'"';
  }
  for (const CHAR16 *Walker = Name; *Walker != 0 && At < Limit; Walker++) {
    S.Text[At++] = *Walker;
  }
  if (Quote && At < Limit) {
    S.Text[At++] = u'"';
  }
  for (UINTN Index = At; Index < OldLength; Index++) {
    S.Text[Index] = 0;
  }
  S.Length = At;
  S.CursorIndex = At;
  const UINTN From = S.TabPos < OldLength ? S.TabPos : OldLength;
  Redisplay (S, From < At ? From : At, OldLength);
}

// ---- keys ------------------------------------------------------------------

enum class KEY_RESULT { Continue, LineDone, ReadDone };

KEY_RESULT KeyHandle (EDIT_STATE &S, const EFI_INPUT_KEY &Key) {
  const CHAR16 Char = Key.UnicodeChar;
  const UINTN OldLength = S.Length;
  if (Char == CHAR_CARRIAGE_RETURN) {
    CursorAt (S, S.Length);
    ConsoleWrite (u"\r\n");
    return KEY_RESULT::LineDone;
  }
  if (Char == CHAR_TAB) {
    TabComplete (S);
    return KEY_RESULT::Continue;
  }
  if (Char == CHAR_BACKSPACE) {
    if (S.CursorIndex > 0) {
      MemCopy (&S.Text[S.CursorIndex - 1], &S.Text[S.CursorIndex], (S.Length - S.CursorIndex) * sizeof (CHAR16));
      S.Length--;
      S.Text[S.Length] = 0;
      S.CursorIndex--;
      Redisplay (S, S.CursorIndex, OldLength);
    }
    return KEY_RESULT::Continue;
  }
  if (Char != 0 && Char < 32) {
    return KEY_RESULT::Continue;
  }
  if (Char >= 32) {
    const BOOLEAN Full = S.Length >= S.MaxStr - 1;
    if (Full && (gShellLineEditor.InsertMode || S.CursorIndex == S.Length)) {
      return KEY_RESULT::Continue;
    }
    if (gShellLineEditor.InsertMode) {
      MemCopy (&S.Text[S.CursorIndex + 1], &S.Text[S.CursorIndex], (S.Length - S.CursorIndex) * sizeof (CHAR16));
      S.Length++;
    } else if (S.CursorIndex == S.Length) {
      S.Length++;
    }
    S.Text[S.CursorIndex] = Char;
    S.CursorIndex++;
    Redisplay (S, S.CursorIndex - 1, OldLength);
    return KEY_RESULT::Continue;
  }
  switch (Key.ScanCode) {
    case SCAN_UP:
      HistoryRecall (S, TRUE);
      break;
    case SCAN_DOWN:
      HistoryRecall (S, FALSE);
      break;
    case SCAN_RIGHT:
      if (S.CursorIndex < S.Length) {
        S.CursorIndex++;
        CursorAt (S, S.CursorIndex);
      }
      break;
    case SCAN_LEFT:
      if (S.CursorIndex > 0) {
        S.CursorIndex--;
        CursorAt (S, S.CursorIndex);
      }
      break;
    case SCAN_HOME:
      S.CursorIndex = 0;
      CursorAt (S, S.CursorIndex);
      break;
    case SCAN_END:
      S.CursorIndex = S.Length;
      CursorAt (S, S.CursorIndex);
      break;
    case SCAN_INSERT:
      gShellLineEditor.InsertMode = !gShellLineEditor.InsertMode;
      break;
    case SCAN_DELETE:
      // Only a character under the cursor goes; at the end there is none.
      if (S.Length > 0 && S.CursorIndex < S.Length) {
        MemCopy (&S.Text[S.CursorIndex], &S.Text[S.CursorIndex + 1],
                 (S.Length - S.CursorIndex - 1) * sizeof (CHAR16));
        S.Length--;
        S.Text[S.Length] = 0;
        Redisplay (S, S.CursorIndex, OldLength);
      }
      break;
    case SCAN_F7:
      HistoryList (S);
      MemZero (S.Text, S.Length * sizeof (CHAR16));
      S.Length = 0;
      return KEY_RESULT::ReadDone;
    case SCAN_ESC:
      MemZero (S.Text, S.Length * sizeof (CHAR16));
      S.Length = 0;
      S.CursorIndex = 0;
      Redisplay (S, 0, OldLength);
      break;
    default:
      break;
  }
  return KEY_RESULT::Continue;
}

}  // namespace

VOID LineEditorSettingsInit (EFI_HII_HANDLE HiiHandle) {
  LineEditorSettingsFree ();
  gShellLineEditor.InsertMode = TRUE;
  gShellLineEditor.HiiHandle = HiiHandle;
  gShellLineEditor.LogScreenCount = 3;
}

VOID LineEditorSettingsFree (VOID) {
  LIST_NODE *Head = HistoryHead ();
  while (!IsListEmpty (Head)) {
    LIST_NODE *Node = GetFirstNode (Head);
    ListUnlinkNode (Node);
    EntryFree (EntryOf (Node));
  }
}

EFI_STATUS EFIAPI LineEditor (EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  if (ConOut == NULL || ConIn == NULL) {
    *BufferSize = 0;
    return EFI_NOT_READY;
  }
  EDIT_STATE S = {};
  S.Text = (CHAR16 *) Buffer;
  S.StartColumn = ConOut->Mode->CursorColumn < 0 ? 0 : (UINTN) ConOut->Mode->CursorColumn;
  S.StartRow = ConOut->Mode->CursorRow < 0 ? 0 : ConOut->Mode->CursorRow;
  EFI_STATUS Status = ConOut->QueryMode (ConOut, (UINTN) ConOut->Mode->Mode, &S.TotalColumn, &S.TotalRow);
  if (EFI_ERROR (Status) || S.TotalColumn == 0 || S.TotalRow == 0) {
    *BufferSize = 0;
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }
  const UINTN ScreenRoom = (S.TotalRow - 1) * S.TotalColumn > S.StartColumn
                               ? (S.TotalRow - 1) * S.TotalColumn - S.StartColumn
                               : 1;
  S.MaxStr = *BufferSize / sizeof (CHAR16) < ScreenRoom ? *BufferSize / sizeof (CHAR16) : ScreenRoom;
  MemZero (S.Text, S.MaxStr * sizeof (CHAR16));
  S.HistoryAt = HistoryHead ();

  BOOLEAN Record = TRUE;
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    UINTN Index = 0;
    Status = gBS->WaitForEvent (1, &ConIn->WaitForKey, &Index);
    if (!EFI_ERROR (Status)) {
      Status = ConIn->ReadKeyStroke (ConIn, &Key);
      if (Status == EFI_NOT_READY) {
        continue;
      }
    }
    if (EFI_ERROR (Status)) {
      MemZero (S.Text, S.MaxStr * sizeof (CHAR16));
      S.Length = 0;
      Record = FALSE;
      break;
    }
    // Page Up and Down scroll the logger's history; any other key first
    // brings the live screen back.
    if (Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
      if (gShellConsoleInfo != NULL) {
        LoggerHistoryShow (Key.ScanCode == SCAN_PAGE_DOWN, gShellConsoleInfo);
        S.Scrolled = TRUE;
      }
      continue;
    }
    if (S.Scrolled) {
      if (gShellConsoleInfo != NULL) {
        LoggerHistoryLeave (gShellConsoleInfo);
      }
      S.Scrolled = FALSE;
    }
    if (Key.UnicodeChar != CHAR_TAB && S.TabList != NULL) {
      TabListFree (S);
    }
    KEY_RESULT Result = KeyHandle (S, Key);
    if (Result == KEY_RESULT::LineDone) {
      break;
    }
    if (Result == KEY_RESULT::ReadDone) {
      Record = FALSE;
      break;
    }
  }
  if (Record) {
    HistoryAdd (S.Text, S.Length);
  }
  TabListFree (S);
  ASSERT_AS (S.TabList == NULL, "TabCompleteList == ((void *) 0)");
  *BufferSize = S.Length * sizeof (CHAR16);
  return Status;
}
