// qvdctl diagnose: what is wrong with the line, in one verdict and one sentence.
#pragma once

#include "jobs.h"

#include "board/linkdiagnosis.h"

#include <QString>
#include <memory>

namespace qvd::ctl {

std::unique_ptr<Job> makeDiagnoseJob();

// The sentence qvdctl prints for a verdict: what it means and what to do next.
QString diagnosisSentence(const LinkFigures &figures, const QString &port, int address);

} // namespace qvd::ctl
