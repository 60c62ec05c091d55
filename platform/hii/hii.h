// The emulated machine's HII: the HII database, string and
// configuration-routing protocols, installed on a handle of the DXE side.
// Host code reaches the state through hii::Current (); images reach it only
// through the protocols.
//
// The database keeps each package list as its packages in order: string
// packages parsed (and written again when a string changes), every other
// package as the bytes registered.  A list whose packages cannot be walked
// (a package shorter than its header or past the list, no end package) or
// whose string packages are malformed is refused with
// EFI_INVALID_PARAMETER, a named reason in LastRefusal and its debug line
// (also kept in Rejections).
//
// Test seams: members named Inject* make a call fail; *Log and Rejections
// record what happened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hii/refusal.h"
#include "platform/hii/string_package.h"
#include "protocol/hii_config_routing.h"
#include "protocol/hii_database.h"
#include "protocol/hii_string.h"

namespace hii {

struct Package {
  uint8_t Type;
  std::vector<uint8_t> Bytes;            // the whole package, header included
  std::optional<StringPackage> Strings;  // string packages only
  bool Dirty = false;                    // Bytes must be written from Strings
};

struct PackageList {
  EFI_GUID Guid;
  EFI_HANDLE Driver;
  std::vector<Package> Packages;  // in order, without the end package
};

struct StringCall {
  std::string What;  // "new", "set"
  EFI_HII_HANDLE Handle;
  EFI_STRING_ID Id;
  std::string Language;
  std::u16string Text;
};

struct NotifyRecord {
  uint8_t PackageType;
  std::optional<EFI_GUID> PackageGuid;
  EFI_HII_DATABASE_NOTIFY Function;
  EFI_HII_DATABASE_NOTIFY_TYPE Type;
  bool Live = true;
};

struct Glyph {
  bool Wide;
  uint8_t Attributes;
  std::vector<uint8_t> Columns;  // 19 bytes, or 38 for a wide glyph
};

class Hii {
 public:
  Hii ();
  Hii (const Hii &) = delete;
  Hii &operator= (const Hii &) = delete;

  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_STRING_PROTOCOL String{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing{};
  EFI_HANDLE Handle = nullptr;  // where the protocols are installed

  std::vector<std::unique_ptr<PackageList>> Lists;  // registration order
  std::vector<std::unique_ptr<NotifyRecord>> Notifies;
  std::vector<StringCall> StringLog;
  std::vector<std::string> Rejections;  // each refusal's debug line
  Refusal LastRefusal = Refusal::None;    // of the last list parsed
  std::optional<EFI_STATUS> InjectNewPackageListStatus;
  std::optional<EFI_STATUS> InjectUpdatePackageListStatus;

  PackageList *Lookup (EFI_HII_HANDLE Handle);
  EFI_HII_HANDLE HandleOf (const PackageList *List) const { return (EFI_HII_HANDLE) List; }

  // Builds the list from a registered or exported image of it; nothing
  // (with a reason in Rejections) when it is malformed.
  std::unique_ptr<PackageList> Parse (const uint8_t *Data, size_t Size);
  // The list as ExportPackageLists writes it: header, packages, end package.
  std::vector<uint8_t> Image (PackageList &List);
  // Brings a package's bytes up to date with its parsed strings.
  bool Refresh (Package &P);
  void Notify (uint8_t Type, const Package &P, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE What);

  // The glyph of a character in the simple-font packages, the first
  // registered first.
  std::optional<Glyph> FindGlyph (char16_t Character);
};

// The HII of this process.  Reset () builds a fresh one and installs its
// protocols on a new handle of dxe::Current (); call it after dxe::Reset.
Hii &Current ();
void Reset ();

// The first string package of a list whose primary language is Language.
StringPackage *FindLanguage (PackageList &List, const std::string &Language);

// Pool memory of the DXE side for results handed to images.
void *PoolCopy (const void *Data, size_t Size);
CHAR16 *PoolText (const std::u16string &Text);

// Protocol tables, defined in database.cpp, strings.cpp and routing.cpp.
void InstallDatabase (Hii &State);
void InstallStrings (Hii &State);
void InstallRouting (Hii &State);

}  // namespace hii
