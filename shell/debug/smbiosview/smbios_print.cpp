// smbiosview's structure decoder: one field list per SMBIOS type, printed
// line by line after the structure's hex dump.
//
// Fields are read only inside the structure's formatted area: the first
// field that does not fit ends the listing (one debug line), as a failed
// version or length condition does.  Counted arrays (contained elements,
// handles, peer groups, devices, entries) are bounded the same way, and the
// event log behind a type 15 structure is read only where the memory map
// says memory lies.  Message ids are those of the set's string package
// (smbios_strings.inc).
#include "shell/debug/smbiosview/smbios_view.h"

namespace {

VOID Msg (EFI_STRING_ID Id) { DEBUG1_PRINT (Id); }
template <typename... Args>
VOID Msg (EFI_STRING_ID Id, Args... Values) {
  // Every value is widened to 64 bits, so each variadic argument has the same size whatever
  // integer type the caller passes.
  DEBUG1_PRINT (Id, (UINT64) Values...);
}
// Text goes through %s instead of serving as the format itself, so a percent sign in it is printed
// and not interpreted.
VOID Plain (const CHAR16 *Text) { ShellPrintAt (-1, -1, u"%s", Text); }
VOID NewLine () { Plain (u"\r\n"); }

// One structure's fields, read through the bounded reader over its
// formatted area.
class FIELDS {
 public:
  // Only a reference to the structure is kept, so it must outlive this object. The reader covers
  // the Length bytes from Base and not the strings that follow the formatted area; those are
  // reached through String.
  FIELDS (const SMBIOS_STRUCTURE &Structure, UINT8 Option)
      : S (Structure), kOption (Option), Formatted (Structure.Base, Structure.Length) {}

  const SMBIOS_STRUCTURE &S;
  const UINT8 kOption;
  // Sticky: nothing sets it back to FALSE, so after the first failure each later Str, Hex, Dec,
  // Dump or Key call prints nothing. Msg and Plain do not look at it, which is why decoders test
  // Fits or Stopped before printing headings of their own.
  BOOLEAN Stopped = FALSE;

  BOOLEAN Normal () const { return kOption == kShowNormal; }
  UINT8 Length () const { return S.Length; }

  // TRUE when Width bytes at Offset lie in the formatted area; otherwise the
  // listing ends here.
  BOOLEAN Fits (UINTN Offset, UINTN Width) {
    // Already stopped: refuse without a second debug line.
    if (Stopped) {
      return FALSE;
    }
    // Written as two comparisons so that Offset + Width is never formed and cannot wrap. With a
    // length of 0x1B, one byte at 0x1A fits (1 is not above 1), while two bytes there end the
    // listing.
    if (Offset > S.Length || Width > S.Length - Offset) {
      DEBUG ((DEBUG_WARN, "smbiosview: type %u handle 0x%x: field at 0x%lx (%lu bytes) past its length 0x%x\n",
              (UINT32) S.Type, (UINT32) S.Handle, (UINT64) Offset, (UINT64) Width, (UINT32) S.Length));
      Stopped = TRUE;
      return FALSE;
    }
    return TRUE;
  }
  // Reads a little-endian value without testing the range or Stopped, so the caller must first
  // have proved that the bytes exist, by Fits or by its own arithmetic. Each read takes a fresh
  // sub-reader and leaves Formatted where it was, so fields may be read in any order and more than
  // once.
  UINT64 Get (UINTN Offset, UINTN Width) const {
    BYTE_READER Field = Formatted.SubAt (Offset, Width);
    switch (Width) {
      case 1:
        return Field.ReadU8 ();
      case 2:
        return Field.ReadLe16 ();
      case 4:
        return Field.ReadLe32 ();
      // Any width other than 1, 2 or 4 is read as 8 bytes, so callers must pass one of the four
      // real widths.
      default:
        return Field.ReadLe64 ();
    }
  }
  // The value at Offset when it fits (0 otherwise, with the listing ended).
  UINT64 Value (UINTN Offset, UINTN Width) { return Fits (Offset, Width) ? Get (Offset, Width) : 0; }
  // The result points into the structure itself or is NULL when the range does not fit, in which
  // case the listing has ended. A Count of 0 passes the range test as long as Offset is not beyond
  // the length.
  const UINT8 *Bytes (UINTN Offset, UINTN Count) {
    if (!Fits (Offset, Count)) {
      return NULL;
    }
    BYTE_READER Field = Formatted.SubAt (Offset, Count);
    return Field.Take (Count);
  }

  // The version being shown is at least Major.Minor and the formatted length
  // exceeds Above; otherwise the listing ends.
  BOOLEAN From (UINT8 Major, UINT8 Minor, UINT8 Above) {
    // From (2, 4, 0x14) needs version 2.4 or later and a length of at least 0x15. That proves only
    // the first byte of the newer group, so the fields after it still go through Fits. Unlike
    // Fits, this stops without a debug line, since an older or shorter structure is nothing
    // unusual.
    if (!Stopped && !(VersionAtLeast (Major, Minor) && S.Length > Above)) {
      Stopped = TRUE;
    }
    return !Stopped;
  }
  // Compares major first, so a 3.0 table satisfies 2.7 although its minor number is lower.
  // Decoders call this directly, in place of From, where a failed version test should not end the
  // listing.
  static BOOLEAN VersionAtLeast (UINT8 Major, UINT8 Minor) {
    return mSmbiosTable.Major > Major || (mSmbiosTable.Major == Major && mSmbiosTable.Minor >= Minor);
  }

  const CHAR8 *String (UINT8 Number) {
    // SmbiosGetString takes the address of a pointer, so it is handed a local copy and the
    // structure's Base cannot be moved by the call.
    UINT8 *At = (UINT8 *) S.Base;
    const CHAR8 *Text = SmbiosGetString (&At, Number);
    // A missing string becomes an empty one, so callers can pass the result to %a without a null
    // test.
    return Text != NULL ? Text : "";
  }

  // The field holds a one-byte string number, not text; the text is looked up through String.
  VOID Str (const CHAR8 *Name, UINTN Offset) {
    if (Fits (Offset, 1)) {
      ShellPrintAt (-1, -1, u"%a: %a\r\n", Name, String ((UINT8) Get (Offset, 1)));
    }
  }
  VOID Hex (const CHAR8 *Name, UINTN Offset, UINTN Width) {
    if (Fits (Offset, Width)) {
      // An 8-byte value needs the l modifier, or its upper half would be lost in print.
      ShellPrintAt (-1, -1, Width == 8 ? u"%a: 0x%lx\r\n" : u"%a: 0x%x\r\n", Name, Get (Offset, Width));
    }
  }
  VOID Dec (const CHAR8 *Name, UINTN Offset, UINTN Width) {
    if (Fits (Offset, Width)) {
      ShellPrintAt (-1, -1, u"%a: %lu\r\n", Name, Get (Offset, Width));
    }
  }
  VOID Dump (const CHAR8 *Name, UINTN Offset, UINTN Count) {
    const UINT8 *Data = Bytes (Offset, Count);
    if (Data != NULL) {
      DumpBytes (Name, Data, Count);
    }
  }
  // Static and free of range checks so that AdditionalInformation can dump part of an entry it has
  // already fetched. Data must hold Count bytes.
  static VOID DumpBytes (const CHAR8 *Name, const UINT8 *Data, UINTN Count) {
    ShellPrintAt (-1, -1, u"%a", Name);
    Msg (125);
    Msg (126, Count);
    PrintHexDump (0, 0, Count, Data);
  }
  // A titled enumeration or bit map.
  VOID Key (EFI_STRING_ID Title, UINTN Offset, UINTN Width, const SmbiosKeyText *Table, UINTN Count,
            BOOLEAN IsBits = FALSE) {
    if (Fits (Offset, Width)) {
      // The value is narrowed to 32 bits, so this suits fields of up to 4 bytes; the calls here
      // use widths 1 and 2. Fields that pack two values are split by their decoder and given to
      // SmbiosDisplayKey directly.
      SmbiosDisplayKey (Title, (UINT32) Get (Offset, Width), kOption, Table, Count, IsBits);
    }
  }
  // A title, and at kShowNormal the raw value: TRUE when the caller is to
  // decode the value itself.
  BOOLEAN Titled (EFI_STRING_ID Title, UINT64 Value) {
    // The title is printed in both cases and the line is left open. A caller that gets TRUE
    // therefore either starts with NewLine or prints a text that continues the line.
    Msg (Title);
    if (Normal ()) {
      ShellPrintAt (-1, -1, u"0x%lx\r\n", Value);
      return FALSE;
    }
    return TRUE;
  }

