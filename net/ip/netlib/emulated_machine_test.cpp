// A fresh emulated machine before every test, started as an image would be.
#include "net/ip/netlib/emulated_machine_test.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/uefi/uefi_lib.h"
#include "platform/machine/machine.h"

namespace netlib_test {

namespace {

// Resets the processor side and the DXE side before each test, then runs LibraryStart on the new
// system table, so the library's globals do not refer to the previous machine; the helpers below
// read the current machine afresh on each call.
class FreshMachine : public testing::EmptyTestEventListener {
  void OnTestStart (const testing::TestInfo &) override {
    machine::Reset ();
    dxe::Reset ();
    dxe::Firmware &Fw = dxe::Current ();
    LibraryStart (Fw.HostImage, &Fw.SystemTable);
  }
};

// The initializer runs before main, so the listener is in place before the first test; googletest
// owns and deletes it.
const bool gRegistered = [] {
  testing::UnitTest::GetInstance ()->listeners ().Append (new FreshMachine);
  return true;
}();

}  // namespace

dxe::Firmware &Machine () { return dxe::Current (); }

long LivePoolBlocks () { return (long) dxe::Current ().Mem.Pool.size (); }

void FailPoolAfter (long Count) {
  dxe::Memory &Mem = dxe::Current ().Mem;
  if (Count < 0) {
    // An InjectFailureAt of 0 switches the injection off.
    Mem.InjectFailureAt = 0;
    return;
  }
  // With 10 allocations made and a Count of 2, failures start at number 13, so 11 and 12 still
  // succeed.
  Mem.InjectFailureAt = Mem.Allocations + (uint64_t) Count + 1;
  Mem.InjectFailureCount = UINT64_MAX;
}

}  // namespace netlib_test
