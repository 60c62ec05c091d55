// Recursive-descent compiler from infix dependency expressions to the PEI
// dependency byte code.
#include "tools/fvbuild/depex.h"

#include "pi/ffs.h"

namespace fvbuild {

namespace {

// Splits an infix expression into tokens, then parses them by recursive descent, one method per
// precedence level. The methods share the cursor Next_ and append to Code_ as they go, so operands
// land before their operator: "A AND NOT B" gives PUSH A, PUSH B, NOT, AND, END.
class Compiler {
 public:
  Compiler (const Node &At, const GuidNames &Names, const std::string &Text) : At_ (At), Names_ (Names) {
    std::string Word;
    for (char C : Text) {
      // Parentheses need no spaces around them; other characters, newlines included, become part
      // of a word.
      if (C == '(' || C == ')' || C == ' ' || C == '\t') {
        if (!Word.empty ()) Tokens_.push_back (Word);
        Word.clear ();
        if (C == '(' || C == ')') Tokens_.push_back (std::string (1, C));
      } else {
        Word += C;
      }
    }
    // The last word has no delimiter behind it to flush it.
    if (!Word.empty ()) Tokens_.push_back (Word);
  }

  std::vector<uint8_t> Run () {
    if (Tokens_.empty ()) Fail (At_, "empty dependency expression");
    Expression ();
    // Expression stops at the first token it can't use, so "A B" or "A )" ends up here.
    if (Next_ != Tokens_.size ()) Fail (At_, "unexpected '" + Tokens_[Next_] + "' in dependency expression");
    Code_.push_back (EFI_DEP_END);
    return Code_;
  }

 private:
  bool Peek (const char *Token) const { return Next_ < Tokens_.size () && Tokens_[Next_] == Token; }

  // OR binds loosest: "A OR B AND C" emits A, B, C, AND, OR.
  void Expression () {
    Term ();
    while (Peek ("OR")) {
      Next_++;
      Term ();
      Code_.push_back (EFI_DEP_OR);
    }
  }

  void Term () {
    Factor ();
    while (Peek ("AND")) {
      Next_++;
      Factor ();
      Code_.push_back (EFI_DEP_AND);
    }
  }

  void Factor () {
    if (Next_ == Tokens_.size ()) Fail (At_, "dependency expression ends early");
    std::string Token = Tokens_[Next_++];
    if (Token == "NOT") {
      // Recursing into Factor, not Expression, makes NOT cover one operand only.
      Factor ();
      Code_.push_back (EFI_DEP_NOT);
    } else if (Token == "(") {
      Expression ();
      if (!Peek (")")) Fail (At_, "missing ')' in dependency expression");
      Next_++;
    } else if (Token == "TRUE") {
      Code_.push_back (EFI_DEP_TRUE);
    } else if (Token == "FALSE") {
      Code_.push_back (EFI_DEP_FALSE);
    } else if (Token == "AND" || Token == "OR" || Token == ")") {
      Fail (At_, "operand expected before '" + Token + "' in dependency expression");
    } else {
      // Keywords are case-sensitive, so "and" is looked up as a name.
      Guid Value = LookupGuid (At_, Names_, Token);
      Code_.push_back (EFI_DEP_PUSH);
      Code_.insert (Code_.end (), Value.begin (), Value.end ());
    }
  }

  const Node &At_;
  const GuidNames &Names_;
  std::vector<std::string> Tokens_;
  // Index of the next unread token; never reset, so an instance serves one Run.
  size_t Next_ = 0;
  std::vector<uint8_t> Code_;
};

}  // namespace

std::vector<uint8_t> CompileDepex (const Node &At, const GuidNames &Names, const std::string &Text) {
  return Compiler (At, Names, Text).Run ();
}

}  // namespace fvbuild
