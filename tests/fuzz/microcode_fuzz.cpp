// Microcode update checks and the region scan over arbitrary bytes.
//
// Input: the region itself.  Checked: no assertion, no read outside the
// region (it is copied into a buffer of exactly its size), an accepted
// update lies inside the region, and the scan ends.
#include <cstring>
#include <vector>

#include "pei/mp/microcode.h"
#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> Update (uint32_t DataSize, uint32_t TotalSize, uint32_t ExtCount) {
  std::vector<uint8_t> B (TotalSize == 0 ? 2048 : TotalSize, 0);
  uint32_t Header[9] = {1, 5, 0x20240101, 0x906EA, 0, 1, 0x02, DataSize, TotalSize};
  std::memcpy (B.data (), Header, sizeof Header);
  if (ExtCount != 0 && 48 + DataSize + 4 <= B.size ()) {
    std::memcpy (B.data () + 48 + DataSize, &ExtCount, 4);
  }
  uint32_t Sum = 0;
  for (size_t I = 0; I + 4 <= B.size (); I += 4) {
    uint32_t V;
    std::memcpy (&V, B.data () + I, 4);
    Sum += V;
  }
  Sum = 0 - Sum;
  std::memcpy (B.data () + 16, &Sum, 4);
  return B;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (Update (976, 1024, 0));
  Out.Add (Update (0, 0, 0));
  Out.Add (Update (512, 1024, 3));
  Out.Add (Update (2044, 1024, 1));  // data larger than the total
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> Region (Data, Data + Size);
  const auto *Base = reinterpret_cast<const CPU_MICROCODE_HEADER *> (Region.data ());
  EDKII_PEI_MICROCODE_CPU_ID Cpus[2] = {{0x906EA, 1}, {0x806EC, 7}};
  if (Size != 0) {
    for (BOOLEAN Verify : {FALSE, TRUE}) {
      (VOID) CheckMicrocodeEntry (Base, Size, 0, Cpus, 2, Verify);
      (VOID) CheckMicrocodeEntry (Base, Size, 0, nullptr, 0, Verify);
    }
  }
  auto &Cpu = machine::Current ().Cpu;
  Cpu.SetMsr (MSR_IA32_BIOS_SIGN_ID, 0);
  MICROCODE_CPU_RECORD Self{};
  MicrocodeDetect ((UINTN) Region.data (), Size, nullptr, &Self);
  if (Self.MicrocodeEntryAddr != 0) {
    FUZZ_CHECK (Self.MicrocodeEntryAddr >= (UINTN) Region.data () &&
                    Self.MicrocodeEntryAddr + MICROCODE_HEADER_SIZE <= (UINTN) Region.data () + Size,
                "accepted update outside the region");
  }
  return 0;
}
