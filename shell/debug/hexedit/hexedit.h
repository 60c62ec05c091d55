// The hexedit command and its main editor: the key and mouse loop over the
// buffer, the commands (go to offset, save, exit, select, cut, paste, open
// a file, a disk range or a memory range, help) and the clipboard.
#pragma once

#include "shell/debug/debug1/debug1.h"

SHELL_STATUS EFIAPI HexEditCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// What the command line asked the editor to open.
struct HEX_EDIT_REQUEST {
  UINTN Kind;            // kHexSourceFile, kHexSourceDisk or kHexSourceMemory
  const CHAR16 *Name;    // the file name, or the disk's mapping name
  UINT64 Offset;         // first block, or memory address
  UINTN Size;            // blocks, or bytes
};

// Starts the editor on the request, runs it until it exits and cleans up.
// EFI_SUCCESS after a normal exit; an error when it could not start, could
// not read its first buffer or ran out of memory (the message is printed).
EFI_STATUS HexEditorRun (const HEX_EDIT_REQUEST &Request);
