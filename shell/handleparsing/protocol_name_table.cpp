// The fixed protocol name tables.  GUIDs are the published values of the
// protocols, partition types, variable vendor and information types the
// names stand for; where two rows share a GUID the earlier row names it.
#include "shell/handleparsing/protocol_name_table.h"

#include "foundation/base/memory.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/string_package.h"

// Never defined: reading it makes a bad GUID text a compile-time error.
extern const UINT8 kBadGuidText;

namespace {

// Reads GUID text into values at compile time, fills the two fixed protocol tables with them, and
// serves the row names at run time. Guid checks the dashes and has Field gather the hex digits,
// with Nibble judging each character, so a malformed text stops the build and the tables need no
// parsing at start-up. Both tables share one run of string ids, 1 to 3 and then 4 to 283.
// ProtocolNameText turns an id into a row by arithmetic, and ProtocolNamePackageBuild walks the
// whole run through it to make the string package, so a row's id and its position must move
// together.
constexpr UINT8 Nibble (char C) {
  // Only digits and capital A to F have a value: '7' gives 7 and 'C' gives 67 - 65 + 10 = 12.
  // Anything else, a lower-case 'c' or a misplaced dash included, selects the last arm, which
  // constant evaluation cannot read. A conditional expression evaluates just the arm it picks, so
  // good text compiles although kBadGuidText has no definition. A call left for run time could
  // need that symbol when linking, so this function belongs inside the constant evaluation that
  // Guid forces.
  return (C >= '0' && C <= '9') ? (UINT8) (C - '0') : (C >= 'A' && C <= 'F') ? (UINT8) (C - 'A' + 10) : kBadGuidText;
}
// Reads Digits hex characters from Start as one number, most significant digit first. It checks no
// bounds itself: the fixed offsets that Guid passes stay within the 36 characters of the text, and
// a read beyond the array would be an error in constant evaluation anyway. UINT64 has room for 16
// digits and Guid asks for at most 8, so no digit is shifted out at the top.
constexpr UINT64 Field (const char *Text, UINTN Start, UINTN Digits) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Digits; Index++) {
    // Each round moves the digits read so far up by four bits and puts the new one into the
    // cleared low bits. For "11D2" Value goes through 0x1, 0x11, 0x11D and 0x11D2. A nibble is at
    // most 15, so the OR cannot disturb the digits above it.
    Value = (Value << 4) | Nibble (Text[Start + Index]);
  }
  return Value;
}
// A GUID from its registry-format text, at compile time.
consteval EFI_GUID Guid (const char (&Text)[37]) {
  // The parameter type fixes the length at 36 characters and a terminating zero, so a literal one
  // digit short or long does not compile and these four reads stay inside the array. The four
  // dashes leave 32 positions, and the Field calls below read each of them once (8 + 4 + 4 + 2 + 2
  // + 12), so no character of the text goes unchecked. A dash in the wrong place fails here, and a
  // digit group that has slipped onto a dash fails in Nibble.
  const UINT8 Dashes = (Text[8] == '-' && Text[13] == '-' && Text[18] == '-' && Text[23] == '-') ? 0 : kBadGuidText;
  // The first three groups are integers in EFI_GUID, so each is read as a whole value, and its
  // bytes in memory follow the machine's order. The LoadedImage row gives 0x5B1B31A1, 0x9562 and
  // 0x11D2. The casts lose nothing, as eight digits fill 32 bits and four fill 16, but they are
  // required: braces refuse an implicit narrowing from UINT64. The empty braces zero Data4, whose
  // bytes are set one at a time below.
  EFI_GUID Out = {(UINT32) Field (Text, 0, 8), (UINT16) Field (Text, 9, 4), (UINT16) Field (Text, 14, 4), {}};
  // From here on the GUID is a byte array, so the digits are taken in pairs and stored in text
  // order whatever the machine's byte order: "8E3F" gives 0x8E and then 0x3F. Reading the group as
  // one 16-bit number, as is done for the groups before it, would bring byte order back in. Dashes
  // is 0 for every text that gets this far, so the sum is the byte as read.
  Out.Data4[0] = (UINT8) (Field (Text, 19, 2) + Dashes);
  Out.Data4[1] = (UINT8) Field (Text, 21, 2);
  // The last group starts behind the dash at 23, so pair Index begins at 24 + 2 * Index: 24 for
  // the first and 34 for the sixth, whose second digit at 35 is the last character before the
  // terminator. The bytes go behind the two already stored, into Data4[2] to Data4[7].
  // "00A0C969723B" becomes 00, A0, C9, 69, 72, 3B.
  for (UINTN Index = 0; Index < 6; Index++) {
    Out.Data4[2 + Index] = (UINT8) Field (Text, 24 + 2 * Index, 2);
  }
  return Out;
}

}  // namespace

// The thunk, driver I/O and serial port protocols of a host-operating-
// system emulation environment.
const PROTOCOL_NAME_ROW EmulatorProtocolNameTable[EMULATOR_PROTOCOL_NAME_TABLE_ROWS + 1] = {
    {1, Guid ("58C518B1-76F3-11D4-BCEA-0080C73C8881"), NULL, u"HostThunk"},
    {2, Guid ("96EB4AD6-A32A-11D4-BCFD-0080C73C8881"), NULL, u"HostDriverIo"},
    {3, Guid ("0C95A93D-A006-11D4-BCFA-0080C73C8881"), NULL, u"HostSerialPort"},
    {0, {}, NULL, NULL},
};

