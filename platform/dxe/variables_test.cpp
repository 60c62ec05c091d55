// The variable store: attribute rules, sizing, enumeration, injected
// failures, the write log and persistence across a reset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"

namespace {

// Exercises the variable store mainly through the runtime services table, as a driver would, and
// reaches into the current machine's store to set failures, locks and the file name. Each test
// starts on a machine the fixture has reset; persistence tests reset again in the middle and load
// the file to imitate a restart. The file tests build records by hand to cover contents the store
// itself would not write. The last three tests use the same fixture for the clock, system reset
// and the system table checksum.
constexpr EFI_GUID kVendor = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// The machine is global state reached through dxe::Current, so without the reset in SetUp
// variables and injected failures would carry over from one test to the next.
class Variables : public testing::Test {
 protected:
  EFI_RUNTIME_SERVICES *Rt;
  void SetUp () override {
    dxe::Reset ();
    // Taken from the machine as it is after the reset. Tests that reset again and go on using Rt
    // fetch it anew.
    Rt = dxe::Current ().SystemTable.RuntimeServices;
  }
  // An empty string is passed as a null pointer with size 0, which deletes the variable or, with
  // the append bit, appends nothing.
  EFI_STATUS Set (const char16_t *Name, UINT32 Attributes, const std::string &Data) {
    return Rt->SetVariable (Name, &kVendor, Attributes, Data.size (), Data.empty () ? nullptr : Data.data ());
  }
  // Checks the status itself, so a call that expects a failure can ignore the result, which is
  // then empty. Values must fit the 64-byte buffer.
  std::string Get (const char16_t *Name, EFI_STATUS Expected = EFI_SUCCESS) {
    char Buffer[64] = {};
    UINTN Size = sizeof Buffer;
    UINT32 Attributes;
    EXPECT_EQ (Rt->GetVariable (Name, &kVendor, &Attributes, &Size, Buffer), Expected);
    return Expected == EFI_SUCCESS ? std::string (Buffer, Size) : std::string ();
  }
};

// One write to the variable "Var" and the status it must return. An empty Data string means size
// 0.
struct SetStep {
  UINT32 Attributes;
  const char *Data;
  EFI_STATUS Expected;
};

// Steps run in order on the same variable, so a later step meets what the earlier ones left
// behind. Final shows that a refused step changed nothing.
struct SetRow {
  const char *Note;
  std::vector<SetStep> Steps;
  const char *Final;  // value afterwards; nullptr: absent
};

// In the append row the second write carries the append bit but still matches the stored
// attributes, because the store removes that bit before comparing: "ab" and "cd" give "abcd". In
// the attribute change row the variable keeps "v", since only a delete and a new write can change
// attributes.
TEST_F (Variables, SetVariableFollowsTheAttributeRules) {
  const std::vector<SetRow> Rows = {
    // valid
    {"create and overwrite", {{kNvBs, "one", EFI_SUCCESS}, {kNvBs, "two", EFI_SUCCESS}}, "two"},
    {"append concatenates", {{kBs, "ab", EFI_SUCCESS}, {kBs | EFI_VARIABLE_APPEND_WRITE, "cd", EFI_SUCCESS}}, "abcd"},
    {"append creates", {{kBs | EFI_VARIABLE_APPEND_WRITE, "x", EFI_SUCCESS}}, "x"},
    {"append of nothing creates nothing", {{kBs | EFI_VARIABLE_APPEND_WRITE, "", EFI_SUCCESS}}, nullptr},
    {"delete by size 0", {{kNvBs, "v", EFI_SUCCESS}, {kNvBs, "", EFI_SUCCESS}}, nullptr},
    {"delete by attributes 0", {{kNvBs, "v", EFI_SUCCESS}, {0, "", EFI_SUCCESS}}, nullptr},
    {"runtime with boot access", {{kNvBsRt, "r", EFI_SUCCESS}}, "r"},
    // refused
    {"attribute change refused", {{kNvBs, "v", EFI_SUCCESS}, {kBs, "w", EFI_INVALID_PARAMETER}}, "v"},
    {"delete with other attributes refused", {{kNvBs, "v", EFI_SUCCESS}, {kNvBsRt, "", EFI_INVALID_PARAMETER}}, "v"},
    {"delete of a missing variable", {{kNvBs, "", EFI_NOT_FOUND}}, nullptr},
    {"runtime without boot access", {{EFI_VARIABLE_RUNTIME_ACCESS, "r", EFI_INVALID_PARAMETER}}, nullptr},
    {"hardware error record without runtime", {{kNvBs | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "h", EFI_INVALID_PARAMETER}}, nullptr},
    {"unsigned authenticated write", {{kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "a", EFI_SECURITY_VIOLATION}}, nullptr},
    {"unknown attribute bit", {{kNvBs | 0x100, "u", EFI_INVALID_PARAMETER}}, nullptr},
  };
  for (const SetRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Every row needs an empty store; a "Var" left by the row before would turn a creation into an
    // overwrite.
    dxe::Reset ();
    Rt = dxe::Current ().SystemTable.RuntimeServices;
    for (const SetStep &Step : Row.Steps) {
      EXPECT_EQ (Set (u"Var", Step.Attributes, Step.Data), Step.Expected);
    }
    if (Row.Final == nullptr) {
      // The check is the expected status inside Get; there is no value to compare.
      Get (u"Var", EFI_NOT_FOUND);
    } else {
      EXPECT_EQ (Get (u"Var"), Row.Final);
    }
  }
}

TEST_F (Variables, SizeQueryReportsTheSizeAndAttributes) {
  ASSERT_EQ (Set (u"Sized", kNvBsRt, "12345"), EFI_SUCCESS);
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // Size 0 is below the 5 bytes stored, so the null buffer is not looked at, and both the size and
  // the attributes come back.
  EXPECT_EQ (Rt->GetVariable (u"Sized", &kVendor, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 5u);
  EXPECT_EQ (Attributes, kNvBsRt);
  // Now the stated size is enough, so the call gets past the size check and fails on the null
  // buffer instead.
  Size = 5;
  EXPECT_EQ (Rt->GetVariable (u"Sized", &kVendor, &Attributes, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Rt->GetVariable (nullptr, &kVendor, &Attributes, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Rt->SetVariable (u"", &kVendor, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  // One byte is promised but no pointer given; with size 0 the null pointer would have been
  // accepted.
  EXPECT_EQ (Rt->SetVariable (u"NoData", &kVendor, kBs, 1, nullptr), EFI_INVALID_PARAMETER);
}

// The names are created out of alphabetical order and mix volatile with non-volatile, so neither
// sorting nor grouping would give the expected B, A, C.
TEST_F (Variables, EnumerationFollowsCreationOrder) {
  Set (u"B", kBs, "1");
  Set (u"A", kNvBs, "2");
  Set (u"C", kBs, "3");
  Set (u"A", kNvBs, "again");  // rewriting keeps the place
  std::vector<std::u16string> Names;
  // The empty name starts the enumeration. Name and Guid are then left alone between calls, since
  // they tell the service where to continue.
  char16_t Name[32] = {0};
  EFI_GUID Guid{};
  for (;;) {
    // Set again on each turn because the service overwrites it with the bytes used, 4 for a
    // one-letter name, and a longer name after that would not fit.
    UINTN Size = sizeof Name;
    EFI_STATUS Status = Rt->GetNextVariableName (&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ (Status, EFI_SUCCESS);
    Names.emplace_back (Name);
  }
  EXPECT_EQ (Names, (std::vector<std::u16string>{u"B", u"A", u"C"}));
  // Sizing, and a name unknown to the store.
  char16_t Small[1] = {0};
  // Two bytes hold just the terminator of the empty starting name. The first variable, "B", needs
  // two characters of two bytes, hence the 4 expected below.
  UINTN Size = sizeof Small;
  EXPECT_EQ (Rt->GetNextVariableName (&Size, Small, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 4u);
  // This name ends properly inside its buffer, so the refusal comes from the lookup, not from the
  // length check.
  char16_t Unknown[] = u"Nope";
  Size = sizeof Unknown;
  EXPECT_EQ (Rt->GetNextVariableName (&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);
  // A name with no terminator inside the stated size.
  char16_t Unterminated[2] = {u'B', u'x'};
  // Four bytes are two characters, neither of them NUL. The call is refused even though the first
  // character matches a stored name.
  Size = sizeof Unterminated;
  EXPECT_EQ (Rt->GetNextVariableName (&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
}

// The three writes to BootOrder differ in data, so the final "c" shows that the failed "b" was not
// stored and that the injection ended after one failure.
TEST_F (Variables, InjectedFailuresAndTheWriteLog) {
  dxe::VariableStore &Store = dxe::Current ().Vars;
  Store.InjectWriteFailure[u"BootOrder"] = {EFI_OUT_OF_RESOURCES, 1, 1};  // the second write fails
  Store.ReadOnly.insert (u"PlatformLangCodes");
  EXPECT_EQ (Set (u"BootOrder", kNvBsRt, "a"), EFI_SUCCESS);
  EXPECT_EQ (Set (u"BootOrder", kNvBsRt, "b"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Set (u"BootOrder", kNvBsRt, "c"), EFI_SUCCESS);
  EXPECT_EQ (Set (u"PlatformLangCodes", kBs, "en"), EFI_WRITE_PROTECTED);
  // Three writes to BootOrder and the refused one to PlatformLangCodes: failures are logged too.
  ASSERT_EQ (Store.WriteLog.size (), 4u);
  EXPECT_EQ (Store.WriteLog[1].Status, EFI_OUT_OF_RESOURCES);
  // The log keeps the data of a write that failed.
  EXPECT_EQ (Store.WriteLog[1].Data, (std::vector<uint8_t>{'b'}));
  EXPECT_EQ (Get (u"BootOrder"), "c");
  // The variable exists and was just read, so the error can come only from the injected entry.
  Store.InjectReadFailure[u"BootOrder"] = EFI_DEVICE_ERROR;
  Get (u"BootOrder", EFI_DEVICE_ERROR);
}

TEST_F (Variables, StorageFullIsOutOfResources) {
  // Below the limit for one variable, so the refusal comes from the total. Each variable is
  // charged 60042 bytes: 32 overhead, 10 for a four-character name with its terminator, and the
  // data.
  std::string Big (60000, 'x');
  int Created = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Stops at the first refusal. The bound of 10 keeps the suffix a single digit and ends the loop
  // if the store never fills.
  for (; Created < 10 && Status == EFI_SUCCESS; ++Created) {
    std::u16string Name = u"Big" + std::u16string (1, char16_t (u'0' + Created));
    Status = Set (Name.c_str (), kNvBs, Big);
  }
  EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
  UINT64 Max, Remaining, MaxSize;
  ASSERT_EQ (Rt->QueryVariableInfo (kNvBs, &Max, &Remaining, &MaxSize), EFI_SUCCESS);
  // The space left must be smaller than the data alone, before name and overhead are counted.
  EXPECT_LT (Remaining, Big.size ());
  // The limit on one variable is tested before the storage total, so even a full store answers
  // EFI_INVALID_PARAMETER here and not EFI_OUT_OF_RESOURCES.
  EXPECT_EQ (Set (u"TooLarge", kBs, std::string (70000, 'y')), EFI_INVALID_PARAMETER);
}

TEST_F (Variables, NonVolatileVariablesSurviveAResetThroughTheFile) {
  char Path[] = "/tmp/dxe-vars-XXXXXX";
  int Fd = mkstemp (Path);
  ASSERT_GE (Fd, 0);
  close (Fd);
  // Only the unique name is wanted; the first save creates the file. The empty file mkstemp leaves
  // has no magic and would not load.
  std::remove (Path);
  // Nothing is saved until a file is named, so this comes before the writes.
  dxe::Current ().Vars.File = Path;
  ASSERT_EQ (Set (u"Kept", kNvBs, "nv"), EFI_SUCCESS);
  ASSERT_EQ (Set (u"Lost", kBs, "v"), EFI_SUCCESS);

  // Stands for a restart: what is read afterwards must have come from the file, whose name is
  // given again below.
  dxe::Reset ();
  Rt = dxe::Current ().SystemTable.RuntimeServices;
  dxe::Current ().Vars.File = Path;
  std::string Error;
  ASSERT_TRUE (dxe::Current ().Vars.Load (Error)) << Error;
  EXPECT_EQ (Get (u"Kept"), "nv");
  // A volatile variable is not written to the file.
  Get (u"Lost", EFI_NOT_FOUND);
  // Deleting a non-volatile variable removes it from the file too.
  ASSERT_EQ (Set (u"Kept", kNvBs, ""), EFI_SUCCESS);
  dxe::Reset ();
  dxe::Current ().Vars.File = Path;
  ASSERT_TRUE (dxe::Current ().Vars.Load (Error));
  // After the delete the file holds the magic and no records, which loads as an empty store.
  EXPECT_TRUE (dxe::Current ().Vars.Variables.empty ());
  std::remove (Path);
}

// The file is 36 bytes: 8 of magic, 4 of attributes, a 16-byte GUID and two lengths. The name
// length of 255 asks for 510 bytes where none are left, so the record is refused before its name
// is read.
TEST_F (Variables, DamagedFilesAreRejectedWithAReason) {
  char Path[] = "/tmp/dxe-vars-XXXXXX";
  int Fd = mkstemp (Path);
  ASSERT_GE (Fd, 0);
  // The magic, then a record that claims more name than the file holds.
  const unsigned char Bytes[] = {'E', 'M', 'V', 'A', 'R', 'S', '0', '1', 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                 9, 10, 11, 12, 13, 14, 15, 16, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ (write (Fd, Bytes, sizeof Bytes), (ssize_t) sizeof Bytes);
  close (Fd);
  dxe::Current ().Vars.File = Path;
  std::string Error;
  EXPECT_FALSE (dxe::Current ().Vars.Load (Error));
  EXPECT_NE (Error.find ("truncated"), std::string::npos);
  std::remove (Path);
}

// One record of the variable file: attributes, GUID, name length, data
// size, name, data.
std::string Record (UINT32 Attributes, const std::u16string &Name, const std::string &Data,
                    const EFI_GUID &Guid = kVendor) {
  std::string Out;
  // The same byte order as the store's own writer, but kept apart from it, so the tests can build
  // records the store would refuse to write and also pin down the file format.
  auto Put32 = [&] (uint32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) {
      Out.push_back (static_cast<char> (Value >> Shift));
    }
  };
  Put32 (Attributes);
  Out.append (reinterpret_cast<const char *> (&Guid), sizeof Guid);
  Put32 (static_cast<uint32_t> (Name.size ()));
  Put32 (static_cast<uint32_t> (Data.size ()));
  for (char16_t C : Name) {
    Out.push_back (static_cast<char> (C));
    Out.push_back (static_cast<char> (C >> 8));
  }
  return Out + Data;
}

// A file that cannot be opened gives an empty string, which then fails the comparison in the
// caller.
std::string Slurp (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// A file whose records a rewrite could not keep is refused whole, and left
// as it was; before, a volatile record loaded and the next write dropped it.
TEST_F (Variables, FilesWithRecordsARewriteWouldLoseAreRefusedAndKept) {
  const std::string Magic = "EMVARS01";
  // Placed first in several rows, so that a refusal there also rejects a file that begins with a
  // sound record.
  const std::string Good = Record (kNvBs, u"Good", "g");
  const EFI_GUID Other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Reason is a part of the expected message. The NUL row states its length of 3 because a string
  // built from the pointer alone would stop at "A". In the last row five records of 60000 bytes
  // each pass the limit for one variable, and only their total is too large; the reason matches
  // the message about the store, not the earlier one about the file size.
  struct Row {
    const char *Note;
    std::string Bytes;
    const char *Reason;  // nullptr: accepted
  } Rows[] = {
    {"non-volatile records", Magic + Good + Record (kNvBsRt, u"Other", "o"), nullptr},
    {"the same name under another GUID", Magic + Good + Record (kNvBs, u"Good", "h", Other), nullptr},
    {"a volatile record", Magic + Good + Record (kBs, u"Lost", "v"), "is not non-volatile"},
    {"no boot-service access", Magic + Record (EFI_VARIABLE_NON_VOLATILE, u"X", "x"), "no boot-service access"},
    {"the append bit", Magic + Record (kNvBs | EFI_VARIABLE_APPEND_WRITE, u"X", "x"), "attributes"},
    {"an unknown attribute", Magic + Record (kNvBs | 0x1000, u"X", "x"), "attributes"},
    {"no data", Magic + Record (kNvBs, u"X", ""), "holds no data"},
    {"an empty name", Magic + Record (kNvBs, u"", "x"), "empty name"},
    {"a NUL inside the name", Magic + Record (kNvBs, std::u16string (u"A\0B", 3), "x"), "NUL"},
    {"the same variable twice", Magic + Good + Record (kNvBs, u"Good", "h"), "repeats"},
    {"more than the store holds",
     Magic + Record (kNvBs, u"A", std::string (60000, 'a')) + Record (kNvBs, u"B", std::string (60000, 'b')) +
       Record (kNvBs, u"C", std::string (60000, 'c')) + Record (kNvBs, u"D", std::string (60000, 'd')) +
       Record (kNvBs, u"E", std::string (60000, 'e')),
     "more than the store"},
  };
  char Dir[] = "/tmp/dxe-vars-XXXXXX";
  ASSERT_NE (mkdtemp (Dir), nullptr);
  std::string Path = std::string (Dir) + "/vars.bin";
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    dxe::Reset ();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before Load opens it. Opening it also empties the file of the row before.
    std::ofstream (Path, std::ios::binary) << R.Bytes;
    dxe::Current ().Vars.File = Path;
    std::string Error;
    if (R.Reason == nullptr) {
      EXPECT_TRUE (dxe::Current ().Vars.Load (Error)) << Error;
      continue;
    }
    EXPECT_FALSE (dxe::Current ().Vars.Load (Error));
    EXPECT_NE (Error.find (R.Reason), std::string::npos) << Error;
    // Load must not repair or rewrite a file it refuses, so the bytes are compared in full.
    EXPECT_EQ (Slurp (Path), R.Bytes);
  }
  // Not a file at all: a directory, a device that never ends.
  dxe::Current ().Vars.File = Dir;
  std::string Error;
  // A directory can be opened for reading, so the refusal comes from the type check after the
  // open.
  EXPECT_FALSE (dxe::Current ().Vars.Load (Error));
  EXPECT_NE (Error.find ("is a directory"), std::string::npos) << Error;
  // Refused by type before anything is read.
  dxe::Current ().Vars.File = "/dev/zero";
  EXPECT_FALSE (dxe::Current ().Vars.Load (Error));
  EXPECT_NE (Error.find ("not a regular file"), std::string::npos) << Error;
  EXPECT_EQ (std::system (("rm -rf '" + std::string (Dir) + "'").c_str ()), 0);
}

// A rename over the link itself would replace it with a regular file and leave the target stale.
// The store has to find the target first and rename there.
TEST_F (Variables, AWriteThroughALinkRewritesItsTargetAndKeepsTheLink) {
  char Dir[] = "/tmp/dxe-vars-XXXXXX";
  ASSERT_NE (mkdtemp (Dir), nullptr);
  std::string Target = std::string (Dir) + "/store.bin", Link = std::string (Dir) + "/vars.bin";
  // The link text is relative, so it has to be resolved against the link's directory and not the
  // directory the test runs in.
  ASSERT_EQ (symlink ("store.bin", Link.c_str ()), 0);  // dangling until the first write
  dxe::Current ().Vars.File = Link;
  std::string Error;
  // Opening a dangling link reports a missing file, which counts as an empty first start.
  ASSERT_TRUE (dxe::Current ().Vars.Load (Error)) << Error;
  ASSERT_EQ (Set (u"Kept", kNvBs, "nv"), EFI_SUCCESS);
  // The first write creates the target and this one replaces it; the link must survive both cases.
  ASSERT_EQ (Set (u"Again", kNvBs, "nv"), EFI_SUCCESS);
  struct stat Info;
  // lstat looks at the link itself, where stat would follow it and report the target.
  ASSERT_EQ (lstat (Link.c_str (), &Info), 0);
  EXPECT_TRUE (S_ISLNK (Info.st_mode));
  EXPECT_NE (Slurp (Target).find ("EMVARS01"), std::string::npos);
  dxe::Reset ();
  Rt = dxe::Current ().SystemTable.RuntimeServices;
  dxe::Current ().Vars.File = Link;
  ASSERT_TRUE (dxe::Current ().Vars.Load (Error)) << Error;
  // Loading through the link reaches the same target, so the value comes back after the reset.
  EXPECT_EQ (Get (u"Kept"), "nv");
  EXPECT_EQ (std::system (("rm -rf '" + std::string (Dir) + "'").c_str ()), 0);
}

TEST_F (Variables, TimeFollowsTheVirtualClockAndSetTimeValidates) {
  dxe::Firmware &Fw = dxe::Current ();
  EFI_TIME Time;
  ASSERT_EQ (Rt->GetTime (&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Time.Year, 2024);
  // Advance takes nanoseconds: 61 seconds move the clock to one minute and one second.
  Fw.Advance (61ull * 1000000000);
  ASSERT_EQ (Rt->GetTime (&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Time.Minute, 1);
  EXPECT_EQ (Time.Second, 1);
  struct Row {
    const char *Note;
    EFI_TIME Time;
    EFI_STATUS Expected;
  };
  // The zone is in minutes and 1441 is one past a full day. The unspecified zone is a special
  // value accepted outside that range. The two 29 February rows differ only in whether the year is
  // a leap year.
  const Row Rows[] = {
    {"leap day", {2024, 2, 29, 23, 59, 59, 0, 0, 60, 0, 0}, EFI_SUCCESS},
    {"no leap day in 2023", {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
    {"month 13", {2024, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
    {"zone out of range", {2024, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0}, EFI_INVALID_PARAMETER},
    {"unspecified zone", {2024, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0}, EFI_SUCCESS},
    {"hour 24", {2024, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // SetTime takes a pointer to non-const, so it gets a copy of the constant row.
    EFI_TIME T = R.Time;
    EXPECT_EQ (Rt->SetTime (&T), R.Expected);
  }
  // Two seconds before the end of the year, so three seconds carry through every field: 23:59:58
  // on 31 December 2030 becomes 00:00:01 on 1 January 2031.
  EFI_TIME T = {2030, 12, 31, 23, 59, 58, 0, 0, 0, 0, 0};
  ASSERT_EQ (Rt->SetTime (&T), EFI_SUCCESS);
  Fw.Advance (3ull * 1000000000);
  ASSERT_EQ (Rt->GetTime (&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Time.Year, 2031);
  EXPECT_EQ (Time.Month, 1);
  EXPECT_EQ (Time.Second, 1);
}

TEST_F (Variables, ResetIsRecordedAndHandedToTheRun) {
  dxe::Firmware &Fw = dxe::Current ();
  int Calls = 0;
  Fw.OnReset = [&] (const dxe::ResetRecord &R) { ++Calls; };
  // In the emulated machine the call returns, so the test can look at what was recorded. The 4
  // bytes are "why" with its terminator.
  Rt->ResetSystem (EfiResetWarm, EFI_ABORTED, 4, (VOID *) "why");
  ASSERT_EQ (Fw.Resets.size (), 1u);
  EXPECT_EQ (Fw.Resets[0].Type, EfiResetWarm);
  EXPECT_EQ (Fw.Resets[0].Status, EFI_ABORTED);
  EXPECT_EQ (Fw.Resets[0].Data.size (), 4u);
  EXPECT_EQ (Calls, 1);
}

TEST_F (Variables, SystemTableCrcIsTheStandardCrc32OfItsHeaderSpan) {
  dxe::Firmware &Fw = dxe::Current ();
  EXPECT_EQ (dxe::Crc32 ("123456789", 9), 0xCBF43926u);  // the published check value
  // A copy, because the checksum field has to be cleared for the calculation and the live table
  // should keep its value.
  EFI_SYSTEM_TABLE Copy = Fw.SystemTable;
  UINT32 Stored = Copy.Hdr.CRC32;
  // The checksum is defined over the header span with its own field taken as zero; leaving the
  // stored value in would give another result.
  Copy.Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ (Fw.BootServices.CalculateCrc32 (&Copy, Copy.Hdr.HeaderSize, &Crc), EFI_SUCCESS);
  EXPECT_EQ (Crc, Stored);
  int Table;
  constexpr EFI_GUID Guid = {1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
  ASSERT_EQ (Fw.BootServices.InstallConfigurationTable (&Guid, &Table), EFI_SUCCESS);
  // The entry count lies inside the span the checksum covers, so installing a table must recompute
  // it.
  EXPECT_NE (Fw.SystemTable.Hdr.CRC32, Stored);
  // The new table makes three, so two were installed before the test added its own.
  EXPECT_EQ (Fw.SystemTable.NumberOfTableEntries, 3u);
  // A null table removes the entry for that GUID. The second removal finds none left.
  EXPECT_EQ (Fw.BootServices.InstallConfigurationTable (&Guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Fw.BootServices.InstallConfigurationTable (&Guid, nullptr), EFI_NOT_FOUND);
}

}  // namespace
