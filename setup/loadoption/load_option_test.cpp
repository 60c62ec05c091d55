// The load-option library on the emulated variable store: names, writing
// and reading back, refusal of malformed stored values, free numbers, adding
// and deleting with the order variable kept consistent under write failures,
// listing, matching; every value written is read by libefiboot, and values
// libefiboot made are read by the library.
#include "setup/loadoption/load_option.h"

#include <string>
#include <vector>

#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/machine_test.h"
#include "setup/loadoption/loadopt_peer_test.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// PciRoot(0)/Pci(1,0)/File("\a.efi") and the end.
ByteVec SamplePath () {
  // The path is 40 bytes long: 12 for the ACPI node, 6 for the PCI node, 18 for the file node and
  // 4 for the end node. The third byte of each row is the low byte of that node's length.
  ByteVec Path = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // ACPI PNP0A03
                0x01, 0x01, 0x06, 0x00, 0x00, 0x01,                                      // PCI 1.0
                0x04, 0x04, 0x12, 0x00};                                                 // file node head
  // The name goes in as 16-bit little-endian characters. Six characters and the NUL below make 14
  // bytes, which with the 4-byte header give the 0x12 in the node head.
  for (char16_t C : std::u16string (u"\\a.efi")) {
    Path.push_back ((uint8_t) C);
    Path.push_back ((uint8_t) (C >> 8));
  }
  Path.push_back (0);
  Path.push_back (0);
  Path.insert (Path.end (), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}

// Writes the low byte first by hand, so expected values do not depend on the library's own
// serialising.
void PutU16 (ByteVec &Out, uint16_t Value) {
  Out.push_back ((uint8_t) Value);
  Out.push_back ((uint8_t) (Value >> 8));
}

// A stored value by hand: attributes, path length, description units, path
// bytes and optional data.
ByteVec Value (uint32_t Attributes, uint16_t PathLength, const std::u16string &Description, const ByteVec &Path,
             const ByteVec &Optional = {}, bool Terminate = true) {
  // PathLength is a separate argument and not taken from Path, so a test can store a length that
  // disagrees with the bytes. Terminate set to false leaves out the description's NUL for the same
  // purpose.
  ByteVec Out;
  for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back ((uint8_t) (Attributes >> Shift));
  PutU16 (Out, PathLength);
  for (char16_t C : Description) PutU16 (Out, C);
  if (Terminate) PutU16 (Out, 0);
  Out.insert (Out.end (), Path.begin (), Path.end ());
  Out.insert (Out.end (), Optional.begin (), Optional.end ());
  return Out;
}

// Fixture with helpers for both sides of the store: values go in through the runtime service, and
// results are looked up directly in the emulated variables, without using the code under test.
class LoadOption : public LibraryOnMachine {
 protected:
  void Store (const std::u16string &Name, const ByteVec &Data, UINT32 Attributes = 7) {
    // A fatal assertion needs a function returning void, and it leaves this helper alone, not the
    // calling test. Empty Data makes the call a deletion, as size 0 does in UEFI.
    ASSERT_EQ (gRT->SetVariable ((CHAR16 *) Name.c_str (), (EFI_GUID *) &gEfiGlobalVariableGuid, Attributes,
                                 Data.size (), (VOID *) Data.data ()),
               EFI_SUCCESS);
  }
  void StoreOrder (const std::u16string &Name, const std::vector<uint16_t> &Order) {
    ByteVec Data;
    for (uint16_t N : Order) PutU16 (Data, N);
    Store (Name, Data);
  }
  const dxe::Variable *Stored (const std::u16string &Name) { return Fw->Vars.Find (Name, gEfiGlobalVariableGuid); }
  std::vector<uint16_t> Order (const std::u16string &Name = u"BootOrder") {
    std::vector<uint16_t> Out;
    if (const dxe::Variable *V = Stored (Name)) {
      // The bound skips an odd last byte, the same way LoadOptionOrderRead does.
      for (size_t At = 0; At + 1 < V->Data.size (); At += 2) Out.push_back ((uint16_t) (V->Data[At] | (V->Data[At + 1] << 8)));
    }
    return Out;
  }
  // A record in memory (the caller frees it).
  BOOT_MANAGER_LOAD_OPTION Record (UINTN Number, BOOT_MANAGER_LOAD_OPTION_TYPE Type, const char16_t *Description,
                                   const ByteVec &Optional = {}) {
    BOOT_MANAGER_LOAD_OPTION Option{};
    ByteVec Path = SamplePath ();
    // EXPECT is used because a function that returns a value cannot hold a fatal assertion. Empty
    // optional data is passed as a null pointer, since the library refuses a pointer with size 0.
    EXPECT_EQ (BmInitializeLoadOption (&Option, Number, Type, LOAD_OPTION_ACTIVE, (const CHAR16 *) Description,
                                       (const EFI_DEVICE_PATH_PROTOCOL *) Path.data (),
                                       Optional.empty () ? nullptr : Optional.data (), (UINT32) Optional.size ()),
               EFI_SUCCESS);
    return Option;
  }
};