// StringId is the row's index plus 4: index 0 holds 4 and index 279 holds 283. Names are found by
// position without a look at the stored id, so putting in, removing or moving a row means
// renumbering the rows behind it and, if their number changes, PROTOCOL_NAME_TABLE_ROWS. One
// initializer too many does not compile; one too few does, and leaves an extra zero row whose NULL
// name falls inside the id range. A new row directly before the zero row changes no existing id.
// It also loses every tie on a shared GUID or name, because earlier rows win.
const PROTOCOL_NAME_ROW ProtocolNameTable[PROTOCOL_NAME_TABLE_ROWS + 1] = {
    {4, Guid ("5B1B31A1-9562-11D2-8E3F-00A0C969723B"), LoadedImageProtocolDump, u"LoadedImage"},
    {5, Guid ("09576E91-6D3F-11D2-8E39-00A0C969723B"), DevicePathProtocolDump, u"DevicePath"},
    {6, Guid ("BC62157E-3E33-4FEC-9920-2D3B36D750DF"), LoadedImageDevicePathProtocolDump, u"ImageDevicePath"},
    {7, Guid ("0379BE4E-D706-437D-B037-EDB82FB772A4"), NULL, u"DevicePathUtilities"},
    {8, Guid ("8B843E20-8132-4852-90CC-551A4E4A7F1C"), NULL, u"DevicePathToText"},
    {9, Guid ("05C99A21-C70F-4AD2-8A5F-35DF3343F51E"), NULL, u"DevicePathFromText"},
    {10, Guid ("E0C14753-F9BE-11D2-9A0C-0090273FC14D"), NULL, u"DevicePathPCAnsi"},
    {11, Guid ("DFA66065-B419-11D3-9A2D-0090273FC14D"), NULL, u"DevicePathVT100"},
    {12, Guid ("7BAEC70B-57E0-4C76-8E87-2F9E28088343"), NULL, u"DevicePathVT100+"},
    {13, Guid ("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"), NULL, u"DevicePathVTUTF8"},
    {14, Guid ("18A031AB-B443-4D1A-A5C0-0C09261E9F71"), NULL, u"DriverBinding"},
    {15, Guid ("6B30C738-A391-11D4-9A3B-0090273FC14D"), NULL, u"PlatformOverride"},
    {16, Guid ("3BC1B285-8A15-4A82-AABF-4D7D13FB3265"), BusSpecificDriverOverrideProtocolDump, u"BusSpecificDriverOverride"},
    {17, Guid ("0784924F-E296-11D4-9A49-0090273FC14D"), NULL, u"DriverDiagnostics"},
    {18, Guid ("4D330321-025F-4AAC-90D8-5ED900173B63"), NULL, u"DriverDiagnostics2"},
    {19, Guid ("107A772C-D5E1-11D4-9A46-0090273FC14D"), NULL, u"ComponentName"},
    {20, Guid ("6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"), NULL, u"ComponentName2"},
    {21, Guid ("642CD590-8059-4C0A-A958-C5EC07D23C4B"), NULL, u"PlatformtoDriverConfiguration"},
    {22, Guid ("5C198761-16A8-4E69-972C-89D67954F81D"), SupportedEfiSpecVersionProtocolDump, u"SupportedEfiSpecVersion"},
    {23, Guid ("387477C1-69C7-11D2-8E39-00A0C969723B"), NULL, u"SimpleTextIn"},
    {24, Guid ("DD9E7534-7762-4698-8C14-F58517A625AA"), NULL, u"SimpleTextInEx"},
    {25, Guid ("387477C2-69C7-11D2-8E39-00A0C969723B"), TxtOutProtocolDump, u"SimpleTextOut"},
    {26, Guid ("31878C87-0B75-11D5-9A4F-0090273FC14D"), NULL, u"SimplePointer"},
    {27, Guid ("8D59D32B-C655-4AE9-9B15-F25904992A43"), NULL, u"AbsolutePointer"},
    {28, Guid ("BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"), NULL, u"SerialIO"},
    {29, Guid ("9042A9DE-23DC-4A38-96FB-7ADED080516A"), GraphicsOutputProtocolDump, u"GraphicsOutput"},
    {30, Guid ("1C0C34F6-D380-41FA-A049-8AD06C1A66AA"), EdidDiscoveredProtocolDump, u"EDIDDiscovered"},
    {31, Guid ("BD8C1056-9F36-44EC-92A8-A6337F817986"), EdidActiveProtocolDump, u"EDIDActive"},
    {32, Guid ("48ECB431-FB72-45C0-A922-F458FE040BD5"), NULL, u"EDIDOverride"},
    {33, Guid ("D3B36F2B-D551-11D4-9A46-0090273FC14D"), NULL, u"ConsoleIn"},
    {34, Guid ("D3B36F2C-D551-11D4-9A46-0090273FC14D"), NULL, u"ConsoleOut"},
    {35, Guid ("D3B36F2D-D551-11D4-9A46-0090273FC14D"), NULL, u"StdErr"},
    {36, Guid ("56EC3091-954C-11D2-8E3F-00A0C969723B"), NULL, u"LoadFile"},
    {37, Guid ("4006C0C1-FCB3-403E-996D-4A6C8724E06D"), NULL, u"LoadFile2"},
    {38, Guid ("964E5B22-6459-11D2-8E39-00A0C969723B"), NULL, u"SimpleFileSystem"},
    {39, Guid ("1E93E633-D65A-459E-AB84-93D9EC266D18"), NULL, u"TapeIO"},
    {40, Guid ("CE345171-BA0B-11D2-8E4F-00A0C969723B"), NULL, u"DiskIO"},
    {41, Guid ("964E5B21-6459-11D2-8E39-00A0C969723B"), BlockIoProtocolDump, u"BlockIO"},
    {42, Guid ("1D85CD7F-F43D-11D2-9A0C-0090273FC14D"), NULL, u"UnicodeCollation"},
    {43, Guid ("A4C751FC-23AE-4C3E-92E9-4964CF63F349"), NULL, u"UnicodeCollation2"},
    {44, Guid ("2F707EBB-4A1A-11D4-9A38-0090273FC14D"), PciRootBridgeIoProtocolDump, u"PCIRootBridgeIO"},
    {45, Guid ("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"), PciIoProtocolDump, u"PCIIO"},
    {46, Guid ("A59E8FCF-BDA0-43BB-90B1-D3732ECAA877"), NULL, u"SCSIPassThru"},
    {47, Guid ("932F47E6-2362-4002-803E-3CD54B138F85"), NULL, u"SCSIIO"},
    {48, Guid ("143B7632-B81B-4CB7-ABD3-B625A5B9BFFE"), NULL, u"ExtendedSCSIPassThru"},
    {49, Guid ("59324945-EC44-4C0D-B1CD-9DB139DF070C"), NULL, u"iSCSIInitiatorName"},
    {50, Guid ("2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"), UsbIoProtocolDump, u"USBIO"},
    {51, Guid ("F5089266-1AA0-4953-97D8-562F8A73B519"), NULL, u"USBHostControler"},
    {52, Guid ("3E745226-9818-45B6-A2AC-D7CD0E8BA2BC"), NULL, u"USBHostController2"},
    {53, Guid ("2755590C-6F3C-42FA-9EA4-A3BA543CDA25"), DebugSupportProtocolDump, u"DebugSupport"},
    {54, Guid ("EBA4E8D2-3858-41EC-A281-2647BA9660D0"), NULL, u"DebugPort"},
    {55, Guid ("D8117CFE-94A6-11D4-9A3A-0090273FC14D"), NULL, u"Decompress"},
    {56, Guid ("FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"), NULL, u"AcpiTable"},
    {57, Guid ("13AC6DD1-73D0-11D4-B06B-00AA00BD6DE7"), NULL, u"EBCInterpreter"},
    {58, Guid ("A19832B9-AC25-11D3-9A2D-0090273FC14D"), NULL, u"SimpleNetwork"},
    {59, Guid ("E18541CD-F755-4F73-928D-643C8A79B229"), NULL, u"NetworkInterfaceIdentifier"},
    {60, Guid ("1ACED566-76ED-4218-BC81-767F1F977A89"), NULL, u"NetworkInterfaceIdentifier31"},
    {61, Guid ("03C4E603-AC28-11D3-9A2D-0090273FC14D"), NULL, u"PXEBaseCode"},
    {62, Guid ("245DCA21-FB7B-11D3-8F01-00A0C969723B"), NULL, u"PXECallback"},
    {63, Guid ("0B64AAB0-5429-11D4-9816-00A0C91FADCF"), NULL, u"BIS"},
    {64, Guid ("F36FF770-A7E1-42CF-9ED2-56F0F271F44C"), NULL, u"ManagedNetworkServiceBinding"},
    {65, Guid ("7AB33A91-ACE5-4326-B572-E7EE33D39F16"), NULL, u"ManagedNetwork"},
    {66, Guid ("F44C00EE-1F2C-4A00-AA09-1C9F3E0800A3"), NULL, u"ARPServiceBinding"},
    {67, Guid ("F4B427BB-BA21-4F16-BC4E-43E416AB619C"), NULL, u"ARP"},
    {68, Guid ("9D9A39D8-BD42-4A73-A4D5-8EE94BE11380"), NULL, u"DHCPv4ServiceBinding"},
    {69, Guid ("8A219718-4EF5-4761-91C8-C0F04BDA9E56"), NULL, u"DHCPv4"},
    {70, Guid ("00720665-67EB-4A99-BAF7-D3C33A1C7CC9"), NULL, u"TCPv4ServiceBinding"},
    {71, Guid ("65530BC7-A359-410F-B010-5AADC7EC2B62"), NULL, u"TCPv4"},
    {72, Guid ("C51711E7-B4BF-404A-BFB8-0A048EF1FFE4"), NULL, u"IPv4ServiceBinding"},
    {73, Guid ("41D94CD2-35B6-455A-8258-D4E51334AADD"), NULL, u"IPv4"},
    {74, Guid ("3B95AA31-3793-434B-8667-C8070892E05E"), NULL, u"IPv4Config"},
    {75, Guid ("5B446ED1-E30B-4FAA-871A-3654ECA36080"), NULL, u"IPv4Config2"},
    {76, Guid ("83F01464-99BD-45E5-B383-AF6305D8E9E6"), NULL, u"UDPv4ServiceBinding"},
    {77, Guid ("3AD9DF29-4501-478D-B1F8-7F7FE70E50F3"), NULL, u"UDPv4"},
    {78, Guid ("2FE800BE-8F01-4AA6-946B-D71388E1833F"), NULL, u"MTFTPv4ServiceBinding"},
    {79, Guid ("78247C57-63DB-4708-99C2-A8B4A9A61F6B"), NULL, u"MTFTPv4"},
    {80, Guid ("7671D9D0-53DB-4173-AA69-2327F21F0BC7"), NULL, u"AuthenticationInfo"},
    {81, Guid ("42881C98-A4F3-44B0-A39D-DFA18667D8CD"), NULL, u"HashServiceBinding"},
    {82, Guid ("C5184932-DBA5-46DB-A5BA-CC0BDA9C1435"), NULL, u"Hash"},
    {83, Guid ("E9CA4775-8657-47FC-97E7-7ED65A084324"), NULL, u"HIIFont"},
    {84, Guid ("0FD96974-23AA-4CDC-B9CB-98D17750322A"), NULL, u"HIIString"},
    {85, Guid ("31A6406A-6BDF-4E46-B2A2-EBAA89C40920"), NULL, u"HIIImage"},
    {86, Guid ("EF9FC172-A1B2-4693-B327-6D32FC416042"), NULL, u"HIIDatabase"},
    {87, Guid ("587E72D7-CC50-4F79-8209-CA291FC1A10F"), NULL, u"HIIConfigRouting"},
    {88, Guid ("330D4706-F2A0-4E4F-A369-B66FA8D54385"), NULL, u"HIIConfigAccess"},
    {89, Guid ("B9D4C360-BCFB-4F9B-9298-53C136982258"), NULL, u"HIIFormBrowser2"},
    {90, Guid ("B1EE129E-DA36-4181-91F8-04A4923766A7"), NULL, u"DriverFamilyOverride"},
    {91, Guid ("11B34006-D85B-4D0A-A290-D5A571310EF7"), NULL, u"Pcd"},
    {92, Guid ("F541796D-A62E-4954-A775-9584F61B9CDD"), NULL, u"Tcg"},
    {93, Guid ("6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"), NULL, u"HiiPackageList"},
    {94, Guid ("47C7B223-C42A-11D2-8E57-00A0C969723B"), NULL, u"ShellInterface"},
    {95, Guid ("47C7B221-C42A-11D2-8E57-00A0C969723B"), NULL, u"ShellEnvironment2"},
    {96, Guid ("47C7B221-C42A-11D2-8E57-00A0C969723B"), NULL, u"ShellEnvironment"},
    {97, Guid ("AF6AC311-84C3-11D2-8E3C-00A0C969723B"), NULL, u"DeviceIO"},
    {98, Guid ("982C298B-F4FA-41CB-B838-77AA688FB839"), NULL, u"UGADraw"},
    {99, Guid ("61A4D49E-6F68-4F1B-B922-A86EED0B07A2"), NULL, u"UGAIO"},
    {100, Guid ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), NULL, u"EFISystemPartition"},
    {101, Guid ("024DEE41-33E7-11D3-9D69-0008C781F39F"), NULL, u"LegacyMBR"},
    {102, Guid ("107A772B-D5E1-11D4-9A46-0090273FC14D"), NULL, u"DriverConfiguration"},
    {103, Guid ("BFD7DC1D-24F1-40D9-82E7-2E09BB6B4EBE"), NULL, u"DriverConfiguration2"},
    {104, Guid ("7EE2BD44-3DA0-11D4-9A38-0090273FC14D"), NULL, u"ISAIO"},
    {105, Guid ("64A892DC-5561-4536-92C7-799BFC183355"), NULL, u"ISAACPI"},
    {106, Guid ("09576E92-6D3F-11D2-8E39-00A0C969723B"), NULL, u"FileInfo"},
    {107, Guid ("09576E93-6D3F-11D2-8E39-00A0C969723B"), NULL, u"FileSystemInfo"},
    {108, Guid ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), NULL, u"EFIGlobalVariable"},
    {109, Guid ("EC835DD3-FE0F-617B-A621-B350C3E13388"), NULL, u"Ip6ServiceBinding"},
    {110, Guid ("2C8759D5-5C2D-66EF-925F-B66C101957E2"), NULL, u"Ip6"},
    {111, Guid ("937FE521-95AE-4D1A-8929-48BCD90AD31A"), NULL, u"Ip6Config"},
    {112, Guid ("D9760FF3-3CCA-4267-80F9-7527FAFA4223"), NULL, u"Mtftp6ServiceBinding"},
    {113, Guid ("BF0A78BA-EC29-49CF-A1C9-7AE54EAB6A51"), NULL, u"Mtftp6"},
    {114, Guid ("9FB9A8A1-2F4A-43A6-889C-D0F7B6C47AD5"), NULL, u"Dhcp6ServiceBinding"},
    {115, Guid ("87C8BAD7-0595-4053-8297-DEDE395F5D5B"), NULL, u"Dhcp6"},
    {116, Guid ("66ED4721-3C98-4D3E-81E3-D03DD39A7254"), NULL, u"Udp6ServiceBinding"},
    {117, Guid ("4F948815-B4B9-43CB-8A33-90E060B34955"), NULL, u"Udp6"},
    {118, Guid ("EC20EB79-6C1A-4664-9A0D-D2E4CC16D664"), NULL, u"Tcp6ServiceBinding"},
    {119, Guid ("46E44855-BD60-4AB7-AB0D-A679B9447D77"), NULL, u"Tcp6"},
    {120, Guid ("9E23D768-D2F3-4366-9FC3-3A7ABA864374"), NULL, u"VlanConfig"},
    {121, Guid ("5D9F96DB-E731-4CAA-A00D-72E187CD7762"), NULL, u"Eap"},
    {122, Guid ("BB62E663-625D-40B2-A088-BBE83623A245"), NULL, u"EapManagement"},
    {123, Guid ("0FAAECB1-226E-4782-AACE-7DB9BCBF4DAF"), NULL, u"Ftp4ServiceBinding"},
    {124, Guid ("EB338826-681B-4295-B356-2B364C757B09"), NULL, u"Ftp4"},
    {125, Guid ("CE5E5929-C7A3-4602-AD9E-C9DAF94EBFCF"), NULL, u"IpSecConfig"},
    {126, Guid ("2A534210-9280-41D8-AE79-CADA01A2B127"), NULL, u"DriverHealth"},
    {127, Guid ("15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"), NULL, u"DeferredImageLoad"},
    {128, Guid ("71EE5E94-65B9-45D5-821A-3A4D86CFE6BE"), NULL, u"UserCredential"},
    {129, Guid ("6FD5B00C-D426-4283-9887-6CF5CF1CB1FE"), NULL, u"UserManager"},
    {130, Guid ("1D3DE7F0-0807-424F-AA69-11A54E19A46F"), NULL, u"AtaPassThru"},
    {131, Guid ("86C77A67-0B97-4633-A187-49104D0685C7"), FirmwareManagementProtocolDump, u"FirmwareManagement"},
    {132, Guid ("DFB386F7-E100-43AD-9C9A-ED90D08A5E12"), NULL, u"IpSec"},
    {133, Guid ("A3979E64-ACE8-4DDC-BC07-4D66B8FD0977"), NULL, u"IpSec2"},
    {134, Guid ("EC3A978D-7C4E-48FA-9ABE-6AD91CC8F811"), NULL, u"Kms"},
    {135, Guid ("A77B2472-E282-4E9F-A245-C2C0E27BBCC1"), NULL, u"BlockIo2"},
    {136, Guid ("C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78"), NULL, u"StorageSecurityCommand"},
    {137, Guid ("E98ADB03-B8B9-4AF8-BA20-26E9114CBCE5"), NULL, u"UserCredential2"},
    {138, Guid ("151C8EAE-7F2C-472C-9E54-9828194F6A88"), NULL, u"DiskIO2"},
    {139, Guid ("E5DD1403-D622-C24E-8488-C71B17F5E802"), AdapterInformationProtocolDump, u"AdapterInfo"},
    {140, Guid ("952CB795-FF36-48CF-A249-4DF486D6AB8D"), NULL, u"TlsServiceBinding"},
    {141, Guid ("00CA959F-6CFA-4DB1-95BC-E46C47514390"), NULL, u"Tls"},
    {142, Guid ("1682FE44-BD7A-4407-B7C7-DCA37CA3922D"), NULL, u"TlsConfiguration"},
    {143, Guid ("45BCD98E-59AD-4174-9546-344A07485898"), NULL, u"SupplicantServiceBinding"},
    {144, Guid ("54FCC43E-AA89-4333-9A85-CDEA24051E9E"), NULL, u"Supplicant"},
    {145, Guid ("1B0FB9BF-699D-4FDD-A7C3-2546681BF63B"), NULL, u"WiFi2"},
    {146, Guid ("AB38A0DF-6873-44A9-87E6-D4EB56148449"), NULL, u"RamDisk"},
    {147, Guid ("9E66F251-727C-418C-BFD6-C2B4252818EA"), NULL, u"HiiImageDecoder"},
    {148, Guid ("1A1241E6-8F19-41A9-BC0E-E8EF39E06546"), NULL, u"HiiImageEx"},
    {149, Guid ("716EF0D9-FF83-4F69-81E9-518BD39A8E70"), NULL, u"SdMmcPassThru"},
    {150, Guid ("95A9A93E-A86E-4926-AAEF-9918E772D987"), NULL, u"EraseBlock"},
    {151, Guid ("898890E9-84B2-4F3A-8C58-D8577813E0AC"), NULL, u"BluetoothAttribute"},
    {152, Guid ("5639867A-8C8E-408D-AC2F-4B61BDC0BBBB"), NULL, u"BluetoothAttributeServiceBinding"},
    {153, Guid ("8F76DA58-1F99-4275-A4EC-4756515B1CE8"), NULL, u"BluetoothLeConfig"},
    {154, Guid ("B81BFAB0-0EB3-4CF9-8465-7FA986361664"), NULL, u"UfsDeviceConfig"},
    {155, Guid ("BA23B311-343D-11E6-9185-5820B1D65299"), NULL, u"HttpBootCallback"},
    {156, Guid ("9DA34AE0-EAF9-4BBF-8EC3-FD60226C44BE"), NULL, u"ResetNotification"},
    {157, Guid ("8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"), PartitionInfoProtocolDump, u"PartitionInfo"},
    {158, Guid ("4311EDC0-6054-46D4-9E40-893EA952FCCC"), NULL, u"HiiPopup"},
    {159, Guid ("55648B91-E7D0-4FFE-B186-8C4A5B4C7E8E"), NULL, u"RestEx"},
    {160, Guid ("5DB12509-4550-4347-96B3-73C0FF6E869F"), NULL, u"RedfishDiscover"},
    {161, Guid ("A1E37052-80D9-4E65-A317-3E9A55C43EC9"), NULL, u"IdeControllerInit"},
    {162, Guid ("D432A67F-14DC-484B-B3BB-3F0291849327"), NULL, u"DiskInfo"},
    {163, Guid ("665E3FF6-46CC-11D4-9A38-0090273FC14D"), NULL, u"BdsArch"},
    {164, Guid ("26BACCB1-6F42-11D4-BCE7-0080C73C8881"), NULL, u"CpuArch"},
    {165, Guid ("26BACCB2-6F42-11D4-BCE7-0080C73C8881"), NULL, u"MetronomeArch"},
    {166, Guid ("1DA97072-BDDC-4B30-99F1-72A0B56FFF2A"), NULL, u"MonotonicCounterArch"},
    {167, Guid ("27CFAC87-46CC-11D4-9A38-0090273FC14D"), NULL, u"RealTimeClockArch"},
    {168, Guid ("27CFAC88-46CC-11D4-9A38-0090273FC14D"), NULL, u"ResetArch"},
    {169, Guid ("B7DFB4E1-052F-449F-87BE-9818FC91B733"), NULL, u"RuntimeArch"},
    {170, Guid ("A46423E3-4617-49F1-B9FF-D1BFA9115839"), NULL, u"SecurityArch"},
    {171, Guid ("26BACCB3-6F42-11D4-BCE7-0080C73C8881"), NULL, u"TimerArch"},
    {172, Guid ("6441F818-6362-4E44-B570-7DBA31DD2453"), NULL, u"VariableWriteArch"},
    {173, Guid ("1E5668E2-8481-11D4-BCF1-0080C73C8881"), NULL, u"VariableArch"},
    {174, Guid ("78E4D245-CD4D-4A05-A2BA-4743E86CFCAB"), NULL, u"SecurityPolicy"},
    {175, Guid ("665E3FF5-46CC-11D4-9A38-0090273FC14D"), NULL, u"WatchdogTimerArch"},
    {176, Guid ("D2B2B828-0826-48A7-B3DF-983C006024F0"), NULL, u"SmartCardReader"},
    {177, Guid ("E49D33ED-513D-4634-B698-6F55AA751C1B"), NULL, u"SmbusHc"},
    {178, Guid ("220E73B6-6BDB-4413-8405-B974B108619A"), NULL, u"FirmwareVolume2"},
    {179, Guid ("8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"), NULL, u"FirmwareVolumeBlock"},
    {180, Guid ("5053697E-2CBC-4819-90D9-0580DEEE5754"), NULL, u"CapsuleArch"},
    {181, Guid ("3FDDA605-A76E-4F46-AD29-12F4531B3D08"), NULL, u"MpService"},
    {182, Guid ("CF8034BE-6768-4D8B-B739-7CCE683A9FBE"), NULL, u"PciHostBridgeResourceAllocation"},
    {183, Guid ("07D75280-27D4-4D69-90D0-5643E238B341"), NULL, u"PciPlatform"},
    {184, Guid ("B5B35764-460C-4A06-99FC-77A17C1B5CEB"), NULL, u"PciOverride"},
    {185, Guid ("30CFE3E7-3DE1-4586-BE20-DEABA1B3B793"), NULL, u"PciEnumerationComplete"},
    {186, Guid ("EB23F55A-7863-4AC2-8D3D-956535DE0375"), NULL, u"IncompatiblePciDeviceSupport"},
    {187, Guid ("AA0E8BC1-DABC-46B0-A844-37B8169B2BEA"), NULL, u"PciHotPlugInit"},
    {188, Guid ("19CB87AB-2CB9-4665-8360-DDCF6054F79D"), NULL, u"PciHotPlugRequest"},
    {189, Guid ("03583FF6-CB36-4940-947E-B9B39F4AFAF7"), NULL, u"Smbios"},
    {190, Guid ("E857CAF6-C046-45DC-BE3F-EE0765FBA887"), NULL, u"S3SaveState"},
    {191, Guid ("320AFE62-E593-49CB-A9F1-D4C2F4AF014C"), NULL, u"S3SmmSaveState"},
    {192, Guid ("86212936-0E76-41C8-A03A-2AF2FC1C39E2"), NULL, u"RscHandler"},
    {193, Guid ("2FF29FA7-5E80-4ED9-B380-017D3C554FF4"), NULL, u"SmmRscHandler"},
    {194, Guid ("EB97088E-CFDF-49C6-BE4B-D906A5B20E86"), NULL, u"AcpiSdt"},
    {195, Guid ("215FDD18-BD50-4FEB-890B-58CA0B4739E9"), NULL, u"Sio"},
    {196, Guid ("3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"), NULL, u"SmmCpuIo2"},
    {197, Guid ("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"), NULL, u"SmmBase2"},
    {198, Guid ("C2702B74-800C-4131-8746-8FB5B89CE4AC"), NULL, u"SmmAccess2"},
    {199, Guid ("843DC720-AB1E-42CB-9357-8A0078F3561B"), NULL, u"SmmControl2"},
    {200, Guid ("26EEB3DE-B689-492E-80F0-BE8BD7DA4BA7"), NULL, u"SmmConfig"},
    {201, Guid ("47B7FA8C-F4BD-4AF6-8200-333086F0D2C8"), NULL, u"SmmReadyToLock"},
    {202, Guid ("60FF8964-E906-41D0-AFED-F241E974E08E"), NULL, u"DxeSmmReadyToLock"},
    {203, Guid ("C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"), NULL, u"SmmCommunication"},
    {204, Guid ("6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"), NULL, u"SmmStatusCode"},
    {205, Guid ("EB346B97-975F-4A9F-8B22-F8E92BB3D569"), NULL, u"SmmCpu"},
    {206, Guid ("8BC1714D-FFCB-41C3-89DC-6C74D06D98EA"), NULL, u"SmmPCIRootBridgeIO"},
    {207, Guid ("18A3C6DC-5EEA-48C8-A1C1-B53389F98999"), NULL, u"SmmSwDispatch2"},
    {208, Guid ("456D2859-A84B-4E47-A2EE-3276D886997D"), NULL, u"SmmSxDispatch2"},
    {209, Guid ("4CEC368E-8E8E-4D71-8BE1-958C45FC8A53"), NULL, u"SmmPeriodicTimerDispatch2"},
    {210, Guid ("EE9B8D90-C5A6-40A2-BDE2-52558D33CCA1"), NULL, u"SmmUsbDispatch2"},
    {211, Guid ("25566B03-B577-4CBF-958C-ED663EA24380"), NULL, u"SmmGpiDispatch2"},
    {212, Guid ("7300C4A1-43F2-4017-A51B-C81A7F40585B"), NULL, u"SmmStandbyButtonDispatch2"},
    {213, Guid ("1B1183FA-1823-46A7-8872-9C578755409D"), NULL, u"SmmPowerButtonDispatch2"},
    {214, Guid ("58DC368D-7BFA-4E77-ABBC-0E29418DF930"), NULL, u"SmmIoTrapDispatch2"},
    {215, Guid ("13A3F0F6-264A-3EF0-F2E0-DEC512342F34"), NULL, u"Pcd"},
    {216, Guid ("8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"), NULL, u"FirmwareVolumeBlock2"},
    {217, Guid ("AD61F191-AE5F-4C0E-B9FA-E869D288C64F"), NULL, u"CpuIo2"},
    {218, Guid ("70101EAF-0085-440C-B356-8EE36FEF24F0"), NULL, u"LegacyRegion2"},
    {219, Guid ("94AB2F58-1438-4EF1-9152-18941A3A0E68"), NULL, u"Security2Arch"},
    {220, Guid ("24E70042-D5C5-4260-8C39-0AD3AA32E93D"), NULL, u"SmmEndOfDxe"},
    {221, Guid ("BCDAF080-1BDE-4E22-AE6A-43541E128EC4"), NULL, u"IsaHc"},
    {222, Guid ("FAD7933A-6C21-4234-A434-0A8A0D2B0781"), NULL, u"IsaHcServiceBinding"},
    {223, Guid ("B91978DF-9FC1-427D-BB05-4C828455CA27"), NULL, u"SioControl"},
    {224, Guid ("FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"), NULL, u"GetPcdInfo"},
    {225, Guid ("CD72881F-45B5-4FEB-98C8-313DA8117462"), NULL, u"I2cMaster"},
    {226, Guid ("B60A3E6B-18C4-46E5-A29A-C9A10665A28E"), NULL, u"I2cIo"},
    {227, Guid ("DA8CD7C4-1C00-49E2-803E-5214E701894C"), NULL, u"I2cEnumerate"},
    {228, Guid ("A5AAB9E3-C727-48CD-8BBF-427233854948"), NULL, u"I2cHost"},
    {229, Guid ("55B71FB5-17C6-410E-B5BD-5FA2E3D4466B"), NULL, u"I2cBusConfigurationManagement"},
    {230, Guid ("607F766C-7455-42BE-930B-E4D76DB2720F"), NULL, u"Tcg2"},
    {231, Guid ("AFBFDE41-2E6E-4262-BA65-62B9236E5495"), NULL, u"Timestamp"},
    {232, Guid ("3152BCA5-EADE-433D-862E-C01CDC291F44"), NULL, u"Rng"},
    {233, Guid ("52C78312-8EDC-4233-98F2-1A1AA5E388A5"), NULL, u"NvmExpressPassThru"},
    {234, Guid ("DA836F8D-217F-4CA0-99C2-1CA4E16077EA"), NULL, u"Hash2ServiceBinding"},
    {235, Guid ("55B1D734-C5E1-49DB-9647-B16AFB0E305B"), NULL, u"Hash2"},
    {236, Guid ("A00490BA-3F1A-4B4C-AB90-4FA99726A1E8"), NULL, u"BlockIoCrypto"},
    {237, Guid ("2A4D1ADF-21DC-4B81-A42F-8B8EE2380060"), NULL, u"SmartCardReader"},
    {238, Guid ("D317F29B-A325-4712-9BF1-C61954DC198C"), NULL, u"SmartCardEdge"},
    {239, Guid ("32D2963A-FE5D-4F30-B633-6E5DC55803CC"), NULL, u"UsbFunctionIo"},
    {240, Guid ("B3930571-BEBA-4FC5-9203-9427242E6A43"), NULL, u"BluetoothHc"},
    {241, Guid ("388278D3-7B85-42F0-ABA9-FB4BFD69F5AB"), NULL, u"BluetoothIoServiceBinding"},
    {242, Guid ("467313DE-4E30-43F1-943E-323F89845DB5"), NULL, u"BluetoothIo"},
    {243, Guid ("62960CF3-40FF-4263-A77C-DFDEBD191B4B"), NULL, u"BluetoothConfig"},
    {244, Guid ("B3F79D9A-436C-DC11-B052-CD85DF524CE6"), NULL, u"RegularExpression"},
    {245, Guid ("FEDF8E0C-E147-11E3-9903-B8E8562CBAFA"), NULL, u"BootManagerPolicy"},
    {246, Guid ("0A8BADD5-03B8-4D19-B128-7B8F0EDAA596"), NULL, u"ConfigKeywordHandler"},
    {247, Guid ("0DA55BC9-45F8-4BB4-8719-5224F18A4D45"), NULL, u"WiFi"},
    {248, Guid ("5E93C847-456D-40B3-A6B4-78B0C9CF7F20"), NULL, u"EapManagement2"},
    {249, Guid ("E5B58DBB-7688-44B4-97BF-5F1D4B7CC8DB"), NULL, u"EapConfiguration"},
    {250, Guid ("47889FB2-D671-4FAB-A0CA-DF0E44DF70D6"), NULL, u"Pkcs7Verify"},
    {251, Guid ("B625B186-E063-44F7-8905-6A74DC6F52B4"), NULL, u"Dns4ServiceBinding"},
    {252, Guid ("AE3D28CC-E05B-4FA1-A011-7EB55A3F1401"), NULL, u"Dns4"},
    {253, Guid ("7F1647C8-B76E-44B2-A565-F70FF19CD19E"), NULL, u"Dns6ServiceBinding"},
    {254, Guid ("CA37BC1F-A327-4AE9-828A-8C40D8506A17"), NULL, u"Dns6"},
    {255, Guid ("BDC8E6AF-D9BC-4379-A72A-E0C4E75DAE1C"), NULL, u"HttpServiceBinding"},
    {256, Guid ("7A59B29B-910B-4171-8242-A85A0DF25B5B"), NULL, u"Http"},
    {257, Guid ("3E35C163-4074-45DD-431E-23989DD86B32"), NULL, u"HttpUtilities"},
    {258, Guid ("0DB48A36-4E54-EA9C-9B09-1EA5BE3A660B"), NULL, u"Rest"},
    {259, Guid ("24E70042-D5C5-4260-8C39-0AD3AA32E93D"), NULL, u"MmEndOfDxe"},
    {260, Guid ("58DC368D-7BFA-4E77-ABBC-0E29418DF930"), NULL, u"MmIoTrapDispatch"},
    {261, Guid ("1B1183FA-1823-46A7-8872-9C578755409D"), NULL, u"MmPowerButtonDispatch"},
    {262, Guid ("7300C4A1-43F2-4017-A51B-C81A7F40585B"), NULL, u"MmStandbyButtonDispatch"},
    {263, Guid ("25566B03-B577-4CBF-958C-ED663EA24380"), NULL, u"MmGpiDispatch"},
    {264, Guid ("EE9B8D90-C5A6-40A2-BDE2-52558D33CCA1"), NULL, u"MmUsbDispatch"},
    {265, Guid ("4CEC368E-8E8E-4D71-8BE1-958C45FC8A53"), NULL, u"MmPeriodicTimerDispatch"},
    {266, Guid ("456D2859-A84B-4E47-A2EE-3276D886997D"), NULL, u"MmSxDispatch"},
    {267, Guid ("18A3C6DC-5EEA-48C8-A1C1-B53389F98999"), NULL, u"MmSwDispatch"},
    {268, Guid ("8BC1714D-FFCB-41C3-89DC-6C74D06D98EA"), NULL, u"MmPciRootBridgeIo"},
    {269, Guid ("EB346B97-975F-4A9F-8B22-F8E92BB3D569"), NULL, u"MmCpu"},
    {270, Guid ("6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"), NULL, u"MmStatusCode"},
    {271, Guid ("60FF8964-E906-41D0-AFED-F241E974E08E"), NULL, u"DxeMmReadyToLock"},
    {272, Guid ("26EEB3DE-B689-492E-80F0-BE8BD7DA4BA7"), NULL, u"MmConfiguration"},
    {273, Guid ("47B7FA8C-F4BD-4AF6-8200-333086F0D2C8"), NULL, u"MmReadyToLock"},
    {274, Guid ("843DC720-AB1E-42CB-9357-8A0078F3561B"), NULL, u"MmControl"},
    {275, Guid ("C2702B74-800C-4131-8746-8FB5B89CE4AC"), NULL, u"MmAccess"},
    {276, Guid ("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"), NULL, u"MmBase"},
    {277, Guid ("3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"), NULL, u"MmCpuIo"},
    {278, Guid ("2FF29FA7-5E80-4ED9-B380-017D3C554FF4"), NULL, u"MmRscHandler"},
    {279, Guid ("C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"), NULL, u"MmCommunication"},
    {280, Guid ("752F3136-4E16-4FDC-A22A-E5F46812F4CA"), NULL, u"ShellParameters"},
    {281, Guid ("6302D008-7F9B-4F30-87AC-60C9FEF5DA4E"), NULL, u"Shell"},
    {282, Guid ("3C7200E9-005F-4EA4-87DE-A3DFAC8A27C3"), NULL, u"ShellDynamicCommand"},
    {283, Guid ("5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"), NULL, u"GetPcdInfoProtocol"},
    {0, {}, NULL, NULL},
};

