// Test pool for the compressor's unit tests: counts allocations, fails the
// ones a test names, and tracks what is still outstanding.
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
