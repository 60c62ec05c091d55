// The IPv4 configuration form: its package (strings and a form built from
// rows), the configuration-access members that answer the browser from the
// configuration protocol, the validation of what the user typed, and the
// text forms of addresses.  The DNS field is outside input both ways: the
// list written into it is bounded to its 255 characters and terminated,
// and the text read from it is read no further than the field.
#include "net/ip/ip4/ip4_form.h"

#include "foundation/devicepath/device_path.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/hii/hii_tables.h"
#include "foundation/print/print.h"
#include "protocol/device_path.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_nic.h"

namespace {

// Used with gIp4Config2NvDataGuid to recognise configuration strings, build a request header and
// find the browser's data block. The var store row in kRows repeats the same text as a narrow
// string, so the two spellings have to change together or requests for this form no longer match.
constexpr CHAR16 kStoreName[] = u"IP4_CONFIG2_IFR_NVDATA";
constexpr EFI_VARSTORE_ID kStore = 1;
// Marks the vendor node that Ip4FormInit appends to the NIC's device path, which gives the form's
// child handle a path distinct from its parent's.
constexpr EFI_GUID kVendorNodeGuid = {0x9FB1A1F3, 0x3B71, 0x4324, {0xB3, 0x9A, 0x74, 0x5C, 0xBB, 0x01, 0x5F, 0xFF}};
constexpr EFI_GUID kPlatformSetupClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

// Ids start at 1 because HII keeps string id 1 for the language name. The rows in kRows refer to
// strings by these numbers, and kStrings gives each its text.
enum : EFI_STRING_ID {
  STR_LANGUAGE = 1,
  STR_TITLE,
  STR_HELP,  // rewritten with the MAC text at installation
  STR_EMPTY,
  STR_MAC,   // not shown: "MAC:..."
  STR_CONFIGURED,
  STR_CONFIGURED_HELP,
  STR_DHCP,
  STR_LOCAL_IP,
  STR_LOCAL_IP_HELP,
  STR_MASK,
  STR_MASK_HELP,
  STR_GATEWAY,
  STR_GATEWAY_HELP,
  STR_DNS,
  STR_DNS_HELP,
  STR_SAVE,
  STR_STANDARD,
  STR_MANUFACTURING,
};

// One entry for each id above. The STR_MAC text is empty only until Ip4FormInit stores the NIC's
// own text over it in the registered package.
constexpr HII_STRING_DEFINITION kStrings[] = {
  {STR_LANGUAGE, "en-US", u"English"},
  {STR_TITLE, "en-US", u"IPv4 Network Configuration"},
  {STR_HELP, "en-US", u"Configure network parameters."},
  {STR_EMPTY, "en-US", u""},
  {STR_MAC, "en-US", u""},
  {STR_CONFIGURED, "en-US", u"Configured"},
  {STR_CONFIGURED_HELP, "en-US", u"Indicate whether network address configured successfully or not."},
  {STR_DHCP, "en-US", u"Enable DHCP"},
  {STR_LOCAL_IP, "en-US", u"Local IP Address"},
  {STR_LOCAL_IP_HELP, "en-US", u"Enter IP address in dotted-decimal notation. Example: 192.168.10.12\r\n"},
  {STR_MASK, "en-US", u"Local NetMask"},
  {STR_MASK_HELP, "en-US", u"Enter NetMask in dotted-decimal notation. Example: 255.255.255.0\r\n"},
  {STR_GATEWAY, "en-US", u"Local Gateway"},
  {STR_GATEWAY_HELP, "en-US", u"Enter Gateway in dotted-decimal notation. Example: 192.168.10.1\r\n"},
  {STR_DNS, "en-US", u"Local DNS Servers"},
  {STR_DNS_HELP, "en-US",
   u"Enter DNS Servers in dotted-decimal notation. Example: 192.168.10.8 192.168.10.9\r\n"},
  {STR_SAVE, "en-US", u"Save Changes and Exit"},
  {STR_STANDARD, "en-US", u"Standard"},
  {STR_MANUFACTURING, "en-US", u"Manufacturing"},
};

// A question carrying this flag makes the browser call FormCallback when its value changes.
// Without it on a row, that field would be checked only when the whole form is applied.
constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;

// The network device class and its subclass, for browsers that sort form
// sets by them.
#define IP4_FORM_CLASS    0x0004
#define IP4_FORM_SUBCLASS 3

// The address questions show only under the static policy of a configured
// NIC.
#define IP4_ADDRESS_QUESTION(Id, Field, Prompt, Help, Max)                                                      \
  {HiiRowString, Id, Prompt, Help, kStore, OFFSET_OF (IP4_CONFIG2_IFR_NVDATA, Field), kCallback, 0, 0, 7, Max}

// The DNS text may hold at most 254 characters, so a full field still ends
// in its terminator.
constexpr HII_FORM_ROW kRows[] = {
  {HiiRowFormSet, 0, STR_TITLE, STR_HELP, 0, 0, 0, 0, 0, 0, 0, &gIp4Config2NvDataGuid, NULL, &kPlatformSetupClass, 1},
  {HiiRowClass, IP4_FORM_CLASS},
  {HiiRowSubClass, IP4_FORM_SUBCLASS},
  {HiiRowDefaultStore, EFI_HII_DEFAULT_CLASS_STANDARD, STR_STANDARD},
  {HiiRowDefaultStore, EFI_HII_DEFAULT_CLASS_MANUFACTURING, STR_MANUFACTURING},
  {HiiRowVarStore, kStore, 0, 0, 0, 0, 0, 0, 0, 0, sizeof (IP4_CONFIG2_IFR_NVDATA), &gIp4Config2NvDataGuid,
   "IP4_CONFIG2_IFR_NVDATA"},
  {HiiRowForm, 1, STR_EMPTY},
  {HiiRowCheckBox, IP4_KEY_ENABLE, STR_CONFIGURED, STR_CONFIGURED_HELP, kStore,
   OFFSET_OF (IP4_CONFIG2_IFR_NVDATA, Configured), kCallback},
  {HiiRowSuppressIf},
  {HiiRowEqIdVal, IP4_KEY_ENABLE, 0, 0, 0, 0},
  {HiiRowCheckBox, IP4_KEY_DHCP, STR_DHCP, STR_DHCP, kStore, OFFSET_OF (IP4_CONFIG2_IFR_NVDATA, DhcpEnabled),
   kCallback},
  {HiiRowEnd},
  // Expressions are postfix: both tests, then the OR.
  {HiiRowSuppressIf},
  {HiiRowEqIdVal, IP4_KEY_DHCP, 0, 0, 0, 1},
  {HiiRowEqIdVal, IP4_KEY_ENABLE, 0, 0, 0, 0},
  {HiiRowOr},
  IP4_ADDRESS_QUESTION (IP4_KEY_LOCAL_IP, StationAddress, STR_LOCAL_IP, STR_LOCAL_IP_HELP, 15),
  IP4_ADDRESS_QUESTION (IP4_KEY_SUBNET_MASK, SubnetMask, STR_MASK, STR_MASK_HELP, 15),
  IP4_ADDRESS_QUESTION (IP4_KEY_GATEWAY, GatewayAddress, STR_GATEWAY, STR_GATEWAY_HELP, 15),
  IP4_ADDRESS_QUESTION (IP4_KEY_DNS, DnsAddress, STR_DNS, STR_DNS_HELP, IP4_DNS_TEXT_MAX - 1),
  {HiiRowEnd},
  {HiiRowSubtitle, 0, STR_EMPTY},
  {HiiRowAction, IP4_KEY_SAVE, STR_SAVE, STR_SAVE, 0, 0, kCallback},
  {HiiRowEnd},  // form
  {HiiRowEnd},  // form set
};

// Steps back from the embedded ConfigAccess member to the record around it, so This must be the
// instance inside an IP4_FORM_CALLBACK and not a copy of the protocol structure.
IP4_FORM_CALLBACK *FormOf (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return CR (This, IP4_FORM_CALLBACK, ConfigAccess, IP4_FORM_CALLBACK_SIGNATURE);
}

// The initial target of gIp4FormPopUp. The key that comes back is dropped, since the messages ask
// no question.
VOID DefaultPopUp (const CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  ConsolePopUp (0x17, &Key, Message, NULL);
}

// Accepts a partly filled record: each pointer is tested on its own. Ip4FormApply relies on this
// when only one of its two allocations succeeds.
VOID FreeValues (IP4_FORM_VALUES *Values) {
  if (Values->ManualAddresses != NULL) {
    PoolFree (Values->ManualAddresses);
  }
  if (Values->Gateways != NULL) {
    PoolFree (Values->Gateways);
  }
  if (Values->DnsServers != NULL) {
    PoolFree (Values->DnsServers);
  }
  // Pointers and counts are cleared together, so a second call finds nothing to free and no count
  // outlives its array.
  Values->ManualAddresses = NULL;
  Values->Gateways = NULL;
  Values->DnsServers = NULL;
  Values->ManualAddressCount = 0;
  Values->GatewayCount = 0;
  Values->DnsServerCount = 0;
}

BOOLEAN IsZero (const EFI_IPv4_ADDRESS &A) { return Ip4FromNet (A) == 0; }
BOOLEAN IsAllOnes (const EFI_IPv4_ADDRESS &A) { return Ip4FromNet (A) == 0xFFFFFFFF; }

// The form's answers from the configuration protocol.
VOID FillValues (IP4_FORM_CALLBACK *Form, IP4_CONFIG2_IFR_NVDATA *Data) {
  // Data must arrive zeroed. Each early return and each failed read below leaves the remaining
  // fields as they are, which the browser then sees as unchecked boxes and empty texts.
  IP4_CONFIG2_STATE *State = Form->State;
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_CONFIG2_STATE (State);
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &State->Config2;
  Data->Configured = ((Service->DefaultIf != NULL) && Service->DefaultIf->Configured) ? 1 : 0;
  // With no configured default interface there is nothing to report, and the form hides the DHCP
  // box and the address questions in this state.
  if (Data->Configured == 0) {
    return;
  }
  UINT32 Policy = 0;
  UINTN Size = sizeof (Policy);
  if (EFI_ERROR (Config2->GetData (Config2, Ip4Config2DataTypePolicy, &Size, &Policy))) {
    return;
  }
  // Under DHCP the address texts stay empty; the form suppresses those questions while the box is
  // checked.
  if (Policy == Ip4Config2PolicyDhcp) {
    Data->DhcpEnabled = 1;
    return;
  }
  Data->DhcpEnabled = 0;
  EFI_IP4_CONFIG2_INTERFACE_INFO Info;
  Size = sizeof (Info);
  EFI_STATUS InfoStatus = Config2->GetData (Config2, Ip4Config2DataTypeInterfaceInfo, &Size, &Info);
  // The interface information can be followed by a route table, so the fixed structure alone may
  // be too small. Size then holds the full length, and the second read goes into a pool block of
  // that length.
  if (InfoStatus == EFI_BUFFER_TOO_SMALL) {
    EFI_IP4_CONFIG2_INTERFACE_INFO *Whole = (EFI_IP4_CONFIG2_INTERFACE_INFO *) PoolAlloc (Size);
    InfoStatus = (Whole != NULL) ? Config2->GetData (Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Whole)
                                 : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR (InfoStatus)) {
      // Only the fixed head is kept. The route table pointer copied with it may refer into the
      // block freed just below, so nothing but the station address and mask may be used from Info
      // afterwards.
      MemCopy (&Info, Whole, sizeof (Info));
    }
    if (Whole != NULL) {
      PoolFree (Whole);
    }
  }
  EFI_IPv4_ADDRESS Gateway;
  Size = sizeof (Gateway);
  EFI_STATUS GatewayStatus = Config2->GetData (Config2, Ip4Config2DataTypeGateway, &Size, &Gateway);
  // The three texts are written together or not at all: if either read failed, address, mask and
  // gateway all stay empty.
  if (!EFI_ERROR (InfoStatus) && !EFI_ERROR (GatewayStatus)) {
    Ip4AddressToText (&Info.StationAddress, Data->StationAddress);
    Ip4AddressToText (&Info.SubnetMask, Data->SubnetMask);
    Ip4AddressToText (&Gateway, Data->GatewayAddress);
  }
  // A zero size with no buffer asks only for the length. A reply of 8 bytes, for example, leads to
  // an 8-byte block and a count of 8 / 4 = 2 servers.
  Size = 0;
  if (Config2->GetData (Config2, Ip4Config2DataTypeDnsServer, &Size, NULL) == EFI_BUFFER_TOO_SMALL) {
    EFI_IPv4_ADDRESS *Servers = (EFI_IPv4_ADDRESS *) PoolAlloc (Size);
    if ((Servers != NULL) && !EFI_ERROR (Config2->GetData (Config2, Ip4Config2DataTypeDnsServer, &Size, Servers))) {
      Ip4DnsListToText (Servers, Size / sizeof (EFI_IPv4_ADDRESS), Data->DnsAddress, IP4_DNS_TEXT_MAX);
    }
    if (Servers != NULL) {
      PoolFree (Servers);
    }
  }
}

