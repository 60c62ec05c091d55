// The file directory lookup, through whichever transport the image has.
#include "pei/platform/fw_cfg.h"

#include "foundation/base/arith.h"
#include "foundation/debug/debug.h"

namespace {

// Every key a selector can name: a directory claiming more entries than
// that is malformed, and reading on would only read zeros for a very long
// time.
constexpr UINT32 kMaxDirectoryEntries = 0x4000;

UINT16 ByteSwap16 (UINT16 Value) { return (UINT16) ((Value >> 8) | (Value << 8)); }

// Name against one entry's name field: equal up to and including Name's
// NUL, never reading past the field.  An entry name without a NUL in its 56
// bytes so matches no name of 56 characters or more.
BOOLEAN NameMatches (const CHAR8 *Name, const CHAR8 (&Field)[FW_CFG_FILE_NAME_SIZE]) {
  for (UINTN Index = 0; Index < FW_CFG_FILE_NAME_SIZE; ++Index) {
    if (Name[Index] != Field[Index]) {
      return FALSE;
    }
    if (Name[Index] == '\0') {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS QemuFwCfgLocateItem (const QEMU_FW_CFG_TRANSPORT &Transport, const CHAR8 *Name, UINT16 *Key,
                                UINTN *Size) {
  Transport.SetSelector (FW_CFG_ITEM_FILE_DIR);
  UINT32 Count = 0;
  Transport.ReadData (sizeof (Count), &Count);
  Count = ByteSwap32 (Count);
  if (Count > kMaxDirectoryEntries) {
    DEBUG ((DEBUG_ERROR, "%a: directory claims %u entries, reading the first %u\n", "QemuFwCfgLocateItem", Count,
            kMaxDirectoryEntries));
    Count = kMaxDirectoryEntries;
  }
  for (UINT32 Index = 0; Index < Count; ++Index) {
    FW_CFG_FILE Entry;
    Transport.ReadData (sizeof (Entry.Size), &Entry.Size);
    Transport.ReadData (sizeof (Entry.Select), &Entry.Select);
    Transport.ReadData (sizeof (Entry.Reserved), &Entry.Reserved);
    Transport.ReadData (sizeof (Entry.Name), Entry.Name);
    if (NameMatches (Name, Entry.Name)) {
      *Key = ByteSwap16 (Entry.Select);
      *Size = ByteSwap32 (Entry.Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
