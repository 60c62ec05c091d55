// Shared pieces of the HII helpers' own files.
#pragma once

#include "foundation/hii/hii_lib.h"

// Fills a question header.
VOID HiiQuestionHeaderFill (EFI_IFR_QUESTION_HEADER &Question, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                            UINT8 QuestionFlags);

// Closes the scope OpCode (in OpCodeHandle) opened: appends Inner's and
// Defaults' opcodes (either may be NULL) and an END.  Returns the opcode's
// address after the appends, NULL when one of them failed.
UINT8 *HiiScopeClose (HII_OPCODE_HANDLE OpCodeHandle, UINT8 *OpCode, HII_OPCODE_HANDLE Inner,
                      HII_OPCODE_HANDLE Defaults);

// An exported copy of the handle's package list in pool (size in *Size);
// the database's status otherwise (EFI_OUT_OF_RESOURCES without memory).
EFI_STATUS HiiPackageListExport (EFI_HII_HANDLE Handle, UINT8 **List, UINTN *Size);
