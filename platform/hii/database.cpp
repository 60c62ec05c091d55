// The HII database protocol: package lists by HII handle, their packages,
// export, update by package type and package notifications.
#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"

namespace hii {

namespace {

// Empty until the first Current () or Reset (). The protocol functions that need state take it
// from here and ignore This, so one database serves every caller.
std::unique_ptr<Hii> gHii;

bool SameGuid (const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp (&A, &B, sizeof (EFI_GUID)) == 0; }

// The GUID of a GUID package (whose length the parser checked).
EFI_GUID PackageGuid (const Package &P) {
  EFI_GUID Guid;
  // The GUID sits right after the 4-byte package header, so 20 bytes must be there. It is copied
  // out because a byte vector promises no alignment for an EFI_GUID.
  std::memcpy (&Guid, P.Bytes.data () + 4, sizeof (Guid));
  return Guid;
}

// Checks the fixed parts of a package other than strings.
Refusal CheckPackage (uint8_t Type, BYTE_READER Package) {
  switch (Type) {
  case EFI_HII_PACKAGE_TYPE_GUID:
    return Package.Has (sizeof (EFI_HII_GUID_PACKAGE_HDR)) ? Refusal::None : Refusal::GuidPackageShort;
  // The two glyph counts come from the package itself, so the glyphs they promise must fit into
  // it. One narrow glyph (22 bytes) and one wide glyph (44) after the 8-byte header need 74 bytes.
  // FindGlyph walks the glyphs without checks of its own and relies on this.
  case EFI_HII_PACKAGE_SIMPLE_FONTS: {
    if (!Package.Has (sizeof (EFI_HII_SIMPLE_FONT_PACKAGE_HDR))) {
      return Refusal::FontHeaderShort;
    }
    Package.Skip (4);
    uint16_t Narrow = Package.ReadLe16 ();
    uint16_t Wide = Package.ReadLe16 ();
    Package.Skip (sizeof (EFI_HII_SIMPLE_FONT_PACKAGE_HDR) - 8);
    Package.Skip (size_t (Narrow) * sizeof (EFI_NARROW_GLYPH));
    Package.Skip (size_t (Wide) * sizeof (EFI_WIDE_GLYPH));
    return Package.Failed () ? Refusal::FontGlyphsPastEnd : Refusal::None;
  }
  // At least one device path node header must follow the package header: 4 + 4 = 8 bytes.
  case EFI_HII_PACKAGE_DEVICE_PATH:
    return Package.Has (4 + sizeof (EFI_DEVICE_PATH_PROTOCOL)) ? Refusal::None : Refusal::DevicePathMissing;
  // Other types are kept as opaque bytes. String packages do not come here, as Parse sends them to
  // ParseStringPackage.
  default:
    return Refusal::None;
  }
}

EFI_STATUS EFIAPI NewPackageList (const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                  EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  Hii &State = Current ();
  if (List == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An injected status takes effect after the argument checks and before parsing, so nothing is
  // registered and *Handle stays as it was.
  if (State.InjectNewPackageListStatus) {
    return *State.InjectNewPackageListStatus;
  }
  // Parse copies the packages into vectors of its own, so the database does not refer to the
  // caller's list after the return.
  auto Parsed = State.Parse (reinterpret_cast<const uint8_t *> (List), List->PackageLength);
  if (!Parsed) {
    return EFI_INVALID_PARAMETER;
  }
  Parsed->Driver = DriverHandle;
  // Taken before the move empties Parsed. The object itself stays where it is on the heap, so the
  // pointer remains good.
  PackageList *Added = Parsed.get ();
  State.Lists.push_back (std::move (Parsed));
  *Handle = State.HandleOf (Added);
  // Notify functions run once the list is registered and *Handle is written, so they can already
  // use the handle.
  for (Package &P : Added->Packages) {
    State.Notify (P.Type, P, *Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  Hii &State = Current ();
  PackageList *List = State.Lookup (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Reported before the list is erased, while the handle still resolves and the packages still
  // exist.
  for (Package &P : List->Packages) {
    State.Notify (P.Type, P, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  }
  // Erasing destroys the list with its packages and invalidates the iterator, so the loop must
  // stop right there.
  for (auto It = State.Lists.begin (); It != State.Lists.end (); ++It) {
    if (It->get () == List) {
      State.Lists.erase (It);
      break;
    }
  }
  return EFI_SUCCESS;
}

// Every package of the new list replaces the packages of its type (GUID
// packages: of its type and GUID); the others stay where they are.
EFI_STATUS EFIAPI UpdatePackageList (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                     const EFI_HII_PACKAGE_LIST_HEADER *List) {
  Hii &State = Current ();
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *Old = State.Lookup (Handle);
  if (Old == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (State.InjectUpdatePackageListStatus) {
    return *State.InjectUpdatePackageListStatus;
  }
  // The new list is parsed in full before the old one is touched, so a malformed update leaves the
  // registered packages unchanged.
  auto New = State.Parse (reinterpret_cast<const uint8_t *> (List), List->PackageLength);
  if (!New) {
    return EFI_INVALID_PARAMETER;
  }
  // Language plays no part: a single new string package replaces the string packages of every
  // language in the old list. A GUID package replaces only those carrying the same GUID.
  auto Replaced = [&] (const Package &P) {
    for (const Package &N : New->Packages) {
      if (N.Type == P.Type && (P.Type != EFI_HII_PACKAGE_TYPE_GUID || SameGuid (PackageGuid (N), PackageGuid (P)))) {
        return true;
      }
    }
    return false;
  };
  // Surviving packages keep their order and the new ones go behind them: forms, strings updated
  // with new forms becomes strings, forms. The list keeps its own GUID, driver and handle; those
  // in the new list header are not taken over.
  std::vector<Package> Kept;
  for (Package &P : Old->Packages) {
    if (Replaced (P)) {
      State.Notify (P.Type, P, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    } else {
      Kept.push_back (std::move (P));
    }
  }
  Old->Packages = std::move (Kept);
  for (Package &P : New->Packages) {
    Old->Packages.push_back (std::move (P));
    // Reads the package through back () because P was emptied by the move one line earlier.
    State.Notify (Old->Packages.back ().Type, Old->Packages.back (), Handle, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists (const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                    const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  Hii &State = Current ();
  // A length of 0 with no buffer is allowed; that is how a caller asks for the size.
  if (HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID must be given for the GUID type and for no other type.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (auto &List : State.Lists) {
    // One flag per list, so a list with several matching packages is still reported once. The ALL
    // type matches even a list without packages.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const Package &P : List->Packages) {
      // The hii:: prefix is needed because the parameter PackageGuid hides the function of that
      // name.
      if (P.Type == PackageType &&
          (PackageType != EFI_HII_PACKAGE_TYPE_GUID || SameGuid (hii::PackageGuid (P), *PackageGuid))) {
        Match = true;
      }
    }
    if (Match) {
      Found.push_back (State.HandleOf (List.get ()));
    }
  }
  if (Found.empty ()) {
    return EFI_NOT_FOUND;
  }
  UINTN Need = Found.size () * sizeof (EFI_HII_HANDLE);
  // Lengths are in bytes: three lists with 8-byte handles need 24. A short buffer receives the
  // needed length and no handles.
  if (*HandleBufferLength < Need) {
    *HandleBufferLength = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Handle, Found.data (), Need);
  *HandleBufferLength = Need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                      UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  Hii &State = Current ();
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<PackageList *> Lists;
  // A null handle exports all lists, joined in the order of registration.
  if (Handle != nullptr) {
    PackageList *List = State.Lookup (Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Lists.push_back (List);
  } else {
    for (auto &List : State.Lists) {
      Lists.push_back (List.get ());
    }
  }
  std::vector<uint8_t> Out;
  for (PackageList *List : Lists) {
    // Image encodes changed string packages again, so the size is right only after the images are
    // built; even a size query does this work.
    std::vector<uint8_t> Image = State.Image (*List);
    Out.insert (Out.end (), Image.begin (), Image.end ());
  }
  if (*BufferSize < Out.size ()) {
    *BufferSize = Out.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  // With no lists registered and a null handle the result is empty, the call succeeds with size 0,
  // and Buffer may be null.
  if (!Out.empty ()) {
    std::memcpy (Buffer, Out.data (), Out.size ());
  }
  *BufferSize = Out.size ();
  // Only an export that delivered its data is reported; a size query returned above.
  for (PackageList *List : Lists) {
    for (Package &P : List->Packages) {
      State.Notify (P.Type, P, State.HandleOf (List), EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify (const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                         const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Function,
                                         EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  Hii &State = Current ();
  if (Function == nullptr || NotifyHandle == nullptr ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The record's address serves as the notify handle, so each record has its own allocation and
  // does not move when the vector grows.
  auto Record = std::make_unique<NotifyRecord> ();
  Record->PackageType = PackageType;
  if (PackageGuid != nullptr) {
    Record->PackageGuid = *PackageGuid;
  }
  Record->Function = Function;
  Record->Type = NotifyType;
  *NotifyHandle = Record.get ();
  State.Notifies.push_back (std::move (Record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterPackageNotify (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle) {
  for (auto &Record : Current ().Notifies) {
    if (Record.get () == NotificationHandle && Record->Live) {
      // The record is marked dead but not erased: Notify may be holding a pointer to it while a
      // notify function unregisters it. As its address is not reused, a second call with the same
      // handle finds nothing.
      Record->Live = false;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The database keeps no keyboard layouts.
EFI_STATUS EFIAPI FindKeyboardLayouts (const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                       EFI_GUID *KeyGuidBuffer) {
  return KeyGuidBufferLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetKeyboardLayout (const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                     UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  // Just the length pointer is checked; the GUID is not looked at and no length is written.
  return KeyboardLayoutLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetKeyboardLayout (const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
  return KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPackageListHandle (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                        EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = Current ().Lookup (PackageListHandle);
  if (List == nullptr) {
    // An unknown handle is an invalid parameter here, whereas removal, update and export answer
    // EFI_NOT_FOUND.
    return EFI_INVALID_PARAMETER;
  }
  *DriverHandle = List->Driver;
  return EFI_SUCCESS;
}

}  // namespace

// Each installer gets the object as an argument because gHii does not point to it yet; calling
// Current () during construction would reach another state or start another Reset.
Hii::Hii () {
  InstallDatabase (*this);
  InstallStrings (*this);
  InstallRouting (*this);
}

Hii &Current () {
  if (!gHii) {
    Reset ();
  }
  return *gHii;
}

void Reset () {
  // Set before the protocols are installed, so that Current () already returns the new state to
  // anything running during the installation.
  gHii = std::make_unique<Hii> ();
  Hii &State = *gHii;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  // All three protocols go on one handle, and the null ends the argument list. The interfaces are
  // members of State, so their pointers hold only as long as this Hii object lives.
  EFI_STATUS Status = Bs->InstallMultipleProtocolInterfaces (
    &State.Handle, &gEfiHiiDatabaseProtocolGuid, &State.Database, &gEfiHiiStringProtocolGuid, &State.String,
    &gEfiHiiConfigRoutingProtocolGuid, &State.Routing, nullptr);
  if (EFI_ERROR (Status)) {
    dxe::Current ().Misused ("installing the HII protocols failed");
  }
}

void InstallDatabase (Hii &State) {
  EFI_HII_DATABASE_PROTOCOL &D = State.Database;
  D.NewPackageList = NewPackageList;
  D.RemovePackageList = RemovePackageList;
  D.UpdatePackageList = UpdatePackageList;
  D.ListPackageLists = ListPackageLists;
  D.ExportPackageLists = ExportPackageLists;
  D.RegisterPackageNotify = RegisterPackageNotify;
  D.UnregisterPackageNotify = UnregisterPackageNotify;
  D.FindKeyboardLayouts = FindKeyboardLayouts;
  D.GetKeyboardLayout = GetKeyboardLayout;
  D.SetKeyboardLayout = SetKeyboardLayout;
  D.GetPackageListHandle = GetPackageListHandle;
}

PackageList *Hii::Lookup (EFI_HII_HANDLE Handle) {
  for (auto &List : Lists) {
    // The incoming handle is only compared and not dereferenced, so a value that belongs to no
    // list simply yields nullptr.
    if (HandleOf (List.get ()) == Handle && Handle != nullptr) {
      return List.get ();
    }
  }
  return nullptr;
}

// Walks the packages up to the end package and returns the list, or nullptr with the reason in
// LastRefusal and a line in Rejections. Bytes after the end package are ignored.
std::unique_ptr<PackageList> Hii::Parse (const uint8_t *Data, size_t Size) {
  constexpr size_t kHeader = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  auto Reject = [&] (Refusal Why, const std::string &Detail) {
    LastRefusal = Why;
    Rejections.push_back (Refuse ("database", Why, Detail));
    return nullptr;
  };
  BYTE_READER In (Data, Size);
  // The smallest list is a 20-byte header and a 4-byte end package, 24 bytes.
  if (!In.Has (kHeader + sizeof (EFI_HII_PACKAGE_HEADER))) {
    return Reject (Refusal::ListTooShort, "(" + std::to_string (Size) + " bytes)");
  }
  auto List = std::make_unique<PackageList> ();
  In.Read (&List->Guid, sizeof (EFI_GUID));
  In.Skip (kHeader - sizeof (EFI_GUID));
  for (;;) {
    size_t Offset = In.Offset ();
    // Reads the header through a copy, so that In still stands at the package start and the stored
    // bytes include the header.
    BYTE_READER Head = In;
    uint32_t Word = Head.ReadLe32 ();
    if (Head.Failed ()) {
      return Reject (Refusal::ListUnended, "(at offset " + std::to_string (Offset) + ")");
    }
    // The low 24 bits are the length and the top byte is the type: bytes 08 00 00 02 read as
    // 0x02000008, a type 2 package of 8 bytes.
    size_t Length = Word & 0xFFFFFF;
    uint8_t Type = uint8_t (Word >> 24);
    // The length counts the header, so less than 4 is impossible; a length of 0 would keep the
    // loop at the same place forever.
    if (Length < sizeof (EFI_HII_PACKAGE_HEADER) || !In.Has (Length)) {
      return Reject (Refusal::PackageLength, "(type " + std::to_string (Type) + " at offset " +
                                                 std::to_string (Offset) + ", length " + std::to_string (Length) + ")");
    }
    BYTE_READER Body = In.Sub (Length);
    // The end package is not stored; Image writes a fresh one.
    if (Type == EFI_HII_PACKAGE_END) {
      LastRefusal = Refusal::None;
      return List;
    }
    const uint8_t *Bytes = Body.Take (Length);
    Package P{Type, std::vector<uint8_t> (Bytes, Bytes + Length), std::nullopt, false};
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      std::string Error;
      Refusal Why = Refusal::None;
      P.Strings = ParseStringPackage (P.Bytes.data (), P.Bytes.size (), Why, Error);
      if (!P.Strings) {
        // Cuts as many characters as the refusal text has, since that text is reported separately.
        // The min keeps substr from throwing when Error is shorter.
        std::string Detail = Error.substr (std::min (Error.size (), std::string (RefusalText (Why)).size ()));
        return Reject (Why, "(string package at offset " + std::to_string (Offset) + Detail + ")");
      }
    } else if (Refusal Why = CheckPackage (Type, BYTE_READER (P.Bytes.data (), Length)); Why != Refusal::None) {
      return Reject (Why, "(at offset " + std::to_string (Offset) + ")");
    }
    List->Packages.push_back (std::move (P));
  }
}

// Brings Bytes up to date with changed strings. If encoding fails, the old bytes and the Dirty
// mark both stay.
bool Hii::Refresh (Package &P) {
  if (!P.Dirty || !P.Strings) {
    return true;
  }
  auto Bytes = EncodeStringPackage (*P.Strings);
  if (!Bytes) {
    return false;
  }
  P.Bytes = std::move (*Bytes);
  P.Dirty = false;
  return true;
}

std::vector<uint8_t> Hii::Image (PackageList &List) {
  std::vector<uint8_t> Out (sizeof (EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy (Out.data (), &List.Guid, sizeof (EFI_GUID));
  for (Package &P : List.Packages) {
    Refresh (P);
    Out.insert (Out.end (), P.Bytes.begin (), P.Bytes.end ());
  }
  const uint8_t End[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  Out.insert (Out.end (), End, End + 4);
  // Known only now: the length covers header, packages and end package, so one 8-byte package
  // gives 20 + 8 + 4 = 32. It goes to offset 16, behind the GUID.
  uint32_t Length = uint32_t (Out.size ());
  std::memcpy (Out.data () + 16, &Length, 4);
  return Out;
}

void Hii::Notify (uint8_t Type, const Package &P, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE What) {
  // Copied first: a notify function may register or unregister others.
  std::vector<NotifyRecord *> Due;
  for (auto &Record : Notifies) {
    // Type is a bit mask, so one record can ask for several events. The size test comes before
    // PackageGuid, which reads 20 bytes.
    if (Record->Live && (Record->Type & What) != 0 && Record->PackageType == Type &&
        (!Record->PackageGuid || (P.Bytes.size () >= 20 && SameGuid (*Record->PackageGuid, PackageGuid (P))))) {
      Due.push_back (Record.get ());
    }
  }
  // Notify functions see a private copy, so the pointer they get survives changes they make to the
  // database. Encoding the copy leaves P itself as it was.
  Package Copy = P;
  Refresh (Copy);
  for (NotifyRecord *Record : Due) {
    const EFI_GUID *Guid = Record->PackageGuid ? &*Record->PackageGuid : nullptr;
    Record->Function (Type, Guid, reinterpret_cast<const EFI_HII_PACKAGE_HEADER *> (Copy.Bytes.data ()), Handle,
                      What);
  }
}

// The first match wins, in order of lists, then packages, with narrow glyphs before wide ones in
// each package.
std::optional<Glyph> Hii::FindGlyph (char16_t Character) {
  for (auto &List : Lists) {
    for (const Package &P : List->Packages) {
      if (P.Type != EFI_HII_PACKAGE_SIMPLE_FONTS) {
        continue;
      }
      uint16_t Narrow, Wide;
      std::memcpy (&Narrow, P.Bytes.data () + 4, 2);
      std::memcpy (&Wide, P.Bytes.data () + 6, 2);
      const uint8_t *At = P.Bytes.data () + sizeof (EFI_HII_SIMPLE_FONT_PACKAGE_HDR);
      // At is not reset between the two loops: the wide glyphs begin where the narrow ones end.
      for (uint16_t I = 0; I < Narrow; ++I, At += sizeof (EFI_NARROW_GLYPH)) {
        uint16_t Weight;
        std::memcpy (&Weight, At, 2);
        if (Weight == Character) {
          return Glyph{false, At[2], std::vector<uint8_t> (At + 3, At + 3 + EFI_GLYPH_HEIGHT)};
        }
      }
      for (uint16_t I = 0; I < Wide; ++I, At += sizeof (EFI_WIDE_GLYPH)) {
        uint16_t Weight;
        std::memcpy (&Weight, At, 2);
        if (Weight == Character) {
          // Two columns of 19 bytes follow the weight and attribute byte, 38 in all; the padding
          // behind them is left out.
          return Glyph{true, At[2], std::vector<uint8_t> (At + 3, At + 3 + 2 * EFI_GLYPH_HEIGHT)};
        }
      }
    }
  }
  return std::nullopt;
}

StringPackage *FindLanguage (PackageList &List, const std::string &Language) {
  for (Package &P : List.Packages) {
    // Only a package's primary language is compared. The pointer returned goes into List.Packages
    // and is good until that vector changes.
    if (P.Strings && SameLanguage (P.Strings->Primary (), Language)) {
      return &*P.Strings;
    }
  }
  return nullptr;
}

// The copy belongs to the caller, who releases it with FreePool; nullptr means the allocation
// failed.
void *PoolCopy (const void *Data, size_t Size) {
  VOID *Buffer = nullptr;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  if (EFI_ERROR (Bs->AllocatePool (EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  if (Size != 0) {
    std::memcpy (Buffer, Data, Size);
  }
  return Buffer;
}

CHAR16 *PoolText (const std::u16string &Text) {
  // The extra character carries the NUL: "Yes" takes (3 + 1) * 2 = 8 bytes.
  return static_cast<CHAR16 *> (PoolCopy (Text.c_str (), (Text.size () + 1) * sizeof (CHAR16)));
}

}  // namespace hii
