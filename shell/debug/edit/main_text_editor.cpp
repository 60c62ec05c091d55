// The text editor's main loop: start and end, the mouse and key passes,
// the redraw, and the commands of the menu and control keys.
//
// One editor runs at a time, so its state is module-wide, like the bars'.
#include "foundation/print/print.h"
#include "protocol/simple_file_system.h"
#include "protocol/simple_pointer.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/edit/edit.h"
#include "shell/debug/edit/file_buffer.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_common.h"

namespace {

// Runs a full-screen text editor over the one shared file buffer until the person leaves it or the
// pool runs out. TextEditorRun sets up the screen, the bars and the buffer, loads a file and
// enters the loop. Each pass first backs up the buffer's state, then takes mouse and key input,
// then redraws what differs from the backup. Commands and keys change gFileBuffer and set Modified
// and the redraw flags, mostly leaving the drawing to Redraw; the searches draw at once, because a
// question follows. EFI_OUT_OF_RESOURCES from a command ends the loop, while other failures only
// leave their text in the status bar.
constexpr EFI_STRING_ID STR_EDIT_INIT_TITLE = 2;
constexpr EFI_STRING_ID STR_EDIT_INIT_MENU = 3;
constexpr EFI_STRING_ID STR_EDIT_INIT_STATUS = 4;
constexpr EFI_STRING_ID STR_EDIT_INIT_BUFFER = 5;
constexpr EFI_STRING_ID STR_EDIT_INIT_FAILED = 42;
constexpr EFI_STRING_ID STR_EDIT_ERROR = 43;
constexpr EFI_STRING_ID STR_EDIT_UNKNOWN_ERROR = 44;

constexpr UINTN kPassStallMicroseconds = 50;
constexpr UINTN kNameAnswerLimit = 100;
constexpr UINTN kSearchAnswerLimit = 40;

struct TEXT_MAIN_EDITOR : EDITOR_SCREEN {
  // The last line cut, owned here and on no list, or NULL. OpenFile leaves it alone, so a line can
  // be cut from one file and pasted into another.
  TextLine *ClipLine;
};

TEXT_MAIN_EDITOR mEditor;

EFI_STATUS TitleBarRefresh (VOID) {
  const FILE_BUFFER_RECORD &B = gFileBuffer;
  return MainTitleBarRefresh (B.FileName, B.Encoding, B.ReadOnly, B.Modified, mEditor.Columns, mEditor.Rows, 0, 0);
}

EFI_STATUS StatusRefresh (VOID) {
  const FILE_BUFFER_RECORD &B = gFileBuffer;
  return StatusBarRefresh (mEditor.Rows, mEditor.Columns, B.Cursor.Row, B.Cursor.Column, B.InsertMode);
}

// Draws everything whether or not it changed; Help hands it on as the way to bring the editor's
// screen back. The results of the bars are dropped, so it reports success in each case.
EFI_STATUS FullRefresh (VOID) {
  TitleBarRefresh ();
  // Marks the status bar as due for drawing, which has to come before the refresh itself; Redraw
  // keeps the same order.
  StatusBarSetRefresh ();
  StatusRefresh ();
  gEditRedrawAll = TRUE;
  FileBufferRefresh ();
  return EFI_SUCCESS;
}

EFI_STATUS Ask (const CHAR16 *Prompt, UINTN Limit) { return EditorAsk (Prompt, Limit, mEditor.Rows, mEditor.Columns); }

EFI_STATUS AskKey (const CHAR16 *Prompt, const CHAR16 *Keys, CHAR16 *Choice) {
  return EditorAskKey (Prompt, Keys, mEditor.Rows, mEditor.Columns, Choice);
}

// Not a plain test: it also sets the status text. Callers stop on TRUE and return EFI_SUCCESS or
// leave their loop, since a refusal is not an error.
BOOLEAN RefusedAsReadOnly (VOID) {
  if (!gFileBuffer.ReadOnly) {
    return FALSE;
  }
  StatusBarSetStatusString (u"Read Only File Can Not Be Modified");
  return TRUE;
}

// ---- Search ---------------------------------------------------------------------

// The first place of Text (Length characters) from the 0-based column From
// of the current line on, then in the following lines from their start.
// *Row and *Column (1-based) are the match.
BOOLEAN Find (const CHAR16 *Text, UINTN Length, UINTN From, UINTN *Row, UINTN *Column) {
  UINTN LineNumber = gFileBuffer.Cursor.Row;
  for (TextLine *Line = gFileBuffer.CurrentLine; Line != NULL; Line = FileBufferNextLine (Line), LineNumber++) {
    // Length is compared with Size first because the subtraction is unsigned: a line of 2 and a
    // text of 3 would wrap to a huge limit. Line ends are not in Buffer, so a match never spans
    // two lines.
    for (UINTN At = From; Length <= Line->Size && At <= Line->Size - Length; At++) {
      // Compares raw characters, so upper and lower case differ.
      if (MemCompare (Line->Buffer + At, Text, Length * sizeof (CHAR16)) == 0) {
        *Row = LineNumber;
        *Column = At + 1;
        return TRUE;
      }
    }
    // Only the cursor's line starts part-way; the search runs to the last line and does not wrap
    // to the top.
    From = 0;
  }
  return FALSE;
}

// Moves to the first match at or after the cursor column plus Offset and
// draws it; FALSE (with the status text) when there is none.
BOOLEAN FindAndShow (const CHAR16 *Text, UINTN Offset) {
  UINTN Row = 0, Column = 0;
  // The cursor column is 1-based and Find takes a 0-based one. An Offset that goes past the line's
  // end finds nothing there, and the search moves on to the next line.
  if (!Find (Text, StrLen (Text), gFileBuffer.Cursor.Column - 1 + Offset, &Row, &Column)) {
    StatusBarSetStatusString (u"Search String Not Found");
    return FALSE;
  }
  FileBufferMovePosition (Row, Column);
  // Drawn now and not at the end of the pass, because the callers ask about this match while it is
  // on the screen.
  gEditRedrawAll = TRUE;
  FileBufferRefresh ();
  return TRUE;
}

// Replaces the Length characters at the cursor with Replacement.
EFI_STATUS ReplaceAtCursor (UINTN Length, const CHAR16 *Replacement) {
  // Relies on FindAndShow having just put the cursor on the match, so the characters removed are
  // the ones that were found.
  TextLine *Line = gFileBuffer.CurrentLine;
  UINTN At = gFileBuffer.Cursor.Column - 1;
  TextLineRemove (Line, At, Length);
  EFI_STATUS Status = TextLineInsert (Line, At, Replacement, StrLen (Replacement));
  // Set even when the insert failed, since the removal has already changed the line.
  gFileBuffer.Modified = TRUE;
  return Status;
}

// Replaces from the cursor to the end of the buffer; text before the cursor stays. Text must not
// be empty, or a match would be found at each place without end; AskText refuses an empty search
// text.
EFI_STATUS ReplaceAll (const CHAR16 *Text, const CHAR16 *Replacement) {
  UINTN Length = StrLen (Text);
  UINTN Added = StrLen (Replacement);
  UINTN From = gFileBuffer.Cursor.Column - 1;
  for (TextLine *Line = gFileBuffer.CurrentLine; Line != NULL; Line = FileBufferNextLine (Line)) {
    // The limit is worked out again on each turn because Size changes with each replacement.
    // Replacing a with aa in aab goes to aaab with At 2, then to aaaab with At 4, where b does not
    // match and the line ends.
    for (UINTN At = From; Length <= Line->Size && At <= Line->Size - Length;) {
      if (MemCompare (Line->Buffer + At, Text, Length * sizeof (CHAR16)) != 0) {
        At++;
        continue;
      }
      TextLineRemove (Line, At, Length);
      EFI_STATUS Status = TextLineInsert (Line, At, Replacement, Added);
      if (EFI_ERROR (Status)) {
        gFileBuffer.Modified = TRUE;
        return Status;
      }
      // Go on after the inserted text, which is not searched again.
      At += Added;
    }
    From = 0;
  }
  gFileBuffer.Modified = TRUE;
  // The cursor column stays inside its line.
  if (gFileBuffer.Cursor.Column > gFileBuffer.CurrentLine->Size + 1) {
    FileBufferMovePosition (gFileBuffer.Cursor.Row, gFileBuffer.CurrentLine->Size + 1);
  }
  gEditRedrawAll = TRUE;
  return EFI_SUCCESS;
}

// Asks for a search text; *Text is a pool copy of the answer, or NULL
// after Esc, an empty answer (unless EmptyAllowed) or an error.
EFI_STATUS AskText (const CHAR16 *Prompt, BOOLEAN EmptyAllowed, CHAR16 **Text) {
  *Text = NULL;
  EFI_STATUS Status = Ask (Prompt, kSearchAnswerLimit);
  // These cases give EFI_SUCCESS with a NULL text, so a caller that finds NULL can return the
  // status as it is: success for a question left, an error for a real failure.
  if (Status == EFI_NOT_READY || (!EFI_ERROR (Status) && PromptBarGetString ()[0] == 0 && !EmptyAllowed)) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Text = EditorCopyOf (PromptBarGetString ());
  return *Text == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// ---- Commands ----------------------------------------------------------------

EFI_STATUS Search (VOID) {
  CHAR16 *Text = NULL;
  EFI_STATUS Status = AskText (u"Enter Search String: ", FALSE, &Text);
  if (Text == NULL) {
    return Status;
  }
  // Zero lets a match right at the cursor count as the first one.
  UINTN Offset = 0;
  for (;;) {
    if (!FindAndShow (Text, Offset)) {
      break;
    }
    CHAR16 Choice = 0;
    Status = AskKey (u"Find Next (Yes/No) ?", u"YN", &Choice);
    if (EFI_ERROR (Status) || Choice != u'Y') {
      break;
    }
    // The next search starts behind the whole match, so matches do not overlap: aa in aaaa is
    // found at columns 1 and 3, not at 2.
    Offset = StrLen (Text);
  }
  PoolFree (Text);
  return Status;
}

EFI_STATUS SearchReplace (VOID) {
  CHAR16 *Text = NULL;
  EFI_STATUS Status = AskText (u"Enter Search String: ", FALSE, &Text);
  if (Text == NULL) {
    return Status;
  }
  CHAR16 *Replacement = NULL;
  // An empty replacement is allowed and deletes the match. After Esc Replacement stays NULL and
  // the loop below is not entered.
  Status = AskText (u"Replace With: ", TRUE, &Replacement);
  UINTN Offset = 0;
  while (Replacement != NULL && !EFI_ERROR (Status)) {
    if (!FindAndShow (Text, Offset)) {
      break;
    }
    CHAR16 Choice = 0;
    Status = AskKey (u"Replace (Yes/No/All/Cancel) ?", u"YNAC", &Choice);
    if (EFI_ERROR (Status) || Choice == 0 || Choice == u'C') {
      break;
    }
    if (Choice == u'N') {
      Offset = StrLen (Text);
    } else if (RefusedAsReadOnly ()) {
      break;
    } else if (Choice == u'A') {
      Status = ReplaceAll (Text, Replacement);
      break;
    } else {
      Status = ReplaceAtCursor (StrLen (Text), Replacement);
      if (EFI_ERROR (Status)) {
        break;
      }
      // The change is drawn before the next question, which waits for a key and would otherwise
      // stand over the old text.
      TitleBarRefresh ();
      gEditRedrawLine = TRUE;
      FileBufferRefresh ();
      Offset = Replacement[0] != 0 ? StrLen (Replacement) : 1;
    }
    Status = AskKey (u"Find Next (Yes/No) ?", u"YN", &Choice);
    if (EFI_ERROR (Status) || Choice != u'Y') {
      break;
    }
  }
  PoolFree (Text);
  if (Replacement != NULL) {
    PoolFree (Replacement);
  }
  // EFI_NOT_READY means the person left a question, which is no failure of the command.
  return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
}

EFI_STATUS GoToLine (VOID) {
  EFI_STATUS Status = Ask (u"Go To Line: ", 6);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const CHAR16 *Text = PromptBarGetString ();
  if (Text[0] == 0) {
    return EFI_SUCCESS;
  }
  UINTN Line = 0;
  for (const CHAR16 *Walker = Text; *Walker != 0; Walker++) {
    // One character that is not a digit makes the whole answer 0, so 12a gets the same No Such
    // Line as 0 or a number past the end.
    if (*Walker < u'0' || *Walker > u'9') {
      Line = 0;
      break;
    }
    Line = Line * 10 + (*Walker - u'0');  // six digits at most: no overflow
  }
  if (Line == 0 || Line > gFileBuffer.LineCount) {
    return StatusBarSetStatusString (u"No Such Line");
  }
  // The range check above is needed because the move takes only an existing row.
  FileBufferMovePosition (Line, 1);
  gEditRedrawAll = TRUE;
  return EFI_SUCCESS;
}

// Saves under the current name.
EFI_STATUS SaveCurrent (VOID) {
  // The save gets a copy, so that its argument does not point into the buffer record it works on.
  CHAR16 *Name = EditorCopyOf (gFileBuffer.FileName);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = FileBufferSave (Name);
  PoolFree (Name);
  return Status;
}

EFI_STATUS SaveFile (VOID) {
  const CHAR16 *Current = gFileBuffer.FileName != NULL ? gFileBuffer.FileName : u"";
  CHAR16 *Name = NULL;
  EDITOR_SAVE_TARGET Target;
  EFI_STATUS Status = EditorAskSaveTarget (Current, gFileBuffer.ReadOnly, kNameAnswerLimit, mEditor.Rows,
                                           mEditor.Columns, &Name, &Target);
  // Without a name there is nothing to save, and the status tells whether that was a choice or a
  // failure.
  if (Name == NULL) {
    return Status;
  }
  BOOLEAN Save = Target == EditorSaveCurrent;
  // A name not in use is saved to at once. One that exists is opened for its attributes: a
  // read-only file is refused with a text, and another is overwritten only after Y.
  if (Target == EditorSaveOther && ShellPathExists (Name) == EFI_NOT_FOUND) {
    Save = TRUE;
  } else if (Target == EditorSaveOther) {
    SHELL_FILE_HANDLE Handle = NULL;
    if (EFI_ERROR (ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0))) {
      StatusBarSetStatusString (u"Open Failed");
    } else {
      EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
      // Closed before the question and the save, so this handle is not still open when the file is
      // replaced.
      ShellFileClose (&Handle);
      if (Info == NULL) {
        StatusBarSetStatusString (u"Access Denied");
      } else if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
        StatusBarSetStatusString (u"Access Denied - Read Only");
      } else {
        CHAR16 Choice = 0;
        Status = AskKey (u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC", &Choice);
        Save = !EFI_ERROR (Status) && Choice == u'Y';
      }
      if (Info != NULL) {
        PoolFree (Info);
      }
    }
  }
  if (Save) {
    // A save asked for by name has to write; FileBufferSave would skip an unmodified buffer under
    // its own name.
    gFileBuffer.Modified = TRUE;
    Status = FileBufferSave (Name);
  }
  PoolFree (Name);
  return Status;
}

// The question before the buffer is left: *Go is FALSE when the person
// cancelled or the save failed.
EFI_STATUS SaveBeforeLeaving (BOOLEAN *Go) {
  *Go = TRUE;
  if (!gFileBuffer.Modified) {
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  EFI_STATUS Status = AskKey (u"File modified. Save (Yes/No/Cancel) ? ", u"YNC", &Choice);
  if (EFI_ERROR (Status) || Choice == 0 || Choice == u'C') {
    *Go = FALSE;
    return Status;
  }
  // N passes by here with *Go still TRUE, so the caller goes on and the changes are dropped.
  if (Choice == u'Y') {
    Status = SaveCurrent ();
    *Go = !EFI_ERROR (Status);
  }
  return Status;
}

EFI_STATUS Exit (VOID) {
  BOOLEAN Go = FALSE;
  EFI_STATUS Status = SaveBeforeLeaving (&Go);
  // Only a request: the current pass still finishes with its redraw, and MainLoop sees the flag
  // before the next one.
  mEditor.ExitRequested = Go;
  return Status;
}

EFI_STATUS OpenFile (VOID) {
  BOOLEAN Go = FALSE;
  EFI_STATUS Status = SaveBeforeLeaving (&Go);
  // A save just made may have changed the modified mark, and the file name question below waits,
  // so the title is drawn first.
  TitleBarRefresh ();
  if (EFI_ERROR (Status) || !Go) {
    return Status;
  }
  // Kept because the file in the editor is read again by this name when the new one cannot be
  // opened.
  CHAR16 *Previous = EditorCopyOf (gFileBuffer.FileName);
  if (Previous == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty answer asks again; Esc gives EFI_NOT_READY and ends the loop, as does an error.
  do {
    Status = Ask (u"File Name to Open: ", kNameAnswerLimit);
  } while (Status == EFI_SUCCESS && PromptBarGetString ()[0] == 0);
  if (Status == EFI_NOT_READY) {
    PoolFree (Previous);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    FileBufferRead (Previous, TRUE);
  } else if (!EditorIsValidFileName (PromptBarGetString ())) {
    FileBufferRead (Previous, TRUE);
    // Set after the previous file is read back, so that this text is the one left in the status
    // bar.
    StatusBarSetStatusString (u"Invalid File Name");
  } else if (EFI_ERROR (FileBufferRead (PromptBarGetString (), FALSE))) {
    // EFI_LOAD_ERROR lets MainLoop go on with the previous file; EFI_OUT_OF_RESOURCES, when even
    // that one cannot be read back, ends the editor.
    Status = FileBufferRead (Previous, TRUE) == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_LOAD_ERROR;
  }
  PoolFree (Previous);
  return Status;
}

EFI_STATUS SwitchFileType (VOID) {
  if (RefusedAsReadOnly ()) {
    return EFI_SUCCESS;
  }
  FILE_BUFFER_RECORD &B = gFileBuffer;
  // The lines stay as they are in memory; the new encoding takes effect when the file is saved,
  // and Modified makes sure that save is not skipped.
  B.Encoding = B.Encoding == kTextEncodingAscii ? kTextEncodingUnicode : kTextEncodingAscii;
  B.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CutLine (VOID) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  if (B.ReadOnly) {
    StatusBarSetStatusString (u"Read Only File Can Not Be Modified");
    // A refused cut also empties the clip, so a paste after it answers No Line to Paste.
    TextLineFree (mEditor.ClipLine);
    mEditor.ClipLine = NULL;
    return EFI_SUCCESS;
  }
  TextLine *Line = B.CurrentLine;
  TextLine *Next = FileBufferNextLine (Line);
  if (Next == NULL) {
    if (Line->Size == 0) {
      return StatusBarSetStatusString (u"Nothing to Cut");
    }
    // The last line goes: an empty one takes its place.
    Next = FileBufferCreateLine ();
    // Nothing has been changed yet, so running out of pool here leaves both the buffer and the
    // clip whole.
    if (Next == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FileBufferUnlink (Line);
  // Next takes over the row number of the cut line, so Cursor.Row stays right. CurrentLine has to
  // be set before the move, since Line is no longer on the list.
  B.CurrentLine = Next;
  FileBufferMovePosition (B.Cursor.Row, 1);
  // The old clip goes only now, after the last step that can fail; then the unlinked line passes
  // to ClipLine, which owns it.
  TextLineFree (mEditor.ClipLine);
  mEditor.ClipLine = Line;
  B.Modified = TRUE;
  gEditRedrawAll = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS PasteLine (VOID) {
  if (mEditor.ClipLine == NULL) {
    return StatusBarSetStatusString (u"No Line to Paste");
  }
  if (RefusedAsReadOnly ()) {
    return EFI_SUCCESS;
  }
  FILE_BUFFER_RECORD &B = gFileBuffer;
  // A copy goes into the buffer and the clip keeps its own line, so the same line can be pasted
  // again.
  TextLine *Copy = FileBufferInsertCopyBefore (B.CurrentLine, mEditor.ClipLine);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The copy takes the cursor's row and the old current line moves down: pasting on row 3 makes
  // the copy row 3 and the old line row 4.
  B.CurrentLine = Copy;
  FileBufferMovePosition (B.Cursor.Row, 1);
  B.Modified = TRUE;
  gEditRedrawAll = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Help (VOID) {
  EFI_STATUS Status = EditorHelpShow (gEditHelpIds, gEditHelpIdCount, FullRefresh);
  FileBufferRestorePosition ();
  return Status;
}

// The entry with the NULL command ends the table.
const EDITOR_MENU_ITEM kMenuItems[] = {
  {13, 17, GoToLine},  {9, 18, SaveFile},   {10, 19, Exit},     {14, 20, Search},
  {15, 21, SearchReplace}, {11, 22, CutLine}, {12, 23, PasteLine}, {8, 24, OpenFile},
  {16, 25, SwitchFileType}, {16, 27, SwitchFileType}, {0, 0, NULL},
};

// Indexed by the letter's distance from @, which is the ASCII control code: E is 0x45 - 0x40 = 5.
// A NULL entry has no command.
EDITOR_COMMAND mControlKeys[kEditorControlKeys];

VOID ControlKeysFill (VOID) {
  for (EDITOR_COMMAND &Entry : mControlKeys) {
    Entry = NULL;
  }
  mControlKeys[u'E' - u'@'] = Help;
  mControlKeys[u'F' - u'@'] = Search;
  mControlKeys[u'G' - u'@'] = GoToLine;
  mControlKeys[u'K' - u'@'] = CutLine;
  mControlKeys[u'O' - u'@'] = OpenFile;
  mControlKeys[u'Q' - u'@'] = Exit;
  mControlKeys[u'R' - u'@'] = SearchReplace;
  mControlKeys[u'S' - u'@'] = SaveFile;
  mControlKeys[u'T' - u'@'] = SwitchFileType;
  mControlKeys[u'U' - u'@'] = PasteLine;
}

// ---- Keys ----------------------------------------------------------------------

// Row, with the column at most that line's Size + 1.
VOID MoveClamped (UINTN Row, UINTN Column) {
  // The difference is signed because FileBufferLineAt counts backwards for a row above the cursor.
  // From column 40 a move to a line of 10 characters ends at column 11, just past its text.
  TextLine *Target = FileBufferLineAt ((INTN) Row - (INTN) gFileBuffer.Cursor.Row);
  if (Target != NULL && Column > Target->Size + 1) {
    Column = Target->Size + 1;
  }
  FileBufferMovePosition (Row, Column);
}

EFI_STATUS DeleteKey (VOID) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  if (RefusedAsReadOnly ()) {
    return EFI_SUCCESS;
  }
  TextLine *Line = B.CurrentLine;
  if (B.Cursor.Column <= Line->Size) {
    TextLineRemove (Line, B.Cursor.Column - 1, 1);
    gEditRedrawLine = TRUE;
    B.Modified = TRUE;
    return EFI_SUCCESS;
  }
  // Past the last character of the last line there is nothing to delete, and Modified stays as it
  // was.
  if (FileBufferNextLine (Line) == NULL) {
    return EFI_SUCCESS;
  }
  // The next line's text is added behind the cursor, so the cursor needs no move.
  EFI_STATUS Status = FileBufferJoinNext (Line);
  if (!EFI_ERROR (Status)) {
    B.Modified = TRUE;
    gEditRedrawAll = TRUE;
  }
  return Status;
}

EFI_STATUS ScanKey (UINT16 Scan) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  TextLine *Line = B.CurrentLine;
  UINTN Row = B.Cursor.Row, Column = B.Cursor.Column;
  // The rows between the title and status bars: 23 on a screen of 25. A page is at least 1, so the
  // subtraction cannot wrap on a tiny screen.
  UINTN Page = mEditor.Rows > 2 ? mEditor.Rows - 2 : 1;
  switch (Scan) {
    case SCAN_UP:
      if (Row > 1) {
        MoveClamped (Row - 1, Column);
      }
      break;
    case SCAN_DOWN:
      if (Row < B.LineCount) {
        MoveClamped (Row + 1, Column);
      }
      break;
    case SCAN_RIGHT:
      if (Column <= Line->Size) {
        FileBufferMovePosition (Row, Column + 1);
      } else if (Row < B.LineCount) {
        FileBufferMovePosition (Row + 1, 1);
      }
      break;
    case SCAN_LEFT:
      if (Column > 1) {
        FileBufferMovePosition (Row, Column - 1);
      } else if (Row > 1) {
        // A column larger than any line, which MoveClamped cuts to Size + 1: from column 1, left
        // goes to the end of the line above.
        MoveClamped (Row - 1, MAX_UINTN - 1);
      }
      break;
    case SCAN_HOME:
      FileBufferMovePosition (Row, 1);
      break;
    case SCAN_END:
      FileBufferMovePosition (Row, Line->Size + 1);
      break;
    case SCAN_INSERT:
      B.InsertMode = !B.InsertMode;
      break;
    case SCAN_DELETE:
      return DeleteKey ();
    case SCAN_PAGE_UP:
      // Stops at row 1: from row 10 with a page of 23 it goes back 9 rows. The bound also keeps
      // the unsigned subtraction from wrapping.
      MoveClamped (Row - (Row > Page ? Page : Row - 1), Column);
      break;
    case SCAN_PAGE_DOWN:
      // Stops at the last line: from row 90 of 100 with a page of 23 it goes 10 rows on.
      MoveClamped (Row + (B.LineCount - Row >= Page ? Page : B.LineCount - Row), Column);
      break;
    default:
      return StatusBarSetStatusString (u"Unknown Command");
  }
  return EFI_SUCCESS;
}

EFI_STATUS Backspace (VOID) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  if (B.Cursor.Column > 1) {
    // The character before the cursor: column 3 stands on index 2, so index 1 goes.
    TextLineRemove (B.CurrentLine, B.Cursor.Column - 2, 1);
    FileBufferMovePosition (B.Cursor.Row, B.Cursor.Column - 1);
    gEditRedrawLine = TRUE;
    B.Modified = TRUE;
    return EFI_SUCCESS;
  }
  if (B.Cursor.Row == 1) {
    return EFI_SUCCESS;
  }
  TextLine *Previous = FileBufferPreviousLine (B.CurrentLine);
  // The cursor leaves the current line before the join, which removes that line from the list.
  // With ab above cd it goes to column 3, and after the join that is the c of abcd.
  FileBufferMovePosition (B.Cursor.Row - 1, Previous->Size + 1);
  EFI_STATUS Status = FileBufferJoinNext (Previous);
  if (!EFI_ERROR (Status)) {
    B.Modified = TRUE;
    gEditRedrawAll = TRUE;
  }
  return Status;
}

EFI_STATUS Typed (CHAR16 C) {
  FILE_BUFFER_RECORD &B = gFileBuffer;
  TextLine *Line = B.CurrentLine;
  UINTN At = B.Cursor.Column - 1;
  // Overwriting needs a character to replace, so at the line's end a typed character is added in
  // either mode.
  if (B.InsertMode || At >= Line->Size) {
    EFI_STATUS Status = TextLineInsert (Line, At, &C, 1);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  } else {
    Line->Buffer[At] = C;
  }
  // Comes after the insert because a column may be at most Size + 1, and at the line's end only
  // the new character makes room for this one.
  FileBufferMovePosition (B.Cursor.Row, B.Cursor.Column + 1);
  gEditRedrawLine = TRUE;
  B.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CharacterKey (CHAR16 C) {
  // Ignored without a text, unlike the other characters refused below, which answer Unknown
  // Command.
  if (C == CHAR_NULL || C == CHAR_TAB) {
    return EFI_SUCCESS;
  }
  BOOLEAN Editing = C == CHAR_BACKSPACE || C == CHAR_LINEFEED || C == CHAR_CARRIAGE_RETURN || (C >= 0x20 && C <= 0x7F);
  if (!Editing) {
    return StatusBarSetStatusString (u"Unknown Command");
  }
  if (RefusedAsReadOnly ()) {
    return EFI_SUCCESS;
  }
  if (C == CHAR_BACKSPACE) {
    return Backspace ();
  }
  if (C == CHAR_LINEFEED || C == CHAR_CARRIAGE_RETURN) {
    EFI_STATUS Status = FileBufferSplitLine ();
    if (!EFI_ERROR (Status)) {
      gFileBuffer.Modified = TRUE;
      gEditRedrawAll = TRUE;
    }
    return Status;
  }
  return Typed (C);
}

// Gives ScanKey the form of a key handler that EditorKeyDispatch takes.
EFI_STATUS MovementKey (const EFI_INPUT_KEY &Key) { return ScanKey (Key.ScanCode); }

EFI_STATUS KeyHandle (const EFI_KEY_DATA &Key) {
  return EditorKeyDispatch (Key, CharacterKey, MovementKey, &gEditRedrawMouse, FALSE);
}

// ---- Mouse ---------------------------------------------------------------------

VOID MousePass (VOID) {
  TEXT_MAIN_EDITOR &E = mEditor;
  FILE_BUFFER_RECORD &B = gFileBuffer;
  if (E.Mouse == NULL) {
    return;
  }
  EFI_SIMPLE_POINTER_STATE State{};
  // A pointer with nothing new to report also gives an error here, so the pass ends early whenever
  // the mouse rests.
  if (EFI_ERROR (E.Mouse->GetState (E.Mouse, &State))) {
    return;
  }
  EditorMouseCursorMove (&E, State, 1, E.Columns, &B.MouseCursor.Column, &B.MouseCursor.Row);
  if (State.LeftButton) {
    // Turns the screen place into a file place. Text starts on screen row 2, so with the view at
    // row 56 a click on screen row 6 is 56 + 6 - 2 = 60; columns have no bar beside them and lose
    // only 1.
    UINTN Row = B.ViewOrigin.Row + B.MouseCursor.Row - 2;
    // A click below the text goes to the last line.
    Row = Row > B.LineCount ? B.LineCount : Row;
    UINTN Column = B.ViewOrigin.Column + B.MouseCursor.Column - 1;
    MoveClamped (Row, Column);
    // The clamped move may end elsewhere than the click, and the mouse cursor follows the text
    // cursor there.
    B.MouseCursor = B.ScreenCursor;
    gEditMouseAction = TRUE;
    gEditRedrawMouse = TRUE;
  }
  // The backup holds the place from the start of this pass, so MousePass has to run after
  // FileBufferBackup.
  if (B.MouseCursor.Row != gFileBufferBackup.MouseCursor.Row ||
      B.MouseCursor.Column != gFileBufferBackup.MouseCursor.Column) {
    gEditRedrawMouse = TRUE;
  }
}

// ---- The loop ------------------------------------------------------------------

BOOLEAN TitleChanged (VOID) {
  const FILE_BUFFER_RECORD &B = gFileBuffer, &Old = gFileBufferBackup;
  // The backup has its own copy of the name, so the text is compared and not the pointer. When
  // either name is NULL the pointers decide, and they are equal only if both are.
  BOOLEAN SameName = B.FileName != NULL && Old.FileName != NULL ? StrCompare (B.FileName, Old.FileName) == 0
                                                                : B.FileName == Old.FileName;
  return !SameName || B.Encoding != Old.Encoding || B.Modified != Old.Modified || B.ReadOnly != Old.ReadOnly;
}

VOID Redraw (VOID) {
  const FILE_BUFFER_RECORD &B = gFileBuffer, &Old = gFileBufferBackup;
  gBS->Stall (kPassStallMicroseconds);
  if (gEditFirstDraw || TitleChanged ()) {
    TitleBarRefresh ();
    // Drawing the title moves the console's cursor, which has to go back to its place in the text.
    FileBufferRestorePosition ();
  }
  BOOLEAN SamePlace = B.Cursor.Row == Old.Cursor.Row && B.Cursor.Column == Old.Cursor.Column &&
                      B.InsertMode == Old.InsertMode;
  // The status bar shows the row, the column and the insert mode, so a change in one of them, or a
  // new status text, calls for drawing it.
  if (!SamePlace || gEditFirstDraw || StatusBarGetRefresh ()) {
    StatusBarSetRefresh ();
    StatusRefresh ();
  }
  FileBufferRefresh ();
  gEditFirstDraw = FALSE;
}

EFI_STATUS MainLoop (VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  while (!mEditor.ExitRequested && Status != EFI_OUT_OF_RESOURCES) {
    gEditMouseAction = FALSE;
    // Taken before any input, since Redraw and TitleChanged find this pass's changes by comparing
    // with it.
    if (EFI_ERROR (FileBufferBackup ())) {
      return EFI_OUT_OF_RESOURCES;
    }
    MousePass ();
    EditorKeyPass (mEditor.Keyboard, KeyHandle, &gEditRedrawMouse, &Status);
    if (Status == EFI_OUT_OF_RESOURCES) {
      break;
    }
    Redraw ();
  }
  return Status;
}

// ---- Start and end -------------------------------------------------------------

// Sets the parts up; the message id of the part that failed, or 0.
EFI_STRING_ID Start (EFI_STATUS *Status) {
  TEXT_MAIN_EDITOR &E = mEditor;
  // Module state outlives a run, so each start clears it. ClipLine is overwritten without being
  // freed, which relies on Cleanup having ended the run before.
  E = TEXT_MAIN_EDITOR{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // The table has to be filled before EditorScreenStart receives it.
  ControlKeysFill ();
  const EFI_STRING_ID kMessages[] = {0, STR_EDIT_INIT_TITLE, STR_EDIT_INIT_MENU, STR_EDIT_INIT_STATUS};
  EFI_STRING_ID Failed = EditorScreenStart (&E, u"UEFI EDIT", kMenuItems, mControlKeys, kMessages, Status);
  gEditHasMouse = E.Mouse != NULL;
  if (EFI_ERROR (*Status)) {
    return Failed;
  }
  // Needs the screen size that EditorScreenStart has put into E, so it comes after it.
  if (EFI_ERROR (*Status = FileBufferInit (E.Columns, E.Rows))) {
    return STR_EDIT_INIT_BUFFER;
  }
  Out->ClearScreen (Out);
  Out->EnableCursor (Out, TRUE);
  gEditFirstDraw = TRUE;
  return 0;
}

// Also runs after a Start that failed part-way, so it must cope with parts that were never set up.
VOID Cleanup (VOID) {
  EditorBarsCleanup ();
  FileBufferCleanup ();
  // The clip line is not on the buffer's list, so cleaning up the buffer does not free it.
  TextLineFree (mEditor.ClipLine);
  mEditor.ClipLine = NULL;
  gEditHasMouse = FALSE;
  EditorConsoleClose (&mEditor.Console);
}

}  // namespace

VOID TextEditorRun (const CHAR16 *FileName) {
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STRING_ID Failed = Start (&Status);
  BOOLEAN Started = !EFI_ERROR (Status);
  if (!Started) {
    if (Failed != 0) {
      DEBUG1_PRINT (Failed);
    }
    Cleanup ();
    gST->ConOut->EnableCursor (gST->ConOut, TRUE);
    DEBUG1_PRINT (STR_EDIT_INIT_FAILED);
    return;
  }
  // Without a FileName the default name from FileBufferInit stays, and the read below starts an
  // empty buffer if no such file exists.
  if (FileName != NULL && EFI_ERROR (Status = FileBufferSetFileName (FileName))) {
    StatusBarSetStatusString (Status == EFI_INVALID_PARAMETER ? u"Invalid File Name" : u"");
  } else {
    CHAR16 *Name = EditorCopyOf (gFileBuffer.FileName);
    Status = Name == NULL ? EFI_OUT_OF_RESOURCES : FileBufferRead (Name, FALSE);
    if (Name != NULL) {
      PoolFree (Name);
    }
  }
  // A first file that cannot be loaded skips the loop; the editor closes and the reason is printed
  // below.
  if (!EFI_ERROR (Status)) {
    gEditRedrawAll = TRUE;
    Redraw ();
    Status = MainLoop ();
  }
  // What the status bar said is what the person is told after the screen
  // is cleared.
  CHAR16 *Kept = EditorStatusKeep (Status);
  // Ends the status bar, so its text had to be copied into Kept first; the messages below are
  // printed once the console is given back.
  Cleanup ();
  if (Status == EFI_OUT_OF_RESOURCES) {
    DEBUG1_PRINT (STR_GEN_OUT_MEM, u"edit");
  } else if (EFI_ERROR (Status)) {
    if (Kept != NULL) {
      DEBUG1_PRINT (STR_EDIT_ERROR, Kept);
    } else {
      DEBUG1_PRINT (STR_EDIT_UNKNOWN_ERROR);
    }
  }
  if (Kept != NULL) {
    PoolFree (Kept);
  }
}
