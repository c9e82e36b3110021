/*
 * Keeps what is known of one board as one Held value per field, each with its origin (read or
 * written) and the moment it was learned. noteAnswer is the way in: it first marks the board as
 * answering, then sends an acknowledged write through noteWrite, using the value taken from the
 * request's own payload, and any other decoded answer through noteRead. Fields change only through
 * take() and forget(), which emit changed(field). noteHeard and noteSilence switch the answering
 * state and emit answeringChanged only when it actually changes. statusBlock() and firmware()
 * build combined views only once every part they need is known.
 */
#include "board/boardstate.h"

#include "protocol/codes.h"

namespace qvd {

namespace {

// The value of a one-register write: payload 0, 1, 2, high, low.
std::optional<std::uint16_t> writtenValue(const Request &request) {
    // A payload shorter than five bytes gives no value, so an acknowledged write of it changes no
    // field. With bytes 3 and 4 being 0x01 and 0x2C, the value is 0x012C, which is 300.
    if (request.payload.size() < 5)
        return std::nullopt;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(request.payload[3]) << 8) |
                                      static_cast<std::uint8_t>(request.payload[4]));
}

// The mode a command written to register 100 sets; nothing for any other command.
std::optional<std::uint8_t> modeSet(std::uint16_t command) {
    // The command must have a zero high byte, a low byte that is a multiple of 4, and that low
    // byte divided by 4 must be below kModeCount. For example, 8 gives mode 2 when kModeCount is
    // above 2, while 6 and 0x0104 give nothing.
    const auto low = static_cast<std::uint8_t>(command & 0xFF);
    if (command >> 8 != 0 || low % 4 != 0 || low / 4 >= kModeCount)
        return std::nullopt;
    return static_cast<std::uint8_t>(low / 4);
}

} // namespace

// Only the two pulse registers have a held value; for any other register the caller gets nullptr
// and must check for it.
const Held<std::uint8_t> *BoardState::pulse(std::uint16_t reg) const {
    switch (reg) {
    case Register::VacuumPulse: return &m_vacuumPulse;
    case Register::DispenserPulse: return &m_dispenserPulse;
    default: return nullptr;
    }
}

// The return after the switch covers a value outside the enum and reports it as Unknown.
FieldOrigin BoardState::origin(BoardField field) const {
    switch (field) {
    case BoardField::Display: return m_display.origin;
    case BoardField::Leds: return m_leds.origin;
    case BoardField::Outputs: return m_outputs.origin;
    case BoardField::Inputs: return m_inputs.origin;
    case BoardField::Acceptor: return m_acceptor.origin;
    case BoardField::KeyPayment: return m_keyPayment.origin;
    case BoardField::BillReader: return m_billReader.origin;
    case BoardField::VacuumPulse: return m_vacuumPulse.origin;
    case BoardField::DispenserPulse: return m_dispenserPulse.origin;
    case BoardField::Version: return m_version.origin;
    case BoardField::Mode: return m_mode.origin;
    }
    return FieldOrigin::Unknown;
}

// As in origin(), a value outside the enum falls through to -1.
std::int64_t BoardState::atMs(BoardField field) const {
    switch (field) {
    case BoardField::Display: return m_display.atMs;
    case BoardField::Leds: return m_leds.atMs;
    case BoardField::Outputs: return m_outputs.atMs;
    case BoardField::Inputs: return m_inputs.atMs;
    case BoardField::Acceptor: return m_acceptor.atMs;
    case BoardField::KeyPayment: return m_keyPayment.atMs;
    case BoardField::BillReader: return m_billReader.atMs;
    case BoardField::VacuumPulse: return m_vacuumPulse.atMs;
    case BoardField::DispenserPulse: return m_dispenserPulse.atMs;
    case BoardField::Version: return m_version.atMs;
    case BoardField::Mode: return m_mode.atMs;
    }
    return -1;
}

// A read of one field, such as the inputs alone, is not enough: all seven fields must be known, in
// any mix of read and written origins, before a block is built.
std::optional<StatusBlock> BoardState::statusBlock() const {
    if (!m_display.known() || !m_leds.known() || !m_outputs.known() || !m_inputs.known() ||
        !m_acceptor.known() || !m_keyPayment.known() || !m_billReader.known())
        return std::nullopt;
    StatusBlock block;
    block.display = m_display.value;
    block.leds = m_leds.value;
    block.outputs = m_outputs.value;
    block.inputs = m_inputs.value;
    block.acceptor = m_acceptor.value;
    block.keyPayment = m_keyPayment.value;
    block.billReader = m_billReader.value;
    return block;
}

// Version and mode are learned together by a version read, but a mode command sets only the mode,
// so both are checked.
std::optional<FirmwareInfo> BoardState::firmware() const {
    if (!m_version.known() || !m_mode.known())
        return std::nullopt;
    return FirmwareInfo{m_version.value, m_mode.value};
}

// The whole Held value is replaced, including its origin and time, and changed() is emitted even
// when the value is the same as before.
template <class T>
void BoardState::take(Held<T> &held, BoardField field, const T &value, FieldOrigin origin,
                      std::int64_t atMs) {
    held = Held<T>{value, origin, atMs};
    emit changed(field);
}

void BoardState::noteAnswer(const Request &request, const DecodedAnswer &decoded,
                            std::int64_t atMs) {
    // Current again before the answer's values are taken: whoever hears of a
    // field's change finds it current.
    noteHeard();
    // A write acknowledgement whose request carries no value still counts as hearing from the
    // board, because noteHeard already ran above.
    if (std::holds_alternative<WriteAcknowledged>(decoded)) {
        if (const std::optional<std::uint16_t> value = writtenValue(request))
            noteWrite(request.reg, *value, atMs);
        return;
    }
    noteRead(decoded, atMs);
}

