#include "jobs.h"

#include "boardwords.h"

#include "diagnosejob.h"
#include "firmwarewords.h"
#include "reportjob.h"

#include "reports.h"

#include "board/decoding.h"
#include "board/numericfield.h"
#include "board/procedures.h"
#include "board/registers.h"
#include "board/requests.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "protocol/frames.h"
#include "ports/portsource.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <utility>

namespace qvd::ctl {

void Job::run(Session &session) {
    if (session.openPort())
        start(session);
}

namespace {

// --- argument parsing ----------------------------------------------------

// The index of the choice that `text` names: one of its words (any case) or
// the index itself.
Result<int> parseChoice(const QString &text, const QList<QStringList> &choices,
                        const QString &what) {
    const QString t = text.trimmed();
    const std::optional<qlonglong> index = wholeNumber(t);
    if (index && *index >= 0 && *index < choices.size())
        return static_cast<int>(*index);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        for (const QString &word : choices[i]) {
            if (t.compare(word, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        }
    }
    QStringList names;
    for (qsizetype i = 0; i < choices.size(); ++i)
        names << QStringLiteral("%1 (%2)").arg(i).arg(choices[i].first());
    return usageError(QStringLiteral("%1 must be one of %2, not '%3'")
                          .arg(what, names.join(QLatin1String(", ")), text));
}

Result<int> parseDigitMode(const QString &text) {
    return parseChoice(text, digitModeInputWords(), QStringLiteral("a digit mode"));
}

Result<int> parseOperatingMode(const QString &text) {
    return parseChoice(text, modeInputWords(), QStringLiteral("the mode"));
}

bool isMapRegister(int reg) {
    return (reg >= Register::Display && reg <= Register::DispenserPulse) ||
           reg == Register::Command;
}

Result<int> parseRegister(const QString &text) {
    const std::optional<qlonglong> reg = wholeNumber(text);
    if (!reg)
        return usageError(QStringLiteral("register '%1' is not valid: a register is a number of "
                                         "the board's register map, 1-9 or 100, in decimal or "
                                         "0x..; see qvdctl read --help")
                              .arg(text));
    if (*reg > 65535 || !isMapRegister(static_cast<int>(*reg)))
        return usageError(QStringLiteral("register %1 is not valid: it is not in the board's "
                                         "register map (1-9 and 100; see qvdctl read --help)")
                              .arg(*reg));
    return static_cast<int>(*reg);
}

QString registerName(int reg) {
    switch (reg) {
    case Register::Inputs: return QStringLiteral("inputs");
    case Register::Acceptor: return QStringLiteral("acceptor count");
    case Register::KeyPayment: return QStringLiteral("Tokarin count");
    case Register::BillReader: return QStringLiteral("bill reader count");
    default: return {};
    }
}

// --- shared endings -----------------------------------------------------

void cannotRead(Session &s, const Request &request) {
    s.finish(ExitCode::NoAnswer,
             QStringLiteral("the board's answer to the %1 cannot be read; is it a QVD board?")
                 .arg(describeRequest(request)));
}

// The answer that `reply` brought, decoded as the expected kind; nullptr once
// the run has been ended: no answer, refused, port failed, or an answer that
// cannot be read as that kind.
template <class Value> const Value *valueOf(Session &s, const BoardReply &reply) {
    if (s.endOnFailure(reply))
        return nullptr;
    if (const Value *value = std::get_if<Value>(&reply.decoded()))
        return value;
    cannotRead(s, reply.request());
    return nullptr;
}

// One write through a board operation; then `text` (or the JSON: address,
// register, value and `extra`) as the result.
class WriteJob : public Job {
public:
    using Operation = std::function<BoardReply *(BoardSession &)>;

    WriteJob(Operation operation, std::uint16_t reg, std::uint16_t value, QString text,
             QJsonObject extra = {})
        : m_operation(std::move(operation)), m_reg(reg), m_value(value), m_text(std::move(text)),
          m_extra(std::move(extra)) {}

protected:
    void start(Session &s) override {
        s.ask(m_operation, [this, &s](const BoardReply &reply) {
            if (!valueOf<WriteAcknowledged>(s, reply))
                return;
            QJsonObject json{
                {"address", reply.request().address}, {"register", m_reg}, {"value", m_value}};
            for (auto it = m_extra.begin(); it != m_extra.end(); ++it)
                json.insert(it.key(), it.value());
            s.console().result(m_text, json);
            s.finish(ExitCode::Done);
        });
    }

private:
    Operation m_operation;
    std::uint16_t m_reg;
    std::uint16_t m_value;
    QString m_text;
    QJsonObject m_extra;
};

// --- commands -------------------------------------------------------------

class PortsJob : public Job {
public:
    void run(Session &s) override { start(s); }

protected:
    void start(Session &s) override {
        const std::optional<PortListing> listing = makeSystemPortSource()->list();
        if (!listing) {
            s.finish(ExitCode::PortError, QStringLiteral("the serial ports cannot be listed"));
            return;
        }
        if (listing->names.isEmpty())
            s.console().note(QStringLiteral("qvdctl: no serial ports found"));
        for (qsizetype i = 0; i < listing->names.size(); ++i) {
            const QString device = listing->devices.value(i);
            s.console().result(device.isEmpty() ? listing->names[i]
                                                : listing->names[i] + QLatin1Char('\t') + device,
                               QJsonObject{{"port", listing->names[i]}, {"device", device}});
        }
        s.finish(ExitCode::Done);
    }
};

class InfoJob : public Job {
public:
    explicit InfoJob(bool modeOnly = false) : m_modeOnly(modeOnly) {}

protected:
    void start(Session &s) override {
        s.ask(&BoardSession::readVersion, [this, &s](const BoardReply &reply) {
            const auto *info = valueOf<FirmwareInfo>(s, reply);
            if (!info)
                return;
            const std::uint8_t address = reply.request().address;
            const Report report =
                m_modeOnly ? modeReport(address, *info) : firmwareReport(address, *info);
            s.console().result(report.text, report.json);
            s.finish(ExitCode::Done);
        });
    }

private:
    bool m_modeOnly;
};

class StatusJob : public Job {
protected:
    void start(Session &s) override {
        s.ask(&BoardSession::readStatus, [&s](const BoardReply &reply) {
            const auto *block = valueOf<StatusBlock>(s, reply);
            if (!block)
                return;
            const Report report = statusReport(reply.request().address, *block);
            s.console().result(report.text, report.json);
            s.finish(ExitCode::Done);
        });
    }
};

class ReadJob : public Job {
public:
    explicit ReadJob(int reg) : m_reg(static_cast<std::uint16_t>(reg)) {}

protected:
    void start(Session &s) override {
        s.ask([reg = m_reg](BoardSession &board) { return board.readRegister(reg); },
              [this, &s](const BoardReply &reply) {
                  if (s.endOnFailure(reply))
                      return;
                  const std::uint16_t value = reply.registerValue();
                  s.console().result(QString::number(value),
                                     QJsonObject{{"address", reply.request().address},
                                                 {"register", m_reg},
                                                 {"value", value}});
                  s.finish(ExitCode::Done);
              });
    }

private:
    std::uint16_t m_reg;
};

class PulseReadJob : public Job {
public:
    PulseReadJob(std::uint16_t reg, QString name) : m_reg(reg), m_name(std::move(name)) {}

protected:
    void start(Session &s) override {
        s.ask([reg = m_reg](BoardSession &board) { return board.readPulse(reg); },
              [this, &s](const BoardReply &reply) {
                  const auto *pulse = valueOf<PulseLength>(s, reply);
                  if (!pulse)
                      return;
                  s.console().result(
                      QStringLiteral("%1 pulse: %2 s").arg(m_name).arg(pulse->seconds),
                      QJsonObject{{"address", reply.request().address},
                                  {"register", m_reg},
                                  {"pulse", m_name},
                                  {"seconds", pulse->seconds}});
                  s.finish(ExitCode::Done);
              });
    }

private:
    std::uint16_t m_reg;
    QString m_name;
};

class SetAddressJob : public Job {
public:
    explicit SetAddressJob(std::uint8_t newAddress) : m_new(newAddress) {}

protected:
    void start(Session &s) override {
        m_change = new AddressChange(s.board(), m_new, this);
        connect(m_change, &AddressChange::finished, this, [this, &s] { changeEnded(s); });
        m_change->start();
    }

private:
    // The board answers the command from its old address; the new one must answer a read.
    void changeEnded(Session &s) {
        if (s.finished())
            return;
        const AddressChange::Result &r = m_change->result();
        switch (r.outcome) {
        case AddressChange::Outcome::Verified:
            s.console().result(
                QStringLiteral("address: %1 -> %2 (use --address %2 from now on)")
                    .arg(r.oldAddress)
                    .arg(r.newAddress),
                QJsonObject{{"address", r.oldAddress}, {"new_address", r.newAddress}});
            s.finish(ExitCode::Done);
            return;
        case AddressChange::Outcome::SilentAtNew:
            if (Session::damagedAnswer(*r.verify)) {
                s.failSilent(*r.verify);
                return;
            }
            s.finish(ExitCode::NoAnswer,
                     QStringLiteral("the board at address %1 took the address command but "
                                    "does not answer at address %2 within %3 ms; try qvdctl "
                                    "scan to find it")
                         .arg(r.oldAddress)
                         .arg(r.newAddress)
                         .arg(s.timeoutMs()));
            return;
        case AddressChange::Outcome::CommandUnreadable: cannotRead(s, r.command.request); return;
        case AddressChange::Outcome::LineFailed: s.endOnFailure(r.failure); return;
        case AddressChange::Outcome::CommandRefused:
        case AddressChange::Outcome::CommandUnanswered: s.endOnFailure(r.command); return;
        case AddressChange::Outcome::Stopped:
        case AddressChange::Outcome::None: return;
        }
    }

    std::uint8_t m_new;
    AddressChange *m_change = nullptr;
};

class MonitorJob : public Job {
public:
    explicit MonitorJob(int intervalMs) : m_intervalMs(intervalMs) {}

protected:
    void start(Session &s) override {
        s.setInterruptHandler([&s](int) { s.finish(ExitCode::Done); });
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this, &s] { poll(s); });
        m_timer.start(m_intervalMs);
        poll(s);
    }

private:
    // Like the window's automatic reading: a read goes out only while the line is idle.
    void poll(Session &s) {
        s.ask(&BoardSession::readStatusIfIdle, [this, &s](const BoardReply &reply) {
            const std::uint8_t address = reply.request().address;
            switch (reply.error()) {
            case BoardReply::Error::Timeout:
                // The bytes of a damaged answer change from read to read: the line
                // gives its cause, the JSON the bytes as well.
                if (const auto damaged = Session::damagedAnswer(reply)) {
                    show(s, QStringLiteral("answer could not be read: %1").arg(damaged->cause),
                         QJsonObject{{"address", address},
                                     {"answer", false},
                                     {"damaged", damaged->cause},
                                     {"received", bytesText(damaged->bytes)}});
                    return;
                }
                show(s, QStringLiteral("no answer"),
                     QJsonObject{{"address", address}, {"answer", false}});
                return;
            case BoardReply::Error::Exception: {
                const std::uint8_t code = reply.exceptionCode();
                show(
                    s,
                    QStringLiteral("refused: exception %1 (%2)").arg(code).arg(exceptionName(code)),
                    QJsonObject{{"address", address}, {"exception", code}});
                return;
            }
            case BoardReply::Error::Port:
            case BoardReply::Error::NotSent: s.endOnFailure(reply); return;
            case BoardReply::Error::None: break;
            }
            if (const auto block = statusBlockOf(reply))
                show(s, statusLine(*block), statusReport(address, *block).json);
        });
    }