// Each valid name is parsed and formatted again, which ties the two directions together. Among the
// bad ones, "Driver 001" and "Boot00G1" have the right prefix and length and so reach the digit
// loop, while "Boot00001" and "BootOrder" already fail on length.
TEST_F (LoadOption, NamesNeedTheirPrefixAndFourUpperCaseDigits) {
  struct Row {
    const char16_t *Name;
    bool Valid;
    BOOT_MANAGER_LOAD_OPTION_TYPE Type;
    UINT16 Number;
  } Rows[] = {
    {u"Boot0001", true, LoadOptionTypeBoot, 1},
    {u"Boot000A", true, LoadOptionTypeBoot, 10},
    {u"Driver00FF", true, LoadOptionTypeDriver, 0xFF},
    {u"SysPrep1234", true, LoadOptionTypeSysPrep, 0x1234},
    {u"PlatformRecoveryFFFF", true, LoadOptionTypePlatformRecovery, 0xFFFF},
    // malformed
    {u"Boot000a", false},
    {u"boot0001", false},
    {u"Boot001", false},
    {u"Boot00001", false},
    {u"Boot", false},
    {u"B", false},
    {u"", false},
    {u"BootOrder", false},
    {u"Boot00G1", false},
    {u"Key0001", false},
    {u"Driver 001", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (Narrow ((const CHAR16 *) R.Name));
    // Starts from a kind that no name can give, so a parser that forgot to set it would be
    // noticed.
    BOOT_MANAGER_LOAD_OPTION_TYPE Type = LoadOptionTypeMax;
    UINT16 Number = 0;
    EXPECT_EQ (BmParseOptionVariableName ((const CHAR16 *) R.Name, &Type, &Number), R.Valid);
    if (R.Valid) {
      EXPECT_EQ (Type, R.Type);
      EXPECT_EQ (Number, R.Number);
      CHAR16 Name[LOAD_OPTION_NAME_CHARS];
      LoadOptionVariableName (Name, Type, Number);
      EXPECT_EQ (Narrow (Name), Narrow ((const CHAR16 *) R.Name)) << "formatting gives the name back";
    }
  }
  // A null name is refused before the equally null outputs matter.
  EXPECT_FALSE (BmParseOptionVariableName (nullptr, nullptr, nullptr));
}

// Checks one written value three ways: byte for byte against a hand-built one, through
// libefiboot's reading, and through the library's own reader. An error shared by the library's
// writer and reader would still show in the first two.
TEST_F (LoadOption, WrittenOptionsReadBackAndPassLibefiboot) {
  struct Row {
    const char *Note;
    BOOT_MANAGER_LOAD_OPTION_TYPE Type;
    const char16_t *Description;  // NULL: written as an empty text
    ByteVec Optional;
    const char16_t *Name;
  } Rows[] = {
    {"plain boot option", LoadOptionTypeBoot, u"Disk one", {}, u"Boot0005"},
    {"optional data", LoadOptionTypeBoot, u"With data", {1, 2, 3, 4, 5}, u"Boot0005"},
    {"no description", LoadOptionTypeDriver, nullptr, {}, u"Driver0005"},
    {"odd optional size", LoadOptionTypeSysPrep, u"Prep", {9}, u"SysPrep0005"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The record starts with a placeholder description because BmInitializeLoadOption refuses
    // NULL; the row's own text, or none, replaces it afterwards.
    BOOT_MANAGER_LOAD_OPTION Option = Record (5, R.Type, u"x", R.Optional);
    if (R.Description == nullptr) {
      // The record owns its description, so the old one is freed before the pointer changes.
      PoolFree (Option.Description);
      Option.Description = nullptr;
    } else {
      PoolFree (Option.Description);
      Option.Description = (CHAR16 *) PoolAllocCopy (StrSize ((const CHAR16 *) R.Description), R.Description);
    }
    ASSERT_EQ (BmWriteLoadOptionVariable (&Option), EFI_SUCCESS);
    const dxe::Variable *V = Stored (R.Name);
    ASSERT_NE (V, nullptr);
    EXPECT_EQ (V->Attributes, 7u);
    std::u16string Description = R.Description == nullptr ? u"" : R.Description;
    ByteVec Path = SamplePath ();
    // A null description is expected to be stored as an empty text, that is, as two zero bytes
    // between the path length and the path.
    EXPECT_EQ (V->Data, Value (LOAD_OPTION_ACTIVE, (uint16_t) Path.size (), Description, Path, R.Optional));

    loadopt_peer::Reading Peer = loadopt_peer::Read (V->Data);
    EXPECT_TRUE (Peer.Valid);
    EXPECT_EQ (Peer.Description, std::string (Description.begin (), Description.end ()));
    EXPECT_EQ (Peer.PathLength, Path.size ());
    EXPECT_EQ (Peer.Optional, R.Optional);

    BOOT_MANAGER_LOAD_OPTION Back{};
    ASSERT_EQ (BmReadLoadOptionVariable ((const CHAR16 *) R.Name, &Back), EFI_SUCCESS);
    EXPECT_EQ (Back.OptionNumber, 5u);
    EXPECT_EQ (Back.OptionType, R.Type);
    EXPECT_EQ (Narrow (Back.Description), Narrow ((const CHAR16 *) Description.c_str ()));
    // Takes as many bytes as the sample path has, so the end node is compared too.
    EXPECT_EQ (ByteVec ((uint8_t *) Back.FilePath, (uint8_t *) Back.FilePath + Path.size ()), Path);
    EXPECT_EQ (Back.OptionalDataSize, R.Optional.size ());
    // Absent data must read back as a null pointer, the form BmInitializeLoadOption requires
    // together with size 0.
    EXPECT_EQ (Back.OptionalData == nullptr, R.Optional.empty ());
    EXPECT_EQ (MemCompare (&Back.VendorGuid, &gEfiGlobalVariableGuid, sizeof (EFI_GUID)), 0);
    BmFreeLoadOption (&Back);
    BmFreeLoadOption (&Option);
  }
}

// The opposite direction: values produced by libefiboot are stored, read by the library and
// written again.
TEST_F (LoadOption, OptionsLibefibootMadeReadWithTheSameFields) {
  ByteVec Path = loadopt_peer::HardDriveFilePath (1, 2048, 204800, "\\EFI\\debian\\grubx64.efi");
  struct Row {
    const char *Description;
    ByteVec Optional;
    uint32_t Attributes;
  } Rows[] = {
    {"debian", {}, 1},
    {"with args", {'q', 0, 'u', 0, 'i', 0, 'e', 0, 't', 0, 0, 0}, 1},
    {"hidden", {0xAA}, 9},
  };
  // The attribute values 1 and 9 must come back unchanged, as must optional data of even, odd and
  // zero length.
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Description);
    ByteVec Data = loadopt_peer::Create (R.Attributes, Path, R.Description, R.Optional);
    ASSERT_FALSE (Data.empty ());
    Store (u"Boot0007", Data);
    BOOT_MANAGER_LOAD_OPTION Back{};
    ASSERT_EQ (BmReadLoadOptionVariable (u"Boot0007", &Back), EFI_SUCCESS);
    EXPECT_EQ (Back.Attributes, R.Attributes);
    EXPECT_EQ (Narrow (Back.Description), R.Description);
    // The size worked out from the copied nodes has to equal the full path, which shows that no
    // node was lost.
    EXPECT_EQ (DevicePathSizeLocal (Back.FilePath), Path.size ());
    EXPECT_EQ (ByteVec (Back.OptionalData, Back.OptionalData + Back.OptionalDataSize), R.Optional);
    // Written again, it is the same value.
    ASSERT_EQ (BmWriteLoadOptionVariable (&Back), EFI_SUCCESS);
    // Identity holds because these values carry a single device path; the reader keeps the first
    // path of a list and no more.
    EXPECT_EQ (Stored (u"Boot0007")->Data, Data);
    BmFreeLoadOption (&Back);
  }
}