 private:
  BYTE_READER Formatted;
};

// Expands to two arguments, the table and its entry count, and relies on each table having a
// companion named with the suffix Count.
#define KEYS(Table) Table, Table##Count

// Prints the id of each set bit from First, its texts being consecutive ids.
VOID BitTexts (UINT64 Value, UINTN FirstBit, UINTN LastBit, EFI_STRING_ID FirstId) {
  // The id follows the bit's distance from FirstBit: with FirstBit 2 and FirstId 174, the value
  // 0x14 has bits 2 and 4 set and prints 174 and 176. The string package must keep such runs
  // unbroken and in bit order; an id inserted in the middle would shift the later texts.
  for (UINTN Bit = FirstBit; Bit <= LastBit; Bit++) {
    if ((Value >> Bit & 1) != 0) {
      Msg ((EFI_STRING_ID) (FirstId + (Bit - FirstBit)));
    }
  }
}

// Type 0.
VOID BiosInformation (FIELDS &F) {
  F.Str ("Vendor", 4);
  F.Str ("BiosVersion", 5);
  F.Hex ("BiosSegment", 6, 2);
  F.Str ("BiosReleaseDate", 8);
  if (F.Fits (9, 1)) {
    // The byte counts 64 KB steps starting from one: 0 gives 64, 0x0F gives 1024 and 0xFF gives
    // 16384. Larger ROMs need the extended size at 0x18.
    Msg (432, 64 * (F.Get (9, 1) + 1));
  }
  if (F.Fits (0xA, 8)) {
    UINT64 Chars = F.Get (0xA, 8);
    if (F.Titled (172, Chars)) {
      NewLine ();
      // The two lowest bits share one message, bits 2 to 31 have a text each, and the upper half
      // is printed as two 16-bit numbers, bits 32 to 47 and then 48 to 63.
      if ((Chars & 3) != 0) {
        Msg (173);
      }
      BitTexts (Chars, 2, 31, 174);
      Msg (204, (Chars >> 32) & 0xFFFF);
      Msg (205, Chars >> 48);
    }
  }
  // The length is tested before Fits because a structure may properly end before the extension
  // bytes. Calling Fits alone would set Stopped and log a debug line for it.
  if (F.Length () > 0x12 && F.Fits (0x12, 1)) {
    UINT8 Ext1 = (UINT8) F.Get (0x12, 1);
    if (F.Titled (206, Ext1)) {
      NewLine ();
      BitTexts (Ext1, 0, 7, 207);
    }
  }
  if (F.Length () > 0x13 && F.Fits (0x13, 1)) {
    UINT8 Ext2 = (UINT8) F.Get (0x13, 1);
    if (F.Titled (215, Ext2)) {
      NewLine ();
      BitTexts (Ext2, 0, 1, 216);
      // Known gathers the bits that the table's version defines, and set bits outside it are
      // reported together as one number. For Ext2 = 0x0C, a 2.3 table keeps Known at 0x03 and
      // prints message 221 with 0x0C; a 2.7 table raises Known to 0x1F and prints 218 and 219
      // instead.
      UINT8 Known = 0x03;
      if (FIELDS::VersionAtLeast (2, 4)) {
        BitTexts (Ext2, 2, 2, 218);
        Known |= 0x04;
      }
      if (FIELDS::VersionAtLeast (2, 7)) {
        BitTexts (Ext2, 3, 4, 219);
        Known |= 0x18;
      }
      if ((Ext2 & ~Known) != 0) {
        Msg (221, Ext2 & ~Known);
      }
    }
  }
  if (!F.From (2, 4, 0x14)) {
    return;
  }
  F.Dec ("SystemBiosMajorRelease", 0x14, 1);
  F.Dec ("SystemBiosMinorRelease", 0x15, 1);
  F.Dec ("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
  F.Dec ("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  if (!F.From (3, 1, 0x18) || !F.Fits (0x18, 2)) {
    return;
  }
  UINT16 Extended = (UINT16) F.Get (0x18, 2);
  // The low 14 bits are the size and the top two choose the unit: 0x0020 prints 32 and MB, 0x4010
  // prints 16 and GB.
  Msg (433, Extended & 0x3FFF);
  Plain ((Extended & 0xC000) != 0 ? u" GB\r\n" : u" MB\r\n");
}

// Type 1.
VOID SystemInformation (FIELDS &F) {
  F.Str ("Manufacturer", 4);
  F.Str ("ProductName", 5);
  F.Str ("Version", 6);
  F.Str ("SerialNumber", 7);
  // The bytes are dumped in stored order, not rearranged into the usual UUID text form.
  F.Dump ("Uuid", 8, 16);
  F.Key (436, 0x18, 1, KEYS (kSystemWakeupTypeTable));
  if (F.From (2, 4, 0x19)) {
    F.Str ("SKUNumber", 0x19);
    F.Str ("Family", 0x1A);
  }
}

// Type 2.
VOID BaseBoardInformation (FIELDS &F) {
  F.Str ("Manufacturer", 4);
  F.Str ("ProductName", 5);
  F.Str ("Version", 6);
  F.Str ("SerialNumber", 7);
  if (F.Length () > 8) {
    F.Str ("AssetTag", 8);
  }
  F.Key (437, 9, 1, KEYS (kBaseBoardFeatureFlagsTable), TRUE);
  F.Str ("LocationInChassis", 0xA);
  F.Hex ("ChassisHandle", 0xB, 2);
  F.Key (438, 0xD, 1, KEYS (kBaseBoardBoardTypeTable));
}

// Type 3.
VOID SystemEnclosure (FIELDS &F) {
  F.Str ("Manufacturer", 4);
  F.Dec ("Type", 5, 1);
  // The byte is shown twice: above as the whole decimal number, then here split into a 7-bit type
  // and a flag in bit 7. For example, 0x83 prints 131, then key 3, then message 440.
  if (F.Fits (5, 1)) {
    UINT8 Type = (UINT8) F.Get (5, 1);
    SmbiosDisplayKey (439, Type & 0x7F, F.kOption, KEYS (kSystemEnclosureTypeTable));
    if ((Type & 0x80) != 0) {
      Msg (440);
    }
  }
  F.Str ("Version", 6);
  F.Str ("SerialNumber", 7);
  F.Str ("AssetTag", 8);
  F.Key (147, 9, 1, KEYS (kSystemEnclosureStatusTable));
  F.Key (148, 0xA, 1, KEYS (kSystemEnclosureStatusTable));
  F.Key (149, 0xB, 1, KEYS (kSystemEnclosureStatusTable));
  if (F.Fits (0xC, 1)) {
    Msg (150);
    SmbiosDisplayKey (442, (UINT32) F.Get (0xC, 1), F.kOption, KEYS (kSESecurityStatusTable));
  }
  if (!F.From (2, 3, 0xD)) {
    return;
  }
  F.Dump ("OemDefined", 0xD, 4);
  // A structure that ends before both count bytes is complete as it stands, so this returns
  // quietly without marking the listing stopped.
  if (F.Length () <= 0x14) {
    return;
  }
  F.Dec ("Height", 0x11, 1);
  F.Dec ("NumberofPowerCords", 0x12, 1);
  F.Dec ("ContainedElementCount", 0x13, 1);
  F.Dec ("ContainedElementRecordLength", 0x14, 1);
  UINTN Count = (UINTN) F.Value (0x13, 1);
  UINTN Record = (UINTN) F.Value (0x14, 1);
  for (UINTN Index = 0; Index < Count && !F.Stopped; Index++) {
    // Elements lie back to back, Record bytes each. Both factors come from single bytes, so the
    // offset cannot overflow, and Bytes refuses the first element that runs past the formatted
    // area.
    const UINT8 *Element = F.Bytes (0x15 + Index * Record, Record);
    if (Element == NULL) {
      break;
    }
    Msg (151, Index + 1);
    for (UINTN Byte = 0; Byte < Record; Byte++) {
      ShellPrintAt (-1, -1, u"%02X ", (UINT64) Element[Byte]);
    }
    NewLine ();
  }
  if (FIELDS::VersionAtLeast (2, 7)) {
    // This field has no fixed offset, as it follows the contained elements: two elements of 3
    // bytes put it at 0x15 + 6 = 0x1B. If an element did not fit, Stopped is already set and Str
    // prints nothing.
    F.Str ("SKUNumber", 0x15 + Count * Record);
  }
}

// Type 4: voltage, status and family.
VOID ProcessorVoltage (FIELDS &F, UINT8 Voltage) {
  if (!F.Titled (306, Voltage)) {
    return;
  }
  // Bit 7 selects the meaning of the rest. When set, the low seven bits are the voltage in tenths:
  // 0x8C leaves 12 and prints 1 and 2, that is 1.2 V. When clear, bits 0 to 2 are separate flags
  // for fixed voltages.
  if ((Voltage & 0x80) != 0) {
    Msg (307, (Voltage & 0x7F) / 10, (Voltage & 0x7F) % 10);
    return;
  }
  NewLine ();
  BitTexts (Voltage, 0, 2, 308);
  BitTexts (Voltage, 3, 6, 311);
}

VOID ProcessorStatus (FIELDS &F, UINT8 Status) {
  if (!F.Titled (322, Status)) {
    return;
  }
  NewLine ();
  // Bits 3 to 7 use the same run of ids as in ProcessorVoltage, 311 for bit 3 up to 315 for bit 7.
  // Bit 6 is left out here because it has a meaning of its own in this byte.
  BitTexts (Status, 7, 7, 315);
  BitTexts (Status, 3, 5, 311);
  Msg ((Status & 0x40) != 0 ? 323 : 324);
  UINT8 Cpu = Status & 7;
  // Values 1 to 4 map to ids 325 to 328, 5 and 6 share 329, and 7 gives 330. A status of 0x41 thus
  // prints 323 for bit 6 and then 325.
  Msg (Cpu == 0 ? 224 : Cpu <= 4 ? (EFI_STRING_ID) (324 + Cpu) : Cpu <= 6 ? 329 : 330);
}

VOID ProcessorInformation (FIELDS &F) {
  F.Str ("SocketDesignation", 4);
  F.Key (443, 5, 1, KEYS (kProcessorTypeTable));
  if (F.Fits (6, 1)) {
    UINT16 Family = (UINT16) F.Get (6, 1);
    // 0xFE is an escape telling the reader to take the family from the two-byte field at 0x28. If
    // the version or length rules that field out, the listing goes on with 0xFE itself; testing
    // Length ahead of Fits keeps this fallback from ending the listing.
    if (Family == 0xFE && FIELDS::VersionAtLeast (2, 6) && F.Length () > 0x28 && F.Fits (0x28, 2)) {
      Family = (UINT16) F.Get (0x28, 2);
    }
    Msg (222);
    SmbiosPrintProcessorFamily (Family, F.kOption);
  }
  F.Str ("ProcessorManufacturer", 7);
  F.Dump ("ProcessorId", 8, 8);
  F.Str ("ProcessorVersion", 0x10);
  if (F.Fits (0x11, 1)) {
    ProcessorVoltage (F, (UINT8) F.Get (0x11, 1));
  }
  F.Dec ("ExternalClock", 0x12, 2);
  F.Dec ("MaxSpeed", 0x14, 2);
  F.Dec ("CurrentSpeed", 0x16, 2);
  if (F.Fits (0x18, 1)) {
    ProcessorStatus (F, (UINT8) F.Get (0x18, 1));
  }
  F.Key (444, 0x19, 1, KEYS (kProcessorUpgradeTable));
  F.Hex ("L1CacheHandle", 0x1A, 2);
  F.Hex ("L2CacheHandle", 0x1C, 2);
  F.Hex ("L3CacheHandle", 0x1E, 2);
  // The fields came in groups with later revisions, so each From guards one group and the first
  // failure ends the decoder.
  if (!F.From (2, 3, 0x20)) {
    return;
  }
  F.Str ("SerialNumber", 0x20);
  F.Str ("AssetTag", 0x21);
  F.Str ("PartNumber", 0x22);
  if (!F.From (2, 5, 0x23)) {
    return;
  }
  F.Dec ("CoreCount", 0x23, 1);
  F.Dec ("EnabledCoreCount", 0x24, 1);
  F.Dec ("ThreadCount", 0x25, 1);
  F.Key (445, 0x26, 2, KEYS (kProcessorCharacteristicsTable), TRUE);
  if (!F.From (3, 0, 0x2A)) {
    return;
  }
  // The one-byte counts at 0x23 to 0x25 cannot go above 255; these two-byte fields carry larger
  // numbers.
  F.Dec ("CoreCount2", 0x2A, 2);
  F.Dec ("EnabledCoreCount2", 0x2C, 2);
  F.Dec ("ThreadCount2", 0x2E, 2);
}

// Type 5.
VOID MemoryControllerInformation (FIELDS &F) {
  F.Key (446, 4, 1, KEYS (kMcErrorDetectMethodTable));
  F.Key (447, 5, 1, KEYS (kMcErrorCorrectCapabilityTable), TRUE);
  if (F.Fits (6, 1)) {
    Msg (152);
    SmbiosDisplayKey (448, (UINT32) F.Get (6, 1), F.kOption, KEYS (kMcInterleaveSupportTable));
  }
  if (F.Fits (7, 1)) {
    Msg (153);
    SmbiosDisplayKey (448, (UINT32) F.Get (7, 1), F.kOption, KEYS (kMcInterleaveSupportTable));
  }
  // Fetched ahead of its place in the layout because the total size below is the module size times
  // the slot count.
  UINTN Slots = (UINTN) (F.Fits (0xE, 1) ? F.Get (0xE, 1) : 0);
  if (F.Fits (8, 1)) {
    // The module size is a power of two in MB; exponents whose size or total
    // would not fit 64 bits have no size to print.
    UINT8 Exponent = (UINT8) F.Get (8, 1);
    Msg (331);
    if (Exponent < 48) {
      UINT64 Size = 1ULL << Exponent;
      // The three values read as size, count and product. An exponent of 5 gives 32, 1, 32, and
      // with four slots the detailed line gives 32, 4, 128. At the largest accepted exponent, 47,
      // even 255 slots stay below 2^55.
      Msg (332, Size, 1, Size);
      if (F.kOption >= kShowDetail) {
        Msg (333);
        Msg (332, Size, Slots, Size * Slots);
      }
    } else {
      Plain (u" Undefined Value\r\n");
    }
  }
  F.Key (449, 9, 2, KEYS (kMcMemorySpeedsTable), TRUE);
  F.Key (451, 0xB, 2, KEYS (kMmMemoryTypeTable), TRUE);
  F.Key (450, 0xD, 1, KEYS (kMemoryModuleVoltageTable), TRUE);
  F.Dec ("AssociatedMemorySlotNum", 0xE, 1);
  // Msg prints regardless of Stopped, so without this test the slot headings would appear under a
  // listing that has already ended.
  if (F.Stopped) {
    return;
  }
  Msg (334, Slots);
  Msg (335);
  for (UINTN Index = 0; Index < Slots; Index++) {
    // Handles are two bytes each from 0xF, so the third is at 0x13. Each is checked on its own,
    // and those that fit are printed even when the count claims more.
    if (!F.Fits (0xF + 2 * Index, 2)) {
      return;
    }
    Msg (336, Index + 1, F.Get (0xF + 2 * Index, 2));
  }
}

// Type 6.
VOID MemoryModuleInformation (FIELDS &F) {
  F.Str ("SocketDesignation", 4);
  if (F.Fits (5, 1)) {
    UINT8 Banks = (UINT8) F.Get (5, 1);
    if (F.Titled (337, Banks)) {
      // Each nibble names one bank connection, with 0xF meaning none. 0x01 prints both numbers
      // through 338, 0x2F prints only 2 through 339, and 0xFF prints 340.
      UINT8 High = Banks >> 4, Low = Banks & 0xF;
      if (High != 0xF && Low != 0xF) {
        Msg (338, High, Low);
      } else if (High != 0xF || Low != 0xF) {
        Msg (339, High != 0xF ? High : Low);
      } else {
        Msg (340);
      }
    }
  }
  F.Dec ("CurrentSpeed", 6, 1);
  F.Key (451, 7, 2, KEYS (kMmMemoryTypeTable), TRUE);
  if (F.Fits (9, 1)) {
    Msg (154);
    SmbiosPrintModuleSize ((UINT8) F.Get (9, 1), F.kOption);
  }
  if (F.Fits (0xA, 1)) {
    Msg (155);
    SmbiosPrintModuleSize ((UINT8) F.Get (0xA, 1), F.kOption);
  }
  F.Key (452, 0xB, 1, KEYS (kMmErrorStatusTable), TRUE);
}

// Type 7.
VOID CacheConfiguration (FIELDS &F, UINT16 Config) {
  if (!F.Titled (356, Config)) {
    return;
  }
  NewLine ();
  // Bits 10 to 15 and bit 4 have no decoded meaning here; each one found set is only named.
  BitTexts (Config, 10, 15, 316);
  BitTexts (Config, 4, 4, 312);
  static const EFI_STRING_ID kModes[] = {357, 358, 359, 224};
  // Indexed by bits 8 and 9. The mask keeps the index within the four entries, as it does for
  // kLocations with bits 5 and 6. A value of 0x0180 picks message 358 here and takes the bit 7
  // branch below.
  Msg (kModes[(Config >> 8) & 3]);
  if ((Config & 0x80) != 0) {
    // Message 155 also serves as the lead-in to a size in type 6, so the line end has to be added
    // here.
    Msg (155);
    NewLine ();
  } else {
    Msg (392);
  }
  static const EFI_STRING_ID kLocations[] = {360, 361, 330, 224};
  Msg (kLocations[(Config >> 5) & 3]);
  Msg ((Config & 0x08) != 0 ? 362 : 363);
  // The level is stored counting from zero, so 0 prints as level 1.
  Msg (364, (Config & 7) + 1);
}

VOID CacheInformation (FIELDS &F) {
  F.Str ("SocketDesignation", 4);
  if (F.Fits (5, 2)) {
    CacheConfiguration (F, (UINT16) F.Get (5, 2));
  }
  // Printed as raw words, so the granularity bit at the top of each size is still part of the
  // number shown.
  F.Hex ("MaximumCacheSize", 7, 2);
  F.Hex ("InstalledSize", 9, 2);
  F.Hex ("SupportedSRAMType", 0xB, 2);
  F.Hex ("CurrentSRAMType", 0xD, 2);
  F.Key (453, 0xD, 2, KEYS (kCacheSRAMTypeTable), TRUE);
  F.Hex ("CacheSpeed", 0xF, 1);
  F.Key (454, 0x10, 1, KEYS (kCacheErrCorrectingTypeTable));
  F.Key (455, 0x11, 1, KEYS (kCacheSystemCacheTypeTable));
  F.Key (456, 0x12, 1, KEYS (kCacheAssociativityTable));
  if (F.From (3, 1, 0x13)) {
    F.Hex ("MaximumCacheSize2", 0x13, 4);
    F.Hex ("InstalledSize2", 0x17, 4);
  }
}

// Type 8.
VOID PortConnectorInformation (FIELDS &F) {
  F.Str ("InternalReferenceDesignator", 4);
  F.Key (457, 5, 1, KEYS (kPortConnectorTypeTable));
  F.Str ("ExternalReferenceDesignator", 6);
  if (F.Fits (7, 1)) {
    // Both connector types use title 457 and the same table, so this message is what marks the
    // second one as belonging to the external side.
    Msg (156);
    SmbiosDisplayKey (457, (UINT32) F.Get (7, 1), F.kOption, KEYS (kPortConnectorTypeTable));
  }
  F.Key (458, 8, 1, KEYS (kPortTypeTable));
}

// Type 9.
BOOLEAN SlotIsPciFamily (UINT8 Type) {
  // Lists the slot type codes whose id SlotId prints with message 354. A code added to the type
  // table but not here falls through to the general message 355.
  return Type == 0x06 || (Type >= 0x0E && Type <= 0x13) || (Type >= 0x1F && Type <= 0x23) ||
         (Type >= 0xA5 && Type <= 0xBD);
}

VOID SlotId (FIELDS &F, UINT8 Type, UINT16 Id) {
  if (!F.Titled (348, Id)) {
    return;
  }
  if (Type == 0x04) {
    // For this type, 0 has a message of its own, 1 to 15 are accepted slot numbers, and anything
    // above gets message 350.
    Msg (Id == 0 ? 351 : Id <= 15 ? 349 : 350, Id);
  } else if (Type == 0x05) {
    Msg (352, Id);
  } else if (Type == 0x07) {
    // Two numbers share the word, low byte first: 0x0201 prints 1 and then 2.
    Msg (353, Id & 0xFF, Id >> 8);
  } else if (SlotIsPciFamily (Type)) {
    Msg (354, Id);
  } else {
    Msg (355, Id);
  }
}

VOID SystemSlots (FIELDS &F) {
  F.Str ("SlotDesignation", 4);
  F.Key (459, 5, 1, KEYS (kSystemSlotTypeTable));
  F.Key (460, 6, 1, KEYS (kSystemSlotDataBusWidthTable));
  F.Key (461, 7, 1, KEYS (kSystemSlotCurrentUsageTable));
  F.Key (462, 8, 1, KEYS (kSystemSlotLengthTable));
  // The meaning of the id depends on the slot type, so both fields must be present before either
  // is used.
  if (F.Fits (5, 1) && F.Fits (9, 2)) {
    SlotId (F, (UINT8) F.Get (5, 1), (UINT16) F.Get (9, 2));
  }
  F.Key (463, 0xB, 1, KEYS (kSlotCharacteristics1Table), TRUE);
  F.Key (464, 0xC, 1, KEYS (kSlotCharacteristics2Table), TRUE);
  if (!F.From (2, 6, 0xD)) {
    return;
  }
  F.Hex ("SegmentGroupNum", 0xD, 2);
  F.Hex ("BusNum", 0xF, 1);
  F.Hex ("DevFuncNum", 0x10, 1);
  if (!F.From (3, 2, 0x11)) {
    return;
  }
  F.Dec ("DataBusWidth", 0x11, 1);
  // The peer group count may be absent even when the data bus width is there; that ends the
  // decoder without a debug line.
  if (F.Length () <= 0x12) {
    return;
  }
  F.Dec ("PeerGroupingCount", 0x12, 1);
  UINTN Groups = (UINTN) F.Value (0x12, 1);
  for (UINTN Index = 0; Index < Groups; Index++) {
    UINTN At = 0x13 + 5 * Index;
    // One test covers the whole 5-byte group, which is what allows the four unchecked reads below.
    // The second group starts at 0x18.
    if (!F.Fits (At, 5)) {
      return;
    }
    Msg (157, Index + 1);
    Msg (158, F.Get (At, 2));
    Msg (159, F.Get (At + 2, 1));
    Msg (160, F.Get (At + 3, 1));
    Msg (161, F.Get (At + 4, 1));
  }
}

// Type 10: as many devices as the formatted length holds.
VOID OnBoardDevices (FIELDS &F) {
  // Devices are pairs of bytes after the 4-byte header, and an odd last byte is dropped: a length
  // of 9 gives two devices. Because Count comes from the length itself, the Get calls need no
  // Fits. The length must be at least 4, or the unsigned subtraction would wrap.
  UINTN Count = (F.Length () - 4U) / 2;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Type = (UINT8) F.Get (4 + 2 * Index, 1);
    Plain ((Type & 0x80) != 0 ? u"Device Enabled\r\n" : u"Device Disabled\r\n");
    SmbiosDisplayKey (465, Type & 0x7F, F.kOption, KEYS (kOnboardDeviceTypesTable));
    Msg (162);
    ShellPrintAt (-1, -1, u"%a\r\n", F.String ((UINT8) F.Get (5 + 2 * Index, 1)));
  }
}

// Types 11 and 12.
VOID StringList (FIELDS &F) {
  F.Dec ("StringCount", 4, 1);
  UINT8 Count = (UINT8) F.Value (4, 1);
  // Number is wider than Count on purpose. With 255 strings an 8-bit counter would wrap to 0 and
  // the loop would never end. Stopped covers the case where the count byte itself is missing.
  for (UINT16 Number = 1; Number <= Count && !F.Stopped; Number++) {
    ShellPrintAt (-1, -1, u"%a\r\n", F.String ((UINT8) Number));
  }
}

// Type 13.
VOID BiosLanguageInformation (FIELDS &F) {
  F.Dec ("InstallableLanguages", 4, 1);
  F.Dec ("Flags", 5, 1);
  F.Dump ("Reserved", 6, 15);
  F.Str ("CurrentLanguages", 0x15);
}

// Type 15: the log behind a 32-bit memory-mapped access method.  The address
// comes from the table, so the log is read only where the memory map
// describes memory.
BOOLEAN LogAreaMapped (UINT64 Address, UINT64 Size) {
  UINTN MapSize = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_MEMORY_DESCRIPTOR *Map = NULL;
  // Called with no buffer to learn the sizes; EFI_BUFFER_TOO_SMALL is the expected answer and
  // starts the loop.
  EFI_STATUS Status = gBS->GetMemoryMap (&MapSize, NULL, &Key, &DescriptorSize, &Version);
  for (UINTN Try = 0; Status == EFI_BUFFER_TOO_SMALL && Try < 4; Try++) {
    if (Map != NULL) {
      PoolFree (Map);
    }
    // Allocating the buffer can itself add entries to the memory map, so room for four more
    // descriptors is added. If the map still outgrows the buffer, the call updates MapSize and the
    // loop tries again, at most four times, freeing the earlier buffer first.
    MapSize += 4 * DescriptorSize;
    Map = (EFI_MEMORY_DESCRIPTOR *) PoolAlloc (MapSize);
    if (Map == NULL) {
      return FALSE;
    }
    Status = gBS->GetMemoryMap (&MapSize, Map, &Key, &DescriptorSize, &Version);
  }
  BOOLEAN Inside = FALSE;
  if (!EFI_ERROR (Status) && Map != NULL && DescriptorSize >= sizeof (EFI_MEMORY_DESCRIPTOR)) {
    // Steps by the size the firmware reports, not by sizeof, since firmware may use descriptors
    // longer than the structure known here.
    for (UINTN At = 0; At + DescriptorSize <= MapSize && !Inside; At += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *D = (const EFI_MEMORY_DESCRIPTOR *) ((const UINT8 *) Map + At);
      UINT64 Start = D->PhysicalStart, Bytes = D->NumberOfPages * 4096;
      // Arranged so that no sum can wrap. For a region at 0x1000 of 0x2000 bytes, address 0x2800
      // with size 0x800 is inside, as 0x1800 is not above 0x1800, while size 0x900 is not. The
      // area must lie within a single descriptor; one that spans two neighbours is refused.
      Inside = Address >= Start && Size <= Bytes && Address - Start <= Bytes - Size;
    }
  }
  if (Map != NULL) {
    PoolFree (Map);
  }
  return Inside;
}

// The data format the structure's descriptors give a log type; 0 (none)
// when no descriptor names it.
UINT8 LogTypeFormat (FIELDS &F, UINT8 Type) {
  // Read without Fits: SystemEventLog gets as far as the log only after both bytes were found to
  // fit.
  UINTN Count = (UINTN) F.Get (0x15, 1), Stride = (UINTN) F.Get (0x16, 1);
  // A descriptor is at least a type byte and a format byte, so a smaller stride cannot be walked
  // and yields 0.
  for (UINTN Index = 0; Stride >= 2 && Index < Count; Index++) {
    UINTN At = 0x17 + Index * Stride;
    // Makes its own range test because Fits would mark the listing stopped and log a line. Testing
    // At first keeps the subtraction from going below zero.
    if (At > F.Length () || 2 > F.Length () - At) {
      break;
    }
    if (F.Get (At, 1) == Type) {
      return (UINT8) F.Get (At + 1, 1);
    }
  }
  return 0;
}

VOID EventLog (FIELDS &F, UINT64 Address, UINT16 AreaLength, UINT16 HeaderStart, UINT16 DataStart, UINT8 Format) {
  // Must come before any reader is built on Address, because a read from an address with nothing
  // behind it could fault or hang the machine.
  if (!LogAreaMapped (Address, AreaLength)) {
    DEBUG ((DEBUG_WARN, "smbiosview: event log at 0x%lx (0x%x bytes) lies outside the memory map; not read\n",
            Address, (UINT32) AreaLength));
    return;
  }
  BYTE_READER Area ((const VOID *) (UINTN) Address, AreaLength);
  Msg (110);
  if (Format == 0) {
    Msg (92);
  } else if (Format == 1) {
    Msg (93);
    SmbiosPrintSelHeaderType1 (Area.From (HeaderStart), F.kOption);
  } else if ((Format & 0x80) != 0) {
    Msg (95);
  } else {
    Msg (111);
  }
  Msg (118);
  BYTE_READER Records = Area.From (DataStart);
  while (Records.Has (2)) {
    // Head is a separate two-byte view, so the type and length can be judged while Records still
    // stands at the start of the record. Sub below then takes the whole record, header included,
    // and moves the walk on.
    BYTE_READER Head = Records.SubAt (Records.Offset (), 2);
    UINT8 Type = Head.ReadU8 ();
    UINT8 Size = Head.ReadU8 ();
    // Bit 7 of the length byte is a flag, shown further down by message 98 or 99; the low seven
    // bits are the length. 0x88 is therefore an 8-byte record with the flag set.
    UINT8 Length = Size & 0x7F;
    // Type 0xFF marks the end of the used part of the log, so what follows it is not decoded.
    if (Type == 0xFF) {
      break;
    }
    // A record must hold its own header and date, or the walk would not move on.
    if (Length < 8) {
      DEBUG ((DEBUG_WARN, "smbiosview: log record of length %u at log offset 0x%lx refused\n", (UINT32) Length,
              (UINT64) (DataStart + Records.Offset ())));
      break;
    }
    BYTE_READER Record = Records.Sub (Length);
    if (Record.Failed ()) {
      DEBUG ((DEBUG_WARN, "smbiosview: log record runs past the log area\n"));
      break;
    }
    // Type and length were already read through Head; skipping them leaves Record at the date.
    Record.Skip (2);
    SmbiosDisplayKey (466, Type, F.kOption, KEYS (kEventLogTypeTable));
    Msg (96);
    Msg (97, Length);
    Msg ((Size & 0x80) != 0 ? 98 : 99);
    // Read into variables first because the order in which function arguments are evaluated is not
    // fixed, and each ReadU8 moves the reader on. Separate declarators run from left to right.
    UINT8 Year = Record.ReadU8 (), Month = Record.ReadU8 (), Day = Record.ReadU8 ();
    UINT8 Hour = Record.ReadU8 (), Minute = Record.ReadU8 (), Second = Record.ReadU8 ();
    if (Year > 0x63) {
      Msg (120);
    } else {
      Msg (119);
      Plain (Year >= 0x50 ? u"19" : u"20");
      Msg (121, Year, Month, Day, Hour, Minute, Second);
    }
    // Eight bytes are the two-byte header plus the six of date and time. Anything beyond is
    // variable data, whose format comes from the descriptor for this log type.
    if (Length > 8) {
      SmbiosPrintLogVariableData (LogTypeFormat (F, Type), Record.Rest (), F.kOption);
    }
  }
}

VOID SystemEventLog (FIELDS &F) {
  F.Hex ("LogAreaLength", 4, 2);
  F.Hex ("LogHeaderStartOffset", 6, 2);
  F.Hex ("LogDataStartOffset", 8, 2);
  if (F.Fits (0xA, 1)) {
    SmbiosPrintAccessMethod ((UINT8) F.Get (0xA, 1), F.kOption);
  }
  // Listed next to the access method it belongs to, ahead of the lower offsets 0xB and 0xC.
  F.Hex ("AccessMethodAddress", 0x10, 4);
  if (F.Fits (0xB, 1)) {
    UINT8 Status = (UINT8) F.Get (0xB, 1);
    if (F.Titled (86, Status)) {
      NewLine ();
      if ((Status & 1) != 0) {
        Msg (87);
      }
      Msg ((Status & 2) != 0 ? 88 : 89);
      // Bits 2 to 7 have no text of their own and are shown together as one masked number.
      if ((Status & 0xFC) != 0) {
        Msg (90, Status & 0xFC);
      }
    }
  }
  F.Hex ("LogChangeToken", 0xC, 4);
  if (F.Fits (0x14, 1)) {
    UINT8 Format = (UINT8) F.Get (0x14, 1);
    if (F.Titled (91, Format)) {
      Msg (Format == 0 ? 92 : Format == 1 ? 93 : (Format & 0x80) != 0 ? 95 : 94);
    }
  }
  F.Hex ("NumberOfSupportedLogTypeDescriptors", 0x15, 1);
  F.Hex ("LengthOfLogTypeDescriptor", 0x16, 1);
  // Later code depends on this test. Reaching it unstopped means that the byte at 0x16 fits and so
  // does everything before it, which is why the unchecked Get calls below, the arguments of
  // EventLog and LogTypeFormat need no Fits.
  if (F.Stopped) {
    return;
  }
  UINTN Count = (UINTN) F.Get (0x15, 1), Stride = (UINTN) F.Get (0x16, 1);
  Msg (163, Count);
  // With a stride of 0 each pass would show the same descriptor again, and with 1 the type and
  // format bytes would overlap.
  if (Count != 0 && Stride < 2) {
    DEBUG ((DEBUG_WARN, "smbiosview: log type descriptors of %lu bytes refused\n", (UINT64) Stride));
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN At = 0x17 + Index * Stride;
    // Only the first two bytes of a descriptor are used; a longer stride just skips the rest. With
    // a stride of 3 the second one is at 0x1A. One that does not fit returns here, so the log is
    // not read either.
    if (!F.Fits (At, 2)) {
      return;
    }
    ShellPrintAt (-1, -1, u"Descriptor %lu:\r\n", (UINT64) (Index + 1));
    SmbiosDisplayKey (466, (UINT32) F.Get (At, 1), F.kOption, KEYS (kEventLogTypeTable));
    SmbiosDisplayKey (467, (UINT32) F.Get (At + 1, 1), F.kOption, KEYS (kEventLogVariableDataFormatTable));
  }
  // The log contents are shown only at a more detailed option than kShowNormal.
  if (F.Normal ()) {
    return;
  }
  UINT8 Method = (UINT8) F.Get (0xA, 1);
  // Method 3 is the memory-mapped one, so the field at 0x10 is a 32-bit physical address. Under
  // other methods the same four bytes mean something else and must not be used as a pointer.
  if (Method == 3) {
    EventLog (F, F.Get (0x10, 4), (UINT16) F.Get (4, 2), (UINT16) F.Get (6, 2), (UINT16) F.Get (8, 2),
              (UINT8) F.Get (0x14, 1));
  } else {
    Msg (164, Method);
  }
}

// Type 16.
VOID PhysicalMemoryArray (FIELDS &F) {
  F.Key (474, 4, 1, KEYS (kPmaLocationTable));
  F.Key (475, 5, 1, KEYS (kPmaUseTable));
  F.Key (476, 6, 1, KEYS (kPmaErrorCorrectionTypesTable));
  F.Hex ("MaximumCapacity", 7, 4);
  F.Hex ("MemoryErrorInformationHandle", 0xB, 2);
  F.Hex ("NumberOfMemoryDevices", 0xD, 2);
  if (F.From (2, 7, 0xF)) {
    F.Hex ("ExtendedMaximumCapacity", 0xF, 8);
  }
}

// Type 17.
VOID MemoryDevice (FIELDS &F) {
  F.Hex ("MemoryArrayHandle", 4, 2);
  F.Hex ("MemoryErrorInformationHandle", 6, 2);
  F.Hex ("TotalWidth", 8, 2);
  F.Hex ("DataWidth", 0xA, 2);
  // Shown as the raw word; the unit bit at the top is not separated from the number.
  F.Dec ("Size", 0xC, 2);
  F.Key (477, 0xE, 1, KEYS (kMemoryDeviceFormFactorTable));
  F.Hex ("DeviceSet", 0xF, 1);
  F.Str ("DeviceLocator", 0x10);
  F.Str ("BankLocator", 0x11);
  F.Key (478, 0x12, 1, KEYS (kMemoryDeviceTypeTable));
  F.Key (479, 0x13, 2, KEYS (kMemoryDeviceTypeDetailTable), TRUE);
  F.Hex ("Speed", 0x15, 2);
  F.Str ("Manufacturer", 0x17);
  F.Str ("SerialNumber", 0x18);
  F.Str ("AssetTag", 0x19);
  F.Str ("PartNumber", 0x1A);
  // Later revisions only appended fields, so each From opens the next group and a failed one means
  // that nothing further can be present.
  if (!F.From (2, 6, 0x1B)) {
    return;
  }
  F.Hex ("Attributes", 0x1B, 1);
  if (!F.From (2, 7, 0x1C)) {
    return;
  }
  F.Dec ("ExtendedSize", 0x1C, 4);
  F.Hex ("ConfiguredMemoryClockSpeed", 0x20, 2);
  if (!F.From (2, 8, 0x22)) {
    return;
  }
  F.Dec ("MinimumVoltage", 0x22, 2);
  F.Dec ("MaximumVoltage", 0x24, 2);
  F.Dec ("ConfiguredVoltage", 0x26, 2);
  if (!F.From (3, 2, 0x28)) {
    return;
  }
  F.Key (480, 0x28, 1, KEYS (kMemoryDeviceMemoryTechnologyTable));
  F.Key (481, 0x29, 2, KEYS (kMemoryDeviceOperatingModeCapabilityTable), TRUE);
  F.Str ("FirmwareVersion", 0x2B);
  F.Hex ("ModuleManufacturerID", 0x2C, 2);
  F.Hex ("ModuleProductID", 0x2E, 2);
  F.Hex ("MemorySubsystemControllerManufacturerID", 0x30, 2);
  F.Hex ("MemorySubsystemControllerProductID", 0x32, 2);
  static const struct {
    const CHAR8 *Name;
    UINT8 Offset;
  } Sizes[] = {{"NonVolatileSize", 0x34}, {"VolatileSize", 0x3C}, {"CacheSize", 0x44}, {"LogicalSize", 0x4C}};
  for (const auto &Size : Sizes) {
    // The structure may end between these sizes, so each is tested quietly and shown only when all
    // 8 bytes are there. A length of 0x44 prints the first two and returns at CacheSize, which
    // needs 0x4C.
    if (F.Length () < Size.Offset + 8) {
      return;
    }
    F.Hex (Size.Name, Size.Offset, 8);
  }
}

// Types 18 and 33.
VOID MemoryErrorInformation (FIELDS &F, BOOLEAN Wide) {
  F.Key (482, 4, 1, KEYS (kMemoryErrorTypeTable));
  F.Key (483, 5, 1, KEYS (kMemoryErrorGranularityTable));
  F.Key (484, 6, 1, KEYS (kMemoryErrorOperationTable));
  F.Hex ("VendorSyndrome", 7, 4);
  // The two types differ only in address width, which moves the fields behind it. The addresses
  // are at 0xB and 0xF with the resolution at 0x13 in the narrow form, and at 0xB and 0x13 with
  // the resolution at 0x1B in the wide one.
  UINTN Width = Wide ? 8 : 4;
  F.Hex ("MemoryArrayErrorAddress", 0xB, Width);
  F.Hex ("DeviceErrorAddress", 0xB + Width, Width);
  F.Hex ("ErrorResolution", 0xB + 2 * Width, 4);
}

// Type 19.
VOID MemoryArrayMappedAddress (FIELDS &F) {
  F.Hex ("StartingAddress", 4, 4);
  F.Hex ("EndingAddress", 8, 4);
  F.Hex ("MemoryArrayHandle", 0xC, 2);
  F.Hex ("PartitionWidth", 0xE, 1);
  if (F.From (2, 7, 0xF)) {
    F.Hex ("ExtendedStartingAddress", 0xF, 8);
    F.Hex ("ExtendedEndingAddress", 0x17, 8);
  }
}

// Type 20.
VOID MemoryDeviceMappedAddress (FIELDS &F) {
  F.Hex ("StartingAddress", 4, 4);
  F.Hex ("EndingAddress", 8, 4);
  F.Hex ("MemoryDeviceHandle", 0xC, 2);
  F.Hex ("MemoryArrayMappedAddressHandle", 0xE, 2);
  F.Hex ("PartitionRowPosition", 0x10, 1);
  F.Hex ("InterleavePosition", 0x11, 1);
  F.Hex ("InterleavedDataDepth", 0x12, 1);
  if (F.From (2, 7, 0x13)) {
    F.Hex ("ExtendedStartingAddress", 0x13, 8);
    F.Hex ("ExtendedEndingAddress", 0x1B, 8);
  }
}

// Type 22.
VOID PortableBattery (FIELDS &F) {
  F.Str ("Location", 4);
  F.Str ("Manufacturer", 5);
  F.Str ("ManufactureDate", 6);
  F.Str ("SerialNumber", 7);
  F.Str ("DeviceName", 8);
  F.Key (487, 9, 1, KEYS (kPortableBatteryDeviceChemistryTable));
  F.Hex ("DeviceCapacity", 0xA, 2);
  F.Hex ("DesignVoltage", 0xC, 2);
  F.Str ("SBDSVersionNumber", 0xE);
  F.Hex ("MaximumErrorInBatteryData", 0xF, 1);
  F.Hex ("SBDSSerialNumber", 0x10, 2);
  if (F.Fits (0x12, 2)) {
    UINT16 Date = (UINT16) F.Get (0x12, 2);
    Msg (379);
    // The date is packed as day in bits 0 to 4, month in bits 5 to 8 and years since 1980 above
    // them. 0x50CF gives 15, 6 and 1980 + 40 = 2020.
    Msg (380, Date & 0x1F, (Date >> 5) & 0xF, 1980 + (Date >> 9));
  }
  F.Str ("SBDSDeviceChemistry", 0x14);
  F.Hex ("DesignCapacityMultiplier", 0x15, 1);
  F.Hex ("OEMSpecific", 0x16, 4);
}

// Type 23.
VOID SystemReset (FIELDS &F) {
  if (F.Fits (4, 1)) {
    UINT8 Caps = (UINT8) F.Get (4, 1);
    if (F.Titled (381, Caps)) {
      NewLine ();
      if ((Caps & 0xC0) != 0) {
        Msg (382);
      }
      Msg ((Caps & 1) != 0 ? 383 : 384);
      // One table serves two 2-bit fields, bits 1 to 2 and bits 3 to 4, with messages 385 and 389
      // as their titles. Caps of 0x13 prints 383, then 386 for the first field and 387 for the
      // second.
      static const EFI_STRING_ID kOptions[] = {330, 386, 387, 388};
      Msg (385);
      Msg (kOptions[(Caps >> 1) & 3]);
      Msg (389);
      Msg (kOptions[(Caps >> 3) & 3]);
    }
  }
  F.Hex ("ResetCount", 5, 2);
  F.Hex ("ResetLimit", 7, 2);
  F.Hex ("TimerInterval", 9, 2);
  F.Hex ("Timeout", 0xB, 2);
}

// Type 24.
VOID HardwareSecurity (FIELDS &F) {
  if (!F.Fits (4, 1)) {
    return;
  }
  UINT8 Settings = (UINT8) F.Get (4, 1);
  if (!F.Titled (390, Settings)) {
    return;
  }
  NewLine ();
  static const EFI_STRING_ID kStates[] = {392, 393, 394, 224};
  static const struct {
    EFI_STRING_ID Title;
    UINT8 Shift;
  } Parts[] = {{391, 6}, {395, 4}, {396, 2}, {397, 0}};
  // Walks four 2-bit states from the top of the byte down. Settings of 0x63 holds 1, 2, 0 and 3,
  // which print 393, 394, 392 and 224 under their titles.
  for (const auto &Part : Parts) {
    Msg (Part.Title);
    Msg (kStates[(Settings >> Part.Shift) & 3]);
  }
}

// Type 25.
VOID SystemPowerControls (FIELDS &F) {
  // These fields are binary-coded decimal, so hexadecimal output shows the real digits: December
  // is stored and shown as 0x12.
  F.Hex ("NextScheduledPowerOnMonth", 4, 1);
  F.Hex ("NextScheduledPowerOnDayOfMonth", 5, 1);
  F.Hex ("NextScheduledPowerOnHour", 6, 1);
  F.Hex ("NextScheduledPowerOnMinute", 7, 1);
  F.Hex ("NextScheduledPowerOnSecond", 8, 1);
}

// Types 26, 28 and 29 share their layout.
VOID ProbeValues (FIELDS &F) {
  F.Hex ("MaximumValue", 6, 2);
  F.Hex ("MinimumValue", 8, 2);
  F.Hex ("Resolution", 0xA, 2);
  F.Hex ("Tolerance", 0xC, 2);
  F.Hex ("Accuracy", 0xE, 2);
  F.Hex ("OEMDefined", 0x10, 4);
  F.Hex ("NominalValue", 0x14, 2);
}

VOID Probe (FIELDS &F, EFI_STRING_ID StatusTitle, const SmbiosKeyText *Status, UINTN StatusCount,
            EFI_STRING_ID LocationTitle, const SmbiosKeyText *Location, UINTN LocationCount, BOOLEAN LocationFirst) {
  F.Str ("Description", 4);
  if (F.Fits (5, 1)) {
    UINT8 Byte = (UINT8) F.Get (5, 1);
    // Status is the top three bits and location the low five, so 0x67 is status 3 at location 7.
    // LocationFirst changes only the order of the two lines, not the decoding.
    if (LocationFirst) {
      SmbiosDisplayKey (LocationTitle, Byte & 0x1F, F.kOption, Location, LocationCount);
      SmbiosDisplayKey (StatusTitle, Byte >> 5, F.kOption, Status, StatusCount);
    } else {
      SmbiosDisplayKey (StatusTitle, Byte >> 5, F.kOption, Status, StatusCount);
      SmbiosDisplayKey (LocationTitle, Byte & 0x1F, F.kOption, Location, LocationCount);
    }
  }
  ProbeValues (F);
}

// Type 27.
VOID CoolingDevice (FIELDS &F) {
  F.Hex ("TemperatureProbeHandle", 4, 2);
  if (F.Fits (6, 1)) {
    UINT8 Byte = (UINT8) F.Get (6, 1);
    // Packed like the probe byte: three bits of status above five bits of type.
    SmbiosDisplayKey (490, Byte >> 5, F.kOption, KEYS (kCoolingDeviceStatusTable));
    SmbiosDisplayKey (491, Byte & 0x1F, F.kOption, KEYS (kCoolingDeviceTypeTable));
  }
  F.Hex ("CoolingUnitGroup", 7, 1);
  F.Hex ("OEMDefined", 8, 4);
  F.Hex ("NominalSpeed", 0xC, 2);
  if (F.From (2, 7, 0xE)) {
    F.Str ("Description", 0xE);
  }
}

// Type 30.
VOID OutOfBandRemoteAccess (FIELDS &F) {
  F.Str ("ManufacturerName", 4);
  if (F.Fits (5, 1)) {
    UINT8 Connections = (UINT8) F.Get (5, 1);
    if (F.Titled (398, Connections)) {
      NewLine ();
      // Bits 2 to 7 have no separate texts and give one common message. Bits 1 and 0 print a line
      // whether set or clear, so 0x01 gives 401 and 402.
      if ((Connections & 0xFC) != 0) {
        Msg (399);
      }
      Msg ((Connections & 2) != 0 ? 400 : 401);
      Msg ((Connections & 1) != 0 ? 402 : 403);
    }
  }
}

// Type 32.
VOID SystemBootInformation (FIELDS &F) {
  F.Dump ("Reserved", 4, 6);
  if (F.Fits (0xA, 1)) {
    UINT8 Status = (UINT8) F.Get (0xA, 1);
    if (F.Titled (365, Status)) {
      // Codes 0 to 8 have their own texts, 366 to 374. The rest fall into ranges: 9 to 127 print
      // 375, 128 to 191 print 376 and 192 upwards 377.
      Msg (Status <= 8 ? (EFI_STRING_ID) (366 + Status) : Status < 128 ? 375 : Status < 192 ? 376 : 377);
    }
  }
}

// Type 34.
VOID ManagementDevice (FIELDS &F) {
  F.Str ("Description", 4);
  F.Key (495, 5, 1, KEYS (kMDTypeTable));
  F.Hex ("Address", 6, 4);
  F.Key (496, 0xA, 1, KEYS (kMDAddressTypeTable));
}

// Type 35.
VOID ManagementDeviceComponent (FIELDS &F) {
  F.Str ("Description", 4);
  F.Hex ("ManagementDeviceHandle", 5, 2);
  F.Hex ("ComponentHandle", 7, 2);
  F.Hex ("ThresholdHandle", 9, 2);
}

// Type 36.
VOID ManagementDeviceThreshold (FIELDS &F) {
  F.Hex ("LowerThresholdNonCritical", 4, 2);
  F.Hex ("UpperThresholdNonCritical", 6, 2);
  F.Hex ("LowerThresholdCritical", 8, 2);
  F.Hex ("UpperThresholdCritical", 0xA, 2);
  F.Hex ("LowerThresholdNonRecoverable", 0xC, 2);
  F.Hex ("UpperThresholdNonRecoverable", 0xE, 2);
}

// Type 37.
VOID MemoryChannel (FIELDS &F) {
  F.Key (497, 4, 1, KEYS (kMemoryChannelTypeTable));
  F.Hex ("MaximumChannelLoad", 5, 1);
  F.Hex ("MemoryDeviceCount", 6, 1);
  UINTN Count = (UINTN) F.Value (6, 1);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN At = 7 + 3 * Index;
    // Each entry is a load byte and a two-byte handle, checked together before the reads; the
    // second entry starts at 0xA.
    if (!F.Fits (At, 3)) {
      return;
    }
    Msg (166, Index + 1);
    Msg (167, F.Get (At, 1));
    Msg (168, F.Get (At + 1, 2));
  }
}

