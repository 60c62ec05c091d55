// The configuration-routing protocol: <ConfigHdr> parsing, routing of
// requests and responses by their PATH= device path to the driver's
// configuration-access protocol, and the conversions between
// OFFSET=&WIDTH=&VALUE= elements and byte blocks.
//
//   <ConfigHdr>  GUID=<32 hex>&NAME=<4 hex per character>&PATH=<2 hex per byte>
//   element      OFFSET=<hex>&WIDTH=<hex>[&VALUE=<hex>]
//
// OFFSET, WIDTH and VALUE are numbers written most significant digit
// first, so VALUE's last two digits are the block's first byte.  On a
// syntax error Progress points at the "&" that starts the failing element,
// or at the start of the string when no "&" precedes it; on success at the
// terminating NUL.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "protocol/hii_config_access.h"

namespace hii {

namespace {

using View = std::u16string_view;

constexpr size_t kMaxText = 1000000;
constexpr size_t kMaxPath = 0x10000;

bool ReadText (const CHAR16 *Text, View &Out) {
  for (size_t I = 0; I < kMaxText; ++I) {
    if (Text[I] == 0) {
      Out = View (reinterpret_cast<const char16_t *> (Text), I);
      return true;
    }
  }
  return false;
}

int HexValue (char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

bool StartsWith (View Text, size_t At, View Key) { return At <= Text.size () && Text.substr (At, Key.size ()) == Key; }

// Hexadecimal digits from At; returns the count.
size_t HexRun (View Text, size_t At) {
  size_t End = At;
  while (End < Text.size () && HexValue (Text[End]) >= 0) {
    ++End;
  }
  return End - At;
}

std::u16string HexByte (uint8_t Byte) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  return {kDigits[Byte >> 4], kDigits[Byte & 15]};
}

struct ConfigHeader {
  size_t End;  // index just past the PATH= digits
  std::vector<uint8_t> Guid;
  std::u16string Name;
  std::vector<uint8_t> Path;
};

// Parses a <ConfigHdr> at At; nothing when it is malformed.
std::optional<ConfigHeader> ParseHeader (View Text, size_t At) {
  ConfigHeader H;
  if (!StartsWith (Text, At, u"GUID=") || HexRun (Text, At + 5) < 32) {
    return std::nullopt;
  }
  size_t P = At + 5;
  for (size_t I = 0; I < 16; ++I, P += 2) {
    H.Guid.push_back (uint8_t (HexValue (Text[P]) << 4 | HexValue (Text[P + 1])));
  }
  if (HexRun (Text, At + 5) != 32 || !StartsWith (Text, P, u"&NAME=")) {
    return std::nullopt;
  }
  P += 6;
  size_t Digits = HexRun (Text, P);
  if (Digits % 4 != 0) {
    return std::nullopt;
  }
  for (size_t I = 0; I < Digits; I += 4, P += 4) {
    H.Name.push_back (char16_t (HexValue (Text[P]) << 12 | HexValue (Text[P + 1]) << 8 | HexValue (Text[P + 2]) << 4 |
                                HexValue (Text[P + 3])));
  }
  if (!StartsWith (Text, P, u"&PATH=")) {
    return std::nullopt;
  }
  P += 6;
  Digits = HexRun (Text, P);
  if (Digits % 2 != 0 || Digits / 2 > kMaxPath) {
    return std::nullopt;
  }
  for (size_t I = 0; I < Digits; I += 2, P += 2) {
    H.Path.push_back (uint8_t (HexValue (Text[P]) << 4 | HexValue (Text[P + 1])));
  }
  if (P < Text.size () && Text[P] != u'&') {
    return std::nullopt;
  }
  H.End = P;
  return H;
}

// The bytes of a device path up to and including its end node; nothing
// when a node is shorter than its header or the path runs too long.
std::optional<std::vector<uint8_t>> PathBytes (const void *Path) {
  const uint8_t *At = static_cast<const uint8_t *> (Path);
  size_t Size = 0;
  for (;;) {
    uint16_t Length = uint16_t (At[Size + 2] | (At[Size + 3] << 8));
    if (Length < 4 || Size + Length > kMaxPath) {
      return std::nullopt;
    }
    bool End = At[Size] == END_DEVICE_PATH_TYPE && At[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Size += Length;
    if (End) {
      return std::vector<uint8_t> (At, At + Size);
    }
  }
}

bool SameGuid (const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp (&A, &B, sizeof (EFI_GUID)) == 0; }

// The configuration-access protocol on the handle whose device path is
// Path.
EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessFor (const std::vector<uint8_t> &Path) {
  for (auto &Record : dxe::Current ().Handles) {
    if (!Record->Live) {
      continue;
    }
    void *DevicePath = nullptr, *Access = nullptr;
    for (dxe::ProtocolEntry &Entry : Record->Protocols) {
      if (SameGuid (Entry.Guid, gEfiDevicePathProtocolGuid)) {
        DevicePath = Entry.Interface;
      } else if (SameGuid (Entry.Guid, gEfiHiiConfigAccessProtocolGuid)) {
        Access = Entry.Interface;
      }
    }
    if (DevicePath != nullptr && Access != nullptr) {
      auto Bytes = PathBytes (DevicePath);
      if (Bytes && *Bytes == Path) {
        return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *> (Access);
      }
    }
  }
  return nullptr;
}

void FreePool (void *Buffer) {
  if (Buffer != nullptr) {
    dxe::Current ().SystemTable.BootServices->FreePool (Buffer);
  }
}

// Splits a multi-string at each "&GUID=" into its <ConfigRequest> or
// <ConfigResp> parts: (start, length) pairs.
std::vector<std::pair<size_t, size_t>> SplitConfigs (View Text) {
  std::vector<std::pair<size_t, size_t>> Parts;
  size_t Start = 0;
  for (;;) {
    size_t Next = Text.find (u"&GUID=", Start);
    size_t End = Next == View::npos ? Text.size () : Next;
    Parts.push_back ({Start, End - Start});
    if (Next == View::npos) {
      return Parts;
    }
    Start = Next + 1;
  }
}

enum class Direction { Extract, Route };

// Hands each part of a multi-string to its driver.  Results (extract only)
// are joined with "&".
EFI_STATUS Route (Direction Way, const CHAR16 *Input, EFI_STRING *Progress, EFI_STRING *Results) {
  View Text;
  if (Input == nullptr || !ReadText (Input, Text)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<CHAR16 *> (Input);
  std::u16string Joined;
  for (auto [Start, Length] : SplitConfigs (Text)) {
    View Part = Text.substr (Start, Length);
    auto Header = ParseHeader (Part, 0);
    if (!Header) {
      *Progress = const_cast<CHAR16 *> (Input) + Start;
      return EFI_INVALID_PARAMETER;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessFor (Header->Path);
    if (Access == nullptr) {
      *Progress = const_cast<CHAR16 *> (Input) + Start;
      return EFI_NOT_FOUND;
    }
    std::u16string Copy (Part);
    CHAR16 *PartText = PoolText (Copy);
    if (PartText == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STRING PartProgress = PartText;
    EFI_STRING PartResults = nullptr;
    EFI_STATUS Status = Way == Direction::Extract ? Access->ExtractConfig (Access, PartText, &PartProgress, &PartResults)
                                                  : Access->RouteConfig (Access, PartText, &PartProgress);
    size_t Reached = (PartProgress >= PartText && PartProgress <= PartText + Length) ? size_t (PartProgress - PartText) : 0;
    FreePool (PartText);
    if (EFI_ERROR (Status)) {
      FreePool (PartResults);
      *Progress = const_cast<CHAR16 *> (Input) + Start + Reached;
      return Status;
    }
    if (Way == Direction::Extract && PartResults != nullptr) {
      View Got;
      bool Ok = ReadText (PartResults, Got);
      if (Ok && !Got.empty ()) {
        Joined += (Joined.empty () ? u"" : u"&") + std::u16string (Got);
      }
      FreePool (PartResults);
      if (!Ok) {
        return EFI_DEVICE_ERROR;
      }
    }
  }
  if (Way == Direction::Extract) {
    *Results = PoolText (Joined);
    if (*Results == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Progress = const_cast<CHAR16 *> (Input) + Text.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Request,
                                 EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;
  *Progress = Request;
  return Route (Direction::Extract, Request, Progress, Results);
}

EFI_STATUS EFIAPI RouteConfig (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Configuration,
                               EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return Route (Direction::Route, Configuration, Progress, nullptr);
}

// Asks every driver that registered a package list and carries a
// configuration-access protocol for all of its configuration.
EFI_STATUS EFIAPI ExportConfig (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  if (Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;
  std::vector<EFI_HANDLE> Drivers;
  for (auto &List : Current ().Lists) {
    if (List->Driver != nullptr && std::find (Drivers.begin (), Drivers.end (), List->Driver) == Drivers.end ()) {
      Drivers.push_back (List->Driver);
    }
  }
  std::u16string Joined;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  for (EFI_HANDLE Driver : Drivers) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
    if (EFI_ERROR (Bs->HandleProtocol (Driver, &gEfiHiiConfigAccessProtocolGuid, (VOID **) &Access))) {
      continue;
    }
    EFI_STRING Progress = nullptr, Part = nullptr;
    if (EFI_ERROR (Access->ExtractConfig (Access, nullptr, &Progress, &Part)) || Part == nullptr) {
      continue;
    }
    View Got;
    if (ReadText (Part, Got) && !Got.empty ()) {
      Joined += (Joined.empty () ? u"" : u"&") + std::u16string (Got);
    }
    FreePool (Part);
  }
  *Results = PoolText (Joined);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

struct Element {
  size_t Start;  // the "&" before it, or the start of the string
  View OffsetText, WidthText;
  uint64_t Offset = 0, Width = 0;
  View Value;  // digits, ConfigToBlock only
};

// A hexadecimal number of any length whose value fits 64 bits.
bool Number (View Digits, uint64_t &Value) {
  if (Digits.empty ()) {
    return false;
  }
  Value = 0;
  for (char16_t C : Digits) {
    if (Value >> 60) {
      return false;
    }
    Value = Value << 4 | uint64_t (HexValue (C));
  }
  return true;
}

// Parses the elements after an optional header.  Returns the failing
// element's start (npos on success) and fills Body.
size_t ParseBody (View Text, bool WithValue, std::vector<Element> &Body, size_t &HeaderEnd) {
  size_t P = 0;
  HeaderEnd = 0;
  if (StartsWith (Text, 0, u"GUID=")) {
    auto Header = ParseHeader (Text, 0);
    if (!Header) {
      return 0;
    }
    P = HeaderEnd = Header->End;
    if (P == Text.size ()) {
      return View::npos;
    }
  }
  for (;;) {
    Element E;
    E.Start = P;
    size_t Key = P == 0 ? 0 : P + 1;
    if ((P != 0 && Text[P] != u'&') || !StartsWith (Text, Key, u"OFFSET=")) {
      return E.Start;
    }
    size_t At = Key + 7;
    E.OffsetText = Text.substr (At, HexRun (Text, At));
    At += E.OffsetText.size ();
    if (!Number (E.OffsetText, E.Offset) || !StartsWith (Text, At, u"&WIDTH=")) {
      return E.Start;
    }
    At += 7;
    E.WidthText = Text.substr (At, HexRun (Text, At));
    At += E.WidthText.size ();
    if (!Number (E.WidthText, E.Width) || E.Width == 0 || E.Offset + E.Width < E.Offset) {
      return E.Start;
    }
    if (WithValue) {
      if (!StartsWith (Text, At, u"&VALUE=")) {
        return E.Start;
      }
      At += 7;
      E.Value = Text.substr (At, HexRun (Text, At));
      At += E.Value.size ();
      // Digits beyond the width may only be leading zeros.
      if (E.Value.empty () || E.Width > kMaxText) {
        return E.Start;
      }
      for (size_t I = 0; E.Value.size () > 2 * E.Width && I < E.Value.size () - 2 * E.Width; ++I) {
        if (E.Value[I] != u'0') {
          return E.Start;
        }
      }
    }
    Body.push_back (E);
    if (At == Text.size () || (WithValue && StartsWith (Text, At, u"&ALTCFG="))) {
      return View::npos;
    }
    if (Text[At] != u'&') {
      return E.Start;
    }
    P = At;
  }
}

EFI_STATUS EFIAPI BlockToConfig (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigRequest,
                                 const UINT8 *Block, const UINTN BlockSize, EFI_STRING *Config,
                                 EFI_STRING *Progress) {
  if (Progress == nullptr || Config == nullptr || ConfigRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigRequest;
  *Config = nullptr;
  View Text;
  if (Block == nullptr || !ReadText (ConfigRequest, Text)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<Element> Body;
  size_t HeaderEnd;
  size_t Failed = ParseBody (Text, false, Body, HeaderEnd);
  if (Failed != View::npos) {
    *Progress = ConfigRequest + Failed;
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out (Text.substr (0, HeaderEnd));
  for (const Element &E : Body) {
    if (E.Offset + E.Width > BlockSize) {
      *Progress = ConfigRequest + E.Start;
      return EFI_DEVICE_ERROR;
    }
    Out += (Out.empty () ? u"" : u"&") + std::u16string (u"OFFSET=") + std::u16string (E.OffsetText) + u"&WIDTH=" +
           std::u16string (E.WidthText) + u"&VALUE=";
    for (uint64_t I = E.Width; I > 0; --I) {
      Out += HexByte (Block[E.Offset + I - 1]);
    }
  }
  *Config = PoolText (Out);
  if (*Config == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = ConfigRequest + Text.size ();
  return EFI_SUCCESS;
}

// On success *BlockSize is the index of the last byte written; a block too
// small (or none) gives EFI_BUFFER_TOO_SMALL with the size needed, and
// nothing is written.
EFI_STATUS EFIAPI ConfigToBlock (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                 UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  if (Progress == nullptr || ConfigResp == nullptr || BlockSize == nullptr) {
    if (Progress != nullptr) {
      *Progress = ConfigResp;
    }
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  View Text;
  if (!ReadText (ConfigResp, Text)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<Element> Body;
  size_t HeaderEnd;
  size_t Failed = ParseBody (Text, true, Body, HeaderEnd);
  if (Failed != View::npos) {
    *Progress = ConfigResp + Failed;
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Needed = 0;
  for (const Element &E : Body) {
    Needed = std::max (Needed, E.Offset + E.Width);
  }
  if (Block == nullptr || Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const Element &E : Body) {
    // The last two digits are byte 0; missing high digits are zeros.
    for (uint64_t I = 0; I < E.Width; ++I) {
      int Low = -1, High = -1;
      if (2 * I < E.Value.size ()) {
        Low = HexValue (E.Value[E.Value.size () - 1 - 2 * I]);
      }
      if (2 * I + 1 < E.Value.size ()) {
        High = HexValue (E.Value[E.Value.size () - 2 - 2 * I]);
      }
      Block[E.Offset + I] = uint8_t ((High < 0 ? 0 : High) << 4 | (Low < 0 ? 0 : Low));
    }
  }
  if (Needed != 0) {
    *BlockSize = Needed - 1;
  }
  *Progress = ConfigResp + Text.size ();
  return EFI_SUCCESS;
}

// Finds the section of a <MultiConfigResp> whose header matches (any part
// given as NULL matches anything) and that is the default section
// (AltCfgId NULL) or the "&ALTCFG=" section of that id; returns its header
// and body.
EFI_STATUS EFIAPI GetAltConfig (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                const EFI_GUID *Guid, const EFI_STRING Name,
                                const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                EFI_STRING *AltCfgResp) {
  View Text, NameText;
  if (ConfigResp == nullptr || AltCfgResp == nullptr || !ReadText (ConfigResp, Text) ||
      (Name != nullptr && !ReadText (Name, NameText))) {
    return EFI_INVALID_PARAMETER;
  }
  *AltCfgResp = nullptr;
  std::optional<std::vector<uint8_t>> Path;
  if (DevicePath != nullptr) {
    Path = PathBytes (DevicePath);
    if (!Path) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (auto [Start, Length] : SplitConfigs (Text)) {
    View Part = Text.substr (Start, Length);
    auto Header = ParseHeader (Part, 0);
    if (!Header) {
      continue;
    }
    if ((Guid != nullptr && std::memcmp (Header->Guid.data (), Guid, 16) != 0) ||
        (Name != nullptr && View (Header->Name) != NameText) || (Path && *Path != Header->Path)) {
      continue;
    }
    size_t BodyStart = Header->End;
    bool IsAlt = StartsWith (Part, BodyStart, u"&ALTCFG=");
    if (AltCfgId == nullptr) {
      if (IsAlt) {
        continue;
      }
    } else {
      uint64_t Id;
      if (!IsAlt || HexRun (Part, BodyStart + 8) != 4 || !Number (Part.substr (BodyStart + 8, 4), Id) ||
          Id != *AltCfgId) {
        continue;
      }
      BodyStart += 12;
    }
    // The default section ends where its first alternative begins.
    View Body = Part.substr (BodyStart);
    Body = Body.substr (0, Body.find (u"&ALTCFG="));
    *AltCfgResp = PoolText (std::u16string (Part.substr (0, Header->End)) + std::u16string (Body));
    return *AltCfgResp == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

void InstallRouting (Hii &State) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL &R = State.Routing;
  R.ExtractConfig = ExtractConfig;
  R.ExportConfig = ExportConfig;
  R.RouteConfig = RouteConfig;
  R.BlockToConfig = BlockToConfig;
  R.ConfigToBlock = ConfigToBlock;
  R.GetAltConfig = GetAltConfig;
}

}  // namespace hii
