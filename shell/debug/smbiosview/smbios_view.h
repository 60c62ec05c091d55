// The smbiosview command's parts: the run state (the table being walked and
// its version), the structure walk, the per-type decoder and the key-to-text
// tables it prints through.
//
// Every table byte is outside input.  The walk and the decoder read only
// inside the table the entry point describes: a structure is handed on as a
// SMBIOS_STRUCTURE_VIEW that has already been checked to lie wholly inside
// it, formatted area and string set together.
#pragma once

#include "base/byte_reader.h"
#include "shell/debug/debug1/debug1.h"

// Show levels.
constexpr UINT8 SHOW_NONE = 0;
constexpr UINT8 SHOW_OUTLINE = 1;
constexpr UINT8 SHOW_NORMAL = 2;
constexpr UINT8 SHOW_DETAIL = 3;
constexpr UINT8 SHOW_ALL = 4;

constexpr UINT16 SMBIOS_HANDLE_END = 0xFFFF;
constexpr UINT16 SMBIOS_STRING_SKIP = 0xFFFF;
constexpr UINT8 SMBIOS_INVALID_HANDLE = 0x83;

// Why a structure was refused; each refusal prints one debug line.
enum class SmbiosRefusal : UINT8 {
  HeaderPastTable,     // fewer than 4 bytes left for the header
  LengthBelowHeader,   // formatted length under 4
  FormattedPastTable,  // the formatted area runs past the table
  NoDoubleNul,         // the string set has no end inside the table
};

const CHAR8 *SmbiosRefusalName (SmbiosRefusal Reason);

// A checked structure: Formatted bytes at the start, then the string set;
// Whole covers both and the final NUL.
struct SmbiosStructure {
  const UINT8 *Base = NULL;
  UINT8 Type = 0;
  UINT8 Length = 0;  // formatted length
  UINT16 Handle = 0;
  UINTN Whole = 0;   // formatted area, strings and the double NUL
};

// The table the run is walking: where it lies and how long it is (2.x: the
// entry point's table length; 3.x: the counted size).
struct SmbiosTableView {
  const UINT8 *Base = NULL;
  UINTN Size = 0;
  UINT8 Major = 0;
  UINT8 Minor = 0;
};

// The run state Part of smbiosview shares with the decoder.
extern SmbiosTableView mSmbiosTable;

// Checks the structure at Offset of the table.  FALSE (with one debug line
// naming the reason, in *Reason when given) when it does not lie wholly
// inside the table.
BOOLEAN SmbiosStructureAt (const SmbiosTableView &Table, UINTN Offset, SmbiosStructure *Out,
                           SmbiosRefusal *Reason = NULL);

// Finds the structure with *Handle in the current table: its address and
// whole length, with *Handle replaced by the next structure's (0xFFFF after
// the last).  0 on success, 0x83 otherwise; 0xFFFF on entry gives the first
// handle and 0x83.
UINT8 SmbiosGetStructure (UINT16 *Handle, UINT8 **Buffer, UINT16 *Length);

// The string String (from 1) of the structure at *Pointer, or NULL for 0 or a
// number past the last string.  With 0xFFFF moves *Pointer past the double
// NUL to the next structure (NULL when the structure does not lie inside the
// table).  Only the current table's bytes are read.
CHAR8 *SmbiosGetString (UINT8 **Pointer, UINT16 String);

const CHAR16 *SmbiosShowLevelName (UINT8 Level);

// Prints one structure field by field (after its hex dump).
VOID SmbiosPrintStructure (const SmbiosStructure &Structure, UINT8 Option);

// ---- the query tables -----------------------------------------------------------

struct SmbiosKeyText {
  UINT16 Key;
  const CHAR16 *Text;
};

// Fills Buffer (66 characters) with the text of the first row matching Key
// and "\n"; "Undefined Value\n" when none does.  Returns the key.
UINT8 SmbiosQueryTable (CHAR16 *Buffer, UINT8 Key, const SmbiosKeyText *Table, UINTN Count);
// Prints the texts of Value's set bits, "No Info" for none, and the bits
// without a row.
VOID SmbiosPrintBits (UINT32 Value, const SmbiosKeyText *Table, UINTN Count);
// A titled decoder: the title, then at SHOW_NORMAL the raw value, else the
// key's text (Bits: the set bits' texts).
VOID SmbiosDisplayKey (EFI_STRING_ID Title, UINT32 Value, UINT8 Option, const SmbiosKeyText *Table, UINTN Count,
                       BOOLEAN Bits = FALSE);
// The key's text alone, with its line break.
VOID SmbiosPrintKey (UINT8 Key, const SmbiosKeyText *Table, UINTN Count);