// Type 38.
VOID IpmiDeviceInformation (FIELDS &F) {
  F.Key (498, 4, 1, KEYS (kIPMIDIBMCInterfaceTypeTable));
  F.Hex ("IPMISpecificationRevision", 5, 1);
  F.Hex ("I2CSlaveAddress", 6, 1);
  F.Hex ("NVStorageDeviceAddress", 7, 1);
  F.Hex ("BaseAddress", 8, 8);
}

// Type 39.
VOID PowerSupplyCharacteristics (FIELDS &F, UINT16 Chars) {
  if (!F.Titled (404, Chars)) {
    return;
  }
  NewLine ();
  if ((Chars & 0xC000) != 0) {
    Msg (405);
  }
  // Three fields are cut from the word: bits 10 to 13, 7 to 9 and 3 to 6. For 0x11A2 they are 4, 3
  // and 4, printing 410, 418 and 424, and the low three bits then print 427, 428 and 431.
  UINT8 Type = (Chars >> 10) & 0xF, Status = (Chars >> 7) & 7, Range = (Chars >> 3) & 0xF;
  Msg (406);
  // The range test keeps the computed id inside its own run of texts; 406 + 9 would be 415, the
  // title of the next field.
  if (Type >= 1 && Type <= 8) {
    Msg ((EFI_STRING_ID) (406 + Type));
  } else {
    Plain (u" Reserved\r\n");
  }
  Msg (415);
  if (Status >= 1 && Status <= 4) {
    Msg ((EFI_STRING_ID) (415 + Status));
  } else {
    // Status 5 has its text here because 415 + 5 is 420, already taken as the title of the range.
    Plain (Status == 5 ? u" Critical\r\n" : u" Reserved\r\n");
  }
  Msg (420);
  if (Range >= 1 && Range <= 5) {
    Msg ((EFI_STRING_ID) (420 + Range));
  } else {
    Plain (u" Reserved\r\n");
  }
  Msg ((Chars & 4) != 0 ? 426 : 427);
  Msg ((Chars & 2) != 0 ? 428 : 429);
  Msg ((Chars & 1) != 0 ? 430 : 431);
}

