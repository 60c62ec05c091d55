// What setvar and dmpstore share: the vendor-GUID argument, reading a
// variable whole, and the attribute text.
#pragma once

#include "uefi/uefi.h"

// A "-guid" value: exactly 36 characters in the 8-4-4-4-12 form.
BOOLEAN VariableGuidParse (const CHAR16 *Text, EFI_GUID *Guid);

// Reads a variable into a new pool buffer (*Data, which the caller frees;
// NULL for an empty value), with a size query first.  Any failure leaves
// *Data NULL and is returned.
EFI_STATUS VariableRead (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, VOID **Data, UINTN *Size);

// "NV+RT+BS" and so on; "Invalid" when no known bit is set.  Pool, or NULL.
CHAR16 *VariableAttributeText (UINT32 Attributes);

// Fills the buffer with one data word's bytes (the text after "="), or
// reports the size it needs with EFI_BUFFER_TOO_SMALL when the buffer is
// missing or short (a word of no bytes needs no buffer).  EFI_INVALID_PARAMETER
// for a malformed word.
EFI_STATUS SetVarDataParse (const CHAR16 *Text, UINTN *Size, VOID *Buffer);
