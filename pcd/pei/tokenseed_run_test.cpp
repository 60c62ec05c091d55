// Tokenseed in whole PEI runs from the emulated SEC: its file in a boot
// volume written by fvbuild carries an image pcdtool laid out; test modules
// dispatched after it read and set tokens through both PPIs and the get-info
// PPIs, before and after the move to memory, and the DXE IPL stand-in sees
// the HOBs it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/pei/hob_lib.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/services.h"
#include "pcd/common/image.h"
#include "pcd/pei/tokenseed.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "pei/core/pei_core.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"
#include "pi/ppi/signals.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "tools/pcdtool/layout.h"

namespace {

using machine::Current;

// InstallsMemory reports this 64 MiB range (0x4000000 bytes) as system memory and then hands the
// same range to the core. Both steps take these constants, so the resource HOB and the installed
// memory cannot drift apart.
constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

// These five GUIDs repeat the guid lines of kManifest in binary form: "5555-666677778888" there is
// the byte run 55 55 66 66 77 77 88 88 here. Change both sides together, or Ex lookups,
// FakeGetVariable and the store HOB search stop matching.
constexpr EFI_GUID kSpace = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr EFI_GUID kSpaceB = {0x99990000, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr EFI_GUID kSpaceC = {0x99990001, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr EFI_GUID kVars = {0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr EFI_GUID kStore = {0x77777777, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Ex map spaces run A (Space), B, A, C, then the common space.
const char kManifest[] =
    "guid Space 11112222-3333-4444-5555-666677778888\n"
    "guid B 99990000-3333-4444-5555-666677778888\n"
    "guid C 99990001-3333-4444-5555-666677778888\n"
    "guid Vars 0A0B0C0D-1111-2222-3333-444455556666\n"
    "guid Common A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
    "guid Store 77777777-1111-2222-3333-444455556666\n"
    "skus 0 3 5\n"
    "image pei {\n"
    " names\n"
    " token 1 Space PcdFlag bool TRUE\n"
    " token 2 Space PcdByte uint8 0x12\n"
    " token 3 Space PcdWord uint16 0x3456\n"
    " token 4 Space PcdLong uint32 0x789ABCDE\n"
    " token 5 Space PcdQuad uint64 0x1122334455667788\n"
    " token 6 Space PcdBlob buffer 16 \"A1A2A3\"\n"
    " token 7 Space PcdText string 12 \"hello\"\n"
    " token 8 Space PcdZero uint32 0 tail\n"
    " token 9 Space PcdVpd vpd uint32 0x40\n"
    " token 10 Space PcdHiiWord hii uint16 0x0102 var \"Setup\" Vars 4\n"
    " token 11 Space PcdHiiBlob hii buffer 6 \"C1C2C3C4C5C6\" var \"Blob\" Vars 2\n"
    " token 12 Space PcdHiiText hii string 8 \"ab\" var \"Setup\" Vars 0\n"
    " token 13 Space PcdExByte uint8 7 ex 0x100\n"
    " token 14 B PcdExB uint16 8 ex 0x200\n"
    " token 15 Space PcdExLong uint32 9 ex 0x101\n"
    " token 16 C PcdExC uint64 10 ex 0x300\n"
    " token 17 Common NvStoreDefaultIdToken uint16 0 ex 0x30004\n"
    " token 18 Common NvStoreDefaultValueToken nvdefaults 256 ex 0x30005 {\n"
    "  store Store 32\n"
    "  default 0 0\n"
    "  delta 0 1 20:0xAA 31:0xBB\n"
    " }\n"
    " token 19 Common VpdBaseAddressToken uint64 0 ex 0x30006\n"
    " sku 5 {\n"
    "  token 4 0x01020304\n"
    "  token 6 \"B1B2B3B4B5\"\n"
    " }\n"
    "}\n";

// Builds the image afresh at each call. The first test compares a HOB byte for byte with a second
// build, so two builds of kManifest have to give the same bytes. A build error is recorded as a
// test failure and whatever image exists is still returned.
std::vector<uint8_t> Database () {
  pcdtool::Images Images;
  std::string Error;
  EXPECT_TRUE (pcdtool::TryBuild (kManifest, &Images, &Error)) << Error;
  return Images.Pei;
}

// High nibble first, as the raw-hex section text needs it: 0x3C becomes "3C". The comma operator
// keeps both appends inside the one-statement loop.
std::string HexOf (const std::vector<uint8_t> &Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  for (uint8_t B : Bytes) Text += Digits[B >> 4], Text += Digits[B & 15];
  return Text;
}

// ---- a variable service of the test's own ----------------------------------

struct FakeVariable {
  std::vector<uint8_t> Data;
  // A failure set here shows only once the caller's buffer is large enough; a smaller one still
  // gets the real size and EFI_BUFFER_TOO_SMALL.
  EFI_STATUS ReadStatus = EFI_SUCCESS;  // of the read after the size query
};
// Keyed by name alone; FakeGetVariable accepts kVars as the only GUID. Boot does not clear the
// map, so a test that depends on its contents sets it before booting.
std::map<std::u16string, FakeVariable> gVariables;

// Follows the two-call pattern of GetVariable: a first call with too small a size learns the
// length, a second one reads. The attributes argument is ignored.
EFI_STATUS EFIAPI FakeGetVariable (const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name, const EFI_GUID *Guid,
                                   UINT32 *, UINTN *DataSize, VOID *Data) {
  auto It = gVariables.find (std::u16string (Name));
  if (It == gVariables.end () || std::memcmp (Guid, &kVars, sizeof (EFI_GUID)) != 0) return EFI_NOT_FOUND;
  // With five bytes stored and *DataSize 0, the caller gets 5 back and no data. An empty variable
  // passes this check even for size 0 and reads as success with no bytes.
  if (*DataSize < It->second.Data.size ()) {
    *DataSize = It->second.Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested after the size check on purpose, so the "failing" case gets past the size query and
  // breaks at the read itself.
  if (EFI_ERROR (It->second.ReadStatus)) return It->second.ReadStatus;
  *DataSize = It->second.Data.size ();
  std::memcpy (Data, It->second.Data.data (), It->second.Data.size ());
  return EFI_SUCCESS;
}

EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariablePpi = {FakeGetVariable, nullptr};

// ---- modules ------------------------------------------------------------------

struct Seen {
  // The pointer as the callback received it. The callback test compares it by address with
  // &kSpace, not by content.
  const EFI_GUID *Guid;
  UINTN Token;
  // A copy of the bytes, because the checks run after the callback has returned and its buffer
  // need not live that long.
  std::vector<uint8_t> Data;
  // From Recorder, token 4's value as read inside the callback, or 0 for other tokens.
  // SelfCancelling and Second store the markers 0xCA and 0x5E instead, which tells the checks who
  // ran.
  UINT32 ValueBefore;
};
std::vector<Seen> gCallbacks;
// The body of a test, run inside the modules BeforeMemory and AfterMemory. Boot leaves both hooks
// alone and they outlive a test, so a test sets both, the unused one to nullptr, or an earlier
// test's hook would run again.
std::function<void (const EFI_PEI_SERVICES **)> gBeforeMemory, gAfterMemory;
// Set when the module is dispatched, hook or not. The expectations inside a hook check nothing if
// its module never runs, so the tests look at these flags after Boot.
bool gRanBefore, gRanAfter;

// Takes the first instance (0) of the PPI. T must be the interface that Guid names, since the cast
// checks nothing. A failed lookup is recorded as a test failure but does not stop the caller.
template <typename T>
T *Locate (const EFI_GUID &Guid) {
  VOID *Ppi = nullptr;
  EXPECT_EQ (PeiLibLocatePpi (&Guid, 0, nullptr, &Ppi), EFI_SUCCESS);
  return static_cast<T *> (Ppi);
}

constexpr EFI_GUID kTesterDone = {0xAAAA1001, 0, 0, {}};
// A dependency needs only the GUID to be installed; this variable just gives the descriptor an
// address to point to.
UINT32 gDoneInterface;
EFI_PEI_PPI_DESCRIPTOR mDone = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                (EFI_GUID *) &kTesterDone, &gDoneInterface};

// An ASSERT_ macro inside a hook returns from the hook alone; the module still reports success and
// the boot goes on.
EFI_STATUS EFIAPI BeforeMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  gRanBefore = true;
  if (gBeforeMemory) gBeforeMemory (PeiServices);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallsMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  // The resource HOB describes the range by its address in the emulated machine, unlike the call
  // below.
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  // The core runs as host code and uses the memory directly, so it gets the host pointer behind
  // kPermanentBase, cast to a physical address.
  return (*PeiServices)->InstallPeiMemory (
      PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) Current ().Memory.HostPointer (kPermanentBase), kPermanentSize);
}

EFI_STATUS EFIAPI AfterMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  gRanAfter = true;
  if (gAfterMemory) gAfterMemory (PeiServices);
  return (*PeiServices)->InstallPpi (PeiServices, &mDone);
}

// One GUID per letter: 'T' is 0x54 and gives 0xD15B0054 as the first field. kModules and the file
// texts in Boot both use it, which ties a file in the volume to its host function.
EFI_GUID Named (char Module) { return {0xD15B0000u | (UINT8) Module, 0, 0, {}}; }

// Maps the file GUIDs of the boot volume to the host functions that stand for their images. A
// module added to Boot's file list needs an entry here under the same GUID.
const PEI_HOST_ENTRY kModules[] = {
  {gTokenseedFileGuid, TokenseedEntryPoint},
  {Named ('T'), BeforeMemory},
  {Named ('M'), InstallsMemory},
  {Named ('U'), AfterMemory},
  {Named ('I'), sec::DxeIplStandInEntry},
};

// Tokenseed's file: the database as its first raw section (the builder
// pads before an image that runs in place with raw sections of its own),
// then the module image.
std::string TokenseedFile (const std::vector<uint8_t> &Db) {
  // The "TRUE" dependency lets Tokenseed run at once; the testers then wait for the PPI it
  // installs.
  return " file peim " + GuidText (gTokenseedFileGuid) + " {\n  xip\n  section pei-depex \"TRUE\"\n"
         "  section raw-hex \"" + HexOf (Db) + "\"\n  section pe32 small_align.efi\n }\n";
}

// HandOffAlways: the DXE IPL stand-in waits for nothing, so the run ends
// there even when no test module ran.
void Boot (const std::vector<uint8_t> &Db, bool HandOffAlways = false) {
  // Resets the machine first, so that the debug output and assertions a test reads through Current
  // () after Boot come from this run. The hooks and gVariables are inputs and stay as the test set
  // them.
  machine::Reset ();
  gCallbacks.clear ();
  gRanBefore = gRanAfter = false;
  gPeiHostEntries = kModules;
  gPeiHostEntryCount = ARRAY_SIZE (kModules);
  const std::string Pcd = GuidText (gPcdPpiGuid);
  const std::string Memory = GuidText (gEfiPeiMemoryDiscoveredPpiGuid);
  // The dependencies set the order: T needs the PCD PPI, so it runs only if Tokenseed accepted its
  // image. U needs that PPI and discovered memory, which M provides. M itself waits for nothing,
  // so its place after T in the volume is what keeps T's hook ahead of the move to memory.
  std::string Files = TokenseedFile (Db) + HostModuleFile (Named ('T'), Pcd) +
                      HostModuleFile (Named ('M'), "TRUE") + HostModuleFile (Named ('U'), Pcd + " AND " + Memory) +
                      HostModuleFile (Named ('I'), HandOffAlways ? "TRUE" : GuidText (kTesterDone));
  sec::Options Options;
  Options.BootVolume = HostModuleVolume (Files);
  // This leaves Boot only, not the calling test. The run flags are already false by then, so a
  // test that checks them fails as well.
  ASSERT_FALSE (Options.BootVolume.empty ());
  // The variable service comes in with the SEC's own PPIs, not from a module, so it is there
  // before Tokenseed is dispatched.
  Options.ExtraPpis.push_back ({EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *) &gEfiPeiReadOnlyVariable2PpiGuid, &mVariablePpi});
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
}

// GUID HOBs of the list the DXE IPL received, by name: their data.
std::vector<std::vector<uint8_t>> GuidHobs (const EFI_GUID &Name) {
  // Returns copies in list order, which the tests rely on: the run-time image comes before the
  // all-SKU copy under the same GUID. HOB lengths are rounded up to 8 bytes, so the data can be
  // longer than what was stored; hence the "at least" size checks in the tests.
  std::vector<std::vector<uint8_t>> Found;
  const std::vector<uint8_t> &List = sec::LastDxeIpl ().HobBytes;
  for (size_t At = 0; At + 8 <= List.size ();) {
    // The header fields are little-endian: the bytes 38 00 read as a length of 0x38, or 56.
    uint16_t Type = uint16_t (List[At] | List[At + 1] << 8);
    uint16_t Length = uint16_t (List[At + 2] | List[At + 3] << 8);
    // 0xFFFF is the end-of-list type. A length below 8 could not cover the HOB's own header, and a
    // length of 0 would keep the loop in place for ever.
    if (Type == 0xFFFF || Length < 8 || At + Length > List.size ()) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp (&List[At + 8], &Name, 16) == 0) {
      // The data starts after the 8-byte header and the 16-byte GUID, so a HOB of length 56 gives
      // 32 bytes.
      Found.emplace_back (List.begin () + At + 24, List.begin () + At + Length);
    }
    At += Length;
  }
  return Found;
}