    // One line per change of what the board reports.
    void show(Session &s, const QString &line, QJsonObject json) {
        if (line == m_last)
            return;
        m_last = line;
        // Local time with its offset from UTC, so that the times mean the same anywhere.
        const QDateTime local = QDateTime::currentDateTime();
        const QDateTime now = local.toOffsetFromUtc(local.offsetFromUtc());
        json.insert(QStringLiteral("time"), now.toString(Qt::ISODateWithMs));
        s.console().result(now.toString(QStringLiteral("HH:mm:ss.zzz ")) + line, json);
    }

    int m_intervalMs;
    QTimer m_timer{this};
    QString m_last;
};

class ScanJob : public Job {
public:
    ScanJob(int from, int to) : m_from(from), m_to(to) {}

protected:
    void start(Session &s) override {
        if (!s.options().timeoutGiven)
            s.setTimeoutMs(kDefaultScanTimeoutMs);
        m_scan = new AddressScan(s.board(), m_from, m_to, this);
        connect(m_scan, &AddressScan::asking, this, [this, &s](int address) {
            // The run has ended (a signal, the output lost): nothing more goes out.
            if (s.finished()) {
                m_scan->stop();
                return;
            }
            if (s.console().stderrIsTerminal())
                s.console().progress(QStringLiteral("scanning address %1 of %2-%3")
                                         .arg(address)
                                         .arg(m_from)
                                         .arg(m_to));
        });
        connect(m_scan, &AddressScan::found, this, [&s](const VersionAnswer &answer) {
            if (!s.finished())
                found(s, answer);
        });
        connect(m_scan, &AddressScan::finished, this, [this, &s] { scanEnded(s); });
        m_scan->start();
    }

private:
    void scanEnded(Session &s) {
        if (s.finished())
            return;
        const AddressScan::Result &r = m_scan->result();
        if (r.outcome == AddressScan::Outcome::LineFailed) {
            s.endOnFailure(r.failure);
            return;
        }
        if (r.outcome != AddressScan::Outcome::Done)
            return;
        s.console().endProgress();
        if (r.found.empty()) {
            s.finish(ExitCode::NoAnswer,
                     QStringLiteral("no board answered at addresses %1-%2 on %3 within %4 ms "
                                    "each; check the wiring and the board's power, or try a "
                                    "longer --timeout")
                         .arg(m_from)
                         .arg(m_to)
                         .arg(s.portName())
                         .arg(s.timeoutMs()));
            return;
        }
        s.finish(ExitCode::Done);
    }

