// The editors' shared screen parts.  Everything is drawn through the shell's
// print at a position; attributes and the cursor go to the console itself.
#include "shell/debug/editors/editor_bars.h"

#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/debug1/debug1.h"

namespace {

// Longest run of spaces PrintSpaces sends in one print; its stack buffer is one character larger
// for the terminator.
constexpr UINTN kClearPiece = 199;
// Upper bound on the names EditorGetDefaultFileName probes, NewFile0 to NewFile65535.
constexpr UINTN kDefaultNameTries = 0x10000;

// Swaps foreground and background for a bar and puts the old attribute
// back when it leaves its scope.
class REVERSE_VIDEO {
 public:
  // The old background becomes the foreground and the low three bits of the old foreground become
  // the background, so its bright bit is dropped. Attribute 0x1F gives foreground 1 and background
  // 7, that is 0x71. The mask decides how many of the old upper bits survive: the title bar passes
  // 0xF, the status and prompt bars 7.
  explicit REVERSE_VIDEO (UINTN ForegroundMask) : Original (gST->ConOut->Mode->Attribute) {
    UINTN Foreground = (Original >> 4) & ForegroundMask;
    UINTN Background = Original & 7;
    gST->ConOut->SetAttribute (gST->ConOut, Foreground | (Background << 4));
  }
  // Runs on every way out of the scope, so a bar's early return cannot leave the console reversed.
  // Copying is deleted because a copy would restore the attribute a second time.
  ~REVERSE_VIDEO () { gST->ConOut->SetAttribute (gST->ConOut, (UINTN) Original); }
  REVERSE_VIDEO (const REVERSE_VIDEO &) = delete;
  REVERSE_VIDEO &operator= (const REVERSE_VIDEO &) = delete;

