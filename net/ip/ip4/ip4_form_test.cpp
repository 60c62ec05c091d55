// The IPv4 configuration form: address texts, the DNS field bounded both
// ways, and the form's answers and saves through configuration routing on
// a started driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "net/ip/ip4/ip4_form.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/hii/browser.h"
#include "platform/hii/hii.h"
#include "platform/hii/ifr_dump.h"
#include "protocol/form_display_engine.h"
#include "platform/net/arp.h"
#include "platform/net/nic.h"

namespace {

// One text with the status its parse should give. Refused rows leave A to D out, so they are zero
// and are not compared.
struct TextRow {
  const char16_t *Text;
  EFI_STATUS Status;
  uint8_t A, B, C, D;
};

TEST (Ip4FormText, AddressesParseAsDottedDecimal) {
  const TextRow Rows[] = {
    // accepted
    {u"192.168.1.10", EFI_SUCCESS, 192, 168, 1, 10},
    {u"192.168.1.10.", EFI_SUCCESS, 192, 168, 1, 10},  // a dot after the fourth field
    {u"0.0.0.0", EFI_SUCCESS, 0, 0, 0, 0},
    {u"...", EFI_SUCCESS, 0, 0, 0, 0},  // empty fields read as 0
    {u"255.255.255.255", EFI_SUCCESS, 255, 255, 255, 255},
    // refused
    {u"192.168.1", EFI_INVALID_PARAMETER},
    {u"192.168.1.256", EFI_INVALID_PARAMETER},
    {u"1.2.3.4.5", EFI_INVALID_PARAMETER},
    {u"1.2.3.4..", EFI_INVALID_PARAMETER},
    {u"1.2.3.x", EFI_INVALID_PARAMETER},
    {u"1.2.3.4 ", EFI_INVALID_PARAMETER},
    {u"99999999999.1.1.1", EFI_INVALID_PARAMETER},
    {u"", EFI_INVALID_PARAMETER},
  };
  for (const TextRow &R : Rows) {
    SCOPED_TRACE (testing::PrintToString (std::u16string (R.Text)));
    EFI_IPv4_ADDRESS Address{};
    ASSERT_EQ (Ip4TextToAddress ((const CHAR16 *) R.Text, &Address), R.Status);
    if (R.Status == EFI_SUCCESS) {
      EXPECT_EQ (Address.Addr[0], R.A);
      EXPECT_EQ (Address.Addr[1], R.B);
      EXPECT_EQ (Address.Addr[2], R.C);
      EXPECT_EQ (Address.Addr[3], R.D);
    }
  }
  EFI_IPv4_ADDRESS Mask = {{255, 255, 255, 0}};
  // Three bytes of eight one bits each give 3 * 8 = 24.
  EXPECT_EQ (Ip4MaskPrefixLength (&Mask), 24u);
  Mask = {{255, 0, 255, 0}};
  // The one bits resume after a zero byte, so the mask is not contiguous and its 8 leading ones do
  // not count. A result of 0 therefore does not by itself tell a mask with a hole from 0.0.0.0.
  EXPECT_EQ (Ip4MaskPrefixLength (&Mask), 0u);
  // Sixteen characters are an exact fit for the widest address below, with its terminator in the
  // last place.
  CHAR16 Text[IP4_STR_MAX_SIZE];
  EFI_IPv4_ADDRESS Widest = {{255, 255, 255, 255}};
  Ip4AddressToText (&Widest, Text);
  EXPECT_EQ (std::u16string (Text), u"255.255.255.255");
}

TEST (Ip4FormText, ListsSplitOnSpacesAndStayInsideTheirField) {
  EFI_IPv4_ADDRESS *List = nullptr;
  // Starts at a value no call below should give, so a count that was never written would show.
  UINT32 Count = 7;
  // The doubled space separates like a single one and adds no empty entry.
  ASSERT_EQ (Ip4TextToAddressList (u"192.0.2.1  192.0.2.2", 255, &List, &Count), EFI_SUCCESS);
  EXPECT_EQ (Count, 2u);
  EXPECT_EQ (List[1].Addr[3], 2);
  // The list is the caller's to free after a successful parse. The pointer is stale from here
  // until the next call sets it.
  PoolFree (List);
  // An empty text is a valid list of no addresses: it succeeds with a null list, so there is
  // nothing to free.
  ASSERT_EQ (Ip4TextToAddressList (u"", 255, &List, &Count), EFI_SUCCESS);
  EXPECT_EQ (Count, 0u);
  EXPECT_EQ (List, nullptr);
  // One bad entry refuses the whole list. The good address before it is not handed back, and both
  // outputs are reset just as for an empty text.
  EXPECT_EQ (Ip4TextToAddressList (u"192.0.2.1 x", 255, &List, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Count, 0u);
  EXPECT_EQ (List, nullptr);
  // A field filled to its last character without a terminator is read no
  // further than the field.
  std::vector<CHAR16> Full (255, u'1');
  Full.push_back (u'.');  // past the field: never read
  ASSERT_EQ (Ip4TextToAddressList (Full.data (), 255, &List, &Count), EFI_INVALID_PARAMETER);
  std::u16string Fits;
  while (Fits.size () + 8 <= 255) Fits += u"1.2.3.4 ";
  // The loop stops at 31 * 8 = 248 characters, and seven spaces pad the text to exactly 255. The
  // string's own terminator then lies just past the field, so the parse must end by its character
  // limit.
  Fits.resize (255, u' ');
  ASSERT_EQ (Ip4TextToAddressList ((const CHAR16 *) Fits.data (), 255, &List, &Count), EFI_SUCCESS);
  // A 32nd address with its space would need 32 * 8 = 256 characters, one more than the field has.
  EXPECT_EQ (Count, 31u);
  PoolFree (List);
}

TEST (Ip4FormText, TheDnsTextHoldsWholeAddressesAndItsTerminator) {
  std::vector<EFI_IPv4_ADDRESS> Servers (63, EFI_IPv4_ADDRESS{{100, 100, 100, 100}});
  // Eight guard characters follow the field, so a write past its end would overwrite a '#'.
  std::vector<CHAR16> Text (IP4_DNS_TEXT_MAX + 8, u'#');
  Ip4DnsListToText (Servers.data (), Servers.size (), Text.data (), IP4_DNS_TEXT_MAX);
  // Built from a bare pointer, so its length is set by the terminator that the call wrote.
  std::u16string Written (Text.data ());
  EXPECT_LT (Written.size (), (size_t) IP4_DNS_TEXT_MAX);
  // Every address after the first costs 16 characters with its separator, so fifteen take 239. A
  // sixteenth would bring the text to 255 and leave no place for the terminator.
  EXPECT_EQ (Written.size (), 15u * 16 - 1);  // fifteen whole addresses
  EXPECT_EQ (Written.substr (Written.size () - 15), u"100.100.100.100");
  EXPECT_EQ (Text[IP4_DNS_TEXT_MAX], u'#') << "nothing written past the field";
}

std::vector<std::u16string> gPopUps;
// Stands in for the pop-up that waits for a key, which would stall a test run. The message is
// copied, so it need not outlive the call.
VOID RecordPopUp (const CHAR16 *Message) { gPopUps.push_back (Message); }

// Starts the driver on an emulated NIC for each test and reaches the form through the driver's own
// records. Stopping the driver afterwards must return the pool to where it was.
class Ip4Form : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    hii::Reset ();
    HiiLibraryStart ();
    platform::Nic::Config Setup;
    Nic = &platform::AddNic (*Fw, Setup);
    platform::AddArp (*Fw, *Nic);
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    gIp4DriverBinding.ImageHandle = Fw->HostImage;
    gIp4DriverBinding.DriverBindingHandle = Fw->HostImage;
    gPopUps.clear ();
    gIp4FormPopUp = RecordPopUp;
    // Counted after the shared libraries are up and just before the driver starts, so the
    // comparison in TearDown covers the driver and the test body but not the setup above.
    Baseline = netlib_test::LivePoolBlocks ();
    ASSERT_EQ (gIp4DriverBinding.Start (&gIp4DriverBinding, Nic->Handle, nullptr), EFI_SUCCESS);
    ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &Config2),
               EFI_SUCCESS);
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding),
               EFI_SUCCESS);
    // The service binding found on the NIC's handle is embedded in the driver's service record,
    // and the form hangs off that record's configuration state.
    Form = IP4_SERVICE_FROM_BINDING (Binding)->Config2.Form;
    // A fatal failure here skips the test body, so tests may use Form without checking it.
    ASSERT_NE (Form, nullptr);
  }
  void TearDown () override {
    EXPECT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, Nic->Handle, 0, nullptr), EFI_SUCCESS);
    // Counted after the stop, so the form and its configuration must be freed by then. A test that
    // keeps a string or list it was given fails here too.
    EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
  }
  // The form's answers, as the browser would read them back.
  IP4_CONFIG2_IFR_NVDATA Extract () {
    // Zeroed first, so a field that the answer does not fill reads as empty.
    IP4_CONFIG2_IFR_NVDATA Data{};
    EFI_STRING Progress = nullptr, Results = nullptr;
    // A null request asks for the whole store instead of named parts of it. The answer string
    // comes back allocated and is freed below once it is decoded.
    EXPECT_EQ (Form->ConfigAccess.ExtractConfig (&Form->ConfigAccess, nullptr, &Progress, &Results), EFI_SUCCESS);
    // The EXPECT above does not end the function, so a missing answer has to be caught before it
    // is decoded.
    if (Results == nullptr) return Data;
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
    UINTN Size = sizeof (Data);
    EXPECT_EQ (Routing->ConfigToBlock (Routing, Results, (UINT8 *) &Data, &Size, &Progress), EFI_SUCCESS);
    PoolFree (Results);
    return Data;
  }
  // Saves a block through RouteConfig, as the browser does.
  EFI_STATUS Route (const IP4_CONFIG2_IFR_NVDATA &Data) {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
    EFI_STRING Header = HiiConfigHdrBuild (&gIp4Config2NvDataGuid, u"IP4_CONFIG2_IFR_NVDATA", Form->ChildHandle);
    // WIDTH is hexadecimal: 0x260 is 608, the size the header asserts for the block. If the
    // structure changes size, this text must change with it.
    std::u16string Request = std::u16string (Header) + u"&OFFSET=0&WIDTH=0260";
    PoolFree (Header);
    EFI_STRING Config = nullptr, Progress = nullptr;
    EXPECT_EQ (Routing->BlockToConfig (Routing, (EFI_STRING) Request.c_str (), (const UINT8 *) &Data, sizeof (Data),
                                       &Config, &Progress),
               EFI_SUCCESS);
    // The status is returned, not asserted, because callers also save blocks that the form must
    // refuse.
    EFI_STATUS Status = Form->ConfigAccess.RouteConfig (&Form->ConfigAccess, Config, &Progress);
    PoolFree (Config);
    return Status;
  }
  // Copies the characters without a terminator, so the text ends at whatever zero the field
  // already holds after it. There is no bounds check: Text must be shorter than the field.
  static void Put (CHAR16 *Field, const std::u16string &Text) {
    for (size_t I = 0; I < Text.size (); I++) Field[I] = Text[I];
  }

  dxe::Firmware *Fw = nullptr;
  platform::Nic *Nic = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  IP4_FORM_CALLBACK *Form = nullptr;
  long Baseline = 0;
};

