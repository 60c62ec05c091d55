// A driver image registers its strings and form at entry; the test reads
// them back through the HII protocols and reads and writes the driver's
// configuration through routing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "platform/hii/ifr_dump.h"
#include "platform/machine/machine.h"

namespace {

// Loads a real driver image into the emulated firmware, starts it, and checks what its entry point
// left in the HII database. Every test gets a freshly reset machine, firmware and database, with
// the image already started and its package list found by GUID. From there the tests go through
// the protocol interfaces: strings by language, the exported form as a disassembly, and
// configuration requests that routing passes on to the driver.
constexpr EFI_GUID kPackageList = {0x4F1E7A21, 0x6B3C, 0x4D15, {0x9A, 0x2E, 0x71, 0x0C, 0x55, 0xB8, 0x3D, 0x01}};
// GUID=..., NAME=ProbeData, PATH=the vendor node and the end.
const std::u16string kHeader =
  u"GUID=237a1e4f3c6b154d9a2e710c55b83d01&NAME=00500072006f00620065004400610074"
  u"0061&PATH=01041400247a1e4f3c6b154d9a2e710c55b83d017fff0400";

class HiiImage : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HII_HANDLE Handle = nullptr;
  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    hii::Reset ();
    // Taken only after the resets, so the pointer belongs to the firmware instance the test runs
    // on.
    Bs = dxe::Current ().SystemTable.BootServices;
    std::ifstream In (HII_PROBE_IMAGE, std::ios::binary);
    std::vector<char> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
    ASSERT_FALSE (Bytes.empty ());
    EFI_HANDLE Image = nullptr;
    // The image is loaded from the memory buffer, with no device path, as a child of the host
    // image.
    ASSERT_EQ (Bs->LoadImage (FALSE, dxe::Current ().HostImage, nullptr, Bytes.data (), Bytes.size (), &Image),
               EFI_SUCCESS);
    ASSERT_EQ (Bs->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
    // The driver does not hand its HII handle back, so the list is recognised by its GUID. If the
    // entry point registered none, Handle stays null and the assertion below stops the test.
    for (auto &List : hii::Current ().Lists) {
      if (std::memcmp (&List->Guid, &kPackageList, sizeof (EFI_GUID)) == 0) {
        Handle = hii::Current ().HandleOf (List.get ());
      }
    }
    ASSERT_NE (Handle, nullptr);
  }
  std::u16string String (const char *Language, EFI_STRING_ID Id) {
    EFI_HII_STRING_PROTOCOL *Str = &hii::Current ().String;
    CHAR16 Text[128];
    // The size is in bytes, not characters: 256 for the 128 CHAR16 units.
    UINTN Size = sizeof (Text);
    EFI_STATUS Status = Str->GetString (Str, Language, Handle, Id, Text, &Size, nullptr);
    // Any failure reads as "?", so a test can compare a missing string like any other value.
    return Status == EFI_SUCCESS ? std::u16string (Text) : u"?";
  }
  std::u16string Extract (const std::u16string &Request) {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = &hii::Current ().Routing;
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING) Request.c_str (), &Progress, &Results), EFI_SUCCESS);
    std::u16string Out = Results ? std::u16string (Results) : u"";
    // The result text is a pool allocation that the caller must free, so it is copied first.
    if (Results != nullptr) {
      Bs->FreePool (Results);
    }
    return Out;
  }
};

TEST_F (HiiImage, StringsOfTheImageReadBackInBothLanguages) {
  EXPECT_EQ (String ("en-US", 2), u"Probe Settings");
  EXPECT_EQ (String ("fr-FR", 2), u"Reglages de la sonde");
  EXPECT_EQ (String ("fr-FR", 4), u"Activer");
  // String 5 has no French text, and the protocol reports that instead of falling back to another
  // language.
  EXPECT_EQ (String ("fr-FR", 5), u"?");
  // The driver printed this itself while starting, so it also shows that the image can read its
  // own strings.
  EXPECT_NE (machine::Current ().Debug->Output.find ("hii probe: Reglages de la sonde"), std::string::npos);
  EFI_HANDLE Driver = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  // The handle the list was registered for must carry the configuration access protocol, since
  // that is the interface through which the driver serves its settings.
  ASSERT_EQ (Db->GetPackageListHandle (Db, Handle, &Driver), EFI_SUCCESS);
  VOID *Access = nullptr;
  EXPECT_EQ (Bs->HandleProtocol (Driver, &gEfiHiiConfigAccessProtocolGuid, &Access), EFI_SUCCESS);
}

