// The HII string protocol over the database's parsed string packages.
//
// A new string takes the id after the highest id of any language of the
// list and reserves it in every language; only the language asked gets the
// text.  A language the list has no package for falls back to the
// platform's language ("PlatformLang"), then to the languages of
// "PlatformLangCodes" in order.
#include <cstring>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"

namespace hii {

namespace {

constexpr size_t kMaxText = 1000000;

bool ReadText (const CHAR16 *Text, std::u16string &Out) {
  for (size_t I = 0; I < kMaxText; ++I) {
    if (Text[I] == 0) {
      Out.assign (reinterpret_cast<const char16_t *> (Text), I);
      return true;
    }
  }
  return false;
}

bool ReadAscii (const CHAR8 *Text, std::string &Out) {
  for (size_t I = 0; I < kMaxText; ++I) {
    if (Text[I] == 0) {
      Out.assign (Text, I);
      return true;
    }
  }
  return false;
}

uint16_t HighestId (PackageList &List) {
  uint16_t Highest = 0;
  for (Package &P : List.Packages) {
    if (P.Strings && P.Strings->Count > Highest) {
      Highest = P.Strings->Count;
    }
  }
  return Highest;
}

Package *PackageOf (PackageList &List, const StringPackage *Strings) {
  for (Package &P : List.Packages) {
    if (P.Strings && &*P.Strings == Strings) {
      return &P;
    }
  }
  return nullptr;
}

// The text of a global variable as ASCII, without its terminator.
std::string GlobalText (const char16_t *Name) {
  dxe::Variable *V = dxe::Current ().Vars.Find (Name, gEfiGlobalVariableGuid);
  if (V == nullptr) {
    return {};
  }
  std::string Text (V->Data.begin (), V->Data.end ());
  return Text.substr (0, Text.find ('\0'));
}

// The package to read a language from: the language itself, else the
// platform's choices.
StringPackage *ChooseLanguage (PackageList &List, const std::string &Language) {
  if (StringPackage *Found = FindLanguage (List, Language)) {
    return Found;
  }
  std::string Platform = GlobalText (u"PlatformLang");
  if (!Platform.empty ()) {
    if (StringPackage *Found = FindLanguage (List, Platform)) {
      return Found;
    }
  }
  std::string Codes = GlobalText (u"PlatformLangCodes");
  size_t Start = 0;
  while (Start < Codes.size ()) {
    size_t End = Codes.find (';', Start);
    End = End == std::string::npos ? Codes.size () : End;
    if (StringPackage *Found = FindLanguage (List, Codes.substr (Start, End - Start))) {
      return Found;
    }
    Start = End + 1;
  }
  return nullptr;
}

// The font record of a string package matching the caller's font, added
// when new.
uint8_t FontFor (StringPackage &Strings, const EFI_FONT_INFO *Info) {
  std::u16string Name;
  ReadText (Info->FontName, Name);
  for (const auto &[Id, Font] : Strings.Fonts) {
    if (Font.Size == Info->FontSize && Font.Style == Info->FontStyle && Font.Name == Name) {
      return Id;
    }
  }
  uint8_t Id = 0;
  while (Strings.Fonts.count (Id) != 0 && Id < 0xFF) {
    ++Id;
  }
  Strings.Fonts[Id] = FontRecord{Info->FontSize, Info->FontStyle, Name};
  return Id;
}

EFI_STATUS EFIAPI NewString (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE Handle, EFI_STRING_ID *StringId,
                             const CHAR8 *Language, const CHAR16 *LanguageName, const EFI_STRING String,
                             const EFI_FONT_INFO *StringFontInfo) {
  Hii &State = Current ();
  std::string Code;
  std::u16string Text, NameText;
  if (StringId == nullptr || Language == nullptr || String == nullptr || !ReadAscii (Language, Code) ||
      !ReadText (String, Text) || (LanguageName != nullptr && !ReadText (LanguageName, NameText))) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = State.Lookup (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  uint32_t Next = uint32_t (HighestId (*List)) + 1;
  StringPackage *Target = FindLanguage (*List, Code);
  bool NewPackage = Target == nullptr;
  if (Next + (NewPackage && LanguageName != nullptr ? 1 : 0) > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (NewPackage) {
    Package P{EFI_HII_PACKAGE_STRINGS, {}, StringPackage{}, true};
    P.Strings->Language = Code;
    List->Packages.push_back (std::move (P));
    Target = &*List->Packages.back ().Strings;
    if (LanguageName != nullptr) {
      Target->LanguageName = uint16_t (Next);
      Target->Strings[uint16_t (Next)] = StringEntry{NameText, std::nullopt};
      ++Next;
    }
  }
  StringEntry Entry{Text, std::nullopt};
  if (StringFontInfo != nullptr) {
    Entry.FontId = FontFor (*Target, StringFontInfo);
  }
  Target->Strings[uint16_t (Next)] = Entry;
  for (Package &P : List->Packages) {
    if (P.Strings) {
      P.Strings->Count = uint16_t (Next);
      P.Dirty = true;
    }
  }
  *StringId = uint16_t (Next);
  State.StringLog.push_back ({"new", Handle, *StringId, Code, Text});
  if (NewPackage) {
    State.Notify (EFI_HII_PACKAGE_STRINGS, List->Packages.back (), Handle, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString (const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE Handle,
                             EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                             EFI_FONT_INFO **StringFontInfo) {
  Hii &State = Current ();
  std::string Code;
  if (Language == nullptr || StringSize == nullptr || (String == nullptr && *StringSize != 0) ||
      !ReadAscii (Language, Code)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = State.Lookup (Handle);
  if (List == nullptr || StringId == 0 || StringId > HighestId (*List)) {
    return EFI_NOT_FOUND;
  }
  StringPackage *Strings = ChooseLanguage (*List, Code);
  auto Found = Strings ? Strings->Strings.find (StringId) : decltype (Strings->Strings.end ()) ();
  if (Strings == nullptr || Found == Strings->Strings.end ()) {
    // Available in another language, or nowhere.
    for (Package &P : List->Packages) {
      if (P.Strings && P.Strings->Strings.count (StringId) != 0) {
        return EFI_INVALID_LANGUAGE;
      }
    }
    return EFI_NOT_FOUND;
  }
  const StringEntry &Entry = Found->second;
  UINTN Need = (Entry.Text.size () + 1) * sizeof (CHAR16);
  if (*StringSize < Need) {
    *StringSize = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (String, Entry.Text.c_str (), Need);
  *StringSize = Need;
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
    auto Known = Entry.FontId ? Strings->Fonts.find (*Entry.FontId) : Strings->Fonts.end ();
    if (Known != Strings->Fonts.end ()) {
      const FontRecord &Font = Known->second;
      size_t Size = OFFSET_OF (EFI_FONT_INFO, FontName) + (Font.Name.size () + 1) * sizeof (CHAR16);
      std::vector<uint8_t> Info (Size);
      std::memcpy (Info.data (), &Font.Style, 4);
      std::memcpy (Info.data () + 4, &Font.Size, 2);
      std::memcpy (Info.data () + 6, Font.Name.c_str (), (Font.Name.size () + 1) * sizeof (CHAR16));
      *StringFontInfo = static_cast<EFI_FONT_INFO *> (PoolCopy (Info.data (), Size));
      if (*StringFontInfo == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE Handle, EFI_STRING_ID StringId,
                             const CHAR8 *Language, const EFI_STRING String, const EFI_FONT_INFO *StringFontInfo) {
  Hii &State = Current ();
  std::string Code;
  std::u16string Text;
  if (Language == nullptr || String == nullptr || !ReadAscii (Language, Code) || !ReadText (String, Text)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = State.Lookup (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  StringPackage *Strings = FindLanguage (*List, Code);
  uint16_t Highest = HighestId (*List);
  if (Strings == nullptr || StringId == 0 || StringId > Highest) {
    return EFI_NOT_FOUND;
  }
  StringEntry Entry{Text, std::nullopt};
  if (StringFontInfo != nullptr) {
    Entry.FontId = FontFor (*Strings, StringFontInfo);
  } else if (auto Old = Strings->Strings.find (StringId); Old != Strings->Strings.end ()) {
    Entry.FontId = Old->second.FontId;
  }
  Strings->Strings[StringId] = Entry;
  Strings->Count = Highest;
  PackageOf (*List, Strings)->Dirty = true;
  State.StringLog.push_back ({"set", Handle, StringId, Code, Text});
  return EFI_SUCCESS;
}

EFI_STATUS LanguageText (const std::string &Text, CHAR8 *Out, UINTN *Size) {
  UINTN Need = Text.size () + 1;
  if (*Size < Need) {
    *Size = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Out, Text.c_str (), Need);
  *Size = Need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                                UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = Current ().Lookup (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::string Text;
  for (Package &P : List->Packages) {
    if (P.Strings) {
      Text += (Text.empty () ? "" : ";") + P.Strings->Primary ();
    }
  }
  return LanguageText (Text, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                         UINTN *SecondaryLanguagesSize) {
  std::string Code;
  if (PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0) || !ReadAscii (PrimaryLanguage, Code)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = Current ().Lookup (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  StringPackage *Strings = FindLanguage (*List, Code);
  if (Strings == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  return LanguageText (Strings->Secondary (), SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

void InstallStrings (Hii &State) {
  EFI_HII_STRING_PROTOCOL &S = State.String;
  S.NewString = NewString;
  S.GetString = GetString;
  S.SetString = SetString;
  S.GetLanguages = GetLanguages;
  S.GetSecondaryLanguages = GetSecondaryLanguages;
}

}  // namespace hii