VOID SmbiosPrintAccessMethod (UINT8 Method, UINT8 Option);
VOID SmbiosPrintSelHeaderType1 (BYTE_READER Header, UINT8 Option);
VOID SmbiosPrintModuleSize (UINT8 Size, UINT8 Option);
VOID SmbiosPrintLogVariableData (UINT8 Format, BYTE_READER Data, UINT8 Option);
VOID SmbiosPrintSystemManagementType (UINT32 Value, UINT8 Option);
VOID SmbiosPrintProcessorFamily (UINT16 Family, UINT8 Option);
// Copies Count bytes and ends them with NUL.
VOID SmbiosCopyText (CHAR8 *Destination, const UINT8 *Source, UINTN Count);

// Tables the decoder prints through by name.
#define SMBIOS_TABLE(Name) extern const SmbiosKeyText Name[]; extern const UINTN Name##Count
SMBIOS_TABLE (mStructureTypeTable);
SMBIOS_TABLE (mSystemWakeupTypeTable);
SMBIOS_TABLE (mBaseBoardFeatureFlagsTable);
SMBIOS_TABLE (mBaseBoardBoardTypeTable);
SMBIOS_TABLE (mSystemEnclosureTypeTable);
SMBIOS_TABLE (mSystemEnclosureStatusTable);
SMBIOS_TABLE (mSESecurityStatusTable);
SMBIOS_TABLE (mProcessorTypeTable);
SMBIOS_TABLE (mProcessorUpgradeTable);
SMBIOS_TABLE (mProcessorCharacteristicsTable);
SMBIOS_TABLE (mMcErrorDetectMethodTable);
SMBIOS_TABLE (mMcErrorCorrectCapabilityTable);
SMBIOS_TABLE (mMcInterleaveSupportTable);
SMBIOS_TABLE (mMcMemorySpeedsTable);
SMBIOS_TABLE (mMemoryModuleVoltageTable);
SMBIOS_TABLE (mMmMemoryTypeTable);
SMBIOS_TABLE (mMmErrorStatusTable);
SMBIOS_TABLE (mCacheSRAMTypeTable);
SMBIOS_TABLE (mCacheErrCorrectingTypeTable);
SMBIOS_TABLE (mCacheSystemCacheTypeTable);
SMBIOS_TABLE (mCacheAssociativityTable);
SMBIOS_TABLE (mPortConnectorTypeTable);
SMBIOS_TABLE (mPortTypeTable);
SMBIOS_TABLE (mSystemSlotTypeTable);
SMBIOS_TABLE (mSystemSlotDataBusWidthTable);
SMBIOS_TABLE (mSystemSlotCurrentUsageTable);
SMBIOS_TABLE (mSystemSlotLengthTable);
SMBIOS_TABLE (mSlotCharacteristics1Table);
SMBIOS_TABLE (mSlotCharacteristics2Table);
SMBIOS_TABLE (mOnboardDeviceTypesTable);
SMBIOS_TABLE (mEventLogTypeTable);
SMBIOS_TABLE (mEventLogVariableDataFormatTable);
SMBIOS_TABLE (mPostResultsBitmapDw1Table);
SMBIOS_TABLE (mPostResultsBitmapDw2Table);
SMBIOS_TABLE (mSystemManagementTypeTable);
SMBIOS_TABLE (mPmaLocationTable);
SMBIOS_TABLE (mPmaUseTable);
SMBIOS_TABLE (mPmaErrorCorrectionTypesTable);
SMBIOS_TABLE (mMemoryDeviceFormFactorTable);
SMBIOS_TABLE (mMemoryDeviceTypeTable);
SMBIOS_TABLE (mMemoryDeviceTypeDetailTable);
SMBIOS_TABLE (mMemoryDeviceMemoryTechnologyTable);
SMBIOS_TABLE (mMemoryDeviceOperatingModeCapabilityTable);
SMBIOS_TABLE (mMemoryErrorTypeTable);
SMBIOS_TABLE (mMemoryErrorGranularityTable);
SMBIOS_TABLE (mMemoryErrorOperationTable);
SMBIOS_TABLE (mPointingDeviceTypeTable);
SMBIOS_TABLE (mPointingDeviceInterfaceTable);
SMBIOS_TABLE (mPortableBatteryDeviceChemistryTable);
SMBIOS_TABLE (mVoltageProbeLocationTable);
SMBIOS_TABLE (mVoltageProbeStatusTable);
SMBIOS_TABLE (mCoolingDeviceStatusTable);
SMBIOS_TABLE (mCoolingDeviceTypeTable);
SMBIOS_TABLE (mTemperatureProbeStatusTable);
SMBIOS_TABLE (mElectricalCurrentProbeStatusTable);
SMBIOS_TABLE (mElectricalCurrentProbeLocationTable);
SMBIOS_TABLE (mMDTypeTable);
SMBIOS_TABLE (mMDAddressTypeTable);
SMBIOS_TABLE (mMemoryChannelTypeTable);
SMBIOS_TABLE (mIPMIDIBMCInterfaceTypeTable);
SMBIOS_TABLE (mMcHostInterfaceTypeTable);
SMBIOS_TABLE (mProcessorArchitectureTypesTable);
#undef SMBIOS_TABLE
