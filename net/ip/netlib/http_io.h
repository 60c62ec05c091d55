// HTTP I/O: one HTTP child as a blocking request/response channel with a
// response time-out.  The token events queue a deferred call that sets the
// channel's flags, so completions are seen at TPL_CALLBACK.
#pragma once

#include "protocol/http.h"
#include "uefi/types.h"

#define HTTP_IO_IP_VERSION_4 4
#define HTTP_IO_IP_VERSION_6 6

// Kinds of message the observer sees.
enum HTTP_IO_CALLBACK_EVENT : UINT32 {
  HttpIoRequest = 0,
  HttpIoResponse = 1,
};

// Called with every request before it is sent and every response (SUCCESS
// or HTTP_ERROR) once it arrived; an error status is returned to the caller.
typedef EFI_STATUS (EFIAPI *HTTP_IO_CALLBACK) (HTTP_IO_CALLBACK_EVENT EventType, EFI_HTTP_MESSAGE *Message,
                                               VOID *Context);

// What a caller passes to open a channel.  The HTTP version is 1.1.
struct HTTP4_IO_CONFIG_DATA {
  UINT32 RequestTimeOut;  // milliseconds; also the channel's response time-out
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS LocalIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
};

struct HTTP6_IO_CONFIG_DATA {
  UINT32 RequestTimeOut;
  EFI_IPv6_ADDRESS LocalIp;
  UINT16 LocalPort;
};

union HTTP_IO_CONFIG_DATA {
  HTTP4_IO_CONFIG_DATA Config4;
  HTTP6_IO_CONFIG_DATA Config6;
};

struct HTTP_IO_CHANNEL {
  UINT8 AddressFamily;  // 4 or 6
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE ChildHandle;
  EFI_HTTP_PROTOCOL *HttpProtocol;
  HTTP_IO_CALLBACK Observer;
  VOID *ObserverContext;
  EFI_HTTP_TOKEN RequestToken;
  EFI_HTTP_MESSAGE RequestMessage;
  EFI_HTTP_TOKEN ResponseToken;
  EFI_HTTP_MESSAGE ResponseMessage;
  BOOLEAN IsRequestDone;
  BOOLEAN IsResponseDone;
  EFI_EVENT DeadlineTimer;
  UINT32 TimeoutMs;
};

// What a caller receives into: the status code (when headers are asked
// for), the headers (pool memory now the caller's), and the body bytes that
// arrived into the caller's Body buffer of BodyLength bytes.  Status is the
// token's status (SUCCESS, HTTP_ERROR ...).
struct HTTP_IO_RESPONSE {
  EFI_HTTP_RESPONSE_DATA Response;
  UINTN HeaderCount;
  EFI_HTTP_HEADER *Headers;
  UINTN BodyLength;
  CHAR8 *Body;
  EFI_STATUS Status;
};

// Creates and configures an HTTP child on Controller for Image (HTTP 1.1,
// the configuration's time-out and access point) with its two token events
// and the deadline timer.  EFI_UNSUPPORTED for a family other than 4 or 6,
// EFI_INVALID_PARAMETER for a missing argument; any later failure releases
// the channel and is returned.
EFI_STATUS HttpIoOpenChannel (EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 AddressFamily,
                              HTTP_IO_CONFIG_DATA *Config, HTTP_IO_CALLBACK Observer, VOID *ObserverContext,
                              HTTP_IO_CHANNEL *HttpIo);

// Sends one request (Request NULL: more body of the previous one) and waits
// for its token.  The observer's error, Request's error or the token's
// status is returned.
EFI_STATUS HttpIoSendRequest (HTTP_IO_CHANNEL *HttpIo, EFI_HTTP_REQUEST_DATA *Request, UINTN HeaderCount,
                              EFI_HTTP_HEADER *Headers, UINTN BodyLength, VOID *Body);

// Waits for the next response (with headers when RecvMsgHeader) or more of
// its body, for at most the channel's time-out: EFI_TIMEOUT then, with the
// response token cancelled and its completion waited for.  Otherwise
// SUCCESS with the token's status in ResponseData->Status, or the
// observer's or Response's error.
EFI_STATUS HttpIoAwaitResponse (HTTP_IO_CHANNEL *HttpIo, BOOLEAN RecvMsgHeader, HTTP_IO_RESPONSE *ResponseData);

// Closes the events, unconfigures and closes the protocol and destroys the
// child; the record is zeroed.  Nothing for NULL.
VOID HttpIoRelease (HTTP_IO_CHANNEL *HttpIo);

// Notify function of the two token events: queues HttpIoSetFlag (Context)
// at TPL_CALLBACK, or sets the flag at once when no deferred-call service
// takes it.
VOID EFIAPI HttpIoFlagNotify (EFI_EVENT Event, VOID *Context);

// Sets *(BOOLEAN *) Context.
VOID EFIAPI HttpIoSetFlag (VOID *Context);
