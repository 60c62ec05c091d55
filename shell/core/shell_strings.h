// The shell's own messages: the prompt, the start-up banner and countdown,
// and what the executor reports, as one string package registered at start.
#pragma once

#include "protocol/hii_database.h"
#include "uefi/uefi.h"

inline constexpr EFI_GUID ShellPackageListGuid = {0x3E2C61B7, 0x94D0, 0x4F1A, {0x8B, 0x5E, 0x17, 0xC2, 0x6A, 0x40, 0xD9, 0x83}};

enum SHELL_STRING_ID : EFI_STRING_ID {
  STR_SHELL_PROMPT = 2,            // "%E%s\> %N"
  STR_GEN_PARAM_INV = 3,           // the argument is incorrect
  STR_SHELL_SHELL = 4,             // "%EShell> %N"
  STR_SHELL_STARTUP_QUESTION = 5,  // the countdown
  STR_SHELL_NOT_FOUND = 8,         // not recognized as a command
  STR_SHELL_CRLF = 9,
  STR_SHELL_ERROR = 10,         // "Command Error Status"
  STR_SHELL_ERROR_SCRIPT = 11,  // "Script Error Status ... (line number)"
  STR_SHELL_INVALID_MAPPING = 12,
  STR_SHELL_INVALID_SPLIT = 13,
  STR_SHELL_INVALID_REDIR = 14,
  STR_SHELL_REDUNDA_REDIR = 15,
  STR_VER_OUTPUT_MAIN_SHELL = 16,
  STR_VER_OUTPUT_MAIN_SUPPLIER = 17,
  STR_VER_OUTPUT_MAIN_UEFI = 18,
  STR_SHELL_NO_IN_EX = 19,
  STR_SHELL_IMAGE_NOT_APP = 20,
};

// The package's handle, NULL while not registered.
extern EFI_HII_HANDLE gShellHiiHandle;

// Adds the package under ImageHandle.  EFI_NOT_STARTED when it cannot be.
EFI_STATUS ShellStringsRegister (EFI_HANDLE ImageHandle);
VOID ShellStringsUnregister (VOID);

// The prompt: "cwd" and "\> " when there is a current directory, else
// "Shell> ".
VOID ShellPromptPrint (VOID);
