// Firmware messages as tests name them: "E:WrongFormat", "I:UploadDone".
#pragma once

#include "firmware/firmwaremessage.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qvd {

// Each enumerator returns its own name from the switch; a value outside them falls through to the
// empty string.
inline QString firmwareCodeName(FirmwareMessage::Code code) {
    using Code = FirmwareMessage::Code;
    switch (code) {
    case Code::CannotOpen: return QStringLiteral("CannotOpen");
    case Code::NotRegularFile: return QStringLiteral("NotRegularFile");
    case Code::CannotRead: return QStringLiteral("CannotRead");
    case Code::WrongSize: return QStringLiteral("WrongSize");
    case Code::WrongFormat: return QStringLiteral("WrongFormat");
    case Code::WrongCheckByte: return QStringLiteral("WrongCheckByte");
    case Code::UploadWarning: return QStringLiteral("UploadWarning");
    case Code::UploadDone: return QStringLiteral("UploadDone");
    case Code::UploadFailed: return QStringLiteral("UploadFailed");
    case Code::WriteFailed: return QStringLiteral("WriteFailed");
    case Code::PortLost: return QStringLiteral("PortLost");
    case Code::PortLostBeforeRestart: return QStringLiteral("PortLostBeforeRestart");
    }
    return {};
}

// "W:", "E:" or "I:" for the severity.
inline QString severityTag(MessageSeverity severity) {
    // Information breaks out of the switch, so it and any value outside the enum share the
    // fallback "I:".
    switch (severity) {
    case MessageSeverity::Warning: return QStringLiteral("W:");
    case MessageSeverity::Error: return QStringLiteral("E:");
    case MessageSeverity::Information: break;
    }
    return QStringLiteral("I:");
}

// "E:WrongFormat": the message's severity and its code.
inline QString firmwareMessageName(const FirmwareMessage &message) {
    // The tag comes from messageSeverity of the code, so two messages with one code always get the
    // same name, e.g. a WrongFormat code of Error severity gives "E:WrongFormat".
    return severityTag(messageSeverity(message.code)) + firmwareCodeName(message.code);
}

// One name per message, in the input's order, so a test can compare against an expected sequence;
// an empty list gives an empty list.
inline QStringList firmwareMessageNames(const QList<FirmwareMessage> &messages) {
    QStringList names;
    for (const FirmwareMessage &message : messages)
        names.append(firmwareMessageName(message));
    return names;
}

} // namespace qvd