// ---- callbacks the tests register --------------------------------------------------

void EFIAPI Recorder (const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  // Reads token 4 back while the set is in progress; the old value proves that the callback comes
  // before the store. The null GUID test matters because an Ex callback passes an Ex number, which
  // could also be 4 and mean another token.
  gCallbacks.push_back ({Guid, Token, std::vector<uint8_t> ((uint8_t *) Data, (uint8_t *) Data + Size),
                         Token == 4 && Guid == nullptr ? PeiPcdGet32 (4) : 0});
}

// Removes its own registration while the service is still going through the token's callbacks, so
// a service that shifted or lost its place in the slots would skip the next one.
void EFIAPI SelfCancelling (const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  gCallbacks.push_back ({Guid, Token, {}, 0xCA});
  EXPECT_EQ (PeiPcdPpi ()->CancelCallback (Guid, Token, SelfCancelling), EFI_SUCCESS);
}

// Registered after SelfCancelling to show that the walk continues, and later many times over to
// fill the slots.
void EFIAPI Second (const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  gCallbacks.push_back ({Guid, Token, {}, 0x5E});
}

// ---- the tests --------------------------------------------------------------------------

TEST (Tokenseed, ServesEveryTokenTypeThroughBothPpisBeforeAndAfterMemory) {
  // Static, so the hook can use it without a capture and its address holds for the whole run.
  static UINT32 Vpd[32] = {};
  // The manifest puts token 9 at byte offset 0x40 from the VPD base, which is element 16 of this
  // 32-bit array.
  Vpd[0x40 / 4] = 0xFEEDF00D;
  gVariables.clear ();
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    PCD_PPI *Pcd = PeiPcdPpi ();
    EFI_PEI_PCD_PPI *Pi = Locate<EFI_PEI_PCD_PPI> (gEfiPeiPcdPpiGuid);
    EXPECT_EQ (Pcd->GetBool (1), TRUE);
    EXPECT_EQ (Pcd->Get8 (2), 0x12);
    EXPECT_EQ (Pcd->Get16 (3), 0x3456);
    EXPECT_EQ (Pcd->Get32 (4), 0x789ABCDEu);
    EXPECT_EQ (Pcd->Get64 (5), 0x1122334455667788u);
    // The current size, three bytes, and not the maximum of 16 that the manifest gives token 6.
    EXPECT_EQ (Pcd->GetSize (6), 3u);
    EXPECT_EQ (std::memcmp (Pcd->GetPtr (6), "\xA1\xA2\xA3", 3), 0);
    EXPECT_STREQ ((const char *) Pcd->GetPtr (7), "hello");
    EXPECT_EQ (Pcd->Get32 (8), 0u) << "a tail token reads zero";
    EXPECT_EQ (Pcd->Get8Ex (&kSpace, 0x100), 7);
    EXPECT_EQ (Pi->Get16 (&kSpaceB, 0x200), 8);
    EXPECT_EQ (Pi->Get32 (&kSpace, 0x101), 9u);
    EXPECT_EQ (Pi->Get64 (&kSpaceC, 0x300), 10u);
    EXPECT_EQ (Pi->GetSize (&kSpaceC, 0x300), 8u);
    // VPD: at the base the Ex token names, read at every access.
    EXPECT_EQ (Pi->Set64 (&gEfiCommonryTokenSpaceGuid, 0x30006, (UINT64) (UINTN) Vpd), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Get32 (9), 0xFEEDF00Du);
    // Sets of every width through both PPIs.
    EXPECT_EQ (Pcd->SetBool (1, FALSE), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set8 (2, 0x21), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set16 (3, 0x6543), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set64 (5, 5), EFI_SUCCESS);
    EXPECT_EQ (Pi->Set8 (&kSpace, 0x100, 0x77), EFI_SUCCESS);
    EXPECT_EQ (Pi->Set32 (&kSpace, 0x101, 0x99), EFI_SUCCESS);
    EXPECT_EQ (Pcd->GetBool (1), FALSE);
    EXPECT_EQ (Pcd->Get8 (2), 0x21);
    EXPECT_EQ (Pcd->Get16 (3), 0x6543);
    EXPECT_EQ (Pcd->Get8Ex (&kSpace, 0x100), 0x77);
    // One byte above the maximum of 16. The refused call overwrites Size with 16, which is why
    // Size is set again before the next call.
    UINTN Size = 17;
    EXPECT_EQ (Pcd->SetPtr (6, &Size, (VOID *) "0123456789abcdefg"), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Size, 16u) << "the maximum comes back";
    Size = 5;
    EXPECT_EQ (Pcd->SetPtr (6, &Size, (VOID *) "\x01\x02\x03\x04\x05"), EFI_SUCCESS);
    EXPECT_EQ (Pcd->GetSize (6), 5u);
    Size = 4;
    EXPECT_EQ (Pi->SetPtr (&gEfiCommonryTokenSpaceGuid, 0x30005, &Size, (VOID *) "abcd"), EFI_SUCCESS);
    Size = 3;
    // Three bytes, since the terminator counts: without it the 'l' of the old "hello" would follow
    // "hi".
    EXPECT_EQ (Pcd->SetPtr (7, &Size, (VOID *) "hi"), EFI_SUCCESS);
    EXPECT_STREQ ((const char *) Pcd->GetPtr (7), "hi");
    // Wrong widths.
    EXPECT_EQ (Pcd->Set16 (2, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pi->Set16 (&kSpace, 0x100, 1), EFI_INVALID_PARAMETER);
    // An unknown Ex number gives EFI_NOT_FOUND, a known one with the wrong width
    // EFI_INVALID_PARAMETER. Neither may assert, as the end of the test expects an empty assertion
    // list.
    EXPECT_EQ (Pi->Set16 (&kSpace, 0x999, 1), EFI_NOT_FOUND);
  };
  gAfterMemory = [] (const EFI_PEI_SERVICES **PeiServices) {
    // The HOB list moved and Tokenseed ran again from memory: the values
    // set before are served from the moved HOB by the re-installed PPIs.
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    VOID *Ppi = nullptr;
    ASSERT_EQ (PeiLibLocatePpi (&gPcdPpiGuid, 0, &Descriptor, &Ppi), EFI_SUCCESS);
    EXPECT_EQ (Descriptor->Ppi, Ppi);
    EXPECT_EQ (PeiPcdGet8 (2), 0x21);
    EXPECT_EQ (PeiPcdGet64 (5), 5u);
    // A set after the move shows that the HOB in permanent memory is written as well as read.
    EXPECT_EQ (PeiPcdSet32 (4, 0xABCD), EFI_SUCCESS);
    EXPECT_EQ (PeiPcdGet32 (4), 0xABCDu);
    EXPECT_NE ((UINT64) (UINTN) PeiHobFirstGuid (&gPcdDataBaseHobGuid), 0u);
  };
  Boot (Database ());
  ASSERT_TRUE (gRanBefore && gRanAfter) << Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  // The run-time HOB and, at the end of PEI, the all-SKU copy for DXE.
  std::vector<std::vector<uint8_t>> Hobs = GuidHobs (gPcdDataBaseHobGuid);
  ASSERT_EQ (Hobs.size (), 2u);
  const std::vector<uint8_t> Section = Database ();
  EXPECT_GE (Hobs[0].size (), PcdImageRunTimeSize (Section.data ()));
  // Five is the size set before memory came up, while the built image says three. So the first HOB
  // is the live copy that the sets went to.
  EXPECT_EQ (PcdImageTokenSize (Hobs[0].data (), 6), 5u);
  ASSERT_GE (Hobs[1].size (), Section.size ());
  EXPECT_EQ (std::memcmp (Hobs[1].data (), Section.data (), Section.size ()), 0) << "the section as it was";
  EXPECT_TRUE (Current ().Assertions.empty ());
}

