// Reading the TLS variables.
#include "platform/net/tls_settings.h"

#include <cstring>

#include "base/byte_reader.h"
#include "platform/net/mnp_link.h"

namespace platform {

namespace {

// Turns the firmware variables TlsCaCertificate and HttpTlsCipherList into certificates and cipher
// numbers. ReadTlsSettings fetches each variable whole and passes it to its parser, which clears
// its output and stops at the first fault. A refusal is logged and empties that list, while the
// matching Have flag stays set, so refused differs from absent. The raw bytes of both variables
// also go into Key.
constexpr size_t kListHeader = 28;  // type GUID, list, header and entry sizes

void Refuse (const char *Variable, TlsSettingsRefusal Why) {
  DebugLine (std::string ("TLS: \"") + Variable + "\" refused, " + TlsSettingsRefusalText (Why));
}

// The whole variable, or FALSE when it does not exist.
bool ReadVariable (dxe::Firmware &Fw, const char16_t *Name, const EFI_GUID &Vendor, std::vector<uint8_t> *Out) {
  // Asking with size 0 makes an existing variable answer "buffer too small" and fill in the size
  // it needs. Another status counts as no variable.
  UINTN Size = 0;
  EFI_STATUS Status = Fw.RuntimeServices.GetVariable ((CHAR16 *) Name, (EFI_GUID *) &Vendor, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return false;
  Out->resize (Size);
  return Fw.RuntimeServices.GetVariable ((CHAR16 *) Name, (EFI_GUID *) &Vendor, nullptr, &Size, Out->data ()) ==
         EFI_SUCCESS;
}

}  // namespace

const char *TlsSettingsRefusalText (TlsSettingsRefusal Why) {
  switch (Why) {
    case TlsSettingsRefusal::None: return "none";
    case TlsSettingsRefusal::ListHeaderCut: return "signature list header cut";
    case TlsSettingsRefusal::ListSize: return "signature list size below its header or past the variable";
    case TlsSettingsRefusal::HeaderPastList: return "signature header past its list";
    case TlsSettingsRefusal::EntrySize: return "certificate entry no larger than its owner";
    case TlsSettingsRefusal::EntriesUneven: return "entries do not fill their list";
    case TlsSettingsRefusal::CipherListOdd: return "cipher list empty or of an odd length";
  }
  return "unknown";
}

TlsSettingsRefusal ParseCaCertificateList (const uint8_t *Data, size_t Size, std::vector<std::vector<uint8_t>> *Out) {
  Out->clear ();
  BYTE_READER In (Data, Size);
  while (!In.AtEnd ()) {
    // ListSize counts from the list's first byte, header included, so the fields are read through
    // a copy and In stays at the start for Sub.
    BYTE_READER Head = In;
    EFI_GUID Type;
    Head.Read (&Type, sizeof (Type));
    uint32_t ListSize = Head.ReadLe32 ();
    uint32_t HeaderSize = Head.ReadLe32 ();
    uint32_t EntrySize = Head.ReadLe32 ();
    if (Head.Failed ()) return TlsSettingsRefusal::ListHeaderCut;
    if (ListSize < kListHeader || !In.Has (ListSize)) return TlsSettingsRefusal::ListSize;
    BYTE_READER List = In.Sub (ListSize);
    // The header is a 16-byte GUID and three 4-byte sizes. A list holding one 100-byte certificate
    // has an entry size of 16 + 100 = 116 and, with no signature header, a list size of 28 + 116 =
    // 144.
    List.Skip (kListHeader);
    if (!List.Skip (HeaderSize)) return TlsSettingsRefusal::HeaderPastList;
    bool X509 = std::memcmp (&Type, &gEfiCertX509Guid, sizeof (Type)) == 0;
    if (X509 && EntrySize <= sizeof (EFI_GUID)) return TlsSettingsRefusal::EntrySize;
    // The zero test comes first to keep the remainder from dividing by zero. Lists of other types
    // must pass it too, though their entries are then skipped.
    if (EntrySize == 0 || List.Remaining () % EntrySize != 0) return TlsSettingsRefusal::EntriesUneven;
    while (!List.AtEnd ()) {
      BYTE_READER Entry = List.Sub (EntrySize);
      Entry.Skip (sizeof (EFI_GUID));  // the owner
      if (X509) {
        size_t Length = Entry.Remaining ();
        const uint8_t *Der = Entry.Take (Length);
        // Copies the bytes, so the result outlives Data; ReadTlsSettings reuses its buffer for the
        // second variable.
        Out->emplace_back (Der, Der + Length);
      }
    }
  }
  return TlsSettingsRefusal::None;
}

TlsSettingsRefusal ParseCipherList (const uint8_t *Data, size_t Size, std::vector<uint16_t> *Out) {
  Out->clear ();
  // Each cipher is two bytes, high byte first: 0x13 0x01 becomes 0x1301.
  if (Size == 0 || Size % 2 != 0) return TlsSettingsRefusal::CipherListOdd;
  BYTE_READER In (Data, Size);
  while (!In.AtEnd ()) Out->push_back (In.ReadBe16 ());
  return TlsSettingsRefusal::None;
}

TlsSettings ReadTlsSettings (dxe::Firmware &Fw) {
  TlsSettings S;
  std::vector<uint8_t> Bytes;
  if (ReadVariable (Fw, u"TlsCaCertificate", gEfiTlsCaCertificateGuid, &Bytes)) {
    S.HaveAuthorities = true;
    S.Key.append ((const char *) Bytes.data (), Bytes.size ());
    TlsSettingsRefusal Why = ParseCaCertificateList (Bytes.data (), Bytes.size (), &S.Authorities);
    if (Why != TlsSettingsRefusal::None) {
      Refuse ("TlsCaCertificate", Why);
      S.Refused = Why;
      // Lists before the faulty one may already have added certificates, so a refusal drops them
      // as well.
      S.Authorities.clear ();
    }
  }
  // Added even when a variable is absent, so the same bytes give a different Key in one variable
  // than in the other.
  S.Key.push_back ('|');
  if (ReadVariable (Fw, u"HttpTlsCipherList", gHttpTlsCipherListGuid, &Bytes)) {
    S.HaveCiphers = true;
    S.Key.append ((const char *) Bytes.data (), Bytes.size ());
    TlsSettingsRefusal Why = ParseCipherList (Bytes.data (), Bytes.size (), &S.Ciphers);
    if (Why != TlsSettingsRefusal::None) {
      Refuse ("HttpTlsCipherList", Why);
      // When both variables are refused, this reason replaces the first; the log has both.
      S.Refused = Why;
      S.Ciphers.clear ();
    }
  }
  return S;
}

}  // namespace platform
