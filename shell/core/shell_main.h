// The shell's body: start-up (its options, the protocols it publishes, the
// maps and built-in variables, the break and halt keys), the start-up
// script or the given command, the prompt loop, and the clean-up that runs
// on every path.
#pragma once

#include "protocol/simple_text_in_ex.h"
#include "uefi/uefi.h"

// The image options, bits 0 to 9.
enum SHELL_OPTION_BIT : UINT16 {
  ShellOptionStartup = 1u << 0,
  ShellOptionNoStartup = 1u << 1,
  ShellOptionNoConsoleOut = 1u << 2,
  ShellOptionNoConsoleIn = 1u << 3,
  ShellOptionNoInterrupt = 1u << 4,
  ShellOptionNoMap = 1u << 5,
  ShellOptionNoVersion = 1u << 6,
  ShellOptionDelay = 1u << 7,
  ShellOptionExit = 1u << 8,
  ShellOptionNoNest = 1u << 9,
};

// What the console logger and the line editor bring when they are linked;
// a NULL member is a shell without that part.
struct SHELL_CONSOLE_SEAMS {
  // Puts the logger in front of the console output (ScreenCount screens of
  // history) and takes it away again.
  EFI_STATUS (*LoggerInstall) (UINTN ScreenCount);
  EFI_STATUS (*LoggerUninstall) (VOID);
  // Before each prompt: page break back to its start.
  VOID (*LoggerPageBreakReset) (VOID);
  // Ctrl-S: output waits until the next key.
  VOID (*HaltOutput) (VOID);
};
extern SHELL_CONSOLE_SEAMS gShellConsoleSeams;

// The options of the running shell, for the parts that ask.
extern UINT16 gShellOptions;

EFI_STATUS ShellMain (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Ctrl-C signals the shell protocol's ExecutionBreak, Ctrl-S halts output.
EFI_STATUS EFIAPI ShellKeyNotify (EFI_KEY_DATA *KeyData);
