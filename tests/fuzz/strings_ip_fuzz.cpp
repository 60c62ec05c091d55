// IPv4 and IPv6 address text, the eight routines on one input.
//
// The input is UCS-2 text; the ASCII routines read it with every unit above
// 0xFF replaced by 0x01, which must change nothing.  Checked: both forms
// agree, the whole-text forms accept exactly what the others accept up to
// the terminator, outputs are left alone on failure, prefixes stay in range,
// and an accepted address written out again (dotted quad; IPv6 in full, with
// "::" and with an IPv4 tail) reads back as the same address and prefix.
#include <cstring>

#include "foundation/strings/strings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Show;

// Outputs are filled with this byte before each call so a write can be noticed afterwards. Read as
// a prefix it is 197, above the limits of both families (32 and 128).
constexpr uint8_t Fill = 0xC5;

// End counts characters, not bytes, so a result from the UCS-2 form and one from the ASCII form
// can be compared directly.
template <typename AddressT> struct Parsed {
  RETURN_STATUS Status;
  AddressT Address;
  UINT8 Prefix;
  long End;  // characters consumed; -1 when the end pointer was not written
};

// The address bytes are compared even when both calls failed, so two forms that fail alike but
// leave different bytes behind still count as a mismatch.
template <typename AddressT> bool Same (const Parsed<AddressT> &A, const Parsed<AddressT> &B) {
  return A.Status == B.Status && std::memcmp (&A.Address, &B.Address, sizeof A.Address) == 0 &&
         A.Prefix == B.Prefix && A.End == B.End;
}

// AddressT can't be deduced from the arguments, so callers name it; the character and routine
// types follow from what is passed.
template <typename AddressT, typename CharT, typename RoutineT>
Parsed<AddressT> Parse (RoutineT Routine, const CharT *Text) {
  Parsed<AddressT> Out;
  std::memset (&Out.Address, Fill, sizeof Out.Address);
  Out.Prefix = Fill;
  CharT *End = nullptr;
  Out.Status = Routine (Text, &End, &Out.Address, &Out.Prefix);
  Out.End = End == nullptr ? -1 : (long) (End - Text);
  return Out;
}

// The two-argument routines report neither prefix nor end. Both fields get the values an unwritten
// output would have, which lets Same and Untouched work on these results too.
template <typename AddressT, typename CharT, typename RoutineT>
Parsed<AddressT> ParseWhole (RoutineT Routine, const CharT *Text) {
  Parsed<AddressT> Out;
  std::memset (&Out.Address, Fill, sizeof Out.Address);
  Out.Prefix = Fill;
  Out.End = -1;
  Out.Status = Routine (Text, &Out.Address);
  return Out;
}

template <typename AddressT> bool Untouched (const Parsed<AddressT> &P) {
  AddressT Filled;
  std::memset (&Filled, Fill, sizeof Filled);
  return std::memcmp (&P.Address, &Filled, sizeof Filled) == 0 && P.Prefix == Fill && P.End == -1;
}

