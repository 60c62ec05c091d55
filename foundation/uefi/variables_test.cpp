// Variable helpers on the emulated machine's variable store: reads with the
// store failing or changing between the size query and the read, and failed
// writes whose sizes no record could hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/uefi/machine_test.h"

namespace {

// Drives the variable helpers against the emulated store and checks the status, the buffer and the
// status-code record they leave. The fixture puts a shim in the runtime table's GetVariable slot,
// so a test can alter the store between the helper's two reads. Reads go through one wrapper that
// starts from non-empty outputs and frees what comes back. The write tests take the recorded
// status code apart by its byte offsets.
constexpr EFI_GUID kVendor = {0x0B0B0B0B, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Runs a test's action after a chosen GetVariable call: the store changing
// between the size query and the read.
struct GetVariableShim {
  // The members are static because a service slot holds a plain function pointer with no context.
  // SetUp must fill this in before Get is put in the slot, since Get calls through it.
  static inline EFI_GET_VARIABLE Original = nullptr;
  static inline int Calls = 0;
  static inline std::function<void (int Call)> After;
  static EFI_STATUS EFIAPI Get (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                VOID *Data) {
    EFI_STATUS Status = Original (Name, Guid, Attributes, Size, Data);
    ++Calls;
    // The action runs after the real call has answered, so this caller gets the old state and only
    // the next call sees the change. The count is raised first, so the first call is number 1.
    if (After) {
      After (Calls);
    }
    return Status;
  }
};

class VariableHelpers : public LibraryOnMachine {
 protected:
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    // The base SetUp goes first because gRT is used here. TearDown puts the slot back before the
    // base takes the machine down.
    GetVariableShim::Original = gRT->GetVariable;
    GetVariableShim::Calls = 0;
    GetVariableShim::After = nullptr;
    gRT->GetVariable = GetVariableShim::Get;
  }
  void TearDown () override {
    gRT->GetVariable = GetVariableShim::Original;
    // Dropped here as well, since a test's action may hold references to locals that are gone by
    // now.
    GetVariableShim::After = nullptr;
    LibraryOnMachine::TearDown ();
  }
  void Store (const std::u16string &Name, const std::vector<uint8_t> &Data, const EFI_GUID &Guid = kVendor) {
    ASSERT_EQ (gRT->SetVariable (Name.c_str (), &Guid, kBsRt, Data.size (), Data.data ()), EFI_SUCCESS);
  }
  // Rewrites the variable straight in the store, as another agent would.
  void Rewrite (const std::u16string &Name, size_t Size) {
    // The variable must already exist: the pointer is used to find its place in the vector or to
    // replace its data.
    dxe::Variable *V = Fw->Vars.Find (Name, kVendor);
    if (Size == 0) {
      Fw->Vars.Variables.erase (Fw->Vars.Variables.begin () + (V - Fw->Vars.Variables.data ()));
    } else {
      // The fill byte equals the size, so new content is recognisable: size 2 gives {2, 2}.
      V->Data.assign (Size, (uint8_t) Size);
    }
  }
  struct ReadResult {
    EFI_STATUS Status;
    std::vector<uint8_t> Data;
    bool Null;
    UINTN Size;
  };
  ReadResult Read (const std::u16string &Name) {
    // Neither starting value is a result the helper gives on failure, so the tests can tell that
    // it cleared both outputs.
    VOID *Value = (VOID *) 1;
    UINTN Size = 99;
    EFI_STATUS Status = VariableReadAlloc (Name.c_str (), &kVendor, &Value, &Size);
    ReadResult R{Status, {}, Value == nullptr, Size};
    if (Value != nullptr) {
      // The bytes are copied out before the pool block is freed; the result owns its own data.
      R.Data = Bytes (Value, Size);
      PoolFree (Value);
    }
    return R;
  }
};

// ---- reads --------------------------------------------------------------------

struct ReadFailureRow {
  const char *Note;
  EFI_STATUS Injected;  // on every read of the name; EFI_SUCCESS: none
  bool Exists;
  EFI_STATUS Expected;
};

TEST_F (VariableHelpers, VariableReadAllocReturnsTheQueryStatusWithNoValue) {
  constexpr ReadFailureRow Rows[] = {
    {"missing variable", EFI_SUCCESS, false, EFI_NOT_FOUND},
    {"store fails the read", EFI_DEVICE_ERROR, true, EFI_DEVICE_ERROR},
    {"store refuses the name", EFI_SECURITY_VIOLATION, true, EFI_SECURITY_VIOLATION},
  };
  for (const ReadFailureRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    Fw->Vars.InjectReadFailure.clear ();
    if (Row.Exists) {
      Store (u"Probe", {1});
    }
    if (Row.Injected != EFI_SUCCESS) {
      Fw->Vars.InjectReadFailure[u"Probe"] = Row.Injected;
    }
    // The missing-variable row asks for a name that is never stored, so no earlier row can make it
    // exist.
    ReadResult R = Read (Row.Exists ? u"Probe" : u"Absent");
    EXPECT_EQ (R.Status, Row.Expected);
    EXPECT_TRUE (R.Null);
    EXPECT_EQ (R.Size, 0u);
  }
}

struct ChangeRow {
  const char *Note;
  std::vector<size_t> SizesAfterEachCall;  // size set after each call; 0: deleted
  EFI_STATUS Expected;
  size_t ExpectedSize;
};

TEST_F (VariableHelpers, VariableReadAllocKeepsNothingWhenTheVariableChangesBetweenReads) {
  // In the growing row the query reports 4 bytes, the store then holds 12, and the read into 4
  // bytes is refused. The buffer is freed and the size stays 0 rather than becoming 12.
  const ChangeRow Rows[] = {
    {"shrinks: the smaller value and size", {2}, EFI_SUCCESS, 2},
    {"grows: the read's status, nothing kept", {12}, EFI_BUFFER_TOO_SMALL, 0},
    {"deleted: the read's status", {0}, EFI_NOT_FOUND, 0},
  };
  for (const ChangeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    Store (u"Moving", {1, 2, 3, 4});
    // Counting starts again for each row, so the check for two calls below holds per row.
    GetVariableShim::Calls = 0;
    GetVariableShim::After = [&] (int Call) {
      // Each row lists one size, so only the first call, the size query, is followed by a change.
      if ((size_t) Call <= Row.SizesAfterEachCall.size ()) {
        Rewrite (u"Moving", Row.SizesAfterEachCall[Call - 1]);
      }
    };
    ReadResult R = Read (u"Moving");
    GetVariableShim::After = nullptr;
    EXPECT_EQ (R.Status, Row.Expected);
    EXPECT_EQ (R.Size, Row.ExpectedSize);
    EXPECT_EQ (R.Null, Row.Expected != EFI_SUCCESS);
    EXPECT_EQ (GetVariableShim::Calls, 2) << "one size query, one read";
    if (Row.Expected == EFI_SUCCESS) {
      EXPECT_EQ (R.Data, std::vector<uint8_t> (Row.ExpectedSize, (uint8_t) Row.ExpectedSize));
    }
    // Zero attributes and no data delete the variable, so the next row starts afresh. In the
    // deleted row there is nothing left to remove, and the status is ignored.
    gRT->SetVariable (u"Moving", &kVendor, 0, 0, nullptr);
  }
}

TEST_F (VariableHelpers, VariableReadAllocAssertsOnMissingArguments) {
  ContinueAfterAssertions ();
  VOID *Value;
  // Value can stay uninitialised because the arguments are refused before anything is written
  // through the pointer.
  EXPECT_EQ (VariableReadAlloc (nullptr, &kVendor, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (VariableReadAlloc (u"x", &kVendor, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (AssertionTexts (),
             std::vector<std::string> (2, "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)"));
}

// ---- writes -------------------------------------------------------------------

using VariableWrites = VariableHelpers;

TEST_F (VariableWrites, DataTooLargeForOneRecordIsCutButItsSizeKept) {
  std::vector<uint8_t> Big (0x12000, 0xAB);  // larger than the store takes
  // The array size counts the terminator, as StrSize does in the helper: four characters, 8 bytes.
  UINTN NameSize = sizeof (u"Big");
  EFI_STATUS Status = VariableSetReportOnError (u"Big", &kVendor, kBsRt, Big.size (), Big.data ());
  ASSERT_TRUE (EFI_ERROR (Status));
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  const dxe::StatusCodeRecord &Code = Fw->StatusCodes[0];
  uint64_t DataSize;
  // The data size sits at offset 24, behind the 16-byte GUID and the 8-byte name size.
  std::memcpy (&DataSize, Code.Data.data () + 24, 8);
  EXPECT_EQ (DataSize, Big.size ());
  // The limit is 65535 less a 20-byte header, so 65515. After the 48-byte head and the 8-byte
  // name, 65459 of the 73728 data bytes fit.
  EXPECT_EQ (Code.Data.size (), STATUS_CODE_DATA_MAX);
  EXPECT_EQ (Code.Data.size () - 48 - NameSize, STATUS_CODE_DATA_MAX - 48 - NameSize) << "the data cut to fit";
  EXPECT_EQ (Code.Data.back (), 0xAB);
}

TEST_F (VariableWrites, NoReportWhenTheRecordCannotBeAllocated) {
  Fw->Vars.InjectWriteFailure[u"Lang"] = {EFI_OUT_OF_RESOURCES};
  // The record's own allocation now fails, so the helper returns the write's status before it
  // reaches the report.
  FailAllocations ();
  EXPECT_EQ (VariableSetReportOnError (u"Lang", &kVendor, kBsRt, 3, "en"), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (Fw->StatusCodes.empty ());
}

TEST_F (VariableWrites, ASizeWithoutDataIsReportedWithoutReadingAnyData) {
  EXPECT_EQ (VariableSetReportOnError (u"x", &kVendor, kBsRt, 8, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  // The record ends after the name, 48 + 4 = 52 bytes, while its size field still states the 8
  // bytes the caller claimed.
  EXPECT_EQ (Fw->StatusCodes[0].Data.size (), 48 + sizeof (u"x"));
  uint64_t DataSize;
  std::memcpy (&DataSize, Fw->StatusCodes[0].Data.data () + 24, 8);
  EXPECT_EQ (DataSize, 8u);
}

TEST_F (VariableWrites, AFailedDeleteIsReportedWithoutData) {
  EXPECT_EQ (VariableSetReportOnError (u"Absent", &kVendor, 0, 0, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ (Fw->StatusCodes.size (), 1u);
  // The name takes 14 bytes with its terminator, which makes the record 62 bytes long.
  EXPECT_EQ (Fw->StatusCodes[0].Data.size (), 48 + sizeof (u"Absent"));
}

}  // namespace
