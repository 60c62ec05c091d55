// Volume, file and section searches on volumes written by fvbuild, with the
// broken variants that must end a search without a read outside the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "pei/core/fv/fv.h"
#include "platform/machine/machine.h"
#include "tools/fvbuild/build.h"

namespace {

// GUIDs the manifests below name.
const char Names[] =
    "guid A 11111111-0000-0000-0000-000000000001\n"
    "guid B 11111111-0000-0000-0000-000000000002\n"
    "guid C 11111111-0000-0000-0000-000000000003\n"
    "guid D 11111111-0000-0000-0000-000000000004\n"
    "guid E 11111111-0000-0000-0000-000000000005\n"
    "guid VOL 22222222-0000-0000-0000-000000000001\n"
    "guid EXTRACT 33333333-0000-0000-0000-000000000001\n"
    "guid OPAQUE 33333333-0000-0000-0000-000000000002\n";

// Builds a GUID whose middle groups are zero, like those in Names. Name (0x11111111, 3) equals
// 11111111-0000-0000-0000-000000000003; only the low byte of Last is kept.
EFI_GUID Name (UINT32 Data1, UINT64 Last) {
  EFI_GUID G = {Data1, 0, 0, {0, 0, 0, 0, 0, 0, 0, (UINT8) Last}};
  return G;
}
// These constants repeat the values of A to E in Names and must change together with them.
const EFI_GUID NameA = Name (0x11111111, 1);
const EFI_GUID NameB = Name (0x11111111, 2);
const EFI_GUID NameC = Name (0x11111111, 3);
const EFI_GUID NameD = Name (0x11111111, 4);
const EFI_GUID NameE = Name (0x11111111, 5);

bool SameGuid (const EFI_GUID &X, const EFI_GUID &Y) { return std::memcmp (&X, &Y, sizeof (X)) == 0; }

// A volume written from a manifest body, in a buffer of exactly its size so
// that any read past it is caught by the sanitizer build.
std::vector<uint8_t> Build (const std::string &Body) {
  std::vector<uint8_t> Volume;
  std::string Error;
  // EXPECT is used because a fatal ASSERT needs a function that returns void. After a failed build
  // the test goes on with whatever is in the buffer.
  EXPECT_TRUE (fvbuild::TryBuild (std::string (Names) + Body, {}, &Volume, &Error)) << Error;
  Volume.shrink_to_fit ();
  return Volume;
}

// Keeps a volume's bytes together with the result of checking them. File handles and data pointers
// found through Volume point into Bytes, so they are valid only while this object lives. The
// status is stored, not asserted, so that each test checks it before using Volume.
struct Opened {
  std::vector<uint8_t> Bytes;
  FV_VOLUME Volume;
  EFI_STATUS Status;
  explicit Opened (std::vector<uint8_t> B) : Bytes (std::move (B)) {
    Status = FvCheckVolume (Bytes.data (), Bytes.size (), &Volume);
  }
};

// Names of every file a search by SearchType finds, in order.
std::vector<EFI_GUID> Walk (const FV_VOLUME &Volume, EFI_FV_FILETYPE SearchType) {
  std::vector<EFI_GUID> Found;
  const VOID *File = NULL;
  // The limit turns a search that never advances into a test failure instead of a hang.
  for (int Turn = 0; Turn < 10000; Turn++) {
    if (EFI_ERROR (FvFindFileByType (&Volume, SearchType, &File))) return Found;
    // The handle a file search returns is the address of the file's header, which is why the name
    // can be read straight from it.
    Found.push_back (static_cast<const EFI_FFS_FILE_HEADER *> (File)->Name);
  }
  ADD_FAILURE () << "the search did not end";
  return Found;
}

void ExpectNames (const std::vector<EFI_GUID> &Found, std::initializer_list<EFI_GUID> Expected) {
  // The sizes must agree before the loop indexes Found. A failing ASSERT leaves only this helper,
  // and the calling test runs on.
  ASSERT_EQ (Found.size (), Expected.size ());
  size_t I = 0;
  for (const auto &E : Expected) {
    EXPECT_TRUE (SameGuid (Found[I], E)) << "file " << I;
    I++;
  }
}

// ---------------------------------------------------------------------------
// Volume headers

TEST (FvCheckVolume, AcceptsAVolumeWithItsExtendedHeader) {
  // Gives the volume a name and a used size, both of which are stored in the extended header, and
  // one file with 3 data bytes.
  Opened V (Build ("volume {\n name VOL\n used-size\n file raw A {\n data-hex \"01 02 03\"\n }\n}\n"));
  ASSERT_EQ (V.Status, EFI_SUCCESS);
  EXPECT_EQ (V.Volume.Length, V.Bytes.size ());
  EXPECT_FALSE (V.Volume.IsFfs3);
  EXPECT_TRUE (V.Volume.ErasePolarity);
  ASSERT_NE (V.Volume.Name, nullptr);
  EXPECT_TRUE (SameGuid (*V.Volume.Name, Name (0x22222222, 1)));
  // 72-byte header, 28-byte extended header, one 27-byte file.
  EXPECT_EQ (V.Volume.FirstFileOffset, 104u);
  // The headers end at 72 + 28 = 100, which is rounded up to the 8-byte file boundary 104. The
  // file takes 24 + 3 = 27 bytes, padded to 32, so the used size is 136.
  EXPECT_EQ (V.Volume.UsedSize, 104u + 32);
}

TEST (FvCheckVolume, ReadsTheFormatAndErasePolarity) {
  Opened V (Build ("volume {\n format ffs3\n erase-polarity 0\n}\n"));
  ASSERT_EQ (V.Status, EFI_SUCCESS);
  EXPECT_TRUE (V.Volume.IsFfs3);
  EXPECT_FALSE (V.Volume.ErasePolarity);
  EXPECT_EQ (V.Volume.Name, nullptr);
  // Without a name there is no extended header, and the first file follows the 72-byte header
  // directly, which is already a multiple of 8.
  EXPECT_EQ (V.Volume.FirstFileOffset, 72u);
}

// One refused volume. Break edits the built bytes and is null where fvbuild wrote the damage
// itself or where cutting the buffer to Keep bytes is the damage.
struct VolumeRow {
  const char *Note;
  const char *Manifest;
  void (*Break) (std::vector<uint8_t> &Bytes);
  size_t Keep;  // bytes handed to the check (0: all)
  FV_REFUSAL Reason;
};
// Copies with memcpy because At need not be aligned. The value is stored in host byte order, which
// must be little-endian to match the volume layout, and the buffer must reach at least 4 bytes
// past At.
void PutU32 (std::vector<uint8_t> &B, size_t At, uint32_t V) { std::memcpy (&B[At], &V, 4); }

void PutU16 (std::vector<uint8_t> &B, size_t At, uint16_t V) { std::memcpy (&B[At], &V, 2); }
// Makes the header's 16-bit words sum to zero again after an edit. The field at 50 is cleared
// first so that the old checksum does not count, then gets the complement of the sum: words adding
// up to 0x1234 store 0xEDCC. The header length is read from offset 48, so an edit of that field
// must come before this call.
void FixChecksum (std::vector<uint8_t> &B) {
  PutU16 (B, 50, 0);
  uint16_t Length;
  std::memcpy (&Length, &B[48], 2);
  uint16_t Sum = 0;
  // The length may itself be damaged, so the loop is bounded by the buffer as well. With an odd
  // length of 73 it sums the 36 whole words in the first 72 bytes.
  for (size_t I = 0; I + 1 < Length && I + 1 < B.size (); I += 2) Sum = (uint16_t) (Sum + (B[I] | (B[I + 1] << 8)));
  PutU16 (B, 50, (uint16_t) (0x10000 - Sum));
}

// Plain has no extended header. Named has one at offset 72, right behind the volume header, and
// the rows below rely on that place.
constexpr const char *Plain = "volume {\n file raw A {\n data-hex \"01\"\n }\n}\n";
constexpr const char *Named = "volume {\n name VOL\n used-size\n}\n";

// The edits use fixed offsets: 48 header length, 50 checksum, 52 extended header offset, 64 the
// block map's end entry. Within the extended header at 72, +16 is its size, +20 the entry's size
// and +24 the used size. Those edits lie outside the checksummed 72 bytes and need no FixChecksum.
// The normal size is 20 + 8 = 28, so a size of 22 leaves 2 bytes of an entry header, and an entry
// size of 12 exceeds the 8 bytes there are.
const VolumeRow VolumeRefusals[] = {
    // Written broken by fvbuild
    {"wrong signature", "volume {\n break signature\n}\n", nullptr, 0, FV_REFUSAL::Signature},
    {"header checksum off", "volume {\n break header-checksum\n}\n", nullptr, 0, FV_REFUSAL::HeaderChecksum},
    {"length past the buffer", "volume {\n break length-past-end\n}\n", nullptr, 0, FV_REFUSAL::LengthPastBuffer},
    {"used size past the volume", "volume {\n name VOL\n used-size\n break used-size-past-end\n}\n", nullptr, 0, FV_REFUSAL::UsedSizeOutside},
    {"extended header past the volume", "volume {\n name VOL\n break ext-header-past-end\n}\n", nullptr, 0,
     FV_REFUSAL::ExtHeaderSize},
    {"volume truncated", "volume {\n size 0x2000\n truncate 0x1000\n}\n", nullptr, 0, FV_REFUSAL::LengthPastBuffer},
    // Header fields broken by hand, checksum kept right
    {"buffer shorter than a header", Plain, nullptr, 63, FV_REFUSAL::HeaderCut},
    {"header length below the fixed header",
     Plain, [] (std::vector<uint8_t> &B) { PutU16 (B, 48, 56); FixChecksum (B); }, 0, FV_REFUSAL::HeaderLength},
    {"odd header length", Plain, [] (std::vector<uint8_t> &B) { PutU16 (B, 48, 73); FixChecksum (B); }, 0, FV_REFUSAL::HeaderLength},
    {"block map without its end", Plain,
     [] (std::vector<uint8_t> &B) { B[64] = 1; FixChecksum (B); }, 0, FV_REFUSAL::BlockMapUnended},
    {"extended header inside the header", Named,
     [] (std::vector<uint8_t> &B) { PutU16 (B, 52, 40); FixChecksum (B); }, 0, FV_REFUSAL::ExtHeaderOutside},
    {"extended header offset past the volume", Named,
     [] (std::vector<uint8_t> &B) { PutU16 (B, 52, 0xDE00); FixChecksum (B); }, 0, FV_REFUSAL::ExtHeaderOutside},
    {"extended header entry of size 0", Named,
     [] (std::vector<uint8_t> &B) { PutU16 (B, 72 + 20, 0); }, 0, FV_REFUSAL::ExtEntrySize},
    {"extended header entry past the extended header", Named,
     [] (std::vector<uint8_t> &B) { PutU16 (B, 72 + 20, 12); }, 0, FV_REFUSAL::ExtEntrySize},
    // Records cut short or overlapping what follows them
    {"extended header size below its fixed part", Named,
     [] (std::vector<uint8_t> &B) { PutU32 (B, 72 + 16, 19); }, 0, FV_REFUSAL::ExtHeaderSize},
    {"extended header size past the volume", Named,
     [] (std::vector<uint8_t> &B) { PutU32 (B, 72 + 16, 0x100000); }, 0, FV_REFUSAL::ExtHeaderSize},
    {"extended header ending inside an entry header", Named,
     [] (std::vector<uint8_t> &B) { PutU32 (B, 72 + 16, 22); }, 0, FV_REFUSAL::ExtEntryCut},
    {"used-size entry shorter than its layout", Named,
     [] (std::vector<uint8_t> &B) { PutU16 (B, 72 + 20, 4); }, 0, FV_REFUSAL::UsedSizeEntryCut},
    {"used size before the first file", Named,
     [] (std::vector<uint8_t> &B) { PutU32 (B, 72 + 24, 8); }, 0, FV_REFUSAL::UsedSizeOutside},
    {"volume ending inside the extended header", Named, nullptr, 80, FV_REFUSAL::LengthPastBuffer},
};

TEST (FvCheckVolume, RefusesCorruptHeaders) {
  for (const auto &Row : VolumeRefusals) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> Bytes = Build (Row.Manifest);
    // The edit comes before the cut, because its offsets assume the whole volume is still there.
    if (Row.Break) Row.Break (Bytes);
    if (Row.Keep) Bytes.resize (Row.Keep);
    Bytes.shrink_to_fit ();
    FV_VOLUME Volume;
    // Starting from None makes a refusal that reports no reason fail the comparison below.
    FV_REFUSAL Why = FV_REFUSAL::None;
    EXPECT_EQ (FvCheckVolume (Bytes.data (), Bytes.size (), &Volume, &Why), EFI_VOLUME_CORRUPTED);
    // A refused volume must come back without a header pointer, so that a caller who misses the
    // status does not search a half-described volume.
    EXPECT_EQ (Volume.Header, nullptr);
    EXPECT_EQ (Why, Row.Reason) << FvRefusalText (Why);
  }
  FV_VOLUME Volume;
  // A NULL buffer is refused even with a plausible length. This call also shows that the reason
  // argument can be left out.
  EXPECT_EQ (FvCheckVolume (NULL, 4096, &Volume), EFI_VOLUME_CORRUPTED);
}