// Turns a package string id into a table index, with no search. The pointer returned is to a
// literal held by the table, so it stays valid for as long as the image is loaded and must not be
// freed or written through. Ids outside 1 to 283 give NULL, which a caller has to test for. Rows
// that share a GUID keep separate ids and names here: 95 gives ShellEnvironment2 and 96 gives
// ShellEnvironment, though a look-up by GUID reaches only the first.
const CHAR16 *ProtocolNameText (EFI_STRING_ID StringId) {
  // The lower bound keeps out 0, the id of a table's end row, for which StringId - 1 would index
  // in front of the array. Id 1 maps to index 0, HostThunk, and id 3 to index 2, HostSerialPort.
  // The zero row at index 3 cannot be reached.
  if (StringId >= 1 && StringId <= EMULATOR_PROTOCOL_NAME_TABLE_ROWS) {
    return EmulatorProtocolNameTable[StringId - 1].Name;
  }
  // Ids 1 to 3 have already returned, but the lower bound still has work to do: 0 also falls
  // through the first test, and without the bound it would pass the upper one and give index -4.
  // The upper bound is 3 + 280 = 283, the last named row, so the end row's NULL name is not
  // reached by its index.
  if (StringId > EMULATOR_PROTOCOL_NAME_TABLE_ROWS &&
      StringId <= EMULATOR_PROTOCOL_NAME_TABLE_ROWS + PROTOCOL_NAME_TABLE_ROWS) {
    // Two offsets come off: 1 because ids start at one, and 3 for the emulator rows numbered in
    // front. Id 4 gives index 0, LoadedImage; id 100 gives index 96, EFISystemPartition; id 283
    // gives index 279, GetPcdInfoProtocol. Another emulator row would shift this whole range, so
    // the StringId values written in ProtocolNameTable would have to rise together with
    // EMULATOR_PROTOCOL_NAME_TABLE_ROWS.
    return ProtocolNameTable[StringId - 1 - EMULATOR_PROTOCOL_NAME_TABLE_ROWS].Name;
  }
  return NULL;
}

