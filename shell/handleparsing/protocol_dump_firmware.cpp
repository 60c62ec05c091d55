// Dumps of firmware management and adapter information.
#include "foundation/base/guid.h"
#include "protocol/adapter_information.h"
#include "protocol/firmware_management.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/protocol_dump_internal.h"
#include "shell/handleparsing/protocol_name_table.h"

namespace {

// Bytes of a descriptor of each version, from 1.
constexpr UINTN kDescriptorLayout[] = {0, 88, 96, 112, 120};

// "None", or the set attribute names in parentheses.
CHAR16 *AttributeText (const EFI_FIRMWARE_IMAGE_DESCRIPTOR *Descriptor) {
  // "None" depends on the supported bits, while the names below come from the setting bits. An
  // image that supports attributes but has none set therefore gives "( )".
  if (Descriptor->AttributesSupported == 0) {
    return FormatAppend (NULL, u"None");
  }
  static constexpr struct {
    UINT64 Bit;
    const CHAR16 *Name;
  } kNames[] = {
      {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE"},
      {IMAGE_ATTRIBUTE_RESET_REQUIRED, u" IMAGE_ATTRIBUTE_RESET_REQUIRED"},
      {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED"},
      {IMAGE_ATTRIBUTE_IN_USE, u" IMAGE_ATTRIBUTE_IN_USE"},
      {IMAGE_ATTRIBUTE_UEFI_IMAGE, u" IMAGE_ATTRIBUTE_UEFI_IMAGE"},
  };
  // Names carry their own leading space, so two set bits give "( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE
  // IMAGE_ATTRIBUTE_IN_USE )".
  CHAR16 *Text = FormatAppend (NULL, u"(");
  for (const auto &Entry : kNames) {
    // The NULL test stops further appends after a failure; otherwise the next name would start a
    // new text without the opening parenthesis.
    if (Text != NULL && (Descriptor->AttributesSetting & Entry.Bit) != 0) {
      DUMP_APPEND (Text, u"%s", Entry.Name);
    }
  }
  if (Text != NULL) {
    DUMP_APPEND (Text, u" )");
  }
  return Text;
}

// The block of one descriptor; FALSE when pool ran out.
BOOLEAN DescriptorAppend (CHAR16 *&Out, UINTN Index, UINT32 Version, const EFI_FIRMWARE_IMAGE_DESCRIPTOR *D) {
  // Out is untouched when this text cannot be built, so the caller keeps what it had; a failed
  // append further down leaves Out NULL instead.
  CHAR16 *Attributes = AttributeText (D);
  if (Attributes == NULL) {
    return FALSE;
  }
  BOOLEAN Ok = DUMP_APPEND (
      Out,
      u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n    ImageIndex                  : %%H%d%%N\r\n    ImageTypeId    "
      u"             : %%H%g%%N\r\n    ImageId                     : %%H%L016x%%N\r\n    ImageIdName          "
      u"       : %%H%s%%N\r\n    Version                     : %%H0x%08x%%N\r\n    VersionName                 "
      u": %%H%s%%N\r\n    Size                        : %%H0x%L016x%%N\r\n    AttributesSupported         : "
      u"%%H0x%L016x%%N\r\n    AttributesSetting           : %%H%s%%N\r\n    Compatibilities             : "
      u"%%H0x%L016x%%N\r\n",
      Index, D->ImageIndex, &D->ImageTypeId, D->ImageId, D->ImageIdName, D->Version, D->VersionName, D->Size,
      D->AttributesSupported, Attributes, D->Compatibilities);
  // The append has copied the attribute text into Out, so it is freed here whether or not that
  // worked.
  PoolFree (Attributes);
  // Later versions add fields at the end of the descriptor. Reading them for an older version
  // would run past its layout: version 1 has 88 bytes, and this field lies in the 8 bytes that
  // version 2 adds.
  if (Ok && Version >= 2) {
    Ok = DUMP_APPEND (Out, u"    LowestSupportedImageVersion : %%H0x%08x%%N\r\n", D->LowestSupportedImageVersion);
  }
  if (Ok && Version >= 3) {
    Ok = DUMP_APPEND (Out,
                      u"    LastAttemptVersion          : %%H0x%08x%%N\r\n    LastAttemptStatus           : "
                      u"%%H0x%08x%%N\r\n    HardwareInstance            : %%H0x%08x%%N\r\n",
                      D->LastAttemptVersion, D->LastAttemptStatus, D->HardwareInstance);
  }
  return Ok;
}

}  // namespace

// Asks the driver twice: first without a buffer to learn the size, then with one to get the
// descriptors. The header, the descriptor blocks and a possible note on repeated ids are then
// appended in that order.
CHAR16 *FirmwareManagementProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return FormatAppend (NULL, u"FirmwareManagement");
  }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, &gEfiFirmwareManagementProtocolGuid, (VOID **) &Fmp, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Fmp == NULL) {
    return NULL;
  }
  UINTN InfoSize = 0;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = NULL;
  EFI_STATUS Status = Fmp->GetImageInfo (Fmp, &InfoSize, NULL, &Version, &Count, &DescriptorSize, &PackageVersion,
                                         &PackageName);
  // With no buffer given, the expected answer is EFI_BUFFER_TOO_SMALL together with the needed
  // size. Any other status, success included, means there is nothing to fetch.
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize == 0) {
    return NULL;
  }
  UINT8 *Info = (UINT8 *) PoolAllocZeroed (InfoSize);
  if (Info == NULL) {
    return NULL;
  }
  // The second call overwrites InfoSize, so the real buffer size is kept to compare against.
  const UINTN Allocated = InfoSize;
  Status = Fmp->GetImageInfo (Fmp, &InfoSize, (EFI_FIRMWARE_IMAGE_DESCRIPTOR *) Info, &Version, &Count,
                              &DescriptorSize, &PackageVersion, &PackageName);
  CHAR16 *Out = NULL;
  // Version indexes the layout table, which has entries for 1 to 4, and an InfoSize above the
  // allocation would let the loops read past the buffer. Failures from here on go to Done because
  // Info must be freed.
  if (EFI_ERROR (Status) || Version == 0 || Version > 4 || InfoSize > Allocated) {
    goto Done;
  }
  if (!DUMP_APPEND (Out,
                    u"  ImageInfoSize: %%H0x%L016x%%N\r\n  DescriptorVersion: %%H%d%%N\r\n  DescriptorCount : "
                    u"%%H%d%%N\r\n  DescriptorSize : %%H0x%Lx%%N\r\n  PackageVersion : %%H0x%08x%%N\r\n  "
                    u"PackageVersionName : %%H%s%%N\r\n",
                    InfoSize, Version, Count, DescriptorSize, PackageVersion, PackageName)) {
    goto Done;
  }
  {
    // A driver's count is not trusted: the descriptors shown are those that
    // lie wholly within the size it reported, stepped by its descriptor
    // size, which must hold at least its version's layout.
    const UINTN Layout = kDescriptorLayout[Version];
    const UINTN Step = DescriptorSize;
    UINTN Shown = 0;
    // A step of 0 also fails this test, as the smallest layout is 88, so the division below cannot
    // divide by zero. With version 3, a step of 112, an InfoSize of 224 and a Count of 5, 224 /
    // 112 = 2 descriptors are shown.
    if (Step >= Layout) {
      Shown = InfoSize / Step;
      if (Shown > Count) {
        Shown = Count;
      }
    }
    BOOLEAN AnyIndex = FALSE;
    for (UINTN Index = 0; Index < Shown; Index++) {
      // The step is the driver's descriptor size and not sizeof of the structure, since the two
      // may differ between versions.
      const EFI_FIRMWARE_IMAGE_DESCRIPTOR *D = (const EFI_FIRMWARE_IMAGE_DESCRIPTOR *) (Info + Index * Step);
      // Remembers whether any descriptor has a non-zero ImageIndex; if none has, the id comparison
      // below is skipped.
      AnyIndex = AnyIndex || D->ImageIndex != 0;
      // Leaving early returns what Out holds: the blocks so far if the attribute text failed, or
      // NULL if an append did.
      if (!DescriptorAppend (Out, Index, Version, D)) {
        goto Done;
      }
    }
    // Compares each pair once, and the first match ends the search, so the note appears at most
    // once however many ids repeat.
    for (UINTN First = 0; AnyIndex && First < Shown; First++) {
      const EFI_FIRMWARE_IMAGE_DESCRIPTOR *A = (const EFI_FIRMWARE_IMAGE_DESCRIPTOR *) (Info + First * Step);
      for (UINTN Second = First + 1; Second < Shown; Second++) {
        const EFI_FIRMWARE_IMAGE_DESCRIPTOR *B = (const EFI_FIRMWARE_IMAGE_DESCRIPTOR *) (Info + Second * Step);
        if (A->ImageId == B->ImageId) {
          DUMP_APPEND (Out, u"  The ImageId value for each Firmware Image is not unique.\r\n");
          goto Done;
        }
      }
    }
  }