// Context is the Applied variable on the stack of WriteManualAddress, so the event must be closed
// before that function returns.
VOID EFIAPI SetFlag (EFI_EVENT, VOID *Context) { *(BOOLEAN *) Context = TRUE; }

// Writes the manual address and waits (5 s at most) for it to be applied.
EFI_STATUS WriteManualAddress (EFI_IP4_CONFIG2_PROTOCOL *Config2, EFI_IP4_CONFIG2_MANUAL_ADDRESS *Manual) {
  BOOLEAN Applied = FALSE;
  EFI_EVENT Timer = NULL;
  EFI_EVENT Notify = NULL;
  // This event has no notify function; the loop below polls it. It is created before the notify
  // event, so a failure there has just this one to close.
  EFI_STATUS Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Timer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Applied, &Notify);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Timer);
    return Status;
  }
  // Registered before the write, so that a completion arriving while SetData is still running also
  // sets the flag.
  Status = Config2->RegisterDataNotify (Config2, Ip4Config2DataTypeManualAddress, Notify);
  if (!EFI_ERROR (Status)) {
    Status = Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (*Manual), Manual);
    // EFI_NOT_READY means the address was accepted but is still being brought up. Any other status
    // is final and skips the wait.
    if (Status == EFI_NOT_READY) {
      // Timer units are 100 ns, so 50,000,000 units make 5 s. CheckEvent returns an error until
      // the timer fires, which keeps the loop going until either the flag or the timer ends it. On
      // a timeout the caller receives EFI_NOT_READY.
      gBS->SetTimer (Timer, TimerRelative, 50000000);
      while (!Applied && EFI_ERROR (gBS->CheckEvent (Timer))) {
      }
      if (Applied) {
        Status = EFI_SUCCESS;
      }
    }
    // The event is taken off the protocol's list before it is closed, so the protocol is not left
    // holding a dead event.
    Config2->UnregisterDataNotify (Config2, Ip4Config2DataTypeManualAddress, Notify);
  }
  gBS->CloseEvent (Notify);
  gBS->CloseEvent (Timer);
  return Status;
}

