/*
 * Uploads a firmware file to one board. run loads and checks the file, asks for confirmation
 * unless --yes was given or the caller confirmed already, opens the port and calls start. start
 * wires a FirmwareUpload, a pause after its end and the frame-sent signal. Without --force it
 * first reads the board's version, and only a board that answers, or refuses with an exception
 * answer, gets the upload. On success a BoardComeBack waits for the restarted board, and the job
 * reports the new firmware next to the old. On failure the job reads the version once more to say
 * whether the firmware still runs.
 */
#include "flashjob.h"

#include "firmwarewords.h"
#include "networkwords.h"
#include "reports.h"

#include "board/procedures.h"
#include "firmware/clockpause.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "protocol/frames.h"

#include <QDir>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

namespace qvd::ctl {

namespace {

// A firmware message as a line on stderr, in English: an error as an error,
// the rest as notes. It ends the progress line, which is not drawn again
// below it.
void say(Console &console, const FirmwareMessage &message) {
    console.endProgress();
    const QString text = firmwareMessageText(message);
    // The severity alone picks the channel; the text is the same either way.
    if (messageSeverity(message.code) == MessageSeverity::Error)
        console.error(text);
    else
        console.note(text);
}

// Why the loader refused a file, each sentence naming the file.
QString refusal(const QList<FirmwareMessage> &messages, const QString &file) {
    QStringList sentences;
    for (const FirmwareMessage &message : messages) {
        const QString text = firmwareMessageText(message);
        // A code whose sentence already names the file is kept as it is; any other gets the file
        // in front, e.g. "fw.qvx: the file is damaged: its check byte does not match". The
        // sentences are joined with "; ".
        sentences.append(
            firmwareMessageNamesFile(message.code) ? text : file + QStringLiteral(": ") + text);
    }
    return sentences.join(QStringLiteral("; "));
}

} // namespace

// The same singular rule as byteCount: only 1 is "1 block".
QString blockCount(int blocks) {
    return blocks == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(blocks);
}

// Returns true only for y, yes, t or tak after trimming and lower-casing. Any other answer, an
// empty line included, finishes the run with NotConfirmed. Without a terminal on stdin it finishes
// with Usage instead of waiting on a read. Whenever it returns false the session is already
// finished, so callers only return.
bool confirmUpload(Session &s, const QString &question) {
    Console &c = s.console();
    if (!c.stdinIsTerminal()) {
        s.finish(ExitCode::Usage,
                 QStringLiteral("flash asks for confirmation on a terminal; pass --yes to "
                                "upload without asking"));
        return false;
    }
    // The warning is shown above the question, which is why a confirmed prompt keeps startUpload
    // from printing it again.
    c.note(firmwareMessageText(FirmwareMessage{FirmwareMessage::Code::UploadWarning}));
    c.note(question);
    const QString answer = c.readLine().trimmed().toLower();
    if (answer == QLatin1String("y") || answer == QLatin1String("yes") ||
        answer == QLatin1String("t") || answer == QLatin1String("tak"))
        return true;
    s.finish(ExitCode::NotConfirmed, QStringLiteral("upload not confirmed; nothing was sent"));
    return false;
}

// A refusal comes back as a Usage-kind Error carrying the loader's sentences; when the loader gave
// no message, a generic sentence naming the file is used instead.
Result<FirmwareToFlash> loadFirmwareToFlash(const QString &path) {
    FirmwareLoader loader;
    if (!loader.LoadFirmwareFile(path)) {
        const QString why = refusal(loader.messages(), QDir::toNativeSeparators(path));
        return Error{Error::Kind::Usage,
                     why.isEmpty() ? QStringLiteral("firmware file %1 refused; nothing was sent")
                                         .arg(QDir::toNativeSeparators(path))
                                   : QStringLiteral("%1; nothing was sent").arg(why)};
    }
    FirmwareToFlash firmware;
    firmware.path = path;
    firmware.image = loader.FirmwareImage();
    firmware.size = loader.FirmwareSize();
    // The firmware bytes leave out the magic prefix and one byte more. The blocks are rounded up:
    // with a block size of B, 2B+1 firmware bytes give (2B+1+B-1)/B = 3 blocks.
    firmware.firmwareBytes = firmware.size - static_cast<int>(kFirmwareMagic.size()) - 1;
    firmware.blocks = (firmware.firmwareBytes + static_cast<int>(kBootBlockSize) - 1) /
                      static_cast<int>(kBootBlockSize);
    return firmware;
}

namespace {

class FlashJob : public Job {
public:
    // The command-line form: run loads the file and asks for confirmation itself.
    FlashJob(QString path, bool yes, bool force)
        : m_path(std::move(path)), m_yes(yes), m_force(force) {}
    // One board of several: checked and confirmed already.
    FlashJob(const FirmwareToFlash &firmware, bool force, BoardFlashFacts *facts,
             std::function<void(int, int)> progress)
        : m_path(firmware.path), m_yes(true), m_force(force), m_facts(facts),
          m_onProgress(std::move(progress)), m_confirmedBefore(true) {
        // Setting m_warningConfirmed keeps startUpload from printing the upload warning again for
        // each board of several.
        take(firmware);
        m_warningConfirmed = true;
    }

