// A simulated line of QVD display boards (one, or several on one bus): the
// Modbus RTU application and the bootloader of each board, bytes in and timed
// bytes out, with faults of the line that can be switched on.
#pragma once

#include "protocol/codes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QLoggingCategory>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace qvd {

// Events of the simulated board (debug level, off by default).
Q_DECLARE_LOGGING_CATEGORY(lcSim)

// One board on the line, as it powers on.
struct SimBoardSettings {
    std::uint8_t address = 1;
    std::uint8_t firmwareVersion = 4;
    std::uint8_t mode = 0;         // operating mode: 0 Mod Bus, 1 vacuum, 2 dispenser
    int ackedBlocksPerUpload = -1; // a "!" for the first this many data blocks of an
                                   // upload only, none after them (-1: every block)
};

// The settings of the line: every fault, the pacing and the demo life belong
// to the line as a whole, whatever board a frame is for.
struct SimSettings {
    // The boards on the line, each with its own address; empty: one board at
    // `address` with `firmwareVersion` (the usual case).
    QList<SimBoardSettings> boards;
    std::uint8_t address = 1;      // bus address at power-on
    int dropEveryNthAck = 0;       // drop the n-th, 2n-th, ... "!" (0: none)
    double dropAckFraction = 0;    // drop this fraction of "!" at random
    double corruptCrcFraction = 0; // send this fraction of Modbus answers with a wrong CRC
    double silentFraction = 0;     // carry out this fraction of requests without answering
    bool silent = false;           // carry out everything, send nothing
    int answerDelayMs = 0;         // answers leave this long after the request arrived
    int ackDelayMs = -1;      // a "!" leaves this long after its block arrived (-1: answerDelayMs)
    int ackDelaySpreadMs = 0; // ... plus a random 0 to this many ms, each "!" its own
    int loseFirstCopyOfBlock = -1;  // the bootloader never sees the first data frame with this
                                    // block number in an upload (-1: none)
    QByteArray noiseAfterLostBlock; // line noise this long after the lost copy above ...
    int noiseDelayMs = 300;         // ... arrives (empty: none)
    // An RS-485 driver without fail-safe bias: these bytes (a glitch byte such
    // as 00 or FF) reach the tool glitchDelayMs after every glitchEveryNthAck-th
    // "!" sent (empty: none). They take no turn on the line: a "!" is not held back.
    QByteArray glitchAfterAck;
    int glitchDelayMs = 5;
    int glitchEveryNthAck = 1;
    QByteArray glitchBeforeAck;   // the same as the driver takes the line: right before a "!"
    double glitchAckFraction = 0; // > 0: each "!" has its glitches with this probability,
                                  // instead of every glitchEveryNthAck-th
    bool echo = false;            // the line hands every byte sent back at once (an adapter
                                  // that hears its own sending)
    double echoFraction = 0;      // ... for this fraction of the frames only (an adapter whose
                                  // echo comes and goes); a frame comes back whole or not at all
    double lateFraction = 0;      // this fraction of Modbus answers leaves a further random
    int lateMaxMs = 0;            // 0 to lateMaxMs later
    double damageFraction = 0;    // this fraction of Modbus answers has one byte changed
    // Line noise: bursts of 2 to noiseMaxBytes random bytes reach the tool at
    // random moments, on average noiseMeanGapMs apart (0: none). A fraction
    // noiseAckFraction of them holds a 0x21 ("!") among other bytes, the rest
    // none. A burst always holds a byte that is neither "!" nor a glitch byte,
    // so it never reads as an acknowledgement.
    int noiseMeanGapMs = 0;
    int noiseMaxBytes = 8;
    double noiseAckFraction = 0.5;
    bool randomChunks = false; // split every answer into pieces written apart
    int baud = 0;              // 0: unpaced; else a byte takes 10 bit times each way
    bool demoLife = false;     // inputs and impulse counts change over time
    quint32 seed = 1;          // for every random choice above
    std::uint8_t firmwareVersion = 4;
};

// Bytes to be written to the line at dueUs (the caller's clock, microseconds);
// dueMs is the same moment rounded up to whole milliseconds.
struct TimedChunk {
    std::int64_t dueMs = 0;
    QByteArray bytes;
    std::int64_t dueUs = 0;
};

// One board of the line: its registers, address, version, mode and bootloader.
// Requests are answered only by the board they are addressed to; bootloader
// frames carry no address, so every board in its bootloader takes them.
class SimulatedBoard {
public:
    std::uint16_t reg(std::uint16_t number) const;
    void setReg(std::uint16_t number, std::uint16_t value);
    std::uint8_t address() const { return m_address; }
    std::uint8_t mode() const { return m_mode; }
    std::uint8_t firmwareVersion() const { return m_firmwareVersion; }
    bool inBootloader() const { return m_inBootloader; }
    const SimBoardSettings &settings() const { return m_settings; }
    // The data blocks of the last upload, in upload order.
    QByteArray bootImage() const;
    int bootBlocksReceived() const { return m_bootBlocksReceived; }
    int bootUploadsFinished() const { return m_bootUploadsFinished; }
    // Valid frames addressed to this board (or bootloader frames) so far.
    int framesReceived() const { return m_framesReceived; }
    // Frames cut short by a bad CRC or checksum.
    int badFramesReceived() const { return m_badFramesReceived; }
    // Data blocks this board took and left without a "!" (ackedBlocksPerUpload).
    int acksWithheld() const { return m_acksWithheld; }

private:
    friend class BoardSimulator;
    explicit SimulatedBoard(const SimBoardSettings &settings);

