// The TLS variables' readers on crafted lists: what is taken, what is
// skipped and every refusal; a malformed variable leaves nothing trusted
// and writes its debug line.
#include "platform/net/tls_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/machine/machine.h"

namespace {

using platform::TlsSettingsRefusal;

// A signature list of Type with the given header size and entries.
std::vector<uint8_t> List (const EFI_GUID &Type, uint32_t HeaderSize, const std::vector<std::vector<uint8_t>> &Entries,
                           int SizeAdjust = 0) {
  // An empty entry list gives nothing to measure, so the size field gets 17, one byte more than a
  // 16-byte owner GUID. Otherwise the first entry's length stands for the whole list, so callers
  // pass entries of equal length.
  uint32_t EntrySize = Entries.empty () ? 17 : (uint32_t) Entries[0].size ();
  // The 28 bytes are the type GUID (16) and three 4-byte words. SizeAdjust bends only the stated
  // size, not the bytes: one 24-byte entry makes 52 bytes, and an adjustment of 1 makes the list
  // claim 53.
  uint32_t Size = 28 + HeaderSize + (uint32_t) (Entries.size () * EntrySize) + SizeAdjust;
  std::vector<uint8_t> Out ((const uint8_t *) &Type, (const uint8_t *) &Type + 16);
  // The words go out in the host's byte order, in the order a signature list header holds them:
  // list size, header size, entry size.
  for (uint32_t Word : {Size, HeaderSize, EntrySize}) Out.insert (Out.end (), (uint8_t *) &Word, (uint8_t *) &Word + 4);
  Out.insert (Out.end (), HeaderSize, 0);
  for (const auto &E : Entries) Out.insert (Out.end (), E.begin (), E.end ());
  return Out;
}

// The 16 filler bytes stand where the owner GUID goes and must not reach the parser's output:
// Entry (1, 8) is 24 bytes long and should come back as eight bytes of 1.
std::vector<uint8_t> Entry (uint8_t Fill, size_t DerLength) {
  std::vector<uint8_t> E (16, 0x5A);
  E.insert (E.end (), DerLength, Fill);
  return E;
}

TEST (TlsSettings, SignatureListsGiveTheirX509EntriesAndRefuseWhatDoesNotFit) {
  const EFI_GUID Sha256 = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
  std::vector<uint8_t> Two = List (platform::gEfiCertX509Guid, 0, {Entry (1, 8), Entry (2, 8)});
  std::vector<uint8_t> Other = List (Sha256, 4, {Entry (3, 32)});
  std::vector<uint8_t> Both = Other;
  // The hash list comes first, so the certificates are found only if the parser steps over all its
  // 80 bytes (28 + 4 + 48), signature header included.
  Both.insert (Both.end (), Two.begin (), Two.end ());
  std::vector<std::vector<uint8_t>> Out;
  ASSERT_EQ (platform::ParseCaCertificateList (Both.data (), Both.size (), &Out), TlsSettingsRefusal::None);
  ASSERT_EQ (Out.size (), 2u) << "the hash list is skipped";
  EXPECT_EQ (Out[0], std::vector<uint8_t> (8, 1));
  EXPECT_EQ (Out[1], std::vector<uint8_t> (8, 2));

  struct Row {
    const char *Note;
    std::vector<uint8_t> Bytes;
    TlsSettingsRefusal Why;
  };
  // Twenty bytes hold the whole type GUID but end inside the 28-byte header.
  std::vector<uint8_t> Cut (Two.begin (), Two.begin () + 20);
  const Row kRows[] = {
    {"a header cut short", Cut, TlsSettingsRefusal::ListHeaderCut},
    {"a list size past the variable", List (platform::gEfiCertX509Guid, 0, {Entry (1, 8)}, 1), TlsSettingsRefusal::ListSize},
    {"a list size below its header", List (platform::gEfiCertX509Guid, 0, {}, -1), TlsSettingsRefusal::ListSize},
    {"a signature header past its list", List (platform::gEfiCertX509Guid, 40, {Entry (1, 8)}, -40),
     TlsSettingsRefusal::HeaderPastList},
    {"an entry no larger than its owner", List (platform::gEfiCertX509Guid, 0, {std::vector<uint8_t> (16, 0)}),
     TlsSettingsRefusal::EntrySize},
    {"entries that do not fill the list", List (platform::gEfiCertX509Guid, 0, {Entry (1, 8)}, -3),
     TlsSettingsRefusal::EntriesUneven},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Bytes = R.Bytes;
    // The list states 49 bytes (52 - 3), so the vector is cut to 49 as well. That leaves 21 bytes
    // for 24-byte entries, with no stray bytes after the list.
    if (R.Why == TlsSettingsRefusal::EntriesUneven) Bytes.resize (Bytes.size () - 3);
    EXPECT_EQ (platform::ParseCaCertificateList (Bytes.data (), Bytes.size (), &Out), R.Why)
      << platform::TlsSettingsRefusalText (R.Why);
  }
  std::vector<uint16_t> Ciphers;
  const uint8_t Suites[] = {0x13, 0x01, 0xC0, 0x2B};
  ASSERT_EQ (platform::ParseCipherList (Suites, 4, &Ciphers), TlsSettingsRefusal::None);
  EXPECT_EQ (Ciphers, (std::vector<uint16_t>{0x1301, 0xC02B}));
  // Three bytes leave half a suite code over, and the whole list is refused rather than its first
  // code kept.
  EXPECT_EQ (platform::ParseCipherList (Suites, 3, &Ciphers), TlsSettingsRefusal::CipherListOdd);
  EXPECT_EQ (platform::ParseCipherList (Suites, 0, &Ciphers), TlsSettingsRefusal::CipherListOdd);
}

TEST (TlsSettings, AMalformedVariableTrustsNothingAndSaysWhy) {
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  platform::TlsSettings None = platform::ReadTlsSettings (Fw);
  EXPECT_FALSE (None.HaveAuthorities);
  EXPECT_FALSE (None.HaveCiphers);
  // The list claims 57 bytes but the variable holds 52.
  std::vector<uint8_t> Bad = List (platform::gEfiCertX509Guid, 0, {Entry (1, 8)}, 5);
  ASSERT_EQ (Fw.RuntimeServices.SetVariable ((CHAR16 *) u"TlsCaCertificate", (EFI_GUID *) &platform::gEfiTlsCaCertificateGuid,
                                             EFI_VARIABLE_BOOTSERVICE_ACCESS, Bad.size (), Bad.data ()),
             EFI_SUCCESS);
  // Cleared after the variable is set, so the comparison below sees only what the second read
  // prints.
  machine::Current ().Debug->Output.clear ();
  platform::TlsSettings S = platform::ReadTlsSettings (Fw);
  // The flag tells a variable that is there but refused from one that is absent; both leave
  // Authorities empty.
  EXPECT_TRUE (S.HaveAuthorities);
  EXPECT_TRUE (S.Authorities.empty ());
  EXPECT_EQ (S.Refused, TlsSettingsRefusal::ListSize);
  EXPECT_EQ (machine::Current ().Debug->Output, std::string ("TLS: \"TlsCaCertificate\" refused, ") +
                                                   platform::TlsSettingsRefusalText (TlsSettingsRefusal::ListSize) + "\n");
}

}  // namespace