    static void found(Session &s, const VersionAnswer &answer) {
        const std::uint8_t address = answer.address;
        if (answer.refused) {
            s.console().result(
                QStringLiteral("address %1: answers, refused register 100 (exception %2)")
                    .arg(address)
                    .arg(answer.exceptionCode),
                QJsonObject{{"address", address}, {"exception", answer.exceptionCode}});
            return;
        }
        if (const std::optional<FirmwareInfo> &info = answer.firmware) {
            s.console().result(QStringLiteral("address %1: firmware %2, mode %3 (%4)")
                                   .arg(address)
                                   .arg(info->version(), modeWord(info->mode()))
                                   .arg(info->modeByte),
                               firmwareReport(address, *info).json);
        }
    }

    int m_from;
    int m_to;
    AddressScan *m_scan = nullptr;
};

// The upload's message boxes as lines on stderr, in English.
class FlashMessages final : public MessageSink {
public:
    explicit FlashMessages(Console &console) : m_console(console) {}
    void show(Kind kind, const QString &text) override {
        if (kind == Kind::Error)
            m_console.error(m_file.isEmpty() ? text : m_file + QStringLiteral(": ") + text);
        else
            m_console.note(text);
    }
    void report(const FirmwareMessage &message) override {
        show(messageKind(message.code), firmwareMessageText(message));
    }
    void beep() override {}
    void setFile(const QString &file) { m_file = file; }

private:
    Console &m_console;
    QString m_file;
};

// "1 block", "12 blocks".
QString blockCount(int blocks) {
    return blocks == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(blocks);
}

class FlashJob : public Job {
public:
    FlashJob(QString path, bool yes) : m_path(std::move(path)), m_yes(yes) {}

