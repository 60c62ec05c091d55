// The lock-box page as Wakepath reads it on a resume, on any bytes: the
// table walk, the record checks and the restores.  Checked: nothing is read
// or written outside guest memory, the walk never leaves the page, and a
// refused record changes nothing.  Addresses below 4 GiB are folded into
// the bench's RAM (beyond it the host has no memory to stand for the
// machine's); those above stay as given, so the range checks see them.
#include <cstring>
#include <vector>

#include "foundation/pei/services.h"
#include "pei/wakepath/wakepath.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kRam = 0x4000000;
constexpr uint64_t kFold = kRam - WAKEPATH_LOCK_BOX_MAX_SIZE;

uint64_t Fold (uint64_t Address) { return Address < 0x100000000ull ? Address % kFold : Address; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  PeiBench Bench{0x10000, kRam};
  fuzz::Run Scope;
  machine::Current ().Asserts = machine::AssertMode::Continue;
  auto *Page = (uint8_t *) Bench.Ram (LOCK_BOX_AREA_BASE);
  std::memset (Page, 0, LOCK_BOX_AREA_SIZE);
  std::memcpy (Page, Data, Size < LOCK_BOX_AREA_SIZE ? Size : LOCK_BOX_AREA_SIZE);
  for (uint64_t At = LOCK_BOX_HEADER_SIZE; At + sizeof (LOCK_BOX_RECORD) <= LOCK_BOX_AREA_SIZE;
       At += sizeof (LOCK_BOX_RECORD)) {
    LOCK_BOX_RECORD Record;
    std::memcpy (&Record, Page + At, sizeof Record);
    Record.OrigAddress = Fold (Record.OrigAddress);
    Record.CopyAddress = Fold (Record.CopyAddress);
    std::memcpy (Page + At, &Record, sizeof Record);
  }
  if (Size >= 4) {
    uint32_t Signature = LOCK_BOX_AREA_SIGNATURE;
    std::memcpy (Page, &Signature, 4);  // most inputs should reach the records
  }
  std::vector<uint8_t> Before (Page, Page + LOCK_BOX_AREA_SIZE);
  UINT8 Buffer[64];
  for (const EFI_GUID *Guid : {&gEfiAcpiVariableGuid, &gEfiAcpiS3ContextGuid, &gEfiBootScriptExecutorVariableGuid,
                               &gEfiBootScriptExecutorContextGuid}) {
    UINTN Length = sizeof (Buffer);
    (VOID) RestoreLockBox (Guid, Buffer, &Length);
    (VOID) RestoreLockBox (Guid, NULL, NULL);
  }
  (VOID) RestoreAllLockBoxInPlace ();
  if (std::memcmp (Page, Before.data (), LOCK_BOX_AREA_SIZE) != 0) {
    __builtin_trap ();  // a restore wrote over the lock-box page
  }
  return 0;
}

namespace {

// A page of records as a previous boot leaves it.
std::vector<uint8_t> Page (std::initializer_list<LOCK_BOX_RECORD> Records) {
  std::vector<uint8_t> Bytes (LOCK_BOX_HEADER_SIZE);
  uint32_t Signature = LOCK_BOX_AREA_SIGNATURE;
  std::memcpy (Bytes.data (), &Signature, 4);
  for (const LOCK_BOX_RECORD &Record : Records) {
    const auto *Raw = reinterpret_cast<const uint8_t *> (&Record);
    Bytes.insert (Bytes.end (), Raw, Raw + sizeof Record);
  }
  return Bytes;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  // The resume's four boxes, in place and into buffers; a box over the
  // page itself; a wrapping copy; a box above 4 GiB; an empty page.
  Out.Add (Page ({{gEfiAcpiVariableGuid, 0, 0x10400, 8, 0},
                  {gEfiAcpiS3ContextGuid, 0x10100, 0x10200, 48, 1},
                  {gEfiBootScriptExecutorVariableGuid, 0, 0x10408, 8, 0},
                  {gEfiBootScriptExecutorContextGuid, 0x10300, 0x10380, 8, 1}}));
  Out.Add (Page ({{gEfiAcpiS3ContextGuid, LOCK_BOX_AREA_BASE, 0x10200, 48, 1}}));
  Out.Add (Page ({{gEfiAcpiS3ContextGuid, 0x10100, 0xFFFFFFFFFFFFFFF0ull, 48, 1}}));
  Out.Add (Page ({{gEfiAcpiVariableGuid, 0x100000000ull, 0x10400, 8, 1}}));
  Out.Add (Page ({}));
}
