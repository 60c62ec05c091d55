// The manual page search: a registered command's page from its HII string,
// ".man" files on the volume (UCS-2 and ASCII), the title and section rules
// with their quirks, and a real Debian manual page as a corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/platform_test.h"
#include "platform/hii/hii.h"
#include "protocol/loaded_image.h"
#include "platform/storage/volume.h"
#include "shell/core/man_page.h"
#include "shell/core/string_package.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/test_shell_test.h"

namespace {

constexpr const CHAR16 *kMapPage =
    u".TH map 0 \"Defines a mapping.\"\r\n"
    u".SH NAME\r\n"
    u"Defines a mapping between a name and a device handle.\r\n"
    u".SH SYNOPSIS\r\n"
    u"map [-d <Map>]\r\n"
    u"# not for the reader\r\n"
    u".SH OPTIONS\r\n"
    u"  -d  Deletes a mapping\r\n"
    u".SH FILENAME\r\n"
    u"none\r\n";

SHELL_STATUS EFIAPI Stub (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

class ManPages : public OnPlatform {
 protected:
  void SetUp () override {
    OnPlatform::SetUp ();
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    CommandLibConstructor ();
    Shell.Install (*Fw, Fw->HostImage);
    ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
    char Template[] = "/tmp/man_page_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    Vol = std::make_unique<storage::Volume> (Dir, 0);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
    Shell.Maps[u"FS0:"] = Vol->Handle ();
    Shell.CurrentMap = u"FS0:";
    Shell.CurDirs[u"FS0:"] = u"FS0:\\";
    Shell.Env[u"cwd"] = u"FS0:\\";
    Shell.Env[u"path"] = u"FS0:\\";
  }
  void TearDown () override {
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    CommandLibDestructor ();
    if (Hii != nullptr) {
      HiiPackagesRemove (Hii);
    }
    Vol.reset ();
    EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0);
    OnPlatform::TearDown ();
  }
  void WriteUcs2 (const std::string &Name, const std::u16string &Text) {
    std::ofstream Out (Dir + "/" + Name, std::ios::binary);
    Out << "\xFF\xFE";
    for (char16_t C : Text) {
      Out.put ((char) C).put ((char) (C >> 8));
    }
  }
  std::string Help (const CHAR16 *File, const CHAR16 *Command, const CHAR16 *Sections, EFI_STATUS Expected) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ (ManPageHelpGet (File, Command, Sections, nullptr, &Text), Expected);
    std::string Out = Narrow (Text);
    if (Text != nullptr) {
      PoolFree (Text);
    }
    return Out;
  }
  testshell::TestShell Shell;
  std::string Dir;
  std::unique_ptr<storage::Volume> Vol;
  EFI_HII_HANDLE Hii = nullptr;
};

TEST_F (ManPages, ARegisteredCommandShowsTheAskedSectionsOfItsHiiPage) {
  const SHELL_STRING_ROW Rows[] = {{1, kMapPage}, {0, nullptr}};
  UINT8 *Package = StringPackageArrayBuild (Rows, "en-US");
  ASSERT_NE (Package, nullptr);
  static constexpr EFI_GUID kList = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Hii = HiiPackagesRegister (&kList, Fw->HostImage, Package, nullptr);
  PoolFree (Package);
  ASSERT_NE (Hii, nullptr);
  ASSERT_EQ (RegisterShellCommand (u"map", Stub, nullptr, 0, nullptr, TRUE, Hii, 1), EFI_SUCCESS);
  EXPECT_EQ (Help (u"ShellCommands", u"map", u"NAME", EFI_SUCCESS),
             "Defines a mapping between a name and a device handle.\r\n");
  // Both sections, in page order; the comment is left out.
  EXPECT_EQ (Help (u"ShellCommands", u"MAP", u"OPTIONS,SYNOPSIS", EFI_SUCCESS),
             "map [-d <Map>]\r\n  -d  Deletes a mapping\r\n");
  EXPECT_EQ (Help (u"ShellCommands", u"map", u"EXAMPLES", EFI_NOT_FOUND), "");
  // A section name found inside another in the list still counts: NAME is
  // in FILENAME.
  EXPECT_EQ (Help (u"ShellCommands", u"map", u"FILENAME", EFI_SUCCESS),
             "Defines a mapping between a name and a device handle.\r\nnone\r\n");
  EXPECT_EQ (Help (u"ShellCommands", u"map", u"OPTIONS,FILE", EFI_SUCCESS), "  -d  Deletes a mapping\r\n");
}