TEST (Tokenseed, RunsCallbacksBeforeTheValueChangesAndSurvivesSelfCancelling) {
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    PCD_PPI *Pcd = PeiPcdPpi ();
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, Recorder), EFI_SUCCESS);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, SelfCancelling), EFI_SUCCESS);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, Second), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set32 (4, 0x55), EFI_SUCCESS);
    // All three ran, and the checks below also fix their order as the order of registration.
    ASSERT_EQ (gCallbacks.size (), 3u);
    EXPECT_EQ (gCallbacks[0].Guid, nullptr);
    EXPECT_EQ (gCallbacks[0].Token, 4u);
    EXPECT_EQ (gCallbacks[0].Data, (std::vector<uint8_t>{0x55, 0, 0, 0}));
    EXPECT_EQ (gCallbacks[0].ValueBefore, 0x789ABCDEu) << "called before the store";
    EXPECT_EQ (gCallbacks[1].ValueBefore, 0xCAu);
    EXPECT_EQ (gCallbacks[2].ValueBefore, 0x5Eu) << "the one after a self-cancelled slot still runs";
    gCallbacks.clear ();
    EXPECT_EQ (Pcd->Set32 (4, 0x56), EFI_SUCCESS);
    EXPECT_EQ (gCallbacks.size (), 2u) << "the cancelled callback is gone";
    // Its slot was already freed by the callback itself, and cancelling what is not registered is
    // an error.
    EXPECT_EQ (Pcd->CancelCallback (nullptr, 4, SelfCancelling), EFI_INVALID_PARAMETER);
    // Eight slots: six more fit, the ninth does not; one cancel frees a slot.
    for (int I = 0; I < 6; I++) EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, Second), EFI_SUCCESS);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, Second), EFI_OUT_OF_RESOURCES);
    // Second fills seven of the eight slots here, the first one plus six more. The Recorder
    // registration that follows proves that the cancel freed a slot.
    EXPECT_EQ (Pcd->CancelCallback (nullptr, 4, Second), EFI_SUCCESS);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 4, Recorder), EFI_SUCCESS);
    // A wrong width on a plain token runs no callback; on an Ex token the
    // callbacks run and then the set is refused.
    gCallbacks.clear ();
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 2, Recorder), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set16 (2, 1), EFI_INVALID_PARAMETER);
    EXPECT_TRUE (gCallbacks.empty ());
    EXPECT_EQ (Pcd->CallbackOnSet (&kSpace, 0x100, Recorder), EFI_SUCCESS);
    EXPECT_EQ (Pcd->Set16Ex (&kSpace, 0x100, 1), EFI_INVALID_PARAMETER);
    ASSERT_EQ (gCallbacks.size (), 1u);
    EXPECT_EQ (gCallbacks[0].Guid, &kSpace);
    EXPECT_EQ (gCallbacks[0].Token, 0x100u) << "Ex callbacks get the Ex number";
    EXPECT_EQ (Pcd->Get8Ex (&kSpace, 0x100), 7);
    EXPECT_EQ (Pcd->CallbackOnSet (&kSpace, 0x999, Recorder), EFI_NOT_FOUND);
  };
  gAfterMemory = nullptr;
  Boot (Database ());
  ASSERT_TRUE (gRanBefore) << Current ().Debug->Output;
}

