// Loading host-build images into this process, the way a DXE core or PEI
// foundation loads PE32+ images in firmware.
//
// A host image is a shared object with hidden symbols whose ELF entry address
// is the image entry point.  Every load is a fresh copy with its own globals:
// the file is copied into an anonymous memory file and opened under that
// file's own name, because the dynamic loader hands back the object it already
// has for a name (or file) it has seen.  The memory file stays open for the
// image's life, so its name cannot be reused by a later load while this copy
// is still mapped.
//
// The image leaves the hardware-seam routines undefined; they resolve against
// the emulated machine linked into the loading program, which is why every
// program linking this library exports its symbols.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/types.h"

namespace hostimage {

// Entry of every image: (image handle, system table or PEI services).
using IMAGE_ENTRY = EFI_STATUS (EFIAPI *) (EFI_HANDLE ImageHandle, VOID *SystemTable);

class LoadedImage {
 public:
  // Loads a fresh copy of the image at Path.  On failure returns null and
  // sets Error to a one-line reason.
  static std::unique_ptr<LoadedImage> Load (const std::string &Path, std::string &Error);
  // The same from the image's bytes; Name labels the copy in errors and in
  // the process's map of loaded objects.
  static std::unique_ptr<LoadedImage> LoadBytes (const std::vector<char> &File, const std::string &Name,
                                                 std::string &Error);
  // True when the bytes start like an image this loader takes.
  static bool Recognises (const void *Data, size_t Size);
  // The checks LoadBytes makes before it maps anything: an empty string, or
  // the reason the bytes are not an image this loader can map.
  static std::string Check (const std::vector<char> &File);

  ~LoadedImage ();
  LoadedImage (const LoadedImage &) = delete;
  LoadedImage &operator= (const LoadedImage &) = delete;

  EFI_STATUS Start (EFI_HANDLE ImageHandle, VOID *SystemTable) const { return Entry (ImageHandle, SystemTable); }

  IMAGE_ENTRY EntryPoint () const { return Entry; }
  // Where the image's first byte is mapped.
  uintptr_t Base () const { return LoadBase; }
  const std::string &Path () const { return SourcePath; }
  // The UEFI subsystem from the image's note (10 application, 11 boot-service
  // driver, 12 runtime driver); 10 when the image carries none.
  uint16_t Subsystem () const { return ImageSubsystem; }
  // True for a PEI module: its entry takes PEI services, not a system table.
  bool PeiModule () const { return Pei; }
  // Bytes of the file, and of the image as mapped.
  uint64_t Size () const { return FileSize; }
  uint64_t MappedSize () const { return Mapped; }

 private:
  LoadedImage () = default;

  std::string SourcePath;
  int MemoryFile = -1;
  void *Handle = nullptr;
  uintptr_t LoadBase = 0;
  IMAGE_ENTRY Entry = nullptr;
  uint16_t ImageSubsystem = 10;
  bool Pei = false;
  uint64_t FileSize = 0;
  uint64_t Mapped = 0;
};

}  // namespace hostimage
