/*
 * Jobs for the reading commands: the list of serial ports, and the board's version, mode, status
 * block, one register or one pulse length. Each board job sends one request through Session::ask
 * and handles the answer in a callback that writes a result to the console and then calls finish.
 * A failed or unreadable answer instead ends the run through endOnFailure, valueOf or cannotRead,
 * and the callback only returns. InfoJob and StatusJob report what the board's model holds after
 * taking the answer. The makers at the end build these jobs, checking the arguments first where
 * there are any.
 */
#include "jobsupport.h"

#include "boardwords.h"
#include "reports.h"

#include "board/boardstate.h"
#include "board/decoding.h"
#include "ports/portsource.h"

#include <QJsonObject>
#include <optional>

namespace qvd::ctl {

namespace {

class PortsJob : public Job {
public:
    // Goes straight to start: the list comes from the system's port source, and no board is asked.
    void run(Session &s) override { start(s); }

protected:
    void start(Session &s) override {
        const std::optional<PortListing> listing = makeSystemPortSource()->list();
        // No listing at all means the ports could not be listed (PortError); a listing without
        // names is still a finished run, with a note.
        if (!listing) {
            s.finish(ExitCode::PortError, QStringLiteral("the serial ports cannot be listed"));
            return;
        }
        if (listing->names.isEmpty())
            s.console().note(QStringLiteral("qvdctl: no serial ports found"));
        // Names and devices are read by index; devices.value(i) gives an empty string past its
        // end, and then only the name is printed, otherwise name, tab and description.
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
    // modeOnly picks modeReport over firmwareReport; both are built from the same version answer.
    // makeModeRead passes true.
    explicit InfoJob(bool modeOnly = false) : m_modeOnly(modeOnly) {}

protected:
    void start(Session &s) override {
        s.ask([](BoardSession &board) { return board.readVersion(); },
              [this, &s](const BoardReply &reply) {
                  // A null value means valueOf has already ended the run with its status, so there
                  // is nothing left to do here.
                  if (!valueOf<FirmwareInfo>(s, reply))
                      return;
                  // What the board holds, as its model has taken the answer.
                  const std::optional<FirmwareInfo> info = s.board().state().firmware();
                  // The answer decoded, but the model holds no firmware: this is reported as an
                  // answer that cannot be read.
                  if (!info) {
                      cannotRead(s, reply.request());
                      return;
                  }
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
            if (!valueOf<StatusBlock>(s, reply))
                return;
            // What the board holds, as its model has taken the answer.
            const std::optional<StatusBlock> block = s.board().state().statusBlock();
            // As in InfoJob, the model's block is printed, and a missing one counts as an
            // unreadable answer.
            if (!block) {
                cannotRead(s, reply.request());
                return;
            }
            const Report report = statusReport(reply.request().address, *block);
            s.console().result(report.text, report.json);
            s.finish(ExitCode::Done);
        });
    }
};

class ReadJob : public Job {
public:
    // parseRegister's int is narrowed to the 16-bit register number that the request takes.
    explicit ReadJob(int reg) : m_reg(static_cast<std::uint16_t>(reg)) {}

protected:
    void start(Session &s) override {
        s.ask([reg = m_reg](BoardSession &board) { return board.readRegister(reg); },
              [this, &s](const BoardReply &reply) {
                  // Only the reply's error is checked; the value is taken with registerValue, not
                  // decoded through valueOf.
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
                  // m_name labels both the printed line, in the form "NAME pulse: SECONDS s", and
                  // the JSON "pulse" field.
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

} // namespace

MadeJob makePorts() { return made<PortsJob>(); }

MadeJob makeInfo() { return made<InfoJob>(); }

MadeJob makeModeRead() { return made<InfoJob>(true); }

MadeJob makeStatus() { return made<StatusJob>(); }

MadeJob makeRead(const QString &registerText) {
    const Result<int> reg = parseRegister(registerText);
    // When the register text does not parse, parseRegister's error is handed back unchanged and no
    // job is made.
    if (!reg)
        return reg.error();
    return made<ReadJob>(reg.value());
}

MadeJob makePulseRead(std::uint16_t reg, QString name) {
    return made<PulseReadJob>(reg, std::move(name));
}

} // namespace qvd::ctl
