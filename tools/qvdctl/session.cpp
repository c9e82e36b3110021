#include "session.h"

#include "link/frames.h"
#include "link/traceline.h"

#include <QCoreApplication>

namespace qvd::ctl {

Session::Session(const GlobalOptions &options, Console &console, QObject *parent)
    : QObject(parent), m_options(options), m_console(console), m_timeoutMs(options.timeoutMs),
      m_portLossHint(QStringLiteral("check the adapter and its cable")) {
    m_link = std::make_unique<ModbusLink>(m_port, m_clock);
    m_link->setDeviceAddress(options.address);
    // The link keeps waiting as long as --timeout says (never less than its own
    // time-out); the session's deadline is what ends a wait.
    m_link->setResponseTimeout(std::max(ModbusLink::kResponseTimeout,
                                        std::chrono::milliseconds(m_timeoutMs)));
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &Session::onDeadline);
    connect(m_link.get(), &ModbusLink::answerReceived, this, &Session::onAnswer);
    connect(&m_port, &SerialLink::errorOccurred, this, [this](const QString &message) {
        finish(ExitCode::PortError,
               QStringLiteral("port %1 failed: %2; %3").arg(portName(), message, m_portLossHint));
    });
    if (options.trace) {
        connect(m_link.get(), &ModbusLink::requestSent, this,
                [this](const Request &, const QByteArray &frame) { traceSent(frame); });
        connect(m_link.get(), &ModbusLink::bootFrameSent, this, &Session::traceSent);
        connect(m_link.get(), &ModbusLink::bytesReceived, this,
                [this](const QByteArray &, const QByteArray &rxBuffer) {
                    m_console.note(traceLineText(kTracePrefixRx, rxBuffer));
                });
    }
}

Session::~Session() = default;

void Session::traceSent(const QByteArray &frame) {
    m_console.note(traceLineText(kTracePrefixTx, frame));
}

bool Session::openPort() {
    if (m_options.port.isEmpty()) {
        finish(
            ExitCode::Usage,
            QStringLiteral("no port given: use --port PATH (qvdctl ports lists the serial ports)"));
        return false;
    }
    if (!m_port.open(m_options.port)) {
        finish(ExitCode::PortError,
               QStringLiteral("cannot open port %1: %2; check the name (qvdctl ports lists the "
                              "serial ports), that the adapter is plugged in and that no other "
                              "program holds the port")
                   .arg(m_options.port, m_port.errorString()));
        return false;
    }
    return true;
}

void Session::transact(std::uint8_t function, std::uint16_t reg, const QByteArray &payload,
                       AnswerHandler onAnswer, SilenceHandler onSilence, bool statusBlock) {
    if (m_finished)
        return;
    m_onAnswer = std::move(onAnswer);
    m_onSilence = std::move(onSilence);
    try {
        m_link->SendRequest(function, reg, payload, statusBlock);
    } catch (const LinkError &e) {
        finish(ExitCode::PortError, QStringLiteral("cannot write to port %1: %2; check the adapter")
                                        .arg(portName(), QString::fromStdString(e.what())));
        return;
    }
    m_pending = m_link->inFlight();
    m_deadline.start(m_timeoutMs);
}

void Session::read(std::uint16_t reg, AnswerHandler onAnswer, SilenceHandler onSilence) {
    transact(Function::ReadHolding, reg, readPayload(1), std::move(onAnswer), std::move(onSilence));
}

void Session::write(std::uint16_t reg, std::uint16_t value, AnswerHandler onAnswer,
                    SilenceHandler onSilence) {
    transact(Function::WriteMultiple, reg, writePayload(value), std::move(onAnswer),
             std::move(onSilence));
}

void Session::onAnswer(const Request &request, const Answer &answer) {
    if (!m_pending || m_finished)
        return;
    m_deadline.stop();
    m_pending.reset();
    // The handler may start the next transaction, which replaces these.
    const AnswerHandler handler = std::move(m_onAnswer);
    m_onSilence = {};
    if (handler)
        handler(request, answer);
}

void Session::onDeadline() {
    if (!m_pending || m_finished)
        return;
    const Request request = *m_pending;
    m_pending.reset();
    // Forget the request on the line and any part of its answer.
    m_link->reset();
    const SilenceHandler handler = std::move(m_onSilence);
    m_onAnswer = {};
    if (handler)
        handler(request);
    else
        failSilent(request);
}

void Session::finish(ExitCode code, const QString &message) {
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_console.endProgress();
    if (!message.isEmpty())
        m_console.error(message);
    // Queued, so that it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(toInt(code)); },
        Qt::QueuedConnection);
}

void Session::failSilent(const Request &request) {
    finish(ExitCode::NoAnswer,
           QStringLiteral("no answer from address %1 on %2 within %3 ms (%4); check the port, "
                          "the address (--address; qvdctl scan finds it), the wiring and that "
                          "the board is powered")
               .arg(request.address)
               .arg(portName())
               .arg(m_timeoutMs)
               .arg(describeRequest(request)));
}

void Session::failRefused(const Request &request, const Answer &answer) {
    const std::uint8_t code = exceptionCode(answer);
    finish(ExitCode::NoAnswer,
           QStringLiteral("the board at address %1 refused the %2: exception %3 (%4)")
               .arg(request.address)
               .arg(describeRequest(request))
               .arg(code)
               .arg(exceptionName(code)));
}

QString describeRequest(const Request &request) {
    if (request.function == Function::ReadHolding) {
        if (request.statusBlock)
            return QStringLiteral("status block read");
        return QStringLiteral("read of register %1").arg(request.reg);
    }
    if (request.function == Function::WriteMultiple && request.payload.size() >= 5) {
        const auto value =
            static_cast<std::uint16_t>((static_cast<std::uint8_t>(request.payload[3]) << 8) |
                                       static_cast<std::uint8_t>(request.payload[4]));
        return QStringLiteral("write of %1 to register %2").arg(value).arg(request.reg);
    }
    return QStringLiteral("request %1 for register %2").arg(request.function).arg(request.reg);
}

std::uint16_t registerValue(const Answer &answer) {
    if (answer.data.size() < 3)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(answer.data[1]) << 8) |
                                      static_cast<std::uint8_t>(answer.data[2]));
}

std::uint8_t exceptionCode(const Answer &answer) {
    return answer.data.isEmpty() ? 0 : static_cast<std::uint8_t>(answer.data[0]);
}

QString exceptionName(std::uint8_t code) {
    switch (code) {
    case 1:
        return QStringLiteral("illegal function");
    case 2:
        return QStringLiteral("illegal data address");
    case 3:
        return QStringLiteral("illegal data value");
    case 4:
        return QStringLiteral("device failure");
    case 5:
        return QStringLiteral("acknowledge");
    case 6:
        return QStringLiteral("device busy");
    default:
        return QStringLiteral("unknown code");
    }
}

} // namespace qvd::ctl
