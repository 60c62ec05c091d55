// The UEFI helpers on the emulated machine: locks, protocol notify, variable
// reads and reported writes, languages, status codes, collation and console
// text, with injected failures for the error paths.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/uefi/platform_test.h"

// This test program's identity in the status codes it reports.
extern "C" const EFI_GUID gImageFileGuid = {0x1E57C0DE, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

namespace {

using UefiHelpers = OnPlatform;

// Serves both as a variable vendor and as a protocol GUID.
constexpr EFI_GUID kVendor = {0xABCDEF01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32 kBsNv = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_NON_VOLATILE;

TEST_F (UefiHelpers, LocksRaiseBeforeTakingAndRestoreAfterReleasing) {
  TPL_LOCK Lock = TPL_LOCK_INIT (TPL_NOTIFY);
  LockAcquire (&Lock);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_NOTIFY);
  EXPECT_EQ (Lock.Lock, (UINTN) EfiLockAcquired);
  // A refused attempt must leave the level where the holder put it.
  EXPECT_EQ (LockTryAcquire (&Lock), EFI_ACCESS_DENIED);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_NOTIFY);
  LockRelease (&Lock);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
  EXPECT_EQ (LockTryAcquire (&Lock), EFI_SUCCESS);
  LockRelease (&Lock);
  // From here on the lock is misused on purpose, so assertions must be recorded without stopping
  // the test.
  ContinueAfterAssertions ();
  LockRelease (&Lock);
  EXPECT_EQ (LastAssertion (), "Lock->Lock == EfiLockAcquired");
  // Marks the lock as uninitialized, which the acquire reports by assertion before taking it
  // anyway.
  TPL_LOCK Fresh = {TPL_CALLBACK, 0, EfiLockUninitialized};
  EXPECT_EQ (LockTryAcquire (&Fresh), EFI_SUCCESS);  // past the assertions
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  // Checks the first record, because going on past one assertion may add others.
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Lock->Lock != EfiLockUninitialized");
  // Called for its side effect: the fixture's TearDown expects an empty assertion record.
  LastAssertion ();
  // Brings the level back down before the test ends.
  LockRelease (&Fresh);
}

int gSeen;
// Context is the address of the registration variable, since its value does not exist until the
// event has been created. Each successful lookup yields one new interface; the first failure ends
// the loop.
VOID EFIAPI CountInstalls (EFI_EVENT, VOID *Context) {
  VOID *Interface;
  while (gBS->LocateProtocol (&kVendor, *(VOID **) Context, &Interface) == EFI_SUCCESS) {
    ++gSeen;
  }
}

TEST_F (UefiHelpers, ProtocolNotifySeesInterfacesInstalledBeforeAndAfter) {
  gSeen = 0;
  int Before = 1, After = 2;
  EFI_HANDLE Handle = nullptr;
  // Installed before the registration exists, so it must not be counted.
  gBS->InstallProtocolInterface (&Handle, &kVendor, EFI_NATIVE_INTERFACE, &Before);
  VOID *Registration = nullptr;
  // The same variable receives the registration and acts as the context, so the notify reads
  // whatever value creation stored there.
  EFI_EVENT Event = ProtocolNotifyEventCreate (&kVendor, TPL_CALLBACK, CountInstalls, &Registration, &Registration);
  ASSERT_NE (Event, nullptr);
  // The registration reports only later installs; the first signal lets the
  // notify run at once all the same.
  EXPECT_EQ (gSeen, 0);
  EFI_HANDLE Second = nullptr;
  gBS->InstallProtocolInterface (&Second, &kVendor, EFI_NATIVE_INTERFACE, &After);
  EXPECT_EQ (gSeen, 1);
  gBS->CloseEvent (Event);
  // Null arguments show that the empty notify uses neither of them.
  EventNotifyNoop (nullptr, nullptr);
}

TEST_F (UefiHelpers, VariableReadAllocReturnsAPoolCopy) {
  ASSERT_EQ (gRT->SetVariable (u"Here", &kVendor, kBsNv, 3, "abc"), EFI_SUCCESS);
  // Junk starting values prove that the outputs are really written; the missing variable below
  // repeats this and expects NULL and 0.
  VOID *Value = (VOID *) 1;
  UINTN Size = 7;
  ASSERT_EQ (VariableReadAlloc (u"Here", &kVendor, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 3u);
  EXPECT_EQ (std::memcmp (Value, "abc", 3), 0);
  PoolFree (Value);
  // Missing: the status as it is, nothing allocated.
  Value = (VOID *) 1;
  Size = 7;
  EXPECT_EQ (VariableReadAlloc (u"Gone", &kVendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ (Value, nullptr);
  EXPECT_EQ (Size, 0u);
  // The size of 3 includes the terminating zero, which lets the value be compared as a string
  // below.
  ASSERT_EQ (gRT->SetVariable (u"PlatformLang", &gEfiGlobalVariableGuid, kBsNv, 3, "en"), EFI_SUCCESS);
  ASSERT_EQ (GlobalVariableReadAlloc (u"PlatformLang", &Value, &Size), EFI_SUCCESS);
  EXPECT_STREQ ((char *) Value, "en");
  PoolFree (Value);
}

TEST_F (UefiHelpers, VariableReadAllocFailsCleanlyOnAllocationFailure) {
  ContinueAfterAssertions ();
  ASSERT_EQ (gRT->SetVariable (u"Here", &kVendor, kBsNv, 3, "abc"), EFI_SUCCESS);
  // Makes the next allocation fail. It is armed after the variable is stored, so the write cannot
  // use it up.
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  VOID *Value;
  UINTN Size;
  EXPECT_EQ (VariableReadAlloc (u"Here", &kVendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Value, nullptr);
  // Also empties the record, as TearDown requires.
  EXPECT_EQ (LastAssertion (), "*Value != ((void *) 0)");
}

// GetVariable that lets the variable grow between the size query and the read.
EFI_GET_VARIABLE gRealGetVariable;
// Answers the size query with the old size, then replaces the variable with a 6-byte value before
// the caller can read it.
EFI_STATUS EFIAPI GrowingGetVariable (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                      VOID *Data) {
  EFI_STATUS Status = gRealGetVariable (Name, Guid, Attributes, Size, Data);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    gRT->SetVariable (Name, Guid, kBsNv, 6, "bigger");
  }
  return Status;
}

// The query reports 2 bytes, the variable grows to 6, and the read into a 2-byte buffer fails. The
// caller must get that status with no buffer and size 0, not a partly filled one.
TEST_F (UefiHelpers, AVariableThatGrowsBetweenTheReadsIsNotKept) {
  ASSERT_EQ (gRT->SetVariable (u"Grows", &kVendor, kBsNv, 2, "ab"), EFI_SUCCESS);
  gRealGetVariable = Fw->RuntimeServices.GetVariable;
  Fw->RuntimeServices.GetVariable = GrowingGetVariable;
  VOID *Value;
  UINTN Size;
  EXPECT_EQ (VariableReadAlloc (u"Grows", &kVendor, &Value, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Value, nullptr);
  EXPECT_EQ (Size, 0u);
  // Restores the service that was replaced in the table.
  Fw->RuntimeServices.GetVariable = gRealGetVariable;
}

TEST_F (UefiHelpers, AFailedReportedWriteCarriesTheWholeRecord) {
  // Makes the write of this one variable fail; other names are still stored, as the end of the
  // test uses.
  Fw->Vars.InjectWriteFailure[u"BootCurrent"] = {EFI_WRITE_PROTECTED};
  EXPECT_EQ (VariableSetReportOnError (u"BootCurrent", &kVendor, kBsNv, 2, "\x01\x00"), EFI_WRITE_PROTECTED);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  const dxe::StatusCodeRecord &R = Fw->StatusCodes[0];
  EXPECT_EQ (R.Type, (UINT32) EFI_ERROR_CODE);
  EXPECT_EQ (R.Value, 0x03058002u);
  constexpr EFI_GUID kFailure = {0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};
  EXPECT_EQ (std::memcmp (&R.DataType, &kFailure, 16), 0);
  // The fixed part takes 48 bytes: a 16-byte GUID, three 8-byte fields, 4 bytes of attributes and
  // 4 of padding. The name adds 12 two-byte characters with its terminator, 24 bytes, and the data
  // adds 2.
  ASSERT_EQ (R.Data.size (), 48u + 24u + 2u);
  UINT64 NameSize, DataSize, Status;
  UINT32 Attributes;
  // Fields are copied out by offset because the payload is a plain byte vector.
  std::memcpy (&NameSize, R.Data.data () + 16, 8);
  std::memcpy (&DataSize, R.Data.data () + 24, 8);
  std::memcpy (&Status, R.Data.data () + 32, 8);
  std::memcpy (&Attributes, R.Data.data () + 40, 4);
  EXPECT_EQ (NameSize, 24u);
  EXPECT_EQ (DataSize, 2u);
  EXPECT_EQ (Status, EFI_WRITE_PROTECTED);
  EXPECT_EQ (Attributes, kBsNv);
  // The name follows the fixed part directly, and its terminator ends the string before the data
  // bytes.
  EXPECT_EQ (std::u16string ((const char16_t *) (R.Data.data () + 48)), u"BootCurrent");
  // A write that succeeds reports nothing.
  EXPECT_EQ (VariableWriteReported (u"Other", &kVendor, kBsNv, 1, "x"), EFI_SUCCESS);
  // Still the single record of the failed write above.
  EXPECT_EQ (Fw->StatusCodes.size (), 1u);
}

TEST_F (UefiHelpers, LanguageBestMatchPicksTheFirstSupportedMatch) {
  struct Row {
    const char *Note;
    const char *Supported;
    bool Iso639;
    const char *Wanted[3];
    const char *Expected;
  };
  // Null ends the wanted list, and entries left out of an initializer are null as well. The rows
  // show that a wanted code may be a prefix of a supported one, that fr-CA is cut back to fr when
  // the full code is absent, and that wanted languages are tried in order.
  const Row Rows[] = {
    {"prefix of a longer code", "en-US;fr", false, {"en", nullptr}, "en-US"},
    {"shortened at its dash", "en;fr", false, {"fr-CA", nullptr}, "fr"},
    {"three-letter codes", "engfra", true, {"fra", nullptr}, "fra"},
    {"second wanted language", "de;fr", false, {"es", "fr", nullptr}, "fr"},
    {"empty wanted language skipped", "de", false, {"", "de", nullptr}, "de"},
    {"no match", "de;fr", false, {"es-MX", nullptr}, nullptr},
    {"three-letter list cut short", "engf", true, {"fra", nullptr}, nullptr},
    {"short wanted code", "engfra", true, {"fr", nullptr}, "fra"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // Passes three pointers on every call; shorter lists already hold their null terminator among
    // them.
    CHAR8 *Best = LanguageBestMatch (R.Supported, R.Iso639, R.Wanted[0], R.Wanted[1], R.Wanted[2]);
    if (R.Expected == nullptr) {
      EXPECT_EQ (Best, nullptr);
    } else {
      ASSERT_NE (Best, nullptr);
      EXPECT_STREQ (Best, R.Expected);
      // The match is a pool copy that the caller must free.
      PoolFree (Best);
    }
  }
}

// At TPL_HIGH_LEVEL only the stack path is open: 493 bytes are refused while 492 succeed. Once the
// level is restored, 493 bytes go through from pool.
TEST_F (UefiHelpers, ExtendedDataAbove492BytesNeedsATplThatAllowsPool) {
  std::vector<uint8_t> Data (493, 0x5A);
  EFI_TPL Old = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  EXPECT_EQ (StatusCodeReportEx (EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, Data.data (), 493), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (StatusCodeReportEx (EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr, Data.data (), 492), EFI_SUCCESS);
  gBS->RestoreTPL (Old);
  EXPECT_EQ (StatusCodeReportEx (EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr, Data.data (), 493), EFI_SUCCESS);
  // The refused first call left no record, so these are the reports with values 2 and 3.
  ASSERT_EQ (Fw->StatusCodes.size (), 2u);
  EXPECT_EQ (Fw->StatusCodes[0].Data.size (), 492u);
  EXPECT_EQ (Fw->StatusCodes[1].Data.size (), 493u);
  EXPECT_EQ (std::memcmp (&Fw->StatusCodes[0].CallerId, &gImageFileGuid, 16), 0);
  EXPECT_EQ (std::memcmp (&Fw->StatusCodes[0].DataType, &gEfiStatusCodeSpecificDataGuid, 16), 0);
  // Fails on pool allocation.
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  // 600 bytes exceed the stack limit, so this call meets the injected allocation failure.
  EXPECT_EQ (StatusCodeReportEx (EFI_PROGRESS_CODE, 4, 0, nullptr, nullptr, Data.data (), 600), EFI_OUT_OF_RESOURCES);
  // A type that is none of progress, error and debug is not reported.
  EXPECT_EQ (StatusCodeReport (0x00000004, 5), EFI_UNSUPPORTED);
  EXPECT_EQ (StatusCodeReport (EFI_DEBUG_CODE, 6), EFI_SUCCESS);
}

TEST_F (UefiHelpers, BootLoadFailureReportCarriesTheStatusAfterFourZeros) {
  BootLoadFailureReport (0x0007, EFI_SECURITY_VIOLATION);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  const dxe::StatusCodeRecord &R = Fw->StatusCodes[0];
  EXPECT_EQ (R.Type, 0x40000002u);
  EXPECT_EQ (R.Value, 0x03050007u);
  ASSERT_EQ (R.Data.size (), 12u);
  // The zeros are the padding that keeps the status aligned in the full record.
  EXPECT_EQ (std::vector<uint8_t> (R.Data.begin (), R.Data.begin () + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  UINT64 Status;
  // Copied bytewise because the status sits at offset 4 of the payload, which is not a multiple of
  // 8.
  std::memcpy (&Status, R.Data.data () + 4, 8);
  EXPECT_EQ (Status, EFI_SECURITY_VIOLATION);
}

TEST_F (UefiHelpers, StatusCodesNeedTheProtocol) {
  // Runs in a child process, so removing the protocol does not affect this one; the exit code
  // carries the result back.
  EXPECT_EXIT (
    {
      VOID *Interface;
      gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface);
      gBS->UninstallProtocolInterface (Fw->HostImage, &gEfiStatusCodeRuntimeProtocolGuid, Interface);
      std::exit (StatusCodeReport (EFI_PROGRESS_CODE, 1) == EFI_UNSUPPORTED ? 0 : 1);
    },
    testing::ExitedWithCode (0), "");
}

TEST_F (UefiHelpers, ConsoleMessagePrintWritesToConOut) {
  EXPECT_EQ (ConsoleMessagePrint (u"hello\r\n"), EFI_SUCCESS);
  // The line break moves the cursor and is not part of the row's text.
  EXPECT_EQ (Con->Row (0), "hello");
  // The console's error must come back to the caller unchanged.
  Con->InjectOutputStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (ConsoleMessagePrint (u"x"), EFI_DEVICE_ERROR);
}

TEST_F (UefiHelpers, PoolAndPagesComeFromTheMachine) {
  VOID *Pages = PagesAlloc (2);
  ASSERT_NE (Pages, nullptr);
  // The machine records an allocation under its base address, so the returned pointer serves as
  // the key.
  EXPECT_EQ (Fw->Mem.Pages.count ((uint64_t) Pages), 1u);
  EXPECT_EQ (Fw->Mem.Pages[(uint64_t) Pages].Type, EfiBootServicesData);
  PagesFree (Pages, 2);
  Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1;
  // The injected failure must come back as NULL, before any zeroing touches the pointer.
  EXPECT_EQ (PoolAllocZeroed (10), nullptr);
  // Zero pages give NULL without asking the firmware.
  EXPECT_EQ (PagesAlloc (0), nullptr);
}

}  // namespace
