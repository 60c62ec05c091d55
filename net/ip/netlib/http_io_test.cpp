// Header lists, and HTTP I/O channels against an in-process HTTP service on
// the emulated machine whose tokens complete on Poll through the channel's
// deferred calls: requests and responses, the observer, the response
// time-out with its cancel, and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/http_headers.h"
#include "net/ip/netlib/http_io.h"
#include "net/ip/netlib/net_support.h"
#include "protocol/tcp.h"

namespace {

constexpr uint64_t kMs = 1000000;

class HttpHeaderList : public testing::Test {
 protected:
  // Taken before the test body adds anything, so the comparison in TearDown covers just what the
  // list allocated.
  void SetUp () override { StartBlocks = netlib_test::LivePoolBlocks (); }
  void TearDown () override {
    // Lifts any allocation limit a test left set, as an assertion can end the test before it does
    // so itself.
    netlib_test::FailPoolAfter (-1);
    HttpHeaderListClear (&List);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  long StartBlocks = 0;
  EFI_HTTP_HEADER Room[3] = {};
  // Room for three entries, none used. The array belongs to the fixture, so the copied names and
  // values are what clearing the list has to give back.
  HTTP_HEADER_LIST List = {3, 0, Room};
};

TEST_F (HttpHeaderList, PutAddsCopiesAndReplacesByNameInAnyCase) {
  EXPECT_EQ (HttpHeaderListPut (&List, "Host", "192.0.2.1"), EFI_SUCCESS);
  EXPECT_EQ (HttpHeaderListPut (&List, "Accept", "*/*"), EFI_SUCCESS);
  EXPECT_EQ (HttpHeaderListPut (&List, "hOST", "boot.example"), EFI_SUCCESS);
  EXPECT_EQ (List.HeaderCount, 2u);
  EXPECT_STREQ (Room[0].FieldName, "Host") << "the name keeps its first spelling";
  EXPECT_STREQ (Room[0].FieldValue, "boot.example");
  EXPECT_EQ (HttpHeaderListPut (&List, "User-Agent", "x"), EFI_SUCCESS);
  // Host, Accept and User-Agent hold the three slots; hOST took none because it replaced Host's
  // value. A fourth name therefore has nowhere to go, while replacing an existing one still works.
  EXPECT_EQ (HttpHeaderListPut (&List, "Range", "bytes=0-1"), EFI_OUT_OF_RESOURCES) << "full";
  EXPECT_EQ (HttpHeaderListPut (&List, "accept", "text/plain"), EFI_SUCCESS) << "full, but the name is there";
  EXPECT_STREQ (HttpHeaderLookup (List.HeaderCount, Room, "ACCEPT")->FieldValue, "text/plain");
  EXPECT_EQ (HttpHeaderLookup (List.HeaderCount, Room, "Range"), nullptr);
  EXPECT_EQ (HttpHeaderLookup (List.HeaderCount, nullptr, "Host"), nullptr);
  EXPECT_EQ (HttpHeaderLookup (List.HeaderCount, Room, "Hos"), nullptr) << "a prefix is no match";
  EXPECT_EQ (HttpHeaderListPut (nullptr, "a", "b"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpHeaderListPut (&List, nullptr, "b"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpHeaderListPut (&List, "a", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (HttpHeaderList, FailedCopiesLeaveTheListAsItWas) {
  ASSERT_EQ (HttpHeaderListPut (&List, "Host", "h"), EFI_SUCCESS);
  // A new entry takes more than one allocation. Allowing none fails the first copy; allowing one
  // fails a later step, when an earlier copy exists and must be freed again, which the leak check
  // in TearDown confirms.
  for (long Allowed : {0L, 1L}) {
    SCOPED_TRACE (Allowed);
    netlib_test::FailPoolAfter (Allowed);
    EXPECT_EQ (HttpHeaderListPut (&List, "Accept", "*/*"), EFI_OUT_OF_RESOURCES);
    netlib_test::FailPoolAfter (-1);
    EXPECT_EQ (List.HeaderCount, 1u);
    // The slot past the count must stay null too, not keep a pointer to a name whose value could
    // not be copied.
    EXPECT_EQ (Room[1].FieldName, nullptr);
  }
  // Replacing a value must obtain the new copy before letting go of the old one, or this failure
  // would leave the entry without its "h".
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (HttpHeaderListPut (&List, "host", "other"), EFI_OUT_OF_RESOURCES);
  netlib_test::FailPoolAfter (-1);
  EXPECT_STREQ (Room[0].FieldValue, "h");
}

// What the service answers to one Response call.
struct Reply {
  EFI_HTTP_STATUS_CODE Code = HTTP_STATUS_200_OK;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  EFI_STATUS TokenStatus = EFI_SUCCESS;
  // How many Poll calls go by before the one that completes the response: 0 completes on the
  // first, 1 on the second, 3 on the fourth.
  int Polls = 1;  // -1: never
};

struct FakeHttpService;

struct FakeHttpChild {
  // Must stay the first member: Of casts the protocol pointer straight back to the child that
  // contains it.
  EFI_HTTP_PROTOCOL Interface;
  FakeHttpService *Owner;
  EFI_HANDLE Handle = nullptr;
  // Both tokens belong to the caller. Non-null means pending, and Poll or Cancel resets the
  // pointer when the token completes.
  EFI_HTTP_TOKEN *Requesting = nullptr;
  EFI_HTTP_TOKEN *Responding = nullptr;
  int PollsLeft = 0;
};

// Plays both the service binding and its children. The settings choose how the next calls end, and
// the vectors keep copies of what the channel passed in, so tests can look after the call has
// returned.
struct FakeHttpService {
  EFI_HANDLE Controller = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  std::vector<std::unique_ptr<FakeHttpChild>> Children;

  EFI_STATUS ConfigureStatus = EFI_SUCCESS;
  EFI_STATUS RequestStatus = EFI_SUCCESS;
  // RequestStatus makes Request itself fail and the token is never taken. RequestResult is
  // delivered later, as the status of a token that was accepted.
  EFI_STATUS RequestResult = EFI_SUCCESS;
  EFI_STATUS ResponseStatus = EFI_SUCCESS;
  std::deque<Reply> Replies;

  // Names of the calls in order of arrival, which tests compare exactly. Poll is left out, since
  // the number of polls depends on timing.
  std::vector<std::string> Calls;
  std::vector<EFI_HTTP_CONFIG_DATA> Configs;
  std::vector<EFI_HTTPv4_ACCESS_POINT> Access4;
  std::vector<EFI_HTTPv6_ACCESS_POINT> Access6;
  std::vector<std::string> RequestHeaders;

  FakeHttpService () {
    Binding = {CreateChild, DestroyChild};
    // Controller starts out null, so installing the protocol creates the handle that the tests
    // later pass as the controller.
    EXPECT_EQ (gBS->InstallProtocolInterface (&Controller, &gEfiHttpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Binding),
               EFI_SUCCESS);
    Self () = this;
  }
  ~FakeHttpService () {
    gBS->UninstallProtocolInterface (Controller, &gEfiHttpServiceBindingProtocolGuid, &Binding);
    Self () = nullptr;
  }
  // The protocol functions are plain static callbacks without a context argument, so they find the
  // service here. This allows one live service at a time.
  static FakeHttpService *&Self () {
    static FakeHttpService *Current = nullptr;
    return Current;
  }
  static FakeHttpChild *Of (EFI_HTTP_PROTOCOL *This) { return (FakeHttpChild *) This; }

  static EFI_STATUS EFIAPI CreateChild (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Handle) {
    FakeHttpService *S = Self ();
    S->Calls.push_back ("CreateChild");
    auto Child = std::make_unique<FakeHttpChild> ();
    Child->Interface = {nullptr, Configure, Request, Cancel, Response, Poll};
    Child->Owner = S;
    EFI_STATUS Status = gBS->InstallProtocolInterface (Handle, &gEfiHttpProtocolGuid, EFI_NATIVE_INTERFACE, &Child->Interface);
    if (EFI_ERROR (Status)) return Status;
    Child->Handle = *Handle;
    // The unique_ptr keeps the child at a fixed address while the vector grows; the installed
    // interface points into it.
    S->Children.push_back (std::move (Child));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Handle) {
    FakeHttpService *S = Self ();
    S->Calls.push_back ("DestroyChild");
    for (auto It = S->Children.begin (); It != S->Children.end (); ++It) {
      if ((*It)->Handle != Handle) continue;
      // The interface has to come off the handle before the erase below frees the memory it lives
      // in. If that fails, the child stays listed and TearDown reports it.
      EFI_STATUS Status = gBS->UninstallProtocolInterface (Handle, &gEfiHttpProtocolGuid, &(*It)->Interface);
      if (EFI_ERROR (Status)) return Status;
      S->Children.erase (It);
      return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Configure (EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *Data) {
    FakeHttpService *S = Self ();
    S->Calls.push_back (Data ? "Configure" : "Configure(none)");
    // Null data resets the child. It succeeds even when ConfigureStatus is an error, so clean-up
    // after a refused configuration is not refused as well.
    if (Data == nullptr) return EFI_SUCCESS;
    S->Configs.push_back (*Data);
    // The configuration copied above still holds a pointer to the caller's access point, so the
    // node itself is copied too, from the union member that the flag selects.
    if (Data->LocalAddressIsIPv6) {
      S->Access6.push_back (*Data->AccessPoint.IPv6Node);
    } else {
      S->Access4.push_back (*Data->AccessPoint.IPv4Node);
    }
    return S->ConfigureStatus;
  }
  static EFI_STATUS EFIAPI Request (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
    FakeHttpService *S = Self ();
    S->Calls.push_back ("Request");
    if (EFI_ERROR (S->RequestStatus)) return S->RequestStatus;
    EFI_HTTP_MESSAGE *M = Token->Message;
    for (UINTN Index = 0; Index < M->HeaderCount; Index++) {
      // Copied into strings because the caller's header array need not outlive the request.
      S->RequestHeaders.push_back (std::string (M->Headers[Index].FieldName) + ": " + M->Headers[Index].FieldValue);
    }
    Of (This)->Requesting = Token;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Response (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
    FakeHttpService *S = Self ();
    S->Calls.push_back ("Response");
    if (EFI_ERROR (S->ResponseStatus)) return S->ResponseStatus;
    Of (This)->Responding = Token;
    // With no reply queued the count becomes -1 and the token stays pending until it is cancelled;
    // this is how the time-out test gets its silence.
    Of (This)->PollsLeft = S->Replies.empty () ? -1 : S->Replies.front ().Polls;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Cancel (EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
    FakeHttpService *S = Self ();
    S->Calls.push_back ("Cancel");
    FakeHttpChild *C = Of (This);
    // Matches nothing but the pending response token. A pending request, or a response that has
    // already completed, gives EFI_NOT_FOUND.
    if (C->Responding != Token) return EFI_NOT_FOUND;
    C->Responding = nullptr;
    Token->Status = EFI_ABORTED;
    // A cancelled token is still signalled, so the channel's completion path runs for it as well,
    // with EFI_ABORTED as the status.
    gBS->SignalEvent (Token->Event);
    return EFI_SUCCESS;
  }
  // Completes tokens; the deferred calls they queue are left to the caller.
  static EFI_STATUS EFIAPI Poll (EFI_HTTP_PROTOCOL *This) {
    FakeHttpService *S = Self ();
    FakeHttpChild *C = Of (This);
    if (C->Requesting) {
      EFI_HTTP_TOKEN *Token = C->Requesting;
      // Cleared before the signal, so a notification that starts another request would find the
      // slot free and its token would not be wiped.
      C->Requesting = nullptr;
      Token->Status = S->RequestResult;
      gBS->SignalEvent (Token->Event);
    }
    // The count drops only while a response is pending. With Polls = 1 the first call compares 1
    // and leaves 0; the second compares 0 and completes. A negative count stops the test before
    // the decrement, so it never reaches zero.
    if (C->Responding && C->PollsLeft >= 0 && C->PollsLeft-- == 0) {
      EFI_HTTP_TOKEN *Token = C->Responding;
      C->Responding = nullptr;
      Reply R = S->Replies.front ();
      S->Replies.pop_front ();
      EFI_HTTP_MESSAGE *M = Token->Message;
      // A null Data.Response means the caller wants body bytes alone, so status code and headers
      // are left untouched.
      if (M->Data.Response) {
        M->Data.Response->StatusCode = R.Code;
        M->HeaderCount = R.Headers.size ();
        // The array and its strings come from the pool and pass to the receiver, who frees them
        // with HttpHeadersFree. The extra element keeps the size above zero when the reply has no
        // headers.
        M->Headers = (EFI_HTTP_HEADER *) PoolAllocZeroed (sizeof (EFI_HTTP_HEADER) * (R.Headers.size () + 1));
        for (size_t Index = 0; Index < R.Headers.size (); Index++) {
          M->Headers[Index].FieldName = (CHAR8 *) PoolAllocCopy (R.Headers[Index].first.size () + 1, R.Headers[Index].first.c_str ());
          M->Headers[Index].FieldValue = (CHAR8 *) PoolAllocCopy (R.Headers[Index].second.size () + 1, R.Headers[Index].second.c_str ());
        }
      }
      // BodyLength is the buffer size on entry and the number of bytes delivered on return: "rest"
      // into a 2-byte buffer gives "re" and 2. What does not fit is dropped with the reply.
      size_t Copy = std::min<size_t> (R.Body.size (), M->BodyLength);
      if (M->Body) std::memcpy (M->Body, R.Body.data (), Copy);
      M->BodyLength = M->Body ? Copy : 0;
      Token->Status = R.TokenStatus;
      gBS->SignalEvent (Token->Event);
    }
    return EFI_SUCCESS;
  }
};

// Events in the order the observer saw them. Its address doubles as the context, so Observe can
// check that the pointer given at open comes back unchanged.
std::vector<int> gObserved;
EFI_STATUS gObserverStatus = EFI_SUCCESS;
EFI_STATUS EFIAPI Observe (HTTP_IO_CALLBACK_EVENT Kind, EFI_HTTP_MESSAGE *Message, VOID *Context) {
  EXPECT_EQ (Context, &gObserved);
  EXPECT_NE (Message, nullptr);
  gObserved.push_back ((int) Kind);
  return gObserverStatus;
}

class HttpIo : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    // Ties the emulated clock to polling in 1 ms steps, so time-outs pass without real waiting.
    Fw->PollStepNs = kMs;
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    Service = std::make_unique<FakeHttpService> ();
    gObserved.clear ();
    gObserverStatus = EFI_SUCCESS;
    // Read after the deferred call library has started, so that whatever it keeps for itself is
    // not counted against the channel.
    StartBlocks = netlib_test::LivePoolBlocks ();
    StartEvents = Fw->LiveEvents.size ();
    MemFill (&Config, sizeof (Config), 0);
    Config.Config4.RequestTimeOut = 5000;
    Config.Config4.LocalIp = {{192, 0, 2, 9}};
    Config.Config4.SubnetMask = {{255, 255, 255, 0}};
  }
  void TearDown () override {
    netlib_test::FailPoolAfter (-1);
    // Checked before the service goes away, as its destruction would free the children and hide a
    // missing DestroyChild.
    EXPECT_TRUE (Service->Children.empty ()) << "a child was left behind";
    Service.reset ();
    // EFI_NOT_FOUND means the queue was empty. A call still queued here could run later against a
    // channel that is gone.
    EXPECT_EQ (DispatchDeferredCalls (), EFI_NOT_FOUND) << "a deferred call was left queued";
    EXPECT_EQ (Fw->LiveEvents.size (), StartEvents) << "event left open";
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
    EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
  }
  EFI_STATUS Open (UINT8 Family = HTTP_IO_IP_VERSION_4) {
    return HttpIoOpenChannel (Fw->HostImage, Service->Controller, Family, &Config, Observe, &gObserved, &Channel);
  }
  dxe::Firmware *Fw = nullptr;
  std::unique_ptr<FakeHttpService> Service;
  long StartBlocks = 0;
  size_t StartEvents = 0;
  HTTP_IO_CONFIG_DATA Config;
  HTTP_IO_CHANNEL Channel;
};

TEST_F (HttpIo, OpenConfiguresTheChildAndReleaseLeavesNothing) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  ASSERT_EQ (Service->Configs.size (), 1u);
  EXPECT_EQ (Service->Configs[0].HttpVersion, HttpVersion11);
  EXPECT_EQ (Service->Configs[0].TimeOutMillisec, 5000u);
  EXPECT_FALSE (Service->Configs[0].LocalAddressIsIPv6);
  ASSERT_EQ (Service->Access4.size (), 1u);
  EXPECT_FALSE (Service->Access4[0].UseDefaultAddress);
  EXPECT_EQ (Service->Access4[0].LocalAddress.Addr[3], 9);
  EXPECT_EQ (Service->Access4[0].LocalSubnet.Addr[0], 255);
  EXPECT_EQ (Channel.TimeoutMs, 5000u);
  EXPECT_EQ (Channel.AddressFamily, HTTP_IO_IP_VERSION_4);
  HttpIoRelease (&Channel);
  // The child is reset before it is destroyed, and each step happens once.
  EXPECT_EQ (Service->Calls, (std::vector<std::string>{"CreateChild", "Configure", "Configure(none)", "DestroyChild"}));
  // Releasing an already released channel, or a null one, must be harmless; a second DestroyChild
  // would act on a handle that is gone.
  HttpIoRelease (&Channel);
  HttpIoRelease (nullptr);

  Config.Config6 = {};
  Config.Config6.RequestTimeOut = 700;
  Config.Config6.LocalIp.Addr[0] = 0x20;
  ASSERT_EQ (Open (HTTP_IO_IP_VERSION_6), EFI_SUCCESS);
  ASSERT_EQ (Service->Access6.size (), 1u);
  EXPECT_TRUE (Service->Configs.back ().LocalAddressIsIPv6);
  EXPECT_EQ (Service->Access6[0].LocalAddress.Addr[0], 0x20);
  EXPECT_EQ (Channel.TimeoutMs, 700u);
  HttpIoRelease (&Channel);
}

TEST_F (HttpIo, OpenFailuresReleaseWhatWasBuilt) {
  EXPECT_EQ (Open (5), EFI_UNSUPPORTED);
  // The child exists by the time its configuration is refused, so open must destroy it and still
  // return the original error rather than the result of the clean-up.
  Service->ConfigureStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Open (), EFI_DEVICE_ERROR);
  EXPECT_EQ (Service->Calls.back (), "DestroyChild");
  EXPECT_EQ (HttpIoOpenChannel (Fw->HostImage, nullptr, 4, &Config, nullptr, nullptr, &Channel), EFI_INVALID_PARAMETER);
}

TEST_F (HttpIo, RequestAndResponseWithHeadersAndBody) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodGet, 0, (CHAR16 *) u"http://192.0.2.1/boot.efi"};
  EFI_HTTP_HEADER Headers[] = {{(CHAR8 *) "Host", (CHAR8 *) "192.0.2.1"}, {(CHAR8 *) "Accept", (CHAR8 *) "*/*"}};
  EXPECT_EQ (HttpIoSendRequest (&Channel, &Request, 2, Headers, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Service->RequestHeaders, (std::vector<std::string>{"Host: 192.0.2.1", "Accept: */*"}));

  Reply R;
  R.Headers = {{"Content-Type", "application/efi"}, {"Content-Length", "5"}};
  // The explicit length is needed because the fourth byte is zero, where a plain C string would
  // end after three.
  R.Body = std::string ("MZ\x90\x00\x03", 5);
  // The wait has to keep polling: three polls count down from 3 to 0 and the fourth completes the
  // token.
  R.Polls = 3;
  Service->Replies.push_back (R);
  char Body[16] = {};
  HTTP_IO_RESPONSE Response = {};
  Response.Body = Body;
  Response.BodyLength = sizeof (Body);
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Response), EFI_SUCCESS);
  EXPECT_EQ (Response.Status, EFI_SUCCESS);
  EXPECT_EQ (Response.Response.StatusCode, HTTP_STATUS_200_OK);
  ASSERT_EQ (Response.HeaderCount, 2u);
  EXPECT_STREQ (HttpHeaderLookup (Response.HeaderCount, Response.Headers, "content-type")->FieldValue, "application/efi");
  EXPECT_EQ (Response.BodyLength, 5u);
  EXPECT_EQ (std::string (Body, 5), std::string ("MZ\x90\x00\x03", 5));
  EXPECT_EQ (gObserved, (std::vector<int>{HttpIoRequest, HttpIoResponse}));
  // The headers were handed over with the response, so the test frees them; releasing the channel
  // does not.
  HttpHeadersFree (Response.HeaderCount, Response.Headers);

  // More of the body, without headers: the status code is not touched.
  Reply More;
  More.Body = "rest";
  Service->Replies.push_back (More);
  HTTP_IO_RESPONSE Next = {};
  // A marker value that the reply's default 200 would overwrite if the channel asked for the
  // response data despite FALSE.
  Next.Response.StatusCode = HTTP_STATUS_UNSUPPORTED_STATUS;
  Next.Body = Body;
  Next.BodyLength = 2;
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, FALSE, &Next), EFI_SUCCESS);
  EXPECT_EQ (Next.BodyLength, 2u);
  EXPECT_EQ (Next.HeaderCount, 0u);
  EXPECT_EQ (Next.Response.StatusCode, HTTP_STATUS_UNSUPPORTED_STATUS);
  HttpIoRelease (&Channel);
}

TEST_F (HttpIo, ErrorsComeBackFromTheRightPlace) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodHead, 0, (CHAR16 *) u"http://h/"};
  // The observer refuses: nothing is sent.
  gObserverStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ (HttpIoSendRequest (&Channel, &Request, 0, nullptr, 0, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ (std::count (Service->Calls.begin (), Service->Calls.end (), "Request"), 0);
  gObserverStatus = EFI_SUCCESS;
  // First Request itself refuses the token, then it accepts one that fails during Poll. Both
  // errors must come back from the same send call.
  Service->RequestStatus = EFI_NOT_STARTED;
  EXPECT_EQ (HttpIoSendRequest (&Channel, &Request, 0, nullptr, 0, nullptr), EFI_NOT_STARTED);
  Service->RequestStatus = EFI_SUCCESS;
  Service->RequestResult = EFI_DEVICE_ERROR;
  EXPECT_EQ (HttpIoSendRequest (&Channel, &Request, 0, nullptr, 0, nullptr), EFI_DEVICE_ERROR);

  // An HTTP error is a completed response: SUCCESS, its status inside, and
  // the observer sees it.
  Reply NotFound;
  NotFound.Code = HTTP_STATUS_404_NOT_FOUND;
  NotFound.TokenStatus = EFI_HTTP_ERROR;
  Service->Replies.push_back (NotFound);
  HTTP_IO_RESPONSE Response = {};
  gObserved.clear ();
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Response), EFI_SUCCESS);
  // Two results are kept apart: the return value says whether the wait worked, and Response.Status
  // says how the exchange ended.
  EXPECT_EQ (Response.Status, EFI_HTTP_ERROR);
  EXPECT_EQ (Response.Response.StatusCode, HTTP_STATUS_404_NOT_FOUND);
  EXPECT_EQ (gObserved, (std::vector<int>{HttpIoResponse}));
  // Needed even though the reply had no headers, because the service still allocated an array for
  // them.
  HttpHeadersFree (Response.HeaderCount, Response.Headers);

