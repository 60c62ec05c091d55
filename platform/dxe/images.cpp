// Image services for host images: every LoadImage maps a fresh copy of the
// shared object (its own globals), StartImage calls its entry and Exit
// unwinds back to it, and unloading closes what the image left open.
#include <cstdio>
#include <cstring>

#include "platform/dxe/services.h"
#include "protocol/simple_file_system.h"
#include "tools/imagehost/host_image.h"

namespace dxe {

// Turns image bytes into a handle that can be started, and takes it down again. LoadImage picks
// its source from a caller's buffer, a built-in entry or a file, fills an ImageRecord, publishes
// protocols that point into it and stores it in the firmware's image list. StartImage sets a jump
// point and pushes the record on the running stack; Exit stores its results in the record and
// jumps back there. StartImage, Exit and UnloadImage share UnloadImageRecord, which destroys the
// record, so no pointer to it may be used afterwards. A parent needs a record of its own, so
// InstallHostImage has to run before the host can load anything.
ImageRecord::~ImageRecord () = default;

// Gives null both for a handle that is no longer live and for a live one that is not an image. The
// image list keeps ownership of the result, which is valid until the image is unloaded.
ImageRecord *Firmware::LookupImage (EFI_HANDLE Handle) {
  if (Lookup (Handle) == nullptr) {
    return nullptr;
  }
  for (auto &Image : Images) {
    if (Image->Handle == Handle) {
      return Image.get ();
    }
  }
  return nullptr;
}

namespace {

constexpr EFI_MEMORY_TYPE CodeType (UINT16 Subsystem) {
  // Subsystems other than 11 and 12, among them the 10 that StartImage treats as an application,
  // count as loader code. DataType must keep the same split.
  return Subsystem == 11 ? EfiBootServicesCode : Subsystem == 12 ? EfiRuntimeServicesCode : EfiLoaderCode;
}

constexpr EFI_MEMORY_TYPE DataType (UINT16 Subsystem) {
  return Subsystem == 11 ? EfiBootServicesData : Subsystem == 12 ? EfiRuntimeServicesData : EfiLoaderData;
}

// The name of the last file-path node, as LoadImage reports and matches it.
std::string FileNameOf (const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::string Name;
  if (Path == nullptr) {
    return Name;
  }
  // A size of 0 skips the walk below and leaves the name empty.
  size_t Size = DevicePathBytes (Path);
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (Path);
  for (size_t Offset = 0; Size != 0 && Offset + 4 <= Size;) {
    // The length is stored low byte first and covers the 4 header bytes: 0x0C, 0x00 is a node of
    // 12 with 8 bytes of content.
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Bytes[Offset] == MEDIA_DEVICE_PATH && Bytes[Offset + 1] == MEDIA_FILEPATH_DP) {
      std::string Part;
      // Characters take two bytes; the bound on At + 1 keeps a pair from reaching into the next
      // node when the length is odd.
      for (size_t At = Offset + 4; At + 1 < Offset + Length; At += 2) {
        char16_t C = static_cast<char16_t> (Bytes[At] | (Bytes[At + 1] << 8));
        if (C == 0) {
          break;
        }
        // The result is used for matching and messages, so characters beyond ASCII shrink to a
        // question mark.
        Part.push_back (C < 0x80 ? static_cast<char> (C) : '?');
      }
      // Nodes may each hold one directory or a whole path.
      if (!Name.empty () && Name.back () != '\\' && !Part.empty () && Part.front () != '\\') {
        Name.push_back ('\\');
      }
      Name += Part;
    }
    Offset += Length;
  }
  // Nodes "\EFI" and "Boot.efi" join to "\EFI\Boot.efi" and give "Boot.efi". A path that ends in a
  // separator gives an empty name.
  size_t Slash = Name.find_last_of ("\\/");
  return Slash == std::string::npos ? Name : Name.substr (Slash + 1);
}

// Changes A to Z and nothing else, whatever the locale. It works on its own copy, so the caller's
// text stays as it is.
std::string Lower (std::string Text) {
  for (char &C : Text) {
    if (C >= 'A' && C <= 'Z') {
      C = static_cast<char> (C - 'A' + 'a');
    }
  }
  return Text;
}

// Reads the file a device path names through the simple file system of the
// device part.  Directory and file nodes are opened one after another.
EFI_STATUS ReadThroughFileSystem (EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<char> &Bytes, EFI_HANDLE &Device,
                                  EFI_DEVICE_PATH_PROTOCOL *&Remaining) {
  // The locate call moves this past the part that names the device, so what is left are the nodes
  // below the volume root.
  Remaining = Path;
  EFI_STATUS Status = LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  Status = HandleProtocol (Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **> (&Fs));
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR (Fs->OpenVolume (Fs, &File))) {
    return EFI_NOT_FOUND;
  }
  size_t Size = DevicePathBytes (Remaining);
  const uint8_t *Node = reinterpret_cast<const uint8_t *> (Remaining);
  for (size_t Offset = 0; Offset + 4 <= Size;) {
    size_t Length = Node[Offset + 2] | (Node[Offset + 3] << 8);
    if (Node[Offset] == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Node[Offset] != MEDIA_DEVICE_PATH || Node[Offset + 1] != MEDIA_FILEPATH_DP) {
      // A node of another kind cannot be opened as a file. The handle held so far has to be closed
      // on this way out as well.
      File->Close (File);
      return EFI_NOT_FOUND;
    }
    std::u16string Name;
    for (size_t At = Offset + 4; At + 1 < Offset + Length; At += 2) {
      char16_t C = static_cast<char16_t> (Node[At] | (Node[At + 1] << 8));
      if (C == 0) {
        break;
      }
      Name.push_back (C);
    }
    EFI_FILE_PROTOCOL *Next = nullptr;
    // Each name is opened relative to the directory before it. That directory is closed straight
    // after, whether the open worked or not, so one handle at most stays open between steps.
    Status = File->Open (File, &Next, Name.c_str (), EFI_FILE_MODE_READ, 0);
    File->Close (File);
    if (EFI_ERROR (Status)) {
      return EFI_NOT_FOUND;
    }
    File = Next;
    Offset += Length;
  }
  std::vector<char> Chunk (64 * 1024);
  for (;;) {
    // Count goes in as the room available and comes out as the bytes read, so it must be set again
    // on each pass. A count of 0 marks the end of the file.
    UINTN Count = Chunk.size ();
    Status = File->Read (File, &Count, Chunk.data ());
    if (EFI_ERROR (Status)) {
      File->Close (File);
      return Status == EFI_BUFFER_TOO_SMALL ? EFI_NOT_FOUND : EFI_LOAD_ERROR;
    }
    if (Count == 0) {
      break;
    }
    // Takes the first Count bytes; the rest of the chunk may still hold data from the pass before.
    Bytes.insert (Bytes.end (), Chunk.begin (), Chunk.begin () + Count);
  }
  File->Close (File);
  return EFI_SUCCESS;
}