VOID SystemPowerSupply (FIELDS &F) {
  F.Hex ("PowerUnitGroup", 4, 1);
  F.Str ("Location", 5);
  F.Str ("DeviceName", 6);
  F.Str ("Manufacturer", 7);
  F.Str ("SerialNumber", 8);
  F.Str ("AssetTagNumber", 9);
  F.Str ("ModelPartNumber", 0xA);
  F.Str ("RevisionLevel", 0xB);
  F.Hex ("MaxPowerCapacity", 0xC, 2);
  if (F.Fits (0xE, 2)) {
    PowerSupplyCharacteristics (F, (UINT16) F.Get (0xE, 2));
  }
  F.Hex ("InputVoltageProbeHandle", 0x10, 2);
  F.Hex ("CoolingDeviceHandle", 0x12, 2);
  F.Hex ("InputCurrentProbeHandle", 0x14, 2);
}

// Type 40: entries of their own length, each at least its 5-byte head.
VOID AdditionalInformation (FIELDS &F) {
  F.Hex ("NumberOfAdditionalInformationEntries", 4, 1);
  UINTN Count = (UINTN) F.Value (4, 1), At = 5;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The 5-byte head must fit before the entry's own length can be trusted as a field at all;
    // Bytes then checks the full length.
    if (!F.Fits (At, 5)) {
      return;
    }
    UINTN Length = (UINTN) F.Get (At, 1);
    // A shorter length would make Length - 5 wrap, and a length of 0 would also leave At in place,
    // repeating the same entry.
    if (Length < 5) {
      DEBUG ((DEBUG_WARN, "smbiosview: additional information entry of length %lu refused\n", (UINT64) Length));
      return;
    }
    const UINT8 *Entry = F.Bytes (At, Length);
    if (Entry == NULL) {
      return;
    }
    Msg (511, Length);
    Msg (512, F.Get (At + 1, 2));
    Msg (513, F.Get (At + 3, 1));
    ShellPrintAt (-1, -1, u"String: %a\r\n", F.String (Entry[4]));
    // The value is whatever follows the head. An entry of length 7 at offset 5 has two value
    // bytes, and the next entry begins at 12.
    FIELDS::DumpBytes ("Value", Entry + 5, Length - 5);
    At += Length;
  }
}