TEST (Tokenseed, EnumeratesTokensSpacesAndInformation) {
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    PCD_PPI *Pcd = PeiPcdPpi ();
    std::vector<UINTN> Tokens;
    UINTN Token = 0;
    EFI_STATUS Status;
    while ((Status = Pcd->GetNextToken (nullptr, &Token)) == EFI_SUCCESS && Tokens.size () < 100) Tokens.push_back (Token);
    // Tokens 1 to 12 have no Ex number. Tokens 13 to 19 do, and a walk without a GUID leaves them
    // out. The limit of 100 in the loop only keeps a walk that never ends from hanging the test.
    EXPECT_EQ (Tokens.size (), 12u);
    EXPECT_EQ (Token, 0u);
    Token = 13;
    EXPECT_EQ (Pcd->GetNextToken (nullptr, &Token), EFI_NOT_FOUND);
    EXPECT_EQ (Token, 13u) << "an Ex token leaves the walk unchanged";
    Tokens.clear ();
    Token = 0;
    while (Pcd->GetNextToken (&kSpace, &Token) == EFI_SUCCESS && Tokens.size () < 100) Tokens.push_back (Token);
    // The entries of this space are not adjacent in the map: the 0x200 entry of space B lies
    // between them, and the walk has to step over it.
    EXPECT_EQ (Tokens, (std::vector<UINTN>{0x100, 0x101}));
    EXPECT_EQ (Token, 0u);
    std::vector<EFI_GUID> Spaces;
    const EFI_GUID *Space = nullptr;
    while (Pcd->GetNextTokenSpace (&Space) == EFI_SUCCESS && Spaces.size () < 10) Spaces.push_back (*Space);
    // The first space occurs in two separate runs of the map but must be reported once.
    ASSERT_EQ (Spaces.size (), 4u) << "A, B, C and the common space, each once";
    EXPECT_EQ (std::memcmp (&Spaces[0], &kSpace, 16), 0);
    EXPECT_EQ (std::memcmp (&Spaces[1], &kSpaceB, 16), 0);
    EXPECT_EQ (std::memcmp (&Spaces[2], &kSpaceC, 16), 0);
    EXPECT_EQ (Space, nullptr);
    GET_PCD_INFO_PPI *Info = Locate<GET_PCD_INFO_PPI> (gGetPcdInfoPpiGuid);
    EFI_GET_PCD_INFO_PPI *PiInfo = Locate<EFI_GET_PCD_INFO_PPI> (gEfiGetPcdInfoPpiGuid);
    EFI_PCD_INFO Record;
    ASSERT_EQ (Info->GetInfo (3, &Record), EFI_SUCCESS);
    EXPECT_EQ (Record.PcdType, EFI_PCD_TYPE_16);
    EXPECT_EQ (Record.PcdSize, 2u);
    EXPECT_STREQ (Record.PcdName, "Space.PcdWord");
    ASSERT_EQ (Info->GetInfo (1, &Record), EFI_SUCCESS);
    EXPECT_EQ (Record.PcdType, EFI_PCD_TYPE_BOOL);
    // Token 0 without a GUID asks about the plain tokens as a whole: it succeeds but has no name
    // to give.
    ASSERT_EQ (Info->GetInfo (0, &Record), EFI_SUCCESS);
    EXPECT_EQ (Record.PcdName, nullptr);
    // Token 13 exists but has an Ex number, so it can be asked about only through its GUID.
    EXPECT_EQ (Info->GetInfo (13, &Record), EFI_NOT_FOUND);
    ASSERT_EQ (PiInfo->GetInfo (&kSpaceC, 0x300, &Record), EFI_SUCCESS);
    EXPECT_EQ (Record.PcdType, EFI_PCD_TYPE_64);
    EXPECT_STREQ (Record.PcdName, "C.PcdExC");
    // Token 0 with a GUID asks about the space itself, so the name is "B" without a token part.
    ASSERT_EQ (Info->GetInfoEx (&kSpaceB, 0, &Record), EFI_SUCCESS);
    EXPECT_STREQ (Record.PcdName, "B");
    EXPECT_EQ (Info->GetInfoEx (&kVars, 0x100, &Record), EFI_NOT_FOUND) << "a GUID of the table with no Ex tokens";
    EXPECT_EQ (Info->GetSku (), 0u);
  };
  gAfterMemory = nullptr;
  Boot (Database ());
  ASSERT_TRUE (gRanBefore) << Current ().Debug->Output;
}

