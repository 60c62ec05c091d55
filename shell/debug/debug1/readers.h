// The set's readers of outside input, on their own so that fuzz targets can
// drive them: the dmpstore save file and the images of a PCI option ROM.
#pragma once

#include "protocol/shell.h"
#include "uefi/uefi.h"

// Parses a whole save file into loaded entries at the end of Entries (a
// list head).  SHELL_VOLUME_CORRUPTED, with the list emptied, when any
// record is refused (short, sizes past the file, a bad name, a bad CRC);
// SHELL_OUT_OF_RESOURCES when pool runs out (entries made so far stay).
SHELL_STATUS DmpStoreSaveFileParse (const UINT8 *Bytes, UINTN Size, LIST_NODE *Entries);
// Frees every entry of such a list; their signatures are checked.
VOID DmpStoreLoadedFree (LIST_NODE *Entries);

// One image of an option ROM as read from its headers.
struct ROM_IMAGE {
  const UINT8 *Driver;  // a UEFI driver's bytes inside the ROM, or NULL
  UINTN DriverSize;
  BOOLEAN Compressed;
  BOOLEAN Last;         // the indicator's last-image bit
  UINTN Next;           // where the next image starts
};

enum class ROM_STEP : UINT8 {
  Image,    // *Image describes it
  Corrupt,  // no ROM signature at Offset
  Stop,     // headers that reach past the ROM or would not move the walk on
};

// Reads the image at Offset of a ROM of RomSize bytes; Next is always past
// Offset for an image that is not the last.
ROM_STEP RomImageRead (const VOID *Rom, UINTN RomSize, UINTN Offset, ROM_IMAGE *Image);

// Loads and starts every UEFI driver of the ROM, with messages naming
// FileName; EFI_SUCCESS once one started, else EFI_NOT_FOUND.
EFI_STATUS LoadPciRomImages (const CHAR16 *FileName, UINTN RomSize, const VOID *RomBar);