    void run(Session &s) override {
        FlashMessages &messages = m_messages.emplace(s.console());
        messages.setFile(QDir::toNativeSeparators(m_path));
        FirmwareLoader loader(messages);
        if (!loader.LoadFirmwareFile(m_path)) {
            s.finish(ExitCode::BadFirmware,
                     QStringLiteral("firmware file %1 refused; nothing was sent")
                         .arg(QDir::toNativeSeparators(m_path)));
            return;
        }
        messages.setFile({});
        m_image = loader.FirmwareImage();
        m_size = loader.FirmwareSize();
        const int firmwareBytes = m_size - static_cast<int>(kFirmwareMagic.size()) - 1;
        m_firmwareBytes = firmwareBytes;
        m_blocks = (firmwareBytes + static_cast<int>(kBootBlockSize) - 1) /
                   static_cast<int>(kBootBlockSize);
        if (!s.options().port.isEmpty() && !confirm(s))
            return;
        if (s.openPort())
            start(s);
    }

protected:
    void start(Session &s) override {
        s.setPortLossHint(QStringLiteral("the upload was cut off and the board stays in its "
                                         "bootloader: run flash again once the port is back"));
        s.setInterruptHandler([this, &s](int) { interrupted(s); });
        // A child of the job, so that a test on a fake clock can find it and poll it.
        m_upload.emplace(s.board(), *m_messages, s.clock(), this);
        connect(&*m_upload, &FirmwareUpload::progress, this, [this, &s] { showProgress(s); });
        connect(&*m_upload, &FirmwareUpload::finished, this,
                [this, &s](bool success) { uploadEnded(s, success); });
        connect(&s.board(), &BoardSession::bootFrameSent, this,
                [this, &s](const QByteArray &frame) {
                    if (m_blockPhaseStartMs < 0 && frame.size() > 1 &&
                        static_cast<std::uint8_t>(frame[1]) == BootCommand::DataBlock)
                        m_blockPhaseStartMs = s.clock().nowMs();
                });
        // The prompt showed the warning and the user confirmed it.
        const auto warning = m_warningConfirmed ? FirmwareUpload::Warning::AlreadyConfirmed
                                                : FirmwareUpload::Warning::Show;
        if (!m_upload->start(m_image, m_size, warning))
            s.finish(ExitCode::UploadFailed, QStringLiteral("the upload could not start"));
    }

private:
    bool confirm(Session &s) {
        Console &c = s.console();
        if (m_yes)
            return true;
        if (!c.stdinIsTerminal()) {
            s.finish(ExitCode::Usage,
                     QStringLiteral("flash asks for confirmation on a terminal; pass --yes to "
                                    "upload without asking"));
            return false;
        }
        c.note(firmwareMessageText(FirmwareMessage{FirmwareMessage::Code::UploadWarning}));
        c.note(QStringLiteral("Upload %1 (%2 firmware bytes, %3) to the board at address "
                              "%4 on %5? [y/N]")
                   .arg(QDir::toNativeSeparators(m_path))
                   .arg(m_firmwareBytes)
                   .arg(blockCount(m_blocks))
                   .arg(s.options().address)
                   .arg(s.portName()));
        const QString answer = c.readLine().trimmed().toLower();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes") ||
            answer == QLatin1String("t") || answer == QLatin1String("tak")) {
            m_warningConfirmed = true;
            return true;
        }
        s.finish(ExitCode::NotConfirmed, QStringLiteral("upload not confirmed; nothing was sent"));
        return false;
    }

