// Strings and forms from declarative tables: each image keeps its message
// texts in one constexpr table of {id, language, text} rows and its forms
// in one table of opcode rows, and turns both into package arrays at entry
// for HiiPackagesRegister.
//
//   constexpr HII_STRING_DEFINITION kStrings[] = {
//     {1, "en-US", u"English"},
//     {STR_TITLE, "en-US", u"Network Device List"},
//     {1, "fr-FR", u"Francais"},
//     {STR_TITLE, "fr-FR", u"Liste des interfaces"},
//   };
//   mHiiHandle = HiiStringTableRegister (&kPackageListGuid, ImageHandle, kStrings);
#pragma once

#include "foundation/hii/hii_lib.h"

// ---- strings ------------------------------------------------------------------

struct HII_STRING_DEFINITION {
  EFI_STRING_ID Id;       // from 1; id 1 of a language names the language
  const CHAR8 *Language;  // RFC 4646 code
  const CHAR16 *Text;
};

// A package array (32-bit length, then one string package per language in
// the order the languages first appear) holding every row: ids without a
// text in a language are skipped there.  A pool block the caller frees;
// NULL when memory runs out or a package would pass 24 bits of length.
UINT8 *HiiStringPackagesBuild (const HII_STRING_DEFINITION *Table, UINTN Count);

// Builds the string packages and registers them as one package list.
EFI_HII_HANDLE HiiStringTableRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                       const HII_STRING_DEFINITION *Table, UINTN Count);
template <UINTN N>
EFI_HII_HANDLE HiiStringTableRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                       const HII_STRING_DEFINITION (&Table)[N]) {
  return HiiStringTableRegister (PackageListGuid, DeviceHandle, Table, N);
}

// ---- forms ----------------------------------------------------------------------

enum HII_FORM_ROW_KIND : UINT8 {
  HiiRowFormSet,       // Guid, Prompt (title), Help, List/Count: class GUIDs; opens a scope
  HiiRowForm,          // Id (form id), Prompt (title); opens a scope
  HiiRowVarStore,      // Id (store id), Guid, Maximum (size), Name
  HiiRowVarStoreEfi,   // Id, Guid, Minimum (attributes), Maximum (size), Name
  HiiRowNameValue,     // Id, Guid
  HiiRowDefaultStore,  // Prompt (name), Id (default id)
  HiiRowSubtitle,      // Prompt, Help, Flags; Type 1 opens a scope
  HiiRowText,          // Prompt, Help, Offset (second text)
  HiiRowGoto,          // Offset (form id), Prompt, Help, QuestionFlags, Id (question id)
  HiiRowGotoEx,        // as Goto, with Guid (form set) and Minimum (device-path string)
  HiiRowAction,        // Id, Prompt, Help, QuestionFlags, Offset (configuration string)
  HiiRowCheckBox,      // Id, VarStoreId, Offset, Prompt, Help, QuestionFlags, Flags
  HiiRowNumeric,       // Id, VarStoreId, Offset, Prompt, Help, QuestionFlags, Flags, Minimum, Maximum
  HiiRowOneOf,         // Id, VarStoreId, Offset, Prompt, Help, QuestionFlags, Flags
  HiiRowOrderedList,   // as OneOf, with Maximum (containers)
  HiiRowString,        // Id, VarStoreId, Offset, Prompt, Help, QuestionFlags, Flags, Minimum, Maximum
  HiiRowPassword,      // Id, VarStoreId, Offset, Prompt, Help, QuestionFlags, Minimum, Maximum
  HiiRowOption,        // Prompt (option text), Flags, Type, Minimum (value)
  HiiRowDefault,       // Id (default id), Type, Minimum (value)
  HiiRowLabel,         // Id (label number)
  HiiRowClass,         // Id (the form set's class), as an extension opcode
  HiiRowSubClass,      // Id (the form set's subclass), as an extension opcode
  HiiRowSuppressIf,    // opens a scope: an expression, the statements, an End row
  HiiRowGrayOutIf,
  HiiRowDisableIf,
  HiiRowTrue,
  HiiRowFalse,
  HiiRowEqIdVal,       // Id (question id), Offset (value)
  HiiRowEqIdValList,   // Id, List/Count: UINT16 values
  HiiRowAnd,
  HiiRowOr,
  HiiRowNot,
  HiiRowEnd,
};

// One opcode.  A question row takes the Option rows (one-of and ordered
// list) and Default rows that follow it into its own scope and closes it;
// every other scope is closed by an End row.
// Fields a row does not name are 0.
struct HII_FORM_ROW {
  HII_FORM_ROW_KIND Kind;
  UINT16 Id = 0;
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 Offset = 0;
  UINT8 QuestionFlags = 0;
  UINT8 Flags = 0;
  UINT8 Type = 0;
  UINT64 Minimum = 0;
  UINT64 Maximum = 0;
  const EFI_GUID *Guid = NULL;
  const CHAR8 *Name = NULL;
  const VOID *List = NULL;
  UINTN Count = 0;
};

// Appends the rows' opcodes to a handle; FALSE when a row cannot be built.
BOOLEAN HiiFormRowsAppend (HII_OPCODE_HANDLE OpCodeHandle, const HII_FORM_ROW *Rows, UINTN Count);

// A package array holding one forms package of the rows (HiiFormsPackageBuild).
UINT8 *HiiFormsPackageFromRows (const HII_FORM_ROW *Rows, UINTN Count);
template <UINTN N>
UINT8 *HiiFormsPackageFromRows (const HII_FORM_ROW (&Rows)[N]) {
  return HiiFormsPackageFromRows (Rows, N);
}