    SimBoardSettings m_settings;
    std::uint8_t m_address;
    std::uint8_t m_firmwareVersion;
    std::uint8_t m_mode;
    std::array<std::uint16_t, 10> m_regs{}; // registers 1..9 at their own index
    QByteArray m_frame; // bytes of the frame being assembled by this board's receiver
    bool m_inBootloader = false;
    std::int64_t m_lastBootFrameUs = 0;
    QList<QByteArray> m_bootBlocks;
    int m_bootBlocksReceived = 0;
    int m_bootUploadsFinished = 0;
    int m_framesReceived = 0;
    int m_badFramesReceived = 0;
    int m_acksWithheld = 0;
};

class BoardSimulator {
public:
    // Registers of the application.
    enum Register : std::uint16_t {
        RegDisplay = qvd::Register::Display,
        RegLeds = qvd::Register::Leds,
        RegOutputs = qvd::Register::Outputs,
        RegInputs = qvd::Register::Inputs,
        RegAcceptor = qvd::Register::Acceptor,
        RegTokens = qvd::Register::KeyPayment,
        RegBills = qvd::Register::BillReader,
        RegVacuumPulse = qvd::Register::VacuumPulse,
        RegDispenserPulse = qvd::Register::DispenserPulse,
        RegCommand = qvd::Register::Command,
    };
    // Modbus exception codes the board answers with.
    enum ExceptionCode : std::uint8_t {
        IllegalFunction = qvd::ExceptionCode::IllegalFunction,
        IllegalDataAddress = qvd::ExceptionCode::IllegalDataAddress,
        IllegalDataValue = qvd::ExceptionCode::IllegalDataValue,
    };

    // With no valid frame for this long the bootloader starts the application again.
    static constexpr std::int64_t kBootloaderIdleMs = 10000;
    // A frame whose bytes stop coming for this long is dropped unfinished.
    static constexpr std::int64_t kPartialFrameTimeoutMs = 100;
    // Demo life changes the inputs and counts at this interval.
    static constexpr std::int64_t kDemoStepMs = 500;
    // Pieces of a split answer are written up to this far apart.
    static constexpr std::int64_t kChunkGapMaxMs = 3;
    // Paced bytes that are complete within this span of each other leave in one
    // write, when the last of them is complete.
    static constexpr std::int64_t kOutputBatchUs = 1000;

    explicit BoardSimulator(SimSettings settings = {});

    // Bytes from the line, arrived (delivered by the operating system) at nowUs.
    void receiveUs(QByteArrayView bytes, std::int64_t nowUs);
    // Lets time pass: paced bytes complete, demo life moves, the bootloader idles out.
    void advanceUs(std::int64_t nowUs);
    // The next time advanceUs() has work to do; -1 when nothing waits for time.
    std::int64_t nextWakeUs() const;
    // The same in whole milliseconds; nextWakeMs() rounds up.
    void receive(QByteArrayView bytes, std::int64_t nowMs) { receiveUs(bytes, nowMs * 1000); }
    void advance(std::int64_t nowMs) { advanceUs(nowMs * 1000); }
    std::int64_t nextWakeMs() const;
    // Chunks produced since the last call, in the order they are to be written.
    QList<TimedChunk> takeOutput();
    // Valid frames cut from the line since the last call (any address), each
    // once however many boards took it.
    QList<QByteArray> takeReceivedFrames();

    // Fault, pacing and demo settings; the boards, address, version and seed
    // are taken only at construction.
    const SimSettings &settings() const { return m_settings; }
    void setSettings(const SimSettings &settings);
    // Forgets unfinished input and unsent output, as when the line is cut.
    void resetLine();

    // The boards of the line, in the order they were given.
    int boardCount() const { return static_cast<int>(m_boards.size()); }
    SimulatedBoard &boardAt(int index) { return m_boards.at(static_cast<std::size_t>(index)); }
    const SimulatedBoard &boardAt(int index) const {
        return m_boards.at(static_cast<std::size_t>(index));
    }
    // The first board that has this address now; nullptr when none has it.
    SimulatedBoard *boardWithAddress(std::uint8_t address);
    const SimulatedBoard *boardWithAddress(std::uint8_t address) const;

