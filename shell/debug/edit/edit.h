// The edit command and its main editor: the key and mouse loop over the
// file buffer and the commands (go to line, save, exit, search, search and
// replace, cut and paste a line, open a file, switch the file type, help).
#pragma once

#include "shell/debug/debug1/debug1.h"

SHELL_STATUS EFIAPI EditCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Starts the editor on FileName (NULL: a new NewFile<n>.txt), runs it
// until it exits and cleans up; what went wrong is printed.
VOID TextEditorRun (const CHAR16 *FileName);