// Every malformed row breaks one rule of the stored layout. The two valid rows guard against a
// checker that refuses too much.
TEST_F (LoadOption, MalformedStoredValuesAreRefused) {
  ByteVec Path = SamplePath ();
  uint16_t Len = (uint16_t) Path.size ();
  // A length of 0 would give a careless walk no progress.
  ByteVec ZeroNode = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // A length of 3 does not even cover the node's own 4-byte header.
  ByteVec ShortNode = {0x01, 0x01, 0x03, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // The node claims 0x40 = 64 bytes in a list of 8: after its header 60 more are needed and 4 are
  // left.
  ByteVec LongNode = {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // Ends exactly on a node boundary, so the walk runs out of bytes without having met an end node.
  ByteVec NoEnd = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};
  // Leaves two bytes of an end node, too few for a header.
  ByteVec CutEnd = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x7F, 0xFF};
  // Points worth knowing about the rows: 14 is 6 + 4 + 4, a PCI node, an instance end and the
  // final end, so the walk must pass the instance end. Six bytes fail on size, seven on the
  // missing description. Len + 1 asks for 41 bytes where 40 exist, and Len - 2 stops in the middle
  // of the end node's header.
  struct Row {
    const char *Note;
    ByteVec Data;
    EFI_STATUS Status;
  } Rows[] = {
    {"valid", Value (1, Len, u"ok", Path), EFI_SUCCESS},
    {"valid with an instance end before the end", Value (1, 14, u"ok", {0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x7F, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}), EFI_SUCCESS},
    // malformed
    {"empty", {}, EFI_NOT_FOUND},
    {"six bytes", {1, 0, 0, 0, 4, 0}, EFI_INVALID_PARAMETER},
    {"seven bytes", {1, 0, 0, 0, 4, 0, 0}, EFI_INVALID_PARAMETER},
    {"no NUL in the description", Value (1, 0, u"abc", {}, {}, false), EFI_INVALID_PARAMETER},
    {"odd size, NUL only half there", ByteVec {1, 0, 0, 0, 4, 0, 'a', 0, 0}, EFI_INVALID_PARAMETER},
    {"path length 0", Value (1, 0, u"d", Path), EFI_INVALID_PARAMETER},
    {"path length past the value", Value (1, (uint16_t) (Len + 1), u"d", Path), EFI_INVALID_PARAMETER},
    {"zero-length node", Value (1, (uint16_t) ZeroNode.size (), u"d", ZeroNode), EFI_INVALID_PARAMETER},
    {"node shorter than its header", Value (1, (uint16_t) ShortNode.size (), u"d", ShortNode), EFI_INVALID_PARAMETER},
    {"node past the path list", Value (1, (uint16_t) LongNode.size (), u"d", LongNode), EFI_INVALID_PARAMETER},
    {"no end node", Value (1, (uint16_t) NoEnd.size (), u"d", NoEnd), EFI_INVALID_PARAMETER},
    {"end node cut off", Value (1, (uint16_t) CutEnd.size (), u"d", CutEnd), EFI_INVALID_PARAMETER},
    {"path length cuts the end node", Value (1, (uint16_t) (Len - 2), u"d", Path), EFI_INVALID_PARAMETER},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // Removes the previous row's value, so the "empty" row really meets a missing variable. The
    // status is ignored because the first round has nothing to delete.
    gRT->SetVariable ((CHAR16 *) u"Boot0003", (EFI_GUID *) &gEfiGlobalVariableGuid, 0, 0, nullptr);
    if (!R.Data.empty ()) {
      Store (u"Boot0003", R.Data);
    }
    BOOT_MANAGER_LOAD_OPTION Back{};
    // An arbitrary mark that lets the test see whether a refused read wrote to the record.
    Back.OptionNumber = 0x4242;
    EXPECT_EQ (BmReadLoadOptionVariable (u"Boot0003", &Back), R.Status);
    if (R.Status == EFI_SUCCESS) {
      // The valid rows are confirmed by libefiboot as well, so the hand-built bytes are not judged
      // by the library alone.
      EXPECT_TRUE (loadopt_peer::Read (R.Data).Valid) << "libefiboot agrees";
      BmFreeLoadOption (&Back);
    } else {
      EXPECT_EQ (Back.OptionNumber, 0x4242u) << "record left unfilled";
      EXPECT_EQ (Back.Description, nullptr);
    }
  }
  BOOT_MANAGER_LOAD_OPTION Back{};
  // A lower-case digit makes the name invalid, so the answer is a bad parameter and not a missing
  // variable.
  EXPECT_EQ (BmReadLoadOptionVariable (u"Boot000a", &Back), EFI_INVALID_PARAMETER);
}

