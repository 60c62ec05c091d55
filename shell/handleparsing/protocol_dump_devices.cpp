// Dumps of console, display, storage and debug protocols.
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "pe/pe_image.h"
#include "protocol/block_io.h"
#include "protocol/debug_support.h"
#include "protocol/edid.h"
#include "protocol/graphics_output.h"
#include "protocol/partition_info.h"
#include "protocol/simple_text_out.h"
#include "shell/handleparsing/protocol_dump_internal.h"
#include "shell/handleparsing/protocol_name_table.h"
#include "uefi/guids.h"

namespace {

// Builds the text that describes one protocol on a handle. The routines take a handle and a
// verbose flag; without the flag they give a short fixed name or NULL, and with it they fetch the
// interface, check the pointers they will follow and format its fields into a pool text handed to
// the caller. Longer texts grow through DUMP_APPEND, which frees the old text and sets the
// variable to NULL on failure, so a failed append leaves nothing to clean up. Both EDID dumps
// share one routine and differ in GUID and wording. Doubled percent signs leave %H and %N in the
// result.
CHAR16 *EdidDump (EFI_HANDLE Handle, BOOLEAN Verbose, const EFI_GUID *Guid, const CHAR16 *SizeFormat,
                  const CHAR16 *DataLine, const CHAR16 *Short) {
  if (!Verbose) {
    return FormatAppend (NULL, u"%s", Short);
  }
  EFI_EDID_PROTOCOL *Edid = DumpProtocolOpen<EFI_EDID_PROTOCOL> (Handle, Guid);
  if (Edid == NULL) {
    return NULL;
  }
  CHAR16 *Out = NULL;
  if (!DUMP_APPEND (Out, SizeFormat, Edid->SizeOfEdid)) {
    return NULL;
  }
  // An empty EDID still yields its size line; the data heading and the dump are left out.
  if (Edid->SizeOfEdid != 0 && Edid->Edid != NULL) {
    if (!DUMP_APPEND (Out, u"%s", DataLine)) {
      return NULL;
    }
    // HexDumpText takes over Out and returns the longer text, or NULL after freeing it, so its
    // result must replace Out.
    Out = HexDumpText (Out, 4, Edid->SizeOfEdid, Edid->Edid);
  }
  return Out;
}

}  // namespace

// Unlike the dumps that grow their text, this one allocates a single buffer sized from the mode
// count and fills it in place.
CHAR16 *TxtOutProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Dev = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (Handle, &gEfiSimpleTextOutProtocolGuid, (VOID **) &Dev);
  ASSERT_EFI_ERROR (Status);
  ASSERT_AS (Dev != NULL && Dev->Mode != NULL, "Dev != ((void *) 0) && Dev->Mode != ((void *) 0)");
  // A negative MaxMode would turn into a huge unsigned size below. Zero is accepted and gives just
  // the address line.
  if (EFI_ERROR (Status) || Dev == NULL || Dev->Mode == NULL || Dev->Mode->MaxMode < 0) {
    return NULL;
  }
  // Size is in bytes: 80 bytes, or 40 characters, for the address line and for each mode. With
  // MaxMode 3 that is 4 * 80 = 320 bytes.
  const UINTN Size = ((UINTN) Dev->Mode->MaxMode + 1) * 80;
  CHAR16 *Out = (CHAR16 *) PoolAllocZeroed (Size);
  if (Out == NULL) {
    return NULL;
  }
  UnicodeFormat (Out, Size, u"  Address: %%H%X%%N Attrib %02x", Dev, Dev->Mode->Attribute);
  for (INT32 Mode = 0; Mode < Dev->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // A mode that QueryMode refuses keeps -1 for both numbers, so it is still listed, as "Col -1
    // Row -1".
    INTN ShownColumns = -1;
    INTN ShownRows = -1;
    if (!EFI_ERROR (Dev->QueryMode (Dev, (UINTN) Mode, &Columns, &Rows))) {
      ShownColumns = (INTN) Columns;
      ShownRows = (INTN) Rows;
    }
    // Bounded by the buffer: what does not fit is cut.
    const UINTN Used = StrLen (Out);
    // Used counts characters while the size argument is in bytes, hence the multiplication: after
    // 50 characters of a 320-byte buffer, 320 - 100 = 220 bytes remain. The current mode is marked
    // with a star.
    UnicodeFormat (Out + Used, Size - Used * sizeof (CHAR16), u"\r\n  %c  mode %d: Col %d Row %d",
                   Mode == Dev->Mode->Mode ? u'*' : u' ', Mode, ShownColumns, ShownRows);
  }
  return Out;
}

