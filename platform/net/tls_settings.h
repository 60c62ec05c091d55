// The platform TLS's settings as the firmware hands them over: the trusted
// authorities in "TlsCaCertificate" (vendor EFI_TLS_CA_CERTIFICATE_GUID, a
// sequence of signature lists whose X.509 entries are DER certificates
// behind an owner GUID) and the allowed suites in "HttpTlsCipherList"
// (vendor HTTP_TLS_CIPHER_LIST_GUID, two-byte suite codes in network
// order).  Both are outside input: they are read through the bounded
// reader and a malformed one is refused as a whole with a named reason
// and a debug line, so a damaged list never widens what is trusted or
// allowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"

namespace platform {

inline constexpr EFI_GUID gEfiTlsCaCertificateGuid = {0xFD2340D0, 0x3DAB, 0x4349, {0xA6, 0xC7, 0x3B, 0x4F, 0x12, 0xB4, 0x8E, 0xAE}};
inline constexpr EFI_GUID gHttpTlsCipherListGuid = {0x46DDB415, 0x5244, 0x49C7, {0x93, 0x74, 0xF0, 0xE2, 0x98, 0xE7, 0xD3, 0x86}};
inline constexpr EFI_GUID gEfiCertX509Guid = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};

enum class TlsSettingsRefusal {
  None,
  ListHeaderCut,     // fewer bytes than a signature list header
  ListSize,          // a list size below its header or past the variable
  HeaderPastList,    // the signature header runs past its list
  EntrySize,         // an X.509 entry no larger than its owner GUID
  EntriesUneven,     // the entries do not fill the list exactly
  CipherListOdd,     // a cipher list of an odd number of bytes, or empty
};

const char *TlsSettingsRefusalText (TlsSettingsRefusal Why);

// The DER certificates of the X.509 entries (other signature types are
// skipped).
TlsSettingsRefusal ParseCaCertificateList (const uint8_t *Data, size_t Size, std::vector<std::vector<uint8_t>> *Out);
TlsSettingsRefusal ParseCipherList (const uint8_t *Data, size_t Size, std::vector<uint16_t> *Out);

struct TlsSettings {
  bool HaveAuthorities = false;  // "TlsCaCertificate" exists
  std::vector<std::vector<uint8_t>> Authorities;
  bool HaveCiphers = false;  // "HttpTlsCipherList" exists
  std::vector<uint16_t> Ciphers;
  TlsSettingsRefusal Refused = TlsSettingsRefusal::None;  // a variable was malformed
  std::string Key;  // the settings' bytes, to tell whether they changed
};

// Reads both variables of Fw; a malformed one sets Refused (with its debug
// line) and leaves nothing trusted or allowed.
TlsSettings ReadTlsSettings (dxe::Firmware &Fw);

}  // namespace platform
