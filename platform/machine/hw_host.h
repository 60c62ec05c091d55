// The sized port and MMIO routines of base/hw.h, one bus call each: the
// width is the value type's, and a write hands back what it wrote.
#pragma once

#include <type_traits>

#include "platform/machine/machine.h"

namespace machine {

template <typename T, typename Where, typename Wide>
T BusRead (Wide (Machine::*Read) (Where, unsigned), std::type_identity_t<Where> At) {
  return static_cast<T> ((Current ().*Read) (At, sizeof (T)));
}

template <typename T, typename Where, typename Wide>
T BusWrite (void (Machine::*Write) (Where, unsigned, Wide), std::type_identity_t<Where> At, T Value) {
  (Current ().*Write) (At, sizeof (T), Value);
  return Value;
}

}  // namespace machine