// ---------------------------------------------------------------------------
// File search

const char Mixed[] =
    "volume {\n"
    " file peim A {\n  section raw-hex \"01\"\n }\n"
    " file driver B {\n  section raw-hex \"02\"\n }\n"
    " file pad {\n  size 64\n }\n"
    " file fv-image C {\n  section raw-hex \"03\"\n }\n"
    " file combined-peim-driver D {\n  section raw-hex \"04\"\n }\n"
    " file raw E {\n  data-hex \"05\"\n }\n"
    "}\n";

// Runs the same searches under both erase polarities, since file state bits are stored inverted in
// one of them and the lists must not differ. The PEI search type stands for several file types and
// here matches the PEIM, the volume image and the combined file, but not the driver or the raw
// file.
TEST (FvFindFileByType, FindsFilesOfEachSearchTypeInVolumeOrder) {
  for (const char *Polarity : {"erase-polarity 1", "erase-polarity 0"}) {
    SCOPED_TRACE (Polarity);
    std::string Text = Mixed;
    // Inserts the polarity line right behind the opening "volume {" line, so it becomes a property
    // of the volume and not of a file.
    Text.insert (Text.find ('\n') + 1, std::string (" ") + Polarity + "\n");
    Opened V (Build (Text));
    ASSERT_EQ (V.Status, EFI_SUCCESS);
    ExpectNames (Walk (V.Volume, PEI_FILE_SEARCH_TYPE), {NameA, NameC, NameD});
    ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_ALL), {NameA, NameB, NameC, NameD, NameE});
    ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_DRIVER), {NameB});
    // Pad files are not reported even when asked for by type, and the search for all types above
    // leaves the pad file out as well.
    ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_FFS_PAD), {});
    ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_PEI_CORE), {});
  }
}

