// Test support: the library started on the emulated machine, with a console
// installed, so routines that print run against the real services.
#pragma once

#include <memory>
#include <string>

#include "foundation/uefi/machine_test.h"
#include "platform/console/console.h"

class OnPlatform : public LibraryOnMachine {
 protected:
  std::unique_ptr<console::Console> Con;
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    Con = std::make_unique<console::Console> ();
    Con->Install (*Fw);
  }
  void TearDown () override {
    LibraryOnMachine::TearDown ();
    EXPECT_TRUE (machine::Current ().Assertions.empty ()) << machine::Current ().Assertions[0].Expression;
  }
  // The latest assertion's text; the record is cleared.
  std::string LastAssertion () {
    auto &List = machine::Current ().Assertions;
    std::string Text = List.empty () ? "" : List.back ().Expression;
    List.clear ();
    return Text;
  }
};