    void showProgress(Session &s) {
        const int blocks = m_upload->blocksSent();
        const int percent = m_upload->percent();
        const qint64 bytes = std::min<qint64>(qint64(blocks) * kBootBlockSize, m_firmwareBytes);
        const std::int64_t phaseMs =
            m_blockPhaseStartMs < 0 ? 0 : s.clock().nowMs() - m_blockPhaseStartMs;
        const double seconds = phaseMs / 1000.0;
        const double rate = seconds > 0 ? bytes / seconds : 0;
        const int left = rate > 0 ? static_cast<int>((m_firmwareBytes - bytes) / rate + 0.5) : 0;
        // The block phase ends when the last block is acknowledged, not when it
        // is first sent: its resends belong to it.
        if (percent == 100 && m_blockPhaseMs == 0)
            m_blockPhaseMs = phaseMs;
        Console &c = s.console();
        if (c.stderrIsTerminal()) {
            constexpr int kWidth = 30;
            const int filled = m_blocks > 0 ? blocks * kWidth / m_blocks : 0;
            c.progress(QStringLiteral("[%1%2] %3/%4 blocks %5% %6 kB/s %7:%8 left")
                           .arg(QString(filled, QLatin1Char('#')),
                                QString(kWidth - filled, QLatin1Char('-')))
                           .arg(blocks, 4)
                           .arg(m_blocks)
                           .arg(percent, 3)
                           .arg(rate / 1000.0, 5, 'f', 1)
                           .arg(left / 60)
                           .arg(left % 60, 2, 10, QLatin1Char('0')));
            return;
        }
        // Plain lines: one per tenth of the upload, and the last block at its
        // 100 %, which follows its own share at once.
        if (blocks == m_blocks && percent < 100)
            return;
        if (percent / 10 == m_lastTenth && blocks != m_blocks)
            return;
        if (blocks == m_blocks && m_lastBlockShown)
            return;
        m_lastTenth = percent / 10;
        m_lastBlockShown = blocks == m_blocks;
        c.progress(QStringLiteral("flash: %1/%2 blocks, %3%, %4 B/s, %5 s left")
                       .arg(blocks)
                       .arg(m_blocks)
                       .arg(percent)
                       .arg(qRound64(rate))
                       .arg(left));
    }

    void interrupted(Session &s) {
        if (!m_upload || !m_upload->isRunning() || m_interruptedOnce) {
            s.finish(ExitCode::UploadFailed,
                     QStringLiteral("upload interrupted; the board stays in its bootloader: run "
                                    "flash again"));
            return;
        }
        m_interruptedOnce = true;
        s.console().note(
            QStringLiteral("qvdctl: the upload is running; stopping it now leaves the "
                           "board in its bootloader. Interrupt again to stop anyway."));
    }

    void uploadEnded(Session &s, bool success) {
        s.console().endProgress();
        if (s.finished())
            return;
        if (!success) {
            s.finish(ExitCode::UploadFailed,
                     QStringLiteral("upload failed at block %1 of %2 (%3); the board stays in its "
                                    "bootloader: check the wiring and run flash again")
                         .arg(m_upload->blocksSent())
                         .arg(m_blocks)
                         .arg(failureCause(m_upload->machine())));
            return;
        }
        s.console().note(QStringLiteral("waiting for the board to start again..."));
        m_comeBack = new BoardComeBack(s.board(), this);
        connect(m_comeBack, &BoardComeBack::finished, this, [this, &s] { comeBackEnded(s); });
        m_comeBack->start();
    }

