// The link's verdict in the window's words: a short form for the status bar,
// the plain sentence and the next step for the details window.
#pragma once

#include "board/linkdiagnosis.h"

#include <QString>

namespace qvd {

struct LinkAdvice {
    QString shortText; // "Łącze: OK"
    QString sentence;  // what the figures say
    QString nextStep;  // what to do about it
};

QString verdictShortText(LinkVerdict verdict);
// `port` and `address` are the ones the window asks on.
LinkAdvice linkAdvice(const LinkFigures &figures, const QString &port, int address);

} // namespace qvd
