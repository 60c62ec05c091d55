// The screen parts both full-screen editors share: the title bar on the
// first row, the status bar on the last, the prompt bar that borrows the
// last row to read an answer, the key dispatch of the menu, the help
// screen, and the row and file-name helpers.
//
// One editor runs at a time, so each part is module state with an init,
// its operations and a cleanup that frees what it owns.  Rows and columns
// given here are 1-based; MaxColumn and MaxRow are the mode's size.
#pragma once

#include "protocol/hii_package.h"
#include "protocol/simple_text_in_ex.h"
#include "uefi/uefi.h"

// What the title bar says about the buffer.
enum EDITOR_FILE_TYPE : UINTN {
  EditorFileNone = 0,
  EditorFileAscii = 1,
  EditorFileUnicode = 2,
  EditorFileDisk = 3,
  EditorFileMemory = 4,
  EditorFileHexFile = 5,
};

typedef EFI_STATUS (*EDITOR_COMMAND) (VOID);

// A menu row; the table ends with a row whose Function is NULL.
struct EDITOR_MENU_ITEM {
  EFI_STRING_ID NameToken;
  EFI_STRING_ID FunctionKeyToken;  // its label, "F1" .. "F12"
  EDITOR_COMMAND Function;
};

// Control-key commands by control code: 0 unused, 1 = Ctrl-A .. 26 = Ctrl-Z.
constexpr UINTN kEditorControlKeys = 27;

// The all-ones position the status bar shows without row and column.
constexpr UINTN kEditorNoPosition = (UINTN) -1;

// Writes spaces over Row in pieces of at most 199 characters; on the last
// row one fewer, so that the console does not scroll.
VOID EditorClearLine (UINTN Row, UINTN MaxColumn, UINTN MaxRow);

// A usable file name: 1..255 characters after the last '\' or ':', and no
// control character or one of "*/<>?| anywhere.
BOOLEAN EditorIsValidFileName (const CHAR16 *Name);

// A pool copy of the first "NewFile%d.<Extension>" that does not exist;
// NULL when pool runs out or no free name is found.
CHAR16 *EditorGetDefaultFileName (const CHAR16 *Extension);

// Title bar.
EFI_STATUS MainTitleBarInit (const CHAR16 *Title);
VOID MainTitleBarCleanup (VOID);
EFI_STATUS MainTitleBarRefresh (const CHAR16 *FileName, UINTN FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                                UINTN MaxColumn, UINTN MaxRow, UINTN Offset, UINTN Size);

// Status bar.
EFI_STATUS StatusBarInit (VOID);
VOID StatusBarCleanup (VOID);
EFI_STATUS StatusBarSetStatusString (const CHAR16 *Text);
const CHAR16 *StatusBarGetString (VOID);
VOID StatusBarSetRefresh (VOID);
BOOLEAN StatusBarGetRefresh (VOID);
EFI_STATUS StatusBarRefresh (UINTN MaxRow, UINTN MaxColumn, UINTN FileRow, UINTN FileColumn, BOOLEAN InsertMode);

// Prompt bar.  A prompt containing "Yes/No" takes one key, not echoed.
VOID PromptBarInit (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx);
VOID PromptBarCleanup (VOID);
EFI_STATUS PromptBarSetPrompt (const CHAR16 *Prompt);
EFI_STATUS PromptBarSetStringSize (UINTN Limit);
// EFI_SUCCESS on Enter (or the one key), EFI_NOT_READY on Esc.
EFI_STATUS PromptBarRefresh (UINTN MaxRow, UINTN MaxColumn);
const CHAR16 *PromptBarGetString (VOID);

// Menu.
EFI_STATUS MainMenuInit (const EDITOR_MENU_ITEM *Items, const EDITOR_COMMAND *ControlKeys);
VOID MainMenuCleanup (VOID);
// Runs the item labelled with the key; an unbound key sets the status
// "Unknown Command".  Both succeed unless the command fails.
EFI_STATUS MainMenuDispatchFunctionKey (const EFI_INPUT_KEY *Key);
// EFI_NOT_FOUND when the key is no control key or its entry is empty;
// otherwise the command ran and gave *CommandStatus (when asked for).
EFI_STATUS MainMenuDispatchControlKey (const EFI_KEY_DATA *Key, EFI_STATUS *CommandStatus = NULL);
// The control code of Key (1..26), or 0 when it is none.
UINTN EditorControlCode (const EFI_KEY_DATA *Key);

// Prints the listed strings of the set's package from row 2, waits for
// Ctrl-W, then runs FullRefresh.
EFI_STATUS EditorHelpShow (const EFI_STRING_ID *Ids, UINTN Count, EDITOR_COMMAND FullRefresh);

// The two editors' help lists.
extern const EFI_STRING_ID gEditHelpIds[];
extern const UINTN gEditHelpIdCount;
extern const EFI_STRING_ID gHexEditHelpIds[];
extern const UINTN gHexEditHelpIdCount;
