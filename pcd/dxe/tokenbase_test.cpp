// Tokenbase, the real driver image, loaded by the emulated DXE machine on
// the HOB list of a whole PEI run of Tokenseed: both images under one
// numbering, HII tokens through the variable service, callbacks, merged
// enumeration, SKU changes and the variable lock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/pei/hob_lib.h"
#include "foundation/pei/pcd_lib.h"
#include "pcd/common/image.h"
#include "pcd/dxe/tokenbase.h"
#include "pcd/pei/tokenseed.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "pei/core/pei_core.h"
#include "pi/ffs.h"
#include "pi/ppi/pcd.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "protocol/firmware_volume2.h"
#include "protocol/pcd.h"
#include "protocol/variable_lock.h"
#include "tools/pcdtool/layout.h"
#include "uefi/guids.h"

namespace {

// Guest address of the RAM that becomes permanent memory. InstallsMemory puts this address in the
// resource HOB but hands the PEI core the host pointer behind it.
constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

// The binary forms of the "guid" lines in kManifest. Text and constants must be changed together,
// or the lookups below search for GUIDs that the built images do not contain.
constexpr EFI_GUID kSpace = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr EFI_GUID kSpaceB = {0x99990000, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr EFI_GUID kVars = {0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// PEI tokens 1..8 (6..8 Ex), DXE tokens 9..16 (15, 16 Ex); the space
// Space has Ex tokens in both images.
const char kManifest[] =
    "guid Space 11112222-3333-4444-5555-666677778888\n"
    "guid B 99990000-3333-4444-5555-666677778888\n"
    "guid Vars 0A0B0C0D-1111-2222-3333-444455556666\n"
    "guid Common A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
    "skus 0 3 5\n"
    "image pei {\n"
    " names\n"
    " token 1 Space PeiFlag bool TRUE\n"
    " token 2 Space PeiWord uint16 0x1234\n"
    " token 3 Space PeiLong uint32 0x11223344\n"
    " token 4 Space PeiQuad uint64 0x0102030405060708\n"
    " token 5 Space PeiBlob buffer 8 \"AABB\"\n"
    " token 6 Space PeiEx uint8 0x61 ex 0x10\n"
    " token 7 B PeiExB uint32 0x62 ex 0x20\n"
    " token 8 Common VpdBaseAddressToken uint64 0 ex 0x30006\n"
    " sku 5 {\n"
    "  token 3 0x55555555\n"
    " }\n"
    "}\n"
    "image dxe {\n"
    " names\n"
    " token 9 Space DxeByte uint8 0x99\n"
    " token 10 Space DxeText string 10 \"dxe\"\n"
    " token 11 Space DxeHiiA hii uint32 0xA1A2A3A4 var \"Conf\" Vars 0 lock\n"
    " token 12 Space DxeHiiB hii uint16 0xB1B2 var \"Conf\" Vars 6\n"
    " token 13 Space DxeHiiBlob hii buffer 4 \"C1C2C3C4\" var \"Blob\" Vars 2\n"
    " token 14 Space DxeHiiGrow hii uint32 0 var \"Grow\" Vars 8 attributes 3\n"
    " token 15 Space DxeEx uint16 0x71 ex 0x11\n"
    " token 16 B DxeExB uint8 0x72 ex 0x21\n"
    " sku 5 {\n"
    "  token 9 0x55\n"
    " }\n"
    "}\n";

// EXPECT does not stop the test, so after a failed build the caller goes on with whatever Out
// holds; the tool's error text shows the real cause.
pcdtool::Images Images (const std::string &Text) {
  pcdtool::Images Out;
  std::string Error;
  EXPECT_TRUE (pcdtool::TryBuild (Text, &Out, &Error)) << Error;
  return Out;
}

// Two upper-case digits per byte, high nibble first and without separators: {0x0A, 0xF3} becomes
// "0AF3", the form PeiRun pastes into a raw-hex section.
std::string HexOf (const std::vector<uint8_t> &Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  for (uint8_t B : Bytes) Text += Digits[B >> 4], Text += Digits[B & 15];
  return Text;
}

// ---- the PEI run -------------------------------------------------------------------

std::function<void ()> gPeiBody;

// The hook through which a test acts inside PEI. Its file depends on the PCD PPI, so the database
// is already served when gPeiBody runs. gPeiBody outlives a test, so a test that runs PEI must
// first assign it or set it to nullptr.
EFI_STATUS EFIAPI PeiBody (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  if (gPeiBody) gPeiBody ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallsMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  return (*PeiServices)->InstallPeiMemory (
      PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) machine::Current ().Memory.HostPointer (kPermanentBase),
      kPermanentSize);
}

// Builds a file GUID from one letter by OR-ing the character code into the first field: 'T' is
// 0x54 and gives 0xD15C0054. The same call names the module in kModules and in the volume text,
// which ties the two together.
EFI_GUID Named (char Module) { return {0xD15C0000u | (UINT8) Module, 0, 0, {}}; }

// Pairs a file GUID with the host function that runs as its entry point. PeiRun puts a file for
// each of these four in the volume, so a module added here needs a file there too.
const PEI_HOST_ENTRY kModules[] = {
  {gTokenseedFileGuid, TokenseedEntryPoint},
  {Named ('T'), PeiBody},
  {Named ('M'), InstallsMemory},
  {Named ('I'), sec::DxeIplStandInEntry},
};

// Runs PEI with Tokenseed serving PeiImage and returns the HOB list the DXE
// IPL received.
std::vector<uint8_t> PeiRun (const std::vector<uint8_t> &PeiImage) {
  machine::Reset ();
  gPeiHostEntries = kModules;
  gPeiHostEntryCount = ARRAY_SIZE (kModules);
  // The raw section carries the PEI database image, which Tokenseed looks up in its own file. The
  // test body's dependency on the PCD PPI makes it wait for Tokenseed, wherever the two stand in
  // the volume.
  std::string Files = " file peim " + GuidText (gTokenseedFileGuid) + " {\n  xip\n  section pei-depex \"TRUE\"\n" +
                      "  section raw-hex \"" + HexOf (PeiImage) + "\"\n  section pe32 small_align.efi\n }\n" +
                      HostModuleFile (Named ('T'), GuidText (gPcdPpiGuid)) + HostModuleFile (Named ('M'), "TRUE") +
                      HostModuleFile (Named ('I'), "TRUE");
  sec::Options Options;
  Options.BootVolume = HostModuleVolume (Files);
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  EXPECT_TRUE (sec::LastDxeIpl ().Reached) << machine::Current ().Debug->Output;
  // Returned as a copy, so one PEI run can feed several StartDxe calls.
  return sec::LastDxeIpl ().HobBytes;
}

// ---- the DXE side ------------------------------------------------------------------------

// A firmware volume holding Tokenbase's file with its DXE section.
std::vector<uint8_t> gDxeSection;
// Counts the calls of ReadSection, refused ones included. StartDxe zeroes it.
UINTN gReadSections;

// Answers for one section: raw, instance 0, of the file named gTokenbaseFileGuid. By the volume
// protocol's convention a null *Buffer asks for pool memory that the caller frees later; otherwise
// the bytes go to the caller's own buffer.
EFI_STATUS EFIAPI ReadSection (const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE_DXE Type,
                               UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  gReadSections++;
  if (std::memcmp (Name, &gTokenbaseFileGuid, 16) != 0 || Type != EFI_SECTION_RAW || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  if (*Buffer == nullptr &&
      dxe::Current ().BootServices.AllocatePool (EfiBootServicesData, gDxeSection.size (), Buffer) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (*Buffer, gDxeSection.data (), gDxeSection.size ());
  *Size = gDxeSection.size ();
  *Authentication = 0;
  return EFI_SUCCESS;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL mFv = {nullptr, nullptr, nullptr, ReadSection, nullptr, nullptr, 0, nullptr, nullptr, nullptr};

std::vector<std::u16string> gLockRequests;
// Records the request and also makes it effective: the name joins the store's ReadOnly set, so
// later writes to that variable are refused. The vendor GUID is ignored.
EFI_STATUS EFIAPI RequestToLock (const VARIABLE_LOCK_PROTOCOL *, const CHAR16 *Name, const EFI_GUID *) {
  gLockRequests.push_back (Name);
  dxe::Current ().Vars.ReadOnly.insert (Name);
  return EFI_SUCCESS;
}
VARIABLE_LOCK_PROTOCOL mLock = {RequestToLock};

// What StartDxe hands to a test. A protocol that is not installed leaves its pointer null, which
// is how the refusal test sees that the driver published nothing.
struct Dxe {
  dxe::Firmware *Fw;
  EFI_STATUS Started = EFI_NOT_STARTED;
  PCD_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *Pi = nullptr;
  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo = nullptr;
};

// Called before the driver starts or after it, to cover both orders of arrival. It returns void
// because ASSERT_EQ can only be used in such a function.
void InstallLock () {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (dxe::Current ().BootServices.InstallProtocolInterface (&Handle, &gVariableLockProtocolGuid,
                                                                   EFI_NATIVE_INTERFACE, &mLock),
             EFI_SUCCESS);
}

// A fresh DXE machine whose HOB list is Hobs (none: the emulated one), the
// volume stand-in carrying DxeSection, and Tokenbase loaded from its file
// and started.
Dxe StartDxe (const std::vector<uint8_t> &Hobs, const std::vector<uint8_t> &DxeSection, bool LockFirst = false,
              const std::function<void (dxe::Firmware &)> &Prepare = nullptr) {
  dxe::Reset ();
  Dxe D;
  D.Fw = &dxe::Current ();
  dxe::Firmware &Fw = *D.Fw;
  // Cleared before the driver starts: with the lock already installed, its requests arrive during
  // StartImage.
  gLockRequests.clear ();
  gReadSections = 0;
  // An empty list keeps the emulated machine's own HOB list, which is how a test runs without a
  // PEI database. Otherwise the firmware object takes its own copy and the configuration table is
  // pointed at that, so the list stays valid after the caller's vector is gone.
  if (!Hobs.empty ()) {
    Fw.HobList = Hobs;
    for (EFI_CONFIGURATION_TABLE &Table : Fw.ConfigurationTables) {
      if (std::memcmp (&Table.VendorGuid, &gEfiHobListGuid, 16) == 0) Table.VendorTable = Fw.HobList.data ();
    }
    Fw.UpdateTableCrcs ();
  }
  // Runs before the driver is loaded, so variables and injected failures are in place for reads
  // made while it starts.
  if (Prepare) Prepare (Fw);
  if (LockFirst) InstallLock ();
  // ReadSection serves from this global, so it must be filled before StartImage.
  gDxeSection = DxeSection;
  EFI_HANDLE Volume = nullptr;
  EXPECT_EQ (Fw.BootServices.InstallProtocolInterface (&Volume, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &mFv),
             EFI_SUCCESS);
  std::ifstream In (TOKENBASE_IMAGE, std::ios::binary);
  std::vector<char> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ (Fw.BootServices.LoadImage (FALSE, Fw.HostImage, nullptr, Bytes.data (), Bytes.size (), &Image),
             EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Fw.BootServices.HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  // The image was loaded from a memory buffer with a null device path, so the loader had no device
  // to record. Setting the handle by hand links the image to the volume that carries mFv, and it
  // must precede StartImage, which runs the entry point.
  if (Loaded != nullptr) Loaded->DeviceHandle = Volume;
  D.Started = Fw.BootServices.StartImage (Image, nullptr, nullptr);
  Fw.BootServices.LocateProtocol ((EFI_GUID *) &gPcdProtocolGuid, nullptr, (VOID **) &D.Pcd);
  Fw.BootServices.LocateProtocol ((EFI_GUID *) &gEfiPcdProtocolGuid, nullptr, (VOID **) &D.Pi);
  Fw.BootServices.LocateProtocol ((EFI_GUID *) &gGetPcdInfoProtocolGuid, nullptr, (VOID **) &D.Info);
  Fw.BootServices.LocateProtocol ((EFI_GUID *) &gEfiGetPcdInfoProtocolGuid, nullptr, (VOID **) &D.PiInfo);
  return D;
}

// A missing variable and one without data both give an empty vector.
std::vector<uint8_t> VariableData (const std::u16string &Name) {
  dxe::Variable *V = dxe::Current ().Vars.Find (Name, kVars);
  return V == nullptr ? std::vector<uint8_t> {} : V->Data;
}

// ---- the tests ------------------------------------------------------------------------

TEST (Tokenbase, ServesThePeiValuesAndItsOwnUnderOneNumbering) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = [] {
    EXPECT_EQ (PeiPcdSet32 (3, 0xCAFEF00D), EFI_SUCCESS);
    // Three bytes for a buffer token with a maximum of 8: the set changes the current size as well
    // as the data, and both must survive the hand-over to DXE.
    UINTN Size = 3;
    EXPECT_EQ (PeiPcdSetPtr (5, &Size, (VOID *) "xyz"), EFI_SUCCESS);
  };
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  ASSERT_NE (D.Pcd, nullptr);
  ASSERT_NE (D.Pi, nullptr);
  ASSERT_NE (D.Info, nullptr);
  ASSERT_NE (D.PiInfo, nullptr);
  // PEI tokens as PEI left them, DXE tokens from P + 1.
  EXPECT_EQ (D.Pcd->GetBool (1), TRUE);
  EXPECT_EQ (D.Pcd->Get16 (2), 0x1234);
  EXPECT_EQ (D.Pcd->Get32 (3), 0xCAFEF00Du) << "the value PEI set";
  EXPECT_EQ (D.Pcd->Get64 (4), 0x0102030405060708u);
  EXPECT_EQ (D.Pcd->GetSize (5), 3u);
  EXPECT_EQ (std::memcmp (D.Pcd->GetPtr (5), "xyz", 3), 0);
  EXPECT_EQ (D.Pcd->Get8 (9), 0x99);
  EXPECT_STREQ ((const char *) D.Pcd->GetPtr (10), "dxe");
  // Ex numbers 0x10 and 0x11 of this space sit in different images, as PEI token 6 and DXE token
  // 15, so a lookup has to cover both Ex maps.
  EXPECT_EQ (D.Pcd->Get8Ex (&kSpace, 0x10), 0x61) << "a PEI Ex token";
  EXPECT_EQ (D.Pi->Get16 (&kSpace, 0x11), 0x71) << "a DXE Ex token of the same space";
  EXPECT_EQ (D.Pi->Get32 (&kSpaceB, 0x20), 0x62u);
  EXPECT_EQ (D.Pi->GetSize (&kSpaceB, 0x21), 1u);
  // Sets through both protocols, on both images.
  EXPECT_EQ (D.Pcd->Set16 (2, 0x4321), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Set64 (4, 7), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->SetBool (1, FALSE), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Set8 (9, 0x42), EFI_SUCCESS);
  EXPECT_EQ (D.Pi->Set8 (&kSpaceB, 0x21, 0x43), EFI_SUCCESS);
  EXPECT_EQ (D.Pi->Set32 (&kSpaceB, 0x20, 0x44), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Get16 (2), 0x4321);
  EXPECT_EQ (D.Pcd->Get64 (4), 7u);
  EXPECT_EQ (D.Pcd->GetBool (1), FALSE);
  EXPECT_EQ (D.Pcd->Get8 (9), 0x42);
  EXPECT_EQ (D.Pcd->Get8Ex (&kSpaceB, 0x21), 0x43);
  EXPECT_EQ (D.Pcd->Get32Ex (&kSpaceB, 0x20), 0x44u);
  // Eleven bytes exceed token 10's maximum of 10, so nothing is stored and Size comes back as the
  // largest size accepted.
  UINTN Size = 11;
  EXPECT_EQ (D.Pcd->SetPtr (10, &Size, (VOID *) "0123456789"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Size, 10u);
  // "abc" and its terminator, counted in so that the value read back ends there as a C string.
  Size = 4;
  EXPECT_EQ (D.Pcd->SetPtr (10, &Size, (VOID *) "abc"), EFI_SUCCESS);
  EXPECT_STREQ ((const char *) D.Pcd->GetPtr (10), "abc");
  EXPECT_EQ (D.Pcd->Set32 (9, 1), EFI_INVALID_PARAMETER) << "wrong width";
  // Information with names from the image that holds the token.
  EFI_PCD_INFO Record;
  ASSERT_EQ (D.Info->GetInfo (9, &Record), EFI_SUCCESS);
  EXPECT_EQ (Record.PcdType, EFI_PCD_TYPE_8);
  EXPECT_STREQ (Record.PcdName, "Space.DxeByte");
  ASSERT_EQ (D.Info->GetInfo (4, &Record), EFI_SUCCESS);
  EXPECT_STREQ (Record.PcdName, "Space.PeiQuad");
  // Token 7 exists, but GetInfo without a space covers plain tokens; an Ex token is asked for
  // through PiInfo with its space and Ex number.
  EXPECT_EQ (D.Info->GetInfo (7, &Record), EFI_NOT_FOUND) << "a PEI Ex token";
  ASSERT_EQ (D.PiInfo->GetInfo (&kSpaceB, 0x21, &Record), EFI_SUCCESS);
  EXPECT_STREQ (Record.PcdName, "B.DxeExB");
  EXPECT_EQ (D.PiInfo->GetSku (), 0u);
  D.Fw->BootServices.FreePool (Record.PcdName);
  // Values, sets and names were all served after a single read of the driver's file.
  EXPECT_EQ (gReadSections, 1u);
}

// The limits of 100 and 10 on the loops make a walk that does not end fail its comparison instead
// of hanging the run.
TEST (Tokenbase, EnumeratesBothImagesAsOne) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_NE (D.Pcd, nullptr);
  std::vector<UINTN> Tokens;
  UINTN Token = 0;
  while (D.Pcd->GetNextToken (nullptr, &Token) == EFI_SUCCESS && Tokens.size () < 100) Tokens.push_back (Token);
  // Plain tokens only: 1..5 from PEI, then a jump over the Ex tokens 6..8 to 9..14. The DXE Ex
  // tokens 15 and 16 are left out too.
  EXPECT_EQ (Tokens, (std::vector<UINTN>{1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ (Token, 0u);
  Token = 6;
  EXPECT_EQ (D.Pcd->GetNextToken (nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ (Token, 6u) << "a PEI Ex token leaves the walk unchanged";
  // A space with Ex tokens in both images: the PEI ones, then the DXE ones.
  Tokens.clear ();
  Token = 0;
  while (D.Pcd->GetNextToken (&kSpace, &Token) == EFI_SUCCESS && Tokens.size () < 100) Tokens.push_back (Token);
  EXPECT_EQ (Tokens, (std::vector<UINTN>{0x10, 0x11}));
  std::vector<EFI_GUID> Spaces;
  // The walk starts from null and takes the previous GUID as its place. PEI tokens 6, 7 and 8
  // contribute Space, B and Common; the DXE Ex tokens use Space and B again and add nothing.
  const EFI_GUID *Space = nullptr;
  while (D.Pi->GetNextTokenSpace (&Space) == EFI_SUCCESS && Spaces.size () < 10) Spaces.push_back (*Space);
  ASSERT_EQ (Spaces.size (), 3u) << "Space and B once each, in their PEI places, then the common space";
  EXPECT_EQ (std::memcmp (&Spaces[0], &kSpace, 16), 0);
  EXPECT_EQ (std::memcmp (&Spaces[1], &kSpaceB, 16), 0);
  EXPECT_EQ (Space, nullptr);
}

// Without a PEI database P is 0, so the DXE image's own numbers 1 and 2 are the token numbers.
TEST (Tokenbase, NumbersTheDxeTokensFromOneWithoutAPeiDatabase) {
  pcdtool::Images I = Images (
      "guid Space 11112222-3333-4444-5555-666677778888\n"
      "image dxe {\n token 1 Space A uint32 5\n token 2 Space B uint8 6\n}\n");
  Dxe D = StartDxe ({}, I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Get32 (1), 5u);
  EXPECT_EQ (D.Pcd->Get8 (2), 6);
  UINTN Token = 0;
  EXPECT_EQ (D.Pcd->GetNextToken (nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ (Token, 1u);
}

// One PEI run supplies the HOB list for four separate DXE starts, each with its own variable
// store.
TEST (Tokenbase, KeepsHiiTokensInTheirVariables) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  std::vector<uint8_t> Hobs = PeiRun (I.Pei);
  {
    // Missing variables give the defaults; a set creates the variable with
    // the defaults of every token it holds, attributes 7.
    Dxe D = StartDxe (Hobs, I.Dxe);
    EXPECT_EQ (D.Pcd->Get32 (11), 0xA1A2A3A4u);
    EXPECT_EQ (D.Pcd->Get16 (12), 0xB1B2);
    EXPECT_EQ (D.Pcd->Set16 (12, 0x0102), EFI_SUCCESS);
    // Token 11 fills bytes 0..3 with its default, low byte first; bytes 4 and 5 belong to no token
    // and are zero; token 12 puts 0x0102 at offset 6 as 02 01.
    EXPECT_EQ (VariableData (u"Conf"), (std::vector<uint8_t>{0xA4, 0xA3, 0xA2, 0xA1, 0, 0, 0x02, 0x01}));
    EXPECT_EQ (D.Fw->Vars.Find (u"Conf", kVars)->Attributes, 7u);
    EXPECT_EQ (D.Pcd->Get16 (12), 0x0102);
    EXPECT_EQ (D.Pcd->Get32 (11), 0xA1A2A3A4u) << "the image's default is not changed by a set";
    // A buffer token copies what the variable holds, up to its maximum.
    UINTN Size = 2;
    EXPECT_EQ (D.Pcd->SetPtr (13, &Size, (VOID *) "\x11\x22"), EFI_SUCCESS);
    // Two bytes set at offset 2 make a variable of 4 bytes, and the token's size then follows what
    // was written, not its maximum of 4.
    EXPECT_EQ (VariableData (u"Blob"), (std::vector<uint8_t>{0, 0, 0x11, 0x22}));
    EXPECT_EQ (D.Pcd->GetSize (13), 2u);
  }
  {
    // An existing 4-byte variable grows to offset 8 + 4, bytes 4..7 zero,
    // written with the head's attributes.
    Dxe D = StartDxe (Hobs, I.Dxe, false, [] (dxe::Firmware &Fw) {
      Fw.Vars.Variables.push_back ({u"Grow", kVars, 3, {1, 2, 3, 4}});
    });
    EXPECT_EQ (D.Pcd->Set32 (14, 0x0A0B0C0D), EFI_SUCCESS);
    EXPECT_EQ (VariableData (u"Grow"), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ (D.Fw->Vars.Find (u"Grow", kVars)->Attributes, 3u);
    EXPECT_EQ (D.Pcd->Get32 (14), 0x0A0B0C0Du);
  }
  {
    // A short variable keeps the default; a failing one too.
    Dxe D = StartDxe (Hobs, I.Dxe, false, [] (dxe::Firmware &Fw) {
      Fw.Vars.Variables.push_back ({u"Conf", kVars, 7, {1, 2, 3, 4, 5, 6, 7}});
      Fw.Vars.InjectReadFailure[u"Blob"] = EFI_DEVICE_ERROR;
    });
    // Bytes 0..3 are present, so this token takes the variable's value although the same variable
    // is too short for token 12.
    EXPECT_EQ (D.Pcd->Get32 (11), 0x04030201u);
    EXPECT_EQ (D.Pcd->Get16 (12), 0xB1B2) << "offset 6 + 2 is past the 7 bytes";
    const uint8_t *Blob = (const uint8_t *) D.Pcd->GetPtr (13);
    EXPECT_EQ (std::vector<uint8_t> (Blob, Blob + 4), (std::vector<uint8_t>{0xC1, 0xC2, 0xC3, 0xC4}));
    // A failing read is an ordinary outcome and must fall back to the default without an
    // assertion.
    EXPECT_TRUE (machine::Current ().Assertions.empty ());
  }
  {
    // A write the store refuses comes back as the set's status.
    Dxe D = StartDxe (Hobs, I.Dxe, false, [] (dxe::Firmware &Fw) {
      Fw.Vars.InjectWriteFailure[u"Conf"] = {EFI_DEVICE_ERROR};
    });
    EXPECT_EQ (D.Pcd->Set16 (12, 0x0102), EFI_DEVICE_ERROR);
    EXPECT_EQ (D.Pcd->Get16 (12), 0xB1B2);
  }
}

// Token 11 carries the word "lock" and names the variable Conf. Token 12 shares that variable
// without the word, and one request is expected.
TEST (Tokenbase, LocksTheMarkedVariablesWhenTheLockArrives) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  std::vector<uint8_t> Hobs = PeiRun (I.Pei);
  Dxe D = StartDxe (Hobs, I.Dxe, true);
  EXPECT_EQ (gLockRequests, (std::vector<std::u16string>{u"Conf"}));
  // Arriving later, the lock is asked again.
  D = StartDxe (Hobs, I.Dxe, false);
  EXPECT_TRUE (gLockRequests.empty ());
  // Installing the protocol is enough to bring the request; the test makes no further call into
  // the driver between the two checks.
  InstallLock ();
  EXPECT_EQ (gLockRequests, (std::vector<std::u16string>{u"Conf"}));
  EXPECT_EQ (D.Pcd->Set32 (11, 1), EFI_WRITE_PROTECTED);
}

// Callbacks are plain function pointers and cannot capture, so they share the log and the protocol
// pointer through these globals. The log is compared in order, which checks the sequence of calls
// too.
std::vector<std::string> gCalls;
PCD_PROTOCOL *gPcd;
void EFIAPI First (const EFI_GUID *, UINTN Token, VOID *, UINTN) { gCalls.push_back ("first " + std::to_string (Token)); }
void EFIAPI CancelsItself (const EFI_GUID *G, UINTN Token, VOID *, UINTN) {
  gCalls.push_back ("self");
  EXPECT_EQ (gPcd->CancelCallback (G, Token, CancelsItself), EFI_SUCCESS);
}
void EFIAPI Last (const EFI_GUID *, UINTN, VOID *, UINTN) { gCalls.push_back ("last"); }
// Last is registered right after this one, so the first run removes an entry that the walk in
// progress has not reached. On a second run the cancel fails and the log says so.
void EFIAPI CancelsTheNext (const EFI_GUID *G, UINTN Token, VOID *, UINTN) {
  EFI_STATUS Status = gPcd->CancelCallback (G, Token, Last);
  gCalls.push_back (Status == EFI_SUCCESS ? "cancels next" : "next already gone");
}
// Reads the token while its set is under way: the old value must still be there, as callbacks run
// before the new one is stored.
void EFIAPI ReadsDuringTheSet (const EFI_GUID *, UINTN Token, VOID *Data, UINTN Size) {
  gCalls.push_back ("old " + std::to_string (gPcd->Get8 (Token)) + " new " + std::to_string (*(uint8_t *) Data));
}

TEST (Tokenbase, RunsCallbackListsThatChangeWhileTheyRun) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  gPcd = D.Pcd;
  gCalls.clear ();
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, First), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, First), EFI_SUCCESS) << "twice keeps one entry";
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, CancelsItself), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, CancelsTheNext), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, Last), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, ReadsDuringTheSet), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CallbackOnSet (nullptr, 9, nullptr), EFI_INVALID_PARAMETER);
  // Five entries are registered. One removes itself and one removes Last, so Last does not log,
  // yet ReadsDuringTheSet behind it must still run; it prints the old 0x99 as 153.
  EXPECT_EQ (D.Pcd->Set8 (9, 5), EFI_SUCCESS);
  EXPECT_EQ (gCalls, (std::vector<std::string>{"first 9", "self", "cancels next", "old 153 new 5"}));
  gCalls.clear ();
  EXPECT_EQ (D.Pcd->Set8 (9, 6), EFI_SUCCESS);
  EXPECT_EQ (gCalls, (std::vector<std::string>{"first 9", "next already gone", "old 5 new 6"}));
  EXPECT_EQ (D.Pcd->CancelCallback (nullptr, 9, First), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->CancelCallback (nullptr, 9, First), EFI_INVALID_PARAMETER);
  // Ex callbacks get the space and the Ex number, and run before a refusal.
  gCalls.clear ();
  EXPECT_EQ (D.Pi->CallbackOnSet (&kSpaceB, 0x21, First), EFI_SUCCESS);
  // The token is a uint8, so the 2-byte set is refused, but its callback has run by then with Ex
  // number 0x21, printed as 33.
  EXPECT_EQ (D.Pi->Set16 (&kSpaceB, 0x21, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (gCalls, (std::vector<std::string>{"first 33"}));
}

// SKU 3 is in the manifest's list but has no block, so that change fails and the SKU stays 0. This
// leaves the one allowed change for SKU 5, which has a block in both images.
TEST (Tokenbase, ChangesTheSkuOfBothImagesOnce) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_NE (D.Pcd, nullptr);
  D.Pcd->SetSku (3);  // listed, no record
  EXPECT_EQ (D.Info->GetSku (), 0u);
  D.Pcd->SetSku (5);
  EXPECT_EQ (D.Info->GetSku (), 5u);
  EXPECT_EQ (D.Pcd->Get32 (3), 0x55555555u) << "the PEI image, from the all-SKU copy PEI left";
  EXPECT_EQ (D.Pcd->Get8 (9), 0x55) << "the DXE image, from its section";
  const std::string &Port = machine::Current ().Debug->Output;
  EXPECT_NE (Port.find ("Tokenbase - SkuId 0x3 is to be set.\r\nTokenbase - SkuId is found in SkuId table.\r\n"
                        "Tokenbase - Invalid input SkuId, the default SKU Id will be still used.\r\n"),
             std::string::npos) << Port;
  EXPECT_NE (Port.find ("Tokenbase - Set current SKU Id to 0x5.\r\n"), std::string::npos) << Port;
}

// PEI applies SKU 5 to its own image, so token 3 arrives already changed. The driver must take the
// SKU from the PEI database and apply it to its own section, which gives token 9 the value 0x55.
TEST (Tokenbase, TakesTheSkuThatPeiChose) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = [] { PeiPcdPpi ()->SetSku (5); };
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  EXPECT_EQ (D.Info->GetSku (), 5u);
  EXPECT_EQ (D.Pcd->Get32 (3), 0x55555555u);
  EXPECT_EQ (D.Pcd->Get8 (9), 0x55);
}

TEST (Tokenbase, RefusesABrokenDatabaseAndInstallsNothing) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  std::vector<uint8_t> Hobs = PeiRun (I.Pei);
  std::vector<uint8_t> Broken = I.Dxe;
  Broken[44] = 0xF0, Broken[45] = 0xFF;  // the Ex map past the image
  Dxe D = StartDxe (Hobs, Broken);
  EXPECT_EQ (D.Started, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ (D.Pcd, nullptr);
  // A DXE image numbered as though there were no PEI tokens.
  pcdtool::Images Alone = Images (
      "guid Space 11112222-3333-4444-5555-666677778888\n"
      "image dxe {\n token 1 Space A uint32 5 ex 1\n}\n");
  // PEI holds 8 tokens, so DXE numbers start at 9. This image's Ex map names token 1, outside that
  // range.
  D = StartDxe (Hobs, Alone.Dxe);
  EXPECT_EQ (D.Started, EFI_VOLUME_CORRUPTED);
  EXPECT_NE (machine::Current ().Debug->Output.find ("Tokenbase - DXE database refused: Ex map entry out of range"),
             std::string::npos);
}

// The system's own images: what PEI modules set (the SEV mask, the CPU
// count) is what DXE drivers read by the numbers they use.
TEST (Tokenbase, AgreesWithPeiOnTheSystemsOwnTokens) {
  // The token numbers used below are those of this manifest, so a renumbering there has to be
  // followed here.
  std::ifstream In (TOKEN_MANIFEST);
  pcdtool::Images I = Images (std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ()));
  gPeiBody = [] {
    EXPECT_EQ (PeiPcdSet64 (5, 0x800000000000ull), EFI_SUCCESS);
    EXPECT_EQ (PeiPcdSet32 (14, 4), EFI_SUCCESS);
    EXPECT_EQ (PeiPcdSet16 (17, 0x29C0), EFI_SUCCESS);
  };
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Get64 (5), 0x800000000000ull);
  EXPECT_EQ (D.Pcd->Get32 (14), 4u);
  EXPECT_EQ (D.Pcd->Get16 (17), 0x29C0);
  EXPECT_EQ (D.Pcd->Get32 (34), 800u);
  EXPECT_EQ (D.Pcd->Get32 (35), 600u);
  EXPECT_EQ (D.Pcd->GetBool (38), FALSE);
  EXPECT_EQ (D.Pcd->Set32 (39, 1024), EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Get32 (39), 1024u);
  // The boot time-out is the "Timeout" variable.
  EXPECT_EQ (D.Pcd->Get16 (41), 3);
  EXPECT_EQ (D.Pcd->Set16 (41, 7), EFI_SUCCESS);
  dxe::Variable *Timeout = D.Fw->Vars.Find (u"Timeout", gEfiGlobalVariableGuid);
  ASSERT_NE (Timeout, nullptr);
  EXPECT_EQ (Timeout->Data, (std::vector<uint8_t>{7, 0}));
  EXPECT_EQ (D.Pcd->Get16 (41), 7);
}

