// The command sets' help pages, linted by Debian's groff as man(7) pages:
// every page must format without a single warning, and hold the title and
// NAME section the help search depends on.  A page with a fault shows the
// lint is live.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/core/command_sets.h"

namespace {

std::string Utf8 (const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; ++Text) {
    const char16_t C = *Text;
    if (C < 0x80) {
      Out.push_back ((char) C);
    } else if (C < 0x800) {
      Out.push_back ((char) (0xC0 | (C >> 6)));
      Out.push_back ((char) (0x80 | (C & 0x3F)));
    } else {
      Out.push_back ((char) (0xE0 | (C >> 12)));
      Out.push_back ((char) (0x80 | ((C >> 6) & 0x3F)));
      Out.push_back ((char) (0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

// What groff says about Page (its line ends made Unix ones), warnings all on.
std::string GroffSays (const std::string &Page) {
  char Name[] = "/tmp/help_page_lint.XXXXXX";
  const int Fd = mkstemp (Name);
  EXPECT_GE (Fd, 0);
  close (Fd);
  // The shell shows a page's text as it stands, so a backslash there is a
  // path separator, never an escape: groff is given it as \e.
  std::string Unix;
  for (char C : Page) {
    if (C == '\\') {
      Unix += "\\e";
    } else if (C != '\r') {
      Unix.push_back (C);
    }
  }
  std::ofstream (Name) << Unix;
  std::string Said;
  FILE *Pipe = popen (("groff -man -Tutf8 -ww -z " + std::string (Name) + " 2>&1").c_str (), "r");
  EXPECT_NE (Pipe, nullptr);
  char Line[512];
  while (Pipe != nullptr && std::fgets (Line, sizeof (Line), Pipe) != nullptr) {
    Said += Line;
  }
  if (Pipe != nullptr) {
    pclose (Pipe);
  }
  std::remove (Name);
  return Said;
}

std::vector<std::pair<std::string, std::string>> Pages () {
  std::vector<std::pair<std::string, std::string>> Out;
  std::vector<const SHELL_COMMAND_SET *> Sets;
  for (UINTN Index = 0; Index < gShellCommandSetCount; Index++) {
    Sets.push_back (&gShellCommandSets[Index]);
  }
  Sets.push_back (&gBcfgCommandSet);
  for (const SHELL_COMMAND_SET *Set : Sets) {
    for (const SHELL_STRING_ROW *Row = Set->Strings; Row != nullptr && Row->Text != nullptr; ++Row) {
      const std::string Text = Utf8 (Row->Text);
      if (Text.rfind (".TH", 0) == 0) {
        Out.push_back ({Utf8 (Set->Name) + " string " + std::to_string (Row->Id), Text});
      }
    }
  }
  return Out;
}

TEST (HelpPages, EveryPageFormatsWithoutAGroffWarning) {
  ASSERT_EQ (std::system ("command -v groff >/dev/null"), 0) << "install groff-base (scripts/deps.sh)";
  const auto All = Pages ();
  ASSERT_GT (All.size (), 60u);
  for (const auto &[Where, Page] : All) {
    SCOPED_TRACE (Where);
    EXPECT_EQ (GroffSays (Page), "");
    // The help search's own needs: a title naming the command, a NAME.
    EXPECT_TRUE (Page.rfind (".TH ", 0) == 0 && Page.size () > 4 && Page[4] != ' ') << Page;
    EXPECT_NE (Page.find ("\r\n.SH NAME\r\n"), std::string::npos) << Page;
  }
}

TEST (HelpPages, TheLintFindsAFaultyPage) {
  ASSERT_EQ (std::system ("command -v groff >/dev/null"), 0) << "install groff-base (scripts/deps.sh)";
  EXPECT_EQ (GroffSays (".TH good 0 \"A page\"\r\n.SH NAME\r\ngood - fine\r\n"), "");
  EXPECT_NE (GroffSays (".TH bad 0 \"A page\"\r\n.SH NAME\r\n.XQ not a macro\r\nbad\r\n"), "");
  // Paths in examples are shown as written.
  EXPECT_EQ (GroffSays (".TH cd 0 \"A page\"\r\n.SH NAME\r\ncd - fs0:\\> cd efi\\new\r\n"), "");
}

}  // namespace
