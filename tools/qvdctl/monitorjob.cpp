#include "jobsupport.h"

#include "boardwords.h"
#include "reports.h"

#include "board/decoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTimer>

namespace qvd::ctl {

namespace {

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

} // namespace

MadeJob makeMonitor(int intervalMs) { return made<MonitorJob>(intervalMs); }

} // namespace qvd::ctl
