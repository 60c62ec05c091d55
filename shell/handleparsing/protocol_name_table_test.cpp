// The protocol name table: its rows, the tie-breaks on shared GUIDs, and
// its GUIDs against independent published lists (the Linux kernel's EFI
// header and libefivar's GUID list).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <glob.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/hii/hii_lib_test.h"
#include "shell/core/buffer_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/protocol_name_table.h"

namespace {

// Checks the fixed tables, the look-ups between GUIDs and names, names registered at run time, and
// the GUIDs against two lists installed on the machine. Names and GUIDs are compared as narrow
// strings made by Narrow16 and GuidText, and FirstRowGuids maps each name in ProtocolNameTable to
// its GUID. The ProtocolNames fixture builds on HiiLibTest and cleans up handle parsing after each
// test, so that a name registered in one does not reach the next. The peer tests read the table
// without a fixture and fail when the kernel headers or the efivar tool are not installed.
std::string Narrow16 (const CHAR16 *Text) {
  std::string Out;
  // A null pointer gives an empty string, which NameOf uses to report a GUID without a name. The
  // cast drops the upper half of each character, so it suits only ASCII names like those in the
  // tables.
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out.push_back ((char) *Text);
  }
  return Out;
}

// Prints 36 upper-case characters, which fit the buffer of 40 with their terminator. Case matters
// because GUIDs are compared as strings; text from another source has to be raised first.
std::string GuidText (const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf (Buffer, sizeof (Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

// Row name -> GUID text of the first row so named.
std::map<std::string, std::string> FirstRowGuids () {
  std::map<std::string, std::string> Out;
  for (const PROTOCOL_NAME_ROW *Row = ProtocolNameTable; Row->StringId != 0; Row++) {
    // emplace leaves an existing key alone, which makes the first row win: Pcd keeps the GUID of
    // row 91 and that of row 215 is dropped. Assigning through the index operator would keep the
    // last.
    Out.emplace (Narrow16 (Row->Name), GuidText (Row->Guid));
  }
  return Out;
}

std::string Upper (std::string Text) {
  for (char &C : Text) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    C = (char) std::toupper ((unsigned char) C);
  }
  return Text;
}

class ProtocolNames : public HiiLibTest {
 protected:
  void TearDown () override {
    // This module's state goes first, while the base fixture's set-up is still in place.
    HandleParsingCleanUp ();
    HiiLibTest::TearDown ();
  }
  std::string NameOf (const char *Guid) {
    EFI_GUID G;
    unsigned D[11];
    // The x conversions store a full unsigned int, so they go to a scratch array and are narrowed
    // afterwards. Pointing them at the 16-bit and 8-bit fields would overwrite the neighbours.
    std::sscanf (Guid, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D[0], &D[1], &D[2], &D[3], &D[4], &D[5], &D[6], &D[7],
                 &D[8], &D[9], &D[10]);
    G.Data1 = D[0], G.Data2 = (UINT16) D[1], G.Data3 = (UINT16) D[2];
    for (int I = 0; I < 8; I++) {
      G.Data4[I] = (UINT8) D[3 + I];
    }
    CHAR16 *Name = GuidToProtocolName (&G, "en-US");
    std::string Out = Narrow16 (Name);
    // The name is a pool text that the caller owns, so it is freed once copied. The GUID that
    // GuidOfName receives is only read and not freed.
    if (Name != nullptr) {
      PoolFree (Name);
    }
    return Out;
  }
  std::string GuidOfName (const CHAR16 *Name) {
    EFI_GUID *Guid = nullptr;
    if (ProtocolNameToGuid (Name, "en-US", &Guid) != EFI_SUCCESS) {
      return "";
    }
    return GuidText (*Guid);
  }
};

TEST_F (ProtocolNames, TheTableHas280NamedRowsWithoutAZeroGuid) {
  UINTN Rows = 0;
  for (const PROTOCOL_NAME_ROW *Row = ProtocolNameTable; Row->StringId != 0; Row++, Rows++) {
    SCOPED_TRACE (Narrow16 (Row->Name));
    EXPECT_NE (GuidText (Row->Guid), "00000000-0000-0000-0000-000000000000");
    // This asks only for some name, not the row's own, because a row that shares its GUID is
    // answered with the earlier row's name.
    EXPECT_EQ (NameOf (GuidText (Row->Guid).c_str ()).empty (), false);
  }
  EXPECT_EQ (Rows, 280u);
  EXPECT_EQ (Narrow16 (ProtocolNameTable[0].Name), "LoadedImage");
  EXPECT_EQ (Narrow16 (ProtocolNameTable[279].Name), "GetPcdInfoProtocol");
}

TEST_F (ProtocolNames, SharedGuidsNameAsTheEarlierRow) {
  EXPECT_EQ (NameOf ("47C7B221-C42A-11D2-8E57-00A0C969723B"), "ShellEnvironment2");
  EXPECT_EQ (NameOf ("8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"), "FirmwareVolumeBlock");
  EXPECT_EQ (NameOf ("24E70042-D5C5-4260-8C39-0AD3AA32E93D"), "SmmEndOfDxe");
  EXPECT_EQ (NameOf ("C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"), "SmmCommunication");
  EXPECT_EQ (NameOf ("58C518B1-76F3-11D4-BCEA-0080C73C8881"), "HostThunk");
  // Every Mm row carries the GUID of its Smm row.
  const auto Rows = FirstRowGuids ();
  for (const auto &[Name, Guid] : Rows) {
    // rfind with position 0 is a starts-with test, so DxeMmReadyToLock is passed over. The look-up
    // by GUID returns the earlier row, which must be the Smm one.
    if (Name.rfind ("Mm", 0) == 0) {
      const std::string Smm = NameOf (Guid.c_str ());
      EXPECT_EQ (Smm.rfind ("Smm", 0) == 0 || Smm.rfind ("DxeSmm", 0) == 0, true) << Name << " names as " << Smm;
    }
  }
  // Only the last digit differs from a known GUID, so a match on a part of it would show here.
  EXPECT_EQ (NameOf ("24E70042-D5C5-4260-8C39-0AD3AA32E93E"), "");
}

TEST_F (ProtocolNames, NamesFindTheFirstRowWithoutRegardToCase) {
  EXPECT_EQ (GuidOfName (u"pcd"), "11B34006-D85B-4D0A-A290-D5A571310EF7");
  EXPECT_EQ (GuidOfName (u"SmartCardReader"), "D2B2B828-0826-48A7-B3DF-983C006024F0");
  // Sharing a GUID hides a later row in one direction only: this name finds its row although the
  // GUID names as SmmEndOfDxe.
  EXPECT_EQ (GuidOfName (u"MmEndOfDxe"), "24E70042-D5C5-4260-8C39-0AD3AA32E93D");
  EXPECT_EQ (GuidOfName (u"blockio"), "964E5B21-6459-11D2-8E39-00A0C969723B");
  EXPECT_EQ (GuidOfName (u"NoSuchProtocol"), "");
}

TEST_F (ProtocolNames, TheShellProtocolAnswersGuidNamesFromTheseTables) {
  ShellGuidNamesConnect ();
  const CHAR16 *Name = nullptr;
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (&gEfiSimpleFileSystemProtocolGuid, &Name), EFI_SUCCESS);
  EXPECT_EQ (Narrow16 (Name), "SimpleFileSystem");
  EFI_GUID Guid{};
  EXPECT_EQ (gShellProtocolRecord.GetGuidFromName (u"blockio", &Guid), EFI_SUCCESS);
  EXPECT_EQ (GuidText (Guid), "964E5B21-6459-11D2-8E39-00A0C969723B");
  EXPECT_EQ (gShellProtocolRecord.GetGuidFromName (u"NoSuchProtocol", &Guid), EFI_NOT_FOUND);
  const EFI_GUID Unnamed = {0x0A0B0C0F, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (&Unnamed, &Name), EFI_NOT_FOUND);
  // A name registered through the shell is found both ways, once.
  EXPECT_EQ (gShellProtocolRecord.RegisterGuidName (&Unnamed, u"Fresh"), EFI_SUCCESS);
  EXPECT_EQ (gShellProtocolRecord.RegisterGuidName (&Unnamed, u"Again"), EFI_ACCESS_DENIED);
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (&Unnamed, &Name), EFI_SUCCESS);
  EXPECT_EQ (Narrow16 (Name), "Fresh");
  EXPECT_EQ (gShellProtocolRecord.GetGuidFromName (u"FRESH", &Guid), EFI_SUCCESS);
  EXPECT_EQ (GuidText (Guid), "0A0B0C0F-1111-2222-0102-030405060708");
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ (gShellProtocolRecord.RegisterGuidName (&Unnamed, nullptr), EFI_INVALID_PARAMETER);
  BufferToFreeListFree ();
  // The seams are global and outlive the test, so they are emptied for the next one.
  gShellCoreSeams = {};
}

