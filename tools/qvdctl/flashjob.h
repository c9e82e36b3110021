// flash: one board's upload (flashjob.cpp), and the run over several boards
// and lines that uses it (fleetflash.cpp).
#pragma once

#include "jobsupport.h"

#include "board/decoding.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace qvd::ctl {

// A firmware file that passed its checks, as it is uploaded.
struct FirmwareToFlash {
    QString path;
    QByteArray image;
    std::uint16_t size = 0;
    int firmwareBytes = 0; // without the "qvx" and the check byte
    int blocks = 0;
};

// The file at `path`, or why it is refused ("...; nothing was sent").
Result<FirmwareToFlash> loadFirmwareToFlash(const QString &path);

// On the terminal: the upload's warning, then `question` ("...? [y/N]"),
// and the answer. True when it is yes; else the run has ended (exit 2 when
// stdin is no terminal to ask on, 6 when the answer is not yes).
bool confirmUpload(Session &s, const QString &question);

// "1 block", "12 blocks".
QString blockCount(int blocks);

// What one board's upload learnt, filled in as it goes.
struct BoardFlashFacts {
    std::optional<FirmwareInfo> before; // register 100 before the restart request
    std::optional<FirmwareInfo> after;  // ... once the board came back
    int blocksAcknowledged = 0;
    int resends = 0;
};

// One board of several: the file checked and the upload confirmed already;
// `facts` (kept by the caller, outliving the job) follows the upload, and
// `progress` hears each acknowledged block (blocks acknowledged, blocks in all).
std::unique_ptr<Job> makeBoardFlash(const FirmwareToFlash &firmware, bool force,
                                    BoardFlashFacts *facts, std::function<void(int, int)> progress);

// flash over every board of `addresses` on every line of `ports` (one line
// per port, all at once; the boards of a line one after the other), with one
// confirmation and, with `reportPath`, the summaries as a file.
MadeJob makeFleetFlash(const QString &path, const QStringList &ports, const QList<int> &addresses,
                       bool yes, bool force, const QString &reportPath);

} // namespace qvd::ctl