TEST_F (LoadOption, RecordsAreCheckedBeforeAnythingIsWritten) {
  ByteVec Path = SamplePath ();
  auto *P = (const EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
  BOOT_MANAGER_LOAD_OPTION Option{};
  UINT8 Data = 1;
  // Each call spoils one argument of an otherwise valid set, so a refusal can be traced to that
  // argument. The two data cases cover a pointer without a size and a size without a pointer.
  EXPECT_EQ (BmInitializeLoadOption (nullptr, 1, LoadOptionTypeBoot, 1, u"d", P, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmInitializeLoadOption (&Option, 1, LoadOptionTypeBoot, 1, nullptr, P, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmInitializeLoadOption (&Option, 1, LoadOptionTypeBoot, 1, u"d", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmInitializeLoadOption (&Option, 1, LoadOptionTypeBoot, 1, u"d", P, &Data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmInitializeLoadOption (&Option, 1, LoadOptionTypeBoot, 1, u"d", P, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmInitializeLoadOption (&Option, 1, LoadOptionTypeMax, 1, u"d", P, nullptr, 0), EFI_INVALID_PARAMETER);

  // An unassigned number is fine in a record but has to be refused when writing, since 0x10000
  // does not fit four digits.
  BOOT_MANAGER_LOAD_OPTION R = Record (LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, u"d");
  // The length of the write log is compared at the end to prove that none of the refused calls
  // reached the store.
  size_t Writes = Fw->Vars.WriteLog.size ();
  EXPECT_EQ (BmWriteLoadOptionVariable (&R), EFI_INVALID_PARAMETER);
  R.OptionNumber = 1;
  R.OptionType = LoadOptionTypeMax;
  EXPECT_EQ (BmWriteLoadOptionVariable (&R), EFI_INVALID_PARAMETER);
  R.OptionType = LoadOptionTypeBoot;
  // Kept aside and put back, so that freeing the record still releases the path.
  EFI_DEVICE_PATH_PROTOCOL *Saved = R.FilePath;
  R.FilePath = nullptr;
  EXPECT_EQ (BmWriteLoadOptionVariable (&R), EFI_INVALID_PARAMETER);
  R.FilePath = Saved;
  EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes);
  BmFreeLoadOption (&R);
  EXPECT_EQ (BmFreeLoadOption (nullptr), EFI_NOT_FOUND);
}

TEST_F (LoadOption, PlatformRecoveryOptionsAreLockedAndNotKeptAcrossResets) {
  // The lock protocol has to be present before the write, because the library looks it up during
  // each recovery write.
  dxe::InstallVariableLock (*Fw);
  BOOT_MANAGER_LOAD_OPTION R = Record (0x12, LoadOptionTypePlatformRecovery, u"recover");
  ASSERT_EQ (BmWriteLoadOptionVariable (&R), EFI_SUCCESS);
  // The request must name the very variable that is written, number in four digits included.
  EXPECT_EQ (Fw->Vars.LockRequests.count (u"PlatformRecovery0012"), 1u);
  ASSERT_NE (Stored (u"PlatformRecovery0012"), nullptr);
  EXPECT_EQ (Stored (u"PlatformRecovery0012")->Attributes, 6u);
  // Other kinds are not locked.
  R.OptionType = LoadOptionTypeBoot;
  // The same record is reused with just its kind changed, so the missing lock request can have no
  // other cause.
  ASSERT_EQ (BmWriteLoadOptionVariable (&R), EFI_SUCCESS);
  EXPECT_EQ (Fw->Vars.LockRequests.count (u"Boot0012"), 0u);
  // Once locks hold, the locked option cannot be written again.
  Fw->Vars.LocksEnforced = true;
  UINT8 Byte = 0;
  // Goes straight to the runtime service, so the refusal comes from the store and not from a check
  // in the library.
  EXPECT_EQ (gRT->SetVariable ((CHAR16 *) u"PlatformRecovery0012", (EFI_GUID *) &gEfiGlobalVariableGuid, 6, 1, &Byte),
             EFI_WRITE_PROTECTED);
  BmFreeLoadOption (&R);
}

TEST_F (LoadOption, FreeNumbersSkipListedBootNextAndExistingOptions) {
  // Starts at a value the search should not return here, so the first result of 0 proves that the
  // output was written.
  UINT16 Free = 0xFFFF;
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeBoot, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 0);
  StoreOrder (u"BootOrder", {0, 1, 3});
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeBoot, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 2);
  // Two little-endian bytes, the number 2. With 0, 1 and 3 listed and 2 reserved, the search must
  // go on to 4.
  Store (u"BootNext", {2, 0});
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeBoot, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 4);
  // An unlisted option (one an operating system made) is not taken over.
  Store (u"Boot0004", Value (1, (uint16_t) SamplePath ().size (), u"os", SamplePath ()));
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeBoot, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 5);
  // Driver numbers see only their own order and variables.
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeDriver, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 0);
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypePlatformRecovery, &Free), EFI_INVALID_PARAMETER);
  // A long order: the search goes past the listed count's bound.
  std::vector<uint16_t> Many;
  // Lists 0x2FFF down to 0. The descending order shows that the search does not depend on sorted
  // entries, and 0x3000 is the first number left.
  for (uint32_t N = 0x3000; N > 0; N--) Many.push_back ((uint16_t) (N - 1));
  StoreOrder (u"DriverOrder", Many);
  EXPECT_EQ (BmFreeOptionNumber (LoadOptionTypeDriver, &Free), EFI_SUCCESS);
  EXPECT_EQ (Free, 0x3000);
}

