// HTTP I/O channels over the platform's HTTP children.
#include "net/ip/netlib/http_io.h"

#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_nic.h"
#include "net/ip/netlib/net_support.h"

namespace {

// Turns the asynchronous HTTP child into blocking calls. Opening a channel creates and configures
// a child, two token events and a timer; sending and awaiting then fill a message, submit its
// token and poll until the token's flag is set. The flag travels from the token's event through
// HttpIoFlagNotify and a deferred call to HttpIoSetFlag, which is why the waits dispatch deferred
// calls as well as poll. A channel has one request token and one response token, so each call
// finishes with its token before the next may reuse it. HttpIoRelease undoes a complete or a
// partly opened channel.
BOOLEAN IsKnownFamily (UINT8 Family) { return (Family == HTTP_IO_IP_VERSION_4) || (Family == HTTP_IO_IP_VERSION_6); }

// Polls the child until Flag is set.  Completions reach the flag through a
// deferred call, so the calls queued meanwhile are run after each poll too
// (the child's own poll normally has run them already).
VOID PollUntil (EFI_HTTP_PROTOCOL *Http, volatile BOOLEAN *Flag) {
  // Has no deadline of its own: it ends only when the token's completion sets the flag, so the
  // token must have been submitted successfully.
  while (!*Flag) {
    Http->Poll (Http);
    (VOID) DispatchDeferredCalls ();  // NOT_READY without a service: the flag is then set directly
  }
}

}  // namespace

VOID EFIAPI HttpIoSetFlag (VOID *Context) {
  if (Context != NULL) {
    *(BOOLEAN *) Context = TRUE;
  }
}

VOID EFIAPI HttpIoFlagNotify (EFI_EVENT Event, VOID *Context) {
  if ((Event == NULL) || (Context == NULL)) {
    return;
  }
  // Without a deferred-call service the flag would never be set and the
  // waits would never end.
  if (EFI_ERROR (QueueDeferredCall (TPL_CALLBACK, HttpIoSetFlag, Context))) {
    HttpIoSetFlag (Context);
  }
}

