// Host directories as UEFI simple file systems with FAT semantics: names
// found without regard to case over the host's case-sensitive ones, "." and
// ".." in every directory but the root, file and file-system information
// records, attributes (kept beside the file), rename, resize, end-of-file
// positioning, read-only volumes and injected failures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/simple_file_system.h"

namespace storage {

class Volume;

// One open file or directory.
struct FileHandle {
  alignas (8) EFI_FILE_PROTOCOL Protocol;
  Volume *Owner;
  std::string Path;  // host path below the root, "" for the root, "/" separated
  bool Directory;
  UINT64 Mode;
  UINT64 Position = 0;
  size_t DirectoryIndex = 0;  // entries already read
  std::vector<std::string> Listing;  // the directory's names, taken when a read starts from the top
};

struct Failure {
  EFI_STATUS Status;
  std::string PathContains;  // empty: every path
  uint64_t Count = UINT64_MAX;
  // PathContains must be the whole path (\dir\file), so a name is
  // told from the longer names it starts (a temporary "file.new~").
  bool ExactPath = false;
  uint64_t Skip = 0;  // matching calls let through before the first failure
};

class Volume {
 public:
  // Root is a host directory.  DevicePathText is the volume's device path
  // in text form; empty gives PciRoot(0x0)/Pci(0x1F,0x2)/Sata(Index,...)/HD(...).
  Volume (std::string Root, unsigned Index, std::string DevicePathText = "", bool ReadOnly = false);
  ~Volume ();
  Volume (const Volume &) = delete;
  Volume &operator= (const Volume &) = delete;

  // Installs the device path and simple file system on a new handle; the
  // volume takes them away again when it goes, if that firmware still runs.
  EFI_STATUS Install (dxe::Firmware &Fw);
  EFI_HANDLE Handle () const { return VolumeHandle; }
  const std::vector<uint8_t> &DevicePath () const { return Path; }

  bool ReadOnly;
  std::u16string Label = u"HOSTFS";
  bool Full = false;                             // writes that need space fail with EFI_VOLUME_FULL
  std::map<std::string, Failure> InjectFailure;  // by member name: "Open", "Read", "Write", ...
  std::vector<std::string> CallLog;              // "Open \dir\file", "Read \dir\file 4096", ...
  std::set<FileHandle *> OpenFiles;

  // Host side of the members.
  std::string HostPath (const std::string &Relative) const;
  std::optional<EFI_STATUS> Injected (const char *Member, const std::string &Path);
  EFI_STATUS Resolve (const FileHandle &From, const std::u16string &Name, std::string &Found, bool &Exists,
                      std::string &Parent, std::string &LastName) const;
  UINT64 Attributes (const std::string &Relative) const;
  bool SetAttributes (const std::string &Relative, UINT64 Attributes);
  FileHandle *NewHandle (const std::string &Relative, bool Directory, UINT64 Mode);
  void Forget (FileHandle *File);

  // The interface with the way back to its volume.
  struct FileSystem {
    alignas (8) EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    Volume *Owner;
  } Fs;

 private:
  std::string Root;
  std::vector<uint8_t> Path;
  EFI_HANDLE VolumeHandle = nullptr;
  uint64_t InstalledIn = 0;  // the firmware's generation
  std::map<std::string, UINT64> AttributeFallback;  // where the host keeps no extended attributes
};

}  // namespace storage
