// What a later run needs to know of an address change: `set-address` leaves a
// note beside the port's lock file (one per device, in the lock directory, so
// gone after a restart of the computer); `diagnose` and `report` read it, ask
// the new address when the old one is silent, and name the change as the
// likely cause of the silence. A pseudo-terminal's number is handed out again
// once it is freed: its note holds the time its device appeared, and a note of
// an earlier one by the same number is not taken.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qvd::ctl {

struct AddressChangeNote {
    int from = -1;
    int to = -1;
    QDateTime at;
};

// A note older than this is no longer news.
constexpr int kAddressChangeNoteHours = 12;

// Notes that the board at `from` on `port` was given the address `to` at `at`.
// Nothing when the port names no device or the note cannot be written.
void noteAddressChange(const QString &port, int from, int to, const QDateTime &at);
// The note of the last address change on `port`, when one is recent at `now`.
std::optional<AddressChangeNote> addressChangeNote(const QString &port, const QDateTime &now);
// The change is done with: the board answered at the address asked.
void dropAddressChangeNote(const QString &port);
// Where the note of `port` is kept; empty when it has none.
QString addressChangeNotePath(const QString &port);

} // namespace qvd::ctl