Done:
  // Shared exit once Info is allocated. Info comes from this module's pool routine, whereas the
  // package name was allocated by the driver and goes back through boot services.
  PoolFree (Info);
  if (PackageName != NULL) {
    gBS->FreePool (PackageName);
  }
  return Out;
}

// Lists the information types the adapter supports and, for those with a name, fetches the block
// and decodes it. The short form returns before the handle is touched.
CHAR16 *AdapterInformationProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return FormatAppend (NULL, u"AdapterInfo");
  }
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, &gEfiAdapterInformationProtocolGuid, (VOID **) &Aip, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Aip == NULL) {
    return NULL;
  }
  EFI_GUID *Types = NULL;
  UINTN TypeCount = 0;
  EFI_STATUS Status = Aip->GetSupportedTypes (Aip, &Types, &TypeCount);
  // The failure is reported as text, not as NULL, so the reader sees the status.
  if (EFI_ERROR (Status)) {
    return FormatAppend (NULL, u"Unable to get supported types - %%H%r%%N\r\n", Status);
  }
  static constexpr EFI_GUID kNetworkBoot = {0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};
  static constexpr EFI_GUID kSanMac = {0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};
  static constexpr EFI_GUID kUndiIpv6 = {0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};
  CHAR16 *Out = FormatAppend (NULL, u"  Supported Information Types: \r\n");
  // Testing Out here covers the appends whose result is ignored in the body: after one of them
  // fails, the next pass does not start.
  for (UINTN Index = 0; Out != NULL && Index < TypeCount; Index++) {
    const EFI_GUID *Type = &Types[Index];
    if (!DUMP_APPEND (Out, u"    Guid[%%H%d%%N] : %g", Index + 1, Type)) {
      break;
    }
    // Named owns a text from GuidToProtocolName and must be freed; Name merely points at it or at
    // a literal.
    CHAR16 *Named = NULL;
    const CHAR16 *Name = NULL;
    if (CompareGuid (Type, &gEfiAdapterInfoMediaStateGuid)) {
      Name = u"gEfiAdapterInfoMediaStateGuid";
    } else if (CompareGuid (Type, &kNetworkBoot)) {
      Name = u"gEfiAdapterInfoNetworkBootGuid";
    } else if (CompareGuid (Type, &kSanMac)) {
      Name = u"gEfiAdapterInfoSanMacAddressGuid";
    } else if (CompareGuid (Type, &kUndiIpv6)) {
      Name = u"gEfiAdapterInfoUndiIpv6SupportGuid";
    } else {
      Named = GuidToProtocolName (Type, NULL);
      Name = Named;
    }
    // A type without a name is listed, but its information is not requested.
    if (Name == NULL) {
      DUMP_APPEND (Out, u" - %%B%s%%N\r\n", u"UnknownInfoType");
      continue;
    }
    BOOLEAN Ok = DUMP_APPEND (Out, u" - %%B%s%%N\r\n", Name);
    // Name may point into this text, so it is freed after the append and Name is not used again.
    if (Named != NULL) {
      PoolFree (Named);
    }
    if (!Ok) {
      break;
    }
    VOID *Block = NULL;
    UINTN BlockSize = 0;
    Status = Aip->GetInformation (Aip, Type, &Block, &BlockSize);
    // One type failing does not end the list; the status is noted and the next type follows.
    if (EFI_ERROR (Status)) {
      DUMP_APPEND (Out, u"      Unable to get information - %%H%r%%N\r\n", Status);
      continue;
    }
    const UINT8 *Bytes = (const UINT8 *) Block;
    // Each layout is read only when the block holds it.
    if (CompareGuid (Type, &gEfiAdapterInfoMediaStateGuid) && BlockSize >= sizeof (EFI_STATUS)) {
      const EFI_STATUS Media = ((const EFI_ADAPTER_INFO_MEDIA_STATE *) Block)->MediaState;
      DUMP_APPEND (Out, u"    MediaState: %%H0x%08x - %r%%N\r\n", Media, Media);
    } else if (CompareGuid (Type, &kNetworkBoot) && BlockSize >= 8) {
      DUMP_APPEND (Out,
                   u"    iSsciIpv4BootCapablity : %%H%d%%N\r\n    iScsiIpv6BootCapablity : %%H%d%%N\r\n    "
                   u"FCoeBootCapablity      : %%H%d%%N\r\n    OffloadCapability      : %%H%d%%N\r\n    "
                   u"iScsiMpioCapability    : %%H%d%%N\r\n    iScsiIpv4Boot          : %%H%d%%N\r\n    "
                   u"iScsiIpv6Boot          : %%H%d%%N\r\n    FCoeBoot               : %%H%d%%N\r\n",
                   Bytes[0], Bytes[1], Bytes[2], Bytes[3], Bytes[4], Bytes[5], Bytes[6], Bytes[7]);
    } else if (CompareGuid (Type, &kSanMac) && BlockSize >= 6) {
      DUMP_APPEND (Out, u"    SanMacAddress: %%H%02x-%02x-%02x-%02x-%02x-%02x%%N \r\n", Bytes[0], Bytes[1], Bytes[2],
                   Bytes[3], Bytes[4], Bytes[5]);
    } else if (CompareGuid (Type, &kUndiIpv6) && BlockSize >= 1) {
      DUMP_APPEND (Out, u"    UNDI IPv6 Supported: %%H%d%%N \r\n", Bytes[0]);
    } else {
      // Reached by types named through the protocol name table, which have no decoder here, and by
      // known types whose block is shorter than their layout.
      DUMP_APPEND (Out, u"    The 'InformationType' - %%H%g%%N can't be recongnized\r\n", Type);
    }
    if (Block != NULL) {
      // GetInformation allocates a block on each pass, so it is released before the next one.
      gBS->FreePool (Block);
    }
  }
  // Runs after an early break too, so the type array is freed on every path out of the loop.
  if (Types != NULL) {
    gBS->FreePool (Types);
  }
  return Out;
}