    static QString failureCause(const UploadMachine &machine) {
        switch (machine.outcome()) {
        case UploadOutcome::NoAcknowledgement:
            if (machine.lateBlocks() > 0)
                return QStringLiteral(
                           "acknowledgements came later than %1 ms after their blocks, so "
                           "blocks were sent again until all %2 resends were used up: the "
                           "board or the line is slow")
                    .arg(UploadMachine::kAckTimeoutMs)
                    .arg(FirmwareUpload::kUploadResends);
            return QStringLiteral("no acknowledgement after all %1 resends")
                .arg(FirmwareUpload::kUploadResends);
        case UploadOutcome::UnclearAcknowledgement:
            return QStringLiteral("an acknowledgement came too late to tell which block it "
                                  "answers");
        case UploadOutcome::ExtraAcknowledgement:
            return QStringLiteral("more acknowledgements came than copies of a block were sent "
                                  "(noise on the line, or another device answering)");
        case UploadOutcome::WriteFailed: return QStringLiteral("a frame could not be written");
        case UploadOutcome::PortLost: return QStringLiteral("the port failed");
        case UploadOutcome::Succeeded:
        case UploadOutcome::None: break;
        }
        return QStringLiteral("stopped");
    }

    // After the finish frame the board starts its application again; its
    // version tells that it did.
    void comeBackEnded(Session &s) {
        if (s.finished())
            return;
        const BoardComeBack::Result &r = m_comeBack->result();
        switch (r.outcome) {
        case BoardComeBack::Outcome::Answered:
            if (r.answer->refused)
                s.endOnFailure(r.last);
            else
                report(s, *r.answer);
            return;
        case BoardComeBack::Outcome::AnsweredLate:
            s.finish(ExitCode::NoAnswer,
                     QStringLiteral("the upload finished and the board answers, but "
                                    "later than the time-out of %1 ms (an answer "
                                    "took %2 ms); try qvdctl --timeout %3 info")
                         .arg(s.timeoutMs())
                         .arg(r.lateAnswerMs)
                         .arg(r.suggestedTimeoutMs));
            return;
        case BoardComeBack::Outcome::Silent:
            s.finish(ExitCode::NoAnswer,
                     QStringLiteral("the upload finished, but the board has not answered "
                                    "for %1 s since; check its power and try qvdctl info")
                         .arg(BoardComeBack::kWait.count() / 1000));
            return;
        case BoardComeBack::Outcome::Unreadable: cannotRead(s, r.last.request); return;
        case BoardComeBack::Outcome::LineFailed: s.endOnFailure(r.last); return;
        case BoardComeBack::Outcome::Stopped:
        case BoardComeBack::Outcome::None: return;
        }
    }

    void report(Session &s, const VersionAnswer &answer) {
        const std::uint8_t address = answer.address;
        const Report version = firmwareReport(address, *answer.firmware);
        QJsonObject json{{"address", address},
                         {"file", m_path},
                         {"blocks", m_blocks},
                         {"bytes", m_firmwareBytes},
                         {"resends", FirmwareUpload::kUploadResends - m_upload->resendsLeft()},
                         {"block_phase_ms", m_blockPhaseMs}};
        for (auto it = version.json.begin(); it != version.json.end(); ++it)
            json.insert(it.key(), it.value());
        s.console().result(QStringLiteral("flash: %1, %2 bytes in %3 s\n%4")
                               .arg(blockCount(m_blocks))
                               .arg(m_firmwareBytes)
                               .arg(m_blockPhaseMs / 1000.0, 0, 'f', 2)
                               .arg(version.text),
                           json);
        s.finish(ExitCode::Done);
    }

    QString m_path;
    bool m_yes;
    std::optional<FlashMessages> m_messages;
    QByteArray m_image;
    std::uint16_t m_size = 0;
    int m_firmwareBytes = 0;
    int m_blocks = 0;
    std::optional<FirmwareUpload> m_upload;
    bool m_warningConfirmed = false;
    std::int64_t m_blockPhaseStartMs = -1; // on the session's clock; -1: no block sent yet
    qint64 m_blockPhaseMs = 0;
    BoardComeBack *m_comeBack = nullptr;
    int m_lastTenth = -1;
    bool m_lastBlockShown = false;
    bool m_interruptedOnce = false;
};

// --- argument checks of the writing commands ----------------------------

using MadeJob = Result<std::unique_ptr<Job>>;

// A job of type J made from `args`, as the makers give it back.
template <class J, class... Args> MadeJob made(Args &&...args) {
    return std::unique_ptr<Job>(std::make_unique<J>(std::forward<Args>(args)...));
}

MadeJob makeRead(const QString &registerText) {
    const Result<int> reg = parseRegister(registerText);
    if (!reg)
        return reg.error();
    return made<ReadJob>(reg.value());
}

