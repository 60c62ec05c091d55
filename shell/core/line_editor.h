// The line editor: standard input's Read.  Each read collects one line
// from the keyboard with in-place editing (insert and overwrite), a history
// of the last lines, F7 listing, TAB completion of file names and
// scroll-back through the console logger, echoing on the console.
#pragma once

#include "foundation/lists/lists.h"
#include "protocol/hii_database.h"
#include "protocol/simple_file_system.h"
#include "uefi/uefi.h"

#define LINE_EDITOR_HISTORY_MAX 32

// What persists between reads, for the shell's whole run.
struct SHELL_LINE_EDITOR_SETTINGS {
  LIST_NODE CommandHistory;   // LINE_EDITOR_HISTORY_ENTRY, oldest first
  BOOLEAN InsertMode;         // TRUE at start; the Insert key toggles it
  EFI_HII_HANDLE HiiHandle;   // the shell's strings: 6 and 7 are the prompts
  UINTN LogScreenCount;       // screens the console logger keeps
};

struct LINE_EDITOR_HISTORY_ENTRY {
  LIST_NODE Link;
  CHAR16 *Text;  // pool
};

extern SHELL_LINE_EDITOR_SETTINGS gShellLineEditor;

// Start of the shell: an empty history, insert mode, three screens kept,
// and the shell's string package.
VOID LineEditorSettingsInit (EFI_HII_HANDLE HiiHandle);
// End of the shell: the history freed.
VOID LineEditorSettingsFree (VOID);

// Standard input's Read: one line as UCS-2 without a terminator;
// *BufferSize becomes its length in bytes.  The line always has fewer
// characters than the buffer holds, so the buffer ends with a NUL.
//   EFI_BUFFER_TOO_SMALL  a buffer under 4 bytes (*BufferSize becomes 4)
//   other errors          the keyboard failed; the line is empty
EFI_STATUS EFIAPI LineEditor (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
