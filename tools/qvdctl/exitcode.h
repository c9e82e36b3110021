// The exit status of qvdctl, the same for every command so scripts can rely on it.
#pragma once

namespace qvd::ctl {

enum class ExitCode : int {
    Done = 0,
    NoAnswer = 1,     // the board did not answer, or refused with an exception answer
    Usage = 2,        // bad command line; nothing was sent
    PortError = 3,    // the port could not be opened or failed while in use
    BadFirmware = 4,  // the firmware file was refused; nothing was sent
    UploadFailed = 5, // the upload did not complete; the message says whether the board answers
    NotConfirmed = 6, // flash was declined at its prompt; nothing was sent
    OutputLost = 7,   // the result could not be written to stdout
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

// The word for a failure's kind in --json output, by its exit status: "usage",
// "port", "bad-firmware", "upload-failed", "not-confirmed", "output-lost",
// "signal" (128 + N), and "no-answer" for 1 (the session names a refusal or a
// damaged answer itself).
constexpr const char *failureKind(int exitCode) {
    switch (exitCode) {
    case toInt(ExitCode::NoAnswer): return "no-answer";
    case toInt(ExitCode::Usage): return "usage";
    case toInt(ExitCode::PortError): return "port";
    case toInt(ExitCode::BadFirmware): return "bad-firmware";
    case toInt(ExitCode::UploadFailed): return "upload-failed";
    case toInt(ExitCode::NotConfirmed): return "not-confirmed";
    case toInt(ExitCode::OutputLost): return "output-lost";
    default: break;
    }
    return exitCode > 128 ? "signal" : "failed";
}

} // namespace qvd::ctl