// Decoded kinds not matched here change nothing. A pulse answer for a register other than the two
// pulse registers is ignored.
void BoardState::noteRead(const DecodedAnswer &decoded, std::int64_t atMs) {
    constexpr FieldOrigin read = FieldOrigin::Read;
    if (const auto *display = std::get_if<DisplayValue>(&decoded)) {
        take(m_display, BoardField::Display, *display, read, atMs);
    } else if (const auto *block = std::get_if<StatusBlock>(&decoded)) {
        take(m_display, BoardField::Display, block->display, read, atMs);
        take(m_leds, BoardField::Leds, block->leds, read, atMs);
        take(m_outputs, BoardField::Outputs, block->outputs, read, atMs);
        take(m_inputs, BoardField::Inputs, block->inputs, read, atMs);
        take(m_acceptor, BoardField::Acceptor, block->acceptor, read, atMs);
        take(m_keyPayment, BoardField::KeyPayment, block->keyPayment, read, atMs);
        take(m_billReader, BoardField::BillReader, block->billReader, read, atMs);
    } else if (const auto *inputs = std::get_if<InputsValue>(&decoded)) {
        take(m_inputs, BoardField::Inputs, *inputs, read, atMs);
    } else if (const auto *pulse = std::get_if<PulseLength>(&decoded)) {
        if (pulse->reg == Register::VacuumPulse)
            take(m_vacuumPulse, BoardField::VacuumPulse, pulse->seconds, read, atMs);
        else if (pulse->reg == Register::DispenserPulse)
            take(m_dispenserPulse, BoardField::DispenserPulse, pulse->seconds, read, atMs);
    } else if (const auto *firmware = std::get_if<FirmwareInfo>(&decoded)) {
        take(m_version, BoardField::Version, firmware->versionByte, read, atMs);
        take(m_mode, BoardField::Mode, firmware->modeByte, read, atMs);
    }
}

void BoardState::noteWrite(std::uint16_t reg, std::uint16_t value, std::int64_t atMs) {
    constexpr FieldOrigin written = FieldOrigin::Written;
    switch (reg) {
    case Register::Display:
        take(m_display, BoardField::Display, displayOfRegister(value), written, atMs);
        break;
    case Register::Leds:
        take(m_leds, BoardField::Leds, ledsOfRegister(value), written, atMs);
        break;
    case Register::Outputs:
        take(m_outputs, BoardField::Outputs, outputsOfRegister(value), written, atMs);
        break;
    case Register::VacuumPulse:
    case Register::DispenserPulse:
        // Only the low byte is kept as the seconds: a written value of 0x0105 is stored as 5.
        take(reg == Register::VacuumPulse ? m_vacuumPulse : m_dispenserPulse,
             reg == Register::VacuumPulse ? BoardField::VacuumPulse : BoardField::DispenserPulse,
             static_cast<std::uint8_t>(value & 0xFF), written, atMs);
        break;
    case Register::Command:
        // A mode command sets the mode; a reset, an address command or any
        // other the board took leaves nothing known of the board here.
        if (const std::optional<std::uint8_t> mode = modeSet(value))
            take(m_mode, BoardField::Mode, *mode, written, atMs);
        else
            forget();
        break;
    // The inputs and the counts belong to the board: a write it took says
    // nothing of what they hold now. Other registers are no field.
    case Register::Inputs: forget(BoardField::Inputs); break;
    case Register::Acceptor: forget(BoardField::Acceptor); break;
    case Register::KeyPayment: forget(BoardField::KeyPayment); break;
    case Register::BillReader: forget(BoardField::BillReader); break;
    default: break;
    }
}

// Only a change from silent to answering resets the silence time and emits a signal. A board that
// is already answering is left untouched.
void BoardState::noteHeard() {
    if (answering())
        return;
    m_silentSinceMs = -1;
    emit answeringChanged(true);
}

// The first moment of silence is kept. Later time-outs while the board is already silent do not
// move it and do not emit again.
void BoardState::noteSilence(std::int64_t atMs) {
    if (!answering())
        return;
    m_silentSinceMs = atMs;
    emit answeringChanged(false);
}

// After every field is cleared the board counts as answering again, so a reset or address command
// leaves the state empty but not silent.
void BoardState::forget() {
    for (const BoardField field : kBoardFields)
        forget(field);
    noteHeard();
}

// A field that is already unknown is skipped, so changed() is emitted only for fields that
// actually held something.
void BoardState::forget(BoardField field) {
    if (origin(field) == FieldOrigin::Unknown)
        return;
    switch (field) {
    case BoardField::Display: m_display = {}; break;
    case BoardField::Leds: m_leds = {}; break;
    case BoardField::Outputs: m_outputs = {}; break;
    case BoardField::Inputs: m_inputs = {}; break;
    case BoardField::Acceptor: m_acceptor = {}; break;
    case BoardField::KeyPayment: m_keyPayment = {}; break;
    case BoardField::BillReader: m_billReader = {}; break;
    case BoardField::VacuumPulse: m_vacuumPulse = {}; break;
    case BoardField::DispenserPulse: m_dispenserPulse = {}; break;
    case BoardField::Version: m_version = {}; break;
    case BoardField::Mode: m_mode = {}; break;
    }
    emit changed(field);
}

} // namespace qvd
