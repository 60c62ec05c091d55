// A driver image for the HII tests: at entry it publishes a vendor device
// path and a configuration-access protocol on a new driver handle and
// registers its strings (two languages) and a small form from its tables.
// Its configuration is an 8-byte buffer store, answered through
// HiiConfigHdrMatch, BlockToConfig and ConfigToBlock.
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/hii/hii_tables.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/hii_config_access.h"

// At entry the image installs its two protocols with one call, builds string and form packages in
// pool memory, registers them, frees them and reads one title back through the new handle. Later
// work arrives through mConfigAccess: extraction turns mData into configuration text and routing
// writes such text back into mData. Both match a given header against kStoreGuid and kStoreName,
// so the form's store row must carry the same pair. The install call fills mDriverHandle, which
// registration and header building then use, so it has to come first.
extern "C" const EFI_GUID gImageFileGuid = {0x4F1E7A20, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}};

namespace {

constexpr EFI_GUID kPackageListGuid = {0x4F1E7A21, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}};
constexpr EFI_GUID kFormSetGuid = {0x4F1E7A22, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}};
constexpr EFI_GUID kStoreGuid = {0x4F1E7A23, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}};
// The store row of kForm repeats this name in ASCII; the two spellings have to change together.
constexpr CHAR16 kStoreName[] = u"ProbeData";

// The language name must keep id 1, because the package builder looks for it there.
enum : EFI_STRING_ID {
  STR_LANGUAGE = 1,
  STR_TITLE,
  STR_HELP,
  STR_ENABLE,
  STR_COUNT,
};

// French has no STR_COUNT row, so its highest id is 4 and its package ends after STR_ENABLE, while
// the English one runs to id 5.
constexpr HII_STRING_DEFINITION kStrings[] = {
  {STR_LANGUAGE, "en-US", u"English"},
  {STR_TITLE, "en-US", u"Probe Settings"},
  {STR_HELP, "en-US", u"Settings of the HII probe"},
  {STR_ENABLE, "en-US", u"Enable"},
  {STR_COUNT, "en-US", u"Count"},
  {STR_LANGUAGE, "fr-FR", u"Francais"},
  {STR_TITLE, "fr-FR", u"Reglages de la sonde"},
  {STR_HELP, "fr-FR", u"Reglages de la sonde HII"},
  {STR_ENABLE, "fr-FR", u"Activer"},
};

// The offsets index mData: the check box uses byte 0 and the four-byte number uses bytes 4 to 7,
// which fills the store's Maximum of 8. The two End rows close the form and then the form set.
constexpr HII_FORM_ROW kForm[] = {
  {.Kind = HiiRowFormSet, .Prompt = STR_TITLE, .Help = STR_HELP, .Guid = &kFormSetGuid},
  {.Kind = HiiRowVarStore, .Id = 1, .Maximum = 8, .Guid = &kStoreGuid, .Name = "ProbeData"},
  {.Kind = HiiRowForm, .Id = 1, .Prompt = STR_TITLE},
  {.Kind = HiiRowCheckBox, .Id = 0x100, .Prompt = STR_ENABLE, .VarStoreId = 1, .Offset = 0},
  {.Kind = HiiRowNumeric, .Id = 0x101, .Prompt = STR_COUNT, .VarStoreId = 1, .Offset = 4,
   .Flags = EFI_IFR_NUMERIC_SIZE_4, .Minimum = 0, .Maximum = 1000},
  {.Kind = HiiRowLabel, .Id = 0x1000},
  {.Kind = HiiRowLabel, .Id = 0xFFFF},
  {.Kind = HiiRowEnd},
  {.Kind = HiiRowEnd},
};

