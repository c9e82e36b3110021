// What qvdctl says when a network port ("tcp:HOST:PORT") was not reached or
// went away.
#pragma once

#include "protocol/portfacts.h"

#include <QString>

namespace qvd::ctl {

// The connection was never made: refused, no such host, no route, no answer.
bool isConnectFailure(NetworkFailure failure);

// The sentence for a network port that failed, naming the cause and what to
// check; empty for NetworkFailure::None (a serial port).
QString networkFailureText(NetworkFailure failure, const QString &port, const QString &detail);

} // namespace qvd::ctl
