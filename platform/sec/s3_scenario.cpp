// The parts of the S3 cycle both DXE IPL stand-ins share: what the previous
// boot leaves for the resume, the boot-script executor's script runner, and
// the checks of the waking stubs.  Freestanding, as it is linked into the
// firmware stand-in too; memory is reached through PhysicalAddressPointer.
#include "platform/sec/s3_scenario.h"

#include "base/byte_reader.h"
#include "base/hw.h"
#include "pei/mp/mp_lib.h"
#include "pi/hob.h"
#include "pi/s3_records.h"

namespace {

// Sixteen characters with no terminator, so the array exactly fills the box.
constexpr UINT8 kMarkerBox[S3_MARKER_BOX_SIZE] = {'l', 'o', 'c', 'k', ' ', 'b', 'o', 'x', ' ', 'r', 'e', 's', 't', 'o', 'r', 'e'};
constexpr EFI_GUID kMarkerGuid = {0x4A7E0C19, 0x3B52, 0x4F6D, {0x8E, 0x21, 0x5C, 0x90, 0xA7, 0x3D, 0x16, 0xB4}};

UINT8 *At (UINT64 Address) { return (UINT8 *) PhysicalAddressPointer (Address); }

VOID Copy (UINT64 Address, const VOID *Source, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    At (Address)[Index] = ((const UINT8 *) Source)[Index];
  }
}

VOID Fill (UINT64 Address, UINT8 Byte, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    At (Address)[Index] = Byte;
  }
}

// Orig is where the data belongs and CopyAddress where it is kept. Boxes that are not restored in
// place pass 0 for Orig, as their data is only read from the copy.
VOID Record (UINT64 Slot, const EFI_GUID &Guid, UINT64 Orig, UINT64 CopyAddress, UINT32 Size, BOOLEAN InPlace) {
  LOCK_BOX_RECORD Box = {Guid, Orig, CopyAddress, Size, InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0};
  Copy (Slot, &Box, sizeof (Box));
}

// Clearing the whole record first leaves its six reserved bytes zero. The offsets 0, 1, 8 and 16
// must match the order in which S3RunBootScript reads the fields.
VOID ScriptRecord (UINT64 Slot, UINT8 Opcode, UINT8 Width, UINT64 Address, UINT64 Value) {
  Fill (Slot, 0, S3_SCRIPT_RECORD_SIZE);
  At (Slot)[0] = Opcode;
  At (Slot)[1] = Width;
  Copy (Slot + 8, &Address, 8);
  Copy (Slot + 16, &Value, 8);
}

// One write of the script.
BOOT_SCRIPT_REFUSAL RunRecord (UINT8 Opcode, UINT8 Width, UINT64 Address, UINT64 Value) {
  // Checked before the address limits below, which subtract Width. An end record has width 0, so
  // the caller has to handle it before coming here.
  if ((Width != 1) && (Width != 2) && (Width != 4) && (Width != 8)) {
    return BOOT_SCRIPT_REFUSAL::BadWidth;
  }
  if (Opcode == S3_SCRIPT_MEM_WRITE) {
    // Width is taken from the limit instead of being added to Address, because a sum could wrap
    // for an address near the top of 64 bits. With width 4 the highest address accepted is
    // 0xFFFFFFFC.
    if (Address > 0x100000000ULL - Width) {
      return BOOT_SCRIPT_REFUSAL::BadAddress;
    }
    volatile UINT8 *Target = At (Address);
    for (UINTN Index = 0; Index < Width; Index++) {
      // Lowest byte first: 0x5A5A1234 with width 4 is stored as 34 12 5A 5A. Byte writes also put
      // no alignment demand on Address.
      Target[Index] = (UINT8) (Value >> (8 * Index));
    }
    return BOOT_SCRIPT_REFUSAL::None;
  }
  if (Opcode == S3_SCRIPT_IO_WRITE) {
    // Port accesses are at most 32 bits wide, so a width that suits memory is refused here.
    if (Width == 8) {
      return BOOT_SCRIPT_REFUSAL::BadWidth;
    }
    // The whole access must fit in the 64 KiB port space: with width 2 the last port accepted is
    // 0xFFFE.
    if (Address > 0x10000ULL - Width) {
      return BOOT_SCRIPT_REFUSAL::BadAddress;
    }
    switch (Width) {
      case 1: PortWrite8 ((UINT16) Address, (UINT8) Value); break;
      case 2: PortWrite16 ((UINT16) Address, (UINT16) Value); break;
      default: PortWrite32 ((UINT16) Address, (UINT32) Value); break;
    }
    return BOOT_SCRIPT_REFUSAL::None;
  }
  return BOOT_SCRIPT_REFUSAL::UnknownOpcode;
}

}  // namespace

const CHAR8 *BootScriptRefusalName (BOOT_SCRIPT_REFUSAL Reason) {
  // Indexed by the enum's value, so the names must stay in the order of BOOT_SCRIPT_REFUSAL. A
  // value past the end gives "?".
  static const CHAR8 *const kNames[] = {"none", "bad header", "bad length", "no end record", "unknown opcode",
                                        "bad width", "bad address"};
  UINTN Index = (UINTN) Reason;
  return Index < sizeof (kNames) / sizeof (kNames[0]) ? kNames[Index] : "?";
}