TEST_F (Ip4Form, AnswersComeFromTheConfigurationAndTheDnsFieldStaysBounded) {
  IP4_CONFIG2_IFR_NVDATA Data = Extract ();
  EXPECT_EQ (Data.Configured, 0) << "no address yet: nothing more is filled";
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{192, 0, 2, 1}}, {{255, 255, 255, 0}}};
  ASSERT_EQ (Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Gateway = {{192, 0, 2, 254}};
  ASSERT_EQ (Config2->SetData (Config2, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway), EFI_SUCCESS);
  // More servers than the 255 characters hold (a DHCP reply may carry 63).
  std::vector<EFI_IPv4_ADDRESS> Dns (63, EFI_IPv4_ADDRESS{{198, 51, 100, 200}});
  // The size is in bytes: 63 servers of 4 bytes are 252.
  ASSERT_EQ (Config2->SetData (Config2, Ip4Config2DataTypeDnsServer, Dns.size () * 4, Dns.data ()), EFI_SUCCESS);
  Data = Extract ();
  EXPECT_EQ (Data.Configured, 1);
  EXPECT_EQ (Data.DhcpEnabled, 0);
  EXPECT_EQ (std::u16string (Data.StationAddress), u"192.0.2.1");
  EXPECT_EQ (std::u16string (Data.SubnetMask), u"255.255.255.0");
  EXPECT_EQ (std::u16string (Data.GatewayAddress), u"192.0.2.254");
  size_t Length = 0;
  while (Length < IP4_DNS_TEXT_MAX && Data.DnsAddress[Length] != 0) Length++;
  EXPECT_LT (Length, (size_t) IP4_DNS_TEXT_MAX) << "the DNS text ends in its terminator";
  // Seventeen addresses and sixteen spaces make 17 * 14 + 16 = 254 characters, and the terminator
  // takes the 255th place.
  EXPECT_EQ (Length, 17u * 15 - 1);  // seventeen 14-character addresses: the field is full
}

