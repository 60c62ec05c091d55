// Driver-model helpers: installing a driver binding with its component-name
// protocols, testing parent-child relations between handles, answering
// component-name requests from tables of (language list, name) rows, and
// the framed message box on the console with the display width of text.
#pragma once

#include "protocol/driver_binding.h"
#include "protocol/simple_text_in.h"
#include "uefi/uefi.h"

// ---- installation -------------------------------------------------------------

// Sets the binding's image and driver-binding handles and installs, in one
// call, the binding and the component-name protocols given (either may be
// NULL) on DriverBindingHandle, a new handle when NULL.  A failure is an
// assertion and is returned.
EFI_STATUS DriverModelInstall (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle,
                               const EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                               const EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
// The binding alone.
EFI_STATUS DriverModelInstall (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle);

// Removes what DriverModelInstall installed from the binding's handle.
EFI_STATUS DriverModelUninstall (EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                 const EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                 const EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// EFI_SUCCESS when ChildHandle has ProtocolGuid of ControllerHandle open by
// child controller, else EFI_UNSUPPORTED.
EFI_STATUS ChildHandleTest (EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID *ProtocolGuid);

// ---- component-name tables ------------------------------------------------------

// A row: a language list (RFC 4646 codes separated by ";", or ISO 639-2
// codes run together) and the name in those languages.  A table ends with
// a row whose Language is NULL.
struct EFI_UNICODE_STRING_TABLE {
  CHAR8 *Language;
  CHAR16 *UnicodeString;
};

// EFI_SUCCESS when one ";"-separated code of the list equals Language.
EFI_STATUS LanguageListContains (const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// The table's name for a supported language.
EFI_STATUS UnicodeStringLookup (const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const EFI_UNICODE_STRING_TABLE *UnicodeStringTable, CHAR16 **UnicodeString,
                                BOOLEAN Iso639Language);

// Adds a row of pool copies; EFI_ALREADY_STARTED when a row already answers
// the language.
EFI_STATUS UnicodeStringAdd (const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                             EFI_UNICODE_STRING_TABLE **UnicodeStringTable, const CHAR16 *UnicodeString,
                             BOOLEAN Iso639Language);

// Frees every row's texts and the table; NULL is accepted.
EFI_STATUS UnicodeStringTableFree (EFI_UNICODE_STRING_TABLE *UnicodeStringTable);

// ---- the console ------------------------------------------------------------------

// Characters between these markers take two columns.
#define WIDE_CHAR   0xFFF1
#define NARROW_CHAR 0xFFF0

// Twice the number of columns String takes (NULL: 0).  With LimitLen,
// counting stops once that value passes MaxWidth, in the same unit, and
// *Offset receives the index of the character that passed it; otherwise
// *Offset (when given) receives the length.
UINTN StringDisplayWidth (const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);

// Draws the lines (up to a NULL) centred in a frame of box characters in
// Attribute, shortening lines wider than the screen with "...", and
// restores the console's attribute and cursor.  With Key, waits for one key
// and returns it.
VOID EFIAPI ConsolePopUp (UINTN Attribute, EFI_INPUT_KEY *Key, ...);