// Each record is checked just before it runs, not the whole script beforehand. When a later record
// is refused, the writes of the earlier ones stay done, and *Count says how many there were.
BOOT_SCRIPT_REFUSAL S3RunBootScript (UINTN *Count) {
  *Count = 0;
  BYTE_READER Area (At (S3_BOOT_SCRIPT), S3_BOOT_SCRIPT_MAX);
  UINT32 Signature = Area.ReadLe32 ();
  UINT32 Length = Area.ReadLe32 ();
  if (Area.Failed () || (Signature != S3_SCRIPT_SIGNATURE)) {
    return BOOT_SCRIPT_REFUSAL::BadHeader;
  }
  // Length includes the 8-byte header; a smaller value would wrap in the unsigned subtraction
  // below.
  if (Length < 8) {
    return BOOT_SCRIPT_REFUSAL::BadLength;
  }
  // Confines the records to the declared length, and fails if that runs past the script's fixed
  // area.
  BYTE_READER Records = Area.Sub (Length - 8);
  if (Records.Failed ()) {
    return BOOT_SCRIPT_REFUSAL::BadLength;
  }
  for (;;) {
    BYTE_READER One = Records.Sub (S3_SCRIPT_RECORD_SIZE);
    // Fewer than 24 bytes are left and no end record was met.
    if (One.Failed ()) {
      return BOOT_SCRIPT_REFUSAL::NoEndRecord;
    }
    UINT8 Opcode = One.ReadU8 ();
    UINT8 Width = One.ReadU8 ();
    One.Skip (6);
    UINT64 Address = One.ReadLe64 ();
    UINT64 Value = One.ReadLe64 ();
    // Tested before RunRecord and not counted, so the script S3SaveForResume writes gives a count
    // of 3.
    if (Opcode == S3_SCRIPT_END) {
      return BOOT_SCRIPT_REFUSAL::None;
    }
    BOOT_SCRIPT_REFUSAL Reason = RunRecord (Opcode, Width, Address, Value);
    if (Reason != BOOT_SCRIPT_REFUSAL::None) {
      return Reason;
    }
    ++*Count;
  }
}

VOID S3SaveForResume (const S3_SAVE_INPUT *Input) {
  ACPI_S3_CONTEXT Context = {};
  Context.AcpiFacsTable = S3_FACS;
  Context.BootScriptStackBase = S3_EXECUTOR_STACK;
  Context.BootScriptStackSize = S3_EXECUTOR_STACK_SIZE;
  Copy (S3_CONTEXT_COPY, &Context, sizeof (Context));
  // The context and the executor variable are overwritten where they belong, so the resume finds
  // usable contents there only if the in-place boxes were restored from their copies.
  Fill (S3_CONTEXT, 0xA5, sizeof (Context));
  BOOT_SCRIPT_EXECUTOR_VARIABLE Executor = {Input->ExecutorEntry};
  Copy (S3_EXECUTOR_COPY, &Executor, sizeof (Executor));
  Fill (S3_EXECUTOR, 0xA5, sizeof (Executor));
  // These two addresses are the contents of the two boxes that are not restored in place: the
  // first lies at S3_ADDRESS_COPIES, the second 8 bytes on.
  UINT64 Addresses[2] = {S3_CONTEXT, S3_EXECUTOR};
  Copy (S3_ADDRESS_COPIES, Addresses, sizeof (Addresses));
  Copy (S3_MARKER_BOX_COPY, kMarkerBox, sizeof (kMarkerBox));
  Copy (S3_MP_RECORD_SLOT, &Input->MpRecord, sizeof (Input->MpRecord));
  // Zeroed so that S3ResumeMarks finds the text only after a restore.
  Fill (S3_MARKER_BOX, 0, sizeof (kMarkerBox));

  Fill (LOCK_BOX_AREA_BASE, 0, LOCK_BOX_AREA_SIZE);
  UINT32 Signature = LOCK_BOX_AREA_SIGNATURE;
  Copy (LOCK_BOX_AREA_BASE, &Signature, sizeof (Signature));
  UINT64 Slot = LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE;
  Record (Slot, gEfiAcpiVariableGuid, 0, S3_ADDRESS_COPIES, 8, FALSE);
  // The slot is advanced inside the argument, so each call writes the record after the previous
  // one. Inserting or removing a box needs no other address changed.
  Record (Slot += sizeof (LOCK_BOX_RECORD), gEfiAcpiS3ContextGuid, S3_CONTEXT, S3_CONTEXT_COPY, sizeof (Context), TRUE);
  Record (Slot += sizeof (LOCK_BOX_RECORD), gEfiBootScriptExecutorVariableGuid, 0, S3_ADDRESS_COPIES + 8, 8, FALSE);
  Record (Slot += sizeof (LOCK_BOX_RECORD), gEfiBootScriptExecutorContextGuid, S3_EXECUTOR, S3_EXECUTOR_COPY,
          sizeof (Executor), TRUE);
  Record (Slot += sizeof (LOCK_BOX_RECORD), kMarkerGuid, S3_MARKER_BOX, S3_MARKER_BOX_COPY, sizeof (kMarkerBox), TRUE);

  // The boot script: a memory write the stubs look for and a CMOS byte
  // written through the index and data ports.
  UINT32 Header[2] = {S3_SCRIPT_SIGNATURE, 8 + 4 * S3_SCRIPT_RECORD_SIZE};
  // The length covers the header and four records: 8 + 4 * 24 = 104 bytes.
  Copy (S3_BOOT_SCRIPT, Header, sizeof (Header));
  UINT64 Script = S3_BOOT_SCRIPT + 8;
  ScriptRecord (Script, S3_SCRIPT_MEM_WRITE, 4, S3_SCRIPT_MARKER, S3_SCRIPT_VALUE);
  // Port 0x70 selects the CMOS byte and port 0x71 then writes it, so these two records must keep
  // their order.
  ScriptRecord (Script += S3_SCRIPT_RECORD_SIZE, S3_SCRIPT_IO_WRITE, 1, 0x70, S3_CMOS_INDEX);
  ScriptRecord (Script += S3_SCRIPT_RECORD_SIZE, S3_SCRIPT_IO_WRITE, 1, 0x71, S3_CMOS_VALUE);
  ScriptRecord (Script += S3_SCRIPT_RECORD_SIZE, S3_SCRIPT_END, 0, 0, 0);
  // Both targets of the script are cleared now, so the values S3ResumeMarks looks for can't be
  // left over from before the script ran.
  Fill (S3_SCRIPT_MARKER, 0, 4);
  PortWrite8 (0x70, S3_CMOS_INDEX);
  PortWrite8 (0x71, 0);

  ACPI_FACS Facs = {};
  Facs.Signature = FACS_SIGNATURE;
  Facs.Length = sizeof (Facs);
  Facs.Version = 2;
  Facs.XFirmwareWakingVector = Input->XWakingVector;
  // At most one of the two vectors is nonzero; the 64-bit field wins when both are given.
  Facs.FirmwareWakingVector = Input->XWakingVector == 0 ? Input->WakingVector : 0;
  // A 32-bit vector is one the firmware could wake in 64-bit mode, but the
  // operating system did not ask for.
  Facs.Flags = Input->XWakingVector != 0 ? FACS_FLAG_64BIT_WAKE_SUPPORTED : 0;
  // Set from the caller's request alone, whichever vector is in use.
  Facs.OspmFlags = Input->Ask64BitWake ? FACS_OSPM_FLAG_64BIT_WAKE : 0;
  Copy (S3_FACS, &Facs, sizeof (Facs));
}

