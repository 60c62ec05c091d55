// The shell's path helpers.
#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

// Runs PathDropLastItem and PathCleanUp over tables of paths and compares the resulting text with
// the expected one. Each row gets its own writable copy, because both helpers edit the path in
// place and string literals must not be written. A null path is tried once after each table, since
// it has no text to compare.
class PathHelpers : public StringsTest {};

TEST_F (PathHelpers, DropLastItemCutsAfterTheLastSeparator) {
  struct Row {
    const char *Note;
    const char16_t *Path;
    bool Dropped;
    const char16_t *After;
  } Rows[] = {
    {"file under a folder", u"fs0:\\a\\b", true, u"fs0:\\a\\"},
    {"item under the root", u"fs0:\\a", true, u"fs0:\\"},
    {"item after the map name", u"fs0:a", true, u"fs0:"},
    {"root alone", u"fs0:\\", false, u"fs0:\\"},
    {"folder with a trailing separator", u"fs0:\\a\\b\\", true, u"fs0:\\a\\"},
    {"relative", u"a\\b", true, u"a\\"},
    {"single item", u"a", false, u"a"},
    {"empty", u"", false, u""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::u16string Path = R.Path;
    EXPECT_EQ (PathDropLastItem (Path.data ()), R.Dropped);
    // The helper shortens the text by writing a NUL and the string object keeps its old size, so
    // the result is rebuilt from c_str () to end at that NUL.
    EXPECT_EQ (std::u16string (Path.c_str ()), R.After);
  }
  EXPECT_FALSE (PathDropLastItem (nullptr));
}

TEST_F (PathHelpers, CleanUpNormalisesInPlace) {
  struct Row {
    const char *Note;
    const char16_t *Path;
    const char16_t *After;
  } Rows[] = {
    {"the worked example", u"fs0:/a/./b/../c/.", u"fs0:\\a\\c\\"},
    {"doubled separator", u"fs0:\\a\\\\b", u"fs0:\\a\\b"},
    {"runs of separators", u"fs0:////a///b", u"fs0:\\a\\b"},
    {"repeated dot items", u"fs0:\\.\\.\\.\\a", u"fs0:\\a"},
    {"final dot", u"fs0:\\a\\.", u"fs0:\\a\\"},
    {"lone separator and dot keep the separator", u"\\.", u"\\"},
    {"dot alone is left", u".", u"."},
    {"parent at the end", u"fs0:\\a\\b\\..", u"fs0:\\a\\"},
    {"two parents", u"fs0:\\a\\b\\c\\..\\..\\d", u"fs0:\\a\\d"},
    {"parent of the root stays at the map", u"fs0:\\..", u"fs0:"},
    {"three dots are a name and stop the resolution", u"fs0:\\a\\...\\b\\..", u"fs0:\\a\\...\\b\\.."},
    {"parent inside a name is not resolved", u"fs0:\\a\\..b", u"fs0:\\a\\..b"},
    {"nothing to do", u"fs0:\\a\\b.txt", u"fs0:\\a\\b.txt"},
    {"empty", u"", u""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::u16string Path = R.Path;
    // The result must be the caller's own pointer, which shows that no new buffer was handed back.
    // In the worked example, "\b\.." is cut to "fs0:\a\" and "c\" is then moved down behind it.
    EXPECT_EQ (PathCleanUp (Path.data ()), Path.data ());
    EXPECT_EQ (std::u16string (Path.c_str ()), R.After);
  }
  EXPECT_EQ (PathCleanUp (nullptr), nullptr);
}

}  // namespace