TEST (Tokenseed, ReadsHiiTokensFromTheVariableWhenItHoldsThem) {
  struct Case {
    const char *What;
    std::map<std::u16string, FakeVariable> Variables;
    // Expected value of token 10, two bytes at offset 4 of "Setup".
    UINT16 Word;
    // Expected bytes of token 11, a buffer of up to six bytes at offset 2 of "Blob".
    std::vector<uint8_t> Blob;
  };
  const std::vector<uint8_t> DefaultBlob = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
  // Token 10 needs six bytes of "Setup", so five leave its default 0x0102; in "present" the bytes
  // 34 12 at offset 4 read as 0x1234. A buffer token takes what is there: "Blob" holds five bytes,
  // so 9, 8, 7 from offset 2 replace the first three and C4 C5 C6 stay from the default.
  const Case Cases[] = {
    {"missing", {}, 0x0102, DefaultBlob},
    {"short", {{u"Setup", {{1, 2, 3, 4, 5}}}, {u"Blob", {{1}}}}, 0x0102, DefaultBlob},
    {"failing", {{u"Setup", {{1, 2, 3, 4, 5, 6}, EFI_DEVICE_ERROR}}}, 0x0102, DefaultBlob},
    {"present", {{u"Setup", {{1, 2, 3, 4, 0x34, 0x12}}}, {u"Blob", {{0, 0, 9, 8, 7}}}}, 0x1234, {9, 8, 7, 0xC4, 0xC5, 0xC6}},
  };
  // A static pointer, so the hook can reach the current case without capturing the loop variable.
  static const Case *gCase;
  for (const Case &C : Cases) {
    gCase = &C;
    gVariables = C.Variables;
    gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
      PCD_PPI *Pcd = PeiPcdPpi ();
      EXPECT_EQ (Pcd->Get16 (10), gCase->Word) << gCase->What;
      const uint8_t *Blob = (const uint8_t *) Pcd->GetPtr (11);
      EXPECT_EQ (std::vector<uint8_t> (Blob, Blob + 6), gCase->Blob) << gCase->What;
    };
    gAfterMemory = nullptr;
    Boot (Database ());
    EXPECT_TRUE (gRanBefore) << C.What << Current ().Debug->Output;
    // Falling back to the default is normal operation and must not assert.
    EXPECT_TRUE (Current ().Assertions.empty ()) << C.What;
  }
  // The map outlives this test, so later boots would otherwise see these variables.
  gVariables.clear ();
}

