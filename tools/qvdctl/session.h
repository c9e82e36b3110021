// One run of qvdctl against one port: opens it, carries requests to the board
// one at a time with the --timeout deadline, traces the traffic and ends the
// event loop with the exit status.
#pragma once

#include "commandline.h"
#include "console.h"
#include "exitcode.h"

#include "link/clock.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace qvd::ctl {

class Session : public QObject {
    Q_OBJECT
public:
    using AnswerHandler = std::function<void(const Request &, const Answer &)>;
    using SilenceHandler = std::function<void(const Request &)>;

    Session(const GlobalOptions &options, Console &console, QObject *parent = nullptr);
    ~Session() override;

    const GlobalOptions &options() const { return m_options; }
    Console &console() { return m_console; }
    ModbusLink &link() { return *m_link; }

    // Opens --port. On failure reports it and ends the run with exit 3.
    bool openPort();

    // Sends one request to the link's current address and waits up to the
    // timeout for its answer; no retry. An exception answer is handed to
    // onAnswer like any other. Without onSilence, silence ends the run with exit 1.
    void transact(std::uint8_t function, std::uint16_t reg, const QByteArray &payload,
                  AnswerHandler onAnswer, SilenceHandler onSilence = {}, bool statusBlock = false);
    void read(std::uint16_t reg, AnswerHandler onAnswer, SilenceHandler onSilence = {});
    void write(std::uint16_t reg, std::uint16_t value, AnswerHandler onAnswer,
               SilenceHandler onSilence = {});
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }
    bool busy() const { return m_deadline.isActive(); }

    // Ends the run: the message (if any) on stderr, then the event loop quits
    // with `code`. Later calls are ignored.
    void finish(ExitCode code, const QString &message = {});
    bool finished() const { return m_finished; }

    // The standard endings of a transaction that went wrong.
    void failSilent(const Request &request);
    void failRefused(const Request &request, const Answer &answer);

    QString portName() const { return m_options.port; }
    // What to tell the user to do when the port fails while open.
    void setPortLossHint(const QString &hint) { m_portLossHint = hint; }

private:
    void onAnswer(const Request &request, const Answer &answer);
    void onDeadline();
    void traceSent(const QByteArray &frame);

    GlobalOptions m_options;
    Console &m_console;
    int m_timeoutMs;
    SteadyClock m_clock;
    QtSerialLink m_port;
    std::unique_ptr<ModbusLink> m_link;
    QTimer m_deadline;
    std::optional<Request> m_pending;
    AnswerHandler m_onAnswer;
    SilenceHandler m_onSilence;
    QString m_portLossHint;
    bool m_finished = false;
};

// "read of register 100", "write of 1 to register 100", "status block read".
QString describeRequest(const Request &request);
// The 16-bit value of an answer to a one-register read.
std::uint16_t registerValue(const Answer &answer);
// The code of an exception answer (its one data byte).
std::uint8_t exceptionCode(const Answer &answer);
// "illegal data address" and the like, for exception codes 1 to 6.
QString exceptionName(std::uint8_t code);

} // namespace qvd::ctl
