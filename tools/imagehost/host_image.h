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

#include "uefi/types.h"

namespace hostimage {

// Entry of every image: (image handle, system table or PEI services).
using IMAGE_ENTRY = EFI_STATUS (EFIAPI *) (EFI_HANDLE ImageHandle, VOID *SystemTable);

class LoadedImage {
 public:
  // Loads a fresh copy of the image at Path.  On failure returns null and
  // sets Error to a one-line reason.
  static std::unique_ptr<LoadedImage> Load (const std::string &Path, std::string &Error);

  ~LoadedImage ();
  LoadedImage (const LoadedImage &) = delete;
  LoadedImage &operator= (const LoadedImage &) = delete;

  EFI_STATUS Start (EFI_HANDLE ImageHandle, VOID *SystemTable) const { return Entry (ImageHandle, SystemTable); }

  IMAGE_ENTRY EntryPoint () const { return Entry; }
  // Where the image's first byte is mapped.
  uintptr_t Base () const { return LoadBase; }
  const std::string &Path () const { return SourcePath; }

 private:
  LoadedImage () = default;

  std::string SourcePath;
  int MemoryFile = -1;
  void *Handle = nullptr;
  uintptr_t LoadBase = 0;
  IMAGE_ENTRY Entry = nullptr;
};

}  // namespace hostimage