  // A transport failure is not shown to the observer.
  Reply Broken;
  Broken.TokenStatus = EFI_CONNECTION_FIN;
  Service->Replies.push_back (Broken);
  gObserved.clear ();
  Response = {};
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, FALSE, &Response), EFI_SUCCESS);
  EXPECT_EQ (Response.Status, EFI_CONNECTION_FIN);
  EXPECT_TRUE (gObserved.empty ());

  Service->ResponseStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Response), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, nullptr), EFI_INVALID_PARAMETER);
  HttpIoRelease (&Channel);
}

TEST_F (HttpIo, ResponseThatNeverComesTimesOutAndIsCancelled) {
  Config.Config4.RequestTimeOut = 250;
  ASSERT_EQ (Open (), EFI_SUCCESS);
  char Body[8];
  HTTP_IO_RESPONSE Response = {};
  Response.Body = Body;
  Response.BodyLength = sizeof (Body);
  uint64_t Start = Fw->NowNs;
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Response), EFI_TIMEOUT);
  // At 1 ms a poll, the wait may not end before the configured 250 ms and may overrun by less than
  // 50.
  EXPECT_GE (Fw->NowNs - Start, 250 * kMs);
  EXPECT_LT (Fw->NowNs - Start, 300 * kMs);
  EXPECT_EQ (Service->Calls.back (), "Cancel");
  EXPECT_EQ (Service->Children[0]->Responding, nullptr) << "no response left pointing into the caller's body";
  // The cancel signals the token too, and that late completion must not leave the channel looking
  // as if a response had arrived.
  EXPECT_FALSE (Channel.IsResponseDone);
  // The channel still works afterwards.
  Reply Late;
  Late.Body = "ok";
  Service->Replies.push_back (Late);
  // Response is reused without resetting its length, so receiving both bytes of "ok" also shows
  // that the time-out left the buffer size usable.
  EXPECT_EQ (HttpIoAwaitResponse (&Channel, TRUE, &Response), EFI_SUCCESS);
  EXPECT_EQ (Response.BodyLength, 2u);
  HttpHeadersFree (Response.HeaderCount, Response.Headers);
  HttpIoRelease (&Channel);
}

}  // namespace
