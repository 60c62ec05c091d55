// What the network support library takes from the foundation: memory,
// pool, lists, strings and debug output, gathered here so that the
// library's files name one header.
#pragma once

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "uefi/types.h"

// Checks a caller's promise: asserts, then takes the fallback so that a
// debugger that lets the assertion return does not crash the image.
#define NET_CHECK(Expression, Fallback) \
  do {                                  \
    if (!(Expression)) {                \
      ASSERT (Expression);              \
      Fallback;                         \
    }                                   \
  } while (FALSE)