TEST_F (LoadOption, AddingKeepsTheOrderAndTheOptionTogether) {
  StoreOrder (u"BootOrder", {3, 1});
  BOOT_MANAGER_LOAD_OPTION R = Record (LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, u"new");
  // Number 0 is the lowest one free, and position 1 puts it between 3 and 1.
  ASSERT_EQ (BmAddLoadOptionVariable (&R, 1), EFI_SUCCESS);
  EXPECT_EQ (R.OptionNumber, 0u);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{3, 0, 1}));
  EXPECT_NE (Stored (u"Boot0000"), nullptr);

  // Already listed: nothing written.
  size_t Writes = Fw->Vars.WriteLog.size ();
  // The record now carries number 0, which is listed, so asking for another position must not move
  // it or write anything.
  EXPECT_EQ (BmAddLoadOptionVariable (&R, 0), EFI_ALREADY_STARTED);
  EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes);

  // The order cannot be written: nothing changes.
  R.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // Numbers 0, 1 and 3 are listed at this point, so the next option would become Boot0002. The
  // order is written first, so its failure means that variable is not created.
  Fw->Vars.InjectWriteFailure[u"BootOrder"] = {EFI_DEVICE_ERROR, 0, 1};
  EXPECT_EQ (BmAddLoadOptionVariable (&R, (UINTN) -1), EFI_DEVICE_ERROR);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{3, 0, 1}));
  EXPECT_EQ (Stored (u"Boot0002"), nullptr);

  // The option cannot be written: the number is taken out again.
  R.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // This time the order write succeeds and the option write fails, so the old order has to be
  // written back.
  Fw->Vars.InjectWriteFailure[u"Boot0002"] = {EFI_OUT_OF_RESOURCES, 0, 1};
  EXPECT_EQ (BmAddLoadOptionVariable (&R, (UINTN) -1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{3, 0, 1}));
  EXPECT_EQ (Stored (u"Boot0002"), nullptr);

  // Appending; a platform-recovery option is never added this way.
  R.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // With the failures used up, the same request succeeds and gets the number 2 that the failed
  // attempts left free.
  ASSERT_EQ (BmAddLoadOptionVariable (&R, (UINTN) -1), EFI_SUCCESS);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{3, 0, 1, 2}));
  R.OptionType = LoadOptionTypePlatformRecovery;
  EXPECT_EQ (BmAddLoadOptionVariable (&R, 0), EFI_INVALID_PARAMETER);
  BmFreeLoadOption (&R);
}

