// loadpcirom: loads and starts the UEFI driver images of PCI option ROM
// files, then connects every controller.
//
// A ROM file is outside input: every header field is read through a
// bounded reader, and an image that would reach past the file, or whose
// length would not move the walk forward, ends the walk of that file.
#include "base/byte_reader.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "protocol/decompress.h"
#include "shell/debug/debug1/debug1.h"
#include "shell/debug/debug1/readers.h"

namespace {

constexpr EFI_STRING_ID STR_LOADPCIROM_LOAD_RESULT = 582;
constexpr EFI_STRING_ID STR_LOADPCIROM_CORRUPT = 583;
constexpr EFI_STRING_ID STR_LOADPCIROM_LOAD_FAIL = 584;
constexpr EFI_STRING_ID STR_LOADPCIROM_START_FAIL = 585;

// The table ends with a NULL name entry, so new options go before it. LoadPciRomRun looks up -nc
// by the same spelling, so both places must change together.
const ParamItem kLoadPciRomParams[] = {{u"-nc", ParamFlag}, {NULL, ParamKindEnd}};

// Both signatures are compared with little-endian 16-bit reads, so 0xAA55 matches the file bytes
// 55 AA and 0x0EF1 matches F1 0E.
constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT16 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = SIGNATURE_32 ('P', 'C', 'I', 'R');
// RomImageRead demands that all 24 bytes lie inside the file, although the last field it uses, the
// indicator, sits at byte 21.
constexpr UINTN kPcirSize = 24;
// Reaches just past the 16-bit offset of the PCI data structure at 0x18, the last header field
// that RomImageRead needs.
constexpr UINTN kRomHeaderSize = 0x1A;

// Why the walk of a ROM file stopped early.
enum class ROM_REFUSAL : UINT8 {
  HeaderCut,       // fewer bytes than the image header holds
  BadPcirOffset,   // 0 or not a multiple of 4
  PcirPastEnd,
  BadPcirSignature,
  ImagePastEnd,
  EmptyImage,      // a length of 0 would walk the same image again
};

// The text is narrow, not CHAR16, because RomImageRead prints it with %a.
const char *RefusalText (ROM_REFUSAL Why) {
  switch (Why) {
    case ROM_REFUSAL::HeaderCut: return "image header cut short";
    case ROM_REFUSAL::BadPcirOffset: return "PCI data structure offset 0 or unaligned";
    case ROM_REFUSAL::PcirPastEnd: return "PCI data structure past the end of the file";
    case ROM_REFUSAL::BadPcirSignature: return "no PCIR signature";
    case ROM_REFUSAL::ImagePastEnd: return "image length past the end of the file";
    case ROM_REFUSAL::EmptyImage: return "image length 0 on an image that is not the last";
  }
  return "?";
}

// Decompresses a compression-type-1 image.  EFI_SUCCESS with a pool buffer.
EFI_STATUS Decompress (const UINT8 *Source, UINTN SourceSize, VOID **Output, UINT32 *OutputSize) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
  EFI_STATUS Status = gBS->LocateProtocol (&gEfiDecompressProtocolGuid, NULL, (VOID **) &Decompress);
  ASSERT_EFI_ERROR (Status);
  // The protocol takes 32-bit sizes, so a longer source is turned away before the casts below
  // could truncate it. The status is tested again here because the assertion may be compiled out.
  if (EFI_ERROR (Status) || SourceSize > MAX_UINT32) {
    return EFI_UNSUPPORTED;
  }
  UINT32 ScratchSize = 0;
  Status = Decompress->GetInfo (Decompress, Source, (UINT32) SourceSize, OutputSize, &ScratchSize);
  // A successful query that reports an output size of 0 becomes EFI_LOAD_ERROR, so the caller
  // never gets EFI_SUCCESS with an empty image.
  if (EFI_ERROR (Status) || *OutputSize == 0) {
    return EFI_ERROR (Status) ? Status : EFI_LOAD_ERROR;
  }
  // A scratch size of 0 still asks for one byte, so NULL can only mean that memory ran out.
  // Scratch sits in a guard because it is needed only during this call, while Buffer passes to the
  // caller and must be freed by hand on every failure path.
  POOL_GUARD Scratch{PoolAllocZeroed (ScratchSize == 0 ? 1 : ScratchSize)};
  VOID *Buffer = PoolAllocZeroed (*OutputSize);
  if (Scratch.Buffer == NULL || Buffer == NULL) {
    if (Buffer != NULL) {
      PoolFree (Buffer);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Decompress->Decompress (Decompress, Source, (UINT32) SourceSize, Buffer, *OutputSize, Scratch.Buffer,
                                   ScratchSize);
  if (EFI_ERROR (Status)) {
    PoolFree (Buffer);
    return Status;
  }
  *Output = Buffer;
  return EFI_SUCCESS;
}

// Loads and starts one UEFI driver image.  TRUE when it started.
BOOLEAN DriverImageRun (const CHAR16 *FileName, UINTN ImageIndex, VOID *Image, UINTN ImageSize) {
  const CHAR16 *Cmd = u"loadpcirom";
  CHAR16 PathText[280];
  // The index tells apart the images of one file: image 1 of nic.rom is named nic.rom[1].
  UnicodeFormat (PathText, sizeof PathText, u"%s[%d]", FileName, ImageIndex);
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (NULL, PathText);
  EFI_HANDLE Handle = NULL;
  // The image is taken from the memory buffer passed here. The path only gives it a name, and the
  // bracketed form need not exist as a file.
  EFI_STATUS Status = gBS->LoadImage (TRUE, gImageHandle, Path, Image, ImageSize, &Handle);
  // Freed before the status is examined, so the success and failure paths both release it.
  if (Path != NULL) {
    PoolFree (Path);
  }
  if (EFI_ERROR (Status)) {
    // A refused image may still have a handle to give back.
    if (Status == EFI_SECURITY_VIOLATION && Handle != NULL) {
      gBS->UnloadImage (Handle);
    }
    DEBUG1_PRINT (STR_LOADPCIROM_LOAD_FAIL, Cmd, FileName, ImageIndex);
    return FALSE;
  }
  // StartImage hands back the driver's own exit status, so a driver that loads but exits with an
  // error counts as not started.
  if (EFI_ERROR (gBS->StartImage (Handle, NULL, NULL))) {
    DEBUG1_PRINT (STR_LOADPCIROM_START_FAIL, Cmd, FileName, ImageIndex);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Decodes the image at Offset and tells LoadPciRomImages how to go on. Corrupt means a wrong image
// signature, which the caller reports to the user. Stop means a later check failed, which is only
// logged here. Image means that Next is valid, while Driver stays NULL if the image holds no
// driver that can be run. The fields are all read first and judged afterwards, so the reader
// failures must be tested before the values are believed.
ROM_STEP RomImageRead (const VOID *Rom, UINTN RomSize, UINTN Offset, ROM_IMAGE *Image) {
  *Image = {};
  BYTE_READER Whole (Rom, RomSize);
  BYTE_READER Bytes = Whole.From (Offset);
  BYTE_READER Header = Bytes.SubAt (0, kRomHeaderSize);
  // The signature has its own two-byte view, so a file tail that starts with 55 AA but is shorter
  // than the header is refused as HeaderCut, not reported as Corrupt.
  if (Bytes.SubAt (0, 2).ReadLe16 () != kRomSignature) {
    return ROM_STEP::Corrupt;
  }
  Header.Skip (2);
  UINT16 InitSize = Header.ReadLe16 ();
  UINT32 EfiSignature = Header.ReadLe32 ();
  UINT16 Subsystem = Header.ReadLe16 ();
  Header.Skip (2);  // machine type
  UINT16 Compression = Header.ReadLe16 ();
  Header.Skip (8);
  UINT16 EfiImageOffset = Header.ReadLe16 ();
  UINT16 PcirOffset = Header.ReadLe16 ();
  // PcirOffset counts from the start of this image, not of the file. It is used before
  // Header.Failed is tested, which is harmless because it only selects another bounded view.
  BYTE_READER Pcir = Bytes.SubAt (PcirOffset, kPcirSize);
  UINT32 PcirSignature = Pcir.ReadLe32 ();
  Pcir.Skip (12);
  UINT16 ImageLength = Pcir.ReadLe16 ();
  Pcir.Skip (2);
  UINT8 CodeType = Pcir.ReadU8 ();
  UINT8 Indicator = Pcir.ReadU8 ();
  // Lengths are in units of 512 bytes: a field of 128 gives 65536 bytes. The widening comes before
  // the multiplication, so it cannot overflow.
  UINT64 ImageBytes = (UINT64) ImageLength * 512;
  // Bit 7 marks the last image. It is set before the checks because the EmptyImage test depends on
  // it.
  Image->Last = (Indicator & 0x80) != 0;
  ROM_REFUSAL Why;
  BOOLEAN Refused = TRUE;
  // The order matters: each test relies on the ones before it. The offset means nothing if the
  // header was cut, and the signature and length mean nothing if the PCI data structure was not
  // fully read.
  if (Header.Failed ()) {
    Why = ROM_REFUSAL::HeaderCut;
  } else if (PcirOffset == 0 || PcirOffset % 4 != 0) {
    Why = ROM_REFUSAL::BadPcirOffset;
  } else if (Pcir.Failed ()) {
    Why = ROM_REFUSAL::PcirPastEnd;
  } else if (PcirSignature != kPcirSignature) {
    Why = ROM_REFUSAL::BadPcirSignature;
  } else if (ImageBytes > Bytes.Remaining ()) {
    // Bytes begins at Offset, so the length is compared with what is left of the file, not with
    // its whole size.
    Why = ROM_REFUSAL::ImagePastEnd;
  } else if (ImageBytes == 0 && !Image->Last) {
    Why = ROM_REFUSAL::EmptyImage;
  } else {
    Refused = FALSE;
  }
  if (Refused) {
    DEBUG ((DEBUG_ERROR, "loadpcirom: image at offset 0x%Lx: %a\n", (UINT64) Offset, RefusalText (Why)));
    return ROM_STEP::Stop;
  }
  // The sum cannot wrap, because ImageBytes was found to fit in the rest of the file. For a last
  // image of length 0 it equals Offset, and the caller must stop on Last instead of following it.
  Image->Next = Offset + (UINTN) ImageBytes;
  // The initialisation size lies inside the image, so the driver's bytes do.
  UINT64 InitBytes = (UINT64) InitSize * 512;
  // Code type 3 is an EFI image, and subsystems 11 and 12 are boot service and runtime drivers. An
  // image that fails any of these tests is still a valid step of the walk, so it is passed over
  // without an error.
  if (CodeType == 3 && EfiSignature == kEfiSignature && (Subsystem == 11 || Subsystem == 12) &&
      ImageLength >= InitSize && EfiImageOffset < InitBytes && Compression <= 1) {
    // Points into the caller's ROM buffer, which must outlive its use. With InitSize 4 and an
    // offset of 64, the driver is the 2048 - 64 = 1984 bytes that follow the offset.
    Image->Driver = Bytes.SubAt (EfiImageOffset, (UINTN) (InitBytes - EfiImageOffset)).Current ();
    Image->DriverSize = (UINTN) (InitBytes - EfiImageOffset);
    Image->Compressed = Compression == 1;
  }
  return ROM_STEP::Image;
}

// Walks the images from offset 0 until the last one, a refusal or the end of the file. One started
// driver is enough for EFI_SUCCESS, whatever happened to the others. An empty file never enters
// the loop and gives EFI_NOT_FOUND.
EFI_STATUS LoadPciRomImages (const CHAR16 *FileName, UINTN RomSize, const VOID *RomBar) {
  BOOLEAN Started = FALSE;
  UINTN Offset = 0;
  // The index also counts images that are passed over, so the number in a message is the image's
  // position in the file.
  for (UINTN ImageIndex = 0; Offset < RomSize; ImageIndex++) {
    ROM_IMAGE Image;
    ROM_STEP Step = RomImageRead (RomBar, RomSize, Offset, &Image);
    if (Step == ROM_STEP::Corrupt) {
      DEBUG1_PRINT (STR_LOADPCIROM_CORRUPT, u"loadpcirom", FileName, ImageIndex);
    }
    if (Step != ROM_STEP::Image) {
      break;
    }
    if (Image.Driver != NULL && !Image.Compressed) {
      Started |= DriverImageRun (FileName, ImageIndex, (VOID *) Image.Driver, Image.DriverSize);
    } else if (Image.Driver != NULL) {
      VOID *Decoded = NULL;
      UINT32 DecodedSize = 0;
      EFI_STATUS Status = Decompress (Image.Driver, Image.DriverSize, &Decoded, &DecodedSize);
      // A failed decompression loses only this image, and the walk goes on to the next.
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "loadpcirom: %s image %Lu does not decompress: %r\n", FileName, (UINT64) ImageIndex,
                Status));
      } else {
        Started |= DriverImageRun (FileName, ImageIndex, Decoded, DecodedSize);
        // Freed whether or not the driver started, since LoadImage places the image in memory of
        // its own.
        PoolFree (Decoded);
      }
    }
    if (Image.Last) {
      break;
    }
    Offset = Image.Next;
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

namespace {

// Expands all the patterns, runs each file through LoadPciRomImages, then connects controllers. A
// bad file does not end the run: its error is kept in Status, where a later error replaces it, and
// the next file is tried.
SHELL_STATUS LoadPciRomRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"loadpcirom";
  UINTN Positional = ParamPackageCount (Package);
  if (Debug1ArgumentCount (Cmd, Package, 2, MAX_UINTN) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO *List = NULL;
  BOOLEAN Expanded = TRUE;
  // Every pattern adds to the same list before any ROM is loaded, so a pattern that cannot be
  // opened ends the command's file work before a driver has started.
  for (UINTN Position = 1; Position < Positional; Position++) {
    const CHAR16 *Pattern = ParamPackageGetRaw (Package, Position);
    // A pattern matching nothing adds nothing; the empty list is reported below.
    EFI_STATUS Opened = ShellFileListOpen (Pattern, EFI_FILE_MODE_READ, &List);
    if (EFI_ERROR (Opened) && Opened != EFI_NOT_FOUND) {
      DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, Pattern);
      Status = SHELL_ACCESS_DENIED;
      // Keeps the partly built list from being processed or reported as empty. It is still freed
      // below, and the connect step still runs.
      Expanded = FALSE;
      break;
    }
  }
  if (Expanded && (List == NULL || IsListEmpty (&List->Link))) {
    DEBUG1_PRINT (STR_GEN_FILE_NOT_SPEC, Cmd);
    Status = SHELL_NOT_FOUND;
  } else if (Expanded) {
    for (LIST_NODE *Node = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Node);
         Node = ListNextNode (&List->Link, Node)) {
      if (ShellBreakRequested ()) {
        break;
      }
      EFI_SHELL_FILE_INFO *Entry = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
      if (EFI_ERROR (Entry->Status) || Entry->Handle == NULL) {
        DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, Entry->FullName);
        Status = SHELL_INVALID_PARAMETER;
        continue;
      }
      if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
        DEBUG1_PRINT (STR_GEN_FILE_DIR, Cmd, Entry->FullName);
        Status = SHELL_INVALID_PARAMETER;
        continue;
      }
      UINT64 Size = 0;
      // The second test catches a size that does not fit UINTN: on a 32-bit platform 5 GiB would
      // be cut to 1 GiB.
      if (EFI_ERROR (ShellFileGetSize (Entry->Handle, &Size)) || Size != (UINTN) Size) {
        DEBUG1_PRINT (STR_GEN_FILE_READ_FAIL, Cmd, Entry->FullName);
        Status = SHELL_INVALID_PARAMETER;
        continue;
      }
      // An empty file still gets a one-byte buffer, so NULL can only mean that memory ran out.
      POOL_GUARD Rom{PoolAllocZeroed (Size == 0 ? 1 : (UINTN) Size)};
      if (Rom.Buffer == NULL) {
        DEBUG1_PRINT (STR_GEN_OUT_MEM, Cmd);
        Status = SHELL_OUT_OF_RESOURCES;
        continue;
      }
      UINTN Read = (UINTN) Size;
      // Read returns the count actually delivered, and a short read is refused so that the zeroed
      // rest of the buffer is not parsed as ROM content.
      if (EFI_ERROR (ShellFileRead (Entry->Handle, &Read, Rom.Buffer)) || Read != Size) {
        DEBUG1_PRINT (STR_GEN_FILE_READ_FAIL, Cmd, Entry->FullName);
        Status = SHELL_INVALID_PARAMETER;
        continue;
      }
      EFI_STATUS Loaded = LoadPciRomImages (Entry->FullName, (UINTN) Size, Rom.Buffer);
      // The result is only printed. A file without a startable driver leaves the command's status
      // unchanged.
      DEBUG1_PRINT (STR_LOADPCIROM_LOAD_RESULT, Entry->FullName, Loaded);
    }
  }
  if (List != NULL) {
    ShellFileListFree (&List);
  }
  // Runs even after file errors, so drivers that did start get their chance to bind. The final
  // TRUE in the call makes each connection recursive, reaching child controllers too.
  if (!ParamPackageHasFlag (Package, u"-nc")) {
    EFI_HANDLE *Handles = NULL;
    UINTN Count = 0;
    if (!EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count && !ShellBreakRequested (); Index++) {
        (VOID) gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);  // most handles have no driver
      }
      PoolFree (Handles);
    }
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI LoadPciRomCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"loadpcirom", kLoadPciRomParams, FALSE, LoadPciRomRun);
}
