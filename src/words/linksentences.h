// What the link's figures say, in the English sentences qvdctl and the window
// both say: qvdctl prints them (with its own advice where the two front ends
// advise differently), and the window words them in Polish through tr(), with
// each of these as the English translation of its Polish (a test holds the two
// together).
#pragma once

#include "board/linkdiagnosis.h"

#include <QString>

namespace qvd::words {

enum class LinkSentence {
    BoardAnswers,        // ok: the board answers, and its median answer time
    NothingComesBack,    // no answer
    OtherAddressAnswers, // another address answers
    AnswersLate,         // late answers: how long one took
    AnswersDamaged,      // damaged answers: their share
    CheckAgainstNoise,   // damaged answers: what to check
    AnswersLost,         // answers lost: how many came
    CheckForLostAnswers, // answers lost: what to check
    PortHeld,            // port busy: held by another program (its process when known)
    FramesEchoed,        // echo: the tool's own frames come back
    SwitchEchoOff,       // echo: what to do
    PortNotPermitted,    // permission: the port exists but may not be opened
};
inline constexpr int kLinkSentenceCount = static_cast<int>(LinkSentence::PortNotPermitted) + 1;

// The sentence, with `figures`, the `port` asked on and the `address` asked filled in.
QString linkSentence(LinkSentence which, const LinkFigures &figures, const QString &port,
                     int address);

} // namespace qvd::words