// Type 41.
VOID OnboardDevicesExtended (FIELDS &F) {
  F.Str ("ReferenceDesignation", 4);
  if (F.Fits (5, 1)) {
    UINT8 Type = (UINT8) F.Get (5, 1);
    Plain ((Type & 0x80) != 0 ? u"Device Enabled\r\n" : u"Device Disabled\r\n");
    SmbiosDisplayKey (465, Type & 0x7F, F.kOption, KEYS (kOnboardDeviceTypesTable));
  }
  F.Hex ("DeviceTypeInstance", 6, 1);
  F.Hex ("SegmentGroupNum", 7, 2);
  F.Hex ("BusNum", 9, 1);
  F.Hex ("DevFuncNum", 0xA, 1);
}

// Type 42.
VOID ManagementControllerHostInterface (FIELDS &F) {
  F.Key (499, 4, 1, KEYS (kMcHostInterfaceTypeTable));
  if (!FIELDS::VersionAtLeast (3, 2)) {
    return;
  }
  F.Hex ("InterfaceTypeSpecificDataLength", 5, 1);
  // If the length byte is missing this is 0, and Dump still prints nothing because the listing has
  // stopped.
  UINTN Length = (UINTN) F.Value (5, 1);
  F.Dump ("InterfaceTypeSpecificData", 6, Length);
}

