// The console logger: a text output the shell puts in front of the real
// console.  It keeps the last screens of output (characters and colours)
// for scroll-back from the line editor, stops after each screenful while
// page break is on, honours the Ctrl-S pause, and after a Q answer at a
// page-break prompt refuses the running command's output.
//
// Callers of the logger's Mode see the real console's record: cursor rows
// are screen rows.  The logger's own writing position in the history is
// HistoryMode, whose CursorRow counts history rows.
#pragma once

#include "protocol/simple_text_out.h"
#include "uefi/uefi.h"

#define CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE SIGNATURE_32 ('c', 'o', 'P', 'D')

struct CONSOLE_LOGGER_PRIVATE_DATA {
  UINT64 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerTextOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;
  EFI_HANDLE OldConOutHandle;
  UINTN ScreenCount;
  // RowsPerScreen x ScreenCount rows of ColumnsPerScreen + 2 characters; the
  // last two of each row stay zero.  The rows form a ring: history row R is
  // stored at ring row (RingStart + R) modulo the row count, so dropping
  // the oldest row moves nothing.
  CHAR16 *Buffer;
  UINTN BufferSize;
  UINTN OriginalStartRow;  // history row at the top of the live screen
  UINTN CurrentStartRow;   // history row at the top of the display now
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  UINT32 *Attributes;  // one per cell, in the same ring order
  UINTN AttribSize;
  SIMPLE_TEXT_OUTPUT_MODE HistoryMode;
  BOOLEAN OutputEnabled;
  UINTN LinesSincePause;
  UINTN RingStart;
};

// The shell's logger once installed, else NULL.
extern CONSOLE_LOGGER_PRIVATE_DATA *gShellConsoleInfo;
// Set by the Ctrl-S key notification; the next output waits for a key.
extern volatile BOOLEAN gShellHaltOutput;

// The page-break prompt is string 7 of the shell's package, whose handle is
// the line-editor settings' (gShellLineEditor.HiiHandle).
//
// Installs a logger keeping ScreenCount screens on the image handle and
// makes it the system table's console output (the table's CRC updated).
// On failure nothing is kept and *ConsoleInfo is NULL.
EFI_STATUS ConsoleLoggerInstall (UINTN ScreenCount, CONSOLE_LOGGER_PRIVATE_DATA **ConsoleInfo);
// Puts the real console back into the system table, uninstalls the
// logger and frees it.
EFI_STATUS ConsoleLoggerUninstall (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);

// Empties the history for the console's current mode.
// EFI_OUT_OF_RESOURCES (and no history) when pool runs out.
EFI_STATUS LoggerBuffersReset (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Scrolls the display half a screen: towards the live screen (Forward,
// Page Down) or back into the history (Page Up).
EFI_STATUS LoggerHistoryShow (BOOLEAN Forward, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Back to the live screen when the history is shown.
EFI_STATUS LoggerHistoryLeave (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Draws the rows from CurrentStartRow on the real console.
EFI_STATUS LoggerScreenRedraw (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
// Before each command line: output enabled again, no rows counted.
VOID LoggerPageBreakReset (CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo);