// The driver's device path: a vendor hardware node and the end.
#pragma pack(push, 1)
struct PROBE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Each node's length is split into low and high byte: 4 + 16 = 20 for the vendor node, 4 for the
// end node. Packing matters because a reader finds the next node by adding that length.
PROBE_DEVICE_PATH mDevicePath = {
  {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof (EFI_DEVICE_PATH_PROTOCOL) + sizeof (EFI_GUID), 0}},
  {0x4F1E7A24, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}},
  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof (EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// Initially the check box is on and the number, stored low byte first at offset 4, is 7. Bytes 1
// to 3 belong to no question.
UINT8 mData[8] = {1, 0, 0, 0, 7, 0, 0, 0};
// Starts as NULL, which makes the install call create a new handle instead of adding to an
// existing one.
EFI_HANDLE mDriverHandle;
EFI_HII_HANDLE mHiiHandle;

// Answers from mData. A NULL Request skips the header match and gets the whole store.
EFI_STATUS EFIAPI ProbeExtractConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                      EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // Progress already points at the start of Request, so a refused header reports nothing as
  // processed.
  if (Request != NULL && !HiiConfigHdrMatch (Request, &kStoreGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // A request without elements (or none) asks for the whole store.
  EFI_STRING Whole = NULL;
  if (Request == NULL || StrStr (Request, u"&OFFSET=") == NULL) {
    EFI_STRING Header = HiiConfigHdrBuild (&kStoreGuid, kStoreName, mDriverHandle);
    if (Header == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // With 8 bytes in mData the appended element reads &OFFSET=0&WIDTH=8.
    Whole = FormatAppend (NULL, u"%s&OFFSET=0&WIDTH=%x", Header, (UINTN) sizeof (mData));
    PoolFree (Header);
    if (Whole == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STRING Asked = Whole != NULL ? Whole : Request;
  // Reached points into Asked, which may be the temporary Whole. It is kept apart so that the
  // caller receives it only when Asked is the caller's own string.
  EFI_STRING Reached = NULL;
  EFI_STATUS Status = Routing->BlockToConfig (Routing, Asked, mData, sizeof (mData), Results, &Reached);
  if (Whole != NULL) {
    PoolFree (Whole);
    *Progress = Request == NULL ? NULL : Request + StrLen (Request);
  } else {
    *Progress = Reached;
  }
  return Status;
}

EFI_STATUS EFIAPI ProbeRouteConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                    EFI_STRING *Progress) {
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHdrMatch (Configuration, &kStoreGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // ConfigToBlock takes the block size by address: it goes in as the room in mData, which bounds
  // what may be written.
  UINTN Size = sizeof (mData);
  return Routing->ConfigToBlock (Routing, Configuration, mData, &Size, Progress);
}

// No row of kForm sets QuestionFlags, so the form requests no callbacks.
EFI_STATUS EFIAPI ProbeCallback (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ProbeExtractConfig, ProbeRouteConfig, ProbeCallback};

}  // namespace

extern "C" EFI_STATUS EFIAPI HiiProbeEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  HiiLibraryStart ();
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces (&mDriverHandle, &gEfiDevicePathProtocolGuid,
                                                              &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                              &mConfigAccess, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT8 *Strings = HiiStringPackagesBuild (kStrings, ARRAY_SIZE (kStrings));
  UINT8 *Forms = HiiFormsPackageFromRows (kForm);
  // If either build failed, nothing is registered, mHiiHandle stays NULL and the entry returns
  // EFI_OUT_OF_RESOURCES. The strings-only retry serves a refused registration, not a failed
  // build.
  if (Strings != NULL && Forms != NULL) {
    mHiiHandle = HiiPackagesRegister (&kPackageListGuid, mDriverHandle, Strings, Forms, NULL);
    // A database that takes no form packages (some UEFI platforms keep
    // strings only) still gets the strings.
    if (mHiiHandle == NULL) {
      DEBUG ((DEBUG_WARN, "hii probe: the database refused the form; strings only\n"));
      mHiiHandle = HiiPackagesRegister (&kPackageListGuid, mDriverHandle, Strings, NULL);
    }
  }
  // Both blocks belong to this function and are released whether or not registration worked;
  // mHiiHandle is what remains.
  if (Strings != NULL) {
    PoolFree (Strings);
  }
  if (Forms != NULL) {
    PoolFree (Forms);
  }
  if (mHiiHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // What the image reads back of its own strings.
  EFI_STRING Title = HiiStringFetch (mHiiHandle, STR_TITLE, "fr-FR");
  DEBUG ((DEBUG_INFO, "hii probe: %s\n", Title != NULL ? Title : u"(none)"));
  if (Title != NULL) {
    PoolFree (Title);
  }
  return EFI_SUCCESS;
}