    void run(Session &s) override {
        if (!m_confirmedBefore) {
            const Result<FirmwareToFlash> firmware = loadFirmwareToFlash(m_path);
            if (!firmware) {
                // The loader's refusal is a Usage-kind Error, but the run ends with BadFirmware
                // (4).
                s.finish(ExitCode::BadFirmware, firmware.error().text);
                return;
            }
            take(firmware.value());
            // The prompt is asked only when the options name a port; confirm() returns false only
            // after the session has been finished.
            if (!s.options().port.isEmpty() && !confirm(s))
                return;
        }
        // start runs only when the port opened.
        if (s.openPort())
            start(s);
    }

protected:
    void start(Session &s) override {
        // Before the upload a signal ends the run (nothing was sent); during it
        // the first one is refused.
        s.setInterruptHandler([this, &s](int signalNumber) { interrupted(s, signalNumber); }, true);
        // Children of the job, so that a test on a fake clock can find them and poll them.
        m_upload.emplace(s.board(), s.clock(), this);
        m_endPause.emplace(s.clock(), this);
        connect(&*m_upload, &FirmwareUpload::progress, this, [this, &s] { showProgress(s); });
        connect(&*m_upload, &FirmwareUpload::finished, this, [this, &s] { uploadFinished(s); });
        // When the pause ends, the bootloader is left and the upload's own verdict decides between
        // the come-back wait and the failure path.
        connect(&*m_endPause, &ClockPause::elapsed, this, [this, &s] {
            m_upload->leaveBootMode();
            uploadEnded(s, m_upload->result().succeeded());
        });
        connect(&s.board(), &BoardSession::bootFrameSent, this,
                [this, &s](const QByteArray &frame) {
                    // Only the first DataBlock frame sets the start, so the restart and the waits
                    // before it count neither in the rate nor in the block phase time. The size
                    // check guards frame[1].
                    if (m_blockPhaseStartMs < 0 && frame.size() > 1 &&
                        static_cast<std::uint8_t>(frame[1]) == BootCommand::DataBlock)
                        m_blockPhaseStartMs = s.clock().nowMs();
                });
        // A board already waiting in its bootloader answers no read, so --force skips the question
        // and m_before stays empty.
        if (m_force) {
            startUpload(s);
            return;
        }
        // The restart request goes only to a board that answers at the address.
        // Unless --timeout says otherwise, the question waits kAskTimeoutMs and
        // takes an answer that comes in its late window after it: any board
        // that answers within three times that is asked, and an address where
        // none answers is known in 1.5 s.
        const std::chrono::milliseconds runTimeout = s.board().responseTimeout();
        // The time-out is only ever shortened here, never lengthened: a run time-out of 1000 ms
        // becomes 500 ms, while one of 300 ms stays 300 ms. m_askWaitMs is the total that the
        // no-answer message reports.
        if (!s.options().timeoutGiven)
            s.board().setResponseTimeout(std::min(runTimeout, kAskTimeout));
        m_askWaitMs = static_cast<int>(s.board().responseTimeout().count()) *
                      (1 + BoardSession::lateWindowFactor());
        s.ask([](BoardSession &board) { return board.readVersion(BoardSession::LateAnswer::Take); },
              [this, &s, runTimeout](const BoardReply &reply) {
                  // Restored first, so that the upload and every later read use the run's own
                  // time-out.
                  s.board().setResponseTimeout(runTimeout);
                  boardAsked(s, reply);
              });
    }

private:
    static constexpr std::chrono::milliseconds kAskTimeout{500};