TEST_F (Ip4Form, SavingWritesThroughTheConfigurationAndChecksFirst) {
  IP4_CONFIG2_IFR_NVDATA Data{};
  Data.Configured = 1;
  Put (Data.StationAddress, u"192.0.2.9");
  Put (Data.SubnetMask, u"255.255.255.0");
  Put (Data.GatewayAddress, u"192.0.2.254");
  // The double space checks that the list splitting also holds on the way through a save.
  Put (Data.DnsAddress, u"192.0.2.53  192.0.2.54");
  ASSERT_EQ (Route (Data), EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
  UINTN Size = sizeof (Manual);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeManualAddress, &Size, &Manual), EFI_SUCCESS);
  EXPECT_EQ (Manual.Address.Addr[3], 9);
  EFI_IPv4_ADDRESS Servers[4];
  // GetData takes the room in the buffer and gives back the bytes used, so Size is set anew before
  // each call.
  Size = sizeof (Servers);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeDnsServer, &Size, Servers), EFI_SUCCESS);
  // Two servers of 4 bytes each, although the buffer has room for four.
  EXPECT_EQ (Size, 8u);
  EXPECT_TRUE (gPopUps.empty ());

  // A mask with a hole is refused with its message and changes nothing.
  IP4_CONFIG2_IFR_NVDATA Bad = Data;
  Put (Bad.SubnetMask, u"255.0.255.0");
  EXPECT_EQ (Route (Bad), EFI_INVALID_PARAMETER);
  ASSERT_EQ (gPopUps.size (), 1u);
  EXPECT_EQ (gPopUps[0], u"Invalid Subnet Mask!");
  Bad = Data;
  // Both entries parse as addresses. The list is refused for the value of the second one.
  Put (Bad.DnsAddress, u"192.0.2.53 255.255.255.255");
  EXPECT_EQ (Route (Bad), EFI_INVALID_PARAMETER);
  // The recorder is not cleared between the saves of this test, so the newest message is the one
  // to look at.
  EXPECT_EQ (gPopUps.back (), u"Invalid Dns Server!");
  // A DNS field filled to its end without a terminator is read no further.
  Bad = Data;
  for (CHAR16 &C : Bad.DnsAddress) C = u'7';
  // A list that cannot be parsed does not stop a save, unlike the list above, which parses but
  // holds an address that is refused.
  EXPECT_EQ (Route (Bad), EFI_SUCCESS) << "an unreadable list is shown and taken as empty";
  // Not configured: nothing happens.
  IP4_CONFIG2_IFR_NVDATA Off{};
  Put (Off.StationAddress, u"10.9.9.9");
  EXPECT_EQ (Route (Off), EFI_SUCCESS);
  Size = sizeof (Manual);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeManualAddress, &Size, &Manual), EFI_SUCCESS);
  EXPECT_EQ (Manual.Address.Addr[3], 9);
  // The policy switch through the form.
  IP4_CONFIG2_IFR_NVDATA Dhcp{};
  // The address texts stay empty. An empty text is no valid address, so this save passes because
  // the static address checks do not apply under DHCP.
  Dhcp.Configured = 1;
  Dhcp.DhcpEnabled = 1;
  ASSERT_EQ (Route (Dhcp), EFI_SUCCESS);
  UINT32 Policy = 0;
  Size = sizeof (Policy);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ (Policy, (UINT32) Ip4Config2PolicyDhcp);
}