TEST_F (LoadOption, DeletingTakesTheNumberOutOfTheOrder) {
  // The number 5 is listed twice on purpose, to pin down that one call removes one entry.
  StoreOrder (u"DriverOrder", {5, 6, 5, 7});
  BOOT_MANAGER_LOAD_OPTION R = Record (5, LoadOptionTypeDriver, u"drv");
  ASSERT_EQ (BmWriteLoadOptionVariable (&R), EFI_SUCCESS);
  BmFreeLoadOption (&R);
  EXPECT_EQ (BmDeleteLoadOptionVariable (5, LoadOptionTypeDriver), EFI_SUCCESS);
  EXPECT_EQ (Order (u"DriverOrder"), (std::vector<uint16_t>{6, 5, 7})) << "only the first occurrence";
  EXPECT_EQ (Stored (u"Driver0005"), nullptr);
  // The status reports on the option variable, which is already gone. The order is still searched
  // first, so this call also takes out the second 5.
  EXPECT_EQ (BmDeleteLoadOptionVariable (5, LoadOptionTypeDriver), EFI_NOT_FOUND);
  // 0x10000 is the first number that does not fit four digits; cutting it down would hit option
  // 0000 instead.
  EXPECT_EQ (BmDeleteLoadOptionVariable (0x10000, LoadOptionTypeDriver), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BmDeleteLoadOptionVariable (1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);
}

// Covers both reasons for dropping an entry, a malformed value and a missing variable, and then
// uses the resulting list for the matching checks.
TEST_F (LoadOption, ListingDropsOptionsThatCannotBeRead) {
  ByteVec Path = SamplePath ();
  Store (u"Boot0001", Value (1, (uint16_t) Path.size (), u"one", Path));
  // The path bytes are there, but the stored length says 0, which is enough to refuse the value.
  Store (u"Boot0002", Value (1, 0, u"broken", Path));  // no path list
  Store (u"Boot0004", Value (1, (uint16_t) Path.size (), u"four", Path, {7, 7}));
  StoreOrder (u"BootOrder", {4, 2, 3, 1});  // 3 is missing
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *List = BmGetLoadOptions (&Count);
  // Options 4 and 1 remain, in the sequence of the order variable and not sorted by number.
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (List[0].OptionNumber, 4u);
  EXPECT_EQ (List[1].OptionNumber, 1u);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{4, 1}));
  // Listing deletes the malformed variable itself, not just its entry in the order.
  EXPECT_EQ (Stored (u"Boot0002"), nullptr);

  // Matching ignores the number; every other field counts.
  BOOT_MANAGER_LOAD_OPTION Key = Record (9, LoadOptionTypeBoot, u"one");
  // The result is the array position 1. The key carries number 9 while the element has number 1,
  // so the number plays no part.
  EXPECT_EQ (BmFindLoadOption (&Key, List, Count), 1);
  Key.Attributes = 0;
  EXPECT_EQ (BmFindLoadOption (&Key, List, Count), -1);
  Key.Attributes = 1;
  PoolFree (Key.Description);
  // The literal's size includes its NUL, so the copy is a complete string. The key now equals the
  // first element in all but the two bytes of optional data.
  Key.Description = (CHAR16 *) PoolAllocCopy (sizeof (u"four"), u"four");
  EXPECT_EQ (BmFindLoadOption (&Key, List, Count), -1) << "optional data differ";
  BmFreeLoadOption (&Key);
  EXPECT_EQ (BmFreeLoadOptions (List, Count), EFI_SUCCESS);

  // An empty list is stored with size 0, which removes BootOrder, so this exercises the
  // missing-order case.
  StoreOrder (u"BootOrder", {});
  EXPECT_EQ (BmGetLoadOptions (&Count), nullptr);
  EXPECT_EQ (Count, 0u);
}

TEST_F (LoadOption, OnlyTheExactMarkerCountsAsAutoCreated) {
  // The marker is the GUID's 16 bytes exactly as they lie in memory.
  ByteVec Marker ((const uint8_t *) &gAutoCreatedBootOptionGuid, (const uint8_t *) &gAutoCreatedBootOptionGuid + 16);
  BOOT_MANAGER_LOAD_OPTION R = Record (1, LoadOptionTypeBoot, u"auto", Marker);
  EXPECT_TRUE (BmIsAutoCreatedBootOption (&R));
  // Freed before R is assigned again, because the assignment would lose the pointers to the first
  // record's buffers.
  BmFreeLoadOption (&R);
  // One byte more gives 17. The first 16 still match, so the size check alone must turn it down.
  Marker.push_back (0);
  R = Record (1, LoadOptionTypeBoot, u"auto", Marker);
  EXPECT_FALSE (BmIsAutoCreatedBootOption (&R));
  BmFreeLoadOption (&R);
}

}  // namespace
