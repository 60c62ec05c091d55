// The file protocol over host directories.
#include "platform/storage/volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dxe/collation.h"
#include "platform/dxe/device_path_text.h"
#include "platform/dxe/services.h"
#include "platform/machine/utf8.h"

namespace storage {

namespace {

using machine::Utf8;

// The attribute bits are kept as hexadecimal text under this name: SetAttributes writes it and
// Attributes parses it.
constexpr const char *kAttributeName = "user.efi.attributes";
// Used to round PhysicalSize and reported as the volume's BlockSize, whatever block size the host
// itself uses.
constexpr UINT64 kBlockSize = 4096;
// Counted in UTF-16 units, not host bytes. Resolve applies it to each part of a path, ValidFatName
// to names about to be created.
constexpr size_t kMaximumName = 255;

// Decodes UTF-8 sequences of one to three bytes, so the bytes C3 A9 become 0x00E9. A byte that
// starts none of these, or a sequence cut short by the end of the text, gives one '?' and the loop
// moves on by a single byte, so it finishes on any input.
std::u16string Utf16 (const std::string &Text) {
  std::u16string Out;
  for (size_t At = 0; At < Text.size ();) {
    unsigned char C = static_cast<unsigned char> (Text[At]);
    if (C < 0x80) {
      Out.push_back (C);
      At += 1;
    } else if ((C & 0xE0) == 0xC0 && At + 1 < Text.size ()) {
      Out.push_back (static_cast<char16_t> (((C & 0x1F) << 6) | (Text[At + 1] & 0x3F)));
      At += 2;
    } else if ((C & 0xF0) == 0xE0 && At + 2 < Text.size ()) {
      Out.push_back (static_cast<char16_t> (((C & 0x0F) << 12) | ((Text[At + 1] & 0x3F) << 6) | (Text[At + 2] & 0x3F)));
      At += 3;
    } else {
      Out.push_back (u'?');
      At += 1;
    }
  }
  return Out;
}

// A caller's name, bounded so a missing terminator cannot run away.
bool ReadName (const CHAR16 *Name, std::u16string &Out) {
  // The terminator must be among the first 4096 units, so the longest accepted name has 4095. Out
  // is left untouched on failure.
  for (size_t Index = 0; Index < 4096; ++Index) {
    if (Name[Index] == 0) {
      Out.assign (Name, Index);
      return true;
    }
  }
  return false;
}

// An empty directory means the volume root. Leaving out the slash there keeps volume paths free of
// a leading '/', which ParentOf, Display and HostPath count on.
std::string Join (const std::string &Directory, const std::string &Name) {
  return Directory.empty () ? Name : Directory + "/" + Name;
}

// "a/b/c" gives "a/b", while "a" gives the empty string, which is the root. The root is its own
// parent here, so callers that must not climb past it test for that first.
std::string ParentOf (const std::string &Relative) {
  size_t Slash = Relative.find_last_of ('/');
  return Slash == std::string::npos ? "" : Relative.substr (0, Slash);
}

std::string BaseName (const std::string &Relative) {
  size_t Slash = Relative.find_last_of ('/');
  return Slash == std::string::npos ? Relative : Relative.substr (Slash + 1);
}

// The form used in CallLog and compared by Injected: "EFI/BOOT" becomes "\EFI\BOOT" and the root
// becomes a lone backslash.
std::string Display (const std::string &Relative) {
  std::string Out = "\\" + Relative;
  std::replace (Out.begin (), Out.end (), '/', '\\');
  return Out;
}

// Applied to names being created or renamed to. Names already on the host are opened without this
// check.
bool ValidFatName (const std::u16string &Name) {
  if (Name.empty () || Name.size () > kMaximumName) {
    return false;
  }
  for (char16_t C : Name) {
    if (C < 0x20 || std::u16string (u"\"*/:<>?|\\").find (C) != std::u16string::npos) {
      return false;
    }
  }
  return true;
}

// Converts in UTC. The additions undo the offsets of std::tm, whose years count from 1900 and
// whose months start at 0.
EFI_TIME TimeOf (const timespec &Stamp) {
  std::tm Parts{};
  time_t Seconds = Stamp.tv_sec;
  gmtime_r (&Seconds, &Parts);
  EFI_TIME T{};
  T.Year = static_cast<UINT16> (Parts.tm_year + 1900);
  T.Month = static_cast<UINT8> (Parts.tm_mon + 1);
  T.Day = static_cast<UINT8> (Parts.tm_mday);
  T.Hour = static_cast<UINT8> (Parts.tm_hour);
  T.Minute = static_cast<UINT8> (Parts.tm_min);
  T.Second = static_cast<UINT8> (Parts.tm_sec);
  T.Nanosecond = static_cast<UINT32> (Stamp.tv_nsec);
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

// Only the date is looked at. SetFileInfo takes a record with an all-zero date as a request to
// leave that time alone.
bool TimeIsSet (const EFI_TIME &T) {
  return T.Year != 0 || T.Month != 0 || T.Day != 0;
}

// The reverse of TimeOf: the fields are read as UTC and T.TimeZone is not consulted. The remainder
// keeps the nanoseconds below one second, the range utimensat accepts.
timespec StampOf (const EFI_TIME &T) {
  std::tm Parts{};
  Parts.tm_year = T.Year - 1900;
  Parts.tm_mon = T.Month - 1;
  Parts.tm_mday = T.Day;
  Parts.tm_hour = T.Hour;
  Parts.tm_min = T.Minute;
  Parts.tm_sec = T.Second;
  return timespec{timegm (&Parts), static_cast<long> (T.Nanosecond % 1000000000u)};
}

// The protocol pointers given out are addresses of FileHandle::Protocol, so this cast holds only
// while Protocol stays at the very start of FileHandle.
FileHandle *Of (EFI_FILE_PROTOCOL *This) {
  return reinterpret_cast<FileHandle *> (This);
}

// Directory entries by host name, without the attribute sidecar files,
// ordered by their folded names.
std::vector<std::string> List (const std::string &HostDirectory) {
  std::vector<std::string> Names;
  DIR *D = opendir (HostDirectory.c_str ());
  // A directory that cannot be opened looks the same to callers as an empty one.
  if (D == nullptr) {
    return Names;
  }
  while (dirent *E = readdir (D)) {
    std::string Name = E->d_name;
    // FileRead makes its own records for these two, so listing them here would show them twice.
    if (Name != "." && Name != "..") {
      Names.push_back (Name);
    }
  }
  closedir (D);
  // readdir promises no order, so sorting makes directory reads repeatable. A name that is a
  // prefix of another comes first, and names equal after folding fall back to their host bytes,
  // which puts "A" before "a".
  std::sort (Names.begin (), Names.end (), [] (const std::string &A, const std::string &B) {
    std::u16string X = Utf16 (A), Y = Utf16 (B);
    for (size_t I = 0; I < X.size () && I < Y.size (); ++I) {
      char16_t P = dxe::FoldUpper (X[I]), Q = dxe::FoldUpper (Y[I]);
      if (P != Q) {
        return P < Q;
      }
    }
    return X.size () != Y.size () ? X.size () < Y.size () : A < B;
  });
  return Names;
}

// Builds the fixed part of EFI_FILE_INFO followed by the name. Name is passed apart from Relative
// so that "." and ".." can carry the details of the directory they stand for.
std::vector<uint8_t> InfoRecord (const Volume &V, const FileHandle &File, const std::string &Relative,
                                 const std::u16string &Name) {
  struct stat St{};
  stat (V.HostPath (Relative).c_str (), &St);
  // The extra unit is the terminator: "a.txt" adds (5 + 1) * 2 = 12 bytes to the fixed part.
  std::vector<uint8_t> Record (SIZE_OF_EFI_FILE_INFO + (Name.size () + 1) * 2, 0);
  EFI_FILE_INFO Info{};
  Info.Size = Record.size ();
  bool Directory = S_ISDIR (St.st_mode);
  Info.FileSize = Directory ? 0 : static_cast<UINT64> (St.st_size);
  // Rounds up to whole blocks: 1 byte gives 4096, 4097 bytes give 8192 and an empty file stays at
  // 0.
  Info.PhysicalSize = (Info.FileSize + kBlockSize - 1) / kBlockSize * kBlockSize;
  // The POSIX stat record has no creation time, so the time of the last status change is given
  // instead.
  Info.CreateTime = TimeOf (St.st_ctim);
  Info.LastAccessTime = TimeOf (St.st_atim);
  Info.ModificationTime = TimeOf (St.st_mtim);
  Info.Attribute = V.Attributes (Relative);
  std::memcpy (Record.data (), &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy (Record.data () + SIZE_OF_EFI_FILE_INFO, Name.c_str (), (Name.size () + 1) * 2);
  return Record;
}

// Callers may ask for the size first: a short buffer gets the needed size back with
// EFI_BUFFER_TOO_SMALL. The null test comes after that, so a query with size 0 and no buffer
// works.
EFI_STATUS GiveRecord (const std::vector<uint8_t> &Record, UINTN *BufferSize, VOID *Buffer) {
  if (*BufferSize < Record.size ()) {
    *BufferSize = Record.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy (Buffer, Record.data (), Record.size ());
  *BufferSize = Record.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpen (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                            UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI FileClose (EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileDelete (EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileRead (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWrite (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
EFI_STATUS EFIAPI FileGetPosition (EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPosition (EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileSetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize, const VOID *Buffer);
EFI_STATUS EFIAPI FileFlush (EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileOpenEx (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                              UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileReadEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileWriteEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileFlushEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

EFI_STATUS EFIAPI OpenVolume (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Install publishes the address of Fs.Protocol, so the cast needs Protocol to be the first
  // member of FileSystem. Owner then leads back to the volume.
  Volume *V = reinterpret_cast<Volume::FileSystem *> (This)->Owner;
  // Logged before the injected failure is looked up, so a call that is made to fail still shows in
  // CallLog.
  V->CallLog.push_back ("OpenVolume");
  if (auto Status = V->Injected ("OpenVolume", "")) {
    return *Status;
  }
  *Root = &V->NewHandle ("", true, EFI_FILE_MODE_READ | (V->ReadOnly ? 0 : EFI_FILE_MODE_WRITE))->Protocol;
  return EFI_SUCCESS;
}

// Checks the arguments, resolves the name, creates the entry if asked to, then makes a handle.
// Calls refused for bad arguments are not logged, and a path that does not resolve returns before
// Injected is asked, so it uses up no planned failure.
EFI_STATUS EFIAPI FileOpen (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                            UINT64 OpenMode, UINT64 Attributes) {
  FileHandle *From = Of (This);
  Volume &V = *From->Owner;
  std::u16string Name;
  if (NewHandle == nullptr || FileName == nullptr || !ReadName (FileName, Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // Only read, read with write, and read with write and create are accepted. Create without write,
  // or write without read, is refused.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  V.CallLog.push_back ("Open " + Utf8 (Name));
  bool Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Writing && V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  std::string Found, Parent, Last;
  bool Exists = false;
  EFI_STATUS Status = V.Resolve (*From, Name, Found, Exists, Parent, Last);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Found is empty both for a missing entry and for the root. For a missing entry the join gives
  // the path it would have; for the root Parent and Last are empty too, so the join gives the root
  // again.
  if (auto Injected = V.Injected ("Open", Found.empty () ? Join (Parent, Last) : Found)) {
    return *Injected;
  }
  if (!Exists) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
      return EFI_NOT_FOUND;
    }
    if (!ValidFatName (Utf16 (Last))) {
      return EFI_INVALID_PARAMETER;
    }
    // Full is a switch on the volume, independent of the host's real free space. FileWrite and the
    // reported FreeSpace follow it as well.
    if (V.Full) {
      return EFI_VOLUME_FULL;
    }
    Found = Join (Parent, Last);
    std::string Host = V.HostPath (Found);
    bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
    // O_EXCL makes the open fail if the entry has appeared on the host since Resolve looked. For a
    // file Result is a descriptor, closed below because handles keep a path rather than a
    // descriptor; for a directory it is just mkdir's 0.
    int Result = Directory ? mkdir (Host.c_str (), 0755) : open (Host.c_str (), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (Result < 0) {
      return errno == ENOSPC ? EFI_VOLUME_FULL : EFI_ACCESS_DENIED;
    }
    if (!Directory) {
      close (Result);
    }
    // The directory bit is not stored, since Attributes takes it from the host's file type. New
    // files start with the archive bit set.
    V.SetAttributes (Found, (Attributes & ~EFI_FILE_DIRECTORY) | (Directory ? 0 : EFI_FILE_ARCHIVE));
  }
  struct stat St{};
  if (stat (V.HostPath (Found).c_str (), &St) != 0) {
    return EFI_NOT_FOUND;
  }
  bool Directory = S_ISDIR (St.st_mode);
  // Exists still holds the answer from before creation, so a file just created with the read only
  // attribute can be written through this first handle. Later opens for writing are refused.
  if (Writing && Exists && (V.Attributes (Found) & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  *NewHandle = &V.NewHandle (Found, Directory, OpenMode & ~EFI_FILE_MODE_CREATE)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose (EFI_FILE_PROTOCOL *This) {
  FileHandle *File = Of (This);
  // The log line has to come first, because Forget frees File and its path.
  File->Owner->CallLog.push_back ("Close " + Display (File->Path));
  File->Owner->Forget (File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete (EFI_FILE_PROTOCOL *This) {
  FileHandle *File = Of (This);
  Volume &V = *File->Owner;
  V.CallLog.push_back ("Delete " + Display (File->Path));
  // The handle is closed whatever happens.
  std::string Path = File->Path;
  // Copied, like Path, because Forget frees File before these values are used.
  bool Directory = File->Directory;
  bool Writable = (File->Mode & EFI_FILE_MODE_WRITE) != 0;
  V.Forget (File);
  if (auto Injected = V.Injected ("Delete", Path)) {
    return *Injected;
  }
  // These outcomes are a warning code, which EFI_ERROR does not count as an error, so callers have
  // to compare the status itself.
  if (Path.empty () || V.ReadOnly || !Writable) {
    return EFI_WARN_DELETE_FAILURE;
  }
  std::string Host = V.HostPath (Path);
  // rmdir removes only empty directories, so one with entries ends in the warning below.
  int Result = Directory ? rmdir (Host.c_str ()) : unlink (Host.c_str ());
  if (Result != 0) {
    return EFI_WARN_DELETE_FAILURE;
  }
  // The host entry is gone by now. What matters here is dropping its AttributeFallback entry,
  // which a later file of the same path would otherwise inherit.
  V.SetAttributes (Path, 0);
  return EFI_SUCCESS;
}

// Reads bytes from a file or one EFI_FILE_INFO record from a directory. Files advance Position and
// directories advance DirectoryIndex, in both cases only when the read succeeds.
EFI_STATUS EFIAPI FileRead (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FileHandle *File = Of (This);
  Volume &V = *File->Owner;
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  V.CallLog.push_back ("Read " + Display (File->Path) + " " + std::to_string (*BufferSize));
  if (auto Injected = V.Injected ("Read", File->Path)) {
    return *Injected;
  }
  if (File->Directory) {
    // Every directory but the root starts with "." and "..".
    // One listing per pass: reading it again for every entry made a walk
    // of a large directory quadratic.
    if (File->DirectoryIndex == 0 || File->Listing.empty ()) {
      // A listing with entries is kept until the index returns to 0, so entries added on the host
      // during a pass appear only after a rewind.
      File->Listing = List (V.HostPath (File->Path));
    }
    const std::vector<std::string> &Names = File->Listing;
    // In a subdirectory with three names, index 0 is ".", 1 is "..", 2 to 4 are the names and 5 is
    // the end. In the root the names start at index 0.
    size_t Dots = File->Path.empty () ? 0 : 2;
    if (File->DirectoryIndex >= Dots + Names.size ()) {
      *BufferSize = 0;
      // Success with a size of 0 is how the end of the directory is told.
      return EFI_SUCCESS;
    }
    std::vector<uint8_t> Record;
    if (File->DirectoryIndex < Dots) {
      std::string Target = File->DirectoryIndex == 0 ? File->Path : ParentOf (File->Path);
      Record = InfoRecord (V, *File, Target, File->DirectoryIndex == 0 ? u"." : u"..");
    } else {
      const std::string &Name = Names[File->DirectoryIndex - Dots];
      Record = InfoRecord (V, *File, Join (File->Path, Name), Utf16 (Name));
    }
    EFI_STATUS Status = GiveRecord (Record, BufferSize, Buffer);
    // When the buffer was too small the index stays put, so the caller's retry with a larger
    // buffer gets the same entry.
    if (Status == EFI_SUCCESS) {
      ++File->DirectoryIndex;
    }
    return Status;
  }
  // The file is opened afresh by path for each read, so a path changed by a rename takes effect at
  // once and no descriptor stays open between calls.
  int Fd = open (V.HostPath (File->Path).c_str (), O_RDONLY);
  if (Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  struct stat St{};
  fstat (Fd, &St);
  // A position exactly at the end is allowed and reads 0 bytes. Only one past the end is an error.
  if (File->Position > static_cast<UINT64> (St.st_size)) {
    close (Fd);
    return EFI_DEVICE_ERROR;
  }
  ssize_t Count = pread (Fd, Buffer, *BufferSize, static_cast<off_t> (File->Position));
  close (Fd);
  if (Count < 0) {
    return EFI_DEVICE_ERROR;
  }
  *BufferSize = static_cast<UINTN> (Count);
  File->Position += static_cast<UINT64> (Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FileHandle *File = Of (This);
  Volume &V = *File->Owner;
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  V.CallLog.push_back ("Write " + Display (File->Path) + " " + std::to_string (*BufferSize));
  // The checks run from the kind of handle to the volume to the open mode, and this order decides
  // which status is returned when several apply. A planned failure is used up only by a write that
  // passes them all.
  if (File->Directory) {
    return EFI_UNSUPPORTED;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((File->Mode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (auto Injected = V.Injected ("Write", File->Path)) {
    *BufferSize = 0;
    return *Injected;
  }
  // A write of no bytes still succeeds on a full volume.
  if (V.Full && *BufferSize != 0) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  int Fd = open (V.HostPath (File->Path).c_str (), O_WRONLY);
  if (Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  // Writing past the end makes the file longer, and the host fills the gap with zeros. The host
  // may accept fewer bytes than asked; the real count goes back through BufferSize.
  ssize_t Count = pwrite (Fd, Buffer, *BufferSize, static_cast<off_t> (File->Position));
  // Saved before close, which may overwrite errno.
  int Error = errno;
  close (Fd);
  if (Count < 0) {
    *BufferSize = 0;
    return Error == ENOSPC ? EFI_VOLUME_FULL : EFI_DEVICE_ERROR;
  }
  *BufferSize = static_cast<UINTN> (Count);
  File->Position += static_cast<UINT64> (Count);
  // Marks the file as changed since the archive bit was last cleared, keeping its other
  // attributes.
  V.SetAttributes (File->Path, V.Attributes (File->Path) | EFI_FILE_ARCHIVE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition (EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FileHandle *File = Of (This);
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A directory handle moves by entry index, so it has no byte position to report.
  if (File->Directory) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition (EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FileHandle *File = Of (This);
  if (File->Directory) {
    // Directories can only be rewound.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    // Index 0 also makes the next FileRead list the directory again.
    File->DirectoryIndex = 0;
    return EFI_SUCCESS;
  }
  // The largest value is a request for the end of the file, taken from its size at this moment.
  // Later growth does not move the position.
  if (Position == UINT64_MAX) {
    struct stat St{};
    if (stat (File->Owner->HostPath (File->Path).c_str (), &St) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = static_cast<UINT64> (St.st_size);
  }
  // Not checked against the file size: past the end, FileRead fails and FileWrite extends the
  // file.
  File->Position = Position;
  return EFI_SUCCESS;
}

// Chooses the record by GUID, and all three kinds leave through GiveRecord, so they share its way
// of asking for the size. Unlike FileSetInfo it adds nothing to CallLog.
EFI_STATUS EFIAPI FileGetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  FileHandle *File = Of (This);
  Volume &V = *File->Owner;
  if (Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (auto Injected = V.Injected ("GetInfo", File->Path)) {
    return *Injected;
  }
  if (dxe::SameGuid (*Type, gEfiFileInfoGuid)) {
    return GiveRecord (InfoRecord (V, *File, File->Path, Utf16 (BaseName (File->Path))), BufferSize, Buffer);
  }
  if (dxe::SameGuid (*Type, gEfiFileSystemInfoGuid)) {
    std::vector<uint8_t> Record (SIZE_OF_EFI_FILE_SYSTEM_INFO + (V.Label.size () + 1) * 2, 0);
    EFI_FILE_SYSTEM_INFO Info{};
    struct statvfs Vfs{};
    statvfs (V.HostPath ("").c_str (), &Vfs);
    Info.Size = Record.size ();
    Info.ReadOnly = V.ReadOnly ? TRUE : FALSE;
    // statvfs counts blocks in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. f_bavail
    // below leaves out blocks that the host reserves for privileged users.
    Info.VolumeSize = static_cast<UINT64> (Vfs.f_blocks) * Vfs.f_frsize;
    Info.FreeSpace = V.Full ? 0 : static_cast<UINT64> (Vfs.f_bavail) * Vfs.f_frsize;
    Info.BlockSize = static_cast<UINT32> (kBlockSize);
    std::memcpy (Record.data (), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy (Record.data () + SIZE_OF_EFI_FILE_SYSTEM_INFO, V.Label.c_str (), (V.Label.size () + 1) * 2);
    return GiveRecord (Record, BufferSize, Buffer);
  }
  if (dxe::SameGuid (*Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    // Just the label and its terminator, so an empty label gives a record of 2 bytes.
    std::vector<uint8_t> Record ((V.Label.size () + 1) * 2);
    std::memcpy (Record.data (), V.Label.c_str (), Record.size ());
    return GiveRecord (Record, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// Checks the record and the handle's rights, then changes size, name, times and attributes in that
// order. The order matters: resizing alters the modification time, and the last two steps use
// File.Path as the rename leaves it.
EFI_STATUS SetFileInfo (FileHandle &File, UINTN BufferSize, const VOID *Buffer) {
  Volume &V = *File.Owner;
  // The smallest record is the fixed part and a name that is only its 2 byte terminator.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + 2) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_FILE_INFO Info;
  // Only the fixed part is copied, and by memcpy, so Buffer need not be aligned. The name is read
  // from the bytes behind it.
  std::memcpy (&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
  if (Info.Size < SIZE_OF_EFI_FILE_INFO + 2 || Info.Size > BufferSize || (Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The name must end inside the record.
  std::u16string Name;
  const uint8_t *Bytes = static_cast<const uint8_t *> (Buffer);
  bool Ended = false;
  // Testing At + 1 keeps both bytes of a unit inside Info.Size, so an odd last byte is never
  // paired with one beyond the record.
  for (size_t At = SIZE_OF_EFI_FILE_INFO; At + 1 < Info.Size; At += 2) {
    char16_t C = static_cast<char16_t> (Bytes[At] | (Bytes[At + 1] << 8));
    if (C == 0) {
      Ended = true;
      break;
    }
    Name.push_back (C);
  }
  if (!Ended) {
    return EFI_INVALID_PARAMETER;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (File.Path.empty ()) {
    // The root has no name, size or place to change.
    return Name.empty () ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  UINT64 Old = V.Attributes (File.Path);
  bool Writable = (File.Mode & EFI_FILE_MODE_WRITE) != 0;
  // The exclusive or leaves the bits that differ. Old has its directory bit from the host, so a
  // file cannot be turned into a directory or the other way round.
  if (((Info.Attribute ^ Old) & EFI_FILE_DIRECTORY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  struct stat St{};
  stat (V.HostPath (File.Path).c_str (), &St);
  // FileSize is ignored for directories, for which InfoRecord reports 0.
  bool Resize = !File.Directory && Info.FileSize != static_cast<UINT64> (St.st_size);
  std::u16string Current = Utf16 (BaseName (File.Path));
  bool Rename = Name != Current;
  // A file opened for reading may change its attributes, nothing else.
  if (!Writable && (Resize || Rename)) {
    return EFI_ACCESS_DENIED;
  }
  if (Resize) {
    if (File.Directory) {
      return EFI_ACCESS_DENIED;
    }
    // Works in both directions: a larger size extends the file with zeros.
    if (truncate (V.HostPath (File.Path).c_str (), static_cast<off_t> (Info.FileSize)) != 0) {
      return EFI_DEVICE_ERROR;
    }
  }
  if (Rename) {
    // A name with backslashes is a path: from the root when it starts with
    // one, else from the file's directory.
    FileHandle Here{};
    // Here is a temporary starting point for Resolve. It is not in OpenFiles and never leaves this
    // function.
    Here.Owner = &V;
    Here.Path = ParentOf (File.Path);
    Here.Directory = true;
    std::string Found, Parent, Last;
    bool Exists = false;
    EFI_STATUS Status = V.Resolve (Here, Name, Found, Exists, Parent, Last);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    bool SameFile = Exists && Found == File.Path;
    // POSIX rename would silently replace a file at the target, so another existing entry is
    // refused beforehand.
    if (Exists && !SameFile) {
      return EFI_ACCESS_DENIED;
    }
    if (!ValidFatName (Utf16 (Last))) {
      return EFI_INVALID_PARAMETER;
    }
    std::string Target = Join (Parent, Last);
    if (std::rename (V.HostPath (File.Path).c_str (), V.HostPath (Target).c_str ()) != 0) {
      return EFI_ACCESS_DENIED;
    }
    // Open handles below a renamed directory follow it.
    std::string Prefix = File.Path + "/";
    // File itself is among these handles, and the steps after the rename rely on its new path. The
    // slash at the end of Prefix keeps siblings out: renaming "a" to "b" turns "a/x" into "b/x"
    // but leaves "ab/x" alone.
    for (FileHandle *Open : V.OpenFiles) {
      if (Open->Path == File.Path) {
        Open->Path = Target;
      } else if (Open->Path.rfind (Prefix, 0) == 0) {
        Open->Path = Target + "/" + Open->Path.substr (Prefix.size ());
      }
    }
  }
  if (TimeIsSet (Info.LastAccessTime) || TimeIsSet (Info.ModificationTime)) {
    // Slot 0 is the access time and slot 1 the modification time. UTIME_OMIT leaves a slot's time
    // as it is, so each can be set without the other. CreateTime is not applied.
    timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (TimeIsSet (Info.LastAccessTime)) {
      Times[0] = StampOf (Info.LastAccessTime);
    }
    if (TimeIsSet (Info.ModificationTime)) {
      Times[1] = StampOf (Info.ModificationTime);
    }
    utimensat (AT_FDCWD, V.HostPath (File.Path).c_str (), Times, 0);
  }
  V.SetAttributes (File.Path, Info.Attribute & ~EFI_FILE_DIRECTORY);
  return EFI_SUCCESS;
}

// File information goes to SetFileInfo. The two other types both end in setting the volume label
// and differ only in where its text starts.
EFI_STATUS EFIAPI FileSetInfo (EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize, const VOID *Buffer) {
  FileHandle *File = Of (This);
  Volume &V = *File->Owner;
  if (Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  V.CallLog.push_back ("SetInfo " + Display (File->Path));
  if (auto Injected = V.Injected ("SetInfo", File->Path)) {
    return *Injected;
  }
  if (dxe::SameGuid (*Type, gEfiFileInfoGuid)) {
    return SetFileInfo (*File, BufferSize, Buffer);
  }
  std::u16string Label;
  const uint8_t *Bytes = static_cast<const uint8_t *> (Buffer);
  size_t From;
  if (dxe::SameGuid (*Type, gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + 2) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // The fields before the label, such as sizes and the read only flag, are not read.
    From = SIZE_OF_EFI_FILE_SYSTEM_INFO;
  } else if (dxe::SameGuid (*Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    From = 0;
  } else {
    return EFI_UNSUPPORTED;
  }
  bool Ended = false;
  for (size_t At = From; At + 1 < BufferSize; At += 2) {
    char16_t C = static_cast<char16_t> (Bytes[At] | (Bytes[At + 1] << 8));
    if (C == 0) {
      Ended = true;
      break;
    }
    Label.push_back (C);
  }
  if (!Ended) {
    // The label is stored only once its terminator has been found within BufferSize, so a cut off
    // text changes nothing.
    return EFI_BAD_BUFFER_SIZE;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  V.Label = Label;
  return EFI_SUCCESS;
}

// FileWrite hands its data to the host before it returns, so nothing is buffered here to write
// out. The call only checks the volume and the handle's mode.
EFI_STATUS EFIAPI FileFlush (EFI_FILE_PROTOCOL *This) {
  FileHandle *File = Of (This);
  File->Owner->CallLog.push_back ("Flush " + Display (File->Path));
  if (auto Injected = File->Owner->Injected ("Flush", File->Path)) {
    return *Injected;
  }
  if (File->Owner->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  return (File->Mode & EFI_FILE_MODE_WRITE) != 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// The asynchronous forms complete at once and signal the token's event.
EFI_STATUS Complete (EFI_FILE_IO_TOKEN *Token, EFI_STATUS Status) {
  // Stored before the event is signalled, because whoever waits on it may read the token at once.
  // The return value only says that the request was taken; the result of the operation itself is
  // in Token->Status.
  Token->Status = Status;
  if (Token->Event != nullptr) {
    dxe::Current ().BootServices.SignalEvent (Token->Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpenEx (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                              UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Complete (Token, FileOpen (This, NewHandle, FileName, OpenMode, Attributes));
}

EFI_STATUS EFIAPI FileReadEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The token's BufferSize serves as both input and output, so it holds the count actually read by
  // the time the event is signalled.
  return Complete (Token, FileRead (This, &Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileWriteEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Complete (Token, FileWrite (This, &Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileFlushEx (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Complete (Token, FileFlush (This));
}

}  // namespace

Volume::Volume (std::string RootDirectory, unsigned Index, std::string DevicePathText, bool IsReadOnly)
    : ReadOnly (IsReadOnly), Root (std::move (RootDirectory)) {
  Fs.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Fs.Protocol.OpenVolume = OpenVolume;
  // The way back from the published protocol to this volume, used by OpenVolume.
  Fs.Owner = this;
  // The default path contains Index twice, which gives volumes with different indexes different
  // paths: index 1 yields Sata(0x1,...) and a partition GUID beginning 5A5A0001.
  if (DevicePathText.empty ()) {
    char Text[200];
    std::snprintf (Text, sizeof Text,
                   "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x%X,0xFFFF,0x0)/"
                   "HD(1,GPT,%08X-0000-4000-8000-00000000F5F5,0x800,0x100000)",
                   Index, 0x5A5A0000u + Index);
    DevicePathText = Text;
  }
  auto Parsed = dxe::PathFromText (DevicePathText);
  if (Parsed) {
    Path = *Parsed;
  } else {
    // Text that does not parse leaves a path of just the end node, whose length of 4 is stored low
    // byte first.
    Path = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  }
}

Volume::~Volume () {
  dxe::Firmware &Fw = dxe::Current ();
  // The handle means something only in the firmware generation it was installed in. After a change
  // of generation there is nothing of this volume to uninstall.
  if (VolumeHandle != nullptr && Fw.Generation == InstalledIn) {
    // Users are asked to let go first; one that will not cannot keep
    // interfaces that are about to be freed.
    if (EFI_ERROR (Fw.BootServices.UninstallMultipleProtocolInterfaces (
            VolumeHandle, &gEfiDevicePathProtocolGuid, Path.data (), &gEfiSimpleFileSystemProtocolGuid, &Fs.Protocol,
            nullptr))) {
      Fw.Withdraw (VolumeHandle, gEfiSimpleFileSystemProtocolGuid, &Fs.Protocol);
      Fw.Withdraw (VolumeHandle, gEfiDevicePathProtocolGuid, Path.data ());
    }
  }
  // Handles that were never closed are freed here. Forget is not used because it erases from the
  // set being walked.
  for (FileHandle *File : OpenFiles) {
    delete File;
  }
}

// The firmware is given pointers into this object, to Path's bytes and Fs.Protocol, so the volume
// must not move and Path must not change while installed. Generation is noted for the destructor's
// check.
EFI_STATUS Volume::Install (dxe::Firmware &Fw) {
  InstalledIn = Fw.Generation;
  return Fw.BootServices.InstallMultipleProtocolInterfaces (&VolumeHandle, &gEfiDevicePathProtocolGuid, Path.data (),
                                                            &gEfiSimpleFileSystemProtocolGuid, &Fs.Protocol, nullptr);
}

std::string Volume::HostPath (const std::string &Relative) const {
  return Relative.empty () ? Root : Root + "/" + Relative;
}

// Returns the status a call should fail with, or nothing to let it proceed. Calls that miss the
// path filter use up neither counter; matching ones use Skip first, then Count. With Skip 2 and
// Count 1, the third matching call fails and the fourth goes through.
std::optional<EFI_STATUS> Volume::Injected (const char *Member, const std::string &Relative) {
  auto It = InjectFailure.find (Member);
  if (It == InjectFailure.end () || It->second.Count == 0) {
    return std::nullopt;
  }
  const Failure &F = It->second;
  // The comparison uses the Display form, with backslashes. Without ExactPath any part of the path
  // may match, and an empty PathContains matches every path.
  if (F.ExactPath ? Display (Relative) != F.PathContains
                  : !F.PathContains.empty () && Display (Relative).find (F.PathContains) == std::string::npos) {
    return std::nullopt;
  }
  if (It->second.Skip != 0) {
    --It->second.Skip;
    return std::nullopt;
  }
  --It->second.Count;
  return It->second.Status;
}

// Walks Name from the handle's directory.  Found is the host path when the
// whole name exists; otherwise Parent is the existing directory it ends in
// and LastName the missing final part.
EFI_STATUS Volume::Resolve (const FileHandle &From, const std::u16string &Name, std::string &Found, bool &Exists,
                            std::string &Parent, std::string &LastName) const {
  // A name opened from a file's handle starts in the directory that holds the file.
  std::string Directory = From.Directory ? From.Path : ParentOf (From.Path);
  size_t At = 0;
  if (!Name.empty () && Name[0] == u'\\') {
    Directory.clear ();
    At = 1;
  }
  std::vector<std::u16string> Parts;
  // At may equal the size after a final backslash; substr then gives an empty part. Empty parts
  // are dropped, so "\a\\b\" resolves like "\a\b".
  while (At <= Name.size ()) {
    size_t Slash = Name.find (u'\\', At);
    std::u16string Part = Name.substr (At, Slash == std::u16string::npos ? std::u16string::npos : Slash - At);
    if (!Part.empty ()) {
      if (Part.size () > kMaximumName) {
        return EFI_INVALID_PARAMETER;
      }
      Parts.push_back (Part);
    }
    if (Slash == std::u16string::npos) {
      break;
    }
    At = Slash + 1;
  }
  std::string Current = Directory;
  for (size_t Index = 0; Index < Parts.size (); ++Index) {
    const std::u16string &Part = Parts[Index];
    bool Final = Index + 1 == Parts.size ();
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      // Without this test ".." at the root would quietly stay there, as ParentOf gives the root
      // for the root.
      if (Current.empty ()) {
        return EFI_NOT_FOUND;
      }
      Current = ParentOf (Current);
      continue;
    }
    struct stat St{};
    // Each step needs a directory to look in, so a path that goes on below a file is reported as
    // not found.
    if (stat (HostPath (Current).c_str (), &St) != 0 || !S_ISDIR (St.st_mode)) {
      return EFI_NOT_FOUND;
    }
    // The host name that matches without regard to case; an exact match
    // wins where several differ only in case.
    std::string Match;
    struct stat Exact{};
    std::string ExactName = Utf8 (Part);
    if (lstat (HostPath (Join (Current, ExactName)).c_str (), &Exact) == 0) {
      Match = ExactName;  // the exact name wins; no listing needed
    }
    // The empty vector skips the loop when the exact name was there. List is sorted, so among
    // names differing only in case the same one is chosen each time.
    for (const std::string &Entry : Match.empty () ? List (HostPath (Current)) : std::vector<std::string> ()) {
      std::u16string Wide = Utf16 (Entry);
      if (Wide == Part) {
        Match = Entry;
        break;
      }
      if (Match.empty () && dxe::SameFolded (Wide, Part)) {
        Match = Entry;
      }
    }
    if (Match.empty ()) {
      // Only the last part may be missing. FileOpen therefore creates a single entry and never the
      // directories above it.
      if (!Final) {
        return EFI_NOT_FOUND;
      }
      Exists = false;
      Parent = Current;
      LastName = Utf8 (Part);
      Found.clear ();
      return EFI_SUCCESS;
    }
    Current = Join (Current, Match);
  }
  // An empty name, or one made only of dots, also ends here with the directory the walk reached.
  Exists = true;
  Found = Current;
  Parent = ParentOf (Current);
  LastName = BaseName (Current);
  return EFI_SUCCESS;
}

// The extended attribute comes first, then the value kept in memory, then the archive bit as the
// default for files. An entry that stat cannot find gives 0.
UINT64 Volume::Attributes (const std::string &Relative) const {
  std::string Host = HostPath (Relative);
  struct stat St{};
  if (stat (Host.c_str (), &St) != 0) {
    return 0;
  }
  UINT64 Stored = 0;
  // getxattr adds no terminator. The zeroed array with one byte held back makes sure strtoull
  // finds one.
  char Text[32] = {};
  ssize_t Count = getxattr (Host.c_str (), kAttributeName, Text, sizeof Text - 1);
  if (Count > 0) {
    Stored = std::strtoull (Text, nullptr, 16);
  } else if (auto It = AttributeFallback.find (Relative); It != AttributeFallback.end ()) {
    Stored = It->second;
  } else if (!S_ISDIR (St.st_mode)) {
    Stored = EFI_FILE_ARCHIVE;
  }
  // A host file without owner write permission counts as read only, whatever has been stored.
  if ((St.st_mode & S_IWUSR) == 0) {
    Stored |= EFI_FILE_READ_ONLY;
  }
  // The directory bit comes from the host alone; a stored one is masked off.
  return (Stored & (EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY)) | (S_ISDIR (St.st_mode) ? EFI_FILE_DIRECTORY : 0);
}

bool Volume::SetAttributes (const std::string &Relative, UINT64 Attributes) {
  std::string Host = HostPath (Relative);
  // Dropped first, so a value kept in memory by an earlier call cannot outlive the new one.
  AttributeFallback.erase (Relative);
  if (Attributes == 0) {
    removexattr (Host.c_str (), kAttributeName);
    return true;
  }
  char Text[32];
  // The bits 0x21 are stored as the two characters "21". Length leaves out the terminator, which
  // Attributes supplies itself.
  int Length = std::snprintf (Text, sizeof Text, "%llx", static_cast<unsigned long long> (Attributes));
  if (setxattr (Host.c_str (), kAttributeName, Text, static_cast<size_t> (Length), 0) != 0) {
    // Where the host refuses the extended attribute, the value is held in memory and lasts only as
    // long as this Volume.
    AttributeFallback[Relative] = Attributes;
  }
  return true;
}

// The volume owns the new handle through OpenFiles. It is freed by Forget, on close or delete, or
// else by the destructor.
FileHandle *Volume::NewHandle (const std::string &Relative, bool Directory, UINT64 Mode) {
  auto *File = new FileHandle{};
  // The initialisers are matched by position, so they must keep the member order of
  // EFI_FILE_PROTOCOL. Revision 2 tells callers that the four Ex members are present.
  File->Protocol = {EFI_FILE_PROTOCOL_REVISION2, FileOpen,    FileClose,  FileDelete, FileRead,
                    FileWrite,                   FileGetPosition, FileSetPosition, FileGetInfo, FileSetInfo,
                    FileFlush,                   FileOpenEx,  FileReadEx, FileWriteEx, FileFlushEx};
  File->Owner = this;
  File->Path = Relative;
  File->Directory = Directory;
  File->Mode = Mode;
  OpenFiles.insert (File);
  return File;
}

// File is dangling once this returns, so callers copy what they still need beforehand.
void Volume::Forget (FileHandle *File) {
  OpenFiles.erase (File);
  delete File;
}

}  // namespace storage
