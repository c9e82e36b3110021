/*
 * Maps each link diagnosis to one English sentence, filling in figures, the port and the address;
 * sentences needing no figures are fixed text.
 */
#include "words/linksentences.h"

#include <QtGlobal>

namespace qvd::words {

QString linkSentence(LinkSentence which, const LinkFigures &f, const QString &port, int address) {
    switch (which) {
    case LinkSentence::BoardAnswers:
        return QStringLiteral("The board at address %1 answers; its median answer time is %2 ms.")
            .arg(address)
            .arg(f.medianAnswerMs);
    case LinkSentence::NothingComesBack:
        // Chained arg() calls fill %1 with the address first, then the lowest remaining
        // placeholder with the port.
        return QStringLiteral("Nothing comes back from address %1 on %2.").arg(address).arg(port);
    case LinkSentence::OtherAddressAnswers:
        return QStringLiteral("No board answers at address %1, but one answers at address %2.")
            .arg(address)
            .arg(f.otherAddress);
    case LinkSentence::AnswersLate:
        return QStringLiteral("The board answers, but after the time-out: an answer took %1 ms.")
            .arg(f.lateAnswerMs);
    case LinkSentence::AnswersDamaged:
        // The damaged share becomes a rounded percentage: 0.125 gives 12.5, which qRound makes 13;
        // the lone % after the placeholder stays literal.
        return QStringLiteral("Bytes come back, but %1 % of the exchanges fail their CRC or shape.")
            .arg(qRound(f.damagedShare() * 100));
    // Advice sentences take no figures and ignore every argument.
    case LinkSentence::CheckAgainstNoise:
        return QStringLiteral("Check the termination at both ends of the line, the ground, the "
                              "cable's route past noise sources, and that the board runs at "
                              "115200 baud.");
    case LinkSentence::AnswersLost:
        // The total in brackets is answered plus timed out, so late and damaged exchanges are not
        // counted in it.
        return QStringLiteral("The board at address %1 answers only %2 % of the requests (%3 of "
                              "%4); the others get no answer.")
            .arg(address)
            .arg(qRound(f.answeredShare() * 100))
            .arg(f.answered)
            .arg(f.answered + f.timedOut);
    case LinkSentence::CheckForLostAnswers:
        return QStringLiteral("Check the termination at both ends of the line, the wiring (A, B "
                              "and ground), that no other master (another PC or a controller) is "
                              "on the bus, and that the board runs at 115200 baud.");
    case LinkSentence::PortHeld:
        // A process id is named only when positive; otherwise the shorter sentence is used.
        if (f.holderPid > 0)
            return QStringLiteral("Port %1 is held by another program (process %2).")
                .arg(port)
                .arg(f.holderPid);
        return QStringLiteral("Port %1 is held by another program.").arg(port);
    case LinkSentence::FramesEchoed:
        return QStringLiteral("The tool's own frames come back: the adapter echoes what it sends.");
    case LinkSentence::SwitchEchoOff:
        return QStringLiteral("Switch its local echo off (a jumper or switch on many RS-485 "
                              "adapters) or use another adapter.");
    case LinkSentence::PortNotPermitted:
        return QStringLiteral("Port %1 exists but this user may not open it.").arg(port);
    }
    // Only for a value outside the enumerators; every listed one returns above.
    return {};
}

} // namespace qvd::words