// Works in three steps: it fills a temporary row list from pool, has StringPackageArrayBuild
// encode it, and frees the list. Nothing is cached, so each call builds another package, which
// then belongs to the caller. NULL comes back when the list cannot be allocated, and the encoder's
// own result is passed on without a look, so the caller has to check before registering it.
UINT8 *ProtocolNamePackageBuild (VOID) {
  // With the present constants this is 283. It is also the highest id, because ids start at 1 and
  // run on without a gap from the emulator rows into the others. Taking it from the two row
  // constants lets a changed table size carry over without an edit here.
  const UINTN Count = EMULATOR_PROTOCOL_NAME_TABLE_ROWS + PROTOCOL_NAME_TABLE_ROWS;
  // There is one row more than there are names, 284 at present. The zeroed allocation leaves that
  // last row with Id 0 and a null Text, and the loop below does not touch it. It has to be there
  // because StringPackageArrayBuild gets the pointer without a count, so only the contents of the
  // list can tell it where to stop. Allocating just Count rows, or memory that is not cleared,
  // would take that end away.
  SHELL_STRING_ROW *Rows = (SHELL_STRING_ROW *) PoolAllocZeroed ((Count + 1) * sizeof (SHELL_STRING_ROW));
  // Nothing has been acquired yet, so there is nothing to undo. Returning here keeps the first
  // store in the loop from going through a null pointer.
  if (Rows == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The ids must match the StringId values stored in the tables, since a look-up goes from a
    // row's StringId to the package's text. Index 0 gets 1, index 3 gets 4, the first row of
    // ProtocolNameTable, and index 282 gets 283. The cast narrows to the 16-bit id type, and 283
    // is far below its limit of 65535.
    Rows[Index].Id = (EFI_STRING_ID) (Index + 1);
    // Only the pointer is stored; the characters stay in the table's literal. Going through
    // ProtocolNameText instead of the two arrays gives the package and that function the same
    // numbering, so they cannot disagree about an id. Index + 1 stays within 1 to 283 and each of
    // those rows has a name, so no Text before the end row is NULL. A table filled with fewer rows
    // than its constant says would break that.
    Rows[Index].Text = ProtocolNameText ((EFI_STRING_ID) (Index + 1));
  }
  // The list has to be complete before this call and must stay allocated until it returns. All
  // names go in under the one tag "en-US", so that is the language a look-up through the package
  // has to ask for, as the tests do.
  UINT8 *Package = StringPackageArrayBuild (Rows, "en-US");
  // The list is freed whether or not a package was built, so a failed build does not leak it. Only
  // the row array goes; the names it pointed to are literals in the tables. Freeing it here relies
  // on the package holding its own data and no pointer into the list.
  PoolFree (Rows);
  return Package;
}
