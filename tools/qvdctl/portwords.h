// What qvdctl advises for a port that could not be used: the advice of the
// table the window shares, in qvdctl's words.
#pragma once

#include "board/porttrouble.h"

#include <QString>

namespace qvd::ctl {

// The advice as the end of a sentence ("close that program ..., then try again").
QString portAdviceText(PortAdvice advice);

} // namespace qvd::ctl
