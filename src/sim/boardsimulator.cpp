#include "sim/boardsimulator.h"

#include "protocol/codes.h"
#include "protocol/crc16.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qvd {

Q_LOGGING_CATEGORY(lcSim, "qvd.sim", QtWarningMsg)

namespace {

constexpr std::uint8_t kReadHolding = Function::ReadHolding;
constexpr std::uint8_t kWriteMultiple = Function::WriteMultiple;
constexpr std::uint8_t kExceptionFlag = Function::ExceptionFlag;
constexpr char kAck = static_cast<char>(kBootAck);
constexpr char kBootStart = static_cast<char>(kBootFrameStart);
constexpr std::uint8_t kBootDataBlock = BootCommand::DataBlock;
constexpr std::uint8_t kBootFinish = BootCommand::Finish;
// Longest Modbus RTU frame: a write of 255 data bytes.
constexpr qsizetype kMaxModbusFrame = 9 + 255;
// Shortest: address, function, CRC.
constexpr qsizetype kMinModbusFrame = 4;

// Start values of a board fresh from the factory.
constexpr std::uint16_t kDefaultVacuumPulse = 10;
constexpr std::uint16_t kDefaultDispenserPulse = 5;

std::uint8_t byteAt(QByteArrayView bytes, qsizetype i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

std::uint16_t be16(QByteArrayView bytes, qsizetype i) {
    return static_cast<std::uint16_t>((byteAt(bytes, i) << 8) | byteAt(bytes, i + 1));
}

void appendBe16(QByteArray &bytes, std::uint16_t value) {
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

bool crcOk(QByteArrayView frame) { return frame.size() >= kMinModbusFrame && Crc16(frame) == 0; }

// Length of the Modbus frame at `p` by its function code: > 0 known, 0 not yet
// known (the byte count has not arrived), -1 a function whose length is unknown.
qsizetype modbusLengthAt(QByteArrayView buf, qsizetype p) {
    if (buf.size() - p < 2)
        return 0;
    switch (byteAt(buf, p + 1)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    case kWriteMultiple: return buf.size() - p < 7 ? 0 : 9 + byteAt(buf, p + 6);
    default: return -1;
    }
}

// True when a complete frame with a good CRC and a known length starts at some
// position after the first: then the first byte is line noise, not a frame start.
bool validFrameFurtherOn(QByteArrayView buf) {
    for (qsizetype p = 1; p + kMinModbusFrame <= buf.size(); ++p) {
        const qsizetype len = modbusLengthAt(buf, p);
        if (len > 0 && p + len <= buf.size() && crcOk(buf.sliced(p, len)))
            return true;
    }
    return false;
}

// A byte a short glitch leaves on a line that idles high: a start bit and k
// data bits low (LSB first), 0xFF << k.
bool isGlitchByte(std::uint8_t byte) {
    for (int k = 0; k <= 8; ++k) {
        if (byte == static_cast<std::uint8_t>(0xFFu << k))
            return true;
    }
    return false;
}

std::uint8_t additiveSum(QByteArrayView bytes) {
    std::uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

// Rounded up: a byte counts once it is complete. Times are never negative.
std::int64_t ceilDiv1000(std::int64_t t) { return (t + 999) / 1000; }

// What the receiver does with the bytes at the front of its buffer.
struct Cut {
    enum Kind { Wait, Skip, Bad, Frame } kind = Wait;
    qsizetype length = 0; // bytes taken off the front (Skip, Bad, Frame)
};

Cut cutApplication(QByteArrayView buf) {
    qsizetype len = modbusLengthAt(buf, 0);
    if (len < 0) {
        // A function the board does not know: its frame ends where a CRC fits.
        len = 0;
        const qsizetype upTo = std::min(buf.size(), kMaxModbusFrame);
        for (qsizetype l = kMinModbusFrame; l <= upTo; ++l) {
            if (crcOk(buf.first(l))) {
                len = l;
                break;
            }
        }
        if (len == 0 && buf.size() < kMaxModbusFrame && !validFrameFurtherOn(buf))
            return {};
    } else if (len == 0 || buf.size() < len) {
        if (!validFrameFurtherOn(buf))
            return {};
        len = 0;
    }
    if (len > 0 && crcOk(buf.first(len)))
        return {Cut::Frame, len};
    // Not a frame start: move on by one byte.
    return {len > 0 ? Cut::Bad : Cut::Skip, 1};
}

Cut cutBootloader(QByteArrayView buf) {
    const qsizetype start = buf.indexOf(kBootStart);
    if (start != 0)
        return {Cut::Skip, start < 0 ? buf.size() : start};
    if (buf.size() < 3)
        return {};
    const qsizetype total = byteAt(buf, 2) + 4;
    if (buf.size() < total)
        return {};
    if (additiveSum(buf.first(total - 1)) != byteAt(buf, total - 1))
        return {Cut::Bad, total};
    return {Cut::Frame, total};
}

} // namespace

SimulatedBoard::SimulatedBoard(const SimBoardSettings &settings)
    : m_settings(settings), m_address(settings.address),
      m_firmwareVersion(settings.firmwareVersion), m_mode(settings.mode) {
    m_regs[BoardSimulator::RegVacuumPulse] = kDefaultVacuumPulse;
    m_regs[BoardSimulator::RegDispenserPulse] = kDefaultDispenserPulse;
}

std::uint16_t SimulatedBoard::reg(std::uint16_t number) const {
    if (number == BoardSimulator::RegCommand)
        return static_cast<std::uint16_t>((m_firmwareVersion << 8) | m_mode);
    if (number >= BoardSimulator::RegDisplay && number <= BoardSimulator::RegDispenserPulse)
        return m_regs[number];
    return 0;
}

void SimulatedBoard::setReg(std::uint16_t number, std::uint16_t value) {
    if (number == BoardSimulator::RegCommand) {
        m_firmwareVersion = static_cast<std::uint8_t>(value >> 8);
        m_mode = static_cast<std::uint8_t>(value & 0xFF);
    } else if (number >= BoardSimulator::RegDisplay &&
               number <= BoardSimulator::RegDispenserPulse) {
        m_regs[number] = value;
    }
}

QByteArray SimulatedBoard::bootImage() const {
    QByteArray image;
    image.reserve(m_bootBlocks.size() * kBootBlockSize);
    for (const QByteArray &block : m_bootBlocks)
        image.append(block);
    return image;
}

BoardSimulator::BoardSimulator(SimSettings settings)
    : m_settings(settings), m_rng(settings.seed), m_demoRng(settings.seed ^ 0x5bd1e995U),
      m_noiseRng(settings.seed ^ 0x9e3779b9U) {
    if (settings.boards.isEmpty()) {
        SimBoardSettings one;
        one.address = settings.address;
        one.firmwareVersion = settings.firmwareVersion;
        m_boards.push_back(SimulatedBoard(one));
    }
    for (const SimBoardSettings &board : settings.boards)
        m_boards.push_back(SimulatedBoard(board));
}

SimulatedBoard *BoardSimulator::boardWithAddress(std::uint8_t address) {
    for (SimulatedBoard &board : m_boards) {
        if (board.address() == address)
            return &board;
    }
    return nullptr;
}

const SimulatedBoard *BoardSimulator::boardWithAddress(std::uint8_t address) const {
    for (const SimulatedBoard &board : m_boards) {
        if (board.address() == address)
            return &board;
    }
    return nullptr;
}

void BoardSimulator::setSettings(const SimSettings &settings) {
    const SimSettings kept = m_settings;
    m_settings = settings;
    m_settings.boards = kept.boards;
    m_settings.address = kept.address;
    m_settings.firmwareVersion = kept.firmwareVersion;
    m_settings.seed = kept.seed;
    if (m_settings.noiseMeanGapMs != kept.noiseMeanGapMs) {
        m_nextNoiseUs = -1;
        if (m_settings.noiseMeanGapMs > 0 && m_timeKnown)
            scheduleNoise(m_lastUs);
    }
}

void BoardSimulator::resetLine() {
    m_pendingIn.clear();
    for (SimulatedBoard &board : m_boards)
        board.m_frame.clear();
    m_output.clear();
    m_glitches.clear();
    m_rxLineFreeNs = 0;
    m_txLineFreeNs = 0;
    // No noise reaches a line that is cut: it starts afresh once time moves on.
    m_nextNoiseUs = -1;
}

QList<TimedChunk> BoardSimulator::takeOutput() { return std::exchange(m_output, {}); }

QList<QByteArray> BoardSimulator::takeReceivedFrames() {
    return std::exchange(m_receivedFrames, {});
}

std::int64_t BoardSimulator::byteNs() const {
    if (m_settings.baud <= 0)
        return 0;
    // Start bit, 8 data bits, stop bit.
    return (10'000'000'000 + m_settings.baud / 2) / m_settings.baud;
}

double BoardSimulator::randomUnit() { return static_cast<double>(m_rng()) / 4294967296.0; }

void BoardSimulator::noteTime(std::int64_t nowUs) {
    if (m_timeKnown)
        return;
    m_timeKnown = true;
    m_lastUs = nowUs;
    m_nextDemoUs = nowUs + kDemoStepMs * 1000;
    if (m_settings.noiseMeanGapMs > 0)
        scheduleNoise(nowUs);
}

std::int64_t BoardSimulator::nextWakeMs() const {
    const std::int64_t us = nextWakeUs();
    return us < 0 ? -1 : ceilDiv1000(us);
}

std::int64_t BoardSimulator::inputWakeUs(const SimulatedBoard &board) const {
    // Bytes on the line change nothing one by one: the next time that matters is
    // when a frame (good or bad) is cut, or, failing that, when the last is in.
    QByteArray buf = board.m_frame;
    std::int64_t lastUs = m_lastByteUs;
    for (const PendingByte &b : m_pendingIn) {
        if (!buf.isEmpty() && b.doneUs - lastUs > kPartialFrameTimeoutMs * 1000)
            buf.clear();
        lastUs = b.doneUs;
        buf.append(b.byte);
        for (;;) {
            const Cut cut = board.m_inBootloader ? cutBootloader(buf) : cutApplication(buf);
            if (cut.kind == Cut::Wait)
                break;
            if (cut.kind != Cut::Skip)
                return b.doneUs;
            buf.remove(0, cut.length);
            if (buf.isEmpty())
                break;
        }
    }
    return m_pendingIn.back().doneUs;
}

std::int64_t BoardSimulator::bootloaderIdleDueUs() const {
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (const SimulatedBoard &board : m_boards) {
        if (board.m_inBootloader)
            due = std::min(due, board.m_lastBootFrameUs + kBootloaderIdleMs * 1000);
    }
    return due;
}

std::int64_t BoardSimulator::nextWakeUs() const {
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const SimulatedBoard &board : m_boards) {
        if (!m_pendingIn.empty())
            next = std::min(next, inputWakeUs(board));
    }
    next = std::min(next, bootloaderIdleDueUs());
    if (m_settings.demoLife && m_timeKnown)
        next = std::min(next, m_nextDemoUs);
    if (!m_glitches.empty())
        next = std::min(next, m_glitches.front().dueUs);
    if (m_nextNoiseUs >= 0)
        next = std::min(next, m_nextNoiseUs);
    return next == std::numeric_limits<std::int64_t>::max() ? -1 : next;
}

void BoardSimulator::receiveUs(QByteArrayView bytes, std::int64_t nowUs) {
    noteTime(nowUs);
    // What was due before these bytes (a bootloader time-out, say) happens first.
    advanceUs(nowUs);
    if (!bytes.isEmpty()) {
        // Whether the adapter hands a frame back is settled as the frame begins.
        const bool between =
            std::all_of(m_boards.cbegin(), m_boards.cend(),
                        [](const SimulatedBoard &b) { return b.m_frame.isEmpty(); });
        if (between && m_pendingIn.empty()) {
            m_echoing = m_settings.echo ||
                        (m_settings.echoFraction > 0 && randomUnit() < m_settings.echoFraction);
            if (m_echoing)
                ++m_framesEchoed;
        }
        if (m_echoing)
            send(bytes.toByteArray(), nowUs);
    }
    const std::int64_t perByte = byteNs();
    if (perByte == 0 && m_pendingIn.empty()) {
        for (char c : bytes)
            takeByte(c, nowUs);
        return;
    }
    for (char c : bytes) {
        const std::int64_t doneNs = std::max(nowUs * 1000, m_rxLineFreeNs) + perByte;
        m_rxLineFreeNs = doneNs;
        m_pendingIn.push_back({ceilDiv1000(doneNs), c});
    }
    advanceUs(nowUs);
}

void BoardSimulator::advanceUs(std::int64_t nowUs) {
    noteTime(nowUs);
    if (m_settings.noiseMeanGapMs > 0 && m_nextNoiseUs < 0)
        scheduleNoise(nowUs);
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        const std::int64_t byteDue = m_pendingIn.empty() ? never : m_pendingIn.front().doneUs;
        const std::int64_t idleDue = bootloaderIdleDueUs();
        const std::int64_t demoDue = m_settings.demoLife ? m_nextDemoUs : never;
        const std::int64_t due = std::min({byteDue, idleDue, demoDue});
        if (due > nowUs)
            break;
        if (due == idleDue) {
            for (SimulatedBoard &board : m_boards) {
                if (board.m_inBootloader &&
                    board.m_lastBootFrameUs + kBootloaderIdleMs * 1000 == idleDue) {
                    qCDebug(lcSim)
                        << "bootloader of" << board.m_address << "idle: starting the application";
                    leaveBootloader(board);
                }
            }
        } else if (due == byteDue) {
            const PendingByte b = m_pendingIn.front();
            m_pendingIn.pop_front();
            takeByte(b.byte, b.doneUs);
        } else {
            demoStep();
            m_nextDemoUs += kDemoStepMs * 1000;
        }
    }
    if (!m_settings.demoLife)
        m_nextDemoUs = std::max(m_nextDemoUs, nowUs + kDemoStepMs * 1000);
    while (!m_glitches.empty() && m_glitches.front().dueUs <= nowUs) {
        m_output.append(m_glitches.front());
        m_glitches.pop_front();
    }
    while (m_nextNoiseUs >= 0 && m_nextNoiseUs <= nowUs) {
        const std::int64_t at = m_nextNoiseUs;
        makeNoise(at);
        scheduleNoise(at);
    }
    m_lastUs = std::max(m_lastUs, nowUs);
}

void BoardSimulator::scheduleNoise(std::int64_t afterUs) {
    if (m_settings.noiseMeanGapMs <= 0) {
        m_nextNoiseUs = -1;
        return;
    }
    std::exponential_distribution<double> gap(1.0 / (m_settings.noiseMeanGapMs * 1000.0));
    m_nextNoiseUs = afterUs + 1 + static_cast<std::int64_t>(gap(m_noiseRng));
}

void BoardSimulator::makeNoise(std::int64_t dueUs) {
    const auto plain = [](std::uint8_t b) { return b != kBootAck && !isGlitchByte(b); };
    const int most = std::max(2, m_settings.noiseMaxBytes);
    const int length = 2 + static_cast<int>(m_noiseRng() % static_cast<quint32>(most - 1));
    QByteArray burst(length, '\0');
    for (char &c : burst) {
        do {
            c = static_cast<char>(m_noiseRng() & 0xFF);
        } while (static_cast<std::uint8_t>(c) == kBootAck);
    }
    // One byte that no acknowledgement reader can take for a "!" or a glitch.
    const int plainAt = static_cast<int>(m_noiseRng() % static_cast<quint32>(length));
    while (!plain(static_cast<std::uint8_t>(burst[plainAt])))
        burst[plainAt] = static_cast<char>(m_noiseRng() & 0xFF);
    const bool withAck =
        static_cast<double>(m_noiseRng()) / 4294967296.0 < m_settings.noiseAckFraction;
    if (withAck) {
        const int ackAt =
            (plainAt + 1 + static_cast<int>(m_noiseRng() % static_cast<quint32>(length - 1))) %
            length;
        burst[ackAt] = kAck;
        ++m_noiseBurstsWithAck;
    }
    ++m_noiseBursts;
    qCDebug(lcSim) << "line noise:" << burst.toHex(' ');
    // Noise takes no turn on the line: it reaches the tool whatever the board sends.
    m_output.append({ceilDiv1000(dueUs), burst, dueUs});
}

void BoardSimulator::takeByte(char byte, std::int64_t atUs) {
    const bool stale = atUs - m_lastByteUs > kPartialFrameTimeoutMs * 1000;
    m_lastByteUs = atUs;
    ++m_bytesTaken;
    m_framesThisByte.clear();
    m_bootFrameThisByte = false;
    m_requestThisByte = false;
    // Each board's receiver cuts the line by its own state (application or
    // bootloader), so each assembles frames of its own.
    for (SimulatedBoard &board : m_boards) {
        if (!board.m_frame.isEmpty() && stale) {
            qCDebug(lcSim) << "dropping an unfinished frame:" << board.m_frame.toHex(' ');
            board.m_frame.clear();
        }
        board.m_frame.append(byte);
        takeByte(board, atUs);
    }
    // A frame the tool sent ends with its pause for the answer: the boards
    // that read the line the other way (application or bootloader) drop what
    // they made of its bytes, as a receiver does after a silence. On a line of
    // one board this never happens: the board that took the frame has nothing left.
    if (m_bootFrameThisByte || m_requestThisByte) {
        for (SimulatedBoard &board : m_boards) {
            if (board.m_inBootloader ? m_requestThisByte : m_bootFrameThisByte)
                board.m_frame.clear();
        }
    }
}

void BoardSimulator::takeByte(SimulatedBoard &board, std::int64_t atUs) {
    QByteArray &buf = board.m_frame;
    while (!buf.isEmpty()) {
        const Cut cut = board.m_inBootloader ? cutBootloader(buf) : cutApplication(buf);
        if (cut.kind == Cut::Wait)
            break;
        const QByteArray taken = buf.first(cut.length);
        buf.remove(0, cut.length);
        if (cut.kind == Cut::Bad) {
            ++board.m_badFramesReceived;
            if (board.m_inBootloader)
                qCDebug(lcSim) << "bootloader frame with a bad checksum:"
                               << taken.left(8).toHex(' ');
        } else if (cut.kind == Cut::Frame) {
            if (board.m_inBootloader)
                handleBootFrame(board, taken, atUs);
            else
                handleRequest(board, taken, atUs);
        }
    }
}

void BoardSimulator::noteFrame(QByteArrayView frame) {
    // The same frame, completed by the same byte, is one frame on the line
    // however many boards cut it.
    for (const QByteArray &seen : std::as_const(m_framesThisByte)) {
        if (seen == frame)
            return;
    }
    m_framesThisByte.append(frame.toByteArray());
    m_receivedFrames.append(frame.toByteArray());
}

void BoardSimulator::handleRequest(SimulatedBoard &board, QByteArrayView frame, std::int64_t atUs) {
    noteFrame(frame);
    const std::uint8_t function = byteAt(frame, 1);
    if (function == kReadHolding || function == kWriteMultiple)
        m_requestThisByte = true;
    // No broadcast: a frame for an address no board has goes unanswered.
    if (byteAt(frame, 0) != board.m_address)
        return;
    ++board.m_framesReceived;
    const std::int64_t readyUs = atUs + std::int64_t{m_settings.answerDelayMs} * 1000;

    if (function == kReadHolding) {
        sendAnswer(answerRead(board, be16(frame, 2), be16(frame, 4)), readyUs);
        return;
    }
    if (function != kWriteMultiple) {
        sendAnswer(exceptionAnswer(board, function, IllegalFunction), readyUs);
        return;
    }

    const std::uint16_t number = be16(frame, 2);
    const std::uint16_t quantity = be16(frame, 4);
    const QByteArrayView data = frame.sliced(7, byteAt(frame, 6));
    if (quantity != 1) {
        sendAnswer(exceptionAnswer(board, function, IllegalDataAddress), readyUs);
        return;
    }
    if (data.size() != 2) {
        sendAnswer(exceptionAnswer(board, function, IllegalDataValue), readyUs);
        return;
    }
    const std::uint16_t value = be16(data, 0);
    bool restart = false;
    int newAddress = -1;
    switch (number) {
    case RegDisplay:
    case RegLeds:
    case RegOutputs:
    case RegVacuumPulse:
    case RegDispenserPulse: board.m_regs[number] = value; break;
    case RegCommand: {
        const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
        const std::uint8_t low = static_cast<std::uint8_t>(value & 0xFF);
        if (value == 1) {
            restart = true;
        } else if (low == 2 && high != 0) {
            newAddress = high;
        } else if (high == 0 && (low == 0 || low == 4 || low == 8)) {
            board.m_mode = static_cast<std::uint8_t>(low / 4);
        } else {
            sendAnswer(exceptionAnswer(board, function, IllegalDataValue), readyUs);
            return;
        }
        break;
    }
    default: // the inputs and counts belong to the board; anything else does not exist
        sendAnswer(exceptionAnswer(board, function, IllegalDataAddress), readyUs);
        return;
    }
    QByteArray answer;
    answer.append(static_cast<char>(board.m_address));
    answer.append(static_cast<char>(kWriteMultiple));
    appendBe16(answer, number);
    appendBe16(answer, quantity);
    sendAnswer(withCrc(answer), readyUs);

    if (newAddress >= 0) {
        qCDebug(lcSim) << "address" << board.m_address << "->" << newAddress;
        board.m_address = static_cast<std::uint8_t>(newAddress);
    }
    if (restart)
        enterBootloader(board, atUs);
}

QByteArray BoardSimulator::answerRead(const SimulatedBoard &board, std::uint16_t start,
                                      std::uint16_t quantity) {
    const bool known = (start >= RegDisplay && start <= RegDispenserPulse) || start == RegCommand;
    const bool one = quantity == 1 && known;
    const bool statusBlock = quantity == 7 && start == RegDisplay;
    if (!one && !statusBlock)
        return exceptionAnswer(board, kReadHolding, IllegalDataAddress);
    QByteArray answer;
    answer.append(static_cast<char>(board.m_address));
    answer.append(static_cast<char>(kReadHolding));
    answer.append(static_cast<char>(2 * quantity));
    for (std::uint16_t i = 0; i < quantity; ++i)
        appendBe16(answer, board.reg(static_cast<std::uint16_t>(start + i)));
    return withCrc(answer);
}

QByteArray BoardSimulator::exceptionAnswer(const SimulatedBoard &board, std::uint8_t function,
                                           std::uint8_t code) const {
    QByteArray answer;
    answer.append(static_cast<char>(board.m_address));
    answer.append(static_cast<char>(function | kExceptionFlag));
    answer.append(static_cast<char>(code));
    return withCrc(answer);
}

void BoardSimulator::handleBootFrame(SimulatedBoard &board, QByteArrayView frame,
                                     std::int64_t atUs) {
    const std::uint8_t command = byteAt(frame, 1);
    const QByteArrayView payload = frame.sliced(3, byteAt(frame, 2));
    const bool dataBlock = command == kBootDataBlock && payload.size() == 1 + kBootBlockSize;
    // The copy is lost on the line: no board in its bootloader sees it.
    if (dataBlock && m_lostAtByte == m_bytesTaken)
        return;
    if (dataBlock && !m_blockCopyLost && m_settings.loseFirstCopyOfBlock >= 0 &&
        byteAt(payload, 0) == m_settings.loseFirstCopyOfBlock) {
        m_blockCopyLost = true;
        m_lostAtByte = m_bytesTaken;
        qCDebug(lcSim) << "first copy of block" << m_settings.loseFirstCopyOfBlock << "lost";
        if (!m_settings.noiseAfterLostBlock.isEmpty())
            send(m_settings.noiseAfterLostBlock, atUs + m_settings.noiseDelayMs * 1000);
        return;
    }
    noteFrame(frame);
    m_bootFrameThisByte = true;
    ++board.m_framesReceived;
    board.m_lastBootFrameUs = atUs;
    if (dataBlock) {
        const qsizetype at = storeBootBlock(board, byteAt(payload, 0), payload.sliced(1));
        const int acked = board.m_settings.ackedBlocksPerUpload;
        if (acked >= 0 && at >= acked) {
            ++board.m_acksWithheld;
            qCDebug(lcSim) << "board" << board.m_address << "sends no \"!\" for block" << at;
        } else if (m_ackedAtByte != m_bytesTaken) {
            // Boards that take the same block answer together: their drivers put
            // the same "!" on the line at the same moment, one "!" to the tool.
            m_ackedAtByte = m_bytesTaken;
            sendAck(atUs);
        }
    } else if (command == kBootFinish && payload == QByteArrayView("K")) {
        ++board.m_bootUploadsFinished;
        board.m_firmwareVersion = static_cast<std::uint8_t>(board.m_firmwareVersion + 1);
        qCDebug(lcSim) << "upload of" << board.m_bootBlocks.size() << "blocks finished, version"
                       << board.m_firmwareVersion;
        leaveBootloader(board);
    } else {
        qCDebug(lcSim) << "bootloader command" << command << "with" << payload.size()
                       << "bytes ignored";
    }
}

qsizetype BoardSimulator::storeBootBlock(SimulatedBoard &board, std::uint8_t number,
                                         QByteArrayView data) {
    ++board.m_bootBlocksReceived;
    QList<QByteArray> &blocks = board.m_bootBlocks;
    const qsizetype count = blocks.size();
    if (number == count % 256) {
        blocks.append(data.toByteArray());
        return count;
    }
    // A resend (its "!" was lost) or a block out of turn: it replaces the latest
    // block that carried the same number.
    for (qsizetype p = count - 1; p >= 0; --p) {
        if (p % 256 == number) {
            blocks[p] = data.toByteArray();
            return p;
        }
    }
    qCDebug(lcSim) << "block" << number << "out of turn ignored after" << count << "blocks";
    return count;
}

void BoardSimulator::enterBootloader(SimulatedBoard &board, std::int64_t atUs) {
    qCDebug(lcSim) << "board" << board.m_address << "restarts into the bootloader";
    board.m_inBootloader = true;
    board.m_lastBootFrameUs = atUs;
    board.m_bootBlocks.clear();
    board.m_bootBlocksReceived = 0;
    m_blockCopyLost = false;
    // Whatever followed the restart command in the receiver is lost with the restart.
    board.m_frame.clear();
}

void BoardSimulator::leaveBootloader(SimulatedBoard &board) {
    board.m_inBootloader = false;
    board.m_frame.clear();
}

void BoardSimulator::sendAnswer(QByteArray frame, std::int64_t readyUs) {
    if (m_settings.silent ||
        (m_settings.silentFraction > 0 && randomUnit() < m_settings.silentFraction)) {
        ++m_answersDropped;
        qCDebug(lcSim) << "answer withheld:" << frame.toHex(' ');
        return;
    }
    if (m_settings.corruptCrcFraction > 0 && randomUnit() < m_settings.corruptCrcFraction) {
        ++m_answersCorrupted;
        frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0xFF);
        qCDebug(lcSim) << "answer with a corrupted CRC:" << frame.toHex(' ');
    }
    if (m_settings.damageFraction > 0 && randomUnit() < m_settings.damageFraction) {
        ++m_answersDamaged;
        const auto at = static_cast<qsizetype>(m_rng() % static_cast<quint32>(frame.size()));
        frame[at] = static_cast<char>(frame[at] ^ static_cast<char>(1 + m_rng() % 255));
        qCDebug(lcSim) << "answer damaged at byte" << at << ":" << frame.toHex(' ');
    }
    if (m_settings.lateFraction > 0 && m_settings.lateMaxMs > 0 &&
        randomUnit() < m_settings.lateFraction) {
        ++m_answersLate;
        readyUs += static_cast<std::int64_t>(m_rng() %
                                             static_cast<quint32>(m_settings.lateMaxMs * 1000 + 1));
    }
    send(frame, readyUs);
}

void BoardSimulator::sendAck(std::int64_t arrivedUs) {
    ++m_acksSent;
    const bool nth = m_settings.dropEveryNthAck > 0 && m_acksSent % m_settings.dropEveryNthAck == 0;
    if (m_settings.silent || nth ||
        (m_settings.dropAckFraction > 0 && randomUnit() < m_settings.dropAckFraction)) {
        ++m_acksDropped;
        qCDebug(lcSim) << "acknowledgement" << m_acksSent << "dropped";
        return;
    }
    const int delayMs =
        m_settings.ackDelayMs >= 0 ? m_settings.ackDelayMs : m_settings.answerDelayMs;
    std::int64_t delayUs = std::int64_t{delayMs} * 1000;
    if (m_settings.ackDelaySpreadMs > 0)
        delayUs += static_cast<std::int64_t>(randomUnit() * m_settings.ackDelaySpreadMs * 1000.0);
    ++m_acksOnLine;
    const bool glitchy =
        !m_settings.glitchAfterAck.isEmpty() || !m_settings.glitchBeforeAck.isEmpty();
    const bool glitches = glitchy && (m_settings.glitchAckFraction > 0
                                          ? randomUnit() < m_settings.glitchAckFraction
                                          : m_settings.glitchEveryNthAck > 0 &&
                                                m_acksOnLine % m_settings.glitchEveryNthAck == 0);
    if (glitches) {
        ++m_acksWithGlitches;
        // The driver taking the line: the glitch runs straight into the "!".
        if (!m_settings.glitchBeforeAck.isEmpty())
            send(m_settings.glitchBeforeAck, arrivedUs + delayUs);
    }
    // A "!" never overtakes the one before it: the line stays in order.
    send(QByteArray(1, kAck), arrivedUs + delayUs);
    if (glitches && !m_settings.glitchAfterAck.isEmpty()) {
        // The driver lets go of the line after the "!" has left it.
        const std::int64_t ackDoneUs =
            m_output.isEmpty() ? arrivedUs + delayUs : m_output.last().dueUs;
        const std::int64_t dueUs = ackDoneUs + std::int64_t{m_settings.glitchDelayMs} * 1000;
        // Held back until it is due, so it never holds up a "!" written meanwhile.
        m_glitches.push_back({ceilDiv1000(dueUs), m_settings.glitchAfterAck, dueUs});
    }
}

void BoardSimulator::send(const QByteArray &bytes, std::int64_t readyUs) {
    // Cut into pieces first, each released a little after the one before.
    struct Piece {
        std::int64_t releaseUs;
        QByteArray bytes;
    };
    QList<Piece> pieces;
    if (m_settings.randomChunks && bytes.size() > 1) {
        qsizetype at = 0;
        std::int64_t release = readyUs;
        while (at < bytes.size()) {
            const qsizetype left = bytes.size() - at;
            const qsizetype size = 1 + static_cast<qsizetype>(m_rng() % static_cast<quint32>(left));
            pieces.append({release, bytes.mid(at, size)});
            at += size;
            release += (1 + static_cast<std::int64_t>(m_rng() % kChunkGapMaxMs)) * 1000;
        }
        m_answersSplit += pieces.size() > 1 ? 1 : 0;
    } else {
        pieces.append({readyUs, bytes});
    }

    // Then onto the line: one answer after the other, at most one byte per byte time.
    const std::int64_t perByte = byteNs();
    for (const Piece &piece : pieces) {
        if (perByte == 0) {
            const std::int64_t atNs = std::max(piece.releaseUs * 1000, m_txLineFreeNs);
            m_txLineFreeNs = atNs;
            const std::int64_t at = ceilDiv1000(atNs);
            m_output.append({ceilDiv1000(at), piece.bytes, at});
            continue;
        }
        // A write per byte would cost a wake-up per byte; bytes complete close
        // together go out at once, as soon as the last of them is complete.
        std::int64_t batchStart = 0;
        bool first = true;
        for (char c : piece.bytes) {
            const std::int64_t doneNs = std::max(piece.releaseUs * 1000, m_txLineFreeNs) + perByte;
            m_txLineFreeNs = doneNs;
            const std::int64_t due = ceilDiv1000(doneNs);
            if (!first && due - batchStart < kOutputBatchUs) {
                TimedChunk &last = m_output.last();
                last.bytes.append(c);
                last.dueUs = due;
                last.dueMs = ceilDiv1000(due);
            } else {
                m_output.append({ceilDiv1000(due), QByteArray(1, c), due});
                batchStart = due;
            }
            first = false;
        }
    }
}

void BoardSimulator::demoStep() {
    ++m_demoSteps;
    // One input lit after the other, the FAB input toggling every eight steps.
    const auto walking = static_cast<std::uint16_t>(1U << (m_demoSteps % 8));
    const auto fab = static_cast<std::uint16_t>(((m_demoSteps / 8) % 2) << 8);
    for (SimulatedBoard &board : m_boards) {
        std::array<std::uint16_t, 10> &regs = board.m_regs;
        regs[RegInputs] = static_cast<std::uint16_t>(fab | walking);
        // Coins come often, tokens less, bills seldom.
        if (m_demoRng() % 3 == 0)
            ++regs[RegAcceptor];
        if (m_demoRng() % 5 == 0)
            ++regs[RegTokens];
        if (m_demoRng() % 8 == 0)
            ++regs[RegBills];
    }
}

} // namespace qvd
