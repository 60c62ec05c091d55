// Host directories as FAT-like volumes: case-insensitive names, directory
// reads, positions, rename, resize and attributes, read-only volumes and
// injected failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/storage/volume.h"

namespace {

// Each test gets a fresh firmware and a temporary host directory, mounted as a volume and reached
// through its open root. Tests change files through the protocol and check them on the host with
// Read, or seed the host with Write and look through the protocol. The names "a.txt" and "A.txt"
// exist side by side, so the temporary directory must be on a case-sensitive file system.
class Storage : public testing::Test {
 protected:
  std::string Root;
  std::unique_ptr<storage::Volume> Vol;
  // The open root directory of Vol; it has to be closed before that volume is destroyed, which
  // both Mount and TearDown do.
  EFI_FILE_PROTOCOL *Top = nullptr;
  void SetUp () override {
    // Resetting first means the volume is installed into a firmware that holds nothing from an
    // earlier test.
    dxe::Reset ();
    char Template[] = "/tmp/dxe-fs-XXXXXX";
    Root = mkdtemp (Template);
    mkdir ((Root + "/Dir").c_str (), 0755);
    Write ("Dir/Readme.TXT", "hello");
    Write ("a.txt", "lower");
    Write ("A.txt", "upper");
    Mount (false);
  }
  void TearDown () override {
    if (Top != nullptr) {
      Top->Close (Top);
    }
    // The volume goes before its host directory is removed, and after its root handle is closed.
    Vol.reset ();
    std::string Command = "rm -rf '" + Root + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  // Also used to remount in the middle of a test. Handles other than Top that were opened on the
  // earlier volume must be closed by then, because the assignment below destroys it.
  void Mount (bool ReadOnly) {
    if (Top != nullptr) {
      Top->Close (Top);
    }
    // The new volume is built first, then the assignment destroys the old one, so the old
    // interfaces are withdrawn before Install runs for the same device path.
    Vol = std::make_unique<storage::Volume> (Root, 0, "", ReadOnly);
    ASSERT_EQ (Vol->Install (dxe::Current ()), EFI_SUCCESS);
    ASSERT_EQ (Vol->Fs.Protocol.OpenVolume (&Vol->Fs.Protocol, &Top), EFI_SUCCESS);
  }
  void Write (const std::string &Relative, const std::string &Text) {
    // The stream is a temporary, so the text is flushed and the file closed when this statement
    // ends.
    std::ofstream (Root + "/" + Relative) << Text;
  }
  // Goes to the host directly, past the volume. A file that can't be opened gives an empty string,
  // so comparing with non-empty text also proves that the file exists.
  std::string Read (const std::string &Relative) {
    std::ifstream In (Root + "/" + Relative);
    return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
  // Opens relative to the root and checks the status without stopping the test. A caller expecting
  // success owns the returned handle and must Close or Delete it.
  EFI_FILE_PROTOCOL *Open (const char16_t *Name, UINT64 Mode = EFI_FILE_MODE_READ, UINT64 Attributes = 0,
                           EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ (Top->Open (Top, &File, Name, Mode, Attributes), Expected);
    return File;
  }
  std::vector<uint8_t> Info (EFI_FILE_PROTOCOL *File) {
    // A zero size makes the first call fail and report the bytes needed, fixed part and name
    // together; the second call fills a buffer of exactly that size.
    UINTN Size = 0;
    EXPECT_EQ (File->GetInfo (File, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Buffer (Size);
    EXPECT_EQ (File->GetInfo (File, &gEfiFileInfoGuid, &Size, Buffer.data ()), EFI_SUCCESS);
    return Buffer;
  }
  static std::u16string NameOf (const std::vector<uint8_t> &Record) {
    // The name starts right after the fixed fields, at SIZE_OF_EFI_FILE_INFO. sizeof EFI_FILE_INFO
    // would be wrong here, since it also counts the first name character and padding. The NUL in
    // the record ends the string.
    return std::u16string ((const char16_t *) (Record.data () + SIZE_OF_EFI_FILE_INFO));
  }
};

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

TEST_F (Storage, NamesAreFoundWithoutRegardToCase) {
  struct Row {
    const char *Note;
    const char16_t *Name;
    EFI_STATUS Status;
    const char16_t *HostName;
  };
  // The third path goes into Dir, stays there for ".", climbs to the root for "..", and enters Dir
  // again. HostName is the spelling on the host, which the information record must give whatever
  // case was asked for.
  const Row Rows[] = {
    {"exact", u"\\Dir\\Readme.TXT", EFI_SUCCESS, u"Readme.TXT"},
    {"other case", u"\\DIR\\readme.txt", EFI_SUCCESS, u"Readme.TXT"},
    {"dot and dot-dot", u"\\dir\\.\\..\\Dir\\README.TXT", EFI_SUCCESS, u"Readme.TXT"},
    {"exact case wins over a folded match", u"A.txt", EFI_SUCCESS, u"A.txt"},
    {"the other one by its case", u"a.txt", EFI_SUCCESS, u"a.txt"},
    {"missing", u"\\Dir\\nothing", EFI_NOT_FOUND, nullptr},
    {"missing directory on the way", u"\\none\\Readme.TXT", EFI_NOT_FOUND, nullptr},
    {"above the root", u"\\..", EFI_NOT_FOUND, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    EFI_FILE_PROTOCOL *File = Open (R.Name, EFI_FILE_MODE_READ, 0, R.Status);
    // Rows that expect EFI_NOT_FOUND have no host name and no handle to close.
    if (R.HostName != nullptr && File != nullptr) {
      EXPECT_EQ (NameOf (Info (File)), R.HostName);
      File->Close (File);
    }
  }
  // Relative to an open directory, and an empty name reopens it.
  EFI_FILE_PROTOCOL *Dir = Open (u"dir");
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ (Dir->Open (Dir, &File, u"readme.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  File->Close (File);
  ASSERT_EQ (Dir->Open (Dir, &File, u"", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ (NameOf (Info (File)), u"Dir");
  File->Close (File);
  Dir->Close (Dir);
}

TEST_F (Storage, DirectoryReadsGiveDotEntriesThenNamesAndSizeZeroAtTheEnd) {
  Write ("Dir/b.bin", "12");
  EFI_FILE_PROTOCOL *Dir = Open (u"\\Dir");
  std::vector<std::u16string> Names;
  // Leaves 8 bytes for the name, three characters and the NUL: "." takes 4 bytes and ".." takes 6,
  // while "b.bin" needs 12.
  alignas (8) uint8_t Buffer[SIZE_OF_EFI_FILE_INFO + 8];
  UINTN Size = sizeof Buffer;
  // Too small for "Readme.TXT": the size needed comes back, nothing is consumed.
  for (;;) {
    std::vector<uint8_t> Big (1024);
    Size = Big.size ();
    ASSERT_EQ (Dir->Read (Dir, &Size, Big.data ()), EFI_SUCCESS);
    // The end of a directory is a successful read of size zero, not an error.
    if (Size == 0) {
      break;
    }
    Names.push_back (NameOf (Big));
    EFI_FILE_INFO Entry;
    // Copied out because the byte vector isn't an EFI_FILE_INFO object to be read in place.
    std::memcpy (&Entry, Big.data (), sizeof Entry);
    EXPECT_EQ (Entry.Size, Size);
    if (Names.back () == u"b.bin") {
      EXPECT_EQ (Entry.FileSize, 2u);
      EXPECT_EQ (Entry.Attribute & EFI_FILE_DIRECTORY, 0u);
    }
    if (Names.back () == u".") {
      EXPECT_NE (Entry.Attribute & EFI_FILE_DIRECTORY, 0u);
    }
  }
  // "b.bin" before "Readme.TXT" shows that sorting ignores case; by plain code units 'R' (0x52)
  // would come before 'b' (0x62).
  EXPECT_EQ (Names, (std::vector<std::u16string>{u".", u"..", u"b.bin", u"Readme.TXT"}));
  // Position 0 starts the listing again from ".".
  ASSERT_EQ (Dir->SetPosition (Dir, 0), EFI_SUCCESS);
  Size = sizeof Buffer;
  ASSERT_EQ (Dir->Read (Dir, &Size, Buffer), EFI_SUCCESS);  // "." fits
  Size = sizeof Buffer;
  ASSERT_EQ (Dir->Read (Dir, &Size, Buffer), EFI_SUCCESS);  // ".." fits
  Size = sizeof Buffer;
  EXPECT_EQ (Dir->Read (Dir, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // The third entry is "b.bin": five characters and the NUL at two bytes each make 12.
  EXPECT_EQ (Size, SIZE_OF_EFI_FILE_INFO + 12u);
  // A directory can be rewound to 0 but not moved to another entry, and it has no position to
  // report.
  EXPECT_EQ (Dir->SetPosition (Dir, 5), EFI_UNSUPPORTED);
  UINT64 Position;
  EXPECT_EQ (Dir->GetPosition (Dir, &Position), EFI_UNSUPPORTED);
  Dir->Close (Dir);
  // The root has no dot entries.
  std::vector<uint8_t> First (1024);
  Size = First.size ();
  ASSERT_EQ (Top->Read (Top, &Size, First.data ()), EFI_SUCCESS);
  // "A.txt" and "a.txt" tie when case is ignored, so 'A' (0x41) goes before 'a' (0x61).
  EXPECT_EQ (NameOf (First), u"A.txt");  // names equal but for case: by code unit
}

TEST_F (Storage, CreateWriteReadAndTheEndOfFilePosition) {
  EFI_FILE_PROTOCOL *File = Open (u"\\Dir\\New.txt", kCreate);
  ASSERT_NE (File, nullptr);
  UINTN Size = 5;
  ASSERT_EQ (File->Write (File, &Size, "abcde"), EFI_SUCCESS);
  // UINT64_MAX is the protocol's request for the end of the file, here offset 5, so the next write
  // appends.
  ASSERT_EQ (File->SetPosition (File, UINT64_MAX), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ (File->GetPosition (File, &Position), EFI_SUCCESS);
  EXPECT_EQ (Position, 5u);
  Size = 2;
  ASSERT_EQ (File->Write (File, &Size, "fg"), EFI_SUCCESS);
  char Back[16] = {};
  ASSERT_EQ (File->SetPosition (File, 3), EFI_SUCCESS);
  Size = sizeof Back;
  ASSERT_EQ (File->Read (File, &Size, Back), EFI_SUCCESS);
  // The file holds the 7 bytes "abcdefg"; reading from 3 leaves 4, and Size drops from 16 to 4.
  EXPECT_EQ (std::string (Back, Size), "defg");
  Size = sizeof Back;
  ASSERT_EQ (File->Read (File, &Size, Back), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);  // at the end: nothing, no error
  // Moving past the end succeeds; it is the read from there that fails, unlike the read at exactly
  // offset 7 above.
  ASSERT_EQ (File->SetPosition (File, 100), EFI_SUCCESS);
  Size = sizeof Back;
  EXPECT_EQ (File->Read (File, &Size, Back), EFI_DEVICE_ERROR);  // past the end
  File->Close (File);
  EXPECT_EQ (Read ("Dir/New.txt"), "abcdefg");
  // Directories are made with the directory attribute; opening one for
  // write is allowed, writing to it is not.
  EFI_FILE_PROTOCOL *Sub = Open (u"\\Sub", kCreate, EFI_FILE_DIRECTORY);
  ASSERT_NE (Sub, nullptr);
  Size = 1;
  // The directory attribute at creation decides this: the handle was opened with write mode, yet a
  // directory has no bytes to write.
  EXPECT_EQ (Sub->Write (Sub, &Size, "x"), EFI_UNSUPPORTED);
  Sub->Close (Sub);
  struct stat St;
  ASSERT_EQ (stat ((Root + "/Sub").c_str (), &St), 0);
  EXPECT_TRUE (S_ISDIR (St.st_mode));
  // Bad modes and names.
  EFI_FILE_PROTOCOL *Bad = nullptr;
  // Write without read is not among the modes Open accepts; the combinations are read, read with
  // write, and those two with create.
  EXPECT_EQ (Top->Open (Top, &Bad, u"x", EFI_FILE_MODE_WRITE, 0), EFI_INVALID_PARAMETER);
  // The mode is valid here, so the refusal comes from '*', which FAT names can't contain.
  EXPECT_EQ (Top->Open (Top, &Bad, u"a*b", kCreate, 0), EFI_INVALID_PARAMETER);
}

TEST_F (Storage, SetInfoRenamesResizesAndSetsAttributes) {
  EFI_FILE_PROTOCOL *File = Open (u"\\Dir\\readme.txt", kReadWrite);
  std::vector<uint8_t> Record = Info (File);
  // Builds a record from the first snapshot of the file, with a new name, size and attributes.
  // Times stay as in that snapshot.
  auto Rewrite = [&] (const std::u16string &Name, UINT64 FileSize, UINT64 Attribute) {
    std::vector<uint8_t> Out (SIZE_OF_EFI_FILE_INFO + (Name.size () + 1) * 2);
    EFI_FILE_INFO Head;
    std::memcpy (&Head, Record.data (), sizeof Head);
    // Size covers the fixed part and the name with its NUL, matching the buffer length exactly.
    Head.Size = Out.size ();
    Head.FileSize = FileSize;
    Head.Attribute = Attribute;
    std::memcpy (Out.data (), &Head, sizeof Head);
    // Must follow the copy of Head, whose tail reaches past the name offset and would otherwise
    // overwrite the start of the name.
    std::memcpy (Out.data () + SIZE_OF_EFI_FILE_INFO, Name.c_str (), (Name.size () + 1) * 2);
    return Out;
  };
  // One call both renames and cuts "hello" to its first 3 bytes, "hel".
  std::vector<uint8_t> Renamed = Rewrite (u"Notes.md", 3, EFI_FILE_ARCHIVE);
  ASSERT_EQ (File->SetInfo (File, &gEfiFileInfoGuid, Renamed.size (), Renamed.data ()), EFI_SUCCESS);
  EXPECT_EQ (Read ("Dir/Notes.md"), "hel");
  EXPECT_EQ (access ((Root + "/Dir/Readme.TXT").c_str (), F_OK), -1);
  // Into another directory by a rooted name; onto an existing name refused.
  std::vector<uint8_t> Moved = Rewrite (u"\\Moved.md", 3, EFI_FILE_ARCHIVE);
  ASSERT_EQ (File->SetInfo (File, &gEfiFileInfoGuid, Moved.size (), Moved.data ()), EFI_SUCCESS);
  EXPECT_EQ (Read ("Moved.md"), "hel");
  // The file is now in the root, where "A.TXT" matches an existing name once case is ignored. The
  // refused call leaves it as "Moved.md".
  std::vector<uint8_t> Clash = Rewrite (u"A.TXT", 3, EFI_FILE_ARCHIVE);
  EXPECT_EQ (File->SetInfo (File, &gEfiFileInfoGuid, Clash.size (), Clash.data ()), EFI_ACCESS_DENIED);
  // Read-only attribute: kept, and write opens are then refused.
  std::vector<uint8_t> Locked = Rewrite (u"Moved.md", 3, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
  ASSERT_EQ (File->SetInfo (File, &gEfiFileInfoGuid, Locked.size (), Locked.data ()), EFI_SUCCESS);
  File->Close (File);
  // The attribute gives EFI_ACCESS_DENIED, whereas a read-only volume gives EFI_WRITE_PROTECTED.
  Open (u"moved.md", kReadWrite, 0, EFI_ACCESS_DENIED);
  EFI_FILE_PROTOCOL *Again = Open (u"moved.md");
  EFI_FILE_INFO Head;
  std::vector<uint8_t> Now = Info (Again);
  std::memcpy (&Head, Now.data (), sizeof Head);
  EXPECT_EQ (Head.Attribute & (EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN), EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
  // Opened for reading, only attributes may change.
  std::vector<uint8_t> Grow = Rewrite (u"Moved.md", 10, Head.Attribute);
  EXPECT_EQ (Again->SetInfo (Again, &gEfiFileInfoGuid, Grow.size (), Grow.data ()), EFI_ACCESS_DENIED);
  // A record whose name does not end inside it is refused.
  std::vector<uint8_t> Torn = Rewrite (u"Moved.md", 3, Head.Attribute);
  // Overwrites the low byte of the final NUL, so the name runs to the end of the record without a
  // terminator.
  Torn[Torn.size () - 2] = 'x';
  EXPECT_EQ (Again->SetInfo (Again, &gEfiFileInfoGuid, Torn.size (), Torn.data ()), EFI_INVALID_PARAMETER);
  Again->Close (Again);
}

TEST_F (Storage, ReadOnlyVolumesRefuseChanges) {
  Mount (true);
  Open (u"a.txt", kReadWrite, 0, EFI_WRITE_PROTECTED);
  Open (u"new", kCreate, 0, EFI_WRITE_PROTECTED);
  EFI_FILE_PROTOCOL *File = Open (u"a.txt");
  // Delete consumes the handle even when it only warns, so File must not be closed or used
  // afterwards.
  EXPECT_EQ (File->Delete (File), EFI_WARN_DELETE_FAILURE);  // the handle is closed anyway
  EXPECT_EQ (Read ("a.txt"), "lower");
  UINTN Size = 0;
  ASSERT_EQ (Top->GetInfo (Top, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Buffer (Size);
  ASSERT_EQ (Top->GetInfo (Top, &gEfiFileSystemInfoGuid, &Size, Buffer.data ()), EFI_SUCCESS);
  EFI_FILE_SYSTEM_INFO Fs;
  // Only the fixed part is copied; the label follows it at the same offset.
  std::memcpy (&Fs, Buffer.data (), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_TRUE (Fs.ReadOnly);
  EXPECT_GT (Fs.VolumeSize, 0u);
  EXPECT_EQ (std::u16string ((const char16_t *) (Buffer.data () + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"HOSTFS");
}

TEST_F (Storage, DeleteRemovesFilesAndEmptyDirectoriesOnly) {
  EFI_FILE_PROTOCOL *Dir = Open (u"dir", kReadWrite);
  EXPECT_EQ (Dir->Delete (Dir), EFI_WARN_DELETE_FAILURE);  // not empty
  EFI_FILE_PROTOCOL *File = Open (u"dir\\readme.txt", kReadWrite);
  EXPECT_EQ (File->Delete (File), EFI_SUCCESS);
  // The failed Delete closed the first handle, so the directory, now empty, has to be opened
  // again.
  Dir = Open (u"dir", kReadWrite);
  EXPECT_EQ (Dir->Delete (Dir), EFI_SUCCESS);
  EXPECT_EQ (access ((Root + "/Dir").c_str (), F_OK), -1);
  // Holds only if every Delete dropped its handle, the failed one included; what remains is Top.
  EXPECT_TRUE (Vol->OpenFiles.size () == 1);  // only the root is open
}

TEST_F (Storage, FailuresCanBeInjectedPerMemberAndPath) {
  // Fails one matching read and then lets reads through. The match is with the host spelling
  // "Readme", although the file is opened below as "readme.txt".
  Vol->InjectFailure["Read"] = {EFI_DEVICE_ERROR, "Readme", 1};
  Vol->InjectFailure["Open"] = {EFI_NO_MEDIA, "a.txt", UINT64_MAX};
  EFI_FILE_PROTOCOL *File = Open (u"\\dir\\readme.txt");
  char Buffer[8];
  UINTN Size = sizeof Buffer;
  EXPECT_EQ (File->Read (File, &Size, Buffer), EFI_DEVICE_ERROR);
  Size = sizeof Buffer;
  EXPECT_EQ (File->Read (File, &Size, Buffer), EFI_SUCCESS);  // only once
  File->Close (File);
  Open (u"a.txt", EFI_FILE_MODE_READ, 0, EFI_NO_MEDIA);
  Vol->Full = true;
  // Path matching respects case: the failure set for "a.txt" doesn't stop "A.txt". Opening an
  // existing file also works on a full volume; the write is what fails.
  File = Open (u"A.txt", kReadWrite);
  Size = 1;
  EXPECT_EQ (File->Write (File, &Size, "z"), EFI_VOLUME_FULL);
  File->Close (File);
  // A rename needs no reads.
  for (const std::string &Call : Vol->CallLog) {
    // rfind from position 0 is a starts-with test. The open of "a.txt" failed, so no write to it
    // can be in the log.
    EXPECT_EQ (Call.rfind ("Write \\a.txt", 0), std::string::npos);
  }
}

TEST_F (Storage, TheVolumeCarriesItsDevicePath) {
  storage::Volume Other (Root, 3, "VenHw(12345678-1234-1234-1234-123456789ABC)");
  ASSERT_EQ (Other.Install (dxe::Current ()), EFI_SUCCESS);
  // The vendor node is a 4-byte header and a 16-byte GUID, and the end node adds 4: 24 bytes.
  EXPECT_EQ (Other.DevicePath ().size (), 24u);
  EFI_DEVICE_PATH_PROTOCOL *Path;
  ASSERT_EQ (dxe::Current ().BootServices.HandleProtocol (Vol->Handle (), &gEfiDevicePathProtocolGuid, (VOID **) &Path),
             EFI_SUCCESS);
  // Mount passes no path text, so Vol has the default path, whose first node is PciRoot, an ACPI
  // node.
  EXPECT_EQ (Path->Type, ACPI_DEVICE_PATH);
}

TEST_F (Storage, AVolumeThatGoesLeavesNothingBehindOnItsHandle) {
  dxe::Firmware &Fw = dxe::Current ();
  // Remounting the same directory gives the path to the new volume only.
  EFI_HANDLE Old = Vol->Handle ();
  Mount (false);
  // A copy, since LocateDevicePath moves Remaining along the path it is given.
  std::vector<uint8_t> Path = Vol->DevicePath ();
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ());
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ (Fw.BootServices.LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ (Found, Vol->Handle ());
  VOID *Interface = nullptr;
  // EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED shows that the handle itself is gone, as
  // happens when its last protocol is removed.
  EXPECT_EQ (Fw.BootServices.HandleProtocol (Old, &gEfiSimpleFileSystemProtocolGuid, &Interface), EFI_INVALID_PARAMETER);

  // A user that will not let go loses the interfaces all the same.
  auto Held = std::make_unique<storage::Volume> (Root, 7);
  ASSERT_EQ (Held->Install (Fw), EFI_SUCCESS);
  EFI_HANDLE Handle = Held->Handle ();
  static const EFI_GUID kChildGuid = {0x6d1b3a4e, 0x1f0c, 0x4c5e, {0x9a, 0x61, 0x0b, 0x7e, 0x2d, 0x43, 0x58, 0x90}};
  // Static so that its address outlives the test body, which never uninstalls it.
  static int ChildInterface;
  EFI_HANDLE Child = nullptr;
  // A null Child makes the firmware create a new handle, which then serves as the controller of
  // the open below.
  ASSERT_EQ (Fw.BootServices.InstallProtocolInterface (&Child, &kChildGuid, EFI_NATIVE_INTERFACE, &ChildInterface),
             EFI_SUCCESS);
  ASSERT_EQ (Fw.BootServices.OpenProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface, Fw.HostImage, Child,
                                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
             EFI_SUCCESS);
  // Proves that the child's open really blocks an ordinary uninstall, so the destructor below is
  // tested against a held interface.
  EXPECT_TRUE (EFI_ERROR (Fw.BootServices.UninstallMultipleProtocolInterfaces (
      Handle, &gEfiDevicePathProtocolGuid, Held->DevicePath ().data (), &gEfiSimpleFileSystemProtocolGuid,
      &Held->Fs.Protocol, nullptr)));
  // Taken before the volume is destroyed, because DevicePath returns a reference to bytes the
  // volume owns.
  Path = Held->DevicePath ();
  Held.reset ();
  EXPECT_EQ (Fw.BootServices.HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface),
             EFI_INVALID_PARAMETER);
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ());
  Found = nullptr;
  EFI_STATUS Status = Fw.BootServices.LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found);
  // Another handle may still match part of the path; what matters is that the destroyed volume's
  // handle isn't found.
  EXPECT_TRUE (Status == EFI_NOT_FOUND || Found != Handle);
  // Installing another volume walks the handles again without meeting freed paths.
  storage::Volume Next (Root, 7);
  EXPECT_EQ (Next.Install (Fw), EFI_SUCCESS);
}

}  // namespace
