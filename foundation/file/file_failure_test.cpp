// The failure paths of the file-handle helpers on a host directory mounted
// on the emulated machine: every buffer and handle given back whatever fails
// (pool, positioning, reads, opening the volume or a level of the path), file
// nodes that are broken or unterminated, read-only volumes and creation.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/machine_test.h"
#include "platform/storage/volume.h"

namespace {

// Runs the file helpers against a temporary host directory that a storage::Volume serves as a UEFI
// file system. SetUp only builds the directory; a test that needs the volume calls Mount first,
// and OpenDocs and the path builders depend on that. Faults come from Vol->InjectFailure,
// FailAllocations or a replaced protocol member, armed just before the call under test. Leaks show
// as a change in Vol->OpenFiles or Fw->Mem.Pool, and TearDown looks at OpenFiles once more before
// it drops the volume.
class FileFailures : public LibraryOnMachine {
 protected:
  std::string Root;
  std::unique_ptr<storage::Volume> Vol;

  void SetUp () override {
    LibraryOnMachine::SetUp ();
    char Template[] = "/tmp/uefilib-file-XXXXXX";
    // mkdtemp writes the chosen name into Template, which is why that is a local array and not a
    // pointer to a literal.
    Root = mkdtemp (Template);
    mkdir ((Root + "/Docs").c_str (), 0755);
    std::ofstream (Root + "/Docs/one.txt") << "first";
    // The file for the row whose node holds this name without a terminator.
    std::ofstream (Root + "/Docs/abc") << "unterminated";
  }
  void TearDown () override {
    // Vol stays null in a test that never mounts, such as the prefix-growing one.
    if (Vol) {
      EXPECT_TRUE (Vol->OpenFiles.empty ()) << "file handles left open";
    }
    // The volume goes after its handle list was checked and before the directory under it is
    // removed.
    Vol.reset ();
    EXPECT_EQ (std::system (("rm -rf '" + Root + "'").c_str ()), 0);
    LibraryOnMachine::TearDown ();
  }
  // Can be called again within a test: the files under Root stay, only the volume object is new.
  void Mount (bool ReadOnly = false) {
    Vol = std::make_unique<storage::Volume> (Root, 0, "", ReadOnly);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
  }
  // Opens Docs relative to the root and closes the root at once, so the caller holds exactly one
  // handle and has to close it before TearDown counts.
  EFI_FILE_PROTOCOL *OpenDocs () {
    EFI_FILE_PROTOCOL *Top = nullptr, *Docs = nullptr;
    EXPECT_EQ (Vol->Fs.Protocol.OpenVolume (&Vol->Fs.Protocol, &Top), EFI_SUCCESS);
    EXPECT_EQ (Top->Open (Top, &Docs, u"Docs", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    Top->Close (Top);
    return Docs;
  }
  // The volume's path followed by one file node per body, each holding the
  // bytes as given.
  std::vector<uint8_t> PathWithNodes (const std::vector<std::vector<uint8_t>> &Bodies) {
    EFI_DEVICE_PATH_PROTOCOL *Device = HandleDevicePathGet (Vol->Handle ());
    // DevicePathSize counts the closing end node; its 4 bytes are cut off so that file nodes can
    // follow the device part.
    size_t DeviceSize = DevicePathSize (Device) - 4;
    std::vector<uint8_t> Path ((const uint8_t *) Device, (const uint8_t *) Device + DeviceSize);
    for (const std::vector<uint8_t> &Body : Bodies) {
      // A node header is type, subtype and a 16-bit length, low byte first, that includes the
      // header. The high byte is fixed at 0, so a body may have at most 251 bytes. "\Docs\one.txt"
      // with its NUL is 28 bytes and gives a length of 32.
      Path.insert (Path.end (), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (uint8_t) (4 + Body.size ()), 0});
      Path.insert (Path.end (), Body.begin (), Body.end ());
    }
    // The end node that was cut off above, put back behind the last file node.
    Path.insert (Path.end (), {0x7F, 0xFF, 0x04, 0x00});
    return Path;
  }
  std::vector<uint8_t> PathWithNode (const std::vector<uint8_t> &Body) { return PathWithNodes ({Body}); }
  // Low byte first, as UEFI strings lie in memory. Without Terminated the node ends at the last
  // character: "\Docs\abc" becomes 18 bytes with no NUL.
  static std::vector<uint8_t> Ucs2 (const std::u16string &Text, bool Terminated = true) {
    std::vector<uint8_t> Out;
    for (char16_t C : Text) {
      Out.push_back (C & 0xFF);
      Out.push_back (C >> 8);
    }
    if (Terminated) {
      Out.insert (Out.end (), {0, 0});
    }
    return Out;
  }
};

// Takes the place of the SetPosition member of an open handle, so that the rewind in
// FileHandleFirstEntry fails.
EFI_STATUS EFIAPI FailingSetPosition (EFI_FILE_PROTOCOL *, UINT64) {
  return EFI_DEVICE_ERROR;
}

// ---- directory walks ------------------------------------------------------------

enum class FirstEntryFault { Pool, Position, Read };

struct FirstEntryRow {
  const char *Note;
  FirstEntryFault Fault;
  EFI_STATUS Expected;
};

TEST_F (FileFailures, FileHandleFirstEntryGivesItsBufferBackOnEveryFailure) {
  constexpr FirstEntryRow Rows[] = {
    {"no pool for the entry", FirstEntryFault::Pool, EFI_OUT_OF_RESOURCES},
    {"the directory cannot be rewound", FirstEntryFault::Position, EFI_DEVICE_ERROR},
    {"the read fails", FirstEntryFault::Read, EFI_VOLUME_CORRUPTED},
  };
  Mount ();
  for (const FirstEntryRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EFI_FILE_PROTOCOL *Docs = OpenDocs ();
    // Kept so that the handle has its own member back before it is closed.
    EFI_FILE_SET_POSITION SetPosition = Docs->SetPosition;
    switch (Row.Fault) {
      // The first allocation belongs to GetFileInfo inside FileHandleIsFolder. Were that one to
      // fail, the result would be EFI_INVALID_PARAMETER and the entry buffer would never be asked
      // for.
      case FirstEntryFault::Pool: FailAllocations (1, 1); break;  // after the folder test's record
      case FirstEntryFault::Position: Docs->SetPosition = FailingSetPosition; break;
      case FirstEntryFault::Read: Vol->InjectFailure["Read"] = {EFI_VOLUME_CORRUPTED, "", 1}; break;
    }
    // Counted after Docs is open, so what opening took from the pool does not enter the
    // comparison.
    size_t PoolBefore = Fw->Mem.Pool.size ();
    // A non-NULL start value shows that the NULL checked below was written by the call.
    EFI_FILE_INFO *Entry = (EFI_FILE_INFO *) 1;
    EXPECT_EQ (FileHandleFirstEntry (Docs, &Entry), Row.Expected);
    EXPECT_EQ (Entry, nullptr);
    EXPECT_EQ (Fw->Mem.Pool.size (), PoolBefore);
    Docs->SetPosition = SetPosition;
    FileProtocolClose (Docs);
  }
}

TEST_F (FileFailures, FileHandleNextEntryReturnsAReadErrorAndKeepsTheBuffer) {
  Mount ();
  EFI_FILE_PROTOCOL *Docs = OpenDocs ();
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ (FileHandleFirstEntry (Docs, &Entry), EFI_SUCCESS);
  Vol->InjectFailure["Read"] = {EFI_DEVICE_ERROR, "", 1};
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ (FileHandleNextEntry (Docs, Entry, &NoFile), EFI_DEVICE_ERROR);
  // A read error returns before NoFile is written; only the end of the directory sets it.
  EXPECT_FALSE (NoFile);
  EXPECT_EQ (Fw->Mem.Pool.count (Entry), 1u) << "still the caller's";
  // The walk goes on from where it was.
  EXPECT_EQ (FileHandleNextEntry (Docs, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_FALSE (NoFile);
  // The walk stops short of its end, so FileHandleNextEntry has not freed the buffer and the test
  // must.
  PoolFree (Entry);
  FileProtocolClose (Docs);
}

// ---- opening by device path ----------------------------------------------------------

enum class OpenFault { None, Volume, SecondLevel, Pool };

struct OpenRow {
  const char *Note;
  // One inner vector for each file node, holding the body without the 4-byte header.
  std::vector<std::vector<uint8_t>> Nodes;
  OpenFault Fault;
  UINT64 Mode;
  EFI_STATUS Expected;
  const char *Content;  // what the opened file holds; NULL for a directory or failure
};

TEST_F (FileFailures, FileOpenByDevicePathClosesEverythingWhenAnyStepFails) {
  const OpenRow Rows[] = {
    // valid
    {"a path in one node", {Ucs2 (u"\\Docs\\one.txt")}, OpenFault::None, EFI_FILE_MODE_READ, EFI_SUCCESS, "first"},
    {"one node per level", {Ucs2 (u"Docs"), Ucs2 (u"ONE.TXT")}, OpenFault::None, EFI_FILE_MODE_READ, EFI_SUCCESS,
     "first"},
    {"a name that does not end inside its node", {Ucs2 (u"\\Docs\\abc", false)}, OpenFault::None, EFI_FILE_MODE_READ,
     EFI_SUCCESS, "unterminated"},
    // failing steps
    {"the volume does not open", {Ucs2 (u"\\Docs\\one.txt")}, OpenFault::Volume, EFI_FILE_MODE_READ, EFI_MEDIA_CHANGED,
     nullptr},
    {"the second level does not open", {Ucs2 (u"Docs"), Ucs2 (u"one.txt")}, OpenFault::SecondLevel, EFI_FILE_MODE_READ,
     EFI_ACCESS_DENIED, nullptr},
    {"no pool for the name", {Ucs2 (u"\\Docs\\one.txt")}, OpenFault::Pool, EFI_FILE_MODE_READ, EFI_OUT_OF_RESOURCES,
     nullptr},
    {"a missing file at the second level", {Ucs2 (u"Docs"), Ucs2 (u"two.txt")}, OpenFault::None, EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
  };
  Mount ();
  for (const OpenRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> Path = PathWithNodes (Row.Nodes);
    switch (Row.Fault) {
      case OpenFault::None: break;
      case OpenFault::Volume: Vol->InjectFailure["OpenVolume"] = {EFI_MEDIA_CHANGED, "", 1}; break;
      // Matching on "one" lets the Open of Docs through and fails the next level, at a moment when
      // the Docs handle is open and has to be closed.
      case OpenFault::SecondLevel: Vol->InjectFailure["Open"] = {EFI_ACCESS_DENIED, "one", 1}; break;
      // The name copy is made while the volume's root is open, so this row also checks that the
      // root is closed.
      case OpenFault::Pool: FailAllocations (); break;
    }
    EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
    EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *) 1;
    EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, Row.Mode, 0), Row.Expected);
    // An injection that is still armed must not reach the ReadFile below or the next row.
    Vol->InjectFailure.clear ();
    if (Row.Expected != EFI_SUCCESS) {
      EXPECT_EQ (File, nullptr);
      EXPECT_TRUE (Vol->OpenFiles.empty ());
      continue;
    }
    char Text[32] = {};
    // Room on entry, bytes read on return: 32 becomes 5 for "first".
    UINTN Count = sizeof Text;
    ASSERT_EQ (ReadFile (File, &Count, Text), EFI_SUCCESS);
    EXPECT_EQ (std::string (Text, Count), Row.Content);
    EXPECT_TRUE (IsDevicePathEnd (Cursor));
    EXPECT_EQ (Vol->OpenFiles.size (), 1u) << "only the file stays open";
    FileProtocolClose (File);
  }
}

TEST_F (FileFailures, FileOpenByDevicePathRefusesANodeShorterThanItsHeader) {
  Mount ();
  std::vector<uint8_t> Path = PathWithNode ({});
  // Stepping back 4 bytes passes the end node, and 2 more reach the low length byte of the 4-byte
  // file node. A length of 0 would make the name size wrap below zero if it were not refused
  // first.
  Path[Path.size () - 4 - 2] = 0;  // the file node's length: 0
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Vol->OpenFiles.empty ());
}

TEST_F (FileFailures, FileOpenByDevicePathOfTheDeviceAloneIsItsRoot) {
  Mount ();
  // Only the end node is left once the device part is matched, so the loop over file nodes does
  // not run and the root handle itself is returned. The call moves Cursor, not the handle's own
  // path.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = HandleDevicePathGet (Vol->Handle ());
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ (FileHandleIsFolder (File), EFI_SUCCESS);
  FileProtocolClose (File);
}

TEST_F (FileFailures, FileOpenByDevicePathCreatesTheLastNodeAndHonoursReadOnlyVolumes) {
  Mount ();
  // One node holds the whole path because OpenMode is passed to Open at each level; with a
  // separate node for Docs, that directory would be opened in create mode too.
  std::vector<uint8_t> Path = PathWithNode (Ucs2 (u"\\Docs\\new.txt"));
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
  EFI_FILE_PROTOCOL *File = nullptr;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  ASSERT_EQ (FileOpenByDevicePath (&Cursor, &File, Create, 0), EFI_SUCCESS);
  // Three characters without the NUL, so the host file must hold exactly "new".
  UINTN Count = 3;
  EXPECT_EQ (WriteFile (File, &Count, "new"), EFI_SUCCESS);
  FileProtocolClose (File);
  std::ifstream Written (Root + "/Docs/new.txt");
  EXPECT_EQ (std::string (std::istreambuf_iterator<char> (Written), {}), "new");

  // Mount constructs the new volume before it replaces the old one, so without this both would
  // exist over Root for a moment.
  Vol.reset ();
  Mount (true);
  Path = PathWithNode (Ucs2 (u"\\Docs\\other.txt"));
  Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
  EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, Create, 0), EFI_WRITE_PROTECTED);
  // File still held the handle closed above; it is set to NULL before the volume is looked up.
  EXPECT_EQ (File, nullptr);
  EXPECT_TRUE (Vol->OpenFiles.empty ());
}

// ---- prefix growing -----------------------------------------------------------

TEST_F (FileFailures, StrGrowPrependAssertsWhenTheStringOutgrewItsRecordedSize) {
  // Lets the code behind the failed assertion run, so that its result can be checked as well.
  ContinueAfterAssertions ();
  CHAR16 *Path = (CHAR16 *) PoolAllocCopy (sizeof (u"abc"), u"abc");
  UINTN Size = 4;  // smaller than the 8 bytes the string takes
  // The string takes 8 bytes and the prefix 6, so 14 are needed: the size grows from 4 by twice 6
  // to 16. The 8 bytes measured, not the 4 recorded, are kept in the reallocation.
  ASSERT_NE (StrGrowPrepend (&Path, &Size, u"x:"), nullptr);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string>{"DestinationStartSize <= *CurrentSize"});
  EXPECT_EQ (std::u16string (Path), u"x:abc");
  EXPECT_GE (Size, sizeof (u"x:abc"));
  PoolFree (Path);
}

}  // namespace