// Walks the list HOB by HOB. Header is a copy of the reader, so looking at type and length does
// not move List; taking the sub-reader of Length bytes does.
UINT64 S3MpRecordInHobList (const VOID *HobList, UINTN Limit) {
  BYTE_READER List (HobList, Limit);
  for (;;) {
    BYTE_READER Header = List;
    UINT16 Type = Header.ReadLe16 ();
    UINT16 Length = Header.ReadLe16 ();
    // A length below the header size ends the walk, since a length of 0 would never advance it.
    if (Header.Failed () || Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return 0;
    }
    BYTE_READER Hob = List.Sub (Length);
    if (Hob.Failed ()) {
      return 0;
    }
    Hob.Skip (sizeof (EFI_HOB_GENERIC_HEADER));
    UINT8 Name[sizeof (EFI_GUID)];
    Hob.Read (Name, sizeof (Name));
    UINT64 Address = Hob.ReadLe64 ();
    // False when the HOB is too short for name and value. One of 28 bytes has 4 left after the
    // 8-byte header and 16-byte name, so it is passed over and the walk goes on.
    BOOLEAN Same = Hob.Ok ();
    for (UINTN Index = 0; Same && Index < sizeof (Name); Index++) {
      Same = (BOOLEAN) (Name[Index] == ((const UINT8 *) &gMpDataHobGuid)[Index]);
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Same) {
      return Address;
    }
  }
}

VOID S3ResumeMarks (BOOLEAN *Script, BOOLEAN *Cmos, BOOLEAN *Box) {
  UINT32 Marker = 0;
  for (UINTN Index = 0; Index < 4; Index++) {
    Marker |= (UINT32) ((volatile UINT8 *) At (S3_SCRIPT_MARKER))[Index] << (8 * Index);
  }
  *Script = (BOOLEAN) (Marker == S3_SCRIPT_VALUE);
  // The index must be selected again before the read, as port 0x71 reaches whichever byte was
  // chosen last.
  PortWrite8 (0x70, S3_CMOS_INDEX);
  *Cmos = (BOOLEAN) (PortRead8 (0x71) == S3_CMOS_VALUE);
  *Box = TRUE;
  // One differing byte is enough to report the box as not restored.
  for (UINTN Index = 0; Index < sizeof (kMarkerBox); Index++) {
    if (At (S3_MARKER_BOX)[Index] != kMarkerBox[Index]) {
      *Box = FALSE;
    }
  }
}