MadeJob makeWrite(const QStringList &args) {
    const Result<int> parsedRegister = parseRegister(args[0]);
    if (!parsedRegister)
        return parsedRegister.error();
    const int reg = parsedRegister.value();
    if (reg >= Register::Inputs && reg <= Register::BillReader)
        return usageError(
            QStringLiteral("register %1 (%2) belongs to the board and cannot be written")
                .arg(reg)
                .arg(registerName(reg)));
    const Result<int> parsedValue = parseNumber(args[1], 0, 65535, QStringLiteral("VALUE"));
    if (!parsedValue)
        return parsedValue.error();
    const int value = parsedValue.value();
    const auto r = static_cast<std::uint16_t>(reg);
    const auto v = static_cast<std::uint16_t>(value);
    return made<WriteJob>([r, v](BoardSession &board) { return board.writeRegister(r, v); }, r, v,
                          QStringLiteral("register %1 = %2").arg(reg).arg(value));
}

MadeJob makeDisplay(const QString &number, const std::optional<QString> &modesText) {
    DigitModes modes{0, 0, 0};
    if (modesText) {
        const QStringList parts = modesText->split(QLatin1Char(','));
        if (parts.size() != kDigitCount)
            return usageError(
                QStringLiteral("--modes takes three digit modes separated by commas, not '%1'")
                    .arg(*modesText));
        for (int i = 0; i < kDigitCount; ++i) {
            const Result<int> mode = parseDigitMode(parts[i]);
            if (!mode)
                return mode.error();
            modes[static_cast<std::size_t>(i)] = mode.value();
        }
    }
    // The number is checked here, in the tool's words; the encoding gets it in
    // the window's form.
    const Result<int> parsedNumber =
        parseNumber(number, 0, kDisplayMaximum, QStringLiteral("NUMBER"));
    if (!parsedNumber)
        return parsedNumber.error();
    const int shown = parsedNumber.value();
    const Result<std::uint16_t> encoded = displayValue(QString::number(shown), modes);
    if (!encoded.ok())
        return usageError(QStringLiteral("NUMBER %1 with modes %2 cannot be shown")
                              .arg(number, modesText.value_or(QString())));
    DisplayValue display;
    display.number = static_cast<std::uint16_t>(shown);
    QStringList names;
    for (std::size_t i = 0; i < kDigitCount; ++i) {
        display.modes[i] = digitMode(static_cast<unsigned>(modes[i]));
        names << digitModeWord(display.modes[i]);
    }
    const std::uint16_t value = encoded.value();
    return made<WriteJob>(
        [value](BoardSession &board) { return board.writeDisplay(value); }, Register::Display,
        value,
        QStringLiteral("display: %1, modes %2").arg(shown).arg(names.join(QLatin1String(", "))),
        QJsonObject{{"display", displayJson(display, false)}});
}

MadeJob makeLeds(const QStringList &args) {
    LedState leds{};
    std::array<LedLight, kLedCount> lights{};
    for (int i = 0; i < kLedCount; ++i) {
        const Result<int> led =
            parseChoice(args[i], ledInputWords(), QStringLiteral("LED P%1").arg(i + 1));
        if (!led)
            return led.error();
        const auto k = static_cast<std::size_t>(i);
        leds[k] = static_cast<std::uint8_t>(led.value());
        lights[k] = ledLight(leds[k]);
    }
    QStringList shown;
    for (std::uint8_t v : leds)
        shown << QString::number(v);
    const std::uint16_t value = ledValue(leds);
    return made<WriteJob>([value](BoardSession &board) { return board.writeLeds(value); },
                          Register::Leds, value,
                          QStringLiteral("leds P1-P8: %1").arg(shown.join(QLatin1Char(' '))),
                          QJsonObject{{"leds", ledsJson(lights)}});
}

MadeJob makeOutputs(const QStringList &args) {
    const QList<QStringList> choices{{QStringLiteral("off")}, {QStringLiteral("on")}};
    const Result<int> parsedPk1 = parseChoice(args[0], choices, QStringLiteral("PK1"));
    if (!parsedPk1)
        return parsedPk1.error();
    const Result<int> parsedPk2 = parseChoice(args[1], choices, QStringLiteral("PK2"));
    if (!parsedPk2)
        return parsedPk2.error();
    const auto pk1 = static_cast<std::uint8_t>(parsedPk1.value());
    const auto pk2 = static_cast<std::uint8_t>(parsedPk2.value());
    const std::uint16_t value = outputsValue(pk1, pk2);
    return made<WriteJob>([value](BoardSession &board) { return board.writeOutputs(value); },
                          Register::Outputs, value,
                          QStringLiteral("outputs: PK1 %1, PK2 %2").arg(pk1).arg(pk2),
                          QJsonObject{{"outputs", outputsJson({pk1 == 1, pk2 == 1})}});
}