TEST (FvFindFileByName, FindsAFileFromTheStartAndClearsTheHandleOtherwise) {
  Opened V (Build (Mixed));
  const VOID *File = NULL;
  ASSERT_EQ (FvFindFileByName (&V.Volume, &NameD, &File), EFI_SUCCESS);
  EXPECT_EQ (static_cast<const EFI_FFS_FILE_HEADER *> (File)->Type, EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER);
  // No file in Mixed has this name. File still holds the handle of D from the search before, so
  // the NULL check proves that a failed search clears it.
  const EFI_GUID Missing = Name (0x11111111, 9);
  EXPECT_EQ (FvFindFileByName (&V.Volume, &Missing, &File), EFI_NOT_FOUND);
  EXPECT_EQ (File, nullptr);
}

// One case for the middle file of three. A in front shows that the search started, and whether C
// is found shows if it got past B.
struct StateRow {
  const char *Note;
  const char *SecondFile;  // lines inside the second file (B) of three
  std::initializer_list<EFI_GUID> Found;
  const char *Reason = nullptr;  // what the debug line names where the search ends
};

// The rows copy NameA to NameC while the program starts, so the table has to stay below those
// constants, which are initialised in order of definition. A row without a Reason also demands
// that no "search ends" line is printed, even where the list is shorter than three files.
const StateRow StateRows[] = {
    // States a search steps over
    {"deleted", "  state deleted\n", {NameA, NameC}},
    {"marked for update", "  state marked-for-update\n", {NameA, NameB, NameC}},
    {"data checksum", "  checksum data\n", {NameA, NameB, NameC}},
    // States and damage that end the search
    // Only the header of these is stepped over, and the data behind is no file
    {"header under construction", "  state construction\n", {NameA}},
    {"header invalid", "  state header-invalid\n", {NameA}},
    {"header valid only", "  state header-valid\n", {NameA}},
    {"erased header", "  state erased\n", {NameA}},
    {"header checksum off", "  break header-checksum\n", {NameA}, "file header checksum off"},
    {"fixed file checksum off", "  break file-checksum\n", {NameA}, "file data checksum off"},
    {"data checksum off", "  checksum data\n  break file-checksum\n", {NameA}, "file data checksum off"},
    {"valid file of size 0", "  break size-zero\n", {NameA}, "file size below its header"},
    {"deleted file of size 0", "  state deleted\n  break size-zero\n", {NameA}, "file size below its header"},
    {"valid file past the volume", "  break size-past-end\n", {NameA}, "file size below its header"},
    {"deleted file past the volume", "  state deleted\n  break size-past-end\n", {NameA}, "file size below its header"},
    {"large header without a large size", "  large\n", {NameA}, "file size below its header"},
};