// The VPD tokens hold offsets, 8 and 12, not values. Their base is the value of PEI Ex token
// 0x30006, so the PEI image has to declare that token.
const char kVpdManifest[] =
    "guid Space 11112222-3333-4444-5555-666677778888\n"
    "guid Common A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
    "image pei {\n"
    " token 1 Space PeiWord uint16 1\n"
    " token 2 Common NvStoreDefaultIdToken uint16 0 ex 0x30004\n"
    " token 3 Common VpdBaseAddressToken uint64 0 ex 0x30006\n"
    "}\n"
    "image dxe {\n"
    " token 4 Space DxeVpd vpd uint32 8\n"
    " token 5 Space DxeVpdBlob vpd buffer 4 12\n"
    "}\n";

// The data at the base address: offset 8 is element 2 and offset 12 is element 3, at four bytes
// each.
uint32_t gVpd[8] = {0, 0, 0x12345678, 0xA1B2C3D4};

TEST (Tokenbase, ReadsVpdTokensAtTheBasePeiSet) {
  pcdtool::Images I = Images (kVpdManifest);
  gPeiBody = [] {
    EXPECT_EQ (PeiPcdPpi ()->Set64Ex (&gEfiCommonryTokenSpaceGuid, 0x30006, (UINT64) (UINTN) gVpd), EFI_SUCCESS);
  };
  Dxe D = StartDxe (PeiRun (I.Pei), I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  EXPECT_EQ (D.Pcd->Get32 (4), 0x12345678u);
  EXPECT_EQ (D.Pcd->GetSize (5), 4u) << "a VPD buffer reports its maximum";
  EXPECT_EQ (*(const uint32_t *) D.Pcd->GetPtr (5), 0xA1B2C3D4u);
  // The two refused sets below assert as well as return an error. Continue mode records the
  // assertions and lets the calls return, so status and text can both be checked.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (D.Pcd->Set32 (4, 1), EFI_INVALID_PARAMETER) << "VPD is read-only";
  // The default-store id belongs to PEI.
  EXPECT_EQ (D.Pi->Set16 (&gEfiCommonryTokenSpaceGuid, 0x30004, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (D.Pi->Get16 (&gEfiCommonryTokenSpaceGuid, 0x30004), 0);
  ASSERT_EQ (machine::Current ().Assertions.size (), 2u);
  // 196612 is 0x30004, the Ex number of the set above.
  EXPECT_EQ (machine::Current ().Assertions[1].Expression,
             "!(CompareGuid (Guid, &gEfiCommonryTokenSpaceGuid) && (ExTokenNumber == 196612U))");
}

TEST (Tokenbase, ReportsMisuseAndReadsNothingBeforeItsTables) {
  pcdtool::Images I = Images (kManifest);
  gPeiBody = nullptr;
  std::vector<uint8_t> Hobs = PeiRun (I.Pei);
  Dxe D = StartDxe (Hobs, I.Dxe);
  ASSERT_EQ (D.Started, EFI_SUCCESS);
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // Valid numbers run from 1 to 16, so 0 and 17 are the nearest ones outside.
  EXPECT_EQ (D.Pcd->Get32 (0), 0u);
  EXPECT_EQ (D.Pcd->Get8 (17), 0) << "past the last token";
  EXPECT_EQ (D.Pcd->Get32Ex (&kVars, 0x999), 0u);
  // The message prints the Ex number in decimal: 0x999 is 2457.
  EXPECT_NE (machine::Current ().Debug->Output.find ("GetExPcdTokenNumber: Failed to find PCD with GUID: "
                                                      "0A0B0C0D-1111-2222-3333-444455556666 and token number: 2457"),
             std::string::npos)
      << machine::Current ().Debug->Output;
  // A second change of SKU, after the first.
  D.Pcd->SetSku (5);
  D.Pcd->SetSku (3);
  EXPECT_EQ (D.Info->GetSku (), 5u);
  EXPECT_NE (machine::Current ().Debug->Output.find (
                 "Tokenbase - The SKU Id was set to 0x5 already, it could not be set to 0x3 any more."),
             std::string::npos);
  // A second start of the driver finds the protocol and stops there.
  size_t Before = machine::Current ().Assertions.size ();
  std::ifstream In (TOKENBASE_IMAGE, std::ios::binary);
  std::vector<char> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ (D.Fw->BootServices.LoadImage (FALSE, D.Fw->HostImage, nullptr, Bytes.data (), Bytes.size (), &Image),
             EFI_SUCCESS);
  EXPECT_EQ (D.Fw->BootServices.StartImage (Image, nullptr, nullptr), EFI_ALREADY_STARTED);
  ASSERT_EQ (machine::Current ().Assertions.size (), Before + 1);
  EXPECT_EQ (machine::Current ().Assertions.back ().Expression, "&gPcdProtocolGuid already installed in database");
  EXPECT_EQ (D.Pcd->Get8 (9), 0x55) << "the first instance serves on";
}

}  // namespace