    // The first board (the only one, on a line of one).
    std::uint16_t reg(std::uint16_t number) const { return first().reg(number); }
    void setReg(std::uint16_t number, std::uint16_t value) { first().setReg(number, value); }
    std::uint8_t address() const { return first().address(); }
    std::uint8_t mode() const { return first().mode(); }
    std::uint8_t firmwareVersion() const { return first().firmwareVersion(); }
    bool inBootloader() const { return first().inBootloader(); }
    QByteArray bootImage() const { return first().bootImage(); }
    int bootBlocksReceived() const { return first().bootBlocksReceived(); }
    int bootUploadsFinished() const { return first().bootUploadsFinished(); }
    int framesReceived() const { return first().framesReceived(); }
    int badFramesReceived() const { return first().badFramesReceived(); }

    // The faults of the line, counted over all boards.
    int answersDropped() const { return m_answersDropped; }
    int answersCorrupted() const { return m_answersCorrupted; }
    int answersDamaged() const { return m_answersDamaged; }
    int answersLate() const { return m_answersLate; }
    // Writes cut into pieces by randomChunks (answers, echoes, glitches).
    int answersSplit() const { return m_answersSplit; }
    int framesEchoed() const { return m_framesEchoed; }
    int noiseBursts() const { return m_noiseBursts; }
    int noiseBurstsWithAck() const { return m_noiseBurstsWithAck; }
    int acksWithGlitches() const { return m_acksWithGlitches; }
    int acksDropped() const { return m_acksDropped; }

private:
    struct PendingByte {
        std::int64_t doneUs; // when its last bit has arrived
        char byte;
    };

    SimulatedBoard &first() { return m_boards.front(); }
    const SimulatedBoard &first() const { return m_boards.front(); }
    void takeByte(char byte, std::int64_t atUs);
    void takeByte(SimulatedBoard &board, std::int64_t atUs);
    std::int64_t inputWakeUs(const SimulatedBoard &board) const;
    std::int64_t bootloaderIdleDueUs() const;
    void noteFrame(QByteArrayView frame);
    void handleRequest(SimulatedBoard &board, QByteArrayView frame, std::int64_t atUs);
    QByteArray answerRead(const SimulatedBoard &board, std::uint16_t start, std::uint16_t quantity);
    QByteArray exceptionAnswer(const SimulatedBoard &board, std::uint8_t function,
                               std::uint8_t code) const;
    void handleBootFrame(SimulatedBoard &board, QByteArrayView frame, std::int64_t atUs);
    qsizetype storeBootBlock(SimulatedBoard &board, std::uint8_t number, QByteArrayView data);
    void enterBootloader(SimulatedBoard &board, std::int64_t atUs);
    void leaveBootloader(SimulatedBoard &board);
    void sendAnswer(QByteArray frame, std::int64_t readyUs);
    void sendAck(std::int64_t arrivedUs);
    void send(const QByteArray &bytes, std::int64_t readyUs);
    void demoStep();
    void makeNoise(std::int64_t dueUs);
    void scheduleNoise(std::int64_t afterUs);
    double randomUnit();
    std::int64_t byteNs() const;
    void noteTime(std::int64_t nowUs);

    SimSettings m_settings;
    std::mt19937 m_rng;
    std::mt19937 m_demoRng;
    std::mt19937 m_noiseRng; // noise draws its own, leaving the other faults' draws as they were
    std::vector<SimulatedBoard> m_boards; // never empty

    // The line is timed in nanoseconds so that byte times do not add up rounding.
    std::deque<PendingByte> m_pendingIn;
    std::int64_t m_rxLineFreeNs = 0;
    std::int64_t m_lastByteUs = 0;
    // Every board hears every byte; what several boards make of the same byte
    // happens on the line once: the frame seen, a lost copy, a "!" sent.
    std::int64_t m_bytesTaken = 0;      // bytes the boards have taken off the line
    std::int64_t m_lostAtByte = -1;     // the byte that completed the copy lost last
    std::int64_t m_ackedAtByte = -1;    // the byte that completed the block "!" went for last
    QList<QByteArray> m_framesThisByte; // frames completed by the byte being taken
    bool m_bootFrameThisByte = false;   // ... a bootloader frame among them
    bool m_requestThisByte = false;     // ... a read or write request among them
    std::int64_t m_txLineFreeNs = 0;
    QList<TimedChunk> m_output;
    QList<QByteArray> m_receivedFrames;

    int m_acksSent = 0;
    int m_acksOnLine = 0;              // "!" sent, not dropped
    std::deque<TimedChunk> m_glitches; // glitch bytes not yet due, in time order
    bool m_blockCopyLost = false;      // loseFirstCopyOfBlock has struck in this upload
    bool m_echoing = false;            // the frame coming in is handed back
    std::int64_t m_nextNoiseUs = -1;   // the next noise burst; -1: none planned

    bool m_timeKnown = false;
    std::int64_t m_lastUs = 0; // the latest time the board was told of
    std::int64_t m_nextDemoUs = 0;
    int m_demoSteps = 0;

    int m_answersDropped = 0;
    int m_answersCorrupted = 0;
    int m_acksDropped = 0;
    int m_answersDamaged = 0;
    int m_answersLate = 0;
    int m_answersSplit = 0;
    int m_framesEchoed = 0;
    int m_noiseBursts = 0;
    int m_noiseBurstsWithAck = 0;
    int m_acksWithGlitches = 0;
};

} // namespace qvd
