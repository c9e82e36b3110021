// What the device controls need from the main window that holds them.
#pragma once

#include "board/boardvalues.h"
#include "protocol/error.h"

#include <QString>

namespace qvd {

class MainWindowHooks {
public:
    virtual ~MainWindowHooks() = default;
    // Unticks AutoBox and switches the automatic status reading off.
    virtual void StopAutoRead() = 0;
    // The display group's controls turn silver until their answer is decoded.
    virtual void MarkDisplayPending() = 0;
    // The display group's controls take their normal colours again.
    virtual void MarkDisplayFresh() = 0;
    // What STOP does after the reset command: "ROZŁĄCZONY" on red, the port
    // box enabled, the disconnected state (the port closes a second later).
    virtual void disconnectAsStop() = 0;
    // FirmwareVersion, rebuilt from every answer of register 100.
    virtual void setFirmwareVersion(const QString &version) = 0;
    // Register 100 as read, after setFirmwareVersion: for the service report.
    virtual void firmwareRead(const FirmwareInfo &) {}
    // A handler ended with an error: the window reports it as its own (for a
    // conversion error the text, the beep and "Port COM niedostępny").
    virtual void reportError(const Error &error) = 0;
    // A request ended without going out: the port closed before its turn.
    virtual void requestNotSent() = 0;
};

} // namespace qvd
