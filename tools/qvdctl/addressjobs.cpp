/*
 * Runs the set-address and scan commands. Each job builds its board procedure, an AddressChange or
 * an AddressScan, in start() with the job as its Qt parent. The job then reacts to the procedure's
 * signals by printing through the session's console and ending the session with an exit code.
 * Every handler checks s.finished() first, because the session can end while a procedure is still
 * running. The factories at the end check or pass on the command-line values before they build a
 * job.
 */
#include "jobsupport.h"

#include "addresschangenote.h"

#include "boardwords.h"
#include "reports.h"

#include "board/decoding.h"
#include "board/procedures.h"

#include <QDateTime>
#include <QJsonObject>
#include <algorithm>

namespace qvd::ctl {

namespace {

class SetAddressJob : public Job {
public:
    explicit SetAddressJob(std::uint8_t newAddress) : m_new(newAddress) {}

protected:
    void start(Session &s) override {
        m_change = new AddressChange(s.board(), m_new, this);
        // The lambda captures the session by reference, so the session must still exist when
        // finished fires.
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
        case AddressChange::Outcome::Verified: {
            // Both a verified change and a change that is silent at the new address leave a note
            // for later diagnose or report runs.
            noteAddressChange(s.portName(), r.oldAddress, r.newAddress,
                              QDateTime::currentDateTime());
            QJsonObject json{{"address", r.oldAddress}, {"new_address", r.newAddress}};
            // Carried out and checked, only answered late: a warning, not a failure.
            std::int64_t lateMs = r.command.answeredLate ? r.command.answerMs : -1;
            // The verify answer is optional and is only weighed when it is present.
            if (r.verify && r.verify->answeredLate)
                lateMs = std::max(lateMs, r.verify->answerMs);
            if (lateMs >= 0)
                warnAnsweredLate(
                    s, r.oldAddress,
                    QStringLiteral("the change to address %1 (it answers there)").arg(r.newAddress),
                    lateMs, json);
            s.console().result(QStringLiteral("address: %1 -> %2 (use --address %2 from now on)")
                                   .arg(r.oldAddress)
                                   .arg(r.newAddress),
                               json);
            s.finish(ExitCode::Done);
            return;
        }
        case AddressChange::Outcome::SilentAtNew:
            // Taken: a later diagnose looks for the board at the new address too.
            noteAddressChange(s.portName(), r.oldAddress, r.newAddress,
                              QDateTime::currentDateTime());
            // A garbled reply at the new address is reported as a damaged answer, not as plain
            // silence.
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
        // Stopped and None return without finishing the session here.
        case AddressChange::Outcome::Stopped:
        case AddressChange::Outcome::None: return;
        }
    }

    std::uint8_t m_new;
    AddressChange *m_change = nullptr;
};

class ScanJob : public Job {
public:
    ScanJob(int from, int to) : m_from(from), m_to(to) {}

protected:
    void start(Session &s) override {
        // A scan uses its own default wait per address unless --timeout was given on the command
        // line.
        if (!s.options().timeoutGiven)
            s.setTimeoutMs(kDefaultScanTimeoutMs);
        m_scan = new AddressScan(s.board(), m_from, m_to, this);
        connect(m_scan, &AddressScan::asking, this, [this, &s](int address) {
            // The run has ended (a signal, the output lost): nothing more goes out.
            if (s.finished()) {
                // Stopping the scan here keeps any further address from being asked once the run
                // is over.
                m_scan->stop();
                return;
            }
            // Progress lines are shown only on a terminal, so redirected stderr stays free of
            // them.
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
        // Any outcome other than LineFailed or Done ends the handler without output or an exit
        // code.
        if (r.outcome != AddressScan::Outcome::Done)
            return;
        // The progress line is cleared before the final message so the two do not share a line.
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
        // Each board was printed as it was found, so success needs no summary text.
        s.finish(ExitCode::Done);
    }

    static void found(Session &s, const VersionAnswer &answer) {
        const std::uint8_t address = answer.address;
        // A board that refused the register read still answered, so it is listed with its
        // exception code.
        if (answer.refused) {
            s.console().result(
                QStringLiteral("address %1: answers, refused register 100 (exception %2)")
                    .arg(address)
                    .arg(answer.exceptionCode),
                QJsonObject{{"address", address}, {"exception", answer.exceptionCode}});
            return;
        }
        // An answer that neither refused nor carries firmware information prints nothing.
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

} // namespace

MadeJob makeSetAddress(const QString &addressText) {
    // The 0–255 range bounds the value, so the cast to uint8_t cannot truncate; text such as "300"
    // returns the parse error instead, under the name NEW.
    const Result<int> address = parseNumber(addressText, 0, 255, QStringLiteral("NEW"));
    if (!address)
        return address.error();
    return made<SetAddressJob>(static_cast<std::uint8_t>(address.value()));
}

// The range bounds are passed on unchecked; AddressScan receives them exactly as given.
MadeJob makeScan(int from, int to) { return made<ScanJob>(from, to); }

} // namespace qvd::ctl
