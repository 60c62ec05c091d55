// What both editors' main loops share beyond the bars: questions on the
// prompt bar, the pointer and its movement in cells, and file-name
// comparison.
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
VOID EditorBarsCleanup (VOID);