// The checks common to both address families.  Malformed is the status the
// four-argument forms give for text that is not an address.
template <typename AddressT, typename WideT, typename AsciiT, typename WholeWideT, typename WholeAsciiT>
Parsed<AddressT> CheckFamily (const char16_t *Wide, const char *Ascii, WideT WideRoutine, AsciiT AsciiRoutine,
                              WholeWideT WholeWide, WholeAsciiT WholeAscii, RETURN_STATUS Malformed,
                              UINT8 MaxPrefix) {
  auto W = Parse<AddressT> (WideRoutine, Wide);
  auto A = Parse<AddressT> (AsciiRoutine, Ascii);
  // Once the two forms are known to agree, the checks below need to look only at the wide results.
  FUZZ_CHECK (Same (W, A), Show (Wide));
  auto WholeW = ParseWhole<AddressT> (WholeWide, Wide);
  auto WholeA = ParseWhole<AddressT> (WholeAscii, Ascii);
  FUZZ_CHECK (Same (WholeW, WholeA), Show (Wide));

  if (W.Status != RETURN_SUCCESS) {
    FUZZ_CHECK (W.Status == Malformed, Show (Wide) + " status " + std::to_string (W.Status));
    FUZZ_CHECK (Untouched (W), Show (Wide));
    // The whole-text form refuses with RETURN_INVALID_PARAMETER in both families, even for IPv6,
    // where Malformed is RETURN_UNSUPPORTED.
    FUZZ_CHECK (WholeW.Status == RETURN_INVALID_PARAMETER && Untouched (WholeW), Show (Wide));
    return W;
  }
  size_t Length = std::char_traits<char16_t>::length (Wide);
  // The upper bound also keeps the read of Wide[W.End] below inside the text; at most it lands on
  // the terminator.
  FUZZ_CHECK (W.End > 0 && (size_t) W.End <= Length, Show (Wide));
  FUZZ_CHECK (W.Prefix == IP_PREFIX_ABSENT || W.Prefix <= MaxPrefix, Show (Wide));
  if (Wide[W.End] == 0) {
    FUZZ_CHECK (WholeW.Status == RETURN_SUCCESS, Show (Wide));
    // Only the address is compared: WholeW.Prefix still holds the fill byte, while W.Prefix may
    // hold a parsed length.
    FUZZ_CHECK (std::memcmp (&WholeW.Address, &W.Address, sizeof W.Address) == 0, Show (Wide));
  } else {
    FUZZ_CHECK (WholeW.Status == RETURN_INVALID_PARAMETER && Untouched (WholeW), Show (Wide));
  }
  return W;
}

// An absent prefix adds no slash, so that reading back gives IP_PREFIX_ABSENT again; 24 adds
// "/24".
std::string WithPrefix (std::string Text, UINT8 Prefix) {
  return Prefix == IP_PREFIX_ABSENT ? Text : Text + "/" + std::to_string (Prefix);
}

// The whole of Text must be consumed, prefix included. Source is the fuzz input and serves only
// the failure message.
template <typename AddressT, typename RoutineT>
void CheckReads (RoutineT Routine, const std::string &Text, const Parsed<AddressT> &Want, const char16_t *Source) {
  auto Again = Parse<AddressT> (Routine, Text.c_str ());
  FUZZ_CHECK (Again.Status == RETURN_SUCCESS && Again.End == (long) Text.size () &&
                std::memcmp (&Again.Address, &Want.Address, sizeof Want.Address) == 0 && Again.Prefix == Want.Prefix,
              Show (Source) + " -> " + Text);
}

void CheckIpv4 (const char16_t *Wide, const char *Ascii) {
  // The routine names are overloaded, so each is bound to a pointer of exact type here; passed by
  // bare name, the template could not tell which overload is meant.
  RETURN_STATUS (EFIAPI *W4) (const CHAR16 *, CHAR16 **, EFI_IPv4_ADDRESS *, UINT8 *) = StrToIpv4Address;
  RETURN_STATUS (EFIAPI *A4) (const CHAR8 *, CHAR8 **, EFI_IPv4_ADDRESS *, UINT8 *) = AsciiStrToIpv4Address;
  RETURN_STATUS (EFIAPI *W2) (const CHAR16 *, EFI_IPv4_ADDRESS *) = StrToIpv4Address;
  RETURN_STATUS (EFIAPI *A2) (const CHAR8 *, EFI_IPv4_ADDRESS *) = AsciiStrToIpv4Address;
  auto P = CheckFamily<EFI_IPv4_ADDRESS> (Wide, Ascii, W4, A4, W2, A2, RETURN_INVALID_PARAMETER, 32);
  if (P.Status != RETURN_SUCCESS) {
    return;
  }
  const UINT8 *B = P.Address.Addr;
  std::string Text = std::to_string (B[0]) + "." + std::to_string (B[1]) + "." + std::to_string (B[2]) + "." +
                     std::to_string (B[3]);
  CheckReads (A4, WithPrefix (Text, P.Prefix), P, Wide);
}