// Gives the host's record an entry that is not null. StartImage turns that record down earlier,
// because it is marked as started.
EFI_STATUS EFIAPI HostImageNeverStarts (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_UNSUPPORTED;
}

// Reads the status when it is called, so a value set after the load still takes effect.
EFI_STATUS EFIAPI StubPeEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Current ().StubPeEntryStatus; }

}  // namespace

EFI_STATUS EFIAPI LoadImage (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  Firmware &Fw = Current ();
  // The parent must itself be an image, not just any live handle.
  if (ImageHandle == nullptr || Fw.LookupImage (ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A path whose size comes out as 0 is refused here, before its nodes are walked for the name.
  if (DevicePath != nullptr && DevicePathBytes (DevicePath) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Name = FileNameOf (DevicePath);
  // Cleared before the outcomes below, so that an injected status does not carry the explanation
  // of an earlier load.
  Fw.LoadImageRefusal.clear ();
  // The general injection wins over the ones by file name, and both act before a source is opened
  // or a record made.
  if (Fw.InjectLoadImageStatus) {
    return *Fw.InjectLoadImageStatus;
  }
  for (const auto &[File, Status] : Fw.InjectLoadImageStatusFor) {
    if (Lower (File) == Lower (Name)) {
      return Status;
    }
  }

  auto Image = std::make_unique<ImageRecord> ();
  Image->Name = Name.empty () ? "image" : Name;
  EFI_HANDLE Device = nullptr;
  // Starts as the full path and is cut down to the part after the device once a device is found.
  EFI_DEVICE_PATH_PROTOCOL *FilePath = DevicePath;
  std::vector<char> Bytes;

  const BuiltinImage *Builtin = nullptr;
  for (const auto &[File, Entry] : Fw.Builtins) {
    // Without the check for an empty name, a load from a buffer with no path could match an entry
    // whose name is empty.
    if (!Name.empty () && Lower (File) == Lower (Name)) {
      Builtin = &Entry;
    }
  }
  // A buffer wins over a built-in image of the same name. The path then just describes where the
  // bytes came from, so finding no device for it is no error.
  if (SourceBuffer != nullptr) {
    Bytes.assign (static_cast<char *> (SourceBuffer), static_cast<char *> (SourceBuffer) + SourceSize);
    if (DevicePath != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
      if (LocateDevicePath (&gEfiDevicePathProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
        FilePath = Rest;
      }
    }
  } else if (Builtin != nullptr) {
    // DevicePath cannot be null here: a match needs a name, and names come from the path.
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    if (LocateDevicePath (&gEfiDevicePathProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
      FilePath = Rest;
    }
  } else {
    // No buffer was given, so the check at the top guarantees a path.
    EFI_STATUS Status = ReadThroughFileSystem (DevicePath, Bytes, Device, FilePath);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  bool StubPe = Fw.AcceptPeImages && SourceBuffer != nullptr && Bytes.size () >= 2 && Bytes[0] == 'M' &&
                Bytes[1] == 'Z';
  if (Builtin != nullptr && SourceBuffer == nullptr) {
    Image->Entry = Builtin->Entry;
    Image->Subsystem = Builtin->Subsystem;
  } else if (StubPe) {
    // The bytes are kept for later inspection but not run. Subsystem 11 means a successful start
    // leaves the stub loaded, where 10 would unload it at once.
    Fw.PeImagesLoaded.emplace_back (Bytes.begin (), Bytes.end ());
    Image->Entry = StubPeEntry;
    Image->Subsystem = 11;
  } else {
    if (!hostimage::LoadedImage::Recognises (Bytes.data (), Bytes.size ())) {
      // A PE32+ file is a real image, but not one this host can run.
      bool Pe = Bytes.size () >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z';
      // The order of the tests matters: an empty file is not PE, and it gets its own message
      // before the general one.
      Fw.LoadImageRefusal = Pe ? "a PE32+ image; this machine runs host-build images (ELF shared objects)"
                        : Bytes.empty () ? "an empty file, not an image"
                                         : "not an image: neither an ELF shared object nor a PE32+ file";
      // EFI_UNSUPPORTED says the image is real but of the wrong kind; EFI_LOAD_ERROR says the
      // bytes are no image at all.
      return Pe ? EFI_UNSUPPORTED : EFI_LOAD_ERROR;
    }
    std::string Error;
    Image->Host = hostimage::LoadedImage::LoadBytes (Bytes, Image->Name, Error);
    // The reason goes both to stderr and into LoadImageRefusal, because the status alone does not
    // tell one failure from another.
    if (!Image->Host) {
      std::fprintf (stderr, "emulated machine: LoadImage: %s\n", Error.c_str ());
      Fw.LoadImageRefusal = Error;
      return EFI_LOAD_ERROR;
    }
    // Its entry takes PEI services where a system table would go.
    if (Image->Host->PeiModule ()) {
      Fw.LoadImageRefusal = "a PEI module; the DXE side starts applications and drivers only";
      return EFI_UNSUPPORTED;
    }
    Image->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT> (Image->Host->EntryPoint ());
    Image->Subsystem = Image->Host->Subsystem ();
  }

  if (FilePath != nullptr) {
    size_t Size = DevicePathBytes (FilePath);
    // Copied into the record because the caller may free its path after the call, while the
    // loaded-image protocol goes on pointing at it. The vector must not be resized once that
    // pointer is taken.
    Image->FilePath.assign (reinterpret_cast<uint8_t *> (FilePath), reinterpret_cast<uint8_t *> (FilePath) + Size);
  }
  if (DevicePath != nullptr) {
    size_t Size = DevicePathBytes (DevicePath);
    Image->FullDevicePath.assign (reinterpret_cast<uint8_t *> (DevicePath),
                                  reinterpret_cast<uint8_t *> (DevicePath) + Size);
  }
  // Part of the record on the heap, so its address stays the same when the unique_ptr moves into
  // the image list.
  EFI_LOADED_IMAGE_PROTOCOL &Loaded = Image->Loaded;
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = ParentImageHandle;
  Loaded.SystemTable = &Fw.SystemTable;
  Loaded.DeviceHandle = Device;
  Loaded.FilePath = Image->FilePath.empty () ? nullptr
                                              : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Image->FilePath.data ());
  // Built-in and stub images have no mapping of their own; they report the entry address as base
  // and a size of 0.
  Loaded.ImageBase = Image->Host ? reinterpret_cast<VOID *> (Image->Host->Base ()) : reinterpret_cast<VOID *> (Image->Entry);
  Loaded.ImageSize = Image->Host ? Image->Host->MappedSize () : 0;
  Loaded.ImageCodeType = CodeType (Image->Subsystem);
  Loaded.ImageDataType = DataType (Image->Subsystem);

  EFI_HANDLE Handle = nullptr;
  // An image loaded from a buffer without a path still gets the device path protocol, with a null
  // interface.
  VOID *FullPath = Image->FullDevicePath.empty () ? nullptr : Image->FullDevicePath.data ();
  EFI_STATUS Status = InstallMultipleProtocolInterfaces (&Handle, &gEfiLoadedImageProtocolGuid, &Image->Loaded,
                                                         &gEfiLoadedImageDevicePathProtocolGuid, FullPath, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Builtin != nullptr && SourceBuffer == nullptr && !Builtin->PackageList.empty ()) {
    // The interface points at the record's own copy, which lives exactly as long as the record.
    Image->PackageList = Builtin->PackageList;
    Status = InstallProtocolInterface (&Handle, &gEfiHiiPackageListProtocolGuid, EFI_NATIVE_INTERFACE,
                                       Image->PackageList.data ());
    if (EFI_ERROR (Status)) {
      // The record is destroyed on return, so the protocols that point into it have to come off
      // the handle first.
      UninstallMultipleProtocolInterfaces (Handle, &gEfiLoadedImageProtocolGuid, &Image->Loaded,
                                           &gEfiLoadedImageDevicePathProtocolGuid, FullPath, nullptr);
      return Status;
    }
  }
  Image->Handle = Handle;
  *ImageHandle = Handle;
  // Joins the list last, so a load that failed on the way leaves no record behind.
  Fw.Images.push_back (std::move (Image));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartImage (EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Firmware &Fw = Current ();
  ImageRecord *Image = Fw.LookupImage (ImageHandle);
  // Started is never cleared, so an image runs at most once. The same test keeps the host's own
  // record from being started.
  if (Image == nullptr || Image->Started || Image->Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Image->Started = true;
  Image->Running = true;
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;
  // Lives in this stack frame, so it may be used only while StartImage has not returned. That is
  // why ExitJump is cleared further down.
  std::jmp_buf Jump;
  Image->ExitJump = &Jump;
  Fw.Running.push_back (Image);
  // Depth and Tpl are set before setjmp and not changed after it, which the language requires for
  // locals that are read after a longjmp.
  const size_t Depth = Fw.Running.size ();
  const EFI_TPL Tpl = Fw.Tpl;
  // Gives 0 on the direct pass, which runs the entry. After Exit it gives 1, and ExitStatus then
  // holds what Exit stored, not a return value.
  if (setjmp (Jump) == 0) {
    Image->ExitStatus = Image->Entry (ImageHandle, &Fw.SystemTable);
  } else {
    // Exit unwound past whatever the image had raised.
    Fw.Tpl = Tpl;
  }
  // Cuts back to the depth before this start: with one image already running, Depth is 2 and one
  // entry remains.
  Fw.Running.resize (Depth - 1);
  Image->Running = false;
  Image->ExitJump = nullptr;
  // Taken now because the record may be gone by the time the status is returned.
  EFI_STATUS Status = Image->ExitStatus;

  // The exit data now belongs to the caller.
  if (Image->ExitData != nullptr) {
    auto Block = Fw.Mem.Pool.find (Image->ExitData);
    if (Block != Fw.Mem.Pool.end ()) {
      // The image is off the running stack by now, so the owner becomes whoever is current after
      // it. Without this, the unload below would count the block as left behind by the image.
      Block->second.Owner = Fw.CurrentImage ();
    }
  }
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
  } else if (Image->ExitData != nullptr) {
    // A caller that did not give both pointers has no way to receive the data, so the block is
    // freed here.
    Fw.Mem.FreePool (Image->ExitData);
  }
  // Applications, and drivers that failed, leave memory at once.
  if (EFI_ERROR (Status) || Image->Subsystem == 10) {
    // Has to follow the last use of the record. A driver of subsystem 11 that returned success
    // skips this and stays loaded.
    Fw.UnloadImageRecord (Image);
  }
  return Status;
}

EFI_STATUS EFIAPI Exit (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Firmware &Fw = Current ();
  ImageRecord *Image = Fw.LookupImage (ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    // An image that was loaded but not started has no frame to return to, so exiting just unloads
    // it.
    Fw.UnloadImageRecord (Image);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit. If A started B, a jump to A's frame would drop B
  // while it is still running.
  if (Fw.Running.empty () || Fw.Running.back () != Image || Image->ExitJump == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Image->ExitStatus = ExitStatus;
  // The size counts only together with data, so the caller cannot see a length next to a null
  // pointer.
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  // Does not come back; control goes on at the setjmp in StartImage.
  std::longjmp (*Image->ExitJump, 1);
}

EFI_STATUS EFIAPI UnloadImage (EFI_HANDLE ImageHandle) {
  Firmware &Fw = Current ();
  ImageRecord *Image = Fw.LookupImage (ImageHandle);
  // The host's record is the parent of what the host loads and cannot be unloaded.
  if (Image == nullptr || Image->Handle == Fw.HostImage) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    // Its code is still on the call stack, so it must not be unmapped yet.
    if (Image->Running) {
      return EFI_INVALID_PARAMETER;
    }
    if (Image->Loaded.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // The image may refuse, and then it stays loaded and its status goes to the caller. Images
    // that were not started skip this, as they have set nothing up.
    EFI_STATUS Status = Image->Loaded.Unload (ImageHandle);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  Fw.UnloadImageRecord (Image);
  return EFI_SUCCESS;
}

void Firmware::UnloadImageRecord (ImageRecord *Image) {
  EFI_HANDLE Handle = Image->Handle;
  // Gathers the blocks still owned by the image. They are printed and kept in Leaks, not freed
  // here.
  LeakReport Report = Mem.OwnedBy (Handle);
  if (!Report.Pool.empty () || !Report.Pages.empty ()) {
    Report.Image = Image->Name;
    std::fprintf (stderr, "emulated machine: %s left %zu pool block(s) and %zu page block(s) allocated\n",
                  Image->Name.c_str (), Report.Pool.size (), Report.Pages.size ());
    Leaks.push_back (std::move (Report));
  }
  // What the image opened is closed for it.
  for (EFI_HANDLE Other : AllHandles ()) {
    for (ProtocolEntry &Entry : static_cast<HandleRecord *> (Other)->Protocols) {
      // Goes through each protocol on each handle, since records are stored with the protocol
      // opened and not with the agent. Records that name the image just as controller stay.
      std::erase_if (Entry.Opens, [&] (const OpenRecord &Open) { return Open.Agent == Handle; });
    }
  }
  // Events whose notify lies in the image would call into unmapped code.
  if (Image->Host) {
    uintptr_t Start = Image->Host->Base ();
    uintptr_t End = Start + Image->Host->MappedSize ();
    for (auto &Event : Events) {
      uintptr_t Notify = reinterpret_cast<uintptr_t> (Event->Notify);
      // The range leaves out its end: base 0x1000 and size 0x200 cover 0x1000 to 0x11FF. Events
      // already closed are passed over.
      if (Event->Live && Notify >= Start && Notify < End) {
        std::fprintf (stderr, "emulated machine: %s left an event open; closed at unload\n", Image->Name.c_str ());
        CloseEvent (Event.get ());
      }
    }
  }
  HandleRecord *Record = Lookup (Handle);
  if (Record != nullptr) {
    for (const EFI_GUID *Guid :
         {&gEfiLoadedImageProtocolGuid, &gEfiLoadedImageDevicePathProtocolGuid, &gEfiHiiPackageListProtocolGuid}) {
      if (ProtocolEntry *Entry = Record->Find (*Guid)) {
        UninstallProtocolInterface (Handle, Guid, Entry->Interface);
      }
    }
  }
  // Comes last because the installed interfaces point into the record, which erasing destroys.
  for (auto It = Images.begin (); It != Images.end (); ++It) {
    if (It->get () == Image) {
      Images.erase (It);
      break;
    }
  }
}

// The host program's own image record: the parent of what it loads.
void InstallHostImage (Firmware &Fw) {
  auto Image = std::make_unique<ImageRecord> ();
  Image->Name = "host";
  Image->Handle = Fw.HostImage;
  // Makes StartImage refuse the host, and keeps Exit from taking the branch that unloads an image
  // not yet started.
  Image->Started = true;
  Image->Entry = HostImageNeverStarts;
  Image->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->Loaded.SystemTable = &Fw.SystemTable;
  Image->Loaded.ImageCodeType = EfiBootServicesCode;
  Image->Loaded.ImageDataType = EfiBootServicesData;
  // The install takes a pointer to a handle it may write. The handle already exists, so the
  // protocol is added to it and no new one is made.
  EFI_HANDLE Handle = Fw.HostImage;
  InstallProtocolInterface (&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Image->Loaded);
  Fw.Images.push_back (std::move (Image));
}

}  // namespace dxe
