// qvdctl report: one text file for support with what the tool knows of the
// board and the line, written even when the board does not answer.
#pragma once

#include "jobs.h"

#include "board/wholefile.h"

#include <QString>
#include <memory>

namespace qvd::ctl {

// The report job, or a usage error for an empty file name.
Result<std::unique_ptr<Job>> makeReportJob(const QString &path);

// Why the report cannot be written to `path`, found before anything is sent:
// a missing or unwritable directory, a directory, FIFO, socket or block device
// in its place. Empty when nothing speaks against it (the write itself has the
// last word).
QString reportPathProblem(const QString &path);

// What went wrong with a write, in qvdctl's words, the system's cause included.
QString writeFailureText(const WriteFailure &failure);

// The device behind `port` as far as it is known: the adapter's description
// from the system's port list, and the device file its name leads to ("FT232R
// USB UART, FTDI, A50285BI (/dev/ttyUSB0)", "/dev/pts/4"); empty when neither.
QString portDeviceText(const QString &port);

} // namespace qvd::ctl
