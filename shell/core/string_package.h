// String packages built from tables: a command set's messages and help
// pages as {id, text} rows, turned into the package array HII registration
// takes.
#pragma once

#include "protocol/hii_database.h"
#include "uefi/types.h"

struct SHELL_STRING_ROW {
  EFI_STRING_ID Id;
  const CHAR16 *Text;
};

// A pool package array (its total length in the first 32 bits, then one
// string package of Language) holding the rows, which are in ascending id
// order and end with {0, NULL}; ids without a row are skipped (skip blocks),
// or with FillGaps hold empty strings.  NULL when pool runs out or the rows
// are out of order.
UINT8 *StringPackageArrayBuild (const SHELL_STRING_ROW *Rows, const CHAR8 *Language, BOOLEAN FillGaps = FALSE);

// Registers the rows as an "en-US" string package list.  Some platforms'
// HII databases take no skip blocks: when the package is refused, it is
// offered again with the gaps filled, under the same ids.  NULL when both are
// refused or pool runs out.
EFI_HII_HANDLE StringPackageRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE ImageHandle,
                                      const SHELL_STRING_ROW *Rows);