EFI_STATUS HttpIoOpenChannel (EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 AddressFamily,
                              HTTP_IO_CONFIG_DATA *Config, HTTP_IO_CALLBACK Observer, VOID *ObserverContext,
                              HTTP_IO_CHANNEL *HttpIo) {
  if ((Image == NULL) || (Controller == NULL) || (Config == NULL) || (HttpIo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // From here on HttpIoRelease can tell by the NULL members what was never created. A missing
  // argument returns earlier and leaves the record untouched.
  MemFill (HttpIo, sizeof (*HttpIo), 0);
  if (!IsKnownFamily (AddressFamily)) {
    return EFI_UNSUPPORTED;
  }

  EFI_STATUS Status = NetServiceChildCreate (Controller, Image, &gEfiHttpServiceBindingProtocolGuid, &HttpIo->ChildHandle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: no HTTP child: %r\n", __func__, Status));
    HttpIo->ChildHandle = NULL;
    return Status;
  }
  // Image and Controller must be stored before the next step can fail, since HttpIoRelease needs
  // both to destroy the child.
  HttpIo->AddressFamily = AddressFamily;
  HttpIo->Image = Image;
  HttpIo->Controller = Controller;
  HttpIo->Observer = Observer;
  HttpIo->ObserverContext = ObserverContext;

  VOID *Interface = NULL;
  Status = gBS->OpenProtocol (HttpIo->ChildHandle, &gEfiHttpProtocolGuid, &Interface, Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A success without an interface counts as a failure too and becomes EFI_DEVICE_ERROR.
  // HttpProtocol is still NULL, so the release only destroys the child.
  if (EFI_ERROR (Status) || (Interface == NULL)) {
    DEBUG ((DEBUG_ERROR, "%a: HTTP child protocol not opened: %r\n", __func__, Status));
    HttpIoRelease (HttpIo);
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }
  HttpIo->HttpProtocol = (EFI_HTTP_PROTOCOL *) Interface;

  // Data refers to one of these by pointer, so they are declared outside the branches to stay
  // alive through Configure.
  EFI_HTTPv4_ACCESS_POINT Access4;
  EFI_HTTPv6_ACCESS_POINT Access6;
  MemFill (&Access4, sizeof (Access4), 0);
  MemFill (&Access6, sizeof (Access6), 0);
  EFI_HTTP_CONFIG_DATA Data;
  MemFill (&Data, sizeof (Data), 0);
  Data.HttpVersion = HttpVersion11;
  // Config is a union, so the address family alone decides which member may be read.
  if (AddressFamily == HTTP_IO_IP_VERSION_4) {
    HttpIo->TimeoutMs = Config->Config4.RequestTimeOut;
    Access4.UseDefaultAddress = Config->Config4.UseDefaultAddress;
    Access4.LocalAddress = Config->Config4.LocalIp;
    Access4.LocalSubnet = Config->Config4.SubnetMask;
    Access4.LocalPort = Config->Config4.LocalPort;
    Data.LocalAddressIsIPv6 = FALSE;
    Data.AccessPoint.IPv4Node = &Access4;
  } else {
    HttpIo->TimeoutMs = Config->Config6.RequestTimeOut;
    Access6.LocalAddress = Config->Config6.LocalIp;
    Access6.LocalPort = Config->Config6.LocalPort;
    Data.LocalAddressIsIPv6 = TRUE;
    Data.AccessPoint.IPv6Node = &Access6;
  }
  Data.TimeOutMillisec = HttpIo->TimeoutMs;
  Status = HttpIo->HttpProtocol->Configure (HttpIo->HttpProtocol, &Data);
  // Each later step runs only while Status is good, so the first failure falls through to the
  // single release at the end and its status is returned.
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpIoFlagNotify, &HttpIo->IsRequestDone,
                               &HttpIo->RequestToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    HttpIo->RequestToken.Status = EFI_SUCCESS;
    HttpIo->RequestToken.Message = &HttpIo->RequestMessage;
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpIoFlagNotify, &HttpIo->IsResponseDone,
                               &HttpIo->ResponseToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    HttpIo->ResponseToken.Status = EFI_SUCCESS;
    HttpIo->ResponseToken.Message = &HttpIo->ResponseMessage;
    // The timer has no notify function; HttpIoAwaitResponse checks it by polling.
    Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, &HttpIo->DeadlineTimer);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: HTTP channel not set up: %r\n", __func__, Status));
    HttpIoRelease (HttpIo);
  }
  return Status;
}

EFI_STATUS HttpIoSendRequest (HTTP_IO_CHANNEL *HttpIo, EFI_HTTP_REQUEST_DATA *Request, UINTN HeaderCount,
                              EFI_HTTP_HEADER *Headers, UINTN BodyLength, VOID *Body) {
  if ((HttpIo == NULL) || (HttpIo->HttpProtocol == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  HttpIo->RequestToken.Status = EFI_NOT_READY;
  HttpIo->RequestToken.Message->Data.Request = Request;
  HttpIo->RequestToken.Message->HeaderCount = HeaderCount;
  HttpIo->RequestToken.Message->Headers = Headers;
  HttpIo->RequestToken.Message->BodyLength = BodyLength;
  HttpIo->RequestToken.Message->Body = Body;
  // The observer sees the filled message before anything is submitted, so its error stops the
  // request without a token left pending.
  if (HttpIo->Observer != NULL) {
    EFI_STATUS Status = HttpIo->Observer (HttpIoRequest, HttpIo->RequestToken.Message, HttpIo->ObserverContext);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  // Must be cleared before Request: the token may complete within that call, and clearing the flag
  // afterwards would lose the completion and leave the poll loop running.
  HttpIo->IsRequestDone = FALSE;
  EFI_STATUS Status = HttpIo->HttpProtocol->Request (HttpIo->HttpProtocol, &HttpIo->RequestToken);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  PollUntil (HttpIo->HttpProtocol, &HttpIo->IsRequestDone);
  // Request's own status only says that the token was accepted; the outcome of the sending is in
  // the token.
  return HttpIo->RequestToken.Status;
}

EFI_STATUS HttpIoAwaitResponse (HTTP_IO_CHANNEL *HttpIo, BOOLEAN RecvMsgHeader, HTTP_IO_RESPONSE *ResponseData) {
  if ((HttpIo == NULL) || (HttpIo->HttpProtocol == NULL) || (ResponseData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HTTP_PROTOCOL *Http = HttpIo->HttpProtocol;
  EFI_HTTP_MESSAGE *Message = HttpIo->ResponseToken.Message;
  HttpIo->ResponseToken.Status = EFI_NOT_READY;
  // A NULL Response asks for more body of the same response, without a new status line and
  // headers.
  Message->Data.Response = RecvMsgHeader ? &ResponseData->Response : NULL;
  Message->HeaderCount = 0;
  Message->Headers = NULL;
  // Goes in as the size of the caller's buffer and comes back as the number of bytes that arrived.
  Message->BodyLength = ResponseData->BodyLength;
  Message->Body = ResponseData->Body;
  HttpIo->IsResponseDone = FALSE;

  // Timers count in units of 100 ns, so 2000 ms become 20000000. The cast comes first because a
  // 32-bit product would overflow above 429496 ms.
  EFI_STATUS Status = gBS->SetTimer (HttpIo->DeadlineTimer, TimerRelative, (UINT64) HttpIo->TimeoutMs * 10000);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Http->Response (Http, &HttpIo->ResponseToken);
  if (EFI_ERROR (Status)) {
    // No token is pending after a refused Response, so only the timer has to be stopped.
    gBS->SetTimer (HttpIo->DeadlineTimer, TimerCancel, 0);
    return Status;
  }
  volatile BOOLEAN *Done = &HttpIo->IsResponseDone;
  // CheckEvent answers EFI_NOT_READY until the deadline has passed. The flag is tested first, so a
  // response that is already there wins over an expired timer.
  while (!*Done && (gBS->CheckEvent (HttpIo->DeadlineTimer) == EFI_NOT_READY)) {
    Http->Poll (Http);
    (VOID) DispatchDeferredCalls ();
  }
  gBS->SetTimer (HttpIo->DeadlineTimer, TimerCancel, 0);

  // Once the deadline has ended the loop the result is EFI_TIMEOUT, even if the token completes
  // during the turns below.
  if (!*Done) {
    // The token must not complete into the caller's buffer once we have
    // returned: cancel it and let its completion run.
    (VOID) Http->Cancel (Http, &HttpIo->ResponseToken);  // NOT_FOUND: it completed meanwhile
    // Limited to 64 turns, so the call returns even if the completion does not show up.
    for (UINTN Turn = 0; (Turn < 64) && !*Done; Turn++) {
      Http->Poll (Http);
      (VOID) DispatchDeferredCalls ();
    }
    HttpIo->IsResponseDone = FALSE;
    DEBUG ((DEBUG_INFO, "%a: no response within %u ms\n", __func__, HttpIo->TimeoutMs));
    return EFI_TIMEOUT;
  }
  HttpIo->IsResponseDone = FALSE;

  EFI_STATUS TokenStatus = HttpIo->ResponseToken.Status;
  // Other token statuses skip the observer but still reach the caller through
  // ResponseData->Status.
  if ((HttpIo->Observer != NULL) && ((TokenStatus == EFI_SUCCESS) || (TokenStatus == EFI_HTTP_ERROR))) {
    Status = HttpIo->Observer (HttpIoResponse, Message, HttpIo->ObserverContext);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  ResponseData->Status = TokenStatus;
  ResponseData->HeaderCount = Message->HeaderCount;
  ResponseData->Headers = Message->Headers;
  ResponseData->BodyLength = Message->BodyLength;
  // Success means only that the token completed. A 404, for example, returns EFI_SUCCESS here with
  // EFI_HTTP_ERROR in ResponseData->Status, so callers must check both.
  return EFI_SUCCESS;
}

VOID HttpIoRelease (HTTP_IO_CHANNEL *HttpIo) {
  if (HttpIo == NULL) {
    return;
  }
  // Members that are still NULL are skipped, which lets the failure paths of HttpIoOpenChannel
  // call this at any stage.
  EFI_EVENT Events[] = {HttpIo->RequestToken.Event, HttpIo->ResponseToken.Event, HttpIo->DeadlineTimer};
  for (EFI_EVENT Event : Events) {
    if (Event != NULL) {
      gBS->CloseEvent (Event);
    }
  }
  if (HttpIo->HttpProtocol != NULL) {
    // Configure with NULL resets the child. This and the close must come before the child is
    // destroyed, because they use its protocol and handle.
    HttpIo->HttpProtocol->Configure (HttpIo->HttpProtocol, NULL);
    gBS->CloseProtocol (HttpIo->ChildHandle, &gEfiHttpProtocolGuid, HttpIo->Image, HttpIo->Controller);
  }
  if (HttpIo->ChildHandle != NULL) {
    NetServiceChildDestroy (HttpIo->Controller, HttpIo->Image, &gEfiHttpServiceBindingProtocolGuid, HttpIo->ChildHandle);
  }
  // The zeroed record makes a second release do nothing and lets sending and awaiting refuse the
  // channel with EFI_INVALID_PARAMETER.
  MemFill (HttpIo, sizeof (*HttpIo), 0);
}
