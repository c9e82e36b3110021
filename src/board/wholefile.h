// Writing a text file whole or not at all, and never onto something that is
// not a file: the report and the trace a technician saves.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qvd {

// What a name stands for on disk, as the writer found it.
enum class FileTarget {
    Missing,     // nothing there yet: a new file is made
    Regular,     // an ordinary file: replaced whole
    CharDevice,  // a terminal, /dev/null, /dev/stdout: written in place
    Fifo,        // refused
    Socket,      // refused
    Directory,   // refused
    BlockDevice, // refused
    Other,       // refused
};

// Why a write did not happen. The old file, when there was one, is as it was;
// no temporary file is left behind. The caller words the message.
struct WriteFailure {
    enum class Kind {
        Refused, // the name is a FIFO, socket, directory or block device: left as it is
        Examine, // the name could not be looked at (a folder on the way is missing, no right)
        Create,  // the temporary file, or the device, could not be opened
        Write,   // a write failed: the disk or the device is full, or failed
        Sync,    // the written bytes could not be brought to the disk
        Close,   // closing the written file failed (some file systems report a full disk then)
        Replace, // the new file could not be put in the old one's place
    };
    Kind kind = Kind::Write;
    FileTarget target = FileTarget::Missing;
    int code = 0;       // the system's error number, 0 when none
    QString systemText; // the system's own words for `code`, empty when none
};

// What `path` is now (following links), or an Examine failure.
std::optional<WriteFailure> examineTarget(const QString &path, FileTarget *target);

// A regular or missing target: `bytes` go to a temporary file in the same
// folder, every write checked, synced and closed, then renamed into place
// (a replaced file keeps its permission bits; a new one gets the umask's).
// A character device is written in place. Anything else is refused.
// Returns nothing when every byte was written.
std::optional<WriteFailure> writeWhole(const QString &path, const QByteArray &bytes);

} // namespace qvd