TEST (Tokenseed, ChangesTheSkuOnceAndLeavesNoAllSkuCopyAfterIt) {
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    PCD_PPI *Pcd = PeiPcdPpi ();
    Pcd->SetSku (0);
    Pcd->SetSku (2);  // not listed
    EXPECT_EQ (Pcd->Get32 (4), 0x789ABCDEu);
    Pcd->SetSku (3);  // listed, no record
    // A listed SKU without a delta record changes nothing and does not use up the one change
    // allowed, so the change to 5 below still works.
    EXPECT_EQ (Locate<GET_PCD_INFO_PPI> (gGetPcdInfoPpiGuid)->GetSku (), 0u);
    Pcd->SetSku (5);
    EXPECT_EQ (Pcd->Get32 (4), 0x01020304u);
    // The delta record replaces the size along with the bytes: five instead of the original three.
    EXPECT_EQ (Pcd->GetSize (6), 5u);
    EXPECT_EQ (Locate<GET_PCD_INFO_PPI> (gGetPcdInfoPpiGuid)->GetSku (), 5u);
    // Asking again for the SKU already in force is only logged; a request for a different one is
    // what asserts.
    Pcd->SetSku (5);
  };
  gAfterMemory = nullptr;
  Boot (Database ());
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;
  // The port ends each line with CR LF.
  const char *Lines[] = {
    "Tokenseed - SkuId 0x0 is to be set.", "Tokenseed - SkuId is same to current system Sku.",
    "Tokenseed - SkuId 0x2 is to be set.", "Tokenseed - Invalid input SkuId, the default SKU Id will be still used.",
    "Tokenseed - SkuId 0x3 is to be set.", "Tokenseed - SkuId is found in SkuId table.",
    "Tokenseed - Invalid input SkuId, the default SKU Id will be still used.",
    "Tokenseed - SkuId 0x5 is to be set.", "Tokenseed - SkuId is found in SkuId table.",
    "Tokenseed - Set current SKU Id to 0x5.",
    "Tokenseed - SkuId 0x5 is to be set.", "Tokenseed - SkuId is same to current system Sku.",
  };
  std::string Expected;
  for (const char *Line : Lines) Expected += std::string (Line) + "\r\n";
  // The lines are searched as one joined text, so their order counts and nothing may be printed
  // between them.
  EXPECT_NE (Port.find (Expected), std::string::npos) << Port;
  EXPECT_EQ (GuidHobs (gPcdDataBaseHobGuid).size (), 1u) << "no all-SKU copy once the SKU changed";

  // A second change stops at the assertion; continued past it, the SKU stays.
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    Current ().Asserts = machine::AssertMode::Continue;
    PeiPcdPpi ()->SetSku (5);
    PeiPcdPpi ()->SetSku (3);
    // Only the change to 3 asserts. SetSku (5) is the first change of this new run.
    EXPECT_EQ (Current ().Assertions.size (), 1u);
    EXPECT_EQ (PeiPcdGet32 (4), 0x01020304u);
  };
  Boot (Database ());
  EXPECT_NE (Current ().Debug->Output.find ("Tokenseed - The SKU Id was set to 0x5 already, it could not be set to 0x3 any more."),
             std::string::npos);
}