// Type 43.
VOID TpmDevice (FIELDS &F) {
  F.Dump ("VendorID", 4, 4);
  F.Hex ("MajorSpecVersion", 8, 1);
  F.Hex ("MinorSpecVersion", 9, 1);
  F.Hex ("FirmwareVersion1", 0xA, 4);
  F.Hex ("FirmwareVersion2", 0xE, 4);
  F.Str ("Description", 0x12);
  if (F.Fits (0x13, 8)) {
    UINT64 Chars = F.Get (0x13, 8);
    if (F.Titled (524, Chars)) {
      NewLine ();
      if ((Chars & 3) != 0) {
        Msg (173);
      }
      BitTexts (Chars, 2, 2, 525);
      BitTexts (Chars, 3, 5, 526);
      // The remaining bits are shown as one number after shifting out the six decoded ones, so bit
      // 6 alone prints as 1.
      if ((Chars >> 6) != 0) {
        Msg (529, Chars >> 6);
      }
    }
  }
  F.Hex ("OemDefined", 0x1B, 4);
}

// Type 44.
VOID ProcessorAdditionalInformation (FIELDS &F) {
  F.Hex ("RefHandle", 4, 2);
  // Byte 6, the length of the processor-specific block, is passed over; the architecture type is
  // the byte after it.
  F.Key (501, 7, 1, KEYS (kProcessorArchitectureTypesTable));
}

}  // namespace