    void take(const FirmwareToFlash &firmware) {
        m_image = firmware.image;
        m_size = firmware.size;
        m_firmwareBytes = firmware.firmwareBytes;
        m_blocks = firmware.blocks;
    }
    int m_askWaitMs = 0; // how long the question before the restart waited at most

    // With --yes, m_warningConfirmed stays false, so startUpload still prints the upload warning.
    bool confirm(Session &s) {
        if (m_yes)
            return true;
        m_warningConfirmed = confirmUpload(
            s, QStringLiteral("Upload %1 (%2 of firmware, %3) to the board at address "
                              "%4 on %5? [y/N]")
                   .arg(QDir::toNativeSeparators(m_path), byteCount(m_firmwareBytes),
                        blockCount(m_blocks))
                   .arg(s.options().address)
                   .arg(s.portName()));
        return m_warningConfirmed;
    }

    // The answer to the version read before the restart request.
    void boardAsked(Session &s, const BoardReply &reply) {
        switch (reply.error()) {
        case BoardReply::Error::None:
            // An answer without error that does not decode as FirmwareInfo is handled as no board
            // at the address.
            if (const auto *info = std::get_if<FirmwareInfo>(&reply.decoded())) {
                m_before = *info;
                // Kept both for the report's previous firmware and for the multi-board caller's
                // figures.
                if (m_facts)
                    m_facts->before = *info;
                startUpload(s);
                return;
            }
            noBoard(s, reply);
            return;
        case BoardReply::Error::Exception:
            // A board answers there, though it refuses the read.
            startUpload(s);
            return;
        case BoardReply::Error::Timeout: noBoard(s, reply); return;
        case BoardReply::Error::Port: {
            // A connection refused, a port gone: the board was not touched.
            QString cause =
                networkFailureText(s.board().networkFailure(), s.portName(), reply.errorText());
            // networkFailureText gives an empty text when it has no network cause to name; the
            // port's own error text is used instead.
            if (cause.isEmpty())
                cause = QStringLiteral("port %1 failed before the board could be asked (%2)")
                            .arg(s.portName(), reply.errorText());
            s.finish(ExitCode::PortError,
                     cause + QStringLiteral("; nothing was sent, the board keeps its firmware"));
            return;
        }
        case BoardReply::Error::NotSent: s.endOnFailure(reply); return;
        }
    }

    void noBoard(Session &s, const BoardReply &reply) {
        // The address is taken from the request that was sent, not from the options.
        const std::uint8_t address = reply.request().address;
        QString what =
            QStringLiteral("no answer to the read of register 100 within %1 ms").arg(m_askWaitMs);
        // Bytes that came back but could not be read replace the "no answer" wording with their
        // cause and the bytes themselves.
        if (const auto damaged = Session::damagedAnswer(reply))
            what = QStringLiteral("what came back to the read of register 100 could not be "
                                  "read: %1; received %2")
                       .arg(damaged->cause, bytesText(damaged->bytes));
        s.finish(ExitCode::NoAnswer,
                 QStringLiteral("no board answers at address %1; nothing was sent (%2 on %3): "
                                "check the address with qvdctl scan, the wiring and the board's "
                                "power; a board already waiting in its bootloader answers no "
                                "request: flash --force uploads to it")
                     .arg(address)
                     .arg(what, s.portName()));
    }