TEST (Tokenseed, BuildsTheDefaultStoreOnTheFirstSetOfTheDefaultId) {
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    EFI_PEI_PCD_PPI *Pi = Locate<EFI_PEI_PCD_PPI> (gEfiPeiPcdPpiGuid);
    // On an Ex token the callbacks run before the width is checked, so the one that builds the
    // store must ignore a one-byte value and stay armed for the set below.
    EXPECT_EQ (Pi->Set8 (&gEfiCommonryTokenSpaceGuid, 0x30004, 1), EFI_INVALID_PARAMETER) << "wrong width: no store";
    EXPECT_EQ (PeiHobFirstGuid (&kStore), nullptr);
    EXPECT_EQ (Pi->Set16 (&gEfiCommonryTokenSpaceGuid, 0x30004, 1), EFI_SUCCESS);
    // Setting the id again is accepted but builds nothing, so exactly one store HOB is expected
    // after the run.
    EXPECT_EQ (Pi->Set16 (&gEfiCommonryTokenSpaceGuid, 0x30004, 0), EFI_SUCCESS) << "the callback disarmed itself";
  };
  gAfterMemory = nullptr;
  Boot (Database ());
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  std::vector<std::vector<uint8_t>> Stores = GuidHobs (kStore);
  ASSERT_EQ (Stores.size (), 1u);
  ASSERT_GE (Stores[0].size (), 32u);
  EXPECT_EQ (Stores[0][16], 32) << "the store's own size";
  // The manifest line "delta 0 1 20:0xAA 31:0xBB" gives the offsets within the store; 31 is the
  // last byte of its 32.
  EXPECT_EQ (Stores[0][20], 0xAA) << "default id 1's patches";
  EXPECT_EQ (Stores[0][31], 0xBB);
}

