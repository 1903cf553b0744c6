// What the rounds of one text know of the passes, so that a later round
// may skip a pass that would change nothing; shared by the passes, which
// report each run, and the loop of rounds.
#pragma once

#include <array>

#include "export/export.h"
#include "export/passes.h"

namespace pelwin::exporter {

// A pass can make text that an earlier pass, or the same one, reads
// differently on the next run: a placeholder that lengthens a credential
// after an authentication scheme, a text that becomes UTF-8 once a stray
// byte inside a secret is gone. Text runs the passes until they change
// nothing more, which takes two runs for nearly every text with a secret.
constexpr int kMaxRounds = 8;

// What the rounds of one text know of the passes: when each last ran, in
// which encoding, and when each last changed the text. A pass whose own
// result is the text, or whose result only passes that cannot disturb it
// have changed since, is skipped: it would change nothing. Every pass is
// idempotent on its own result in one encoding (its replacements keep the
// characters that end its matches and hold none of its triggers), and an
// address placeholder holds neither quotes, backslashes, blanks, colons nor
// "=", and cannot end or begin a key (its last label follows a "."), so the
// e-mail pass leaves the key=value and JSON member passes with nothing new
// to find. The text's second round then mostly costs the cheap pre-tests.
//
// Nor do the e-mail and JSON member passes make a trigger that a pre-test
// looks for: an address placeholder and a member's value placeholder hold
// none ("REDACTED-" has its dash after "ED", and no "eyJ", "/", ":", "<",
// "form-data", backslash, blank or scheme word), what stands beside a
// member's value is its two quotes, which no trigger holds, and what
// stands beside an address is no letter (the address takes in every
// letter around it), so no trigger is made across either edge. A pass
// whose pre-test found nothing in its last run therefore stays skipped
// after those two changed the text; one that ran its expression runs
// again, since a match cut short by the old text can read on into the new.
struct Redactor::Rounds {
  enum : int {
    kUserinfo,
    kTicket,
    kJWT,
    kAuthScheme,
    kKeyValue,
    kMember,
    kEscapedMember,
    kFormField,
    kXMLElement,
    kMultipart,
    kLoginPath,
    kEmail,
    kPasses
  };
  int step = 0;
  std::array<int, kPasses> ran{};      // step of the last run; 0: never
  std::array<int, kPasses> changed{};  // step of the last change; 0: never
  std::array<bool, kPasses> ranLatin1{};
  std::array<bool, kPasses> unsettled{};  // its last run may have made more for it
  std::array<bool, kPasses> clean{};      // its last pre-test found no trigger
  bool utf8 = false;                      // the text is known to be UTF-8
  // The markup tests whose pairs of bytes the text may hold. A change puts
  // a placeholder where a value stood and keeps the bytes around it; no
  // placeholder begins or ends with a byte of a pair, nor holds one but
  // the "-d" of "REDACTED-d...", which is never after "form". So a pair
  // the text lacks it lacks after any change, and is not looked for again.
  unsigned pairs = redaction::kAllTriggers;

  static bool disturbs(int by, int pass) { return !(by == kEmail && (pass == kKeyValue || pass == kMember)); }
  static bool keepsTriggers(int by) { return by == kEmail || by == kMember; }

  bool due(int pass, bool latin1) const {
    if (ran[pass] == 0 || ranLatin1[pass] != latin1 || unsettled[pass]) return true;
    for (int q = 0; q < kPasses; ++q) {
      if (q != pass && changed[q] > ran[pass] && disturbs(q, pass) && !(clean[pass] && keepsTriggers(q))) return true;
    }
    return false;
  }
  void note(int pass, bool latin1, bool change, bool more = false, bool noTrigger = false) {
    ran[pass] = ++step;
    ranLatin1[pass] = latin1;
    unsettled[pass] = change && more;
    clean[pass] = noTrigger;
    if (change) changed[pass] = step;
  }
};

}  // namespace pelwin::exporter
