// The tests' shell protocol.
#include "shell/lib/test_shell_test.h"

#include "foundation/devicepath/device_path.h"

#include <cstring>

#include "foundation/file/file_handle.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"
#include "uefi/uefi.h"

namespace testshell {

// Protocol members are plain functions with no object argument, so they find their state through
// this pointer. The constructor sets it, and the newest shell takes over.
TestShell *TestShell::Current = nullptr;

namespace {

// Needs a living TestShell, as the pointer is not tested.
TestShell &Self () { return *TestShell::Current; }

// Returns nullptr for a handle that is not a memory file, which is how the file members choose
// between their cases.
MemoryFile *Memory (SHELL_FILE_HANDLE Handle) {
  auto Found = Self ().MemoryFiles.find (Handle);
  return Found == Self ().MemoryFiles.end () ? nullptr : Found->second.get ();
}

// The address of Console is the handle; its text plays no part in the comparison.
bool IsConsole (SHELL_FILE_HANDLE Handle) { return Handle == &Self ().Console; }

// Valid only after Memory and IsConsole have both said no: what remains is taken to be a file
// opened on a volume.
EFI_FILE_PROTOCOL *AsFile (SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_PROTOCOL *> (Handle); }

// Like the other file members, this picks between console, memory file and volume file by the
// handle. The call is recorded first, so failed calls appear in Calls too.
EFI_STATUS EFIAPI WriteFileMember (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  Self ().Calls.push_back ("WriteFile");
  if (IsConsole (Handle)) {
    // Buffer holds *Size bytes and need not end in a terminator, which OutputString requires, so
    // the text is copied into a string that has one.
    std::u16string Text (static_cast<const char16_t *> (Buffer), *Size / 2);
    return gST->ConOut->OutputString (gST->ConOut, const_cast<CHAR16 *> (Text.c_str ()));
  }
  if (MemoryFile *File = Memory (Handle)) {
    // Writing past the end fills the gap with zeros: 4 bytes of data, a position of 10 and a write
    // of 2 give 12 bytes, with bytes 4 to 9 zero.
    if (File->Data.size () < File->Position + *Size) {
      File->Data.resize (File->Position + *Size);
    }
    std::memcpy (File->Data.data () + File->Position, Buffer, *Size);
    File->Position += *Size;
    return EFI_SUCCESS;
  }
  return WriteFile (AsFile (Handle), Size, Buffer);
}

EFI_STATUS EFIAPI ReadFileMember (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  Self ().Calls.push_back ("ReadFile");
  if (MemoryFile *File = Memory (Handle)) {
    // A position beyond the data leaves 0 bytes; a plain subtraction would wrap to a huge count.
    // Reading at the end therefore succeeds with *Size set to 0.
    UINT64 Left = File->Position < File->Data.size () ? File->Data.size () - File->Position : 0;
    *Size = *Size < Left ? *Size : Left;
    std::memcpy (Buffer, File->Data.data () + File->Position, *Size);
    File->Position += *Size;
    return EFI_SUCCESS;
  }
  // The console serves as output only, although StdIn carries its handle as well.
  if (IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return ReadFile (AsFile (Handle), Size, Buffer);
}

EFI_STATUS EFIAPI GetFilePositionMember (SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  if (MemoryFile *File = Memory (Handle)) {
    *Position = File->Position;
    return EFI_SUCCESS;
  }
  if (IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return GetFilePosition (AsFile (Handle), Position);
}

EFI_STATUS EFIAPI SetFilePositionMember (SHELL_FILE_HANDLE Handle, UINT64 Position) {
  if (MemoryFile *File = Memory (Handle)) {
    // MAX_UINT64 means the end of the file. Other positions are taken as given, even past the end,
    // where a later write fills the gap.
    File->Position = Position == MAX_UINT64 ? File->Data.size () : Position;
    return EFI_SUCCESS;
  }
  if (IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return SetFilePosition (AsFile (Handle), Position);
}

EFI_FILE_INFO *EFIAPI GetFileInfoMember (SHELL_FILE_HANDLE Handle) {
  if (MemoryFile *File = Memory (Handle)) {
    EFI_FILE_INFO *Info = nullptr;
    // The caller owns the block and returns it with FreePool, as FreeFileListMember does. The two
    // extra bytes are zeroed with the rest, so the name reads as empty.
    if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, sizeof (EFI_FILE_INFO) + 2, (VOID **) &Info))) {
      return nullptr;
    }
    std::memset (Info, 0, sizeof (EFI_FILE_INFO) + 2);
    Info->Size = sizeof (EFI_FILE_INFO) + 2;
    Info->FileSize = File->Data.size ();
    return Info;
  }
  if (IsConsole (Handle)) {
    return nullptr;
  }
  return GetFileInfo (AsFile (Handle));
}

EFI_STATUS EFIAPI SetFileInfoMember (SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info) {
  Self ().Calls.push_back ("SetFileInfo");
  if (Memory (Handle) != nullptr || IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return SetFileInfo (AsFile (Handle), Info);
}

EFI_STATUS EFIAPI CloseFileMember (SHELL_FILE_HANDLE Handle) {
  Self ().Calls.push_back ("CloseFile");
  if (Memory (Handle) != nullptr) {
    // Erasing the entry destroys the file, so the handle must not be used again. If it was the
    // redirected output, Redirected returns an empty text from then on.
    Self ().MemoryFiles.erase (Handle);
    return EFI_SUCCESS;
  }
  // Closing the console changes nothing, and later writes to it still work.
  if (IsConsole (Handle)) {
    return EFI_SUCCESS;
  }
  return FileProtocolClose (AsFile (Handle));
}

EFI_STATUS EFIAPI DeleteFileMember (SHELL_FILE_HANDLE Handle) {
  // A memory file refused here stays in the map and its handle remains usable.
  if (Memory (Handle) != nullptr || IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return DeleteFile (AsFile (Handle));
}

EFI_STATUS EFIAPI FlushFileMember (SHELL_FILE_HANDLE Handle) {
  // Memory files and the console hold nothing back, so there is nothing to flush.
  if (Memory (Handle) != nullptr || IsConsole (Handle)) {
    return EFI_SUCCESS;
  }
  return FlushFile (AsFile (Handle));
}

EFI_STATUS EFIAPI GetFileSizeMember (SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  if (MemoryFile *File = Memory (Handle)) {
    *Size = File->Data.size ();
    return EFI_SUCCESS;
  }
  if (IsConsole (Handle)) {
    return EFI_UNSUPPORTED;
  }
  return GetFileSize (AsFile (Handle), Size);
}

// Changes a to z only. Map names are looked up in this form, so the keys of Maps and CurDirs have
// to be upper case.
std::u16string Upper (std::u16string Text) {
  for (auto &C : Text) {
    if (C >= u'a' && C <= u'z') {
      C = static_cast<char16_t> (C - 0x20);
    }
  }
  return Text;
}

// "fsN:\path" (or a path relative to the current directory) opened on the
// volume of its map.
EFI_STATUS Open (const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode, UINT64 Attributes) {
  std::u16string Text = Name;
  // The null device is a fresh, empty memory file for each open. What is written to it can be read
  // back until it is closed.
  if (Upper (Text) == u"NUL" || Upper (Text) == u"NULL") {
    *Handle = Self ().NewMemoryFile ({});
    return EFI_SUCCESS;
  }
  size_t Colon = Text.find (u':');
  std::u16string Map;
  std::u16string Rest;
  if (Colon == std::u16string::npos) {
    Map = Self ().CurrentMap;
    auto Dir = Self ().CurDirs.find (Map);
    // The map's name is cut off the directory: "FS0:\dir" becomes "\dir", and "a.txt" is then
    // opened as "\dir\a.txt". A name that starts with a backslash skips the directory and begins
    // at the root.
    std::u16string Base = Dir == Self ().CurDirs.end () ? u"" : Dir->second.substr (Map.size ());
    Rest = (Text[0] == u'\\' ? u"" : Base + u"\\") + Text;
  } else {
    // The colon stays with the map, as in the keys: "fs0:\a.txt" splits into "FS0:" and "\a.txt".
    Map = Upper (Text.substr (0, Colon + 1));
    Rest = Text.substr (Colon + 1);
  }
  auto Found = Self ().Maps.find (Map);
  if (Found == Self ().Maps.end ()) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Found->second, &gEfiSimpleFileSystemProtocolGuid, (VOID **) &Fs))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Fs->OpenVolume (Fs, &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A bare map name is no file; its root is "fsN:\\".
  if (Rest.empty ()) {
    // Root is an open handle of its own and has to be closed on each way out, except where it
    // becomes the result.
    Root->Close (Root);
    return EFI_NOT_FOUND;
  }
  if (Rest == u"\\") {
    *Handle = Root;
    return EFI_SUCCESS;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open (Root, &File, const_cast<CHAR16 *> (Rest.c_str ()), Mode, Attributes);
  // An opened file does not depend on the root handle, so the root is closed whether or not the
  // open worked.
  Root->Close (Root);
  if (!EFI_ERROR (Status)) {
    *Handle = File;
  }
  return Status;
}

EFI_STATUS EFIAPI OpenFileByNameMember (const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
  Self ().Calls.push_back ("OpenFileByName");
  return Open (Name, Handle, Mode, 0);
}

// A file that already exists is opened rather than refused, since the create mode makes one only
// when it is absent.
EFI_STATUS EFIAPI CreateFileMember (const CHAR16 *Name, UINT64 Attributes, SHELL_FILE_HANDLE *Handle) {
  Self ().Calls.push_back ("CreateFile");
  return Open (Name, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Attributes);
}

const CHAR16 *EFIAPI GetEnvMember (const CHAR16 *Name) {
  auto Found = Self ().Env.find (Name);
  if (Found == Self ().Env.end ()) {
    return nullptr;
  }
  // The answer is copied into the shell, so the returned pointer holds until the next successful
  // lookup, even if Env changes meanwhile. Names are matched with their case.
  Self ().ReturnedEnv = Found->second;
  return Self ().ReturnedEnv.c_str ();
}

// A null Map asks for the current one. The pointer leads into CurDirs itself and ends with a
// change to that entry.
const CHAR16 *EFIAPI GetCurDirMember (const CHAR16 *Map) {
  std::u16string Key = Map == nullptr ? Self ().CurrentMap : Upper (Map);
  auto Found = Self ().CurDirs.find (Key);
  return Found == Self ().CurDirs.end () ? nullptr : Found->second.c_str ();
}

// Mapping must include its colon, like the keys. The path belongs to the handle, so the caller
// must not free it.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMapMember (const CHAR16 *Mapping) {
  auto Found = Self ().Maps.find (Upper (Mapping));
  if (Found == Self ().Maps.end ()) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  gBS->HandleProtocol (Found->second, &gEfiDevicePathProtocolGuid, (VOID **) &Path);
  return Path;
}

// "FS0:\\dir\\file" as the map's device path with a file-path node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePathMember (const CHAR16 *Path) {
  std::u16string Text (Path);
  size_t Colon = Text.find (u':');
  // Unlike Open, this does not resolve a relative path against the current directory.
  if (Colon == std::u16string::npos) {
    return nullptr;
  }
  auto Found = Self ().Maps.find (Upper (Text.substr (0, Colon + 1).c_str ()));
  if (Found == Self ().Maps.end ()) {
    return nullptr;
  }
  return FilePathDevicePathBuild (Found->second, (const CHAR16 *) Text.substr (Colon + 1).c_str ());
}

// Only notes the request for a test to check; output is not paged.
VOID EFIAPI EnablePageBreakMember () { Self ().PageBreak = true; }

// One entry for a name without wildcards, when it opens.
EFI_STATUS EFIAPI OpenFileListMember (CHAR16 *Path, UINT64 Mode, EFI_SHELL_FILE_INFO **List) {
  Self ().Calls.push_back ("OpenFileList");
  SHELL_FILE_HANDLE Handle = nullptr;
  // The name goes to Open as it stands, so a wildcard is not expanded. A failed open leaves the
  // list untouched.
  EFI_STATUS Status = Open (Path, &Handle, Mode, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_SHELL_FILE_INFO *Entry = nullptr;
  if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, sizeof (EFI_SHELL_FILE_INFO), (VOID **) &Entry))) {
    CloseFileMember (Handle);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset (Entry, 0, sizeof (*Entry));
  Entry->Handle = Handle;
  // Info may be nullptr, for which FreeFileListMember tests before freeing.
  Entry->Info = GetFileInfoMember (Handle);
  // *List must already be an initialised list head. The entry goes in at the tail, and
  // Head->BackLink is changed last because the two steps before it still need the old tail.
  LIST_NODE *Head = &(*List)->Link;
  Entry->Link.ForwardLink = Head;
  Entry->Link.BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = &Entry->Link;
  Head->BackLink = &Entry->Link;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeFileListMember (EFI_SHELL_FILE_INFO **List) {
  Self ().Calls.push_back ("FreeFileList");
  if (List == nullptr || *List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_NODE *Head = &(*List)->Link;
  for (LIST_NODE *Node = Head->ForwardLink; Node != Head;) {
    // Read before the entry is freed, since the link lies inside it.
    LIST_NODE *Next = Node->ForwardLink;
    // The cast holds only while Link is the first member of the entry.
    EFI_SHELL_FILE_INFO *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *> (Node);
    CloseFileMember (Entry->Handle);
    if (Entry->Info != nullptr) {
      gBS->FreePool (Entry->Info);
    }
    gBS->FreePool (Entry);
    Node = Next;
  }
  // The head is freed as well, so it has to come from pool and cannot be a local variable.
  gBS->FreePool (*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

// Leaves the list as it is; the call is only recorded.
EFI_STATUS EFIAPI RemoveDupMember (EFI_SHELL_FILE_INFO **) {
  Self ().Calls.push_back ("RemoveDupInFileList");
  return EFI_SUCCESS;
}

}  // namespace

// Protocol starts zeroed, so a member not assigned here is a null pointer and calling it would
// crash. The parameters point at this object's own Console, so the object must not move.
TestShell::TestShell () {
  Current = this;
  Protocol.WriteFile = WriteFileMember;
  Protocol.ReadFile = ReadFileMember;
  Protocol.GetFilePosition = GetFilePositionMember;
  Protocol.SetFilePosition = SetFilePositionMember;
  Protocol.GetFileInfo = GetFileInfoMember;
  Protocol.SetFileInfo = SetFileInfoMember;
  Protocol.CloseFile = CloseFileMember;
  Protocol.DeleteFile = DeleteFileMember;
  Protocol.FlushFile = FlushFileMember;
  Protocol.GetFileSize = GetFileSizeMember;
  Protocol.OpenFileByName = OpenFileByNameMember;
  Protocol.CreateFile = CreateFileMember;
  Protocol.GetEnv = GetEnvMember;
  Protocol.GetCurDir = GetCurDirMember;
  Protocol.GetDevicePathFromMap = GetDevicePathFromMapMember;
  Protocol.GetDevicePathFromFilePath = GetDevicePathFromFilePathMember;
  Protocol.EnablePageBreak = EnablePageBreakMember;
  Protocol.OpenFileList = OpenFileListMember;
  Protocol.FreeFileList = FreeFileListMember;
  Protocol.RemoveDupInFileList = RemoveDupMember;
  Protocol.MajorVersion = EFI_SHELL_MAJOR_VERSION;
  Protocol.MinorVersion = EFI_SHELL_MINOR_VERSION;
  Parameters.StdIn = &Console;
  Parameters.StdOut = &Console;
  Parameters.StdErr = &Console;
}

TestShell::~TestShell () {
  // A shell created later may have taken over, and destroying the older one must not detach it.
  if (Current == this) {
    Current = nullptr;
  }
}

void TestShell::Install (dxe::Firmware &Fw, EFI_HANDLE Image) {
  // The event is created once, so another Install keeps the same one. It has no notify function;
  // KeyRead waits on it or polls for the break.
  if (Protocol.ExecutionBreak == nullptr) {
    Fw.BootServices.CreateEvent (0, TPL_APPLICATION, nullptr, nullptr, &Protocol.ExecutionBreak);
  }
  // Both installs share this variable. If Image is null, the first creates a handle and the second
  // adds to it. The interfaces are members of this object, which must therefore outlive their use.
  EFI_HANDLE Handle = Image;
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiShellProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Protocol);
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiShellParametersProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Parameters);
}

// An earlier redirection's file stays in MemoryFiles, but Redirected no longer reads it.
void TestShell::RedirectStdOut () { Parameters.StdOut = NewMemoryFile ({}); }

// Returns the whole file whatever its position, or an empty text while output goes to the console.
// An odd last byte is left out.
std::u16string TestShell::Redirected () const {
  auto Found = MemoryFiles.find (Parameters.StdOut);
  if (Found == MemoryFiles.end ()) {
    return u"";
  }
  const auto &Data = Found->second->Data;
  return std::u16string (reinterpret_cast<const char16_t *> (Data.data ()), Data.size () / 2);
}

SHELL_FILE_HANDLE TestShell::NewMemoryFile (const std::vector<uint8_t> &Bytes) {
  auto File = std::make_unique<MemoryFile> ();
  File->Data = Bytes;
  // The file's address is its handle, taken before the move empties File. The map owns the file
  // through a pointer, so the address stays the same as more files are added.
  SHELL_FILE_HANDLE Handle = File.get ();
  MemoryFiles[Handle] = std::move (File);
  return Handle;
}

}  // namespace testshell
