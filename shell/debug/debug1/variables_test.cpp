// setvar and dmpstore on the emulated variable store: data words as a
// table, attributes kept or chosen, save files read and written by an
// independent Python reader (zlib's CRC-32), damaged and hostile save files
// refused before anything is set, and injected store failures that lose
// nothing.
#include <fstream>

#include "shell/debug/debug1/debug1_test.h"
#include "shell/debug/debug1/variables.h"

namespace {

using debug1_test::Debug1Test;

// Commands are run as typed lines against an emulated variable store and a mounted host directory,
// and then judged by three things: the status, the exact console text, and the store's contents
// and write log. Files in that directory are visible to both the shell and the host, so a Python
// script can check what dmpstore saved and make files for it to load. Failures are injected into
// the store by variable name. This GUID and the text below it must name the same vendor, since
// tests set by one and type the other.
constexpr EFI_GUID kVendor = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr const char *kVendorText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Lower-case digits, two to a byte and no separators; the result is compared as text with the
// Python reader's records, so the form has to match.
std::string HexOf (const std::vector<uint8_t> &Bytes) {
  std::string Out;
  char Pair[4];
  for (uint8_t B : Bytes) {
    std::snprintf (Pair, sizeof Pair, "%02x", B);
    Out += Pair;
  }
  return Out;
}

class VariableCommands : public Debug1Test {
 protected:
  // Root is the host path of the volume mounted as fs0:, and the shell is moved into it so that
  // command lines can use bare file names.
  void SetUp () override {
    Debug1Test::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
  }
  void Set (const char16_t *Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<uint8_t> &Data) {
    // A fatal assertion in a helper leaves only the helper, so the test itself runs on after a
    // failure here.
    ASSERT_EQ (gRT->SetVariable ((CHAR16 *) Name, (EFI_GUID *) &Guid, Attributes, Data.size (), (VOID *) Data.data ()),
               EFI_SUCCESS);
  }
  std::vector<uint8_t> Get (const char16_t *Name, const EFI_GUID &Guid, UINT32 *Attributes = nullptr) {
    dxe::Variable *V = Fw->Vars.Find (Name, Guid);
    if (V == nullptr) {
      // Three 0xEE bytes stand for a missing variable, and tests check for a size of 3. A test
      // that uses that check must not store three bytes of its own under the same name.
      return {0xEE, 0xEE, 0xEE};  // absent
    }
    if (Attributes != nullptr) {
      *Attributes = V->Attributes;
    }
    return V->Data;
  }
  // The script path is joined at compile time, so DMPSTORE_FILE_PY has to be a string literal.
  // Callers quote the file names themselves.
  std::string Python (const std::string &Arguments, int *Exit = nullptr) {
    return debug1_test::HostCommand ("/usr/bin/python3 " DMPSTORE_FILE_PY " " + Arguments, Exit);
  }
  // A file that cannot be opened reads as empty, with no error of its own.
  std::vector<uint8_t> FileBytes (const std::string &Name) {
    std::ifstream In (Root + "/" + Name, std::ios::binary);
    return std::vector<uint8_t> ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
  void PutBytes (const std::string &Name, const std::vector<uint8_t> &Bytes) {
    // The temporary stream truncates an old file of that name and is closed at the end of the
    // statement, so the bytes are on disk before the next command runs.
    std::ofstream (Root + "/" + Name, std::ios::binary).write ((const char *) Bytes.data (), Bytes.size ());
  }
  std::string Root;
};

TEST_F (VariableCommands, DataWordsBecomeBytes) {
  struct {
    const char16_t *Word;
    EFI_STATUS Status;
    std::vector<uint8_t> Bytes;
  } const Rows[] = {
    // Numbers: 1, 2, 4 or 8 bytes by digit count, little-endian.
    {u"0x1234", EFI_SUCCESS, {0x34, 0x12}},
    {u"0x01234", EFI_SUCCESS, {0x34, 0x12, 0, 0}},
    {u"0X5", EFI_SUCCESS, {0x05}},
    {u"0x123456789", EFI_SUCCESS, {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
    {u"0x", EFI_SUCCESS, {}},
    // Raw bytes, and the fallbacks.
    {u"ABCD", EFI_SUCCESS, {0xAB, 0xCD}},
    {u"H0a0B", EFI_SUCCESS, {0x0A, 0x0B}},
    {u"ABC", EFI_SUCCESS, {'A', 'B', 'C'}},
    {u"Shi", EFI_SUCCESS, {'h', 'i'}},
    {u"Lhi", EFI_SUCCESS, {'h', 0, 'i', 0}},
    {u"hello", EFI_SUCCESS, {'h', 'e', 'l', 'l', 'o'}},
    // Malformed.
    {u"0x12345678901234567", EFI_INVALID_PARAMETER, {}},
    {u"0x12G", EFI_INVALID_PARAMETER, {}},
    {u"H123", EFI_INVALID_PARAMETER, {}},
    {u"Hzz", EFI_INVALID_PARAMETER, {}},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Plain (Row.Word));
    UINTN Size = 0;
    EFI_STATUS Measured = SetVarDataParse ((const CHAR16 *) Row.Word, &Size, nullptr);
    // A malformed word must already be refused while measuring, because setvar relies on that pass
    // to stop before it writes.
    if (Row.Status != EFI_SUCCESS) {
      EXPECT_EQ (Measured, Row.Status);
      continue;
    }
    // A word of no bytes, such as "0x", succeeds at once, since there is nothing a buffer would be
    // needed for.
    EXPECT_EQ (Measured, Row.Bytes.empty () ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    ASSERT_EQ (Size, Row.Bytes.size ());
    // One extra byte keeps the pointer from being null for an empty word. Size still holds the
    // exact count, so the fill is offered no more room than was measured.
    std::vector<uint8_t> Out (Size + 1, 0xEE);
    EXPECT_EQ (SetVarDataParse ((const CHAR16 *) Row.Word, &Size, Out.data ()), EFI_SUCCESS);
    Out.resize (Size);
    EXPECT_EQ (Out, Row.Bytes);
  }
  // A device path word: the binary path with its end node.
  UINTN Size = 0;
  // The path is measured in its P form and filled in its "--" form, which also shows that both
  // prefixes give the same size.
  ASSERT_EQ (SetVarDataParse (u"PPciRoot(0)", &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Path (Size);
  ASSERT_EQ (SetVarDataParse (u"--PciRoot(0)", &Size, Path.data ()), EFI_SUCCESS);
  // Sixteen bytes: a 12-byte ACPI node (length 0c00) followed by the 4-byte end node 7fff0400.
  EXPECT_EQ (HexOf (Path), "02010c00d041030a000000007fff0400");
}

TEST_F (VariableCommands, SetvarShowsSetsAndKeepsAttributes) {
  // The 36 characters are widened one by one, which works because the text is plain ASCII.
  std::u16string Guid (kVendorText, kVendorText + 36);
  EXPECT_EQ (Run (SetVarCommandHandler, u"setvar Box -guid " + Guid + u" -bs =0x1234 =Shi"), SHELL_SUCCESS);
  UINT32 Attributes = 0;
  // The two words are joined with nothing between them: 0x1234 gives 34 12, and Shi adds the
  // letters h and i.
  EXPECT_EQ (Get (u"Box", kVendor, &Attributes), (std::vector<uint8_t>{0x34, 0x12, 'h', 'i'}));
  EXPECT_EQ (Attributes, (UINT32) EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // An existing variable keeps its attributes whatever the switches say.
  EXPECT_EQ (Run (SetVarCommandHandler, u"setvar Box -guid " + Guid + u" -nv -rt =AA"), SHELL_SUCCESS);
  // The new value replaces the old four bytes and is not appended to them.
  EXPECT_EQ (Get (u"Box", kVendor, &Attributes), (std::vector<uint8_t>{0xAA}));
  EXPECT_EQ (Attributes, (UINT32) EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ (Run (SetVarCommandHandler, u"setvar Box -guid " + Guid), SHELL_SUCCESS);
  EXPECT_EQ (Out, std::string (kVendorText) + " - Box - 0001 Bytes\r\nAA \r\n");
  // No data: deleted.
  EXPECT_EQ (Run (SetVarCommandHandler, u"setvar Box -guid " + Guid + u" =0x"), SHELL_SUCCESS);
  // Three bytes is the helper's mark for a missing variable; the value before the delete was one
  // byte long.
  EXPECT_EQ (Get (u"Box", kVendor).size (), 3u) << "absent";
}

TEST_F (VariableCommands, SetvarRefusesBadArgumentsBeforeWriting) {
  // Placed in the global namespace, because the lines below give no valid "-guid" and setvar then
  // uses that GUID.
  Set (u"Keep", gEfiGlobalVariableGuid, kNvBsRt, {1});
  // Counted after the setup write, so that any later growth must come from the commands under
  // test.
  size_t Writes = Fw->Vars.WriteLog.size ();
  // The row with =01 and =H123 matters most: its first word is good, so an unchanged store proves
  // that all words are checked before the write.
  const Expected Rows[] = {
    {u"setvar", SHELL_INVALID_PARAMETER, "setvar: Too few arguments.\r\n"},
    {u"setvar Keep -nv -nv =1", SHELL_INVALID_PARAMETER, "setvar: Duplicate flag - '-nv'\r\n"},
    {u"setvar Keep -guid 1234", SHELL_INVALID_PARAMETER, "setvar: Invalid argument - '1234'\r\n"},
    {u"setvar Keep 12", SHELL_ACCESS_DENIED,
     "setvar: Invalid argument - '12'\r\nsetvar: Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Keep\r\n"},
    {u"setvar Keep =01 =H123", SHELL_ACCESS_DENIED,
     "setvar: Invalid argument - 'H123'\r\nsetvar: Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Keep\r\n"},
    {u"setvar Missing", SHELL_ACCESS_DENIED,
     "setvar: Unable to get - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Missing\r\n"},
  };
  ExpectRows (SetVarCommandHandler, Rows);
  EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes) << "nothing was written";
  EXPECT_EQ (Get (u"Keep", gEfiGlobalVariableGuid), std::vector<uint8_t>{1});
  // A store that refuses the write.
  Fw->Vars.InjectWriteFailure[u"Keep"] = {EFI_DEVICE_ERROR};
  EXPECT_EQ (Run (SetVarCommandHandler, u"setvar Keep =02"), SHELL_ACCESS_DENIED);
  // A refused write must leave the old value, not an empty or missing variable.
  EXPECT_EQ (Get (u"Keep", gEfiGlobalVariableGuid), std::vector<uint8_t>{1});
}

TEST_F (VariableCommands, DmpstoreShowsTheGlobalNamespaceByDefault) {
  Set (u"Lang", gEfiGlobalVariableGuid, kNvBsRt, {'e', 'n'});
  Set (u"Other", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3});
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Variable NV+RT+BS '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Lang' DataSize = 0x02\r\n"
                       "  00000000: 65 6E"),
             std::string::npos)
      << Out;
  // Other belongs to a different vendor, so it shows up only once "-all" widens the search.
  EXPECT_EQ (Out.find ("Other"), std::string::npos);
  // The pattern is typed in lower case and still has to find Other, so name matching ignores case.
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -sfo oth*"), SHELL_SUCCESS);
  // The whole output is compared, which also proves that Lang was filtered out. The fields after
  // the GUID are attributes 0x2, size 0x3 and the data.
  EXPECT_EQ (Out, std::string ("ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Other\",\"") + kVendorText +
                      "\",\"0x2\",\"0x3\",\"010203\"\r\n");
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore Nothing"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "dmpstore: No matching variables found. Name Nothing\r\n");
}

// Every row is refused with the same status, so the message is what tells the causes apart. For
// "-s a -l b" it names -l first: the order in the message is fixed and does not follow the typed
// order.
TEST_F (VariableCommands, DmpstoreRefusesConflictingSwitches) {
  struct {
    const char16_t *Line;
    const char *Message;
  } const Rows[] = {
    {u"dmpstore -all -guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "dmpstore: Flags conflict with - '-all' and '-guid'\r\n"},
    {u"dmpstore -s a -l b", "dmpstore: Flags conflict with - '-l' and '-s'\r\n"},
    {u"dmpstore -l b -d", "dmpstore: Flags conflict with - '-l or -s' and '-d'\r\n"},
    {u"dmpstore -s a -sfo", "dmpstore: Flags conflict with - '-l or -s' and '-sfo'\r\n"},
    {u"dmpstore a b", "dmpstore: Too many arguments.\r\n"},
    {u"dmpstore -s", "dmpstore: Missing argument for flag - '-s'\r\n"},
    {u"dmpstore -guid 1-2", "dmpstore: Invalid argument - '1-2'\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Plain (Row.Line));
    EXPECT_EQ (Run (DmpStoreCommandHandler, Row.Line), SHELL_INVALID_PARAMETER);
    EXPECT_EQ (Out, Row.Message);
  }
}

TEST_F (VariableCommands, SaveFilesRoundTripThroughAnIndependentReader) {
  Set (u"First", kVendor, kNvBsRt, {0x01, 0x02, 0x03});
  Set (u"Second", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0x00});
  // 300 bytes is 0x12C, so this record's data size does not fit in one byte of the size field.
  Set (u"Third", gEfiGlobalVariableGuid, kNvBsRt, std::vector<uint8_t> (300, 0x5A));
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -s vars.bin"), SHELL_SUCCESS);
  // A search backwards limited to position 0 asks whether the output starts with this line; the
  // variable listing follows it.
  EXPECT_EQ (Out.rfind ("Save variable to file: vars.bin.\r\n", 0), 0u) << Out;
  int Exit = 0;
  // The script parses the file without any of the shell's code, so an error shared by dmpstore's
  // writer and loader would still show here.
  std::string Records = Python ("read '" + Root + "/vars.bin'", &Exit);
  ASSERT_EQ (Exit, 0) << Records;
  // Every variable of the store, in the reverse of its enumeration order.
  std::string Expected;
  for (auto It = Fw->Vars.Variables.rbegin (); It != Fw->Vars.Variables.rend (); ++It) {
    char GuidText[40];
    const EFI_GUID &G = It->Guid;
    // A GUID takes 36 characters and the NUL, which fits in the 40.
    std::snprintf (GuidText, sizeof GuidText, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2,
                   G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6],
                   G.Data4[7]);
    char Attr[16];
    std::snprintf (Attr, sizeof Attr, "%x", It->Attributes);
    Expected += Plain (It->Name) + "|" + GuidText + "|" + Attr + "|" + HexOf (It->Data) + "\n";
  }
  EXPECT_EQ (Records, Expected);

  // Loaded back into an empty store: each variable as it was, set in file order.
  std::vector<dxe::Variable> Before = Fw->Vars.Variables;
  // The store is emptied directly rather than through the command, so the load below has to create
  // every variable afresh.
  Fw->Vars.Variables.clear ();
  size_t Writes = Fw->Vars.WriteLog.size ();
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -l vars.bin"), SHELL_SUCCESS);
  ASSERT_EQ (Fw->Vars.Variables.size (), Before.size ());
  for (size_t Index = 0; Index < Before.size (); Index++) {
    const dxe::Variable &Was = Before[Index];
    dxe::Variable *Now = Fw->Vars.Find (Was.Name, Was.Guid);
    ASSERT_NE (Now, nullptr) << Plain (Was.Name);
    EXPECT_EQ (Now->Attributes, Was.Attributes);
    EXPECT_EQ (Now->Data, Was.Data);
    // The file holds the reverse of the store's order, so the first write of the load must be the
    // last variable of the old store, and so on down to the first.
    EXPECT_EQ (Fw->Vars.WriteLog[Writes + Index].Name, Before[Before.size () - 1 - Index].Name);
  }

  // A file the reader wrote loads too.
  Python ("write '" + Root + "/made.bin' Made:" + kVendorText + ":7:c0ffee");
  // The vendor GUID is given because dmpstore looks only at the global namespace by default, and
  // would pass over Made.
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -guid 11223344-5566-7788-99AA-BBCCDDEEFF00 -l made.bin"),
             SHELL_SUCCESS);
  EXPECT_EQ (Get (u"Made", kVendor), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));
}

TEST_F (VariableCommands, DamagedSaveFilesSetNothing) {
  Python ("write '" + Root + "/good.bin' One:" + std::string (kVendorText) + ":7:0102 Two:" + kVendorText +
          ":3:aabbccdd");
  std::vector<uint8_t> Good = FileBytes ("good.bin");
  // Both names take 8 bytes, four UTF-16 characters with the NUL. The records are then 42 and 44
  // bytes, 86 in all, and the cases below cut and patch at offsets that depend on this layout.
  ASSERT_EQ (Good.size (), (8u + 8 + 16 + 4 + 2 + 4) + (8 + 8 + 16 + 4 + 4 + 4));
  // Overwrites the first record's two size fields, name size at offset 0 and data size at 4, and
  // leaves the checksum as it was.
  auto WithSizes = [&] (uint32_t NameSize, uint32_t DataSize) {
    std::vector<uint8_t> Bytes = Good;
    std::memcpy (Bytes.data (), &NameSize, 4);
    std::memcpy (Bytes.data () + 4, &DataSize, 4);
    return Bytes;
  };
  // The second row keeps the first record (42 bytes) and 7 of the 8 header bytes that follow. In
  // the wrapping row, 0xFFFFFFF0 + 0x20 comes to 0x10 in 32 bits, so a sum kept in that width
  // would look small enough to fit.
  struct {
    const char *Note;
    std::vector<uint8_t> Bytes;
  } Rows[] = {
    {"one byte short", std::vector<uint8_t> (Good.begin (), Good.end () - 1)},
    {"a header cut short", std::vector<uint8_t> (Good.begin (), Good.begin () + 42 + 7)},
    {"sizes past the end", WithSizes (8, 0x7FFFFFF0)},
    {"sizes that wrap in 32 bits", WithSizes (0xFFFFFFF0, 0x20)},
    {"an odd name size", WithSizes (7, 2)},
    {"one byte past the last record", [&] {
       std::vector<uint8_t> Bytes = Good;
       Bytes.push_back (0);
       return Bytes;
     }()},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Cases;
  for (auto &Row : Rows) {
    Cases.emplace_back (Row.Note, Row.Bytes);
  }
  // A flipped bit anywhere in either record.
  for (size_t At = 0; At < Good.size (); At += 5) {
    // One bit is flipped in every fifth byte, 18 files in all from offset 0 to 85. The steps reach
    // sizes, names, data and both checksums (offsets 40 and 85), and each file carries just one
    // change.
    std::vector<uint8_t> Bytes = Good;
    Bytes[At] ^= 0x10;
    Cases.emplace_back ("flipped byte " + std::to_string (At), Bytes);
  }
  size_t Writes = Fw->Vars.WriteLog.size ();
  for (auto &[Note, Bytes] : Cases) {
    SCOPED_TRACE (Note);
    PutBytes ("bad.bin", Bytes);
    int Exit = 0;
    Python ("read '" + Root + "/bad.bin'", &Exit);
    // This guards the cases themselves: a file the script accepted would not be damaged in the way
    // its note says.
    EXPECT_EQ (Exit, 1) << "the reader refuses it too";
    EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -l bad.bin"), SHELL_NOT_FOUND);
    EXPECT_EQ (Out, "Load and set variables from file: bad.bin.\r\ndmpstore: Incorrect file format.\r\n"
                    "dmpstore: No matching variables found.\r\n");
  }
  // Checked once after all cases. Some of them damage only the second record, so this also shows
  // that the good first record is not set on its own.
  EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes);
  // An empty file is valid and holds no records, so the format message must be absent and only the
  // no-match line remains.
  PutBytes ("empty.bin", {});
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -l empty.bin"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "Load and set variables from file: empty.bin.\r\ndmpstore: No matching variables found.\r\n");
}

TEST_F (VariableCommands, NamesWithoutTheirNulAreRefused) {
  // A record whose name's NUL comes early or not at all, with a good CRC.
  Python ("write '" + Root + "/early.bin' A:" + std::string (kVendorText) + ":7:01");
  std::vector<uint8_t> Bytes = FileBytes ("early.bin");
  // Only the low byte of the letter needs clearing, as its high byte is already 0. The name size
  // still says two characters, but the NUL now comes first.
  Bytes[8] = 0;  // "A\0" becomes "\0\0"
  uint32_t Crc = 0;
  // The checksum covers everything before its own four bytes. It is made right again so that the
  // refusal can come only from the name check, not from a bad CRC.
  gBS->CalculateCrc32 (Bytes.data (), Bytes.size () - 4, &Crc);
  std::memcpy (Bytes.data () + Bytes.size () - 4, &Crc, 4);
  PutBytes ("early.bin", Bytes);
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -l early.bin"), SHELL_NOT_FOUND);
  EXPECT_NE (Out.find ("Incorrect file format"), std::string::npos);
}

TEST_F (VariableCommands, FailuresPartWayLoseNothing) {
  Set (u"One", kVendor, kNvBsRt, {1});
  Set (u"Two", kVendor, kNvBsRt, {2});
  Set (u"Three", kVendor, kNvBsRt, {3});
  std::u16string Guid (kVendorText, kVendorText + 36);
  // All three variables are saved while the store still works; this file is the reference for the
  // failed save and the source for the load at the end.
  ASSERT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -guid " + Guid + u" -s keep.bin"), SHELL_SUCCESS);
  std::vector<uint8_t> Saved = FileBytes ("keep.bin");

  // A variable that cannot be read: the walk fails and the old file stays.
  Fw->Vars.InjectReadFailure[u"Two"] = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -guid " + Guid + u" -s keep.bin"), SHELL_DEVICE_ERROR);
  // The old bytes must be intact, so the save may not truncate or overwrite the file before every
  // variable has been read.
  EXPECT_EQ (FileBytes ("keep.bin"), Saved);
  Fw->Vars.InjectReadFailure.clear ();

  // A delete the store refuses: reported, and that variable stays.
  Fw->Vars.InjectWriteFailure[u"Two"] = {EFI_WRITE_PROTECTED};
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -guid " + Guid + u" -d"), SHELL_NOT_READY);
  EXPECT_NE (Out.find (std::string ("Delete variable '") + kVendorText + ":Two': Write Protected"), std::string::npos)
      << Out;
  // The refused variable keeps its value while One is gone: a failed delete does not undo the
  // others.
  EXPECT_EQ (Get (u"Two", kVendor), std::vector<uint8_t>{2});
  EXPECT_EQ (Get (u"One", kVendor).size (), 3u) << "deleted";
  Fw->Vars.InjectWriteFailure.clear ();

  // A load where one write fails: the others are set, the failure named.
  Fw->Vars.InjectWriteFailure[u"Three"] = {EFI_OUT_OF_RESOURCES};
  // The load still reports success although one write fails; the message is the only sign of it.
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -guid " + Guid + u" -l keep.bin"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("dmpstore: Failed to set variable Three: Out of Resources."), std::string::npos) << Out;
  EXPECT_EQ (Get (u"One", kVendor), std::vector<uint8_t>{1});
  EXPECT_EQ (Get (u"Two", kVendor), std::vector<uint8_t>{2});
  // The listing shows all three records of the file, including Three, which could not be set.
  for (const char *Name : {"One", "Two", "Three"}) {
    EXPECT_NE (Out.find (std::string (":") + Name + "' DataSize = 0x01"), std::string::npos) << Name;
  }
}

TEST_F (VariableCommands, ABreakStopsTheWalk) {
  Set (u"One", kVendor, kNvBsRt, {1});
  // The break is pending before the command starts, so the walk has to notice it before it touches
  // a variable.
  RequestBreak ();
  // Stopped before the first variable: nothing matched, as the no-match message says.
  EXPECT_EQ (Run (DmpStoreCommandHandler, u"dmpstore -all -d"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "dmpstore: No matching variables found.\r\n");
  // With "-d" in the line, a walk that checked for the break too late would have deleted this
  // variable.
  EXPECT_EQ (Get (u"One", kVendor), std::vector<uint8_t>{1});
}

}  // namespace