TEST_F (ManPages, HelpFilesOnThePathAnswerForTheirFirstTitleOnly) {
  WriteUcs2 ("hello.man", u".TH hello 0 \"Says hello.\"\r\n.SH NAME\r\nhello - greets\r\n.TH other 0\r\n.SH NAME\r\n"
                          u"other - not this\r\n");
  WriteUcs2 ("two.man", u".TH first 0\r\n.SH NAME\r\nfirst\r\n.TH two 0\r\n.SH NAME\r\ntwo\r\n");
  EXPECT_EQ (Help (u"hello", u"fs0:\\tools\\hello", nullptr, EFI_SUCCESS), "hello - greets\r\n");
  EXPECT_EQ (Help (u"hello.man", u"hello", u"NAME", EFI_SUCCESS), "hello - greets\r\n");  // no second ".man"
  EXPECT_EQ (Help (u"two", u"two", nullptr, EFI_NOT_FOUND), "");
  // Only the title's length is compared.
  EXPECT_EQ (Help (u"hello", u"hellothere", u"NAME", EFI_SUCCESS), "hello - greets\r\n");
  EXPECT_EQ (Help (u"missing", u"missing", nullptr, EFI_NOT_FOUND), "");
  EXPECT_EQ (Help (u"", u"hello", nullptr, EFI_NOT_FOUND), "");
  CHAR16 *Text = nullptr;
  EXPECT_EQ (ManPageHelpGet (nullptr, u"x", nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
}

// A manual page from Debian's coreutils, read as an ASCII help file: the
// NAME body is the line that follows ".SH NAME" up to the next ".SH".
TEST_F (ManPages, ARealDebianManualPageGivesItsNameSection) {
  const char *Source = "/usr/share/man/man1/ls.1.gz";
  ASSERT_EQ (std::system ((std::string ("test -r ") + Source).c_str ()), 0) << Source << " (coreutils) is missing";
  ASSERT_EQ (std::system (("gzip -dc " + std::string (Source) + " > '" + Dir + "/ls.man'").c_str ()), 0);
  FILE *Pipe = popen (("awk '/^\\.TH/{if(seen)exit;seen=1;next} /^\\.SH/{on=($2==\"NAME\");next} on' '" + Dir + "/ls.man'").c_str (), "r");
  ASSERT_NE (Pipe, nullptr);
  std::string Expected;
  char Line[512];
  while (std::fgets (Line, sizeof (Line), Pipe) != nullptr) {
    std::string L = Line;
    if (!L.empty () && L.back () == '\n') {
      L.pop_back ();
    }
    Expected += L + "\r\n";
  }
  pclose (Pipe);
  ASSERT_FALSE (Expected.empty ());
  // The page's title is "LS": titles compare without regard to case.
  EXPECT_EQ (Help (u"ls", u"ls", u"NAME", EFI_SUCCESS), Expected);
}

// Not on the path: the help file beside the shell image (here the test's
// own image, given a file path on the volume).
TEST_F (ManPages, AHelpFileBesideTheShellImageIsFoundOffThePath) {
  ASSERT_EQ (std::system (("mkdir -p '" + Dir + "/efi/tools'").c_str ()), 0);
  WriteUcs2 ("efi/tools/side.man", u".TH side 0\r\n.SH NAME\r\nside - next to the shell\r\n");
  dxe::ImageRecord *Self = Fw->LookupImage (Fw->HostImage);
  ASSERT_NE (Self, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (NULL, u"\\efi\\tools\\Shell.efi");
  ASSERT_NE (Path, nullptr);
  std::vector<uint8_t> FilePath ((uint8_t *) Path, (uint8_t *) Path + DevicePathSize (Path));
  PoolFree (Path);
  EFI_LOADED_IMAGE_PROTOCOL Saved = Self->Loaded;
  Self->Loaded.DeviceHandle = Vol->Handle ();
  Self->Loaded.FilePath = (EFI_DEVICE_PATH_PROTOCOL *) FilePath.data ();
  EXPECT_EQ (Help (u"side", u"side", u"NAME", EFI_SUCCESS), "side - next to the shell\r\n");
  EXPECT_EQ (Help (u"side.man", u"other", nullptr, EFI_NOT_FOUND), "");
  Self->Loaded = Saved;
  EXPECT_EQ (Help (u"side", u"side", nullptr, EFI_NOT_FOUND), "") << "without the image's path";
}

// An EFI_HII_PACKAGE_LIST_HEADER list holding the rows' string package.
std::vector<uint8_t> PackageListOf (const SHELL_STRING_ROW *Rows) {
  UINT8 *Array = StringPackageArrayBuild (Rows, "en-US");
  EXPECT_NE (Array, nullptr);
  UINT32 Total = 0;
  std::memcpy (&Total, Array, 4);
  std::vector<uint8_t> List (20);
  static constexpr EFI_GUID kGuid = {0x0A11CE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::memcpy (List.data (), &kGuid, 16);
  List.insert (List.end (), Array + 4, Array + Total);
  const uint8_t End[4] = {4, 0, 0, 0xDF};
  List.insert (List.end (), End, End + 4);
  const UINT32 Length = (UINT32) List.size ();
  std::memcpy (&List[16], &Length, 4);
  PoolFree (Array);
  return List;
}

EFI_STATUS EFIAPI NeverStarted (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_UNSUPPORTED; }

// No help file: the page is among the strings of the application image
// of that name, which is loaded but never started.
TEST_F (ManPages, AnApplicationsOwnStringsHoldItsPage) {
  const SHELL_STRING_ROW Rows[] = {{1, u"not a page"},
                                 {2, u".TH hello 0\r\n.SH NAME\r\nhello - from the image\r\n.SH OPTIONS\r\nnone\r\n"},
                                 {0, nullptr}};
  Fw->Builtins["hello.efi"] = {NeverStarted, 10, PackageListOf (Rows)};
  std::ofstream (Dir + "/hello.efi") << "stands in for the image";
  const size_t Handles = Fw->LiveHandles.size ();
  EXPECT_EQ (Help (u"hello", u"hello", u"NAME", EFI_SUCCESS), "hello - from the image\r\n");
  EXPECT_EQ (Help (u"hello.man", u"fs0:\\hello", u"OPTIONS", EFI_SUCCESS), "none\r\n") << "the same image";
  EXPECT_EQ (Help (u"hello.efi", u"other", nullptr, EFI_NOT_FOUND), "") << "no string holds its page";
  EXPECT_EQ (Fw->LiveHandles.size (), Handles) << "image and registration handle removed";
  EXPECT_TRUE (Fw->Images.size () <= 1u);
  // A refused image's help is not shown.
  Fw->InjectLoadImageStatusFor["hello.efi"] = EFI_SECURITY_VIOLATION;
  EXPECT_EQ (Help (u"hello", u"hello", nullptr, EFI_NOT_FOUND), "");
  Fw->InjectLoadImageStatusFor.clear ();
  Fw->Builtins.erase ("hello.efi");
}

}  // namespace
