// Helpers of the dump routines: memory type names, device path text and the
// hexadecimal dump of a byte block.
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "shell/handleparsing/protocol_dump_internal.h"
#include "shell/handleparsing/protocol_name_table.h"

namespace {

// Turns memory type numbers, device paths and byte blocks into pool texts for the dump routines.
// The name table is indexed by the type number, so its order is fixed. The name and path routines
// return a new text, while the hex dump extends the one it is given.
constexpr const CHAR16 *kMemoryTypeNames[] = {
    u"EfiReservedMemoryType",  u"EfiLoaderCode",         u"EfiLoaderData",          u"EfiBootServicesCode",
    u"EfiBootServicesData",    u"EfiRuntimeServicesCode", u"EfiRuntimeServicesData", u"EfiConventionalMemory",
    u"EfiUnusableMemory",      u"EfiACPIReclaimMemory",  u"EfiACPIMemoryNVS",       u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace", u"EfiPalCode",
};

}  // namespace

CHAR16 *MemoryTypeName (UINTN Type) {
  const CHAR16 *Name = NULL;
  if (Type < sizeof (kMemoryTypeNames) / sizeof (kMemoryTypeNames[0])) {
    Name = kMemoryTypeNames[Type];
  } else if (Type == 15) {
    Name = u"EfiMaxMemoryType";
  }
  // Returns a copy the caller must free, or NULL for a number without a name, such as 14 or 16.
  return Name == NULL ? NULL : (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
}

CHAR16 *DevicePathDump (EFI_HANDLE Handle, BOOLEAN Verbose, const EFI_GUID *ProtocolGuid) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, ProtocolGuid, (VOID **) &Path, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  CHAR16 *Text = Path == NULL ? NULL : DevicePathToText (Path, TRUE, TRUE);
  CHAR16 *Out = NULL;
  if (Text != NULL) {
    const UINTN Length = StrLen (Text);
    if (!Verbose) {
      // Keeps the end of a long path: 40 characters become ".." plus those from position 12 on, 30
      // in all.
      Out = Length > 30 ? FormatAppend (NULL, u"..%s", Text + Length - 28) : FormatAppend (NULL, u"%s", Text);
    } else {
      Out = FormatAppend (NULL, u"  %s", Text);
    }
    PoolFree (Text);
  }
  gBS->CloseProtocol (Handle, ProtocolGuid, gImageHandle, NULL);
  return Out;
}

CHAR16 *HexDumpText (CHAR16 *Text, UINTN Indent, UINTN Length, const VOID *Data) {
  const UINT8 *Bytes = (const UINT8 *) Data;
  static constexpr CHAR8 kHex[] = "0123456789ABCDEF";
  for (UINTN Offset = 0; Offset < Length; Offset += 16) {
    CHAR8 Hex[16 * 3 + 1];
    CHAR8 Chars[16 + 1];
    // The last row may be short: 20 bytes give rows of 16 and 4, and the padding to 48 keeps the
    // text column aligned.
    UINTN Count = Length - Offset < 16 ? Length - Offset : 16;
    UINTN H = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 Byte = Bytes[Offset + Index];
      Hex[H++] = kHex[Byte >> 4];
      Hex[H++] = kHex[Byte & 0xF];
      Hex[H++] = Index == 7 ? '-' : ' ';
      Chars[Index] = (Byte >= 0x20 && Byte <= 0x7A) ? (CHAR8) Byte : '.';
    }
    Hex[H] = 0;
    Chars[Count] = 0;
    if (!DUMP_APPEND (Text, u"%*a%08X: %-48a *%a*\r\n", Indent, "", Offset, Hex, Chars)) {
      // The failed append has already freed the caller's text.
      return NULL;
    }
  }
  return Text;
}
