// Support for the compressor's tests: a pool that counts allocations, fails
// the ones a test names and tracks what is still outstanding, and a whole
// compression (measuring call, then the real one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace test_pool {

struct Pool {
  std::set<uint64_t> FailCalls;    // 1-based allocation numbers that fail
  uint64_t Calls = 0;              // allocations asked for
  std::vector<size_t> Sizes;       // sizes asked for, in order, failed ones too
  size_t Outstanding = 0;          // allocated and not yet freed
};

// Fresh counters and no injected failures.
Pool &Reset ();
Pool &Current ();

}  // namespace test_pool

namespace compress_test {

// The stream of Input from a measuring call and a call of the measured
// size; both statuses are checked.
std::vector<uint8_t> CompressWhole (const std::vector<uint8_t> &Input);

}  // namespace compress_test
