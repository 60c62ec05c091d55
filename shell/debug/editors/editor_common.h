// What both editors' main loops share beyond the bars: questions on the
// prompt bar (the save-as question among them), the pointer and its
// movement in cells, the key dispatch, start-up, and file-name comparison.
#pragma once

#include "protocol/simple_pointer.h"
#include "protocol/simple_text_in_ex.h"
#include "shell/debug/editors/editor_bars.h"
#include "uefi/uefi.h"

// Asks Prompt with room for Limit characters on the last row.
// EFI_NOT_READY when the person pressed Esc.
EFI_STATUS EditorAsk (const CHAR16 *Prompt, UINTN Limit, UINTN Rows, UINTN Columns);

// A question answered by one of the letters of Keys (upper case; the
// lower case counts too); other keys ask again.  *Choice is the letter,
// or 0 after Esc.
EFI_STATUS EditorAskKey (const CHAR16 *Prompt, const CHAR16 *Keys, UINTN Rows, UINTN Columns, CHAR16 *Choice);

// The pointer on the console's input handle, or else on the first handle
// that has one; NULL when there is none.
EFI_SIMPLE_POINTER_PROTOCOL *EditorPointerFind (VOID);

// Moves a mouse coordinate by the counts Remainder has gathered; the part
// too small for a whole cell stays in Remainder.  An axis the device does
// not report (resolution 0) does not move.
UINTN EditorMouseAxisMove (UINTN Position, INT32 &Remainder, INT32 Movement, UINTN Cells, UINT64 Resolution);

// File names compare without regard to case, as the file system does.
BOOLEAN EditorSameName (const CHAR16 *A, const CHAR16 *B);

// The console as an editor finds and leaves it: the mode and attribute in
// force at start, the mode's size, the keyboard.
struct EDITOR_CONSOLE {
  UINTN StartAttribute;
  INT32 StartMode;
  UINTN Columns;
  UINTN Rows;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard;
};

// What both main loops keep of the screen, the keyboard and the pointer;
// each editor's record starts with it.
struct EDITOR_SCREEN {
  EDITOR_CONSOLE Console;
  UINTN Columns;
  UINTN Rows;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard;
  EFI_SIMPLE_POINTER_PROTOCOL *Mouse;
  INT32 MouseRemainderX;
  INT32 MouseRemainderY;
  BOOLEAN ExitRequested;
};

// A pool copy of Text, or NULL (Text NULL, or out of resources).
CHAR16 *EditorCopyOf (const CHAR16 *Text);

// Where a save goes before the file already there is looked at: nowhere
// (an invalid name, or the current file while it is read-only; the status
// bar says which), over the current file, or to another name.
enum EDITOR_SAVE_TARGET { EditorSaveRefused, EditorSaveCurrent, EditorSaveOther };

// Asks "File to Save: [Current]" (the prompt cut to 50 characters) for a
// name of at most Limit characters and says where the save goes.  *Name is
// a pool copy of the answer, or of Current when the answer is empty; it
// stays NULL after Esc (with EFI_SUCCESS) and on failure.  ReadOnly: the
// current file is.
EFI_STATUS EditorAskSaveTarget (const CHAR16 *Current, BOOLEAN ReadOnly, UINTN Limit, UINTN Rows, UINTN Columns,
                                CHAR16 **Name, EDITOR_SAVE_TARGET *Target);

// Moves the pointer's cell (*Column, *Row) by State's movement, the column
// kept within ColumnLow..ColumnHigh and the row within the text area (rows
// 2 to Rows - 1).  Screen->Mouse is not NULL.
VOID EditorMouseCursorMove (EDITOR_SCREEN *Screen, const EFI_SIMPLE_POINTER_STATE &State, UINTN ColumnLow,
                            UINTN ColumnHigh, UINTN *Column, UINTN *Row);

// One key: the menu's control keys first, then characters (Character),
// the movement keys up to Page Down (Movement) and the function keys (the
// menu).  A key with another shift state, or another scan code, is an
// "Unknown Command"; the shifted one sets *RedrawMouse FALSE, and the other
// one too when OtherScanHidesMouse.
EFI_STATUS EditorKeyDispatch (const EFI_KEY_DATA &Key, EFI_STATUS (*Character) (CHAR16 C),
                              EFI_STATUS (*Movement) (const EFI_INPUT_KEY &Key), BOOLEAN *RedrawMouse,
                              BOOLEAN OtherScanHidesMouse);

// A pool copy of the status bar's text, for the person to read once the
// screen is cleared; NULL when it says nothing or Status is out of
// resources.
CHAR16 *EditorStatusKeep (EFI_STATUS Status);

// Fills Console from the console in force; fails when the console input
// has no extended text input.
EFI_STATUS EditorConsoleOpen (EDITOR_CONSOLE *Console);
// Puts the mode and attribute back and clears the screen.
VOID EditorConsoleClose (const EDITOR_CONSOLE *Console);

// One key of the main loop, when one is waiting: *RedrawMouse is set and
// the status bar asked to refresh before Handle runs; an error of Handle
// other than out of resources that left no status text says
// "Disk Error. Try Again".  *Status is Handle's result (unchanged without
// a key).
VOID EditorKeyPass (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard, EFI_STATUS (*Handle) (const EFI_KEY_DATA &Key),
                    BOOLEAN *RedrawMouse, EFI_STATUS *Status);

// The bars an editor starts with: the title bar with Title, the menu with
// its tables, the status bar (empty, to be drawn) and the prompt bar on
// Keyboard.  EditorBarsNone, or the part that could not start (*Status
// says why).
enum EDITOR_BARS_PART { EditorBarsNone, EditorBarsTitle, EditorBarsMenu, EditorBarsStatus };
EDITOR_BARS_PART EditorBarsInit (const CHAR16 *Title, const EDITOR_MENU_ITEM *Items, const EDITOR_COMMAND *ControlKeys,
                               EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard, EFI_STATUS *Status);

// The start both editors share: the console into Screen (a zeroed record),
// the pointer, then the bars (ControlKeys already filled).  0, or
// Messages[part] for the bar that could not start (Messages has one id per
// EDITOR_BARS_PART, 0 first); *Status says why, also when the console has
// no extended text input.
EFI_STRING_ID EditorScreenStart (EDITOR_SCREEN *Screen, const CHAR16 *Title, const EDITOR_MENU_ITEM *Items,
                                 const EDITOR_COMMAND *ControlKeys, const EFI_STRING_ID *Messages, EFI_STATUS *Status);
VOID EditorBarsCleanup (VOID);
