// Command-line text rules: trimming, escaped searches, pipes, expansion of
// aliases and variables, and the word split.
#include "shell/core/command_line.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/env_store.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

namespace {

BOOLEAN IsBlank (CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// Whether Text begins with the Length characters of Prefix.  Compared in
// place: the library's compare measures both whole texts first, which made
// the searches below quadratic in the line's length.
BOOLEAN BeginsWith (const CHAR16 *Text, const CHAR16 *Prefix, UINTN Length) {
  // A NUL in Text differs from the prefix character there and ends the loop, so Text may be
  // shorter than Length. Length must not exceed the prefix's own length.
  UINTN Same = 0;
  while (Same < Length && Text[Same] == Prefix[Same]) {
    Same++;
  }
  return Same == Length;
}

BOOLEAN InSet (CHAR16 Char, const CHAR16 *Set) {
  for (; *Set != 0; Set++) {
    if (*Set == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// Removes Count characters at Where, moving the rest of the text down.
VOID DeleteChars (CHAR16 *Where, UINTN Count) {
  // The extra character moved is the NUL. The two ranges overlap, so MemCopy has to cope with
  // that.
  UINTN Rest = StrLen (Where + Count);
  MemCopy (Where, Where + Count, (Rest + 1) * sizeof (CHAR16));
}

// The number of occurrences StrReplaceCopy replaces: left to right, never
// overlapping, and with SkipPreCaret none right after a '^'.
UINTN CountOccurrences (const CHAR16 *Text, const CHAR16 *Find, BOOLEAN SkipPreCaret) {
  // Find must not be empty: it would match everywhere and advance by nothing, and the loop would
  // not end. ReplaceAll returns early for that case, and ReplaceVariables passes at least the two
  // '%'.
  UINTN FindLength = StrLen (Find);
  UINTN Count = 0;
  for (const CHAR16 *Walker = Text; *Walker != 0;) {
    if (BeginsWith (Walker, Find, FindLength) && !(SkipPreCaret && Walker != Text && Walker[-1] == u'^')) {
      Count++;
      Walker += FindLength;
    } else {
      Walker++;
    }
  }
  return Count;
}

// Replaces every unescaped Find in the pool text *Line by With, in a new
// buffer sized for this pass, so a value that brings in further "%name%"
// texts can never outgrow what the next pass allocates.
EFI_STATUS ReplaceAll (CHAR16 **Line, const CHAR16 *Find, const CHAR16 *With) {
  if (**Line == 0 || *Find == 0) {
    return EFI_SUCCESS;
  }
  UINTN Count = CountOccurrences (*Line, Find, TRUE);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  UINTN Length = StrLen (*Line);
  UINTN WithLength = StrLen (With);
  // Each occurrence grows the text by at most the replacement's length.
  if (WithLength != 0 && Count > (MAX_UINTN / sizeof (CHAR16) - Length - 1) / WithLength) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The length of Find is not subtracted, so the size is an upper bound. "cd %d%" with "fs0:" gets
  // 6 + 4 + 1 = 11 characters, of which "cd fs0:" and its NUL use 8.
  UINTN Size = (Length + Count * WithLength + 1) * sizeof (CHAR16);
  CHAR16 *New = (CHAR16 *) PoolAlloc (Size);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = StrReplaceCopy (*Line, New, Size, Find, With, TRUE);
  ASSERT_AS (Status == EFI_SUCCESS, "StrReplaceCopy sized from its own occurrences");
  if (Status != EFI_SUCCESS) {
    PoolFree (New);
    return Status;
  }
  // The old text goes only once the new one is complete, so after an error *Line is still valid
  // and still the caller's.
  PoolFree (*Line);
  *Line = New;
  return EFI_SUCCESS;
}

// Tests the characters from Start up to, not including, End. An empty name or one with a leading
// digit is refused, so the '%' signs around such text stay in the line.
BOOLEAN IsVariableName (const CHAR16 *Start, const CHAR16 *End) {
  if (Start == End || (*Start >= u'0' && *Start <= u'9')) {
    return FALSE;
  }
  for (const CHAR16 *Walker = Start; Walker < End; Walker++) {
    CHAR16 C = *Walker;
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_')) {
      return FALSE;
    }
  }
  return TRUE;
}

// Deletes every "%name%" that no variable replaced; quoted regions are
// walked over as the scan rules say, and "%%" stays.
VOID RemoveUndefinedVariables (CHAR16 *Line) {
  CHAR16 *Scan = Line;
  for (;;) {
    CHAR16 *Quote = FindUnescaped (Scan, u"\"");
    CHAR16 *Begin = FindUnescaped (Scan, u"%");
    if (Begin == NULL) {
      return;
    }
    CHAR16 *End = FindUnescaped (Begin + 1, u"%");
    if (End == NULL) {
      return;
    }
    // A quote opens before the '%'. If it also closes before it, the scan resumes after the
    // closing quote, otherwise at the '%' itself. In "%x%" written inside quotes, the next round
    // therefore sees only the closing quote, finds both '%' before it and deletes the name,
    // leaving the two quotes.
    if (Quote != NULL && Quote < Begin) {
      CHAR16 *Close = FindUnescaped (Quote + 1, u"\"");
      if (Close == NULL) {
        return;
      }
      Scan = (Close < Begin) ? Close + 1 : Begin;
    } else if (Quote == NULL || End < Quote) {
      if (End == Begin + 1) {
        Scan = End + 1;
      } else if (IsVariableName (Begin + 1, End)) {
        // For "%ab%" End - Begin is 3 and 4 characters go, both '%' included. Scan stays put: it
        // is not past Begin, and the text after the name has moved down to be searched next.
        DeleteChars (Begin, (UINTN) (End - Begin) + 1);
      } else {
        // Both signs stay, and the second cannot open another pair: in "%a b%c%" the scan goes on
        // at "c%", finds one sign only and ends.
        Scan = End + 1;
      }
    } else {
      // A quote stands between the two '%', so they are no pair. The scan restarts at the quote,
      // leaving the first '%' in the text.
      Scan = Quote;
    }
  }
}

// Turns every '^' followed by Escaped into Escaped alone, in place.
VOID CaretEscapeUndo (CHAR16 *Line, CHAR16 Escaped) {
  CHAR16 *Out = Line;
  // Out never passes In, so no character is overwritten before it is read. "a^%b" becomes "a%b",
  // while a '^' before any other character stays for NextCommandWord to resolve.
  for (CHAR16 *In = Line; *In != 0; In++) {
    if (In[0] == u'^' && In[1] == Escaped) {
      In++;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

// The alias of the first word, when it is not a command name.
EFI_STATUS ReplaceAlias (CHAR16 **Line) {
  // Only a space ends the word here, not a tab. Callers trim first, so the text does not begin
  // with a blank.
  CHAR16 *Space = StrStr (*Line, u" ");
  UINTN WordLength = Space == NULL ? StrLen (*Line) : (UINTN) (Space - *Line);
  // One character past the word is copied too, the space or the NUL, and is then overwritten by
  // the terminator.
  CHAR16 *Word = (CHAR16 *) PoolAllocCopy ((WordLength + 1) * sizeof (CHAR16), *Line);
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Word[WordLength] = 0;
  const CHAR16 *Alias = NULL;
  // A registered command wins over an alias of the same name. The alias text is not looked up
  // again, so an alias that names itself cannot loop.
  if (!CommandIsRegistered (Word)) {
    Alias = GetAlias (Word, NULL);
  }
  PoolFree (Word);
  if (Alias == NULL) {
    return EFI_SUCCESS;
  }
  UINTN AliasLength = StrLen (Alias);
  // The rest includes its leading space. "ll fs0:" with the alias "ls -l" needs 5 + 5 + 1 = 11
  // characters. Alias itself is not freed here, as it belongs to the buffer-to-free list.
  UINTN RestLength = Space == NULL ? 0 : StrLen (Space);
  CHAR16 *New = (CHAR16 *) PoolAlloc ((AliasLength + RestLength + 1) * sizeof (CHAR16));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (New, Alias, AliasLength * sizeof (CHAR16));
  MemCopy (New + AliasLength, Space == NULL ? u"" : Space, (RestLength + 1) * sizeof (CHAR16));
  PoolFree (*Line);
  *Line = New;
  return EFI_SUCCESS;
}

// Every environment variable, in the cache's order.  The cache is walked
// in place: the list of names and the copies of values the protocol hands
// out would be made again on every line.
EFI_STATUS ReplaceVariables (CHAR16 **Line) {
  // Without a '%' no "%name%" can be there: the list is not walked.
  if (StrStr (*Line, u"%") == NULL) {
    return EFI_SUCCESS;
  }
  LIST_NODE *List = &gShellEnvVarList;
  UINTN Longest = 0;
  for (LIST_NODE *Node = List->ForwardLink; Node != NULL && Node != List; Node = Node->ForwardLink) {
    UINTN Length = StrLen (BASE_CR (Node, EnvVarEntry, Link)->Key);
    Longest = Length > Longest ? Length : Longest;
  }
  // Sized once for the longest key, plus two '%' and the NUL: a 4-character key needs 7.
  CHAR16 *Marked = (CHAR16 *) PoolAlloc ((Longest + 3) * sizeof (CHAR16));
  if (Marked == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Each variable gets one pass, in list order. A value that brings in the "%name%" of a later
  // entry is expanded further, that of an earlier entry or of itself is not, so the expansion
  // always ends.
  for (LIST_NODE *Node = List->ForwardLink; Node != NULL && Node != List && Status == EFI_SUCCESS;
       Node = Node->ForwardLink) {
    const EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
    UINTN Length = StrLen (Entry->Key);
    Marked[0] = u'%';
    MemCopy (Marked + 1, Entry->Key, Length * sizeof (CHAR16));
    Marked[Length + 1] = u'%';
    Marked[Length + 2] = 0;
    if (CountOccurrences (*Line, Marked, TRUE) == 0) {
      continue;
    }
    Status = ReplaceAll (Line, Marked, Entry->Value);
  }
  PoolFree (Marked);
  return Status;
}

// The running script's loop variables, in list order.
EFI_STATUS ReplaceLoopVariables (CHAR16 **Line) {
  ScriptFile *Script = CurrentScript ();
  if (Script == NULL) {
    return EFI_SUCCESS;
  }
  // FindText is searched for as it stands, with no '%' added. Order matters as for the
  // environment: a replacement can bring in text that a later item replaces.
  for (LIST_NODE *Node = GetFirstNode (&Script->SubstitutionItems); !ListIsHead (&Script->SubstitutionItems, Node);
       Node = ListNextNode (&Script->SubstitutionItems, Node)) {
    const SCRIPT_SUBSTITUTION *Item = BASE_CR (Node, SCRIPT_SUBSTITUTION, Link);
    if (Item->FindText == NULL || Item->ReplacementText == NULL) {
      continue;
    }
    EFI_STATUS Status = ReplaceAll (Line, Item->FindText, Item->ReplacementText);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// "cmd -? x" becomes "help cmd -? x".
EFI_STATUS ApplyHelpShortcut (CHAR16 **Line) {
  if (StrStr (*Line, u"?") == NULL) {
    return EFI_SUCCESS;
  }
  // No word can be longer than the line, so a buffer of the line's size fits each one.
  UINTN Size = StrSize (*Line);
  CHAR16 *Word = (CHAR16 *) PoolAllocZeroed (Size);
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Help = FALSE;
  const CHAR16 *Cursor = *Line;
  while (!Help && Cursor != NULL && *Cursor != 0) {
    if (NextCommandWord (TRUE, Size, Word, &Cursor) != EFI_SUCCESS) {
      break;
    }
    // Only the first two characters are tested, so "-?x" counts as well. The quotes are already
    // stripped at this point, so a quoted "-?" counts too.
    Help = Word[0] == u'-' && Word[1] == u'?';
  }
  PoolFree (Word);
  if (!Help) {
    return EFI_SUCCESS;
  }
  UINTN Length = StrLen (*Line);
  // Five characters for "help " and one for the NUL: "ls -?" needs 5 + 6 = 11.
  CHAR16 *New = (CHAR16 *) PoolAlloc ((Length + 6) * sizeof (CHAR16));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (New, u"help ", 5 * sizeof (CHAR16));
  MemCopy (New + 5, *Line, (Length + 1) * sizeof (CHAR16));
  PoolFree (*Line);
  *Line = New;
  return EFI_SUCCESS;
}

}  // namespace

// Works in place and leaves the pointer as it is, so a pool text can still be freed through
// *String. A text of blanks only becomes empty.
VOID TrimSpacesAndTabs (CHAR16 **String) {
  ASSERT_AS (String != NULL && *String != NULL, "*String!= ((void *) 0)");
  if (String == NULL || *String == NULL) {
    return;
  }
  CHAR16 *Text = *String;
  UINTN Lead = 0;
  while (IsBlank (Text[Lead])) {
    Lead++;
  }
  if (Lead != 0) {
    DeleteChars (Text, Lead);
  }
  UINTN Length = StrLen (Text);
  while (Length != 0 && IsBlank (Text[Length - 1])) {
    Text[--Length] = 0;
  }
}

// Returns NULL when nothing is found. Only the one character before a match is tested, and never
// one before String, so a match at the very start counts as unescaped.
CHAR16 *FindUnescaped (const CHAR16 *String, const CHAR16 *Find) {
  if (String == NULL || Find == NULL || *Find == 0) {
    return NULL;
  }
  UINTN FindLength = StrLen (Find);
  for (const CHAR16 *Walker = String; *Walker != 0; Walker++) {
    if (BeginsWith (Walker, Find, FindLength) && (Walker == String || Walker[-1] != u'^')) {
      return (CHAR16 *) Walker;
    }
  }
  return NULL;
}

// When nothing is found the result points at the NUL, not NULL, so callers test the character it
// points at. Unlike FindUnescaped it steps over '^' and the next character as a pair. String and
// Set must not be NULL.
CHAR16 *FindFirstOfChars (const CHAR16 *String, const CHAR16 *Set, CHAR16 Escape) {
  const CHAR16 *Walker = String;
  while (*Walker != 0) {
    if (*Walker == Escape) {
      // An escape at the very end escapes nothing.
      Walker += (Walker[1] != 0) ? 2 : 1;
      continue;
    }
    if (InSet (*Walker, Set)) {
      break;
    }
    Walker++;
  }
  return (CHAR16 *) Walker;
}

// Quote and Pipe move forward together until a bar lies outside quotes. In echo "a|b" | more the
// first bar lies between the quotes at 5 and 9, so the search resumes at 10, finds the bar at 11
// with no quote left, and gives TRUE.
BOOLEAN LineHasPipe (const CHAR16 *Line) {
  if (Line == NULL) {
    return FALSE;
  }
  CHAR16 *Quote = FindUnescaped (Line, u"\"");
  CHAR16 *Pipe = FindFirstOfChars (Line, u"|", u'^');
  while (*Pipe != 0) {
    if (Quote == NULL || Pipe < Quote) {
      return TRUE;
    }
    CHAR16 *Close = FindUnescaped (Quote + 1, u"\"");
    // A quote that is never closed protects nothing, so the bar counts as a pipe.
    if (Close == NULL) {
      return TRUE;
    }
    // This quoted region ends before the bar: keep the bar and try the next region.
    if (Close < Pipe) {
      Quote = FindUnescaped (Close + 1, u"\"");
      continue;
    }
    // The bar is quoted: look past the closing quote.
    Pipe = FindFirstOfChars (Close + 1, u"|", u'^');
    Quote = FindUnescaped (Close + 1, u"\"");
  }
  return FALSE;
}

VOID StripCommandLineComment (CHAR16 *Line) {
  for (CHAR16 *Walker = Line; *Walker != 0; Walker++) {
    // The '^' stays in the text and is taken out later by HashEscapesUndo. That must run after
    // this function, or the bare '#' would start a comment.
    if (Walker[0] == u'^' && Walker[1] == u'#') {
      Walker++;
    } else if (*Walker == u'#') {
      *Walker = 0;
      return;
    }
  }
}

// *Line must be a pool text. On success it may be a different buffer. On failure of a step it is
// freed and set to NULL, so the caller must not free it again.
EFI_STATUS ExpandAliasAndVariables (CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TrimSpacesAndTabs (Line);
  // The alias comes before the variables, so a "%name%" inside the alias text is expanded as well.
  EFI_STATUS Status = ReplaceAlias (Line);
  if (Status == EFI_SUCCESS) {
    TrimSpacesAndTabs (Line);
    ASSERT_AS (*Line != NULL, "OriginalCommandLine != ((void *) 0)");
    Status = ReplaceVariables (Line);
  }
  if (Status == EFI_SUCCESS) {
    Status = ReplaceLoopVariables (Line);
  }
  if (Status == EFI_SUCCESS) {
    // This has to follow both replacement steps, or names still to be replaced would be deleted.
    // The escapes are undone only afterwards, or "^%x^%" would turn into "%x%" and be removed.
    RemoveUndefinedVariables (*Line);
    CaretEscapeUndo (*Line, u'%');
    TrimSpacesAndTabs (Line);
    // Last, so that a "-?" brought in by an alias or a variable is seen too.
    Status = ApplyHelpShortcut (Line);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: %r\n", __func__, Status));
    PoolFree (*Line);
    *Line = NULL;
  }
  return Status;
}

VOID HashEscapesUndo (CHAR16 *Line) { CaretEscapeUndo (Line, u'#'); }

// Unlike ExpandAliasAndVariables, a failure here leaves *Line allocated and with the caller.
EFI_STATUS ExpandFirstWordAlias (CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TrimSpacesAndTabs (Line);
  return ReplaceAlias (Line);
}

// Size is in bytes. On success *Cursor points just after the word, at a space or the NUL. It
// becomes NULL when no word is left or a quote is not closed, and stays unchanged when the buffer
// is too small.
EFI_STATUS NextCommandWord (BOOLEAN StripQuotes, UINTN Size, CHAR16 *Word, const CHAR16 **Cursor) {
  if (Cursor == NULL || *Cursor == NULL || Word == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Start = *Cursor;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == 0) {
    *Cursor = NULL;
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *End = Start;
  // A quoted part does not end the word, it is joined to what surrounds it: a"b c"d is one word
  // and gives "ab cd" once stripped.
  for (;;) {
    End = FindFirstOfChars (End, u" \"", u'^');
    if (*End != u'"') {
      break;
    }
    const CHAR16 *Close = FindUnescaped (End + 1, u"\"");
    if (Close == NULL) {
      *Cursor = NULL;
      return EFI_NOT_FOUND;
    }
    End = Close + 1;
  }
  UINTN Length = (UINTN) (End - Start);
  // The raw length counts, with quotes and carets, since the word is copied first and cleaned in
  // place. A quoted a b takes 5 characters and the NUL, 12 bytes, though only 3 characters remain.
  if (Size / sizeof (CHAR16) < Length + 1) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy (Word, Start, Length * sizeof (CHAR16));
  Word[Length] = 0;
  *Cursor = End;

  CHAR16 *Out = Word;
  for (CHAR16 *In = Word; *In != 0; In++) {
    // A '^' goes and the character after it is kept whatever it is, so "^^" gives "^" and an
    // escaped quote survives StripQuotes. A '^' that ends the word is dropped.
    if (*In == u'^') {
      if (In[1] == 0) {
        break;
      }
      In++;
    } else if (*In == u'"' && StripQuotes) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = 0;
  return EFI_SUCCESS;
}

// Argc is the number of entries to look at, so a partly filled array can be released with the
// count reached so far.
VOID FreeCommandLineArgv (CHAR16 **Argv, UINTN Argc) {
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] != NULL) {
      PoolFree (Argv[Index]);
    }
  }
  PoolFree (Argv);
}

// Splits in two passes over the same copy: the first counts the words, the second stores them. On
// any error, and for an empty text, the caller gets NULL and 0. Otherwise it owns the array and
// the words, to be released with FreeCommandLineArgv.
EFI_STATUS SplitCommandLineToArgv (const CHAR16 *Text, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc) {
  ASSERT_AS (Argv != NULL, "Argv != ((void *) 0)");
  if (Argv == NULL || Argc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = NULL;
  *Argc = 0;
  if (Text == NULL || *Text == 0) {
    return EFI_SUCCESS;
  }
  UINTN Size = StrSize (Text);
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (Size, Text);
  CHAR16 *Word = (CHAR16 *) PoolAllocZeroed (Size);
  EFI_STATUS Status = (Copy == NULL || Word == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  UINTN Count = 0;
  if (Status == EFI_SUCCESS) {
    TrimSpacesAndTabs (&Copy);
    for (const CHAR16 *Cursor = Copy; Cursor != NULL && *Cursor != 0;) {
      // Counting stops quietly at a word with an unclosed quote. The second pass meets the same
      // word and reports it: a "b counts 1, stores "a", then fails with EFI_INVALID_PARAMETER.
      if (NextCommandWord (TRUE, Size, Word, &Cursor) != EFI_SUCCESS) {
        break;
      }
      Count++;
    }
  }
  CHAR16 **Words = NULL;
  if (Status == EFI_SUCCESS && Count != 0) {
    Words = (CHAR16 **) PoolAllocZeroed (Count * sizeof (CHAR16 *));
    Status = Words == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  UINTN Filled = 0;
  if (Status == EFI_SUCCESS && Count != 0) {
    for (const CHAR16 *Cursor = Copy; Cursor != NULL && *Cursor != 0;) {
      // The word comes back terminated: the buffer needs no clearing.
      EFI_STATUS WordStatus = NextCommandWord (StripQuotes, Size, Word, &Cursor);
      if (WordStatus == EFI_INVALID_PARAMETER && Cursor == NULL) {
        break;  // only spaces were left
      }
      if (WordStatus != EFI_SUCCESS) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      ASSERT_AS (Count >= Filled + 1, "Count >= (*Argc)");
      if (Filled >= Count) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      // Each word needs its own copy because the Word buffer is reused by the next call.
      Words[Filled] = (CHAR16 *) PoolAllocCopy (StrSize (Word), Word);
      if (Words[Filled] == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Filled++;
    }
  } else if (Status == EFI_SUCCESS && Copy != NULL) {
    // No word could be counted: either nothing but blanks or an unbalanced
    // first word.
    const CHAR16 *Cursor = Copy;
    // A text of blanks is empty after the trim and succeeds with no words; a first word with an
    // unclosed quote is an error.
    if (*Copy != 0 && NextCommandWord (StripQuotes, Size, Word, &Cursor) == EFI_NOT_FOUND) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (Copy != NULL) {
    PoolFree (Copy);
  }
  if (Word != NULL) {
    PoolFree (Word);
  }
  if (EFI_ERROR (Status)) {
    // Words may still be NULL here, which FreeCommandLineArgv accepts.
    FreeCommandLineArgv (Words, Filled);
    return Status;
  }
  *Argv = Words;
  *Argc = Filled;
  return EFI_SUCCESS;
}