CHAR16 *GraphicsOutputProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return FormatAppend (NULL, u"GraphicsOutput");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = DumpProtocolOpen<EFI_GRAPHICS_OUTPUT_PROTOCOL> (Handle, &gEfiGraphicsOutputProtocolGuid);
  if (Gop == NULL || Gop->Mode == NULL || Gop->Mode->Info == NULL) {
    return NULL;
  }
  // Indexed by the PixelFormat value, so the order must follow the enumeration. The lookup below
  // checks the range and passes NULL for a value past the table.
  static constexpr const CHAR16 *kFormats[] = {u"PixelRedGreenBlueReserved8BitPerColor",
                                               u"PixelBlueGreenRedReserved8BitPerColor", u"PixelBitMask",
                                               u"PixelBltOnly", u"PixelFormatMax"};
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // The colour masks have meaning just for PixelBitMask; for other formats they are shown as 0
  // instead of whatever the record holds.
  const BOOLEAN Masks = Info->PixelFormat == PixelBitMask;
  CHAR16 *Out = NULL;
  if (!DUMP_APPEND (
          Out,
          u"  Max Mode..............: %%H0x%08x%%N\r\n  Current Mode..........: %%H0x%08x%%N\r\n  Frame Buffer "
          u"Base.....: %%H0x%L016x%%N\r\n  Frame Buffer Size.....: %%H0x%L016x%%N\r\n  Mode Info Size........: "
          u"%%H0x%L016x%%N\r\n  Information\r\n    Version.............: %%H0x%08x%%N\r\n    "
          u"HorizontalResolution: %%H%d%%N\r\n    VerticalResolution..: %%H%d%%N\r\n    Pixel Format........: "
          u"%%H%s%%N\r\n    Pixels / Scan Line..: %%H%d%%N\r\n    Pixel Info\r\n      RedMask...........: "
          u"%%H0x%08x%%N\r\n      GreenMask.........: %%H0x%08x%%N\r\n      BlueMask..........: "
          u"%%H0x%08x%%N\r\n",
          Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase, Mode->FrameBufferSize, Mode->SizeOfInfo, Info->Version,
          Info->HorizontalResolution, Info->VerticalResolution,
          Info->PixelFormat < sizeof (kFormats) / sizeof (kFormats[0]) ? kFormats[Info->PixelFormat] : NULL,
          Info->PixelsPerScanLine, Masks ? Info->PixelInformation.RedMask : 0,
          Masks ? Info->PixelInformation.GreenMask : 0, Masks ? Info->PixelInformation.BlueMask : 0) ||
      !DUMP_APPEND (Out, u"  Supported Resolution List")) {
    return NULL;
  }
  for (UINT32 Number = 0; Number < Mode->MaxMode; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Query = NULL;
    // A mode that cannot be queried is skipped without ending the list, so the printed mode
    // numbers may have gaps.
    if (EFI_ERROR (Gop->QueryMode (Gop, Number, &Size, &Query)) || Query == NULL) {
      continue;
    }
    const BOOLEAN Ok = DUMP_APPEND (Out,
                                    u"\r\n    Resolution[%%H%d%%N]:\r\n      Horizontal........: %%H%d%%N\r\n    "
                                    u"  Vertical..........: %%H%d%%N",
                                    Number, Query->HorizontalResolution, Query->VerticalResolution);
    // QueryMode allocates the record for its caller. It is freed before the append result is
    // looked at, so leaving the loop does not leak it.
    gBS->FreePool (Query);
    // A failed append has set Out to NULL; going on would start a fresh text without the header.
    if (!Ok) {
      break;  // what was built so far is the answer
    }
  }
  return Out;
}