// Builds a fresh block from the live configuration on every call, then lets the routing protocol
// turn the requested parts into a configuration string. Nothing is cached between calls.
EFI_STATUS EFIAPI FormExtractConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                     EFI_STRING *Progress, EFI_STRING *Results) {
  if ((This == NULL) || (Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // A NULL request is let through and means the whole block; only a request addressed to another
  // store is turned away.
  if ((Request != NULL) && !HiiConfigHdrMatch (Request, &gIp4Config2NvDataGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  IP4_FORM_CALLBACK *Form = FormOf (This);
  IP4_CONFIG2_IFR_NVDATA *Data = (IP4_CONFIG2_IFR_NVDATA *) PoolAllocZeroed (sizeof (IP4_CONFIG2_IFR_NVDATA));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD DataGuard (Data);
  FillValues (Form, Data);
  EFI_STRING Built = NULL;
  EFI_STRING Asked = Request;
  // A request that names no OFFSET has just a header, so it is replaced by one that covers the
  // whole structure.
  if ((Request == NULL) || (StrStr (Request, u"OFFSET") == NULL)) {
    EFI_STRING Header = HiiConfigHdrBuild (&gIp4Config2NvDataGuid, kStoreName, Form->ChildHandle);
    if (Header == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // sizeof counts the 16 characters of the literal plus its terminator, and the extra 16 hold
    // the hexadecimal width. A header of 100 characters thus gives 100 + 17 + 16 = 133.
    UINTN Chars = StrLen (Header) + sizeof ("&OFFSET=0&WIDTH=") + 16;
    Built = (EFI_STRING) PoolAllocZeroed (Chars * sizeof (CHAR16));
    if (Built == NULL) {
      PoolFree (Header);
      return EFI_OUT_OF_RESOURCES;
    }
    UnicodeFormat (Built, Chars * sizeof (CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", Header,
                   (UINT64) sizeof (IP4_CONFIG2_IFR_NVDATA));
    PoolFree (Header);
    Asked = Built;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // With a built request, the reported progress would point into Built, which is freed below. It
  // is caught here, and the caller gets a position in its own string instead.
  EFI_STRING Ignored = NULL;
  EFI_STATUS Status = Routing->BlockToConfig (Routing, Asked, (const UINT8 *) Data, sizeof (*Data), Results,
                                              (Built != NULL) ? &Ignored : Progress);
  if (Built != NULL) {
    PoolFree (Built);
    *Progress = (Request == NULL) ? NULL : Request + StrLen (Request);
  }
  return Status;
}

EFI_STATUS EFIAPI FormRouteConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                   EFI_STRING *Progress) {
  if ((This == NULL) || (Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHdrMatch (Configuration, &gIp4Config2NvDataGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  // Zeroed so that fields the configuration string does not mention have a known value. A string
  // without the Configured field therefore reaches Ip4FormApply as 0 and changes nothing.
  IP4_CONFIG2_IFR_NVDATA *Data = (IP4_CONFIG2_IFR_NVDATA *) PoolAllocZeroed (sizeof (IP4_CONFIG2_IFR_NVDATA));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD DataGuard (Data);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // The call with size 0 is a probe, for which EFI_BUFFER_TOO_SMALL is the expected answer. Any
  // other status ends the routing here and is returned as it stands.
  UINTN Size = 0;
  EFI_STATUS Status = Routing->ConfigToBlock (Routing, Configuration, (UINT8 *) Data, &Size, Progress);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // Set again because the probe may have changed it. The structure's size is the limit for the
  // real conversion, so offsets beyond it cannot be written.
  Size = sizeof (*Data);
  Status = Routing->ConfigToBlock (Routing, Configuration, (UINT8 *) Data, &Size, Progress);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return Ip4FormApply (FormOf (This), Data);
}

// Checks one question at a time as the user leaves it. The saving question is the one that changes
// the configuration.
EFI_STATUS EFIAPI FormCallback (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if ((This == NULL) || (ActionRequest == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_IFR_NVDATA *Data = (IP4_CONFIG2_IFR_NVDATA *) PoolAllocZeroed (sizeof (IP4_CONFIG2_IFR_NVDATA));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD DataGuard (Data);
  // Reads the values the browser currently holds, including edits not yet submitted. The checks
  // work on this block and ignore the Value argument.
  if (!HiiBrowserBlockRead (&gIp4Config2NvDataGuid, kStoreName, sizeof (*Data), (UINT8 *) Data)) {
    return EFI_NOT_FOUND;
  }
  EFI_IPv4_ADDRESS Address;
  switch (QuestionId) {
    case IP4_KEY_LOCAL_IP:
      // Only the address itself is judged here. Its fit with the mask is left to Ip4FormApply, so
      // the user can enter address and mask in either order.
      if (EFI_ERROR (Ip4TextToAddress (Data->StationAddress, &Address, IP4_STR_MAX_SIZE)) || IsZero (Address) ||
          IsAllOnes (Address)) {
        gIp4FormPopUp (u"Invalid IP address!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case IP4_KEY_SUBNET_MASK:
      if (EFI_ERROR (Ip4TextToAddress (Data->SubnetMask, &Address, IP4_STR_MAX_SIZE)) ||
          (!IsZero (Address) && (Ip4MaskPrefixLength (&Address) == 0))) {
        gIp4FormPopUp (u"Invalid Subnet Mask!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case IP4_KEY_GATEWAY:
      if (EFI_ERROR (Ip4TextToAddress (Data->GatewayAddress, &Address, IP4_STR_MAX_SIZE)) || IsAllOnes (Address)) {
        gIp4FormPopUp (u"Invalid Gateway!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case IP4_KEY_DNS: {
      EFI_IPv4_ADDRESS *List = NULL;
      UINT32 Count = 0;
      // An empty field succeeds with a count of 0, so the loop below does not run and no message
      // appears.
      EFI_STATUS Status = Ip4TextToAddressList (Data->DnsAddress, IP4_DNS_TEXT_MAX, &List, &Count);
      if (EFI_ERROR (Status)) {
        gIp4FormPopUp (u"Invalid Dns Server!");
        return Status;
      }
      IP4_POOL_GUARD ListGuard (List);
      for (UINT32 Index = 0; Index < Count; Index++) {
        if (IsZero (List[Index]) || IsAllOnes (List[Index])) {
          gIp4FormPopUp (u"Invalid Dns Server!");
          return EFI_INVALID_PARAMETER;
        }
      }
      return EFI_SUCCESS;
    }
    case IP4_KEY_SAVE: {
      // The apply runs on the block read above, which already includes edits the browser has not
      // submitted, so it does not wait for FormRouteConfig.
      EFI_STATUS Status = Ip4FormApply (FormOf (This), Data);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      return Status;
    }
    // The two check boxes arrive here: they have no text to check, and their values take effect at
    // the next apply.
    default:
      return EFI_SUCCESS;
  }
}

}  // namespace

// The checks in this file report through this pointer, so replacing it redirects their messages
// away from the console.
IP4_FORM_POPUP gIp4FormPopUp = DefaultPopUp;

// Reads the text in one pass, closing a field at each dot and at the end. Address is written only
// on success, so a caller's value survives a failed parse.
EFI_STATUS Ip4TextToAddress (const CHAR16 *Text, EFI_IPv4_ADDRESS *Address, UINTN MaxChars) {
  if ((Text == NULL) || (Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Field = 0;
  UINT32 Value = 0;
  BOOLEAN Digits = FALSE;
  UINT8 Bytes[4] = {0, 0, 0, 0};
  for (UINTN Index = 0;; Index++) {
    // Reaching MaxChars counts as a terminator, so a field without one is read no further than its
    // own size.
    CHAR16 C = (Index < MaxChars) ? Text[Index] : u'\0';
    if ((C >= u'0') && (C <= u'9')) {
      Value = Value * 10 + (UINT32) (C - u'0');
      Digits = TRUE;
      // Testing after each digit keeps Value at 255 or less before the next one, so it never
      // exceeds 255 * 10 + 9 = 2559 and cannot overflow however many digits follow.
      if (Value > 255) {
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    if ((C != u'.') && (C != u'\0')) {
      return EFI_INVALID_PARAMETER;
    }
    if (Field < 4) {
      Bytes[Field] = (UINT8) Value;
    } else if (Digits || (C == u'.')) {
      return EFI_INVALID_PARAMETER;  // a fifth field
    }
    Field++;
    Value = 0;
    Digits = FALSE;
    if (C == u'\0') {
      break;
    }
  }
  // A dot after the fourth field leaves an empty fifth one, which is taken.
  if ((Field != 4) && (Field != 5)) {
    return EFI_INVALID_PARAMETER;
  }
  // Bytes were collected from left to right, which is already network order, so no swap is needed.
  MemCopy (Address->Addr, Bytes, 4);
  return EFI_SUCCESS;
}

VOID Ip4AddressToText (const EFI_IPv4_ADDRESS *Address, CHAR16 *Text) {
  UnicodeFormat (Text, IP4_STR_MAX_SIZE * sizeof (CHAR16), u"%d.%d.%d.%d", (UINTN) Address->Addr[0],
                 (UINTN) Address->Addr[1], (UINTN) Address->Addr[2], (UINTN) Address->Addr[3]);
}

// Works in two passes: count the words, then parse each into an array of exactly that size. On
// success the caller owns the list and frees it with PoolFree; on failure after the argument check
// the outputs are NULL and 0.
EFI_STATUS Ip4TextToAddressList (const CHAR16 *Text, UINTN MaxChars, EFI_IPv4_ADDRESS **List, UINT32 *Count) {
  if ((Text == NULL) || (List == NULL) || (Count == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *List = NULL;
  *Count = 0;
  UINTN Length = StrnLenS (Text, MaxChars);
  UINT32 Words = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if ((Text[Index] != u' ') && ((Index == 0) || (Text[Index - 1] == u' '))) {
      Words++;
    }
  }
  if (Words == 0) {
    return EFI_SUCCESS;
  }
  EFI_IPv4_ADDRESS *Out = (EFI_IPv4_ADDRESS *) PoolAllocZeroed (sizeof (EFI_IPv4_ADDRESS) * Words);
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Found = 0;
  // The index advances in the body. Words are split by the same rule as in the count, which is why
  // Found cannot pass the end of Out.
  for (UINTN Index = 0; Index < Length;) {
    if (Text[Index] == u' ') {
      Index++;
      continue;
    }
    CHAR16 Word[IP4_STR_MAX_SIZE];
    UINTN WordLength = 0;
    while ((Index < Length) && (Text[Index] != u' ')) {
      // Keeps one place free for the terminator. A word too long for the buffer cannot be a plain
      // dotted address and fails the whole list.
      if (WordLength + 1 >= IP4_STR_MAX_SIZE) {
        PoolFree (Out);
        return EFI_INVALID_PARAMETER;
      }
      Word[WordLength++] = Text[Index++];
    }
    Word[WordLength] = u'\0';
    if (EFI_ERROR (Ip4TextToAddress (Word, &Out[Found], IP4_STR_MAX_SIZE))) {
      PoolFree (Out);
      return EFI_INVALID_PARAMETER;
    }
    Found++;
  }
  *List = Out;
  *Count = Found;
  return EFI_SUCCESS;
}

// Gives 24 for 255.255.255.0. A result of 0 is ambiguous, so callers test for a zero mask
// separately before treating it as an error.
UINT32 Ip4MaskPrefixLength (const EFI_IPv4_ADDRESS *Mask) {
  UINT32 Value = Ip4FromNet (*Mask);
  UINT32 Length = NetIp4MaskLength (Value);
  return (Length == NET_IP4_MASK_NOT_CONTIGUOUS) ? 0 : Length;
}

VOID Ip4DnsListToText (const EFI_IPv4_ADDRESS *Servers, UINTN Count, CHAR16 *Text, UINTN TextChars) {
  NET_CHECK ((Text != NULL) && (TextChars > 0), return);
  UINTN Used = 0;
  Text[0] = u'\0';
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 One[IP4_STR_MAX_SIZE];
    Ip4AddressToText (&Servers[Index], One);
    UINTN Length = StrLen (One);
    // From the second address on, a separating space is counted too. In a field of 255 characters,
    // fifteen addresses of 15 characters use 15 * 15 + 14 = 239; a sixteenth would need 239 + 16 +
    // 1 = 256 and is left out.
    UINTN Needed = Length + ((Used > 0) ? 1 : 0);
    // Whole addresses only, and room left for the terminator.
    if (Used + Needed + 1 > TextChars) {
      DEBUG ((DEBUG_INFO, "Ip4: %u DNS servers do not fit the form\n", (UINT32) (Count - Index)));
      break;
    }
    if (Used > 0) {
      Text[Used++] = u' ';
    }
    MemCopy (&Text[Used], One, Length * sizeof (CHAR16));
    Used += Length;
    // Terminated after every address, so the text is complete wherever the loop stops. The next
    // round overwrites this terminator with the space.
    Text[Used] = u'\0';
  }
}

// Shared by FormRouteConfig and the saving question. All the typed values are checked first; only
// then are the saved values replaced and the protocol written.
EFI_STATUS Ip4FormApply (IP4_FORM_CALLBACK *Form, const IP4_CONFIG2_IFR_NVDATA *Values) {
  if ((Form == NULL) || (Values == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Not an error: an unconfigured form asks for no change, and its other fields are not looked at.
  if (Values->Configured != 1) {
    return EFI_SUCCESS;
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Form->State->Config2;
  IP4_FORM_VALUES *Saved = &Form->FormValues;
  // DHCP needs just the policy. The address texts are not parsed, and static values saved earlier
  // stay in Saved.
  if (Values->DhcpEnabled == 1) {
    Saved->Policy = Ip4Config2PolicyDhcp;
    return Config2->SetData (Config2, Ip4Config2DataTypePolicy, sizeof (Saved->Policy), &Saved->Policy);
  }
  EFI_IPv4_ADDRESS Mask, Address, Gateway;
  // The mask comes first because the address and gateway checks below depend on it.
  if (EFI_ERROR (Ip4TextToAddress (Values->SubnetMask, &Mask, IP4_STR_MAX_SIZE)) ||
      (!IsZero (Mask) && (Ip4MaskPrefixLength (&Mask) == 0))) {
    gIp4FormPopUp (u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }
  // A zero mask skips the host test, which needs a network part to compare with, but
  // Ip4StationAddressValid still has to accept the pair.
  if (EFI_ERROR (Ip4TextToAddress (Values->StationAddress, &Address, IP4_STR_MAX_SIZE)) ||
      (!IsZero (Mask) && !NetIp4IsUsableHost (Ip4FromNet (Address), Ip4FromNet (Mask))) ||
      !Ip4StationAddressValid (Ip4FromNet (Address), Ip4FromNet (Mask))) {
    gIp4FormPopUp (u"Invalid IP address!");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR (Ip4TextToAddress (Values->GatewayAddress, &Gateway, IP4_STR_MAX_SIZE)) ||
      (!IsZero (Gateway) && !IsZero (Mask) && !NetIp4IsUsableHost (Ip4FromNet (Gateway), Ip4FromNet (Mask)))) {
    gIp4FormPopUp (u"Invalid Gateway!");
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv4_ADDRESS *Dns = NULL;
  UINT32 DnsCount = 0;
  if (EFI_ERROR (Ip4TextToAddressList (Values->DnsAddress, IP4_DNS_TEXT_MAX, &Dns, &DnsCount))) {
    gIp4FormPopUp (u"Invalid Dns Server!");
    Dns = NULL;
    DnsCount = 0;
  }
  // Owns the list through the early returns below, until Release hands it to Saved.
  IP4_POOL_GUARD DnsGuard (Dns);
  for (UINT32 Index = 0; Index < DnsCount; Index++) {
    if (IsZero (Dns[Index]) || IsAllOnes (Dns[Index])) {
      gIp4FormPopUp (u"Invalid Dns Server!");
      return EFI_INVALID_PARAMETER;
    }
  }

  // Freed only after the checks, so a rejected form leaves the previously saved values in place.
  FreeValues (Saved);
  Saved->ManualAddresses = (EFI_IP4_CONFIG2_MANUAL_ADDRESS *) PoolAlloc (sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS));
  Saved->Gateways = (EFI_IPv4_ADDRESS *) PoolAlloc (sizeof (EFI_IPv4_ADDRESS));
  if ((Saved->ManualAddresses == NULL) || (Saved->Gateways == NULL)) {
    FreeValues (Saved);
    return EFI_OUT_OF_RESOURCES;
  }
  Saved->ManualAddresses[0] = {Address, Mask};
  Saved->ManualAddressCount = 1;
  Saved->Gateways[0] = Gateway;
  Saved->GatewayCount = 1;
  // Ownership moves to Saved, and FreeValues frees the list from now on. Doing this after the
  // allocation check leaves the guard to free it on that failure path.
  Saved->DnsServers = (EFI_IPv4_ADDRESS *) DnsGuard.Release ();
  Saved->DnsServerCount = DnsCount;
  Saved->Policy = Ip4Config2PolicyStatic;
  // The static policy has to be in force first, since the protocol refuses manual addresses,
  // gateways and DNS servers under DHCP. The writes then run in order, and the first failure is
  // returned without attempting the rest.
  EFI_STATUS Status = Config2->SetData (Config2, Ip4Config2DataTypePolicy, sizeof (Saved->Policy), &Saved->Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Waits for the address to come up, so the gateway and DNS servers are written only once it is
  // in place.
  Status = WriteManualAddress (Config2, &Saved->ManualAddresses[0]);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A gateway of 0.0.0.0 means none: it is not written as a route.
  Status = IsZero (Gateway) ? Config2->SetData (Config2, Ip4Config2DataTypeGateway, 0, NULL)
                            : Config2->SetData (Config2, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (DnsCount > 0) {
    Status = Config2->SetData (Config2, Ip4Config2DataTypeDnsServer, DnsCount * sizeof (EFI_IPv4_ADDRESS),
                               Saved->DnsServers);
  }
  return Status;
}

// Each step records its result in Form, and failures from the child handle's installation onwards
// go through Ip4FormUnload, which undoes what those fields show. A new step needs its matching
// undo there.
EFI_STATUS Ip4FormInit (IP4_CONFIG2_STATE *State, IP4_FORM_CALLBACK *Form) {
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_CONFIG2_STATE (State);
  // Zero fields tell Ip4FormUnload which steps have not happened yet. The signature and State
  // follow at once because it needs both.
  MemZero (Form, sizeof (*Form));
  Form->Signature = IP4_FORM_CALLBACK_SIGNATURE;
  Form->State = State;
  EFI_DEVICE_PATH_PROTOCOL *ParentPath = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (Service->Controller, &gEfiDevicePathProtocolGuid, (VOID **) &ParentPath);
  if (EFI_ERROR (Status)) {
    return Status;
  }
#pragma pack(push, 1)
  // Packed so that the GUID directly follows the 4-byte header: 4 + 16 = 20 bytes, the length
  // stored low byte first as {20, 0}. Padding would make the node disagree with its own length.
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
  } Vendor = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, kVendorNodeGuid};
#pragma pack(pop)
  static_assert (sizeof (Vendor) == 20);
  // The result is a new path in pool memory that Form owns; the parent's path is left unchanged.
  Form->HiiVendorDevicePath = DevicePathAppendNode (ParentPath, &Vendor.Header);
  if (Form->HiiVendorDevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Form->ConfigAccess = {FormExtractConfig, FormRouteConfig, FormCallback};
  // ChildHandle is still NULL here, which makes the boot services create a new handle carrying
  // both protocols.
  Status = gBS->InstallMultipleProtocolInterfaces (&Form->ChildHandle, &gEfiDevicePathProtocolGuid,
                                                   Form->HiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                   &Form->ConfigAccess, NULL);
  if (EFI_ERROR (Status)) {
    // Nothing was installed, so the handle is cleared to make Ip4FormUnload skip the closing and
    // uninstalling and just free the path.
    Form->ChildHandle = NULL;
    Ip4FormUnload (Form);
    return Status;
  }
  VOID *Binding = NULL;
  // Opening the controller's protocol on behalf of the child records the form's handle as a child
  // of the NIC in the handle database. Ip4FormUnload closes it with the same agent and child
  // handles.
  Status = gBS->OpenProtocol (Service->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Binding,
                              Service->Image, Form->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    Ip4FormUnload (Form);
    return Status;
  }
  UINT8 *Forms = HiiFormsPackageFromRows (kRows);
  UINT8 *Strings = HiiStringPackagesBuild (kStrings, ARRAY_SIZE (kStrings));
  // If either package could not be built, nothing is registered and HiiHandle stays NULL, so the
  // single test below covers build and registration failures alike.
  if ((Forms != NULL) && (Strings != NULL)) {
    Form->HiiHandle = HiiPackagesRegister (&gIp4Config2NvDataGuid, Form->ChildHandle, Strings, Forms, NULL);
  }
  if (Forms != NULL) {
    PoolFree (Forms);
  }
  if (Strings != NULL) {
    PoolFree (Strings);
  }
  if (Form->HiiHandle == NULL) {
    Ip4FormUnload (Form);
    return EFI_OUT_OF_RESOURCES;
  }
  // The help line names the NIC by its MAC text.
  EFI_STRING OldHelp = HiiStringFetch (Form->HiiHandle, STR_HELP, NULL);
  CHAR16 Text[64];
  // The stored text is extended rather than replaced, and a failed fetch merely leaves the help
  // line without the MAC. The fixed parts take 29 + 7 = 36 of the 64 characters, which leaves 27
  // for the MAC text and one for the terminator; anything longer is cut.
  if (OldHelp != NULL) {
    UnicodeFormat (Text, sizeof (Text), u"%s (MAC:%s)", OldHelp, Service->MacText);
    HiiStringStore (Form->HiiHandle, STR_HELP, Text);
    PoolFree (OldHelp);
  }
  UnicodeFormat (Text, sizeof (Text), u"MAC:%s", Service->MacText);
  HiiStringStore (Form->HiiHandle, STR_MAC, Text);
  return EFI_SUCCESS;
}

// Undoes a complete or a partial Ip4FormInit, judging by the fields that are set. Each is cleared
// once released, so a repeated call does not release it twice.
VOID Ip4FormUnload (IP4_FORM_CALLBACK *Form) {
  // A record that Ip4FormInit has not signed is left alone, as its other fields cannot be relied
  // on.
  if (Form->Signature != IP4_FORM_CALLBACK_SIGNATURE) {
    return;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_CONFIG2_STATE (Form->State);
  if (Form->ChildHandle != NULL) {
    // Closed while the child handle still exists: removing the last protocol from a handle
    // destroys it, and the close names that handle.
    gBS->CloseProtocol (Service->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, Service->Image,
                        Form->ChildHandle);
    gBS->UninstallMultipleProtocolInterfaces (Form->ChildHandle, &gEfiDevicePathProtocolGuid, Form->HiiVendorDevicePath,
                                              &gEfiHiiConfigAccessProtocolGuid, &Form->ConfigAccess, NULL);
    Form->ChildHandle = NULL;
  }
  // Freed after the uninstall above, because until then the handle's device path protocol still
  // points to this memory.
  if (Form->HiiVendorDevicePath != NULL) {
    PoolFree (Form->HiiVendorDevicePath);
    Form->HiiVendorDevicePath = NULL;
  }
  if (Form->HiiHandle != NULL) {
    HiiPackagesRemove (Form->HiiHandle);
    Form->HiiHandle = NULL;
  }
  FreeValues (&Form->FormValues);
}