// Writes the 16-bit groups from First up to but not including Last, high byte first and without
// leading zeros: bytes 0x0D 0xB8 give "db8". An empty range gives an empty string, which the "::"
// form relies on at either end.
std::string Groups (const UINT8 *Bytes, int First, int Last) {
  std::string Text;
  char Group[8];
  for (int Index = First; Index < Last; Index++) {
    std::snprintf (Group, sizeof Group, "%s%x", Index == First ? "" : ":", Bytes[2 * Index] << 8 | Bytes[2 * Index + 1]);
    Text += Group;
  }
  return Text;
}

void CheckIpv6 (const char16_t *Wide, const char *Ascii) {
  RETURN_STATUS (EFIAPI *W4) (const CHAR16 *, CHAR16 **, EFI_IPv6_ADDRESS *, UINT8 *) = StrToIpv6Address;
  RETURN_STATUS (EFIAPI *A4) (const CHAR8 *, CHAR8 **, EFI_IPv6_ADDRESS *, UINT8 *) = AsciiStrToIpv6Address;
  RETURN_STATUS (EFIAPI *W2) (const CHAR16 *, EFI_IPv6_ADDRESS *) = StrToIpv6Address;
  RETURN_STATUS (EFIAPI *A2) (const CHAR8 *, EFI_IPv6_ADDRESS *) = AsciiStrToIpv6Address;
  auto P = CheckFamily<EFI_IPv6_ADDRESS> (Wide, Ascii, W4, A4, W2, A2, RETURN_UNSUPPORTED, 128);
  if (P.Status != RETURN_SUCCESS) {
    return;
  }
  const UINT8 *B = P.Address.Addr;
  CheckReads (A4, WithPrefix (Groups (B, 0, 8), P.Prefix), P, Wide);

  // The longest run of zero groups as "::" (a run of one included).
  int Best = -1, BestLength = 0;
  for (int Start = 0; Start < 8;) {
    int End = Start;
    while (End < 8 && B[2 * End] == 0 && B[2 * End + 1] == 0) End++;
    // The strict comparison keeps the first of several equally long runs.
    if (End - Start > BestLength) {
      Best = Start;
      BestLength = End - Start;
    }
    // A nonzero group leaves End at Start, so the step of one is what keeps the loop moving; after
    // a run, the scan resumes behind it.
    Start = End == Start ? Start + 1 : End;
  }
  if (Best >= 0) {
    // For 2001:db8:0:0:0:0:0:1, Best is 2 and BestLength 5, giving "2001:db8" + "::" + "1". With
    // all eight groups zero both sides are empty and the text is just "::".
    CheckReads (A4, WithPrefix (Groups (B, 0, Best) + "::" + Groups (B, Best + BestLength, 8), P.Prefix), P, Wide);
  }

  std::string Tail = Groups (B, 0, 6) + ":" + std::to_string (B[12]) + "." + std::to_string (B[13]) + "." +
                     std::to_string (B[14]) + "." + std::to_string (B[15]);
  CheckReads (A4, WithPrefix (Tail, P.Prefix), P, Wide);
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  // "/33" and "/129" sit one past each family's largest prefix.
  for (const char *Text : {"192.0.2.1", "192.0.2.1/24", "010.000.002.255/", "1.2.3.4/33", "256.1.1.1", "1.2.3",
                           "2001:db8::1", "2001:DB8:0:0:8:800:200C:417A/64", "::", "::ffff:192.0.2.128",
                           "fe80::1%eth0", "1:2:3:4:5:6:7:8:9", "1::2::3", ":::", "12345::", "::1.2.3.4.5",
                           "1:2:3:4:5:6:7::", "2001:db8::/129"}) {
    Out.AddUcs2 (Text);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Wide = fuzz::Ucs2Text (Data, Size);
  std::vector<char> Ascii = fuzz::AsciiOf (Wide);
  // Both families see every input, whichever of them accepts it, so IPv6 text also exercises the
  // IPv4 refusal path and the reverse.
  CheckIpv4 (Wide.data (), Ascii.data ());
  CheckIpv6 (Wide.data (), Ascii.data ());
  return 0;
}