TEST (FvFindFileByType, StepsOverOrStopsAtEachFileState) {
  for (const auto &Row : StateRows) {
    SCOPED_TRACE (Row.Note);
    std::string Text = std::string ("volume {\n file peim A {\n  section raw-hex \"01\"\n }\n file peim B {\n") +
                       Row.SecondFile + "  section raw-hex \"0202020202020202\"\n }\n"
                       " file peim C {\n  section raw-hex \"03\"\n }\n}\n";
    Opened V (Build (Text));
    ASSERT_EQ (V.Status, EFI_SUCCESS);
    // The debug output belongs to the shared machine and collects text from earlier rows and from
    // the volume check. Clearing it right before the walk leaves only what this walk prints.
    machine::Current ().Debug->Output.clear ();
    std::vector<EFI_GUID> Found = Walk (V.Volume, EFI_FV_FILETYPE_ALL);
    ExpectNames (Found, Row.Found);
    const std::string &Port = machine::Current ().Debug->Output;
    if (Row.Reason != nullptr) {
      EXPECT_NE (Port.find (Row.Reason), std::string::npos) << Port;
    } else {
      // Reaching the end in the normal way must stay silent; the message is kept for damage.
      EXPECT_EQ (Port.find ("FvFindFile: search ends"), std::string::npos) << Port;
    }
  }
}

// Volumes with 16 MiB files and sections, which need the large headers.
// Each test process writes a data file of its own (tests run side by side).
class LargeFiles : public testing::Test {
 protected:
  static std::string Dir () { return testing::TempDir () + "/fv_large_" + std::to_string (getpid ()); }
  static void SetUpTestSuite () {
    std::filesystem::create_directories (Dir ());
    // With MAX_FFS_SIZE bytes of data, any header in front pushes the total beyond what a 24-bit
    // size field can hold, so a large header is required.
    std::vector<char> Big (MAX_FFS_SIZE, 'x');
    FILE *F = fopen ((Dir () + "/big.bin").c_str (), "wb");
    ASSERT_NE (F, nullptr);
    fwrite (Big.data (), 1, Big.size (), F);
    fclose (F);
  }
  static void TearDownTestSuite () { std::filesystem::remove_all (Dir ()); }
  // Does the work of Build with the suite's directory handed to fvbuild as well, which lets a
  // manifest name big.bin without a path.
  static std::vector<uint8_t> BuildLarge (const std::string &Body) {
    std::vector<uint8_t> Bytes;
    std::string Error;
    EXPECT_TRUE (fvbuild::TryBuild (std::string (Names) + Body, {{Dir ()}}, &Bytes, &Error)) << Error;
    return Bytes;
  }
};

TEST_F (LargeFiles, FindsALargeFileOfAnFfs3Volume) {
  Opened V (BuildLarge ("volume {\n format ffs3\n file raw A {\n  data big.bin\n }\n file raw B {\n  data-hex \"01\"\n }\n}\n"));
  ASSERT_EQ (V.Status, EFI_SUCCESS);
  // Finding B as well proves that the step over A used its extended size, not the 24-bit field.
  ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_ALL), {NameA, NameB});
  const VOID *Handle = NULL;
  ASSERT_EQ (FvFindFileByName (&V.Volume, &NameA, &Handle), EFI_SUCCESS);
  FV_FILE File;
  ASSERT_EQ (FvFileOf (&V.Volume, Handle, &File), EFI_SUCCESS);
  EXPECT_TRUE (File.IsLarge);
  // The large header is the normal 24 bytes plus an 8-byte extended size.
  EXPECT_EQ (File.HeaderSize, 32u);
  EXPECT_EQ (File.DataSize, (UINT64) MAX_FFS_SIZE);
}

// A large file in a volume of the older format is not reported, but its size is still used to
// reach B behind it. This differs from the "large header without a large size" row above, where
// the search ends.
TEST_F (LargeFiles, StepsOverALargeFileOfAnFfs2Volume) {
  Opened V (BuildLarge ("volume {\n file raw A {\n  large\n  data big.bin\n }\n file raw B {\n  data-hex \"01\"\n }\n}\n"));
  ASSERT_EQ (V.Status, EFI_SUCCESS);
  ExpectNames (Walk (V.Volume, EFI_FV_FILETYPE_ALL), {NameB});
}

