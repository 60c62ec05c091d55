// Test support for the command library's users: the registries as names.
#pragma once

#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "shell/lib/command_lib.h"

namespace commandlib_test {

inline std::string Narrow (const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out.push_back (*Text < 0x80 ? (char) *Text : '?');
  }
  return Out;
}

// The registered commands' names, in list order.
inline std::vector<std::string> Commands () {
  std::vector<std::string> Out;
  for (LIST_NODE *Node = GetFirstNode (&gCommandList); !ListIsHead (&gCommandList, Node);
       Node = ListNextNode (&gCommandList, Node)) {
    Out.push_back (Narrow (BASE_CR (Node, CommandEntry, Link)->CommandString));
  }
  return Out;
}

}  // namespace commandlib_test
