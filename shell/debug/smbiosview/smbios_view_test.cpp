// smbiosview against SMBIOS tables QEMU's legacy BIOS built (q35 with 2.x and
// 3.x entry points, i440fx with crafted structures; see
// tests/fixtures/smbios/capture_smbios.py), each compared with
// `dmidecode --from-dump` on the same bytes (and the entry point with
// `biosdecode`), and against crafted damaged
// tables.  Every table is served through the configuration table and ends
// against an unmapped page, so a read past it faults.
//
// Systematic differences from dmidecode, not compared:
//   - dmidecode prints "Not Specified" for string number 0 and
//     "<BAD INDEX>" past the last string; smbiosview prints an empty text.
//   - dmidecode decodes units (MHz, MB, V) and handles ("Not Provided");
//     smbiosview prints raw numbers, so numbers are compared with the bytes
//     of `dmidecode -u`.
//   - The UUID: dmidecode prints the canonical form with the first three
//     fields byte-swapped ("Not Settable" when all bytes are 0);
//     smbiosview dumps the 16 raw bytes.
//   - Enumeration texts are compared after the normalisation below
//     (case, blanks and punctuation ignored, plus the rows of kSynonyms);
//     bit-map texts are not compared.
//   - dmidecode prints "Type: x16 PCI Express x16" (width and type joined)
//     for slots; only the type is compared.
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "shell/debug/debug1/debug1_test.h"
#include "shell/debug/smbiosview/smbios_view.h"

namespace {

using debug1_test::Debug1Test;
using debug1_test::HostCommand;

// Reads the bytes unconverted. A path that cannot be opened gives an empty vector and no error,
// which is why callers assert that the result is not empty before they use it.
std::vector<uint8_t> ReadFile (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::vector<uint8_t> ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// Writes the low Width bytes of Value, lowest first, over bytes that must already exist, as
// nothing here grows the vector. Despite the name, Width is 2, 4 or 8 in the calls below; it may
// not exceed 8, because a 64-bit value cannot be shifted by 64. Put32 (Ep, 8, 0x100, 2) stores 00
// at 8 and 01 at 9.
void Put32 (std::vector<uint8_t> &Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t Index = 0; Index < Width; Index++) {
    Bytes[At + Index] = (uint8_t) (Value >> (8 * Index));
  }
}

// Memory below 4 GiB whose last usable byte is followed by an unmapped page.
class GuardedBytes {
 public:
  // Rounds the size up to whole pages, adds one guard page and places the bytes so that the last
  // one touches the guard. With 4096-byte pages, 6 bytes take 2 pages and Data is Base + 4090.
  // Data therefore has no particular alignment, and a read before Data lands in zeroed memory of
  // the same page and does not fault. Empty input leaves Data pointing straight at the guard page.
  explicit GuardedBytes (const std::vector<uint8_t> &Bytes) {
    size_t Page = (size_t) sysconf (_SC_PAGESIZE);
    Pages = (Bytes.size () + Page - 1) / Page + 1;
    // MAP_32BIT is needed because a 2.x entry point has only four bytes for the table address;
    // Serve would cut off a higher one.
    Base = (uint8_t *) mmap (nullptr, Pages * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                             -1, 0);
    if (Base == MAP_FAILED) {
      // MAP_FAILED is not a null pointer, so Base is reset here for the destructor's test. Data
      // stays null, and Serve asserts on that.
      Base = nullptr;
      return;
    }
    // The guard is the last page of the mapping. It has to lose its access rights while the pages
    // before it stay writable for the copy below.
    mprotect (Base + (Pages - 1) * Page, Page, PROT_NONE);
    Data = Base + (Pages - 1) * Page - Bytes.size ();
    std::memcpy (Data, Bytes.data (), Bytes.size ());
  }
  // Each object owns its mapping, so the address in Data dies with it. The fixture holds these
  // objects through unique_ptr, so a growing vector moves only the pointers and never the mapping.
  ~GuardedBytes () {
    if (Base != nullptr) {
      munmap (Base, Pages * (size_t) sysconf (_SC_PAGESIZE));
    }
  }
  uint8_t *Data = nullptr;

 private:
  uint8_t *Base = nullptr;
  size_t Pages = 0;
};

// A raw structure: header, formatted bytes, strings.
std::vector<uint8_t> Structure (uint8_t Type, uint16_t Handle, std::vector<uint8_t> Formatted,
                                std::vector<std::string> Strings = {}) {
  // The length byte counts the four header bytes as well, so Formatted can hold at most 251 bytes.
  // Index N of Formatted is therefore offset N + 4 of the structure, which is how the byte lists
  // in the tests below line up with the offsets in kRawFields.
  std::vector<uint8_t> Out = {Type, (uint8_t) (4 + Formatted.size ()), (uint8_t) Handle, (uint8_t) (Handle >> 8)};
  Out.insert (Out.end (), Formatted.begin (), Formatted.end ());
  for (const std::string &S : Strings) {
    Out.insert (Out.end (), S.begin (), S.end ());
    Out.push_back (0);
  }
  // The string set must end in two NULs. With strings, the last one's own NUL is the first of the
  // pair; without strings that NUL has to be added. Structure (127, 0x7F00, {}) gives 7F 04 00 7F
  // 00 00, six bytes in all.
  if (Strings.empty ()) {
    Out.push_back (0);
  }
  Out.push_back (0);
  return Out;
}

// The parts follow one another with no padding, since the walk expects the next structure right
// after the double NUL of the one before.
std::vector<uint8_t> Join (std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }
  return Out;
}

// A 2.x entry point for a table of Size bytes and Count structures.
std::vector<uint8_t> EntryPoint2 (uint8_t Major, uint8_t Minor, size_t Size, size_t Count) {
  // The table address at byte 24 stays 0 until Serve fills it in, and the checksum bytes 4 and
  // 0x15 stay 0. Size and Count are stored in two bytes each, so neither may exceed 0xFFFF. They
  // are taken as given, which lets a test declare more structures than its table really holds.
  std::vector<uint8_t> Ep (0x1F, 0);
  std::memcpy (Ep.data (), "_SM_", 4);
  Ep[5] = 0x1F;
  Ep[6] = Major;
  Ep[7] = Minor;
  Put32 (Ep, 8, 0x100, 2);
  std::memcpy (Ep.data () + 16, "_DMI_", 5);
  Put32 (Ep, 22, Size, 2);
  Put32 (Ep, 28, Count, 2);
  // The version once more, with one digit in each half of the byte: 2.8 becomes 0x28.
  Ep[30] = (uint8_t) (Major << 4 | Minor);
  return Ep;
}

std::vector<uint8_t> EntryPoint3 (uint8_t Major, uint8_t Minor, size_t MaxSize) {
  // The 3.x form carries an upper bound for the table size and has no structure count, so a walk
  // has to find the end from the structures themselves. The eight address bytes from 16 are left
  // for Serve, and the checksum at byte 5 stays 0.
  std::vector<uint8_t> Ep (0x18, 0);
  std::memcpy (Ep.data (), "_SM3_", 5);
  Ep[6] = 0x18;
  Ep[7] = Major;
  Ep[8] = Minor;
  Ep[10] = 1;
  Put32 (Ep, 12, MaxSize, 4);
  return Ep;
}

// Fixture for runs of the whole command. A test serves one or two tables, calls View and searches
// Out for the printed text. Tables keeps the mappings alive until the test ends, because the entry
// point and the configuration table both hold plain addresses into them.
class SmbiosView : public Debug1Test {
 protected:
  // Serves Ep (its table address rewritten) and Table through the
  // configuration table.
  void Serve (std::vector<uint8_t> Ep, const std::vector<uint8_t> &Table) {
    // The table has to be mapped first, as its address goes into the entry point before that is
    // copied into a mapping of its own. Ep is taken by value so that this rewrite leaves the
    // caller's bytes as they were. Each call adds two mappings: the table, then the entry point.
    Tables.push_back (std::make_unique<GuardedBytes> (Table));
    // A failed ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_NE (Tables.back ()->Data, nullptr);
    // The anchor decides both the place and width of the address (8 bytes at 16, or 4 bytes at 24)
    // and the GUID to install under. Whatever is not "_SM3_" is treated as 2.x, including a
    // deliberately broken anchor.
    bool Is3 = std::memcmp (Ep.data (), "_SM3_", 5) == 0;
    if (Is3) {
      Put32 (Ep, 16, (uintptr_t) Tables.back ()->Data, 8);
    } else {
      Put32 (Ep, 24, (uintptr_t) Tables.back ()->Data, 4);
    }
    Tables.push_back (std::make_unique<GuardedBytes> (Ep));
    ASSERT_EQ (Fw->InstallConfigurationTable (Is3 ? gEfiSmbios3TableGuid : gEfiSmbiosTableGuid,
                                              Tables.back ()->Data),
               EFI_SUCCESS);
  }
  // Loads the pair Name.ep and Name.table from the fixture directory. The checks for empty vectors
  // turn a missing file into a failure that names the fixture, and they must come before Serve,
  // which reads the first five bytes of the entry point.
  void ServeFixture (const std::string &Name) {
    std::vector<uint8_t> Ep = ReadFile (std::string (SMBIOS_FIXTURES) + "/" + Name + ".ep");
    std::vector<uint8_t> Table = ReadFile (std::string (SMBIOS_FIXTURES) + "/" + Name + ".table");
    ASSERT_FALSE (Ep.empty ()) << Name;
    ASSERT_FALSE (Table.empty ()) << Name;
    Serve (Ep, Table);
  }
  // Runs the command with the given arguments, or with none. Tests look at Out straight after the
  // call: several of them run the command twice and rely on Out holding the last run's text alone.
  SHELL_STATUS View (const std::u16string &Arguments = u"") {
    return Run (SmbiosViewCommandHandler, u"smbiosview" + (Arguments.empty () ? u"" : u" " + Arguments));
  }
  std::vector<std::unique_ptr<GuardedBytes>> Tables;
};

