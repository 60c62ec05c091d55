// The load-option library: the boot, driver, system-preparation and
// platform-recovery options of the machine, each one UEFI variable named by
// its kind's prefix and four upper-case hexadecimal digits, with one order
// variable per kind.  The boot manager, the shell's bcfg command and HTTP
// boot all read and write options through these routines.
//
// Every stored value is outside input (an operating system writes them
// too): reading checks the sizes, the description's terminator and every
// device-path node before anything is copied.
#pragma once

#include "protocol/device_path.h"
#include "uefi/load_option.h"
#include "uefi/uefi.h"

enum BOOT_MANAGER_LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,
};

// OptionNumber of a record that has no number yet.
#define LOAD_OPTION_NUMBER_UNASSIGNED 0x10000

// 8108AC4E-9F11-4D59-850E-E21A522C59B2: the optional data of a boot option
// that enumeration made.
inline constexpr EFI_GUID gAutoCreatedBootOptionGuid = {
    0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};

// The in-memory option.  The record owns Description, FilePath,
// OptionalData and ExitData.
struct BOOT_MANAGER_LOAD_OPTION {
  UINTN OptionNumber;
  BOOT_MANAGER_LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;
  EFI_STATUS Status;
  CHAR16 *ExitData;
  UINTN ExitDataSize;
};

// The longest option name, "PlatformRecoveryFFFF", and its NUL.
#define LOAD_OPTION_NAME_CHARS 21

// Why a stored value was refused (each refusal also writes one debug line).
enum class LOAD_OPTION_REFUSAL : UINT8 {
  None,
  BadName,
  TooShort,
  DescriptionUnterminated,
  NoPath,
  PathPastValue,
  NodeHeaderCut,
  NodeTooShort,
  NodePastPath,
  NoEndNode,
};
const CHAR8 *LoadOptionRefusalText (LOAD_OPTION_REFUSAL Why);

// The prefix and the order variable of a kind ("PlatformRecovery" has no
// order variable: NULL).  NULL for a kind above 3.
const CHAR16 *LoadOptionPrefix (BOOT_MANAGER_LOAD_OPTION_TYPE Type);
const CHAR16 *LoadOptionOrderName (BOOT_MANAGER_LOAD_OPTION_TYPE Type);

// Writes "%s%04x" of the kind's prefix and Number into Name, which holds
// LOAD_OPTION_NAME_CHARS characters.
VOID LoadOptionVariableName (CHAR16 *Name, BOOT_MANAGER_LOAD_OPTION_TYPE Type, UINTN Number);

// Checks a stored value as the reader does: on success *Refusal is None
// and the offsets say where the description's NUL ends and the path list
// starts and how long the first device path is (up to and including its
// END_ENTIRE node).  Size may be anything; Value is read only inside it.
BOOLEAN LoadOptionValueCheck (const VOID *Value, UINTN Size, UINTN *DescriptionSize, UINTN *FirstPathSize,
                              LOAD_OPTION_REFUSAL *Refusal);

// Checks the device-path nodes of a path list of Length bytes up to its
// first END_ENTIRE node, whose end offset *FirstPathSize receives.
BOOLEAN LoadOptionPathCheck (const VOID *PathList, UINTN Length, UINTN *FirstPathSize, LOAD_OPTION_REFUSAL *Refusal);

// Fills a caller-owned record with copies.  Option, Description and
// FilePath are required; OptionalData and OptionalDataSize go together.
EFI_STATUS BmInitializeLoadOption (BOOT_MANAGER_LOAD_OPTION *Option, UINTN OptionNumber,
                                   BOOT_MANAGER_LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                                   const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                   const UINT8 *OptionalData, UINT32 OptionalDataSize);

// Serialises one record into its variable (attributes 7; a platform-recovery
// option is locked first and written with attributes 6).
EFI_STATUS BmWriteLoadOptionVariable (const BOOT_MANAGER_LOAD_OPTION *Option);

// Reads and checks one variable into a record (left untouched on failure):
//   EFI_INVALID_PARAMETER  a bad name or a malformed value
//   EFI_NOT_FOUND          the variable cannot be read
//   EFI_OUT_OF_RESOURCES
EFI_STATUS BmReadLoadOptionVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                     BOOT_MANAGER_LOAD_OPTION *Option);
// The same under EFI_GLOBAL_VARIABLE.
EFI_STATUS BmReadLoadOptionVariable (const CHAR16 *VariableName, BOOT_MANAGER_LOAD_OPTION *Option);

// Whether VariableName is a prefix followed by exactly four upper-case
// hexadecimal digits; gives the kind and the number.  Either out may be NULL.
BOOLEAN BmParseOptionVariableName (const CHAR16 *VariableName, BOOT_MANAGER_LOAD_OPTION_TYPE *OptionType,
                                   UINT16 *OptionNumber);

// The lowest number of kind 0 to 2 that is neither in the order variable,
// nor "BootNext" (boot options), nor held by an existing option variable.
EFI_STATUS BmFreeOptionNumber (BOOT_MANAGER_LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber);

// Lists the option's number at Position of its order variable ((UINTN) -1
// appends) and writes the option; a failed option write takes the number
// out again.  A record without a number is given the free one.
//   EFI_ALREADY_STARTED    the number is listed already; nothing written
EFI_STATUS BmAddLoadOptionVariable (BOOT_MANAGER_LOAD_OPTION *Option, UINTN Position);

// Takes the number out of the kind's order variable and deletes the option.
EFI_STATUS BmDeleteLoadOptionVariable (UINTN OptionNumber, BOOT_MANAGER_LOAD_OPTION_TYPE OptionType);

// The options of a kind in their order variable's order, as a pool array
// of records; listed numbers whose option cannot be read are removed from
// the order and their variables deleted.  NULL with *Count 0 when none.
BOOT_MANAGER_LOAD_OPTION *BmGetLoadOptionsOfType (UINTN *Count, BOOT_MANAGER_LOAD_OPTION_TYPE Type);
// The boot options ("BootOrder").
BOOT_MANAGER_LOAD_OPTION *BmGetLoadOptions (UINTN *Count);

// The index of the first element equal to Key in kind, attributes,
// description, device path and optional data (number and namespace not
// compared), or -1.
INTN BmFindLoadOption (const BOOT_MANAGER_LOAD_OPTION *Key, const BOOT_MANAGER_LOAD_OPTION *Array, UINTN Count);

// Whether the record's optional data is exactly the auto-created marker.
BOOLEAN BmIsAutoCreatedBootOption (const BOOT_MANAGER_LOAD_OPTION *Option);

EFI_STATUS BmFreeLoadOption (BOOT_MANAGER_LOAD_OPTION *Option);
EFI_STATUS BmFreeLoadOptions (BOOT_MANAGER_LOAD_OPTION *Array, UINTN Count);

// Reads an order variable of UINT16 numbers as a pool array (NULL and 0
// when missing or empty).  An odd last byte is ignored.
EFI_STATUS LoadOptionOrderRead (const CHAR16 *OrderName, UINT16 **Order, UINTN *Count);
