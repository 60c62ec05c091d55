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
constexpr UINT8 kShowNone = 0;
constexpr UINT8 kShowOutline = 1;
constexpr UINT8 kShowNormal = 2;
constexpr UINT8 kShowDetail = 3;
constexpr UINT8 kShowAll = 4;

constexpr UINT16 kSmbiosHandleEnd = 0xFFFF;
constexpr UINT16 kSmbiosStringSkip = 0xFFFF;
constexpr UINT8 kSmbiosInvalidHandle = 0x83;

// Why a structure was refused; each refusal prints one debug line.
enum class SMBIOS_REFUSAL : UINT8 {
  HeaderPastTable,     // fewer than 4 bytes left for the header
  LengthBelowHeader,   // formatted length under 4
  FormattedPastTable,  // the formatted area runs past the table
  NoDoubleNul,         // the string set has no end inside the table
};

const CHAR8 *SmbiosRefusalName (SMBIOS_REFUSAL Reason);

// A checked structure: Formatted bytes at the start, then the string set;
// Whole covers both and the final NUL.
struct SMBIOS_STRUCTURE {
  const UINT8 *Base = NULL;
  UINT8 Type = 0;
  UINT8 Length = 0;  // formatted length
  UINT16 Handle = 0;
  UINTN Whole = 0;   // formatted area, strings and the double NUL
};

// The table the run is walking: where it lies and how long it is (2.x: the
// entry point's table length; 3.x: the counted size).
struct SMBIOS_TABLE_VIEW {
  const UINT8 *Base = NULL;
  UINTN Size = 0;
  UINT8 Major = 0;
  UINT8 Minor = 0;
};

// The run state Part of smbiosview shares with the decoder.
extern SMBIOS_TABLE_VIEW mSmbiosTable;

// Checks the structure at Offset of the table.  FALSE (with one debug line
// naming the reason, in *Reason when given) when it does not lie wholly
// inside the table.
BOOLEAN SmbiosStructureAt (const SMBIOS_TABLE_VIEW &Table, UINTN Offset, SMBIOS_STRUCTURE *Out,
                           SMBIOS_REFUSAL *Reason = NULL);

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
VOID SmbiosPrintStructure (const SMBIOS_STRUCTURE &Structure, UINT8 Option);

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
// A titled decoder: the title, then at kShowNormal the raw value, else the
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
SMBIOS_TABLE (kStructureTypeTable);
SMBIOS_TABLE (kSystemWakeupTypeTable);
SMBIOS_TABLE (kBaseBoardFeatureFlagsTable);
SMBIOS_TABLE (kBaseBoardBoardTypeTable);
SMBIOS_TABLE (kSystemEnclosureTypeTable);
SMBIOS_TABLE (kSystemEnclosureStatusTable);
SMBIOS_TABLE (kSESecurityStatusTable);
SMBIOS_TABLE (kProcessorTypeTable);
SMBIOS_TABLE (kProcessorUpgradeTable);
SMBIOS_TABLE (kProcessorCharacteristicsTable);
SMBIOS_TABLE (kMcErrorDetectMethodTable);
SMBIOS_TABLE (kMcErrorCorrectCapabilityTable);
SMBIOS_TABLE (kMcInterleaveSupportTable);
SMBIOS_TABLE (kMcMemorySpeedsTable);
SMBIOS_TABLE (kMemoryModuleVoltageTable);
SMBIOS_TABLE (kMmMemoryTypeTable);
SMBIOS_TABLE (kMmErrorStatusTable);
SMBIOS_TABLE (kCacheSRAMTypeTable);
SMBIOS_TABLE (kCacheErrCorrectingTypeTable);
SMBIOS_TABLE (kCacheSystemCacheTypeTable);
SMBIOS_TABLE (kCacheAssociativityTable);
SMBIOS_TABLE (kPortConnectorTypeTable);
SMBIOS_TABLE (kPortTypeTable);
SMBIOS_TABLE (kSystemSlotTypeTable);
SMBIOS_TABLE (kSystemSlotDataBusWidthTable);
SMBIOS_TABLE (kSystemSlotCurrentUsageTable);
SMBIOS_TABLE (kSystemSlotLengthTable);
SMBIOS_TABLE (kSlotCharacteristics1Table);
SMBIOS_TABLE (kSlotCharacteristics2Table);
SMBIOS_TABLE (kOnboardDeviceTypesTable);
SMBIOS_TABLE (kEventLogTypeTable);
SMBIOS_TABLE (kEventLogVariableDataFormatTable);
SMBIOS_TABLE (kPostResultsBitmapDw1Table);
SMBIOS_TABLE (kPostResultsBitmapDw2Table);
SMBIOS_TABLE (kSystemManagementTypeTable);
SMBIOS_TABLE (kPmaLocationTable);
SMBIOS_TABLE (kPmaUseTable);
SMBIOS_TABLE (kPmaErrorCorrectionTypesTable);
SMBIOS_TABLE (kMemoryDeviceFormFactorTable);
SMBIOS_TABLE (kMemoryDeviceTypeTable);
SMBIOS_TABLE (kMemoryDeviceTypeDetailTable);
SMBIOS_TABLE (kMemoryDeviceMemoryTechnologyTable);
SMBIOS_TABLE (kMemoryDeviceOperatingModeCapabilityTable);
SMBIOS_TABLE (kMemoryErrorTypeTable);
SMBIOS_TABLE (kMemoryErrorGranularityTable);
SMBIOS_TABLE (kMemoryErrorOperationTable);
SMBIOS_TABLE (kPointingDeviceTypeTable);
SMBIOS_TABLE (kPointingDeviceInterfaceTable);
SMBIOS_TABLE (kPortableBatteryDeviceChemistryTable);
SMBIOS_TABLE (kVoltageProbeLocationTable);
SMBIOS_TABLE (kVoltageProbeStatusTable);
SMBIOS_TABLE (kCoolingDeviceStatusTable);
SMBIOS_TABLE (kCoolingDeviceTypeTable);
SMBIOS_TABLE (kTemperatureProbeStatusTable);
SMBIOS_TABLE (kElectricalCurrentProbeStatusTable);
SMBIOS_TABLE (kElectricalCurrentProbeLocationTable);
SMBIOS_TABLE (kMDTypeTable);
SMBIOS_TABLE (kMDAddressTypeTable);
SMBIOS_TABLE (kMemoryChannelTypeTable);
SMBIOS_TABLE (kIPMIDIBMCInterfaceTypeTable);
SMBIOS_TABLE (kMcHostInterfaceTypeTable);
SMBIOS_TABLE (kProcessorArchitectureTypesTable);
#undef SMBIOS_TABLE