CHAR16 *EdidDiscoveredProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  return EdidDump (Handle, Verbose, &gEfiEdidDiscoveredProtocolGuid, u"  EDID Discovered Size : %%H0x%08x%%N\r\n",
                   u"  EDID Discovered Data :\r\n", u"EDIDDiscovered");
}

CHAR16 *EdidActiveProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  return EdidDump (Handle, Verbose, &gEfiEdidActiveProtocolGuid, u"  EDID Active Size : %%H0x%08x%%N\r\n",
                   u"  EDID Active Data :\r\n", u"EDIDActive");
}

CHAR16 *BlockIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = DumpProtocolOpen<EFI_BLOCK_IO_PROTOCOL> (Handle, &gEfiBlockIoProtocolGuid);
  if (BlockIo == NULL || BlockIo->Media == NULL) {
    return NULL;
  }
  // A zero-length read lets the driver refresh its media record; its
  // status says nothing about the media.
  (VOID) BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, 0, NULL);
  // Media is fetched from the interface again after the read, so the values shown are those the
  // driver holds now.
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // LastBlock is the number of the last block, so the capacity uses one more: LastBlock 2047 with
  // 512-byte blocks gives 2048 * 512 = 1,048,576 bytes. The multiplication is done in 64 bits.
  return FormatAppend (NULL, u"  %s%sMId:%%H%x%%N bsize %%H%x%%N, lblock %lx (%,ld), %s %s %s",
                       Media->RemovableMedia ? u"Removable " : u"Fixed ", Media->MediaPresent ? u"" : u"not-present ",
                       Media->MediaId, Media->BlockSize, Media->LastBlock,
                       (Media->LastBlock + 1) * (UINT64) Media->BlockSize,
                       Media->LogicalPartition ? u"partition" : u"raw", Media->ReadOnly ? u"ro" : u"rw",
                       Media->WriteCaching ? u"cached" : u"!cached");
}

CHAR16 *PartitionInfoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_PARTITION_INFO_PROTOCOL *Info = DumpProtocolOpen<EFI_PARTITION_INFO_PROTOCOL> (Handle, &gEfiPartitionInfoProtocolGuid);
  if (Info == NULL) {
    return NULL;
  }
  const CHAR16 *Type = NULL;
  switch (Info->Type) {
    case PARTITION_TYPE_OTHER:
      Type = u"  Partition Type       : Other";
      break;
    case PARTITION_TYPE_MBR:
      Type = u"  Partition Type       : MBR";
      break;
    case PARTITION_TYPE_GPT:
      Type = u"  Partition Type       : GPT";
      break;
    // An unknown type gives no text at all, so the system partition line is not shown for it
    // either.
    default:
      return NULL;
  }
  // Exactly 1 counts as a system partition; any other value prints No.
  return FormatAppend (NULL, u"%s\r\n%s", Type,
                       Info->System == 1 ? u"  EFI System Partition : Yes" : u"  EFI System Partition : No");
}

CHAR16 *DebugSupportProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_DEBUG_SUPPORT_PROTOCOL *Debug = DumpProtocolOpen<EFI_DEBUG_SUPPORT_PROTOCOL> (Handle, &gEfiDebugSupportProtocolGuid);
  if (Debug == NULL) {
    return NULL;
  }
  switch (Debug->Isa) {
    case IMAGE_FILE_MACHINE_I386:
      return FormatAppend (NULL, u"  Isa = %s", u"IA-32");
    case IMAGE_FILE_MACHINE_IA64:
      return FormatAppend (NULL, u"  Isa = %s", u"IPF");
    case IMAGE_FILE_MACHINE_EBC:
      return FormatAppend (NULL, u"  Isa = %s", u"EBC");
    default: {
      // The number is formatted to text first; handing it to "%s" itself
      // would read it as a string pointer.
      CHAR16 Number[20];
      // The size passed is in bytes, 40 for the 20 characters. An Isa of 0x8664, for example, is
      // not among the cases above and becomes "8664" inside the Unknown text.
      UnicodeFormat (Number, sizeof (Number), u"%x", Debug->Isa);
      return FormatAppend (NULL, u"  Unknown (%%H%s%%N)", Number);
    }
  }
}