VOID SmbiosPrintStructure (const SMBIOS_STRUCTURE &Structure, UINT8 Option) {
  // Built anew for each structure, so a listing that stopped early has no effect on the next one.
  FIELDS F (Structure, Option);
  Msg (500);
  SmbiosPrintKey (Structure.Type, KEYS (kStructureTypeTable));
  Msg (145, Structure.Length);
  Msg (146, Structure.Handle);
  // Relies on the numeric order of the options: at kShowOutline or below, only the type, length
  // and handle above are printed. These come from Structure directly and do not depend on Fits.
  if (Option <= kShowOutline) {
    return;
  }
  switch (Structure.Type) {
    case 0: BiosInformation (F); break;
    case 1: SystemInformation (F); break;
    case 2: BaseBoardInformation (F); break;
    case 3: SystemEnclosure (F); break;
    case 4: ProcessorInformation (F); break;
    case 5: MemoryControllerInformation (F); break;
    case 6: MemoryModuleInformation (F); break;
    case 7: CacheInformation (F); break;
    case 8: PortConnectorInformation (F); break;
    case 9: SystemSlots (F); break;
    case 10: OnBoardDevices (F); break;
    case 11:
    case 12: StringList (F); break;
    case 13: BiosLanguageInformation (F); break;
    case 14: F.Str ("GroupName", 4); break;
    case 15: SystemEventLog (F); break;
    case 16: PhysicalMemoryArray (F); break;
    case 17: MemoryDevice (F); break;
    case 18: MemoryErrorInformation (F, FALSE); break;
    case 19: MemoryArrayMappedAddress (F); break;
    case 20: MemoryDeviceMappedAddress (F); break;
    case 21:
      F.Key (485, 4, 1, KEYS (kPointingDeviceTypeTable));
      F.Key (486, 5, 1, KEYS (kPointingDeviceInterfaceTable));
      F.Dec ("NumberOfButtons", 6, 1);
      break;
    case 22: PortableBattery (F); break;
    case 23: SystemReset (F); break;
    case 24: HardwareSecurity (F); break;
    case 25: SystemPowerControls (F); break;
    case 26:
      // The table pairs are passed as status first and location second; the last argument alone
      // decides which is printed first.
      Probe (F, 489, KEYS (kVoltageProbeStatusTable), 488, KEYS (kVoltageProbeLocationTable), TRUE);
      break;
    case 27: CoolingDevice (F); break;
    case 28:
      Probe (F, 492, KEYS (kTemperatureProbeStatusTable), 488, KEYS (kVoltageProbeLocationTable), FALSE);
      break;
    case 29:
      Probe (F, 493, KEYS (kElectricalCurrentProbeStatusTable), 494, KEYS (kElectricalCurrentProbeLocationTable),
             FALSE);
      break;
    case 30: OutOfBandRemoteAccess (F); break;
    case 31: Msg (165); break;
    case 32: SystemBootInformation (F); break;
    case 33: MemoryErrorInformation (F, TRUE); break;
    case 34: ManagementDevice (F); break;
    case 35: ManagementDeviceComponent (F); break;
    case 36: ManagementDeviceThreshold (F); break;
    case 37: MemoryChannel (F); break;
    case 38: IpmiDeviceInformation (F); break;
    case 39: SystemPowerSupply (F); break;
    case 40: AdditionalInformation (F); break;
    case 41: OnboardDevicesExtended (F); break;
    case 42: ManagementControllerHostInterface (F); break;
    case 43: TpmDevice (F); break;
    case 44: ProcessorAdditionalInformation (F); break;
    case 126: Msg (169); break;
    case 127: Msg (170); break;
    default: Msg (171); break;
  }
}
