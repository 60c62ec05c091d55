// Connects the console logger and the line editor to the shell's console
// seams (gShellConsoleSeams); the shell image calls it before ShellMain.
#pragma once

#include "uefi/uefi.h"

VOID ShellConsoleSeamsConnect (VOID);