// Searches the same file data twice and changes only IsFfs3. While it is false the large section
// is stepped over without being counted, so instance 0 is the small section with 0x22. Once it is
// true, instance 0 is the large section filled with 'x'.
TEST_F (LargeFiles, SkipsALargeSectionOutsideAnFfs3Volume) {
  Opened V (BuildLarge ("volume {\n format ffs3\n file freeform A {\n  section raw big.bin\n  section raw-hex \"22\"\n }\n}\n"));
  ASSERT_EQ (V.Status, EFI_SUCCESS);
  const VOID *Handle = NULL;
  ASSERT_EQ (FvFindFileByName (&V.Volume, &NameA, &Handle), EFI_SUCCESS);
  FV_FILE File;
  ASSERT_EQ (FvFileOf (&V.Volume, Handle, &File), EFI_SUCCESS);
  FV_SECTION_SEARCH Search = {};
  Search.Type = EFI_SECTION_RAW;
  VOID *Data = NULL;
  UINT32 Auth;
  ASSERT_EQ (FvFindSection (&Search, File.Data, File.DataSize, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ (*static_cast<UINT8 *> (Data), 0x22);
  Search.IsFfs3 = TRUE;
  ASSERT_EQ (FvFindSection (&Search, File.Data, File.DataSize, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ (*static_cast<UINT8 *> (Data), 'x');
  EXPECT_EQ (static_cast<UINT8 *> (Data) - File.Data, 8) << "behind the 8-byte header";
}

TEST (FvFileOf, DescribesOnlyFilesInsideTheVolume) {
  Opened V (Build (Mixed));
  const VOID *Handle = NULL;
  ASSERT_EQ (FvFindFileByName (&V.Volume, &NameB, &Handle), EFI_SUCCESS);
  FV_FILE File;
  ASSERT_EQ (FvFileOf (&V.Volume, Handle, &File), EFI_SUCCESS);
  EXPECT_EQ (File.HeaderSize, 24u);
  // The section in B is a 4-byte header and one data byte. The size leaves out the padding up to
  // the next file.
  EXPECT_EQ (File.Size, 24u + 5);
  EXPECT_EQ (File.Data, static_cast<const UINT8 *> (Handle) + 24);
  const UINT8 *Base = V.Bytes.data ();
  EXPECT_EQ (FvFileOf (&V.Volume, Base, &File), EFI_NOT_FOUND) << "the volume header";
  // Files start at multiples of 8, so an address 4 bytes further on cannot be one.
  EXPECT_EQ (FvFileOf (&V.Volume, static_cast<const UINT8 *> (Handle) + 4, &File), EFI_NOT_FOUND) << "misaligned";
  EXPECT_EQ (FvFileOf (&V.Volume, Base + V.Bytes.size (), &File), EFI_NOT_FOUND) << "past the end";
  EXPECT_EQ (FvFileOf (&V.Volume, Base - 8, &File), EFI_NOT_FOUND) << "before the start";
  // A handle in the last 8 bytes: no header fits, and none is read past
  // the volume.
  EXPECT_EQ (FvFileOf (&V.Volume, Base + V.Bytes.size () - 8, &File), EFI_NOT_FOUND) << "header past the end";
  // Continuing after a handle that is not a file ends the search.
  const VOID *Bogus = Base + 8;
  EXPECT_EQ (FvFindFileByType (&V.Volume, EFI_FV_FILETYPE_ALL, &Bogus), EFI_NOT_FOUND);
}

// Alignments are given as powers of two. Bits 3 to 5 of the file attributes select an entry of an
// uneven scale, so 1 gives 4 (16 bytes), 5 gives 12 (4 KiB) and 7 gives 16 (64 KiB). With the
// second alignment flag the same bits count up from 17, so 7 gives 24. Fixed adds 0x100, and a
// memory-mapped volume adds 0x200.
TEST (FvFileAttributes, ConvertsAlignmentFixedAndMemoryMapped) {
  struct Row {
    UINT8 Ffs;
    UINT32 Volume;
    UINT32 Expected;
  } Rows[] = {
      {0x00, 0, 0},
      {1 << 3, 0, 4},
      {5 << 3, 0, 12},
      {7 << 3, 0, 16},
      {FFS_ATTRIB_DATA_ALIGNMENT_2, 0, 17},
      {(7 << 3) | FFS_ATTRIB_DATA_ALIGNMENT_2, 0, 24},
      {FFS_ATTRIB_FIXED | (2 << 3), 0, 0x100 | 7},
      {3 << 3, EFI_FVB2_MEMORY_MAPPED, 0x200 | 9},
  };
  for (const auto &R : Rows) {
    EXPECT_EQ (FvFileAttributes (R.Ffs, R.Volume), R.Expected) << (int) R.Ffs;
  }
  // The volume keeps its alignment exponent from bit 16 up: 12 there means 4096 bytes. Exponent 0
  // still requires 8, and the weak alignment flag lowers the requirement to 1 whatever the
  // exponent says.
  EXPECT_EQ (FvRequiredAlignment (0), 8u);
  EXPECT_EQ (FvRequiredAlignment (12u << 16), 4096u);
  EXPECT_EQ (FvRequiredAlignment ((12u << 16) | EFI_FVB2_WEAK_ALIGNMENT), 1u);
}

// ---------------------------------------------------------------------------
// Section search

// Decodes compression sections of type "not compressed" and GUID-defined
// sections of EXTRACT (as an extraction PPI would), counting each call;
// OPAQUE has no extractor.
struct Decoder {
  // Owns the decoded data. Adding to the end of a deque leaves earlier elements in place, so the
  // pointers Decode has handed out stay valid, in the section cache too, until the decoder is
  // destroyed.
  std::deque<std::vector<uint8_t>> Outputs;
  int Calls = 0;

  // Callback for FvFindSection, which passes the Decoder back as Context. It copies the payload
  // into a new output and reports its address, size and authentication status. EFI_NOT_FOUND means
  // that no extractor exists for the GUID, and EFI_UNSUPPORTED that the section is malformed or
  // really compressed.
  static EFI_STATUS Decode (VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, UINTN SectionSize,
                            VOID **Output, UINTN *OutputSize, UINT32 *Authentication) {
    auto *Self = static_cast<Decoder *> (Context);
    // Refused sections are counted too, since the count goes up before any check.
    Self->Calls++;
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *> (Section);
    // A 24-bit size of all ones marks a large section, whose header has a further 4 bytes for the
    // real size.
    size_t Header = (Bytes[0] == 0xFF && Bytes[1] == 0xFF && Bytes[2] == 0xFF) ? 8 : 4;
    if (Section->Type == EFI_SECTION_COMPRESSION) {
      // Behind the common header come a 4-byte uncompressed length and a 1-byte compression type,
      // so with a small header the payload starts at 4 + 5 = 9. The size is tested first, so the
      // type byte is not read beyond a short section.
      if (SectionSize < Header + 5 || Bytes[Header + 4] != EFI_NOT_COMPRESSED) return EFI_UNSUPPORTED;
      Self->Outputs.emplace_back (Bytes + Header + 5, Bytes + SectionSize);
      *Authentication = 0;
    } else {
      const EFI_GUID Extract = Name (0x33333333, 1);
      // A GUID-defined section has a 16-byte GUID, a 2-byte data offset and 2 bytes of attributes
      // behind its common header, 20 bytes in all.
      if (SectionSize < Header + 20) return EFI_UNSUPPORTED;
      if (std::memcmp (Bytes + Header, &Extract, 16) != 0) return EFI_NOT_FOUND;
      uint16_t DataOffset;
      std::memcpy (&DataOffset, Bytes + Header + 16, 2);
      // The offset counts from the start of the section, not from the end of its header. One
      // beyond the section would make the copy below run from a later address to an earlier one;
      // one equal to the size gives an empty output.
      if (DataOffset > SectionSize) return EFI_UNSUPPORTED;
      Self->Outputs.emplace_back (Bytes + DataOffset, Bytes + SectionSize);
      *Authentication = EFI_AUTH_STATUS_IMAGE_SIGNED;
    }
    *Output = Self->Outputs.back ().data ();
    *OutputSize = Self->Outputs.back ().size ();
    return EFI_SUCCESS;
  }
};

// A search with the test decoder and a cache of its own.
struct DecodingSearch {
  Decoder D;
  PEI_SECTION_CACHE Cache = {};
  FV_SECTION_SEARCH Search = {};
  // Search holds pointers to the other two members, so the object must be used where it was built:
  // in a copy they would still refer to the original.
  DecodingSearch () {
    Search.Cache = &Cache;
    Search.Decode = Decoder::Decode;
    Search.DecodeContext = &D;
  }
};

struct SectionFile {
  Opened V;
  FV_FILE File;
  explicit SectionFile (const std::string &Sections)
      : V (Build ("volume {\n file freeform A {\n" + Sections + " }\n}\n")) {
    const VOID *Handle = NULL;
    EXPECT_EQ (V.Status, EFI_SUCCESS);
    EXPECT_EQ (FvFindFileByName (&V.Volume, &NameA, &Handle), EFI_SUCCESS);
    EXPECT_EQ (FvFileOf (&V.Volume, Handle, &File), EFI_SUCCESS);
  }

  // The first byte of the found section's data, or -1.
  int Find (EFI_SECTION_TYPE Type, UINTN Instance, FV_SECTION_SEARCH *Search, UINT32 *Authentication = nullptr) {
    // The search object belongs to the caller, so what one call caches is there for the next. Type
    // and instance are set anew each time.
    Search->Type = Type;
    Search->Instance = Instance;
    VOID *Data = NULL;
    UINT32 Auth = 0;
    // The result -1 cannot be confused with data, which is 0 to 255. The caller's authentication
    // status is left alone on failure.
    if (EFI_ERROR (FvFindSection (Search, File.Data, File.DataSize, &Data, &Auth))) return -1;
    if (Authentication) *Authentication = Auth;
    return *static_cast<UINT8 *> (Data);
  }
};

// One search through the sections of a file. Authentication is compared only when a section is
// expected.
struct SectionRow {
  const char *Note;
  const char *Sections;
  EFI_SECTION_TYPE Type;
  UINTN Instance;
  int Expected;  // first data byte, -1: not found
  UINT32 Authentication;
};

// Instances are counted in the order of the walk, which goes into an encapsulation before moving
// on: with 0x33 inside a compression section and 0x44 after it, instance 1 is 0x44. For OPAQUE the
// decoder finds no extractor, so its content is searched in place unless the section requires
// processing. After a damaged section the walk ends, and the intact 0x22 behind the zero-size one
// is not reached.
const SectionRow SectionRows[] = {
    // Leaf sections
    {"first raw section", "  section raw-hex \"11\"\n  section raw-hex \"22\"\n", EFI_SECTION_RAW, 0, 0x11, 0},
    {"second raw section", "  section raw-hex \"11\"\n  section raw-hex \"22\"\n", EFI_SECTION_RAW, 1, 0x22, 0},
    {"third raw section missing", "  section raw-hex \"11\"\n  section raw-hex \"22\"\n", EFI_SECTION_RAW, 2, -1, 0},
    {"dependency section", "  section raw-hex \"11\"\n  section pei-depex \"TRUE\"\n", EFI_SECTION_PEI_DEPEX, 0,
     EFI_DEP_TRUE, 0},
    // Encapsulations
    {"inside a compression section", "  section compression {\n   section raw-hex \"33\"\n  }\n", EFI_SECTION_RAW, 0,
     0x33, 0},
    {"instance 1: the first inside, the second outside",
     "  section compression {\n   section raw-hex \"33\"\n  }\n  section raw-hex \"44\"\n", EFI_SECTION_RAW, 1, 0x44,
     0},
    {"extracted GUID-defined section", "  section guided EXTRACT processing-required {\n   section raw-hex \"55\"\n  }\n",
     EFI_SECTION_RAW, 0, 0x55, EFI_AUTH_STATUS_IMAGE_SIGNED},
    {"GUID-defined data usable as it is", "  section guided OPAQUE {\n   section raw-hex \"66\"\n  }\n",
     EFI_SECTION_RAW, 0, 0x66, 0},
    {"GUID-defined data as it is, authentication status valid",
     "  section guided OPAQUE auth-status-valid {\n   section raw-hex \"66\"\n  }\n", EFI_SECTION_RAW, 0, 0x66,
     EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED},
    {"GUID-defined section needing an absent extractor is skipped",
     "  section guided OPAQUE processing-required {\n   section raw-hex \"66\"\n  }\n  section raw-hex \"77\"\n",
     EFI_SECTION_RAW, 0, 0x77, 0},
    {"nested encapsulations",
     "  section guided OPAQUE {\n   section compression {\n    section ui \"X\"\n   }\n  }\n", EFI_SECTION_USER_INTERFACE,
     0, 'X', 0},
    // Damage that ends the walk
    {"zero-size section", "  section raw-hex \"11\" {\n   break size-zero\n  }\n  section raw-hex \"22\"\n",
     EFI_SECTION_RAW, 1, -1, 0},
    {"section past the file", "  section raw-hex \"11\" {\n   break size-past-end\n  }\n", EFI_SECTION_RAW, 0, -1, 0},
    {"large section whose size is not large",
     "  section raw-hex \"11\" {\n   break extended-size-small\n  }\n", EFI_SECTION_RAW, 0, -1, 0},
};

// Section headers cut short, too small or running past their parent, each
// refused with its reason; a walk stops at the first such section.
TEST (FvSectionSize, RefusesHeadersThatDoNotFitWithTheirReason) {
  // Size is the value expected in the output even for a refused header: as much of the size as
  // could be read, or 0 when not even the first 4 bytes are there.
  struct Row {
    const char *Note;
    std::vector<uint8_t> Bytes;
    FV_SECTION_REFUSAL Reason;
    uint64_t Size;
  };
  // Sizes are little-endian, 3 bytes in front of the type byte, and a large header adds 4 bytes
  // with the real size. So {0, 0, 0, 1} after the type is 0x1000000, a valid large size that fails
  // only because the parent has 8 bytes. A size equal to the parent's is still accepted.
  const Row Rows[] = {
      {"nothing", {}, FV_SECTION_REFUSAL::HeaderCut, 0},
      {"three bytes", {8, 0, 0}, FV_SECTION_REFUSAL::HeaderCut, 0},
      {"size 3", {3, 0, 0, 0x19}, FV_SECTION_REFUSAL::SizeBelowHeader, 3},
      {"size past the parent", {9, 0, 0, 0x19, 0, 0, 0, 0}, FV_SECTION_REFUSAL::SizePastEnd, 9},
      {"exactly the parent", {8, 0, 0, 0x19, 0, 0, 0, 0}, FV_SECTION_REFUSAL::None, 8},
      {"large header cut", {0xFF, 0xFF, 0xFF, 0x19, 0, 0, 0}, FV_SECTION_REFUSAL::LargeHeaderCut, 0xFFFFFF},
      {"large size not above 0xFFFFFF", {0xFF, 0xFF, 0xFF, 0x19, 0xFF, 0xFF, 0xFF, 0}, FV_SECTION_REFUSAL::LargeSizeSmall,
       0xFFFFFF},
      {"large size past the parent", {0xFF, 0xFF, 0xFF, 0x19, 0, 0, 0, 1}, FV_SECTION_REFUSAL::SizePastEnd, 0x1000000},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Bytes = R.Bytes;  // exact size, so the sanitizer sees an overrun
    uint64_t Size = 0;
    uint32_t HeaderSize = 0;
    FV_SECTION_REFUSAL Why = FV_SECTION_REFUSAL::None;
    // The function must return true exactly when it gives no reason for a refusal.
    EXPECT_EQ (FvSectionSize (Bytes.data (), Bytes.size (), &Size, &HeaderSize, &Why), R.Reason == FV_SECTION_REFUSAL::None);
    EXPECT_EQ (Why, R.Reason) << FvSectionRefusalText (Why);
    EXPECT_EQ (Size, R.Size);
  }

  // A raw section, then one whose size overlaps the end: the walk finds the
  // first and stops at the second without reading past the bytes.
  std::vector<uint8_t> Walk = {5, 0, 0, EFI_SECTION_RAW, 0xAA, 0, 0, 0, 12, 0, 0, EFI_SECTION_RAW};
  FV_SECTION_SEARCH Search = {};
  Search.Type = EFI_SECTION_RAW;
  VOID *Data = nullptr;
  UINT32 Authentication = 0;
  ASSERT_EQ (FvFindSection (&Search, Walk.data (), Walk.size (), &Data, &Authentication), EFI_SUCCESS);
  EXPECT_EQ (Data, Walk.data () + 4);
  // The length found is the section size without its header, 5 - 4 = 1, and does not include the
  // padding.
  EXPECT_EQ (Search.FoundLength, 1u);
  // Asking for the second instance forces the walk beyond the good section and into the broken
  // one.
  Search.Instance = 1;
  EXPECT_EQ (FvFindSection (&Search, Walk.data (), Walk.size (), &Data, &Authentication), EFI_NOT_FOUND);
  // Padding past the parent ends the walk quietly behind a whole section.
  Walk.resize (5);
  Search.Instance = 1;
  EXPECT_EQ (FvFindSection (&Search, Walk.data (), Walk.size (), &Data, &Authentication), EFI_NOT_FOUND);
}

TEST (FvFindSection, FindsSectionsThroughEncapsulations) {
  for (const auto &Row : SectionRows) {
    SCOPED_TRACE (Row.Note);
    SectionFile F (Row.Sections);
    // Each row gets a decoder and cache of its own, so nothing decoded for one row can answer
    // another.
    DecodingSearch S;
    FV_SECTION_SEARCH &Search = S.Search;
    UINT32 Authentication = 0xFFFF;
    EXPECT_EQ (F.Find (Row.Type, Row.Instance, &Search, &Authentication), Row.Expected);
    if (Row.Expected >= 0) {
      EXPECT_EQ (Authentication, Row.Authentication);
    }
  }
}

// Runs three searches with one cache, the last for a type that is not there. Each of them has to
// look inside the compression section, yet the decoder may run just once.
TEST (FvFindSection, DecodesAnEncapsulationOnceThroughTheCache) {
  SectionFile F ("  section compression {\n   section raw-hex \"33\"\n   section ui \"Y\"\n  }\n");
  DecodingSearch S;
  FV_SECTION_SEARCH &Search = S.Search;
  EXPECT_EQ (F.Find (EFI_SECTION_RAW, 0, &Search), 0x33);
  EXPECT_EQ (F.Find (EFI_SECTION_USER_INTERFACE, 0, &Search), 'Y');
  EXPECT_EQ (F.Find (EFI_SECTION_VERSION, 0, &Search), -1);
  EXPECT_EQ (S.D.Calls, 1);
  EXPECT_EQ (S.Cache.Count, 1u);
  EXPECT_EQ (S.Cache.NextIndex, 1u);
}

// One walk decodes 18 sections into a cache of 16 slots. The count stops at 16 while the next
// index wraps round, 18 - 16 = 2, so the two oldest entries have been replaced.
TEST (FvFindSection, ReusesCacheSlotsInTurn) {
  std::string Sections;
  for (int I = 0; I < 18; I++) Sections += "  section compression {\n   section raw-hex \"" + std::to_string (10 + I) + "\"\n  }\n";
  SectionFile F (Sections);
  DecodingSearch S;
  FV_SECTION_SEARCH &Search = S.Search;
  // Instance 17 is the last section. Its decimal text "27" is read as hex digits by the manifest,
  // hence 0x27.
  EXPECT_EQ (F.Find (EFI_SECTION_RAW, 17, &Search), 0x27);
  EXPECT_EQ (S.Cache.Count, 16u);
  EXPECT_EQ (S.Cache.NextIndex, 2u);
}

// ---------------------------------------------------------------------------
// Damage anywhere

// Every search over a volume whose bytes were changed at random must end,
// and (in the sanitizer build) read nothing outside the buffer.
TEST (FvMutation, SearchesEndInsideDamagedVolumes) {
  // Volumes without free space, so that every change lands in a header, a
  // file or a section.
  const std::string Seeds[] = {
      std::string (Mixed).insert (9, "block-size 8\n"),
      "volume {\n block-size 8\n format ffs3\n name VOL\n used-size\n"
      " file freeform A {\n  section compression {\n   section raw-hex \"33\"\n  }\n"
      "  section guided OPAQUE {\n   section ui \"Z\"\n  }\n  section guided EXTRACT processing-required {\n"
      "   section compression {\n    section raw-hex \"44\"\n   }\n  }\n  section pei-depex \"A AND NOT B\"\n }\n"
      " file peim B {\n  checksum data\n  section raw-hex \"0102\"\n }\n"
      " file peim C {\n  state deleted\n  section raw-hex \"03\"\n }\n}\n",
  };
  // The fixed seed makes each run produce the same damage, so a failure can be repeated.
  std::mt19937 Random (20240601);
  // Counts the damaged volumes that still pass the volume check. Inside this test the name hides
  // the Opened struct.
  int Opened = 0;
  for (const auto &Seed : Seeds) {
    const std::vector<uint8_t> Original = Build (Seed);
    for (int Round = 0; Round < 20000; Round++) {
      std::vector<uint8_t> Bytes = Original;
      int Changes = 1 + Random () % 4;
      for (int C = 0; C < Changes; C++) Bytes[Random () % Bytes.size ()] = (uint8_t) Random ();
      // Half the time the header checksum is made right again, so that
      // damage inside the header reaches the searches too.
      if (Random () % 2) FixChecksum (Bytes);
      // One round in eight also cuts the buffer, possibly to nothing. This comes after
      // FixChecksum, which reads and writes header fields at fixed offsets and needs them present.
      if (Random () % 8 == 0) Bytes.resize (Random () % Bytes.size ());
      Bytes.shrink_to_fit ();
      FV_VOLUME Volume;
      if (EFI_ERROR (FvCheckVolume (Bytes.data (), Bytes.size (), &Volume))) continue;
      Opened++;
      for (EFI_FV_FILETYPE Type : {(EFI_FV_FILETYPE) EFI_FV_FILETYPE_ALL, (EFI_FV_FILETYPE) PEI_FILE_SEARCH_TYPE}) {
        const VOID *Handle = NULL;
        int Turns = 0;
        while (!EFI_ERROR (FvFindFileByType (&Volume, Type, &Handle))) {
          // The bound makes a search that goes round in circles fail the test, not hang it.
          ASSERT_LT (++Turns, 1000);
          FV_FILE File;
          // The handle has already been advanced by the search, so skipping this file cannot
          // repeat the same turn.
          if (EFI_ERROR (FvFileOf (&Volume, Handle, &File))) continue;
          DecodingSearch S;
          FV_SECTION_SEARCH &Search = S.Search;
          Search.IsFfs3 = Volume.IsFfs3;
          // This S is the section type and hides the DecodingSearch of the same name; Search still
          // refers to that object, so the three searches share one cache.
          for (EFI_SECTION_TYPE S : {EFI_SECTION_RAW, EFI_SECTION_USER_INTERFACE, EFI_SECTION_PEI_DEPEX}) {
            Search.Type = S;
            // Looking for the second instance makes the walk go on past a first match and so cover
            // more of the damaged data.
            Search.Instance = 1;
            VOID *Data;
            UINT32 Auth;
            (VOID) FvFindSection (&Search, File.Data, File.DataSize, &Data, &Auth);
          }
        }
      }
    }
  }
  // Of the 40000 rounds more than a quarter must get this far. Otherwise the test could pass
  // merely because the volume check refused nearly everything.
  EXPECT_GT (Opened, 10000) << "most damaged volumes should still reach the searches";
}

}  // namespace