// ---- the command line ------------------------------------------------------------

TEST_F (SmbiosView, ArgumentErrorsAreRefusedWithTheirMessages) {
  // A good table is served so that a refusal can come only from the arguments; with no table the
  // command would return SHELL_NOT_FOUND. The rows with two switches show that -t with -a, or -s
  // with -h, counts as too many arguments.
  ServeFixture ("q35-ep32");
  const Expected Rows[] = {
    {u"smbiosview extra", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.\r\n"},
    {u"smbiosview -t", SHELL_INVALID_PARAMETER, "smbiosview: Missing argument for flag - '-t'\r\n"},
    {u"smbiosview -h", SHELL_INVALID_PARAMETER, "smbiosview: Missing argument for flag - '-h'\r\n"},
    {u"smbiosview -t 1 -a", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.\r\n"},
    {u"smbiosview -s -h 0", SHELL_INVALID_PARAMETER, "smbiosview: Too many arguments.\r\n"},
    {u"smbiosview -x", SHELL_INVALID_PARAMETER, "smbiosview: Unknown flag - '-x'\r\n"},
  };
  ExpectRows (SmbiosViewCommandHandler, Rows);
}

TEST_F (SmbiosView, WithoutTablesItSaysSo) {
  // Nothing has been served, so this also relies on the fixture starting each test without an
  // SMBIOS configuration table.
  EXPECT_EQ (View (), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "Cannot get SMBIOS Table\r\n");
}

TEST_F (SmbiosView, ADamagedAnchorIsReported) {
  std::vector<uint8_t> Ep = EntryPoint2 (2, 8, 6, 1);
  // The entry point can still be found through its GUID, as Serve installs it under the 2.x one;
  // only the anchor text is wrong. The size of 6 passed above is exact for the lone end structure,
  // so the table gives no second reason to fail.
  Ep[0] = 'X';
  Serve (Ep, Structure (127, 0x7F00, {}));
  EXPECT_EQ (View (), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "SmbiosView: SMBIOS table damaged\r\n");
}

TEST_F (SmbiosView, StatisticsListEveryStructureAtTheDetailLevel) {
  ServeFixture ("q35-ep32");
  EXPECT_EQ (View (u"-s"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Inter Anchor:         _DMI_\r\n"), std::string::npos) << Out;
  // Index counts from 1 while Offset counts from 0, so the first line pairs 0001 with 0x0000.
  EXPECT_NE (Out.find ("Index=0001   Type=000   Handle=0x0000   Offset=0x0000   Length="), std::string::npos);
  EXPECT_NE (Out.find ("Type=127   Handle=0x7F00"), std::string::npos);
}

TEST_F (SmbiosView, TheAllLevelLastsOneRun) {
  ServeFixture ("q35-ep32");
  EXPECT_EQ (View (u"-a"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("ShowType    = SHOW_ALL\r\n"), std::string::npos);
  // The second run has no switch and must be back at the detail level, so the level that -a sets
  // may not stay behind in state that outlives the command.
  EXPECT_EQ (View (), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("ShowType    = SHOW_DETAIL\r\n"), std::string::npos);
}

TEST_F (SmbiosView, AHandleShowsThatStructureAloneAndTheEndOfTableToo) {
  ServeFixture ("q35-ep32");
  EXPECT_EQ (View (u"-h 0x7F00"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("QueryHandle = 0x7F00\r\n"), std::string::npos);
  EXPECT_NE (Out.find ("Type=127, Handle=0x7F00\r\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("This structure indicates the End-of-table!"), std::string::npos);
  // Type 0 is in the fixture's table, so its absence here shows that the handle filter skips the
  // other structures. For an unknown handle the command still succeeds.
  EXPECT_EQ (Out.find ("Type=0, Handle="), std::string::npos);
  // A handle that does not exist: the conditions, no structure.
  EXPECT_EQ (View (u"-h 0x1234"), SHELL_SUCCESS);
  EXPECT_EQ (Out.find ("Dump Structure as:"), std::string::npos);
}

TEST_F (SmbiosView, ATypeFilterShowsOnlyThatType) {
  ServeFixture ("q35-ep64");
  EXPECT_EQ (View (u"-t 4"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("QueryType   = 4\r\n"), std::string::npos);
  // Two structures share type 4, so the filter has to go on after its first match.
  EXPECT_NE (Out.find ("Type=4, Handle=0x400\r\n"), std::string::npos);
  EXPECT_NE (Out.find ("Type=4, Handle=0x401\r\n"), std::string::npos);
  // The comma matters: without it the text would also match types such as 16, 17 or 127.
  EXPECT_EQ (Out.find ("Type=1, Handle="), std::string::npos);
}

TEST_F (SmbiosView, BothTablesAreShownTwoXFirst) {
  // The 3.x table is installed first on purpose, so the order asserted below cannot be just the
  // order of installation.
  ServeFixture ("q35-ep64");
  ServeFixture ("q35-ep32");
  EXPECT_EQ (View (), SHELL_SUCCESS);
  size_t Two = Out.find ("SMBIOS Entry Point Structure:");
  size_t Three = Out.find ("SMBIOS 3.0 (64-bit) Entry Point Structure:");
  ASSERT_NE (Two, std::string::npos);
  ASSERT_NE (Three, std::string::npos);
  EXPECT_LT (Two, Three);
}

TEST_F (SmbiosView, ABreakEndsTheWalk) {
  ServeFixture ("q35-ep32");
  // The break is already pending when the command starts, so it must end the walk before the type
  // 1 structure is shown. The result is SHELL_NOT_FOUND, the same as for a damaged table.
  RequestBreak ();
  EXPECT_EQ (View (), SHELL_NOT_FOUND);
  EXPECT_EQ (Out.find ("Type=1, Handle="), std::string::npos);
}

// ---- damaged tables ------------------------------------------------------------

struct Damaged {
  const char *Note;
  std::vector<uint8_t> Table;
  // The number of structures the entry point declares. It exceeds Shown, so a walk that stops at
  // the damage differs from one that has simply reached its count.
  size_t Count;
  size_t Shown;  // structures shown before the walk stops
};

TEST_F (SmbiosView, DamagedStructuresStopTheWalkWithoutReadingPastTheTable) {
  // The sound first structure: 27 formatted bytes, then "Maker" with its NUL and the final NUL, 34
  // bytes in all. It must still be shown before the damage behind it is met.
  std::vector<uint8_t> Good = Structure (1, 0x100, std::vector<uint8_t> (0x17, 0), {"Maker"});
  std::vector<uint8_t> Open = Structure (2, 0x200, {1}, {"No end"});
  Open.pop_back ();  // the string set's final NUL
  // The rows reach each refusal reason: a length of 3 is below the 4-byte header; a length of 0x40
  // claims 64 bytes where 7 are left; 2 bytes cannot hold a header; and the last two rows lack the
  // double NUL. In the last one, 5 formatted bytes are followed by one NUL, which ends the table,
  // so looking for the second would read the guard page.
  const Damaged Rows[] = {
    {"length below the header", Join ({Good, {0x02, 0x03, 0x00, 0x02, 0, 0}}), 2, 1},
    {"formatted area past the table", Join ({Good, {0x02, 0x40, 0x00, 0x02, 1, 2, 3}}), 2, 1},
    {"header past the table", Join ({Good, {0x02, 0x08}}), 2, 1},
    {"no double NUL before the end", Join ({Good, Open}), 2, 1},
    {"a single NUL after no strings", Join ({Good, {0x02, 0x05, 0x00, 0x02, 0x01, 0x00}}), 2, 1},
  };
  for (const Damaged &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The exact table size is declared, so the declared end and the guard page coincide. Each pass
    // installs its entry point in place of the previous one, whose mappings remain in Tables.
    Serve (EntryPoint2 (2, 8, Row.Table.size (), Row.Count), Row.Table);
    EXPECT_EQ (View (), SHELL_NOT_FOUND);
    EXPECT_NE (Out.find ("SmbiosView: SMBIOS table damaged\r\n"), std::string::npos) << Out;
    size_t Shown = 0;
    // Counts the dump headings, one for each structure shown.
    for (size_t At = Out.find ("Dump Structure as:"); At != std::string::npos;
         At = Out.find ("Dump Structure as:", At + 1)) {
      Shown++;
    }
    EXPECT_EQ (Shown, Row.Shown);
    // The statistics go over the same structures on a path of their own and have to refuse the
    // damage too.
    EXPECT_EQ (View (u"-s"), SHELL_NOT_FOUND);
  }
}

TEST_F (SmbiosView, AThreeXTableWithoutItsEndStructureEndsQuietly) {
  std::vector<uint8_t> Table = Structure (1, 0x100, std::vector<uint8_t> (0x17, 0), {"Maker"});
  // With no type 127 to mark the end, the size of a 3.x table cannot be counted. The one structure
  // in it is sound, yet nothing is printed, not even the damage message that a broken 2.x table
  // gives.
  Serve (EntryPoint3 (3, 0, Table.size ()), Table);
  EXPECT_EQ (View (), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "");
}

TEST_F (SmbiosView, StringNumbersZeroAndPastTheLastPrintEmptyTexts) {
  std::vector<uint8_t> System (0x17, 0);
  System[0] = 1;  // Manufacturer: the only string
  System[1] = 0;  // ProductName: none
  System[2] = 9;  // Version: past the last
  std::vector<uint8_t> Table = Join ({Structure (1, 0x100, System, {"Maker"}), Structure (127, 0x7F00, {})});
  Serve (EntryPoint2 (2, 8, Table.size (), 2), Table);
  EXPECT_EQ (View (), SHELL_SUCCESS);
  // The three lines have to be adjacent: a missing string leaves an empty text after the title and
  // neither drops the line nor prints a placeholder.
  EXPECT_NE (Out.find ("Manufacturer: Maker\r\nProductName: \r\nVersion: \r\n"), std::string::npos) << Out;
}

TEST_F (SmbiosView, CountedArraysStopAtTheFormattedLength) {
  // Chassis with 200 contained elements of 3 bytes in a 0x18-byte area.
  std::vector<uint8_t> Chassis = {1, 3, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 1, 200, 3, 0, 0, 0, 0, 0, 0};
  // Additional information whose one entry claims length 0, and one too long.
  std::vector<uint8_t> Zero = {2, 0, 0, 0, 0, 0};
  // The entry's length byte says 0x40 = 64, while only six bytes, that byte included, are left in
  // the formatted area.
  std::vector<uint8_t> Long = {1, 0x40, 0, 0, 0, 1, 2};
  // A memory channel with 50 devices but room for one.
  std::vector<uint8_t> Channel = {3, 1, 50, 1, 0x00, 0x11};
  std::vector<uint8_t> Table =
    Join ({Structure (3, 0x300, Chassis, {"Case"}), Structure (40, 0x2800, Zero), Structure (40, 0x2801, Long),
           Structure (37, 0x2500, Channel), Structure (127, 0x7F00, {})});
  Serve (EntryPoint2 (2, 8, Table.size (), 5), Table);
  EXPECT_EQ (View (), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Contained Element 1: 00 00 00"), std::string::npos) << Out;
  // The count byte at 0x13 says 200 and the record length at 0x14 says 3. Six formatted bytes
  // follow, room for two records, so an element numbered 3 would come from beyond the formatted
  // area.
  EXPECT_EQ (Out.find ("Contained Element 3:"), std::string::npos);
  // An entry of length 0 would never move the position forward, so it has to end the list, and
  // neither its length nor the oversized 64 may be printed.
  EXPECT_EQ (Out.find ("Entry Length: 0"), std::string::npos);
  EXPECT_EQ (Out.find ("Entry Length: 64"), std::string::npos);
  // The count byte is 50, followed by a single load byte and a two-byte handle: 01, then 00 11,
  // read as 0x1100. A second device would start where the formatted area ends.
  EXPECT_NE (Out.find ("Memory Device 1:\r\n  Load: 0x1\r\n  Handle: 0x1100\r\n"), std::string::npos);
  EXPECT_EQ (Out.find ("Memory Device 2:"), std::string::npos);
  // Reaching the end structure shows that a wrong count inside a formatted area cuts that list
  // short and does not stop the walk, unlike a structure that runs past the table.
  EXPECT_NE (Out.find ("This structure indicates the End-of-table!"), std::string::npos);
}

TEST_F (SmbiosView, AnEventLogIsReadOnlyInsideTheMemoryMapAndAZeroLengthRecordEndsIt) {
  EFI_PHYSICAL_ADDRESS Log = 0;
  // The log must lie in memory the firmware's map knows, as the decoder is expected to check the
  // address against it. The structure has four bytes for that address, hence the assertion below.
  ASSERT_EQ (gBS->AllocatePages (AllocateAnyPages, EfiReservedMemoryType, 1, &Log), EFI_SUCCESS);
  ASSERT_LT (Log, 0x100000000ULL);
  uint8_t *Bytes = (uint8_t *) (uintptr_t) Log;
  std::memset (Bytes, 0, 4096);
  // Header type 1 at 0 (16 bytes), records from 0x10: a single-bit ECC error
  // with a handle, then a record of length 0.
  Bytes[0x0F] = 1;
  // The second byte, 0x0A, is the record's length: type, length, six BCD date and time bytes and
  // the handle 34 12, read as 0x1234. The date bytes 26 12 25 10 30 45 print as 2026/12/25
  // 10:30:45. The next record starts ten bytes in with type 0x17 and length 0, where reading has
  // to stop.
  const uint8_t Record[] = {0x01, 0x0A, 0x26, 0x12, 0x25, 0x10, 0x30, 0x45, 0x34, 0x12, 0x17, 0x00};
  std::memcpy (Bytes + 0x10, Record, sizeof Record);
  // Builds the formatted area of a type 15 structure: area length 0x1000, header at 0, data at
  // 0x10, access method 3, then the log's address at structure offset 0x10. After the address come
  // the header format, the descriptor count of 1, the descriptor length of 2 and that one
  // descriptor.
  auto Sel = [] (uint32_t Address) {
    std::vector<uint8_t> F = {0x00, 0x10, 0x00, 0x00, 0x10, 0x00, 3, 1, 0, 0, 0, 0};
    for (int I = 0; I < 4; I++) {
      F.push_back ((uint8_t) (Address >> (8 * I)));
    }
    F.insert (F.end (), {1, 1, 2, 0x01, 0x01});
    return F;
  };
  std::vector<uint8_t> Table = Join ({Structure (15, 0xF00, Sel ((uint32_t) Log)), Structure (15, 0xF01, Sel (0x10)),
                                      Structure (127, 0x7F00, {})});
  Serve (EntryPoint2 (2, 8, Table.size (), 3), Table);
  EXPECT_EQ (View (), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Log Header:\r\n Type 1 log header\r\nType 1 Log Header:"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("  Header Revision: 1\r\n"), std::string::npos);
  EXPECT_NE (Out.find ("Date/Time: 2026/12/25 10:30:45\r\n"), std::string::npos);
  EXPECT_NE (Out.find ("SMBIOS Structure Handle: 0x1234\r\n"), std::string::npos);
  // The second log lies outside the memory map: nothing of it is read.
  size_t Second = Out.find ("Handle=0xF01");
  ASSERT_NE (Second, std::string::npos);
  EXPECT_EQ (Out.find ("Log Header:", Second), std::string::npos);
  gBS->FreePages (Log, 1);
}

// ---- levels, versions and tables -------------------------------------------------

class SmbiosPrint : public SmbiosView {
 protected:
  // Decodes one structure of a table of version Major.Minor at Level.
  std::string Decode (const std::vector<uint8_t> &Bytes, UINT8 Level, uint8_t Major = 3, uint8_t Minor = 4) {
    // The bytes are mapped against a guard page for this call only. The decoder looks strings up
    // through the global mSmbiosTable as well as through the structure it is given, so the global
    // has to describe the same bytes, and with them the version that decides which fields are
    // printed.
    GuardedBytes Table (Bytes);
    mSmbiosTable.Base = Table.Data;
    mSmbiosTable.Size = Bytes.size ();
    mSmbiosTable.Major = Major;
    mSmbiosTable.Minor = Minor;
    SMBIOS_STRUCTURE S;
    // EXPECT is used because an ASSERT cannot return from a function with a result.
    EXPECT_TRUE (SmbiosStructureAt (mSmbiosTable, 0, &S));
    Capture.Text.clear ();
    SmbiosPrintStructure (S, Level);
    // The mapping goes away when this function returns, so the global view is emptied first and no
    // later test can follow a stale address.
    mSmbiosTable = SMBIOS_TABLE_VIEW ();
    return Plain (Capture.Text);
  }
  void SetUp () override {
    SmbiosView::SetUp ();
    Parameters.Argc = 0;
  }
};

TEST_F (SmbiosPrint, OutlineStopsAfterTheHeaderAndNormalPrintsRawValues) {
  // Five bytes after the header give the length of 9 in the outline, and handle 0x800 prints in
  // decimal as 2048. Byte 0x0B is the internal connector: raw at the normal level, "RJ-45" at the
  // detail level.
  std::vector<uint8_t> Port = Structure (8, 0x800, {1, 0x0B, 2, 0x22, 0x10}, {"J1", "USB"});
  std::string Outline = Decode (Port, kShowOutline);
  EXPECT_EQ (Outline, "Structure Type: Port Connector Information\r\nFormat part Len : 9\r\nStructure Handle: 2048\r\n");
  std::string Normal = Decode (Port, kShowNormal);
  EXPECT_NE (Normal.find ("Port Connector Type: 0xB\r\n"), std::string::npos) << Normal;
  std::string Detail = Decode (Port, kShowDetail);
  EXPECT_NE (Detail.find ("Port Connector Type:  RJ-45\r\n"), std::string::npos) << Detail;
  EXPECT_NE (Detail.find ("External Port Connector Type:  SAS/SATA Plug Receptacle\r\n"), std::string::npos);
  // For a single structure the all level adds nothing to the detail level.
  EXPECT_EQ (Decode (Port, kShowAll), Detail);
}

TEST_F (SmbiosPrint, LaterFieldsNeedTheirVersionAndLength) {
  std::vector<uint8_t> Bios = {1, 2, 0x00, 0xE8, 3, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x08, 1, 2, 0xFF, 0xFF};
  std::vector<uint8_t> Table = Structure (0, 0, Bios, {"V", "1.0", "01/01/2026"});
  // The same bytes are decoded twice and only the version differs. The release numbers at 0x14 and
  // 0x15 are within the length both times, so it is the version, 2.3 against 2.4, that hides or
  // shows them.
  std::string Old = Decode (Table, kShowDetail, 2, 3);
  EXPECT_EQ (Old.find ("SystemBiosMajorRelease"), std::string::npos) << Old;
  std::string New = Decode (Table, kShowDetail, 2, 4);
  EXPECT_NE (New.find ("SystemBiosMajorRelease: 1\r\nSystemBiosMinorRelease: 2\r\n"), std::string::npos) << New;
  // The size byte counts 64 KB units less one, so 0 stands for 64 KB.
  EXPECT_NE (New.find ("BiosSize: 64 KB\r\n"), std::string::npos);
}

TEST_F (SmbiosPrint, OemAndInactiveStructures) {
  // An OEM type has no row in the type table and no decoder of its own, and each of the two leaves
  // its own line in the output.
  EXPECT_NE (Decode (Structure (0x80, 0x8000, {1, 2}), kShowDetail).find ("Structure Type undefined!\r\n"),
             std::string::npos);
  std::string Oem = Decode (Structure (0x80, 0x8000, {1, 2}), kShowDetail);
  EXPECT_NE (Oem.find ("Structure Type:Undefined Value\r\n"), std::string::npos) << Oem;
  EXPECT_NE (Decode (Structure (126, 1, {0}), kShowDetail).find ("Inactive structure --- Needn't interpret it."),
             std::string::npos);
}

TEST_F (SmbiosPrint, ModuleSizesFromTheirExponent) {
  // Memory module: installed 0x85 (32 MB, double bank), enabled 0x7F.
  std::vector<uint8_t> Module = {1, 0x01, 0, 0x00, 0x01, 0x85, 0x7F, 0};
  std::string Text = Decode (Structure (6, 0x600, Module, {"SIMM0"}), kShowDetail);
  // Bit 7 of 0x85 marks the double bank and the low seven bits are the exponent: 2^5 = 32 MB. The
  // value 0x7F is a marker for an empty socket and must not be treated as an exponent.
  EXPECT_NE (Text.find ("Installed Memory Size: Memory Size: 32 MB\r\n Double-bank connection\r\n"), std::string::npos)
    << Text;
  EXPECT_NE (Text.find ("Enabled Memory Size: Not installed\r\n"), std::string::npos);
  // A memory controller with an exponent no size can have.
  std::vector<uint8_t> Controller = {3, 4, 3, 3, 0xFF, 0, 0, 0, 0, 0, 0};
  Text = Decode (Structure (5, 0x500, Controller), kShowDetail);
  EXPECT_NE (Text.find ("Maximum Memory Module Size:  Undefined Value\r\n"), std::string::npos) << Text;
  Controller[4] = 10;
  Controller[10] = 2;
  // One two-byte handle for each of the two slots, 0x600 and 0x601. The size 2^10 = 1024 MB is
  // then multiplied by the slot count for the total of 2048 MB.
  Controller.insert (Controller.end (), {0x00, 0x06, 0x01, 0x06});
  Text = Decode (Structure (5, 0x500, Controller), kShowDetail);
  EXPECT_NE (Text.find ("1024 * 1 = 1024 MB\r\nMaximum Total Memory Size: 1024 * 2 = 2048 MB\r\n"), std::string::npos)
    << Text;
  EXPECT_NE (Text.find ("  2: 0x601\r\n"), std::string::npos);
}

TEST_F (SmbiosPrint, ProcessorFamiliesFromTheByteOrTheSecondWord) {
  // Formatted area to 0x2A: family byte at 6, family 2 word at 0x28.
  auto Processor = [] (uint8_t Family, uint16_t Family2) {
    // 0x26 bytes and the header make a length of 0x2A, just enough to include the second family
    // word. Index 2 is offset 6 and index 0x24 is offset 0x28.
    std::vector<uint8_t> F (0x26, 0);
    F[2] = Family;
    F[0x24] = (uint8_t) Family2;
    F[0x25] = (uint8_t) (Family2 >> 8);
    return Structure (4, 0x400, F);
  };
  // Family 0xFE sends the decoder to the second word, where 0x101 gives ARMv8. That word exists
  // from version 2.6 on, so under 2.5 it must be ignored even though the bytes are there, and the
  // family has no text. Minor is the minor version under major version 2.
  const struct {
    const char *Note;
    uint8_t Family;
    uint16_t Family2;
    uint8_t Minor;
    const char *Text;
  } Rows[] = {
    {"a package string", 0x03, 0, 8, "Processor Family:  8086\r\n"},
    {"a plain text", 0xB3, 0, 8, "Processor Family:  Xeon\r\n"},
    {"the second word", 0xFE, 0x101, 8, "Processor Family:  ARMv8\r\n"},
    {"the second word before 2.6", 0xFE, 0x101, 5, "Processor Family: Undefined processor family and type\r\n"},
    {"no text", 0x16, 0, 8, "Processor Family: Undefined processor family and type\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::string Text = Decode (Processor (Row.Family, Row.Family2), kShowDetail, 2, Row.Minor);
    EXPECT_NE (Text.find (Row.Text), std::string::npos) << Text;
  }
}

struct QueryRow {
  const char *Note;
  uint8_t Key;
  const SmbiosKeyText *Table;
  UINTN Count;
  const char *Text;
};

TEST_F (SmbiosPrint, LookupsFindSingleKeysAndRanges) {
  // The ends of one range, 0x20 and 0x3F, must find the same row, and 0x40 the row of its own
  // behind it. 0x41 lies just past the last key, which shows that the lookup does not fall back to
  // the nearest row.
  const QueryRow Rows[] = {
    {"range row", 0x20, kMcHostInterfaceTypeTable, kMcHostInterfaceTypeTableCount, " MCTP Host Interface\r\n"},
    {"range row's top", 0x3F, kMcHostInterfaceTypeTable, kMcHostInterfaceTypeTableCount, " MCTP Host Interface\r\n"},
    {"single key after a range", 0x40, kMcHostInterfaceTypeTable, kMcHostInterfaceTypeTableCount,
     " Network Host Interface\r\n"},
    {"no row", 0x41, kMcHostInterfaceTypeTable, kMcHostInterfaceTypeTableCount, "Undefined Value\r\n"},
    {"OEM range of log types", 0x90, kEventLogTypeTable, kEventLogTypeTableCount,
     " Available for system- and OEM-specific assignments\r\n"},
    {"end of log", 0xFF, kEventLogTypeTable, kEventLogTypeTableCount, " End of log\r\n"},
  };
  for (const QueryRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // SmbiosQueryTable fills up to 66 characters, so the buffer may not be smaller than that.
    CHAR16 Buffer[68];
    // The key comes back unchanged even when no row matches, so the return value cannot be used to
    // detect a miss.
    EXPECT_EQ (SmbiosQueryTable (Buffer, Row.Key, Row.Table, Row.Count), Row.Key);
    EXPECT_EQ (Plain (Buffer), Row.Text);
  }
}

TEST_F (SmbiosPrint, TablesHaveTheirRowCounts) {
  // Catches a row that was lost or doubled when a table is edited; whoever adds a row has to raise
  // its number here. Only the counts are checked, not the texts or keys.
  const struct {
    const char *Name;
    UINTN Count, Expected;
  } Rows[] = {
    {"types", kStructureTypeTableCount, 47}, {"wake-up", kSystemWakeupTypeTableCount, 8},
    {"feature flags", kBaseBoardFeatureFlagsTableCount, 5}, {"board", kBaseBoardBoardTypeTableCount, 13},
    {"chassis", kSystemEnclosureTypeTableCount, 36}, {"chassis state", kSystemEnclosureStatusTableCount, 6},
    {"security", kSESecurityStatusTableCount, 5}, {"processor", kProcessorTypeTableCount, 6},
    {"upgrade", kProcessorUpgradeTableCount, 63}, {"characteristics", kProcessorCharacteristicsTableCount, 9},
    {"detect", kMcErrorDetectMethodTableCount, 8}, {"correct", kMcErrorCorrectCapabilityTableCount, 6},
    {"interleave", kMcInterleaveSupportTableCount, 7}, {"speeds", kMcMemorySpeedsTableCount, 5},
    {"voltage", kMemoryModuleVoltageTableCount, 3}, {"module types", kMmMemoryTypeTableCount, 11},
    {"module errors", kMmErrorStatusTableCount, 3}, {"SRAM", kCacheSRAMTypeTableCount, 7},
    {"cache ECC", kCacheErrCorrectingTypeTableCount, 6}, {"cache type", kCacheSystemCacheTypeTableCount, 5},
    {"associativity", kCacheAssociativityTableCount, 14}, {"connector", kPortConnectorTypeTableCount, 42},
    {"port", kPortTypeTableCount, 39}, {"slot", kSystemSlotTypeTableCount, 65},
    {"slot width", kSystemSlotDataBusWidthTableCount, 14}, {"usage", kSystemSlotCurrentUsageTableCount, 5},
    {"slot length", kSystemSlotLengthTableCount, 4}, {"slot 1", kSlotCharacteristics1TableCount, 8},
    {"slot 2", kSlotCharacteristics2TableCount, 4}, {"onboard", kOnboardDeviceTypesTableCount, 10},
    {"log types", kEventLogTypeTableCount, 27}, {"log formats", kEventLogVariableDataFormatTableCount, 9},
    {"POST 1", kPostResultsBitmapDw1TableCount, 32}, {"POST 2", kPostResultsBitmapDw2TableCount, 32},
    {"management", kSystemManagementTypeTableCount, 16}, {"array location", kPmaLocationTableCount, 15},
    {"array use", kPmaUseTableCount, 7}, {"array ECC", kPmaErrorCorrectionTypesTableCount, 7},
    {"form factor", kMemoryDeviceFormFactorTableCount, 16}, {"memory type", kMemoryDeviceTypeTableCount, 32},
    {"type detail", kMemoryDeviceTypeDetailTableCount, 14},
    {"technology", kMemoryDeviceMemoryTechnologyTableCount, 7},
    {"operating mode", kMemoryDeviceOperatingModeCapabilityTableCount, 5},
    {"error type", kMemoryErrorTypeTableCount, 14}, {"granularity", kMemoryErrorGranularityTableCount, 4},
    {"operation", kMemoryErrorOperationTableCount, 5}, {"pointing", kPointingDeviceTypeTableCount, 7},
    {"pointing interface", kPointingDeviceInterfaceTableCount, 11},
    {"chemistry", kPortableBatteryDeviceChemistryTableCount, 8},
    {"probe location", kVoltageProbeLocationTableCount, 11}, {"probe status", kVoltageProbeStatusTableCount, 6},
    {"cooling status", kCoolingDeviceStatusTableCount, 6}, {"cooling type", kCoolingDeviceTypeTableCount, 11},
    {"temperature", kTemperatureProbeStatusTableCount, 6}, {"current", kElectricalCurrentProbeStatusTableCount, 6},
    {"current location", kElectricalCurrentProbeLocationTableCount, 11}, {"device", kMDTypeTableCount, 13},
    {"address", kMDAddressTypeTableCount, 5}, {"channel", kMemoryChannelTypeTableCount, 4},
    {"BMC", kIPMIDIBMCInterfaceTypeTableCount, 6}, {"host interface", kMcHostInterfaceTypeTableCount, 3},
    {"architecture", kProcessorArchitectureTypesTableCount, 9},
  };
  for (const auto &Row : Rows) {
    EXPECT_EQ (Row.Count, Row.Expected) << Row.Name;
  }
}

TEST_F (SmbiosPrint, BitMapsPrintTheirTextsNoInfoAndReservedBits) {
  Capture.Text.clear ();
  SmbiosPrintBits (0, kMemoryModuleVoltageTable, kMemoryModuleVoltageTableCount);
  EXPECT_EQ (Plain (Capture.Text), " No Info\r\n");
  Capture.Text.clear ();
  // 0x13 sets bits 0, 1 and 4. The table has three rows, so the first two bits print their texts,
  // joined by a bar, and bit 4 is reported as reserved with its mask 0x10. Bit 2 has a row but is
  // clear, so its text is left out.
  SmbiosPrintBits (0x13, kMemoryModuleVoltageTable, kMemoryModuleVoltageTableCount);
  EXPECT_EQ (Plain (Capture.Text), " 5V |  3.3V\r\nIt also has reserved bits set 1 --- reserved bits: 0x10\r\n");
}

// ---- against dmidecode -----------------------------------------------------------

// One structure as a peer printed it, or as we did.
struct Decoded {
  // Both parsers fill Type, Handle and Fields. Bytes and Strings come only from the peer's raw
  // listing and stay empty for our own output.
  unsigned Type = 0, Handle = 0;
  // Starts with the four header bytes, so structure offsets index it directly.
  std::vector<uint8_t> Bytes;         // formatted area (dmidecode -u)
  std::vector<std::string> Strings;   // dmidecode -u
  // Both parsers insert with emplace, so when a name occurs twice in a structure the first value
  // is kept.
  std::map<std::string, std::string> Fields;
};

// Carriage return is in the set because our lines end in "\r\n" and getline removes only the line
// feed. A text of blanks alone becomes empty.
std::string Trim (const std::string &Text) {
  size_t First = Text.find_first_not_of (" \t\r");
  if (First == std::string::npos) {
    return "";
  }
  return Text.substr (First, Text.find_last_not_of (" \t\r") - First + 1);
}

// dmidecode's plain listing and its -u listing, merged by handle.
std::vector<Decoded> PeerRead (const std::string &Plain, const std::string &Raw) {
  // Works in two passes: the plain listing creates one entry for each handle line and fills
  // Fields, then the raw listing adds Bytes and Strings. The second pass matches by position, the
  // n-th handle line going to the n-th entry, so both listings must come from the same dump.
  std::vector<Decoded> Out;
  std::regex Head ("^Handle 0x([0-9A-F]{4}), DMI type ([0-9]+), ([0-9]+) bytes");
  std::istringstream In (Plain);
  std::string Line;
  while (std::getline (In, Line)) {
    std::smatch M;
    if (std::regex_search (Line, M, Head)) {
      Out.push_back ({});
      Out.back ().Handle = std::stoul (M[1], nullptr, 16);
      Out.back ().Type = std::stoul (M[2]);
      continue;
    }
    size_t Colon = Line.find (": ");
    // Only lines indented by exactly one tab are fields. Deeper lines are list items that belong
    // to the field above, and a title without a value has no ": " and is passed over.
    if (!Out.empty () && Line.size () > 1 && Line[0] == '\t' && Line[1] != '\t' && Colon != std::string::npos) {
      Out.back ().Fields.emplace (Trim (Line.substr (1, Colon - 1)), Trim (Line.substr (Colon + 2)));
    }
  }
  std::istringstream RawIn (Raw);
  // The largest size_t value, so that the first handle line wraps it to 0. Until then the
  // comparison with Out.size () fails and lines before the first structure are ignored.
  size_t Index = (size_t) -1;
  // Tells what the double-tabbed lines mean at the moment: 0 nothing, 1 bytes of the formatted
  // area, 2 strings. Each handle line resets it.
  int Section = 0;
  bool ExpectText = false;
  std::string Pending;
  while (std::getline (RawIn, Line)) {
    std::smatch M;
    if (std::regex_search (Line, M, Head)) {
      Index++;
      Section = 0;
    } else if (Line.find ("Header and Data:") != std::string::npos) {
      Section = 1;
    } else if (Line.find ("Strings:") != std::string::npos) {
      Section = 2;
    } else if (Index < Out.size () && Section == 1 && Line.rfind ("\t\t", 0) == 0) {
      std::istringstream Hex (Line);
      std::string Byte;
      while (Hex >> Byte) {
        Out[Index].Bytes.push_back ((uint8_t) std::stoul (Byte, nullptr, 16));
      }
    } else if (Index < Out.size () && Section == 2 && Line.rfind ("\t\t", 0) == 0) {
      // Each string as hex bytes up to its NUL (perhaps over several lines),
      // then as text on a line of its own, which is skipped.
      if (ExpectText) {
        ExpectText = false;
        continue;
      }
      std::istringstream Hex (Line);
      std::string Byte;
      while (Hex >> Byte) {
        uint8_t Value = (uint8_t) std::stoul (Byte, nullptr, 16);
        // The NUL completes a string, so 4D 61 6B 65 72 00 stores "Maker". Pending lives outside
        // the loop over lines, because a long string's bytes can go on in the next one.
        if (Value == 0) {
          Out[Index].Strings.push_back (Pending);
          Pending.clear ();
          ExpectText = true;
        } else {
          Pending.push_back ((char) Value);
        }
      }
    }
  }
  return Out;
}

// Our walk: each structure's type, handle and "Name: value" lines.
std::vector<Decoded> OursRead (const std::string &Text) {
  std::vector<Decoded> Out;
  std::regex Head ("^Type=([0-9]+), Handle=0x([0-9A-F]+)");
  std::istringstream In (Text);
  std::string Line;
  while (std::getline (In, Line)) {
    std::smatch M;
    if (std::regex_search (Line, M, Head)) {
      Out.push_back ({});
      Out.back ().Type = std::stoul (M[1]);
      Out.back ().Handle = std::stoul (M[2], nullptr, 16);
      continue;
    }
    // The first colon is enough here, with or without a blank behind it, since some of our titles
    // print their value directly after the colon. A line that starts with a colon has no name and
    // is skipped.
    size_t Colon = Line.find (':');
    if (!Out.empty () && Colon != std::string::npos && Colon > 0) {
      std::string Value = Line.substr (Colon + 1);
      if (!Value.empty () && Value[0] == ' ') {
        Value = Value.substr (1);
      }
      Out.back ().Fields.emplace (Line.substr (0, Colon), Trim (Value));
    }
  }
  return Out;
}

// Fields whose raw bytes dmidecode -u shows: name, offset, width (0 for a
// string number).
struct RawField {
  unsigned Type;
  const char *Name;
  // Offset counts from the start of the structure, header included. Width is the number of bytes,
  // stored lowest first.
  unsigned Offset, Width;
};

// Name must match the printed title exactly. A row whose title is not in the output is skipped
// without a failure, so a misspelt name compares nothing.
const RawField kRawFields[] = {
  {0, "Vendor", 4, 0}, {0, "BiosVersion", 5, 0}, {0, "BiosSegment", 6, 2}, {0, "BiosReleaseDate", 8, 0},
  {0, "SystemBiosMajorRelease", 0x14, 1}, {0, "SystemBiosMinorRelease", 0x15, 1},
  {1, "Manufacturer", 4, 0}, {1, "ProductName", 5, 0}, {1, "Version", 6, 0}, {1, "SerialNumber", 7, 0},
  {1, "SKUNumber", 0x19, 0}, {1, "Family", 0x1A, 0},
  {2, "Manufacturer", 4, 0}, {2, "ProductName", 5, 0}, {2, "Version", 6, 0}, {2, "SerialNumber", 7, 0},
  {2, "AssetTag", 8, 0}, {2, "LocationInChassis", 0xA, 0}, {2, "ChassisHandle", 0xB, 2},
  {3, "Manufacturer", 4, 0}, {3, "Type", 5, 1}, {3, "Version", 6, 0}, {3, "SerialNumber", 7, 0},
  {3, "AssetTag", 8, 0}, {3, "Height", 0x11, 1}, {3, "NumberofPowerCords", 0x12, 1},
  {3, "ContainedElementCount", 0x13, 1}, {3, "ContainedElementRecordLength", 0x14, 1},
  {4, "SocketDesignation", 4, 0}, {4, "ProcessorManufacturer", 7, 0}, {4, "ProcessorVersion", 0x10, 0},
  {4, "ExternalClock", 0x12, 2}, {4, "MaxSpeed", 0x14, 2}, {4, "CurrentSpeed", 0x16, 2},
  {4, "L1CacheHandle", 0x1A, 2}, {4, "L2CacheHandle", 0x1C, 2}, {4, "L3CacheHandle", 0x1E, 2},
  {4, "SerialNumber", 0x20, 0}, {4, "AssetTag", 0x21, 0}, {4, "PartNumber", 0x22, 0}, {4, "CoreCount", 0x23, 1},
  {4, "EnabledCoreCount", 0x24, 1}, {4, "ThreadCount", 0x25, 1}, {4, "CoreCount2", 0x2A, 2},
  {4, "EnabledCoreCount2", 0x2C, 2}, {4, "ThreadCount2", 0x2E, 2},
  {8, "InternalReferenceDesignator", 4, 0}, {8, "ExternalReferenceDesignator", 6, 0},
  {9, "SlotDesignation", 4, 0}, {9, "SegmentGroupNum", 0xD, 2}, {9, "BusNum", 0xF, 1}, {9, "DevFuncNum", 0x10, 1},
  {15, "LogAreaLength", 4, 2}, {15, "LogHeaderStartOffset", 6, 2}, {15, "LogDataStartOffset", 8, 2},
  {15, "AccessMethodAddress", 0x10, 4}, {15, "LogChangeToken", 0xC, 4},
  {15, "NumberOfSupportedLogTypeDescriptors", 0x15, 1}, {15, "LengthOfLogTypeDescriptor", 0x16, 1},
  {16, "MaximumCapacity", 7, 4}, {16, "MemoryErrorInformationHandle", 0xB, 2},
  {16, "NumberOfMemoryDevices", 0xD, 2}, {16, "ExtendedMaximumCapacity", 0xF, 8},
  {17, "MemoryArrayHandle", 4, 2}, {17, "MemoryErrorInformationHandle", 6, 2}, {17, "TotalWidth", 8, 2},
  {17, "DataWidth", 0xA, 2}, {17, "Size", 0xC, 2}, {17, "DeviceSet", 0xF, 1}, {17, "DeviceLocator", 0x10, 0},
  {17, "BankLocator", 0x11, 0}, {17, "Speed", 0x15, 2}, {17, "Manufacturer", 0x17, 0},
  {17, "SerialNumber", 0x18, 0}, {17, "AssetTag", 0x19, 0}, {17, "PartNumber", 0x1A, 0},
  {17, "Attributes", 0x1B, 1}, {17, "ExtendedSize", 0x1C, 4}, {17, "ConfiguredMemoryClockSpeed", 0x20, 2},
  {17, "MinimumVoltage", 0x22, 2}, {17, "MaximumVoltage", 0x24, 2}, {17, "ConfiguredVoltage", 0x26, 2},
  {19, "StartingAddress", 4, 4}, {19, "EndingAddress", 8, 4}, {19, "MemoryArrayHandle", 0xC, 2},
  {19, "PartitionWidth", 0xE, 1}, {19, "ExtendedStartingAddress", 0xF, 8}, {19, "ExtendedEndingAddress", 0x17, 8},
  {22, "Location", 4, 0}, {22, "Manufacturer", 5, 0}, {22, "ManufactureDate", 6, 0}, {22, "SerialNumber", 7, 0},
  {22, "DeviceName", 8, 0}, {22, "DeviceCapacity", 0xA, 2}, {22, "DesignVoltage", 0xC, 2},
  {22, "SBDSVersionNumber", 0xE, 0}, {22, "SBDSSerialNumber", 0x10, 2}, {22, "SBDSDeviceChemistry", 0x14, 0},
  {26, "Description", 4, 0}, {26, "MaximumValue", 6, 2}, {26, "MinimumValue", 8, 2}, {26, "Resolution", 0xA, 2},
  {26, "Tolerance", 0xC, 2}, {26, "Accuracy", 0xE, 2}, {26, "NominalValue", 0x14, 2},
  {27, "TemperatureProbeHandle", 4, 2}, {27, "CoolingUnitGroup", 7, 1}, {27, "NominalSpeed", 0xC, 2},
  {27, "Description", 0xE, 0},
  {41, "ReferenceDesignation", 4, 0}, {41, "DeviceTypeInstance", 6, 1}, {41, "SegmentGroupNum", 7, 2},
  {41, "BusNum", 9, 1}, {41, "DevFuncNum", 0xA, 1},
  {43, "MajorSpecVersion", 8, 1}, {43, "MinorSpecVersion", 9, 1}, {43, "FirmwareVersion1", 0xA, 4},
  {43, "FirmwareVersion2", 0xE, 4}, {43, "Description", 0x12, 0}, {43, "OemDefined", 0x1B, 4},
};

// Decoded fields both print: our title, dmidecode's label.
struct PeerField {
  unsigned Type;
  // A row takes part only if both listings contain its field, so it can name a field that just
  // some of the fixtures have.
  const char *Ours, *Peer;
};

const PeerField kPeerFields[] = {
  {0, "Vendor", "Vendor"}, {0, "BiosVersion", "Version"}, {0, "BiosReleaseDate", "Release Date"},
  {1, "Manufacturer", "Manufacturer"}, {1, "ProductName", "Product Name"}, {1, "SerialNumber", "Serial Number"},
  {1, "System Wakeup Type", "Wake-up Type"}, {1, "Family", "Family"}, {1, "SKUNumber", "SKU Number"},
  {2, "Manufacturer", "Manufacturer"}, {2, "ProductName", "Product Name"}, {2, "Base Board Board Type", "Type"},
  {2, "LocationInChassis", "Location In Chassis"}, {2, "AssetTag", "Asset Tag"},
  {3, "Manufacturer", "Manufacturer"}, {3, "System Enclosure or Chassis Types", "Type"},
  {3, "Bootup State", "Boot-up State"}, {3, "Power Supply State", "Power Supply State"},
  {3, "Thermal State", "Thermal State"}, {3, "System Enclosure or Chassis Security Status", "Security Status"},
  {3, "AssetTag", "Asset Tag"}, {3, "SKUNumber", "SKU Number"},
  {4, "SocketDesignation", "Socket Designation"}, {4, "Processor Type", "Type"}, {4, "Processor Family", "Family"},
  {4, "ProcessorManufacturer", "Manufacturer"}, {4, "ProcessorVersion", "Version"},
  {4, "Processor Upgrade", "Upgrade"}, {4, "PartNumber", "Part Number"},
  {8, "InternalReferenceDesignator", "Internal Reference Designator"},
  {8, "ExternalReferenceDesignator", "External Reference Designator"}, {8, "Port Type", "Port Type"},
  {8, "External Port Connector Type", "External Connector Type"},
  {8, "Port Connector Type", "Internal Connector Type"},
  {9, "SlotDesignation", "Designation"}, {9, "System Slot Current Usage", "Current Usage"},
  {9, "System Slot Length", "Length"},
  {15, "Access Method", "Access Method"},
  {16, "Physical Memory Array Location", "Location"}, {16, "Physical Memory Array Use", "Use"},
  {16, "Physical Memory Array Error Correction Types", "Error Correction Type"},
  {17, "DeviceLocator", "Locator"}, {17, "BankLocator", "Bank Locator"},
  {17, "Memory Device - Form Factor", "Form Factor"}, {17, "Memory Device - Type", "Type"},
  {17, "Manufacturer", "Manufacturer"}, {17, "SerialNumber", "Serial Number"}, {17, "AssetTag", "Asset Tag"},
  {17, "PartNumber", "Part Number"},
  {22, "Location", "Location"}, {22, "Manufacturer", "Manufacturer"}, {22, "DeviceName", "Name"},
  {22, "ManufactureDate", "Manufacture Date"}, {22, "SerialNumber", "Serial Number"},
  {22, "Portable Battery - Device Chemistry", "Chemistry"}, {22, "SBDSVersionNumber", "SBDS Version"},
  {26, "Description", "Description"}, {26, "Voltage Probe - Location", "Location"},
  {26, "Voltage Probe - Status", "Status"}, {27, "Cooling Device - Type", "Type"},
  {27, "Cooling Device - Status", "Status"}, {27, "Description", "Description"},
  {40, "String", "String"}, {41, "ReferenceDesignation", "Reference Designation"},
  {41, "Onboard Device Type", "Type"}, {43, "Description", "Description"},
};

// Wordings that differ from dmidecode's beyond case and punctuation.
const std::pair<const char *, const char *> kSynonyms[] = {
  {"longlength", "long"},
  {"shortlength", "short"},
  {"memorymappedphysical32bitaddress", "memorymappedphysical32bitaddress"},
};

// Keeps letters and digits in lower case, then swaps the text if the whole of it is a synonym:
// "Long Length" becomes "longlength" and then "long", which equals the peer's "Long". It is
// applied to both sides of a comparison.
std::string Normalise (const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (std::isalnum ((unsigned char) C)) {
      // The casts to unsigned char are required, as the character functions are undefined for
      // negative values.
      Out.push_back ((char) std::tolower ((unsigned char) C));
    }
  }
  for (const auto &[Ours, Peer] : kSynonyms) {
    if (Out == Ours) {
      return Peer;
    }
  }
  return Out;
}

// The parameter is the name of a fixture pair, so the test below runs once for each captured
// table.
class SmbiosPeer : public SmbiosView, public ::testing::WithParamInterface<const char *> {};

TEST_P (SmbiosPeer, EveryStructureMatchesDmidecodeFieldByField) {
  int Exit = 0;
  // Run first so that a host without the tool fails with a clear message and not with an empty
  // listing further down.
  HostCommand ("dmidecode --version", &Exit);
  ASSERT_EQ (Exit, 0) << "dmidecode is missing (scripts/deps.sh installs it)";
  std::string Name = GetParam ();
  std::vector<uint8_t> Ep = ReadFile (std::string (SMBIOS_FIXTURES) + "/" + Name + ".ep");
  std::vector<uint8_t> Table = ReadFile (std::string (SMBIOS_FIXTURES) + "/" + Name + ".table");
  ASSERT_FALSE (Ep.empty ());
  // dmidecode's dump: the entry point with its table moved to offset 0x20.
  std::vector<uint8_t> Dump = Ep;
  bool Is3 = std::memcmp (Ep.data (), "_SM3_", 5) == 0;
  if (Is3) {
    Put32 (Dump, 16, 0x20, 8);
    // The checksum byte makes all bytes of the entry point add up to 0 modulo 256. It is cleared
    // before summing and then set to the negated sum: a sum of 0xF0 gives 0x10. Without this step
    // the changed address would invalidate the entry point.
    Dump[5] = 0;
    uint8_t Sum = 0;
    for (uint8_t B : Dump) Sum += B;
    Dump[5] = (uint8_t) -Sum;
  } else {
    Put32 (Dump, 24, 0x20, 4);
    // The address lies in the inner part, bytes 0x10 to 0x1E, which has a checksum of its own.
    // Once that part sums to 0 again the outer checksum at byte 4 still holds, so it is left
    // alone.
    Dump[0x15] = 0;
    uint8_t Sum = 0;
    for (size_t I = 0x10; I < 0x1F; I++) Sum += Dump[I];
    Dump[0x15] = (uint8_t) -Sum;
  }
  // Pads the 0x1F or 0x18 bytes up to 0x20, the offset just written as the table's address.
  Dump.resize (0x20, 0);
  Dump.insert (Dump.end (), Table.begin (), Table.end ());
  // The process number keeps test processes that run at the same time from sharing a file.
  std::string Path = testing::TempDir () + "/smbios-" + Name + "-" + std::to_string (getpid ()) + ".dump";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before dmidecode opens it.
  std::ofstream (Path, std::ios::binary).write ((const char *) Dump.data (), Dump.size ());
  std::string PeerPlain = HostCommand ("dmidecode --from-dump " + Path, &Exit);
  ASSERT_EQ (Exit, 0) << PeerPlain;
  std::string PeerRaw = HostCommand ("dmidecode -u --from-dump " + Path, &Exit);
  std::remove (Path.c_str ());
  std::vector<Decoded> Peer = PeerRead (PeerPlain, PeerRaw);

  Serve (Ep, Table);
  ASSERT_EQ (View (), SHELL_SUCCESS) << Out;
  std::vector<Decoded> Ours = OursRead (Out);

  // The same structures in the same order.
  ASSERT_EQ (Ours.size (), Peer.size ()) << Out;
  // Counts the comparisons made. Both field loops skip what they cannot match, so this number is
  // what shows that they did some work.
  size_t Compared = 0;
  for (size_t Index = 0; Index < Ours.size (); Index++) {
    const Decoded &O = Ours[Index];
    const Decoded &P = Peer[Index];
    SCOPED_TRACE ("structure " + std::to_string (Index) + " type " + std::to_string (O.Type));
    ASSERT_EQ (O.Type, P.Type);
    ASSERT_EQ (O.Handle, P.Handle);
    for (const RawField &F : kRawFields) {
      auto It = O.Fields.find (F.Name);
      if (F.Type != O.Type || It == O.Fields.end ()) {
        continue;
      }
      SCOPED_TRACE (F.Name);
      // A string field takes one byte, the string's number.
      unsigned Width = F.Width == 0 ? 1 : F.Width;
      // A field that we printed must lie inside the formatted area. If the decoder showed one that
      // is beyond the structure's length, this fails.
      ASSERT_LE (F.Offset + Width, P.Bytes.size ());
      uint64_t Raw = 0;
      for (unsigned B = 0; B < Width; B++) {
        // Joins the bytes lowest first, so 00 08 becomes 0x800.
        Raw |= (uint64_t) P.Bytes[F.Offset + B] << (8 * B);
      }
      if (F.Width == 0) {
        // String numbers count from 1. For 0 and for numbers past the last string an empty text is
        // expected, as the decoder prints no placeholder. The peer's text is trimmed because ours
        // was trimmed when it was parsed.
        std::string Expected = Raw == 0 || Raw > P.Strings.size () ? "" : P.Strings[Raw - 1];
        EXPECT_EQ (It->second, Trim (Expected));
      } else {
        const std::string &Text = It->second;
        ASSERT_FALSE (Text.empty ());
        // The decoder prints some numbers in hexadecimal with 0x and others in decimal, so the
        // prefix selects the base: "0x400" and "1024" both give 1024.
        uint64_t Value = Text.rfind ("0x", 0) == 0 ? std::stoull (Text.substr (2), nullptr, 16) : std::stoull (Text);
        EXPECT_EQ (Value, Raw);
      }
      Compared++;
    }
    for (const PeerField &F : kPeerFields) {
      auto Mine = O.Fields.find (F.Ours);
      auto Theirs = P.Fields.find (F.Peer);
      if (F.Type != O.Type || Mine == O.Fields.end () || Theirs == P.Fields.end ()) {
        continue;
      }
      SCOPED_TRACE (F.Ours);
      // dmidecode's placeholder for string number 0 is turned into the empty text that we print.
      std::string Text = Theirs->second == "Not Specified" ? "" : Theirs->second;
      if (F.Type == 9 || F.Type == 3 || F.Type == 4 || F.Type == 17 || F.Type == 41 || F.Type == 2) {
        // Enumerations: compared normalised (see the top of this file).
        EXPECT_EQ (Normalise (Mine->second), Normalise (Text)) << Mine->second << " / " << Text;
      } else {
        EXPECT_EQ (Normalise (Mine->second), Normalise (Text)) << Mine->second << " / " << Text;
      }
      Compared++;
    }
    if (O.Type == 1) {
      // The UUID: our raw dump against dmidecode's bytes and its canonical
      // text (first three fields swapped).
      size_t At = Out.find ("Uuid");
      ASSERT_NE (At, std::string::npos);
      // Takes the first line of the dump up to the end of its bytes: ten characters of offset and
      // blank, then 16 times three characters, 58 in all. The dash between the two halves is
      // replaced next so that the bytes split at blanks.
      std::string Line = Out.substr (Out.find ("00000000:", At), 58);
      std::replace (Line.begin (), Line.end (), '-', ' ');
      std::vector<uint8_t> Bytes;
      std::istringstream In (Line.substr (10));
      std::string Word;
      while (In >> Word && Bytes.size () < 16) {
        Bytes.push_back ((uint8_t) std::stoul (Word, nullptr, 16));
      }
      ASSERT_EQ (Bytes.size (), 16u);
      // The UUID starts at offset 8 of the structure, behind the header and four string numbers.
      EXPECT_TRUE (std::equal (Bytes.begin (), Bytes.end (), P.Bytes.begin () + 8));
      char Canonical[40];
      // Bytes 0 to 3, 4 to 5 and 6 to 7 are printed in reverse and the rest in order. The text has
      // 36 characters and a NUL, so it fits the buffer.
      std::snprintf (Canonical, sizeof Canonical, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                     Bytes[3], Bytes[2], Bytes[1], Bytes[0], Bytes[5], Bytes[4], Bytes[7], Bytes[6], Bytes[8], Bytes[9],
                     Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
      bool Zero = std::all_of (Bytes.begin (), Bytes.end (), [] (uint8_t B) { return B == 0; });
      EXPECT_EQ (P.Fields.at ("UUID"), Zero ? "Not Settable" : Canonical);
    }
  }
  // A lower bound against silent skipping: if titles changed and the lookups found nothing, the
  // loops above would pass without comparing anything.
  EXPECT_GT (Compared, 40u);

  // Statistics against dmidecode's handle lines: type, handle, and the whole
  // length from the -u bytes and strings.
  ASSERT_EQ (View (u"-s"), SHELL_SUCCESS);
  std::regex Stat ("Index=([0-9]+)   Type=([0-9]+)   Handle=0x([0-9A-F]+)   Offset=0x([0-9A-F]+)   Length=0x([0-9A-F]+)");
  // Offset adds up the lengths expected so far. Each printed offset must equal it, so one wrong
  // length also shows in the lines that follow.
  size_t Index = 0, Offset = 0;
  for (auto It = std::sregex_iterator (Out.begin (), Out.end (), Stat); It != std::sregex_iterator (); ++It, ++Index) {
    ASSERT_LT (Index, Peer.size ());
    const Decoded &P = Peer[Index];
    // Formatted bytes and the closing NUL, then each string with its own NUL, or one more NUL if
    // there are none. An end structure gives 4 + 1 + 1 = 6; 27 formatted bytes with the string
    // "Maker" give 27 + 1 + 6 = 34.
    size_t Whole = P.Bytes.size () + 1;
    for (const std::string &S : P.Strings) {
      Whole += S.size () + 1;
    }
    if (P.Strings.empty ()) {
      Whole++;
    }
    EXPECT_EQ (std::stoul ((*It)[1]), Index + 1);
    EXPECT_EQ (std::stoul ((*It)[2]), P.Type);
    EXPECT_EQ (std::stoul ((*It)[3], nullptr, 16), P.Handle);
    EXPECT_EQ (std::stoul ((*It)[4], nullptr, 16), Offset);
    EXPECT_EQ (std::stoul ((*It)[5], nullptr, 16), Whole) << "handle " << P.Handle;
    Offset += Whole;
  }
  // The loop checks only the lines it finds; this makes sure that none is missing.
  EXPECT_EQ (Index, Peer.size ());
  // The entry point: version and structure count as dmidecode reads them.
  std::smatch M;
  ASSERT_TRUE (std::regex_search (PeerPlain, M, std::regex ("SMBIOS ([0-9]+)\\.([0-9]+)")));
  EXPECT_NE (Out.find ("Version:              " + M[1].str () + "." + M[2].str () + "\r\n"), std::string::npos);
  // A 3.x entry point holds neither a structure count nor the exact table length, so there is
  // nothing to compare for it.
  if (!Is3) {
    ASSERT_TRUE (std::regex_search (PeerPlain, M, std::regex ("([0-9]+) structures occupying ([0-9]+) bytes")));
    EXPECT_NE (Out.find ("Number of Structures: " + M[1].str () + "\r\n"), std::string::npos);
    EXPECT_NE (Out.find ("Table Length:         " + M[2].str () + "\r\n"), std::string::npos);
  }
  // biosdecode on a 1 MiB image with the captured entry point in the F
  // segment: the sizes and counts it reads from the entry point.
  std::vector<uint8_t> Image (0x100000, 0);
  // The captured entry point is used here and not the dump's changed copy, so its own address and
  // checksums still agree.
  std::copy (Ep.begin (), Ep.end (), Image.begin () + 0xF0000);
  std::string ImagePath = testing::TempDir () + "/smbios-" + Name + "-" + std::to_string (getpid ()) + ".img";
  std::ofstream (ImagePath, std::ios::binary).write ((const char *) Image.data (), Image.size ());
  std::string Bios = HostCommand ("biosdecode -d " + ImagePath, &Exit);
  std::remove (ImagePath.c_str ());
  ASSERT_EQ (Exit, 0) << Bios;
  const std::pair<const char *, const char *> Lines[] = {
    {"Structure Table Length: ([0-9]+) bytes", "Table Length:         "},
    {"Number Of Structures: ([0-9]+)", "Number of Structures: "},
    {"Maximum Structure Size: ([0-9]+) bytes", "Max Struct size:      "},
    {"Structure Table Maximum Length: ([0-9]+) bytes", "Table Max Size:       "},
  };
  size_t Seen = 0;
  for (const auto &[Peer, Ours] : Lines) {
    // A pattern matches only for the kind of entry point that has the value: the first three for
    // 2.x, the last for 3.x.
    if (std::regex_search (Bios, M, std::regex (Peer))) {
      EXPECT_NE (Out.find (Ours + M[1].str () + "\r\n"), std::string::npos) << Peer;
      Seen++;
    }
  }
  // The exact number is required, so a change in biosdecode's wording cannot quietly drop a
  // comparison.
  EXPECT_EQ (Seen, Is3 ? 1u : 3u) << Bios;
}

INSTANTIATE_TEST_SUITE_P (Captures, SmbiosPeer, ::testing::Values ("q35-ep32", "q35-ep64", "pc-crafted"),
                          [] (const auto &Info) {
                            std::string Name = Info.param;
                            // GoogleTest allows only letters, digits and underscores in parameter
                            // names, so the dashes are removed: "q35-ep32" runs as "q35ep32". The
                            // names have to stay distinct after that.
                            Name.erase (std::remove (Name.begin (), Name.end (), '-'), Name.end ());
                            return Name;
                          });

}  // namespace