TEST_F (ProtocolNames, RegisteredNamesComeAfterTheFixedTables) {
  const EFI_GUID Mine = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINTN Count = 0;
  EXPECT_EQ (KnownProtocolGuids (nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // 283 is the 3 emulator rows and the 280 others, with shared GUIDs counted once per row.
  EXPECT_EQ (Count, 283u);
  EXPECT_EQ (RegisterGuidName (&ProtocolNameTable[5].Guid, u"Mine"), EFI_ACCESS_DENIED);
  EXPECT_EQ (RegisterGuidName (nullptr, u"Mine"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (RegisterGuidName (&Mine, u"Mine"), EFI_SUCCESS);
  EXPECT_EQ (RegisterGuidName (&Mine, u"Again"), EFI_ACCESS_DENIED);
  EXPECT_EQ (NameOf ("0A0B0C0D-1111-2222-0102-030405060708"), "Mine");
  EXPECT_EQ (GuidOfName (u"mine"), "0A0B0C0D-1111-2222-0102-030405060708");
  // A registered name equal to a fixed one still finds the fixed row.
  const EFI_GUID Other = {0x0A0B0C0E, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ (RegisterGuidName (&Other, u"BlockIO"), EFI_SUCCESS);
  EXPECT_EQ (GuidOfName (u"BlockIO"), "964E5B21-6459-11D2-8E39-00A0C969723B");
  // Count is the capacity going in and the number coming out, so it is set back to 0 before asking
  // for the size again.
  Count = 0;
  EXPECT_EQ (KnownProtocolGuids (nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ (Count, 285u);
  std::vector<EFI_GUID> All (Count);
  EXPECT_EQ (KnownProtocolGuids (All.data (), &Count), EFI_SUCCESS);
  EXPECT_EQ (GuidText (All[0]), "58C518B1-76F3-11D4-BCEA-0080C73C8881");
  EXPECT_EQ (GuidText (All[3]), "5B1B31A1-9562-11D2-8E3F-00A0C969723B");
  // Index 283 is the first place behind the fixed rows, which take 0 to 282. Other, registered
  // second, accounts for the 285th entry.
  EXPECT_EQ (GuidText (All[283]), "0A0B0C0D-1111-2222-0102-030405060708");
}

// The kernel's header names each GUID once; rows the table knows under
// another name are mapped here.  A kernel GUID our table names under a
// different row is a data-entry error.
TEST (ProtocolNameTablePeers, GuidsMatchTheLinuxKernelEfiHeader) {
  glob_t Found{};
  ASSERT_EQ (glob ("/usr/src/linux-headers-*/include/linux/efi.h", 0, nullptr, &Found), 0)
      << "install linux-headers-amd64 (scripts/deps.sh) for the kernel's EFI header";
  // The first match is used when several header packages are installed. The path belongs to Found,
  // so the file is opened before globfree.
  std::ifstream In (Found.gl_pathv[0]);
  globfree (&Found);
  std::stringstream Text;
  Text << In.rdbuf ();
  const std::map<std::string, std::string> Kernel = {
      {"LOADED_IMAGE_PROTOCOL_GUID", "LoadedImage"},
      {"LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID", "ImageDevicePath"},
      {"EFI_DEVICE_PATH_PROTOCOL_GUID", "DevicePath"},
      {"EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID", "DevicePathToText"},
      {"EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID", "GraphicsOutput"},
      {"EFI_UGA_PROTOCOL_GUID", "UGADraw"},
      {"UGA_IO_PROTOCOL_GUID", "UGAIO"},
      {"EFI_PCI_IO_PROTOCOL_GUID", "PCIIO"},
      {"EFI_FILE_INFO_ID", "FileInfo"},
      {"EFI_FILE_SYSTEM_GUID", "SimpleFileSystem"},
      {"EFI_RNG_PROTOCOL_GUID", "Rng"},
      {"EFI_CONSOLE_OUT_DEVICE_GUID", "ConsoleOut"},
      {"EFI_TCG2_PROTOCOL_GUID", "Tcg2"},
      {"EFI_LOAD_FILE_PROTOCOL_GUID", "LoadFile"},
      {"EFI_LOAD_FILE2_PROTOCOL_GUID", "LoadFile2"},
      {"EFI_SMBIOS_PROTOCOL_GUID", "Smbios"},
      {"EFI_GLOBAL_VARIABLE_GUID", "EFIGlobalVariable"},
  };
  const auto Rows = FirstRowGuids ();
  std::map<std::string, std::string> ByGuid;
  for (const auto &[Name, Guid] : Rows) {
    // Rows is sorted by name, so a shared GUID keeps its alphabetically first name here and not
    // the earlier row's: ShellEnvironment stays and ShellEnvironment2 is dropped. That is enough
    // for a presence check and a message.
    ByGuid.emplace (Guid, Name);
  }
  const std::regex Define (
      R"(#define\s+(\w+)\s+EFI_GUID\(\s*0x([0-9a-fA-F]+),\s*0x([0-9a-fA-F]+),\s*0x([0-9a-fA-F]+),\s*((?:0x[0-9a-fA-F]+,?\s*){8})\))");
  std::string Source = Text.str ();
  size_t Seen = 0;
  for (std::sregex_iterator It (Source.begin (), Source.end (), Define), End; It != End; ++It) {
    const std::smatch &M = *It;
    std::vector<unsigned> Bytes;
    // A repeated group keeps only its last repetition, so the pattern captures the bytes as one
    // text and they are split here. It demands exactly eight, which keeps Bytes[7] in range.
    std::string Tail = M[5];
    static const std::regex Byte ("0x([0-9a-fA-F]+)");
    for (std::sregex_iterator B (Tail.begin (), Tail.end (), Byte), E; B != E; ++B) {
      Bytes.push_back ((unsigned) std::stoul ((*B)[1], nullptr, 16));
    }
    char Buffer[40];
    std::snprintf (Buffer, sizeof (Buffer), "%08lX-%04lX-%04lX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                   std::stoul (M[2], nullptr, 16), std::stoul (M[3], nullptr, 16), std::stoul (M[4], nullptr, 16),
                   Bytes[0], Bytes[1], Bytes[2], Bytes[3], Bytes[4], Bytes[5], Bytes[6], Bytes[7]);
    const std::string Guid = Buffer;
    const auto Named = Kernel.find (M[1]);
    if (Named != Kernel.end ()) {
      Seen++;
      EXPECT_EQ (Rows.at (Named->second), Guid) << M[1];
    } else if (ByGuid.count (Guid) != 0) {
      ADD_FAILURE () << M[1] << " " << Guid << " is our row " << ByGuid[Guid] << ": map it above";
    }
  }
  // Without this count, a pattern that matched nothing or a mapped name gone from the header would
  // pass without a comparison.
  EXPECT_EQ (Seen, Kernel.size ());
}

TEST (ProtocolNameTablePeers, GuidsMatchLibefivarsList) {
  FILE *Pipe = popen ("efivar --list-guids 2>/dev/null", "r");
  ASSERT_NE (Pipe, nullptr);
  std::string Out;
  char Buffer[512];
  while (std::fgets (Buffer, sizeof (Buffer), Pipe) != nullptr) {
    Out += Buffer;
  }
  // popen starts a shell and so succeeds even without efivar; the missing tool shows only in this
  // exit status.
  ASSERT_EQ (pclose (Pipe), 0) << "install efivar (scripts/deps.sh) for its GUID list";
  const std::map<std::string, std::string> Efivar = {{"global", "EFIGlobalVariable"}};
  const auto Rows = FirstRowGuids ();
  std::map<std::string, std::string> ByGuid;
  for (const auto &[Name, Guid] : Rows) {
    ByGuid.emplace (Guid, Name);
  }
  std::istringstream Lines (Out);
  std::string Line;
  size_t Seen = 0;
  const std::regex Entry (R"(^\{([0-9a-f-]{36})\} \{(\w+)\})");
  while (std::getline (Lines, Line)) {
    std::smatch M;
    if (!std::regex_search (Line, M, Entry)) {
      continue;
    }
    // The pattern accepts lower-case hex only, while the table's map holds upper case.
    const std::string Guid = Upper (M[1]);
    const auto Named = Efivar.find (M[2]);
    if (Named != Efivar.end ()) {
      Seen++;
      EXPECT_EQ (Rows.at (Named->second), Guid);
    } else if (ByGuid.count (Guid) != 0) {
      ADD_FAILURE () << M[2] << " " << Guid << " is our row " << ByGuid[Guid] << ": map it above";
    }
  }
  EXPECT_EQ (Seen, Efivar.size ());
}

}  // namespace