    void startUpload(Session &s) {
        // Set before the upload starts, so that a port lost from here on is reported with the
        // bootloader hint rather than a plain port error.
        s.setPortLossHint(QStringLiteral("the upload was cut off and the board stays in its "
                                         "bootloader: run flash --force again once the port is "
                                         "back"));
        // Unless the prompt showed the warning and the user confirmed it.
        if (!m_warningConfirmed)
            say(s.console(), FirmwareMessage{FirmwareMessage::Code::UploadWarning});
        // A refused start finishes the run at once; no progress or finish signal follows from it.
        if (!m_upload->start(m_image, m_size))
            s.finish(ExitCode::UploadFailed, QStringLiteral("the upload could not start"));
    }

    // Counts the resends spent out of the upload's budget of kUploadResends.
    int resendsUsed() const { return FirmwareUpload::kUploadResends - m_upload->resendsLeft(); }

    // The upload's figures for whoever runs this board among several.
    void noteFacts() {
        // Only the multi-board form has facts to fill.
        if (!m_facts)
            return;
        m_facts->resends = resendsUsed();
        m_facts->blocksAcknowledged = m_upload->machine().blocksAcknowledged();
    }

    // The blocks and the per cent shown both count acknowledged blocks.
    void showProgress(Session &s) {
        const int blocks = m_upload->machine().blocksAcknowledged();
        // The facts are updated before the duplicate check, so they hold the latest resend count
        // even when nothing is redrawn.
        noteFacts();
        if (blocks == m_blocksShown)
            return;
        m_blocksShown = blocks;
        if (m_onProgress)
            m_onProgress(blocks, m_blocks);
        // The cap matters for a last block that is only partly filled: with 2B+1 bytes in 3
        // blocks, 3 blocks would be 3B bytes, capped to 2B+1 to give 100 %.
        const qint64 bytes = std::min<qint64>(qint64(blocks) * kBootBlockSize, m_firmwareBytes);
        // An image with no firmware bytes counts as 100 %.
        const int percent =
            m_firmwareBytes > 0 ? static_cast<int>(bytes * 100 / m_firmwareBytes) : 100;
        // Before the first data block the phase time is 0, so the rate and the time left both show
        // 0.
        const std::int64_t phaseMs =
            m_blockPhaseStartMs < 0 ? 0 : s.clock().nowMs() - m_blockPhaseStartMs;
        const double seconds = phaseMs / 1000.0;
        const double rate = seconds > 0 ? bytes / seconds : 0;
        // The time left is the remaining bytes divided by the rate, rounded: 6000 bytes at 2000
        // B/s gives 3, shown as 0:03.
        const int left = rate > 0 ? static_cast<int>((m_firmwareBytes - bytes) / rate + 0.5) : 0;
        // The block phase ends when the last block is acknowledged, not when it
        // is first sent: its resends belong to it.
        if (blocks == m_blocks && m_blockPhaseMs == 0)
            m_blockPhaseMs = phaseMs;
        Console &c = s.console();
        if (c.stderrIsTerminal()) {
            constexpr int kWidth = 30;
            // For 10 of 40 blocks this gives 10*30/40 = 7 '#' and 23 '-'.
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
        // Plain lines: one per tenth of the upload, and the last block.
        if (percent / 10 == m_lastTenth && blocks != m_blocks)
            return;
        m_lastTenth = percent / 10;
        c.progress(QStringLiteral("flash: %1/%2 blocks, %3%, %4 B/s, %5 s left")
                       .arg(blocks)
                       .arg(m_blocks)
                       .arg(percent)
                       .arg(qRound64(rate))
                       .arg(left));
    }

    // SIGINT, SIGTERM, SIGHUP (a terminal or an ssh session gone) and SIGPIPE.
    void interrupted(Session &s, int signalNumber) {
#ifdef SIGPIPE
        // A write to a closed stderr or stdout (an ssh session gone): that
        // output is lost, the upload goes on. A result that cannot be written
        // ends the run with its own exit status.
        if (signalNumber == SIGPIPE)
            return;
#endif
        // m_failure is set only once the upload has failed and the follow-up version read is under
        // way; a signal then ends the run without its answer.
        if (!m_failure.isEmpty()) {
            s.finish(ExitCode::UploadFailed,
                     m_failure + QStringLiteral("; stopped before the board was asked whether it "
                                                "answers: it may wait in its bootloader: run "
                                                "flash --force again"));
            return;
        }
        // The second after the upload's end counts as the upload's.
        const bool running =
            (m_upload && m_upload->isRunning()) || (m_endPause && m_endPause->isActive());
        if (!running) {
            // Before the upload nothing was sent; after it the board has the
            // new firmware and was starting again.
            s.endBySignal(signalNumber,
                          m_uploadSucceeded
                              ? QStringLiteral("the upload had finished and the board was starting "
                                               "again: qvdctl info tells whether it has")
                          : !m_upload || !m_upload->restartSent()
                              ? QStringLiteral("nothing was sent, the board keeps its firmware")
                              : QString());
            return;
        }
        // Only a second signal during the upload stops it; the first one leaves a note and sets
        // this flag.
        if (m_interruptedOnce) {
            s.finish(ExitCode::UploadFailed,
                     QStringLiteral("upload interrupted by %1; the board stays in its bootloader: "
                                    "run flash --force again")
                         .arg(signalName(signalNumber)));
            return;
        }
        m_interruptedOnce = true;
        s.console().note(QStringLiteral("qvdctl: %1 refused: the upload is running; stopping it "
                                        "now leaves the board in its bootloader. Interrupt again "
                                        "to stop anyway.")
                             .arg(signalName(signalNumber)));
    }

    // The upload has ended: its closing line at once, then, unless the port
    // failed or took no write, a second for the board before it is asked
    // anything.
    void uploadFinished(Session &s) {
        const UploadResult result = m_upload->result();
        noteFacts();
        // The closing line comes at once, before the pause, and ends the progress line through
        // say().
        if (const std::optional<FirmwareMessage> message = uploadEndMessage(result))
            say(s.console(), *message);
        s.console().endProgress();
        // After a lost port or a refused write, the job skips the pause and the board is not
        // waited for.
        if (result.outcome == UploadOutcome::PortLost ||
            result.outcome == UploadOutcome::WriteFailed) {
            m_upload->leaveBootMode();
            uploadEnded(s, false);
            return;
        }
        // The pause's elapsed signal, wired in start, carries the run on to uploadEnded.
        m_endPause->start(FirmwareUpload::kRestAfterEnd);
    }

    void uploadEnded(Session &s, bool success) {
        s.console().endProgress();
        // The run may already have ended, for example by a second signal during the pause.
        if (s.finished())
            return;
        // Without a restart request on the line the board was never touched, so the run ends with
        // "nothing was sent".
        if (!success && !m_upload->restartSent()) {
            // The restart request never reached the line: the board was not touched.
            s.finish(ExitCode::UploadFailed,
                     QStringLiteral("the upload did not begin (%1); nothing was sent, the board "
                                    "keeps its firmware")
                         .arg(failureCause(m_upload->machine())));
            return;
        }
        if (!success) {
            // Set before the follow-up read, so that a signal arriving while the job waits for it
            // still reports the failure.
            m_failure = QStringLiteral("upload failed at block %1 of %2 (%3)")
                            .arg(m_upload->blocksSent())
                            .arg(m_blocks)
                            .arg(failureCause(m_upload->machine()));
            if (m_upload->outcome() == UploadOutcome::WriteFailed) {
                // The port no longer takes frames: a read would not go out either.
                s.finish(ExitCode::UploadFailed,
                         m_failure + QStringLiteral("; the board may wait in its bootloader: "
                                                    "check the port and run flash --force again"));
                return;
            }
            // What the board does now: once more the version read, at once,
            // before the bootloader gives up waiting.
            s.ask([](BoardSession &board) { return board.readVersion(); },
                  [this, &s](const BoardReply &reply) { failureChecked(s, reply); });
            return;
        }
        m_uploadSucceeded = true;
        s.console().note(QStringLiteral("waiting for the board to start again..."));
        // Parented to the job; comeBackEnded reads its result once it finishes.
        m_comeBack = new BoardComeBack(s.board(), this);
        connect(m_comeBack, &BoardComeBack::finished, this, [this, &s] { comeBackEnded(s); });
        m_comeBack->start();
    }

    // The version read after a failed upload: whether the board's firmware runs.
    void failureChecked(Session &s, const BoardReply &reply) {
        const std::uint8_t address = reply.request().address;
        QString state;
        switch (reply.error()) {
        case BoardReply::Error::None:
        case BoardReply::Error::Exception: {
            const auto *info = std::get_if<FirmwareInfo>(&reply.decoded());
            // An answer that does not decode as firmware info counts as no board, the same as a
            // time-out.
            if (reply.error() == BoardReply::Error::None && !info) {
                state = noBoardAfterFailure(address);
                break;
            }
            const QString firmware =
                info ? QStringLiteral(" with firmware %1").arg(info->version()) : QString();
            // The firmware counts as unchanged when either version is unknown, e.g. after an
            // exception answer or with --force.
            const bool sameFirmware = !info || !m_before || *info == *m_before;
            // "Nothing changed" needs both no block acknowledged and the same firmware; otherwise
            // the user is asked to check the board and flash again.
            if (m_upload->machine().blocksAcknowledged() == 0 && sameFirmware)
                state = QStringLiteral("the board answers at address %1%2: its firmware runs, "
                                       "nothing changed")
                            .arg(address)
                            .arg(firmware);
            else
                state = QStringLiteral("the board answers at address %1%2: its firmware runs "
                                       "again; check it with qvdctl info and run flash again")
                            .arg(address)
                            .arg(firmware);
            break;
        }
        case BoardReply::Error::Timeout: state = noBoardAfterFailure(address); break;
        case BoardReply::Error::Port:
        case BoardReply::Error::NotSent:
            state = QStringLiteral("the board could not be asked whether it answers; it may wait "
                                   "in its bootloader: run flash --force again");
            break;
        }
        s.finish(ExitCode::UploadFailed, m_failure + QStringLiteral("; ") + state);
    }

    static QString noBoardAfterFailure(std::uint8_t address) {
        return QStringLiteral("no board answers at address %1 now: the board may wait in its "
                              "bootloader, which answers no request: run flash --force again "
                              "(check the wiring first)")
            .arg(address);
    }

    static QString failureCause(const UploadMachine &machine) {
        switch (machine.outcome()) {
        case UploadOutcome::NoAcknowledgement:
            // Late acknowledgements tell a slow board or line apart from one that never
            // acknowledged.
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
        // These outcomes give the plain "stopped".
        case UploadOutcome::Succeeded:
        case UploadOutcome::None: break;
        }
        return QStringLiteral("stopped");
    }

    // After the finish frame the board starts its application again; its
    // version tells that it did.
    void comeBackEnded(Session &s) {
        // The run may have ended meanwhile, e.g. by a signal; nothing more is printed then.
        if (s.finished())
            return;
        const BoardComeBack::Result &r = m_comeBack->result();
        switch (r.outcome) {
        case BoardComeBack::Outcome::Answered:
            // A board that answers but refuses the read ends through the session's failure message
            // for that reply.
            if (r.answer->refused)
                s.endOnFailure(r.last);
            else
                report(s, *r.answer);
            return;
        case BoardComeBack::Outcome::AnsweredLate:
            // The suggested time-out comes from BoardComeBack, measured on the late answer.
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
        // These outcomes leave the run to whatever stopped the wait.
        case BoardComeBack::Outcome::None: return;
        }
    }

    void report(Session &s, const VersionAnswer &answer) {
        const std::uint8_t address = answer.address;
        if (m_facts)
            m_facts->after = *answer.firmware;
        const Report version = firmwareReport(address, *answer.firmware);
        // The version report's keys are merged in after these and replace any key of the same
        // name.
        QJsonObject json{{"address", address},       {"file", m_path},
                         {"blocks", m_blocks},       {"bytes", m_firmwareBytes},
                         {"resends", resendsUsed()}, {"block_phase_ms", m_blockPhaseMs}};
        for (auto it = version.json.begin(); it != version.json.end(); ++it)
            json.insert(it.key(), it.value());
        QString before;
        if (m_before) {
            json.insert(QStringLiteral("previous_firmware"), m_before->version());
            json.insert(QStringLiteral("previous_version_byte"), m_before->versionByte);
            // Without --force and with a board that gave its version before the upload, the report
            // also shows the previous firmware.
            before = QStringLiteral("previous firmware: %1\n").arg(m_before->version());
        }
        // The block phase is shown in seconds with two decimals, so 1250 ms reads "1.25", e.g.
        // "flash: 3 blocks, 300 bytes in 1.25 s" followed by the previous firmware line and the
        // version text.
        s.console().result(QStringLiteral("flash: %1, %2 in %3 s\n%4%5")
                               .arg(blockCount(m_blocks), byteCount(m_firmwareBytes))
                               .arg(m_blockPhaseMs / 1000.0, 0, 'f', 2)
                               .arg(before, version.text),
                           json);
        s.finish(ExitCode::Done);
    }

    QString m_path;
    bool m_yes;
    bool m_force;
    QByteArray m_image;
    std::uint16_t m_size = 0;
    int m_firmwareBytes = 0;
    int m_blocks = 0;
    std::optional<FirmwareUpload> m_upload;
    // Started in uploadFinished with kRestAfterEnd.
    std::optional<ClockPause> m_endPause; // the second after the upload's end
    std::optional<FirmwareInfo> m_before; // read before the restart request
    bool m_warningConfirmed = false;
    // The block phase is measured on the session's clock, so a test's fake clock drives the rate
    // and the time left too.
    std::int64_t m_blockPhaseStartMs = -1; // on the session's clock; -1: no block sent yet
    // Stays 0 until every block is acknowledged.
    qint64 m_blockPhaseMs = 0;
    BoardComeBack *m_comeBack = nullptr;
    // Starts at 0, so a progress signal with no block acknowledged draws nothing.
    int m_blocksShown = 0;
    int m_lastTenth = -1;
    QString m_failure; // what failed, for the message after the last version read
    bool m_interruptedOnce = false;
    bool m_uploadSucceeded = false;
    // Not owned; it is filled only in the multi-board form.
    BoardFlashFacts *m_facts = nullptr;
    std::function<void(int, int)> m_onProgress;
    bool m_confirmedBefore = false; // one board of several
};

} // namespace

// Builds the job for one board of several: the firmware is already loaded and confirmed, the facts
// receive its figures, and the progress callback gets acknowledged and total blocks.
std::unique_ptr<Job> makeBoardFlash(const FirmwareToFlash &firmware, bool force,
                                    BoardFlashFacts *facts,
                                    std::function<void(int, int)> progress) {
    return std::make_unique<FlashJob>(firmware, force, facts, std::move(progress));
}

MadeJob makeFlash(const QString &path, bool yes, bool force) {
    // An empty path is refused as a usage error before any job is made.
    if (path.isEmpty())
        return usageError(QStringLiteral("the firmware file name is empty ('' on the command "
                                         "line; an unset variable?); usage: qvdctl flash "
                                         "FILE.qvx"));
    return made<FlashJob>(path, yes, force);
}

} // namespace qvd::ctl