MadeJob makePulse(const QStringList &args) {
    const Result<int> parsedWhich =
        parseChoice(args[0],
                    {{QStringLiteral("vacuum"), QStringLiteral("odkurzacz")},
                     {QStringLiteral("dispenser"), QStringLiteral("dozownik")}},
                    QStringLiteral("the pulse"));
    if (!parsedWhich)
        return parsedWhich.error();
    const int which = parsedWhich.value();
    const std::uint16_t reg = which == 0 ? Register::VacuumPulse : Register::DispenserPulse;
    const QString name = which == 0 ? QStringLiteral("vacuum") : QStringLiteral("dispenser");
    if (args.size() == 1)
        return made<PulseReadJob>(reg, name);
    const Result<int> parsedSeconds =
        parseNumber(args[1], 0, kFieldUpperBound, QStringLiteral("SECONDS"));
    if (!parsedSeconds)
        return parsedSeconds.error();
    const int seconds = parsedSeconds.value();
    // A number already checked to be 0-255: its conversion cannot fail.
    const std::uint16_t value = pulseValue(QString::number(seconds)).value();
    return made<WriteJob>(
        [reg, value](BoardSession &board) { return board.writePulse(reg, value); }, reg, value,
        QStringLiteral("%1 pulse: %2 s").arg(name).arg(seconds),
        QJsonObject{{"pulse", name}, {"seconds", seconds}});
}

MadeJob makeMode(const QStringList &args) {
    if (args.isEmpty())
        return made<InfoJob>(true);
    const Result<int> parsedIndex = parseOperatingMode(args[0]);
    if (!parsedIndex)
        return parsedIndex.error();
    const int index = parsedIndex.value();
    const Result<std::uint16_t> command = modeCommand(index);
    if (!command.ok())
        return usageError(QStringLiteral("mode %1 is not one of the board's modes").arg(index));
    const std::uint16_t value = command.value();
    return made<WriteJob>(
        [value](BoardSession &board) { return board.writeMode(value); }, Register::Command, value,
        QStringLiteral("mode: %1 (%2)").arg(modeWord(operatingMode(index))).arg(index),
        QJsonObject{{"mode", modeWord(operatingMode(index))}, {"mode_byte", index}});
}

MadeJob makeSetAddress(const QString &addressText) {
    const Result<int> address = parseNumber(addressText, 0, 255, QStringLiteral("NEW"));
    if (!address)
        return address.error();
    return made<SetAddressJob>(static_cast<std::uint8_t>(address.value()));
}

MadeJob makeFlash(const QString &path, bool yes) {
    if (path.isEmpty())
        return usageError(QStringLiteral("the firmware file name is empty ('' on the command "
                                         "line; an unset variable?); usage: qvdctl flash "
                                         "FILE.qvx"));
    return made<FlashJob>(path, yes);
}

} // namespace

Result<std::unique_ptr<Job>> makeJob(const Invocation &inv) {
    const QString &c = inv.command;
    const QStringList &a = inv.arguments;
    if (c == QLatin1String("ports"))
        return made<PortsJob>();
    if (c == QLatin1String("info"))
        return made<InfoJob>();
    if (c == QLatin1String("status"))
        return made<StatusJob>();
    if (c == QLatin1String("read"))
        return makeRead(a[0]);
    if (c == QLatin1String("write"))
        return makeWrite(a);
    if (c == QLatin1String("display"))
        return makeDisplay(a[0], inv.modes);
    if (c == QLatin1String("leds"))
        return makeLeds(a);
    if (c == QLatin1String("outputs"))
        return makeOutputs(a);
    if (c == QLatin1String("pulse"))
        return makePulse(a);
    if (c == QLatin1String("mode"))
        return makeMode(a);
    if (c == QLatin1String("reset"))
        return made<WriteJob>(&BoardSession::resetBoard, Register::Command, Command::Reset,
                              QStringLiteral("reset: the board restarts"));
    if (c == QLatin1String("set-address"))
        return makeSetAddress(a[0]);
    if (c == QLatin1String("monitor"))
        return made<MonitorJob>(inv.intervalMs);
    if (c == QLatin1String("scan"))
        return made<ScanJob>(inv.scanFrom, inv.scanTo);
    if (c == QLatin1String("flash"))
        return makeFlash(a[0], inv.yes);
    if (c == QLatin1String("diagnose"))
        return makeDiagnoseJob();
    if (c == QLatin1String("report"))
        return makeReportJob(a[0]);
    return usageError(QStringLiteral("unknown command '%1'").arg(c));
}

} // namespace qvd::ctl