TEST (Tokenseed, RefusesABrokenImageAndInstallsNoPpi) {
  struct Case {
    // Byte offset in the image of the 32-bit field to overwrite.
    size_t At;
    uint32_t Value;
    const char *Reason;
  };
  const std::vector<uint8_t> Good = Database ();
  // The token table past the image; records claimed past the section (the
  // file's next section follows it, so only the section's size tells).
  const Case Cases[] = {{40, 0xFFF0, "token table out of the image"},
                        {32, uint32_t (Good.size () + 8), "all-SKU length out of range"}};
  for (const Case &C : Cases) {
    std::vector<uint8_t> Db = Good;
    // Writes the value little-endian: 0xFFF0 becomes F0 FF 00 00. Db is a new copy for each case,
    // so just one field is wrong at a time.
    for (int I = 0; I < 4; I++) Db[C.At + I] = uint8_t (C.Value >> (8 * I));
    gBeforeMemory = nullptr;
    gAfterMemory = nullptr;
    Boot (Db, true);
    EXPECT_TRUE (sec::LastDxeIpl ().Reached);
    EXPECT_TRUE (GuidHobs (gPcdDataBaseHobGuid).empty ());
    EXPECT_FALSE (gRanBefore) << "nothing that needs the PPI runs";
    EXPECT_NE (Current ().Debug->Output.find (std::string ("Tokenseed - database image refused: ") + C.Reason),
               std::string::npos) << Current ().Debug->Output;
  }
}

TEST (Tokenseed, LeavesNoAllSkuCopyOnAnS3Resume) {
  // The mode changes after Tokenseed has installed its PPIs but before the end of PEI, when the
  // all-SKU copy would be made.
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) { EXPECT_EQ (PeiLibSetBootMode (BOOT_ON_S3_RESUME), EFI_SUCCESS); };
  gAfterMemory = nullptr;
  Boot (Database ());
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (GuidHobs (gPcdDataBaseHobGuid).size (), 1u) << "DXE keeps the copy of the first boot";
}

TEST (Tokenseed, StopsAtTheAssertionsOfMisuseAndReadsNothingBeforeItsTable) {
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    // Lets each call return after its assertion, so that one run can check what the misused calls
    // give back.
    Current ().Asserts = machine::AssertMode::Continue;
    PCD_PPI *Pcd = PeiPcdPpi ();
    // Token 0 and tokens past the table, as after an Ex lookup that found
    // nothing: an assertion, then no value.
    EXPECT_EQ (Pcd->Get32 (0), 0u);
    // The image has 19 tokens, so 20 is the first number past its table.
    EXPECT_EQ (Pcd->GetPtr (20), nullptr);
    EXPECT_EQ (Pcd->GetSize (0), 0u);
    EXPECT_EQ (Pcd->Set8 (0, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pcd->Get8Ex (&kVars, 1), 0) << "a GUID of the table without that Ex token";
    // HII and VPD tokens are read-only in PEI and take no callbacks.
    EXPECT_EQ (Pcd->Set16 (10, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pcd->Set32 (9, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pcd->CallbackOnSet (nullptr, 10, Recorder), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Pcd->Get32 (9), 0u) << "VPD before its base is set";
    std::vector<std::string> Texts;
    // The records follow the calls above: five token number checks, from Get32 (0) to Get8Ex, then
    // FALSE for each of the two refused sets, then the callback on an HII token, then the missing
    // VPD base. Adding or moving a call means changing the list below.
    for (const machine::AssertionRecord &A : Current ().Assertions) Texts.push_back (A.Expression);
    const char *Expected[] = {
      "TokenNumber + 1 < (LocalTokenCount + 1)", "TokenNumber + 1 < (LocalTokenCount + 1)",
      "TokenNumber + 1 < (LocalTokenCount + 1)", "TokenNumber + 1 < (LocalTokenCount + 1)",
      "TokenNumber + 1 < (LocalTokenCount + 1)", "FALSE", "FALSE", "(LocalTokenNumber & (0x8U << 28)) == 0",
      "VpdBaseAddress != 0",
    };
    ASSERT_EQ (Texts.size (), ARRAY_SIZE (Expected));
    for (size_t I = 0; I < Texts.size (); I++) EXPECT_EQ (Texts[I], Expected[I]) << I;
    // Back to stopping at an assertion, so an unexpected one in the rest of the boot is not passed
    // over.
    Current ().Asserts = machine::AssertMode::Abort;
  };
  gAfterMemory = nullptr;
  Boot (Database ());
  EXPECT_TRUE (gRanBefore);
}

TEST (Tokenseed, TakesTheVpdBaseOnlyFromAPlainToken) {
  // A base token that is itself a VPD token would be looked up for ever.
  pcdtool::Images Images;
  std::string Error;
  ASSERT_TRUE (pcdtool::TryBuild ("guid S 11112222-3333-4444-5555-666677778888\n"
                                  "guid Common A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
                                  "image pei {\n token 1 S A vpd uint32 4\n"
                                  " token 2 Common VpdBaseAddressToken vpd uint64 0 ex 0x30006\n}\n",
                                  &Images, &Error))
      << Error;
  gBeforeMemory = [] (const EFI_PEI_SERVICES **) {
    Current ().Asserts = machine::AssertMode::Continue;
    EXPECT_EQ (PeiPcdGet32 (1), 0u);
    // Exactly one assertion: the VPD base token is not followed as a VPD token itself, and the
    // read ends with 0.
    ASSERT_EQ (Current ().Assertions.size (), 1u);
    EXPECT_EQ (Current ().Assertions[0].Expression, "VpdBaseAddress != 0");
    Current ().Asserts = machine::AssertMode::Abort;
  };
  gAfterMemory = nullptr;
  Boot (Images.Pei, true);
  EXPECT_TRUE (gRanBefore);
}

}  // namespace
