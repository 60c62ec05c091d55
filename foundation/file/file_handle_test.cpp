// File-handle helpers over a host directory mounted on the emulated
// machine: wrappers, information records, directory walking, prefix
// growing and opening by device path.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/platform_test.h"
#include "platform/storage/volume.h"

namespace {

// Exercises the helpers on a small host directory tree that SetUp mounts for each test. Top, the
// root handle, stays open throughout, so one entry in Vol->OpenFiles during a test means that
// nothing else is open. Open gives handles relative to Top, and a test has to close or delete each
// of them, because TearDown closes Top and then expects none. Failures come from
// Vol->InjectFailure and the allocation counter in Fw->Mem, and for a directory the host cannot
// provide, from a protocol built by hand.
class FileHandles : public OnPlatform {
 protected:
  std::string Root;
  std::unique_ptr<storage::Volume> Vol;
  EFI_FILE_PROTOCOL *Top = nullptr;
  void SetUp () override {
    OnPlatform::SetUp ();
    char Template[] = "/tmp/dxe-fh-XXXXXX";
    Root = mkdtemp (Template);
    mkdir ((Root + "/Docs").c_str (), 0755);
    mkdir ((Root + "/Empty").c_str (), 0755);
    std::ofstream (Root + "/Docs/one.txt") << "first";
    // Seven bytes, which the sizes and positions in the wrapper test are counted from.
    std::ofstream (Root + "/Docs/two.txt") << "second!";
    Vol = std::make_unique<storage::Volume> (Root, 0);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
    ASSERT_EQ (Vol->Fs.Protocol.OpenVolume (&Vol->Fs.Protocol, &Top), EFI_SUCCESS);
  }
  void TearDown () override {
    Top->Close (Top);
    // Has to follow the close of Top, which is in the list itself.
    EXPECT_EQ (Vol->OpenFiles.size (), 0u) << "file handles left open";
    Vol.reset ();
    std::string Command = "rm -rf '" + Root + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
    OnPlatform::TearDown ();
  }
  // Opens for reading and writing, directories too. The tests pass "docs" for the host's Docs, so
  // they rely on names matching without regard to case.
  EFI_FILE_PROTOCOL *Open (const char16_t *Name) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ (Top->Open (Top, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
    return File;
  }
};

TEST_F (FileHandles, EveryWrapperRefusesANullHandle) {
  UINTN Size = 1;
  UINT64 Position;
  char Byte;
  EFI_FILE_INFO Info{};
  EXPECT_EQ (FileProtocolClose (nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (DeleteFile (nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ReadFile (nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ (WriteFile (nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ (GetFilePosition (nullptr, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SetFilePosition (nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FlushFile (nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SetFileInfo (nullptr, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ (GetFileInfo (nullptr), nullptr);
  EXPECT_EQ (GetFileSize (nullptr, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FileHandleIsFolder (nullptr), EFI_INVALID_PARAMETER);
  EFI_FILE_INFO *Entry;
  EXPECT_EQ (FileHandleFirstEntry (nullptr, &Entry), EFI_INVALID_PARAMETER);
  // A valid handle, so that the check of the second argument is the one that refuses.
  EFI_FILE_PROTOCOL *File = Open (u"docs\\one.txt");
  EXPECT_EQ (GetFilePosition (File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SetFileInfo (File, nullptr), EFI_INVALID_PARAMETER);
  FileProtocolClose (File);
}

TEST_F (FileHandles, WrappersPassThroughToTheFile) {
  EFI_FILE_PROTOCOL *File = Open (u"docs\\two.txt");
  UINT64 Size = 0;
  ASSERT_EQ (GetFileSize (File, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 7u);
  ASSERT_EQ (SetFilePosition (File, 3), EFI_SUCCESS);
  char Text[8] = {};
  // Asks for 8 bytes where only 4 are left after position 3; the short read is a success and Count
  // says how much came.
  UINTN Count = sizeof Text;
  ASSERT_EQ (ReadFile (File, &Count, Text), EFI_SUCCESS);
  EXPECT_EQ (std::string (Text, Count), "ond!");
  UINT64 Position;
  ASSERT_EQ (GetFilePosition (File, &Position), EFI_SUCCESS);
  EXPECT_EQ (Position, 7u);
  Count = 2;
  // The read ended at position 7, the end of the file, so these two bytes extend it to 9.
  ASSERT_EQ (WriteFile (File, &Count, "??"), EFI_SUCCESS);
  EXPECT_EQ (FlushFile (File), EFI_SUCCESS);
  EFI_FILE_INFO *Info = GetFileInfo (File);
  ASSERT_NE (Info, nullptr);
  EXPECT_EQ (Info->FileSize, 9u);
  EXPECT_EQ (std::u16string (Info->FileName), u"two.txt");
  Info->FileSize = 2;  // the record's own Size gives the buffer size
  ASSERT_EQ (SetFileInfo (File, Info), EFI_SUCCESS);
  PoolFree (Info);
  ASSERT_EQ (GetFileSize (File, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 2u);
  EXPECT_EQ (FileHandleIsFolder (File), EFI_NOT_FOUND);
  // Deleting closes the handle, which is why no FileProtocolClose follows; the count in TearDown
  // would show it otherwise.
  EXPECT_EQ (DeleteFile (File), EFI_SUCCESS);
}

TEST_F (FileHandles, GetFileInfoFailsWhenTheFileSystemDoes) {
  EFI_FILE_PROTOCOL *File = Open (u"docs\\one.txt");
  // Set again before each call below. The failure meets the first GetInfo, the one that asks for
  // the size, so no record has been allocated yet.
  Vol->InjectFailure["GetInfo"] = {EFI_DEVICE_ERROR, "", 1};
  EXPECT_EQ (GetFileInfo (File), nullptr);
  Vol->InjectFailure["GetInfo"] = {EFI_DEVICE_ERROR, "", 1};
  UINT64 Size;
  // The same failure shows differently in each caller: NULL from GetFileInfo, EFI_DEVICE_ERROR
  // here and EFI_INVALID_PARAMETER from the folder test.
  EXPECT_EQ (GetFileSize (File, &Size), EFI_DEVICE_ERROR);
  Vol->InjectFailure["GetInfo"] = {EFI_DEVICE_ERROR, "", 1};
  EXPECT_EQ (FileHandleIsFolder (File), EFI_INVALID_PARAMETER);
  // Out of pool for the record.
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  // Here the size query succeeds and the allocation after it fails.
  EXPECT_EQ (GetFileInfo (File), nullptr);
  FileProtocolClose (File);
}

TEST_F (FileHandles, DirectoryWalkFreesTheBufferAfterTheLastEntry) {
  EFI_FILE_PROTOCOL *Dir = Open (u"docs");
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ (FileHandleFirstEntry (Dir, &Entry), EFI_SUCCESS);
  // The names are copied into strings because the next read overwrites the same buffer.
  std::vector<std::u16string> Names = {Entry->FileName};
  BOOLEAN NoFile = FALSE;
  while (!NoFile) {
    ASSERT_EQ (FileHandleNextEntry (Dir, Entry, &NoFile), EFI_SUCCESS);
    // Once NoFile is set, Entry points to freed memory and must not be read.
    if (!NoFile) {
      Names.emplace_back (Entry->FileName);
    }
  }
  EXPECT_EQ (Names, (std::vector<std::u16string>{u".", u"..", u"one.txt", u"two.txt"}));
  FileProtocolClose (Dir);
  // A file is no directory to walk.
  EFI_FILE_PROTOCOL *File = Open (u"docs\\one.txt");
  // The folder test refuses before a buffer is allocated, so there is nothing to free.
  EXPECT_EQ (FileHandleFirstEntry (File, &Entry), EFI_NOT_FOUND);
  FileProtocolClose (File);
}

TEST_F (FileHandles, FirstEntryOfAnEmptyRootIsNotFound) {
  // The star stands outside the quotes so that the shell expands it. Root itself remains, since
  // Top is open on it.
  std::string Command = "rm -rf '" + Root + "'/*";
  ASSERT_EQ (std::system (Command.c_str ()), 0);
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *) 1;
  // The root is used because it lists no "." and "..". A subdirectory does, as the walk above
  // shows, so its first read would find an entry.
  EXPECT_EQ (FileHandleFirstEntry (Top, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ (Entry, nullptr);
}

// A directory of some other file system whose next entry has a name longer
// than the entry buffer holds (a host directory cannot have one).
struct LongNameDirectory {
  // Must stay the first member: LongNameRead casts the protocol pointer it receives back to the
  // whole struct.
  alignas (8) EFI_FILE_PROTOCOL Protocol;
  // Counts the reads and so selects the answer; the test also sets it by hand.
  int Reads = 0;
};

// The first read gives a normal entry named ".", and later ones report a record with 400
// characters of name, more than the 261 an entry buffer has room for.
EFI_STATUS EFIAPI LongNameRead (EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  auto *Dir = reinterpret_cast<LongNameDirectory *> (This);
  if (Dir->Reads++ == 0) {
    // Clearing the whole buffer also supplies the NUL behind the one character of the name.
    std::memset (Buffer, 0, *Size);
    EFI_FILE_INFO Info{};
    // Four bytes of name: the "." and its terminator.
    Info.Size = SIZE_OF_EFI_FILE_INFO + 4;
    Info.Attribute = EFI_FILE_DIRECTORY;
    std::memcpy (Buffer, &Info, sizeof Info);
    ((CHAR16 *) ((UINT8 *) Buffer + SIZE_OF_EFI_FILE_INFO))[0] = u'.';
    *Size = SIZE_OF_EFI_FILE_INFO + 4;
    return EFI_SUCCESS;
  }
  *Size = SIZE_OF_EFI_FILE_INFO + 400 * sizeof (CHAR16);
  return EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI LongNameGetInfo (EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *Size, VOID *Buffer) {
  // Answers the size query that GetFileInfo makes with a size of 0, asking for the fixed part and
  // the NUL of an empty name.
  if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
    *Size = SIZE_OF_EFI_FILE_INFO + 2;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info{};
  Info.Size = SIZE_OF_EFI_FILE_INFO + 2;
  // Needed for FileHandleIsFolder to succeed; without it FileHandleFirstEntry would return before
  // its first read.
  Info.Attribute = EFI_FILE_DIRECTORY;
  std::memset (Buffer, 0, *Size);
  std::memcpy (Buffer, &Info, sizeof Info);
  return EFI_SUCCESS;
}

// Accepts the rewind but leaves Reads alone, so a new FileHandleFirstEntry does not bring the
// normal entry back.
EFI_STATUS EFIAPI LongNameSetPosition (EFI_FILE_PROTOCOL *, UINT64) {
  return EFI_SUCCESS;
}

TEST_F (FileHandles, ANameLongerThanTheEntryBufferIsAStatusNotAStop) {
  // Only the three members set below are called by the two walk functions; the others stay null.
  LongNameDirectory Dir{};
  Dir.Protocol.Read = LongNameRead;
  Dir.Protocol.GetInfo = LongNameGetInfo;
  Dir.Protocol.SetPosition = LongNameSetPosition;
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ (FileHandleFirstEntry (&Dir.Protocol, &Entry), EFI_SUCCESS);
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ (FileHandleNextEntry (&Dir.Protocol, Entry, &NoFile), EFI_BUFFER_TOO_SMALL);
  EXPECT_FALSE (NoFile);
  // An error leaves the buffer with the caller, so it is freed here and not by the walk.
  PoolFree (Entry);
  // The same at the first entry: the buffer goes, the status comes back.
  Dir.Reads = 1;
  // With Reads at 1 the long name is what the first read meets, and FileHandleFirstEntry frees the
  // buffer it had just allocated.
  EXPECT_EQ (FileHandleFirstEntry (&Dir.Protocol, &Entry), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Entry, nullptr);
}

TEST_F (FileHandles, StrGrowPrependBuildsPathsFromTheEnd) {
  CHAR16 *Path = nullptr;
  UINTN Size = 0;
  // "fs0:" takes 10 bytes with its NUL, and the size grows from 0 by twice that.
  ASSERT_NE (StrGrowPrepend (&Path, &Size, u"fs0:"), nullptr);
  EXPECT_EQ (std::u16string (Path), u"fs0:");
  EXPECT_EQ (Size, 20u);
  ASSERT_NE (StrGrowPrepend (&Path, &Size, u"\\a\\b"), nullptr);
  EXPECT_EQ (std::u16string (Path), u"\\a\\bfs0:");
  EXPECT_EQ (Size, 20u);  // 10 + 10 bytes fit already
  // The string of 8 characters takes 18 bytes and the prefix 26, so 44 are needed where 20 are
  // recorded.
  ASSERT_NE (StrGrowPrepend (&Path, &Size, u"long-prefix-"), nullptr);
  EXPECT_EQ (std::u16string (Path), u"long-prefix-\\a\\bfs0:");
  EXPECT_EQ (Size, 72u);  // grown once by twice the prefix's 26 bytes
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  // The prefix takes 82 bytes and the string 42, well over the 72 recorded, so the buffer has to
  // grow and the failing allocation is reached.
  EXPECT_EQ (StrGrowPrepend (&Path, &Size, std::u16string (40, u'x').c_str ()), nullptr);
  EXPECT_EQ (std::u16string (Path), u"long-prefix-\\a\\bfs0:");  // kept on failure
  PoolFree (Path);
}

TEST_F (FileHandles, FileOpenByDevicePathWalksTheFileNodes) {
  // The volume's path followed by one node per directory level.
  EFI_DEVICE_PATH_PROTOCOL *Docs = FilePathDevicePathBuild (Vol->Handle (), u"Docs");
  const CHAR16 *Name = u"ONE.TXT";
  // Header and name together: 4 + 16 = 20 bytes. The vector starts zeroed, so the high length byte
  // is already 0.
  std::vector<uint8_t> Node (4 + StrSize (Name));
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = (uint8_t) Node.size ();
  std::memcpy (Node.data () + 4, Name, StrSize (Name));
  // Makes a new path and leaves Docs as it was; Docs is used again below and freed at the end.
  EFI_DEVICE_PATH_PROTOCOL *Full = DevicePathAppendNode (Docs, (EFI_DEVICE_PATH_PROTOCOL *) Node.data ());
  // Copied to an odd address, as a node in a load option may sit.
  size_t Bytes = DevicePathSize (Full);
  std::vector<uint8_t> Odd (Bytes + 1);
  std::memcpy (Odd.data () + 1, Full, Bytes);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) (Odd.data () + 1);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // The cursor has moved past the device part and both file nodes.
  EXPECT_TRUE (IsDevicePathEnd (Cursor));
  char Text[8] = {};
  UINTN Count = sizeof Text;
  ASSERT_EQ (ReadFile (File, &Count, Text), EFI_SUCCESS);
  EXPECT_EQ (std::string (Text, Count), "first");
  FileProtocolClose (File);
  EXPECT_EQ (Vol->OpenFiles.size (), 1u);  // every directory was closed

  // A missing file fails with what Open said and leaves nothing open.
  EFI_DEVICE_PATH_PROTOCOL *Missing = FilePathDevicePathBuild (Vol->Handle (), u"\\Docs\\none");
  Cursor = Missing;
  EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // File still held the handle closed above, so the NULL comes from this call.
  EXPECT_EQ (File, nullptr);
  EXPECT_EQ (Vol->OpenFiles.size (), 1u);
  // A node that is not a file path.
  std::vector<uint8_t> Pci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02};
  // The wrong node follows Docs, so that directory is already open when the node is refused and
  // has to be closed on the way out.
  EFI_DEVICE_PATH_PROTOCOL *Wrong = DevicePathAppendNode (Docs, (EFI_DEVICE_PATH_PROTOCOL *) Pci.data ());
  Cursor = Wrong;
  EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Vol->OpenFiles.size (), 1u);
  // No file system at all.
  std::vector<uint8_t> Elsewhere = {0x01, 0x01, 0x06, 0x00, 0x00, 0x09, 0x7F, 0xFF, 0x04, 0x00};
  Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Elsewhere.data ();
  // The lookup of the device fails before a volume is opened, and its status is returned as it is.
  EXPECT_EQ (FileOpenByDevicePath (&Cursor, &File, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ (FileOpenByDevicePath (nullptr, &File, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // Cursor only pointed into these blocks or into vectors, so it is not freed itself.
  for (VOID *Block : {(VOID *) Docs, (VOID *) Full, (VOID *) Missing, (VOID *) Wrong}) {
    PoolFree (Block);
  }
}

}  // namespace