 private:
  INT32 Original;
};

// A pool copy of Text with Extra characters of room; NULL when pool runs out.
CHAR16 *TextCopy (const CHAR16 *Text, const CHAR16 *Suffix = u"") {
  UINTN Length = StrLen (Text);
  // The one extra character is the terminator. The second copy starts on the first one's
  // terminator, so its room is Total minus Length.
  UINTN Total = Length + StrLen (Suffix) + 1;
  CHAR16 *Copy = (CHAR16 *) PoolAlloc (Total * sizeof (CHAR16));
  if (Copy != NULL) {
    StrCpyS (Copy, Total, Text);
    StrCpyS (Copy + Length, Total - Length, Suffix);
  }
  return Copy;
}

// Takes ownership of New and frees what the slot held; passing NULL just empties the slot. The
// slot is a reference, so the caller's pointer never keeps the freed address.
VOID Replace (CHAR16 *&Owned, CHAR16 *New) {
  if (Owned != NULL) {
    PoolFree (Owned);
  }
  Owned = New;
}

// Prints from the current cursor position in pieces: 400 spaces go out as 199, 199 and 2. A count
// of zero prints nothing.
VOID PrintSpaces (UINTN Count) {
  CHAR16 Line[kClearPiece + 1];
  while (Count > 0) {
    UINTN Piece = Count < kClearPiece ? Count : kClearPiece;
    for (UINTN Index = 0; Index < Piece; Index++) {
      Line[Index] = u' ';
    }
    Line[Piece] = 0;
    ShellPrintAt (-1, -1, u"%s", Line);
    Count -= Piece;
  }
}

// Waits for a key on the prompt bar's keyboard; read errors wait again.
EFI_KEY_DATA KeyWait (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx) {
  for (;;) {
    UINTN Index;
    // The wait only says that a key may be there. The read can still fail, and then the loop waits
    // again instead of handing back an empty key.
    gBS->WaitForEvent (1, &TextInEx->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key{};
    if (!EFI_ERROR (TextInEx->ReadKeyStrokeEx (TextInEx, &Key))) {
      return Key;
    }
  }
}

struct TITLE_BAR_STATE {
  CHAR16 *Title = NULL;
} mTitle;

// The two flags are separate because they mean different things to StatusBarRefresh:
// MessageChanged draws the new message, while RedrawRequested alone draws the bar with the message
// cleared.
struct STATUS_BAR_STATE {
  CHAR16 *Message = NULL;
  BOOLEAN MessageChanged = FALSE;
  BOOLEAN RedrawRequested = FALSE;
} mStatus;

// Prompt and Answer are pool copies owned here. TextInEx is borrowed from the caller of
// PromptBarInit and is also the keyboard the help screen waits on.
struct PROMPT_BAR_STATE {
  CHAR16 *Prompt = NULL;
  CHAR16 *Answer = NULL;
  UINTN AnswerLimit = 0;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = NULL;
} mPrompt;

// Items is a pool copy owned here. ControlKeys is indexed directly by the code from
// EditorControlCode, where 1 is Ctrl-A and 26 is Ctrl-Z; a NULL entry means the key has no
// command.
struct MENU_STATE {
  EDITOR_MENU_ITEM *Items = NULL;
  UINTN Count = 0;
  EDITOR_COMMAND ControlKeys[kEditorControlKeys] = {};
} mMenu;

}  // namespace

// Row counts from 1, while the console counts from 0. Row 0 is refused because Row - 1 would wrap
// around.
VOID EditorClearLine (UINTN Row, UINTN MaxColumn, UINTN MaxRow) {
  if (Row == 0 || MaxColumn == 0) {
    return;
  }
  gST->ConOut->SetCursorPosition (gST->ConOut, 0, Row - 1);
  // On the bottom row the last cell is left alone, since writing it would scroll the whole screen
  // up by a line.
  PrintSpaces (Row == MaxRow ? MaxColumn - 1 : MaxColumn);
}

// The character check covers the whole path, but the length limit of 1 to 255 applies only to what
// follows the last backslash or colon. So "fs0:" fails with an empty name, and "fs0:\a.txt" is
// measured as 5 characters.
BOOLEAN EditorIsValidFileName (const CHAR16 *Name) {
  if (Name == NULL) {
    return FALSE;
  }
  const CHAR16 *Last = Name;
  for (const CHAR16 *Walker = Name; *Walker != 0; Walker++) {
    CHAR16 C = *Walker;
    if (C < 0x20 || C == u'"' || C == u'*' || C == u'/' || C == u'<' || C == u'>' || C == u'?' || C == u'|') {
      return FALSE;
    }
    if (C == u'\\' || C == u':') {
      Last = Walker + 1;
    }
  }
  UINTN Length = StrLen (Last);
  return Length >= 1 && Length <= 255;
}

// Returns a pool string the caller must free, or NULL when no name is free or the copy cannot be
// allocated.
CHAR16 *EditorGetDefaultFileName (const CHAR16 *Extension) {
  constexpr UINTN kSize = 64;
  CHAR16 Name[kSize];
  // Bounded: a file layer that never answers "not found" must not hang us.
  for (UINTN Counter = 0; Counter < kDefaultNameTries; Counter++) {
    UnicodeFormat (Name, sizeof Name, u"NewFile%d.%s", (INT32) Counter, Extension);
    // Only a definite "not found" makes a name free; any other status, errors included, moves on
    // to the next number.
    if (ShellPathExists (Name) == EFI_NOT_FOUND) {
      return TextCopy (Name);
    }
  }
  DEBUG ((DEBUG_WARN, "editor: no free default file name\n"));
  return NULL;
}

// ---- Title bar ----------------------------------------------------------

EFI_STATUS MainTitleBarInit (const CHAR16 *Title) {
  Replace (mTitle.Title, NULL);
  mTitle.Title = TextCopy (Title != NULL ? Title : u"");
  return mTitle.Title == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID MainTitleBarCleanup (VOID) { Replace (mTitle.Title, NULL); }

// The name field is 23 columns wide either way, so the file type after it keeps its place.
// ReadOnly is shown only for the two text types, Offset and Size only for disk and memory.
EFI_STATUS MainTitleBarRefresh (const CHAR16 *FileName, UINTN FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                                UINTN MaxColumn, UINTN MaxRow, UINTN Offset, UINTN Size) {
  REVERSE_VIDEO Reverse (0xF);
  EditorClearLine (1, MaxColumn, MaxRow);
  ShellPrintAt (0, 0, u"%s ", mTitle.Title != NULL ? mTitle.Title : u"");
  if (FileName != NULL) {
    const CHAR16 *Base = FileName;
    for (const CHAR16 *Walker = FileName; *Walker != 0; Walker++) {
      if (*Walker == u'\\') {
        Base = Walker + 1;
      }
    }
    UINTN Length = StrLen (Base);
    if (Length > 20) {
      CHAR16 Short[18];
      // A 25-character name is cut to its first 17 characters plus three dots and three spaces;
      // the buffer's 18th character is the terminator.
      StrnCpyS (Short, 18, Base, 17);
      ShellPrintAt (-1, -1, u"%s...   ", Short);
    } else {
      ShellPrintAt (-1, -1, u"%s   ", Base);
      // Together with the three spaces just printed this fills the field: "crlf.txt" has 8
      // characters, so 12 more spaces follow.
      PrintSpaces (20 - Length);
    }
  }
  switch (FileType) {
    case EditorFileAscii:
    case EditorFileUnicode:
      ShellPrintAt (-1, -1, FileType == EditorFileAscii ? u"     ASCII     " : u"     UNICODE   ");
      ShellPrintAt (-1, -1, ReadOnly ? u"ReadOnly   " : u"           ");
      break;
    case EditorFileDisk:
    case EditorFileMemory:
      ShellPrintAt (-1, -1, u"Offset %X | Size %X", Offset, Size);
      break;
    default:
      break;
  }
  if (Modified) {
    ShellPrintAt (-1, -1, u"Modified");
  }
  return EFI_SUCCESS;
}

// ---- Status bar ---------------------------------------------------------

EFI_STATUS StatusBarInit (VOID) {
  mStatus.RedrawRequested = TRUE;
  return StatusBarSetStatusString (u"");
}

VOID StatusBarCleanup (VOID) {
  Replace (mStatus.Message, NULL);
  mStatus.MessageChanged = FALSE;
  mStatus.RedrawRequested = FALSE;
}

// The old message is freed before Text is copied, so Text must not be the pointer from
// StatusBarGetString. The changed flag is set first, so even when the copy fails the next refresh
// redraws the bar, with an empty message.
EFI_STATUS StatusBarSetStatusString (const CHAR16 *Text) {
  mStatus.MessageChanged = TRUE;
  Replace (mStatus.Message, NULL);
  mStatus.Message = TextCopy (Text != NULL ? Text : u"");
  return mStatus.Message == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

const CHAR16 *StatusBarGetString (VOID) { return mStatus.Message; }
VOID StatusBarSetRefresh (VOID) { mStatus.RedrawRequested = TRUE; }
BOOLEAN StatusBarGetRefresh (VOID) { return mStatus.RedrawRequested; }

// Does nothing unless a message was set or a redraw requested since the last draw. A message
// therefore survives idle refreshes and disappears at the first requested redraw that brings no
// new one. The cursor is hidden while drawing and is not moved back afterwards.
EFI_STATUS StatusBarRefresh (UINTN MaxRow, UINTN MaxColumn, UINTN FileRow, UINTN FileColumn, BOOLEAN InsertMode) {
  if (!mStatus.MessageChanged) {
    if (!mStatus.RedrawRequested) {
      return EFI_SUCCESS;
    }
    // A redraw without news clears the old message.
    StatusBarSetStatusString (u"");
  }
  gST->ConOut->EnableCursor (gST->ConOut, FALSE);
  {
    REVERSE_VIDEO Reverse (7);
    EditorClearLine (MaxRow, MaxColumn, MaxRow);
    const CHAR16 *Message = mStatus.Message != NULL ? mStatus.Message : u"";
    // Either position being kEditorNoPosition leaves out the row and column numbers.
    if (FileRow == kEditorNoPosition || FileColumn == kEditorNoPosition) {
      ShellPrintAt (0, (INT32) MaxRow - 1, u"  %s", Message);
    } else {
      ShellPrintAt (0, (INT32) MaxRow - 1, u" %d,%d       %s", (INT32) FileRow, (INT32) FileColumn, Message);
    }
    if (MaxColumn > 20) {
      // The text is 20 characters long. On 80 columns it starts at column 59 and ends at 78, so
      // the last cell of the row stays unwritten. The width check above keeps the start column
      // from going negative.
      ShellPrintAt ((INT32) MaxColumn - 21, (INT32) MaxRow - 1, u"|%s|   Help: Ctrl-E", InsertMode ? u"INS" : u"OVR");
    }
  }
  gST->ConOut->EnableCursor (gST->ConOut, TRUE);
  mStatus.MessageChanged = FALSE;
  mStatus.RedrawRequested = FALSE;
  return EFI_SUCCESS;
}

// ---- Prompt bar ---------------------------------------------------------

VOID PromptBarInit (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx) { mPrompt.TextInEx = TextInEx; }

VOID PromptBarCleanup (VOID) {
  Replace (mPrompt.Prompt, NULL);
  Replace (mPrompt.Answer, NULL);
  mPrompt.AnswerLimit = 0;
}

// The added space separates the question from the typed answer and is part of the length used to
// place that answer.
EFI_STATUS PromptBarSetPrompt (const CHAR16 *Prompt) {
  Replace (mPrompt.Prompt, NULL);
  mPrompt.Prompt = TextCopy (Prompt != NULL ? Prompt : u"", u" ");
  return mPrompt.Prompt == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Limit counts characters without the terminator. Any earlier answer is discarded, and the limit
// stays 0 until the new buffer exists.
EFI_STATUS PromptBarSetStringSize (UINTN Limit) {
  Replace (mPrompt.Answer, NULL);
  mPrompt.AnswerLimit = 0;
  mPrompt.Answer = (CHAR16 *) PoolAllocZeroed ((Limit + 1) * sizeof (CHAR16));
  if (mPrompt.Answer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mPrompt.AnswerLimit = Limit;
  return EFI_SUCCESS;
}

// The string still belongs to the prompt bar and is valid until the next PromptBarSetStringSize or
// PromptBarCleanup. It is NULL before a size was set.
const CHAR16 *PromptBarGetString (VOID) { return mPrompt.Answer; }

namespace {

VOID PromptAnswerDraw (UINTN PromptLength, UINTN MaxRow, UINTN MaxColumn, UINTN Length) {
  // The last cell of the last row stays unwritten, so the screen never scrolls.
  UINTN Room = MaxColumn > PromptLength + 1 ? MaxColumn - PromptLength - 1 : 0;
  // An answer too long for the row shows its tail, so the end being typed stays visible. With 80
  // columns and a 12-character prompt the room is 67, and a 70-character answer is shown from its
  // fourth character.
  const CHAR16 *Shown = mPrompt.Answer + (Length > Room ? Length - Room : 0);
  UINTN ShownLength = Length > Room ? Room : Length;
  ShellPrintAt ((INT32) PromptLength, (INT32) MaxRow - 1, u"%s", Shown);
  // Blanks the rest of the row, which also wipes a character just removed by Backspace.
  PrintSpaces (Room - ShownLength);
  gST->ConOut->SetCursorPosition (gST->ConOut, PromptLength + ShownLength, MaxRow - 1);
}

}  // namespace

// Needs a prompt, an answer buffer and a keyboard set beforehand. Success means the answer is in
// PromptBarGetString. EFI_NOT_READY means either missing setup or Esc, and after Esc the buffer
// still holds what was typed, so callers must check the status first.
EFI_STATUS PromptBarRefresh (UINTN MaxRow, UINTN MaxColumn) {
  if (mPrompt.Prompt == NULL || mPrompt.Answer == NULL || mPrompt.TextInEx == NULL) {
    return EFI_NOT_READY;
  }
  // A copy, not a pointer: the console changes its mode structure with every print and attribute
  // change below.
  SIMPLE_TEXT_OUTPUT_MODE Saved = *gST->ConOut->Mode;
  // The wording of the prompt selects the mode. A text containing "Yes/No" takes one key without
  // Enter, so rewording such a prompt changes how it is answered.
  BOOLEAN SingleKey = StrStr (mPrompt.Prompt, u"Yes/No") != NULL;
  UINTN PromptLength = StrLen (mPrompt.Prompt);
  UINTN Length = 0;
  mPrompt.Answer[0] = 0;
  EFI_STATUS Status;
  {
    REVERSE_VIDEO Reverse (7);
    EditorClearLine (MaxRow, MaxColumn, MaxRow);
    ShellPrintAt (0, (INT32) MaxRow - 1, u"%s", mPrompt.Prompt);
    if (SingleKey) {
      // A question answered by one key shows no typed text, so the cursor goes back to where it
      // was in the editor while the question waits.
      gST->ConOut->SetAttribute (gST->ConOut, (UINTN) Saved.Attribute);
      gST->ConOut->SetCursorPosition (gST->ConOut, (UINTN) Saved.CursorColumn, (UINTN) Saved.CursorRow);
    }
    for (;;) {
      EFI_KEY_DATA Key = KeyWait (mPrompt.TextInEx);
      UINT32 Shift = Key.KeyState.KeyShiftState;
      // A key reported with any modifier held is ignored, so control combinations cannot end up in
      // the answer.
      if ((Shift & EFI_SHIFT_STATE_VALID) != 0 && Shift != EFI_SHIFT_STATE_VALID) {
        continue;
      }
      CHAR16 C = Key.Key.UnicodeChar;
      if (Key.Key.ScanCode == SCAN_ESC) {
        Status = EFI_NOT_READY;
        break;
      }
      if (C == CHAR_LINEFEED || C == CHAR_CARRIAGE_RETURN) {
        Status = EFI_SUCCESS;
        break;
      }
      if (C == CHAR_BACKSPACE) {
        if (Length == 0) {
          continue;
        }
        mPrompt.Answer[--Length] = 0;
      } else if (C >= 0x20 && C <= 0x7F) {
        if (Length < mPrompt.AnswerLimit) {
          mPrompt.Answer[Length++] = C;
          mPrompt.Answer[Length] = 0;
        }
        // Any printable key ends the question, not just y, n or c; the caller judges the character
        // and asks again if it does not fit. Enter ends it too, with an empty answer.
        if (SingleKey) {
          Status = EFI_SUCCESS;
          break;
        }
      } else {
        continue;
      }
      if (!SingleKey) {
        PromptAnswerDraw (PromptLength, MaxRow, MaxColumn, Length);
      }
    }
  }
  mPrompt.Answer[Length] = 0;
  gST->ConOut->SetAttribute (gST->ConOut, (UINTN) Saved.Attribute);
  gST->ConOut->SetCursorPosition (gST->ConOut, (UINTN) Saved.CursorColumn, (UINTN) Saved.CursorRow);
  return Status;
}

// ---- Menu ---------------------------------------------------------------

EFI_STATUS MainMenuInit (const EDITOR_MENU_ITEM *Items, const EDITOR_COMMAND *ControlKeys) {
  MainMenuCleanup ();
  UINTN Count = 0;
  while (Items != NULL && Items[Count].Function != NULL) {
    Count++;
  }
  // The extra entry keeps the allocation non-empty when the menu has no items.
  mMenu.Items = (EDITOR_MENU_ITEM *) PoolAllocZeroed ((Count + 1) * sizeof (EDITOR_MENU_ITEM));
  if (mMenu.Items == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    mMenu.Items[Index] = Items[Index];
  }
  mMenu.Count = Count;
  for (UINTN Index = 0; Index < kEditorControlKeys; Index++) {
    mMenu.ControlKeys[Index] = ControlKeys != NULL ? ControlKeys[Index] : NULL;
  }
  return EFI_SUCCESS;
}

VOID MainMenuCleanup (VOID) {
  if (mMenu.Items != NULL) {
    PoolFree (mMenu.Items);
  }
  mMenu = MENU_STATE{};
}

// An item is bound to a key by its displayed label, not by its position: the scan code is turned
// into text such as "F10" and compared with each item's string. The first match runs and its
// status is returned. A key without an item only sets a status message and counts as success.
EFI_STATUS MainMenuDispatchFunctionKey (const EFI_INPUT_KEY *Key) {
  if (Key->ScanCode >= SCAN_F1 && Key->ScanCode <= SCAN_F12) {
    CHAR16 Label[8];
    UnicodeFormat (Label, sizeof Label, u"F%d", (INT32) (Key->ScanCode - SCAN_F1 + 1));
    for (UINTN Index = 0; Index < mMenu.Count; Index++) {
      CHAR16 *Text = HiiStringFetch (Debug1HiiHandle, mMenu.Items[Index].FunctionKeyToken, NULL);
      BOOLEAN Match = Text != NULL && StrCompare (Text, Label) == 0;
      if (Text != NULL) {
        PoolFree (Text);
      }
      if (Match) {
        return mMenu.Items[Index].Function ();
      }
    }
  }
  StatusBarSetStatusString (u"Unknown Command");
  return EFI_SUCCESS;
}

// Maps a key to 1 to 26 for Ctrl-A to Ctrl-Z, or 0 for none. Without modifiers the raw character
// counts, so Backspace, Tab and Enter come back as 8, 9 and 13.
UINTN EditorControlCode (const EFI_KEY_DATA *Key) {
  UINT32 Shift = Key->KeyState.KeyShiftState;
  CHAR16 C = Key->Key.UnicodeChar;
  if ((Shift & EFI_SHIFT_STATE_VALID) == 0 || Shift == EFI_SHIFT_STATE_VALID) {
    return C <= 26 ? C : 0;
  }
  // Any modifier besides the two Ctrl keys, such as Alt or Shift, means this is not a control
  // command.
  if ((Shift & ~(EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0) {
    return 0;
  }
  // A terminal sends the control character itself, which our console
  // reports with the Ctrl state too.
  if (C >= 1 && C <= 26) {
    return C;
  }
  // Some keyboards report the plain letter plus the Ctrl state: 'w' gives 23, the same as the
  // control character itself.
  if (C >= u'a' && C <= u'z') {
    return C - u'a' + 1;
  }
  if (C >= u'A' && C <= u'Z') {
    return C - u'A' + 1;
  }
  return 0;
}

// The return value only tells whether the key belonged to a command, so on EFI_NOT_FOUND the
// caller can treat it otherwise. The command's own result goes to CommandStatus, which may be
// NULL.
EFI_STATUS MainMenuDispatchControlKey (const EFI_KEY_DATA *Key, EFI_STATUS *CommandStatus) {
  UINTN Code = EditorControlCode (Key);
  if (Code == 0 || mMenu.ControlKeys[Code] == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = mMenu.ControlKeys[Code] ();
  if (CommandStatus != NULL) {
    *CommandStatus = Status;
  }
  return EFI_SUCCESS;
}

// ---- Help screen --------------------------------------------------------

const EFI_STRING_ID gEditHelpIds[] = {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 29,
                                      41, 29, 29, 29, 29, 29, 29, 29, 31};
// The table holds one string id per screen row, in order, and a repeated id draws the same string
// again. Counting from the array keeps the number right when rows are added.
const UINTN gEditHelpIdCount = sizeof gEditHelpIds / sizeof gEditHelpIds[0];
const EFI_STRING_ID gHexEditHelpIds[] = {61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
                                         62, 75, 62, 62, 62, 62, 62, 62, 64};
const UINTN gHexEditHelpIdCount = sizeof gHexEditHelpIds / sizeof gHexEditHelpIds[0];

EFI_STATUS EditorHelpShow (const EFI_STRING_ID *Ids, UINTN Count, EDITOR_COMMAND FullRefresh) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Text = HiiStringFetch (Debug1HiiHandle, Ids[Index], NULL);
    if (Text != NULL) {
      // Drawing starts on the second row, leaving the top one as it was. A string that cannot be
      // fetched leaves its row untouched without shifting the others.
      ShellPrintAt (0, (INT32) Index + 1, u"%E%s%N", Text);
      PoolFree (Text);
    }
  }
  if (mPrompt.TextInEx != NULL) {
    for (;;) {
      EFI_KEY_DATA Key = KeyWait (mPrompt.TextInEx);
      // 23 is Ctrl-W. All other keys are swallowed here, so nothing typed over the help reaches
      // the text.
      if (EditorControlCode (&Key) == 23) {
        break;
      }
    }
  }
  return FullRefresh != NULL ? FullRefresh () : EFI_SUCCESS;
}
