// The exit status of qvdctl, the same for every command so scripts can rely on it.
#pragma once

namespace qvd::ctl {

enum class ExitCode : int {
    Done = 0,
    NoAnswer = 1,     // the board did not answer, or refused with an exception answer
    Usage = 2,        // bad command line; nothing was sent
    PortError = 3,    // the port could not be opened or failed while in use
    BadFirmware = 4,  // the firmware file was refused; nothing was sent
    UploadFailed = 5, // the upload did not complete; the board stays in its bootloader
    NotConfirmed = 6, // flash was declined at its prompt; nothing was sent
    OutputLost = 7,   // the result could not be written to stdout
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

} // namespace qvd::ctl