TEST_F (HiiImage, TheFormReadsBackOpcodeByOpcode) {
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  UINTN Size = 0;
  // The first call passes no buffer and only learns the size needed; the second one fills it.
  ASSERT_EQ (Db->ExportPackageLists (Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> List (Size);
  ASSERT_EQ (Db->ExportPackageLists (Db, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *) List.data ()), EFI_SUCCESS);
  hii::IfrListing L = hii::DisassemblePackageList (List.data (), List.size ());
  ASSERT_TRUE (L.Ok) << L.Text ();
  // The lengths follow from the contents. FORM_SET is 23 bytes because it has no class GUIDs, and
  // VARSTORE is 32: 22 fixed bytes plus "ProbeData" and its terminator. NUMERIC flags 0x2 select
  // 4-byte limits, giving 2 + 11 + 1 + 3 * 4 = 26.
  EXPECT_EQ (L.Text (),
             "FORM_SET len=23 scope Guid=4F1E7A22-6B3C-4D15-9A2E-710C55B83D01 Title=0x2 Help=0x3 Flags=0x0\n"
             "  VARSTORE len=32 Guid=4F1E7A23-6B3C-4D15-9A2E-710C55B83D01 VarStoreId=0x1 Size=0x8 Name=ProbeData\n"
             "  FORM len=6 scope FormId=0x1 Title=0x2\n"
             "    CHECKBOX len=14 Prompt=0x4 Help=0x0 QuestionId=0x100 VarStoreId=0x1 VarOffset=0x0 "
             "QuestionFlags=0x0 Flags=0x0\n"
             "    NUMERIC len=26 Prompt=0x5 Help=0x0 QuestionId=0x101 VarStoreId=0x1 VarOffset=0x4 "
             "QuestionFlags=0x0 Flags=0x2 Minimum=0x0 Maximum=0x3E8 Step=0x0\n"
             "    GUID_LABEL len=21 Guid=0F0B1735-87A0-4193-B266-538C38AF48CE Number=0x1000\n"
             "    GUID_LABEL len=21 Guid=0F0B1735-87A0-4193-B266-538C38AF48CE Number=0xFFFF\n"
             "  END len=2\n"
             "END len=2\n");
}

TEST_F (HiiImage, ConfigurationTravelsThroughRoutingToTheDriver) {
  EXPECT_EQ (Extract (kHeader + u"&OFFSET=4&WIDTH=4"), kHeader + u"&OFFSET=4&WIDTH=4&VALUE=00000007");
  // Without offsets the request covers the whole 8-byte store. VALUE is written with the highest
  // byte first, so the right half, 00000001, is the checkbox field at offset 0 and the left half,
  // 00000007, the number at offset 4.
  EXPECT_EQ (Extract (kHeader), kHeader + u"&OFFSET=0&WIDTH=8&VALUE=0000000700000001");

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = &hii::Current ().Routing;
  // Two blocks in one string: one byte at offset 0 and four at offset 4. The value 3e8 has fewer
  // digits than the width allows and is read as 000003e8, which is 1000, the maximum of the
  // NUMERIC.
  std::u16string Config = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=4&WIDTH=4&VALUE=3e8";
  EFI_STRING Progress = nullptr;
  ASSERT_EQ (Routing->RouteConfig (Routing, (EFI_STRING) Config.c_str (), &Progress), EFI_SUCCESS);
  // Progress points into Config itself; at its terminator it means that every element was
  // consumed.
  EXPECT_EQ (Progress, (const CHAR16 *) Config.c_str () + Config.size ());
  EXPECT_EQ (Extract (kHeader), kHeader + u"&OFFSET=0&WIDTH=8&VALUE=000003e800000000");

  // Another store's name reaches the driver, which does not know it.
  std::u16string Other = kHeader;
  // The first 0050 is the "P" that opens the encoded name, so only the name changes. GUID and PATH
  // stay as they were, and the path still leads to the same driver.
  Other.replace (Other.find (u"0050"), 4, u"0051");
  EFI_STRING Results = nullptr;
  EXPECT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING) Other.c_str (), &Progress, &Results), EFI_NOT_FOUND);
}

}  // namespace
