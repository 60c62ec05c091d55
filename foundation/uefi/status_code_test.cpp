// Status-code reporting on the emulated machine's status code protocol: the
// protocol found once it appears, the type switches, given and default
// identities, the size bounds of extended data, and data and size that
// disagree.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/uefi/machine_test.h"

// Sends status codes through the library and inspects the records that the emulated protocol
// collects in Fw->StatusCodes. This GUID is the identity the library falls back on when a report
// names no caller, so the tests compare against it. Tests that make several rounds of reports
// clear the records between rounds, and the size test also measures pool use as a difference in
// the allocation counter. Services taken away for a test are put back within it.
extern "C" const EFI_GUID gImageFileGuid = {0x6C1E0F4B, 0x3A9D, 0x4C2E, {0x8F, 0x10, 0x55, 0xA2, 0x7B, 0x93, 0x04, 0xD1}};

namespace {

// Differs from the library's default data type, so a given identity can be told from a defaulted
// one.
constexpr EFI_GUID kDataType = {0x0DA7A000, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kCaller = {0xCA11E700, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class StatusCodes : public LibraryOnMachine {
 protected:
  static bool SameGuid (const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp (&A, &B, 16) == 0; }
};

TEST_F (StatusCodes, TheProtocolIsLookedForUntilItAppears) {
  VOID *Protocol = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Protocol), EFI_SUCCESS);
  EFI_HANDLE Owner = Fw->HostImage;
  // Takes the protocol away so that the first report has to fail. The interface pointer is kept
  // for installing it again.
  ASSERT_EQ (gBS->UninstallProtocolInterface (Owner, &gEfiStatusCodeRuntimeProtocolGuid, Protocol), EFI_SUCCESS);
  EXPECT_EQ (StatusCodeReport (EFI_PROGRESS_CODE, 0x01020304), EFI_UNSUPPORTED);
  ASSERT_EQ (gBS->InstallProtocolInterface (&Owner, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, Protocol),
             EFI_SUCCESS);
  // Succeeds only if the failed lookup before it was not remembered.
  EXPECT_EQ (StatusCodeReport (EFI_PROGRESS_CODE, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  EXPECT_EQ (Fw->StatusCodes[0].Value, 0x01020304u);
  EXPECT_EQ (Fw->StatusCodes[0].Instance, 0u);
  EXPECT_TRUE (SameGuid (Fw->StatusCodes[0].CallerId, gImageFileGuid));
  EXPECT_FALSE (Fw->StatusCodes[0].HasData);
}

struct TypeRow {
  const char *Note;
  EFI_STATUS_CODE_TYPE Type;
  bool Reported;
};

// Types are judged after masking: an error with a severity passes, while the severity bits alone
// leave type 0 and are refused.
TEST_F (StatusCodes, OnlyProgressErrorAndDebugCodesAreReported) {
  constexpr TypeRow Rows[] = {
    {"progress", EFI_PROGRESS_CODE, true},
    {"error with severity", EFI_ERROR_CODE | EFI_ERROR_MAJOR, true},
    {"debug", EFI_DEBUG_CODE, true},
    {"type 0", 0, false},
    {"type 4", 4, false},
    {"severity bits alone", EFI_ERROR_MINOR, false},
  };
  for (const TypeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    Fw->StatusCodes.clear ();
    // A refused type must be stopped before the protocol sees it, hence both the status and the
    // record count.
    EXPECT_EQ (StatusCodeReportCore (Row.Type, 7, 3, &kCaller, nullptr), Row.Reported ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ (Fw->StatusCodes.size (), Row.Reported ? 1u : 0u);
    EXPECT_EQ (StatusCodeEnabled (Row.Type), Row.Reported);
  }
}

TEST_F (StatusCodes, GivenIdentitiesAreKeptAndMissingOnesDefaulted) {
  const uint8_t Data[] = {9, 8, 7};
  EXPECT_EQ (StatusCodeReportEx (EFI_ERROR_CODE, 5, 2, &kCaller, &kDataType, Data, 3), EFI_SUCCESS);
  // Both identities are missing here, so the image's GUID and the generic data type must take
  // their place.
  EXPECT_EQ (StatusCodeReportEx (EFI_ERROR_CODE, 6, 0, nullptr, nullptr, Data, 1), EFI_SUCCESS);
  ASSERT_EQ (Fw->StatusCodes.size (), 2u);
  const dxe::StatusCodeRecord &Given = Fw->StatusCodes[0], &Defaulted = Fw->StatusCodes[1];
  EXPECT_EQ (Given.Instance, 2u);
  EXPECT_TRUE (SameGuid (Given.CallerId, kCaller));
  EXPECT_TRUE (SameGuid (Given.DataType, kDataType));
  EXPECT_EQ (Given.Data, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_TRUE (SameGuid (Defaulted.CallerId, gImageFileGuid));
  EXPECT_TRUE (SameGuid (Defaulted.DataType, gEfiStatusCodeSpecificDataGuid));
}

struct SizeRow {
  const char *Note;
  UINTN Size;
  EFI_TPL Tpl;
  EFI_STATUS Expected;
  uint64_t PoolAllocations;
};

// The rows sit on either side of each limit. At 492 bytes the record fits the stack buffer; at 493
// it takes one pool block, still allowed at TPL_NOTIFY. Oversized requests must fail before they
// allocate or copy anything.
TEST_F (StatusCodes, ExtendedDataIsBoundedByTheHeaderAndTakesPoolOnlyWhenLarge) {
  const SizeRow Rows[] = {
    {"492 bytes at notify level stay on the stack", 492, TPL_NOTIFY, EFI_SUCCESS, 0},
    {"493 bytes at notify level take one pool block", 493, TPL_NOTIFY, EFI_SUCCESS, 1},
    {"the most a header describes", STATUS_CODE_DATA_MAX, TPL_APPLICATION, EFI_SUCCESS, 1},
    {"one byte more", STATUS_CODE_DATA_MAX + 1, TPL_APPLICATION, EFI_INVALID_PARAMETER, 0},
    {"a size that wraps the header", MAX_UINTN, TPL_APPLICATION, EFI_INVALID_PARAMETER, 0},
  };
  // 65536 bytes cover every size that is actually copied; the larger request in the table is
  // refused before the buffer is read.
  std::vector<uint8_t> Data (0x10000);
  for (size_t I = 0; I < Data.size (); I++) {
    // Neighbouring bytes differ (0, 7, 14 and so on), so a copy shifted by one byte would not
    // compare equal.
    Data[I] = (uint8_t) (I * 7);
  }
  for (const SizeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    Fw->StatusCodes.clear ();
    uint64_t Before = Fw->Mem.Allocations;
    EFI_TPL Old = gBS->RaiseTPL (Row.Tpl);
    EFI_STATUS Status = StatusCodeReportEx (EFI_DEBUG_CODE, 1, 0, nullptr, nullptr, Data.data (), Row.Size);
    // The level drops before the checks, so a failed ASSERT cannot leave it raised.
    gBS->RestoreTPL (Old);
    EXPECT_EQ (Status, Row.Expected);
    EXPECT_EQ (Fw->Mem.Allocations - Before, Row.PoolAllocations);
    if (Row.Expected == EFI_SUCCESS) {
      ASSERT_EQ (Fw->StatusCodes.size (), 1u);
      EXPECT_EQ (Fw->StatusCodes[0].Data, std::vector<uint8_t> (Data.begin (), Data.begin () + Row.Size));
    } else {
      EXPECT_TRUE (Fw->StatusCodes.empty ());
    }
  }
}

TEST_F (StatusCodes, LargeExtendedDataWithoutPoolServicesIsUnsupported) {
  std::vector<uint8_t> Data (600);
  EFI_ALLOCATE_POOL Allocate = gBS->AllocatePool;
  gBS->AllocatePool = nullptr;
  EXPECT_EQ (StatusCodeReportEx (EFI_DEBUG_CODE, 1, 0, nullptr, nullptr, Data.data (), 600), EFI_UNSUPPORTED);
  // 60 bytes fit the stack buffer, so the missing pool service does not matter.
  EXPECT_EQ (StatusCodeReportEx (EFI_DEBUG_CODE, 1, 0, nullptr, nullptr, Data.data (), 60), EFI_SUCCESS);
  // Put back by hand, because the service table was changed in place.
  gBS->AllocatePool = Allocate;
}

TEST_F (StatusCodes, DataAndSizeMustAgree) {
  ContinueAfterAssertions ();
  const uint8_t Byte = 1;
  // A size of 4 with no data is treated as empty after the assertion.
  StatusCodeReportEx (EFI_DEBUG_CODE, 1, 0, nullptr, nullptr, nullptr, 4);
  StatusCodeReportEx (EFI_DEBUG_CODE, 1, 0, nullptr, nullptr, &Byte, 0);
  EXPECT_EQ (AssertionTexts (), (std::vector<std::string>{"!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))",
                                                          "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"}));
  // Both calls went past their assertions and still reported, each with an empty payload.
  ASSERT_EQ (Fw->StatusCodes.size (), 2u);
  EXPECT_TRUE (Fw->StatusCodes[0].Data.empty ()) << "nothing read through a NULL pointer";
}

TEST_F (StatusCodes, BootFailureReportIsBootLoadFailureReport) {
  BootFailureReport (0x09, EFI_NOT_FOUND);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  // The type is EFI_ERROR_MINOR, 0x40000000, combined with EFI_ERROR_CODE, 2. The value below is
  // 0x03050000 combined with 0x09.
  EXPECT_EQ (Fw->StatusCodes[0].Type, 0x40000002u);
  EXPECT_EQ (Fw->StatusCodes[0].Value, 0x03050009u);
}

}  // namespace
