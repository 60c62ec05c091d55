// Test-side helpers shared by the network support library's tests: pool
// accounting and allocation-failure injection.
#pragma once

#include <cstdint>

namespace netlib_test {

// Pool blocks currently allocated by the code under test.
long LivePoolBlocks ();

// Lets the next Count allocations succeed and fails the one after; a
// negative Count stops injecting.
void FailPoolAfter (long Count);

}  // namespace netlib_test
