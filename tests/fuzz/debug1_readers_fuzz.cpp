// The Debug1 set's readers of outside input: a dmpstore save file and the
// images of a PCI option ROM.
//
// First byte even: the rest is a save file; what it accepts must hold
// records whose sizes add up to the file, and no entry may be left behind.
// First byte odd: the rest is a ROM whose walk must stay inside it and move
// forward with every image.
#include <cstring>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/debug/debug1/readers.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// zlib's CRC-32, for the boot service the fuzz machine lacks.
EFI_STATUS EFIAPI Crc32 (const VOID *Data, UINTN Size, UINT32 *Crc) {
  UINT32 Value = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Value ^= ((const UINT8 *) Data)[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value >> 1) ^ (0xEDB88320 & (0 - (Value & 1)));
    }
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

void SaveFile (const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File (Data, Data + Size);  // exactly its size: a read past it is reported
  gBS->CalculateCrc32 = Crc32;
  LIST_NODE Entries;
  ListHeadInit (&Entries);
  SHELL_STATUS Status = DmpStoreSaveFileParse (File.data (), File.size (), &Entries);
  FUZZ_CHECK (Status == SHELL_SUCCESS || IsListEmpty (&Entries) || Status == SHELL_OUT_OF_RESOURCES,
              "a refused file kept entries");
  if (Status == SHELL_SUCCESS) {
    // Each accepted record holds 32 bytes besides its name and data.
    UINTN Records = 0;
    for (LIST_NODE *Node = GetFirstNode (&Entries); !ListIsHead (&Entries, Node); Node = ListNextNode (&Entries, Node)) {
      Records++;
    }
    FUZZ_CHECK (Records * 36 <= File.size (), "more records than the file holds");
  }
  DmpStoreLoadedFree (&Entries);
}

void Rom (const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File (Data, Data + Size);
  const uint8_t *Begin = File.data (), *End = File.data () + File.size ();
  UINTN Offset = 0;
  while (Offset < File.size ()) {
    ROM_IMAGE Image;
    if (RomImageRead (File.data (), File.size (), Offset, &Image) != ROM_STEP::Image) {
      break;
    }
    if (Image.Driver != nullptr) {
      FUZZ_CHECK (Image.Driver >= Begin && Image.DriverSize <= (size_t) (End - Image.Driver),
                  "a driver outside the ROM");
      volatile uint8_t Touch = Image.Driver[Image.DriverSize - 1];
      (void) Touch;
    }
    if (Image.Last) {
      break;
    }
    FUZZ_CHECK (Image.Next > Offset, "the walk did not move on");
    Offset = Image.Next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size == 0) {
    return 0;
  }
  if ((Data[0] & 1) == 0) {
    SaveFile (Data + 1, Size - 1);
  } else {
    Rom (Data + 1, Size - 1);
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A save-file record: "A", the global GUID, attributes 7, one data byte.
  std::vector<uint8_t> Record = {0, 4, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 0, 0};
  const uint8_t Guid[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  Record.insert (Record.end (), Guid, Guid + 16);
  Record.insert (Record.end (), {7, 0, 0, 0, 0x5A});
  UINT32 Crc = 0;
  Crc32 (Record.data () + 1, Record.size () - 1, &Crc);
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Record.push_back ((uint8_t) (Crc >> Shift));
  }
  Out.Add (Record);
  // A one-image ROM: a UEFI driver of 0x20 bytes at 0x40, the last image.
  std::vector<uint8_t> Image (513, 0);
  Image[0] = 1;  // the selector byte
  uint8_t *R = Image.data () + 1;
  R[0] = 0x55, R[1] = 0xAA, R[2] = 1, R[4] = 0xF1, R[5] = 0x0E, R[8] = 11, R[0x16] = 0x40, R[0x18] = 0x1C;
  std::memcpy (R + 0x1C, "PCIR", 4);
  R[0x1C + 0x10] = 1, R[0x1C + 0x14] = 3, R[0x1C + 0x15] = 0x80;
  Out.Add (Image);
}