TEST_F (Ip4Form, ThePackageCarriesTheHelpWithTheMacAndRequestsForOtherStoresAreRefused) {
  // String 3 of the form's package is its help text. The fetched copy is the caller's to free.
  EFI_STRING Help = HiiStringFetch (Form->HiiHandle, 3, nullptr);
  ASSERT_NE (Help, nullptr);
  // The MAC is part of the string itself, written as twelve hex digits without separators, so the
  // text differs from NIC to NIC.
  EXPECT_EQ (std::u16string (Help), u"Configure network parameters. (MAC:001B2C3D4E5F)");
  PoolFree (Help);
  EFI_STRING Progress = nullptr, Results = nullptr;
  // The handle is the form's own. The GUID and the store name are what differ, so a match on the
  // handle alone must not be enough.
  EFI_STRING Other = HiiConfigHdrBuild (&gEfiIp4Config2ProtocolGuid, u"Other", Form->ChildHandle);
  EXPECT_EQ (Form->ConfigAccess.ExtractConfig (&Form->ConfigAccess, Other, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ (Form->ConfigAccess.RouteConfig (&Form->ConfigAccess, Other, &Progress), EFI_NOT_FOUND);
  PoolFree (Other);
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  // The save question is answered on the CHANGED action, not on CHANGING. The value is null here,
  // so the action has to be turned down before the value is read.
  EXPECT_EQ (Form->ConfigAccess.Callback (&Form->ConfigAccess, EFI_BROWSER_ACTION_CHANGING, IP4_KEY_SAVE, 0, nullptr,
                                          &Request),
             EFI_UNSUPPORTED);
}


// The form set's class and subclass ride in extension opcodes right after
// the form set opcode.
TEST_F (Ip4Form, TheFormSetCarriesItsClassAndSubclass) {
  hii::PackageList *List = hii::Current ().Lookup (Form->HiiHandle);
  ASSERT_NE (List, nullptr);
  const hii::Package *Forms = nullptr;
  for (const hii::Package &P : List->Packages) {
    if (P.Type == EFI_HII_PACKAGE_FORMS) Forms = &P;
  }
  ASSERT_NE (Forms, nullptr);
  hii::IfrListing Listing = hii::DisassembleFormsPackage (Forms->Bytes.data (), Forms->Bytes.size ());
  ASSERT_TRUE (Listing.Ok) << Listing.Error << "\n" << Listing.Text ();
  // The form set opcode and the two extension opcodes are read by position below, so there must be
  // at least three.
  ASSERT_GE (Listing.Ops.size (), 3u);
  EXPECT_EQ (Listing.Ops[0].Name, "FORM_SET");
  // Each row is the extension opcode followed by a 16-bit value with its low byte first: class 4,
  // then subclass 3.
  const uint8_t Expected[2][3] = {{EFI_IFR_EXTEND_OP_CLASS, 0x04, 0x00}, {EFI_IFR_EXTEND_OP_SUBCLASS, 0x03, 0x00}};
  for (int Index = 0; Index < 2; Index++) {
    const hii::IfrOp &Op = Listing.Ops[1 + Index];
    EXPECT_EQ (Op.Name, "GUID");
    ASSERT_EQ (Op.Length, sizeof (EFI_IFR_GUID_CLASS));
    // The listing counts offsets from the end of the package header, while Bytes starts at the
    // header, so its size is added back.
    const uint8_t *Bytes = Forms->Bytes.data () + sizeof (EFI_HII_PACKAGE_HEADER) + Op.Offset;
    EXPECT_EQ (memcmp (Bytes + 2, &gEfiIfrTianoGuid, sizeof (EFI_GUID)), 0);
    // The 2-byte opcode header and the 16-byte GUID put the extension opcode at 18. Three bytes
    // from there reach the end of the 21-byte structure.
    EXPECT_EQ (memcmp (Bytes + 18, Expected[Index], 3), 0);
  }
}

// ---- the callbacks under a live browser session ----------------------------

// A display engine that plays one question and text per round, then
// leaves the form set.
struct PLAYED_STEP {
  UINT16 Question;
  const char16_t *Text;  // none for the action
};
std::vector<PLAYED_STEP> gSteps;
// The next step to play. Play resets it, and PlayStep advances it once per round.
size_t gStep = 0;

// Finds the displayed statement that carries the question id, or returns null when the form does
// not show it. The list is circular, so the walk ends on coming back to its head.
FORM_DISPLAY_ENGINE_STATEMENT *FindQuestion (FORM_DISPLAY_ENGINE_FORM *FormData, UINT16 Question) {
  for (LIST_ENTRY *Node = FormData->StatementListHead.ForwardLink; Node != &FormData->StatementListHead;
       Node = Node->ForwardLink) {
    FORM_DISPLAY_ENGINE_STATEMENT *S = FORM_DISPLAY_ENGINE_STATEMENT_FROM_LINK (Node);
    // Not every statement is a question. The length check keeps the read of the question header
    // inside the opcode.
    if ((S->OpCode->Length >= sizeof (EFI_IFR_OP_HEADER) + sizeof (EFI_IFR_QUESTION_HEADER)) &&
        (((EFI_IFR_QUESTION_HEADER *) (S->OpCode + 1))->QuestionId == Question)) {
      return S;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI PlayStep (FORM_DISPLAY_ENGINE_FORM *FormData, USER_INPUT *In) {
  *In = {};
  // With no steps left it answers with an exit, which is what ends the session and lets SendForm
  // return.
  if (gStep >= gSteps.size ()) {
    In->Action = BROWSER_ACTION_EXIT;
    return EFI_SUCCESS;
  }
  const PLAYED_STEP &Step = gSteps[gStep++];
  In->SelectedStatement = FindQuestion (FormData, Step.Question);
  if (In->SelectedStatement == nullptr) {
    // A non-fatal failure, because a fatal assertion cannot be used in a function that returns a
    // value. The exit that follows ends the session, so it does not play on without the question.
    ADD_FAILURE () << "question " << Step.Question << " not shown";
    In->Action = BROWSER_ACTION_EXIT;
    return EFI_SUCCESS;
  }
  if (Step.Text != nullptr) {
    std::u16string Text (Step.Text);
    UINTN Bytes = (Text.size () + 1) * sizeof (CHAR16);
    // Pool memory, not a local array, because the browser reads the text after this function has
    // returned. It is not freed here.
    VOID *Buffer = nullptr;
    EXPECT_EQ (gBS->AllocatePool (EfiBootServicesData, Bytes, &Buffer), EFI_SUCCESS);
    memcpy (Buffer, Text.c_str (), Bytes);
    In->InputValue.Type = EFI_IFR_TYPE_STRING;
    In->InputValue.Buffer = (UINT8 *) Buffer;
    In->InputValue.BufferLen = (UINT16) Bytes;
  }
  return EFI_SUCCESS;
}
VOID EFIAPI EndDisplay () {}
// Answers discard, so edits that a session leaves unsaved are dropped when the browser asks about
// them.
UINTN EFIAPI KeepChanges () { return BROWSER_ACTION_DISCARD; }
FORM_DISPLAY_ENGINE_PROTOCOL gPlayer = {PlayStep, EndDisplay, KeepChanges};

// What the form's callback answered, by question.
struct CALLBACK_RESULT {
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID Question;
  EFI_STATUS Status;
  EFI_BROWSER_ACTION_REQUEST Request;
};
std::vector<CALLBACK_RESULT> gAnswers;
// The form's own callback, saved while RecordCallback stands in its place. It must be set before
// the browser can call the recorder.
EFI_HII_ACCESS_FORM_CALLBACK gFormCallback = nullptr;

EFI_STATUS EFIAPI RecordCallback (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID Question, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *Request) {
  // The form answers first and the request is copied afterwards, so the record holds what the form
  // asked for. The status goes back unchanged, and the browser acts as it would without the
  // recorder.
  EFI_STATUS Status = gFormCallback (This, Action, Question, Type, Value, Request);
  gAnswers.push_back ({Action, Question, Status, Request != nullptr ? *Request : 0});
  return Status;
}

// Adds a real browser session to the base fixture: the scripted display engine supplies the input,
// and the form's callback is wrapped so that its answers can be checked.
class Ip4FormSession : public Ip4Form {
 protected:
  void SetUp () override {
    // The base fixture starts the driver, and Form is null until it has run.
    Ip4Form::SetUp ();
    // Once: the library keeps the browser protocol it found.
    static bool BrowserStarted = false;
    if (!BrowserStarted) {
      hii::ResetBrowser ();
      BrowserStarted = true;
    }
    ASSERT_EQ (gBS->InstallProtocolInterface (&EngineHandle, (EFI_GUID *) &gFormDisplayEngineProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &gPlayer),
               EFI_SUCCESS);
    // Saved before it is replaced. In the other order the recorder would forward to itself without
    // end.
    gFormCallback = Form->ConfigAccess.Callback;
    Form->ConfigAccess.Callback = RecordCallback;
    gAnswers.clear ();
    gStep = 0;
    // The address questions show only under a static address.
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{192, 0, 2, 1}}, {{255, 255, 255, 0}}};
    ASSERT_EQ (Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
    EFI_IPv4_ADDRESS Gateway = {{192, 0, 2, 254}};
    ASSERT_EQ (Config2->SetData (Config2, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway), EFI_SUCCESS);
  }
  void TearDown () override {
    // Put back while the form still exists. The base TearDown, which runs last, stops the driver
    // that owns it.
    Form->ConfigAccess.Callback = gFormCallback;
    EXPECT_EQ (gBS->UninstallProtocolInterface (EngineHandle, (EFI_GUID *) &gFormDisplayEngineProtocolGuid, &gPlayer),
               EFI_SUCCESS);
    Ip4Form::TearDown ();
  }
  // Runs one whole session: SendForm calls the engine round after round until the steps run out.
  // Later checks read what the callback left in gAnswers and gPopUps.
  EFI_STATUS Play (std::vector<PLAYED_STEP> Steps) {
    gSteps = std::move (Steps);
    gStep = 0;
    hii::FormBrowser &B = hii::CurrentBrowser ();
    EFI_HII_HANDLE Handle = Form->HiiHandle;
    // A local copy, because the protocol takes a pointer to a non-const GUID and the constant
    // cannot be passed as one.
    EFI_GUID Guid = gIp4Config2NvDataGuid;
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    return B.Protocol.SendForm (&B.Protocol, &Handle, 1, &Guid, 0, nullptr, &Request);
  }
  // The CHANGED answer for the question, the last one given.
  const CALLBACK_RESULT *Changed (EFI_QUESTION_ID Question) {
    for (size_t I = gAnswers.size (); I > 0; I--) {
      if ((gAnswers[I - 1].Action == EFI_BROWSER_ACTION_CHANGED) && (gAnswers[I - 1].Question == Question)) {
        // The pointer leads into gAnswers and is invalid once that vector is cleared or grows, so
        // callers fetch it again after another session.
        return &gAnswers[I - 1];
      }
    }
    return nullptr;
  }
  EFI_HANDLE EngineHandle = nullptr;
};

struct TypedRow {
  const char *Note;
  UINT16 Question;
  const char16_t *Text;
  EFI_STATUS Status;
  const char16_t *PopUp;  // none when accepted
};

constexpr TypedRow kTyped[] = {
  // valid
  {"an address", IP4_KEY_LOCAL_IP, u"192.0.2.7", EFI_SUCCESS, nullptr},
  {"a mask", IP4_KEY_SUBNET_MASK, u"255.255.255.0", EFI_SUCCESS, nullptr},
  {"a zero mask", IP4_KEY_SUBNET_MASK, u"0.0.0.0", EFI_SUCCESS, nullptr},
  {"a gateway", IP4_KEY_GATEWAY, u"192.0.2.1", EFI_SUCCESS, nullptr},
  {"no gateway", IP4_KEY_GATEWAY, u"0.0.0.0", EFI_SUCCESS, nullptr},
  {"two servers", IP4_KEY_DNS, u"192.0.2.53 192.0.2.54", EFI_SUCCESS, nullptr},
  {"a trailing dot", IP4_KEY_LOCAL_IP, u"192.0.2.10.", EFI_SUCCESS, nullptr},
  // refused
  {"address 0.0.0.0", IP4_KEY_LOCAL_IP, u"0.0.0.0", EFI_INVALID_PARAMETER, u"Invalid IP address!"},
  {"address all ones", IP4_KEY_LOCAL_IP, u"255.255.255.255", EFI_INVALID_PARAMETER, u"Invalid IP address!"},
  {"three fields", IP4_KEY_LOCAL_IP, u"192.0.2", EFI_INVALID_PARAMETER, u"Invalid IP address!"},
  {"a field past 255", IP4_KEY_LOCAL_IP, u"192.0.2.256", EFI_INVALID_PARAMETER, u"Invalid IP address!"},
  {"a mask with a hole", IP4_KEY_SUBNET_MASK, u"255.0.255.0", EFI_INVALID_PARAMETER, u"Invalid Subnet Mask!"},
  {"a mask that is no address", IP4_KEY_SUBNET_MASK, u"255.255.x.0", EFI_INVALID_PARAMETER, u"Invalid Subnet Mask!"},
  {"gateway all ones", IP4_KEY_GATEWAY, u"255.255.255.255", EFI_INVALID_PARAMETER, u"Invalid Gateway!"},
  {"a gateway with letters", IP4_KEY_GATEWAY, u"192.0.2.a", EFI_INVALID_PARAMETER, u"Invalid Gateway!"},
  {"a server 0.0.0.0", IP4_KEY_DNS, u"192.0.2.53 0.0.0.0", EFI_INVALID_PARAMETER, u"Invalid Dns Server!"},
  {"a server all ones", IP4_KEY_DNS, u"255.255.255.255", EFI_INVALID_PARAMETER, u"Invalid Dns Server!"},
  {"a server cut short", IP4_KEY_DNS, u"192.0.2.53 1.2.3", EFI_INVALID_PARAMETER, u"Invalid Dns Server!"},
};

// Each typed value reaches the callback through the browser's copy of the
// store: good ones are taken quietly, bad ones get their pop-up and
// INVALID_PARAMETER.
TEST_F (Ip4FormSession, TypedValuesAreCheckedAsTheyAreEntered) {
  for (const TypedRow &Row : kTyped) {
    SCOPED_TRACE (Row.Note);
    // Both records are emptied per row, so an answer or a message from the row before cannot
    // satisfy the checks.
    gPopUps.clear ();
    gAnswers.clear ();
    // The session itself succeeds even when the typed value is refused. The refusal shows in the
    // callback's status.
    ASSERT_EQ (Play ({{Row.Question, Row.Text}}), EFI_SUCCESS);
    const CALLBACK_RESULT *Answer = Changed (Row.Question);
    ASSERT_NE (Answer, nullptr);
    EXPECT_EQ (Answer->Status, Row.Status);
    if (Row.PopUp == nullptr) {
      EXPECT_TRUE (gPopUps.empty ());
    } else {
      ASSERT_EQ (gPopUps.size (), 1u);
      EXPECT_EQ (gPopUps[0], Row.PopUp);
    }
  }
}

// Typed values and the save action in one session: the save applies what
// the browser holds and asks the browser to submit; a bad value typed
// before the save stops the save with its pop-up.
TEST_F (Ip4FormSession, TheSaveActionAppliesWhatWasTyped) {
  ASSERT_EQ (Play ({{IP4_KEY_LOCAL_IP, u"192.0.2.77"},
                    {IP4_KEY_SUBNET_MASK, u"255.255.0.0"},
                    {IP4_KEY_GATEWAY, u"192.0.2.9"},
                    {IP4_KEY_DNS, u"192.0.2.53"},
                    {IP4_KEY_SAVE, nullptr}}),
            EFI_SUCCESS);
  const CALLBACK_RESULT *Saved = Changed (IP4_KEY_SAVE);
  ASSERT_NE (Saved, nullptr);
  EXPECT_EQ (Saved->Status, EFI_SUCCESS);
  EXPECT_EQ (Saved->Request, (EFI_BROWSER_ACTION_REQUEST) EFI_BROWSER_ACTION_REQUEST_SUBMIT);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
  UINTN Size = sizeof (Manual);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeManualAddress, &Size, &Manual), EFI_SUCCESS);
  EXPECT_EQ (Manual.Address.Addr[3], 77);
  EXPECT_EQ (Manual.SubnetMask.Addr[2], 0);
  EFI_IPv4_ADDRESS Gateway{};
  Size = sizeof (Gateway);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeGateway, &Size, &Gateway), EFI_SUCCESS);
  // The gateway ended in 254 before the session.
  EXPECT_EQ (Gateway.Addr[3], 9);
  EXPECT_TRUE (gPopUps.empty ());

  // Clearing invalidates Saved, which is looked up again after the second session.
  gAnswers.clear ();
  ASSERT_EQ (Play ({{IP4_KEY_SUBNET_MASK, u"255.0.255.0"}, {IP4_KEY_SAVE, nullptr}}), EFI_SUCCESS);
  Saved = Changed (IP4_KEY_SAVE);
  ASSERT_NE (Saved, nullptr);
  EXPECT_EQ (Saved->Status, EFI_INVALID_PARAMETER);
  // The submit request is set even when the save fails, so the status is what tells the two
  // outcomes apart.
  EXPECT_EQ (Saved->Request, (EFI_BROWSER_ACTION_REQUEST) EFI_BROWSER_ACTION_REQUEST_SUBMIT);
  ASSERT_EQ (gPopUps.size (), 2u) << "once as typed, once at the save";
  // The messages are in order of arrival, so index 1 is the one raised by the save.
  EXPECT_EQ (gPopUps[1], u"Invalid Subnet Mask!");
  Size = sizeof (Manual);
  ASSERT_EQ (Config2->GetData (Config2, Ip4Config2DataTypeManualAddress, &Size, &Manual), EFI_SUCCESS);
  // The refused mask has 255 in this byte. The 0 is left from the first session's save.
  EXPECT_EQ (Manual.SubnetMask.Addr[2], 0) << "the refused save changed nothing";
}

}  // namespace
