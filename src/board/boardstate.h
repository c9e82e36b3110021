// What one board holds, field by field of the register map, as its session has
// learned it: each field's value, where it came from (the board's answer to a
// read, a write the board acknowledged, or nothing yet) and when, on the
// session's clock; and whether the board still answers, which says whether
// those values are current or only the last it told. Every view of the board
// reads it; only the session feeds it.
#pragma once

#include "board/boardvalues.h"
#include "board/decoding.h"
#include "board/registers.h"

#include <QObject>
#include <array>
#include <cstdint>
#include <optional>

namespace qvd {

// Where a field's value came from.
enum class FieldOrigin : std::uint8_t {
    Unknown, // not read nor written since the line or the address changed
    Read,    // the board's answer to a read
    Written, // a write the board acknowledged
};

// One field: its value (meaningless while Unknown), where it came from, and
// the clock's time of the answer that brought it.
template <class T> struct Held {
    T value{};
    FieldOrigin origin = FieldOrigin::Unknown;
    std::int64_t atMs = -1;

    bool known() const { return origin != FieldOrigin::Unknown; }
    bool operator==(const Held &) const = default;
};

// The fields of the register map.
enum class BoardField : std::uint8_t {
    Display,        // register 1
    Leds,           // register 2
    Outputs,        // register 3
    Inputs,         // register 4
    Acceptor,       // register 5, low byte
    KeyPayment,     // register 6, low byte
    BillReader,     // register 7, low byte
    VacuumPulse,    // register 8, seconds
    DispenserPulse, // register 9, seconds
    Version,        // register 100 read, high byte
    Mode,           // register 100: the mode byte read, or the mode command written
};
inline constexpr std::array kBoardFields{
    BoardField::Display,    BoardField::Leds,        BoardField::Outputs,
    BoardField::Inputs,     BoardField::Acceptor,    BoardField::KeyPayment,
    BoardField::BillReader, BoardField::VacuumPulse, BoardField::DispenserPulse,
    BoardField::Version,    BoardField::Mode};

class BoardState : public QObject {
    Q_OBJECT
public:
    explicit BoardState(QObject *parent = nullptr) : QObject(parent) {}

    const Held<DisplayValue> &display() const { return m_display; }
    const Held<std::array<LedLight, kLedCount>> &leds() const { return m_leds; }
    const Held<std::array<bool, kOutputCount>> &outputs() const { return m_outputs; }
    const Held<InputsValue> &inputs() const { return m_inputs; }
    const Held<std::uint8_t> &acceptor() const { return m_acceptor; }
    const Held<std::uint8_t> &keyPayment() const { return m_keyPayment; }
    const Held<std::uint8_t> &billReader() const { return m_billReader; }
    const Held<std::uint8_t> &vacuumPulse() const { return m_vacuumPulse; }
    const Held<std::uint8_t> &dispenserPulse() const { return m_dispenserPulse; }
    const Held<std::uint8_t> &version() const { return m_version; }
    // The mode byte: an OperatingMode's value, or 3 and above for one the tool
    // does not know.
    const Held<std::uint8_t> &mode() const { return m_mode; }

    // The pulse length of register 8 or 9; nullptr for any other register.
    const Held<std::uint8_t> *pulse(std::uint16_t reg) const;
    // Whether `field` is known, where from and when.
    FieldOrigin origin(BoardField field) const;
    std::int64_t atMs(BoardField field) const;

    // Whether the board still answers: it stops when a request to it goes
    // unanswered (its time-out) or the port fails under it, and answers again
    // with its next answer of any kind (a refusal too). silentSinceMs() is the
    // clock's time of the first request unanswered since, -1 while it answers.
    bool answering() const { return m_silentSinceMs < 0; }
    std::int64_t silentSinceMs() const { return m_silentSinceMs; }
    // A known field of a board that has stopped answering since: the value is
    // the last the board told, and may no longer be what it holds. A field is
    // learned only from an answer, which ends the silence: every known field
    // is stale while the board is silent, none while it answers.
    bool stale(BoardField field) const {
        return !answering() && origin(field) != FieldOrigin::Unknown;
    }

    // The seven registers of the status block, when every one of them is known.
    std::optional<StatusBlock> statusBlock() const;
    // Register 100 as read, when the version is known (and so the mode with it).
    std::optional<FirmwareInfo> firmware() const;

    // The session's decode point hands every answer here: `decoded` is what
    // the answer to `request` says, at `atMs`. A read's values are taken as
    // read; an acknowledged write's value as written (a reset or an address
    // command forgets the whole board: it restarts, or another one answers
    // here now). An exception answer, or an answer that says nothing, changes
    // nothing; so does a write that was refused or never answered, which
    // never comes here.
    // Any answer at all ends a silence.
    void noteAnswer(const Request &request, const DecodedAnswer &decoded, std::int64_t atMs);
    // A request to the board went unanswered, or its port failed, at `atMs`:
    // the board is silent from then until its next answer.
    void noteSilence(std::int64_t atMs);
    // Nothing is known any more: the line was closed, or the address changed
    // (nor whether the board answers: another one may be there now).
    void forget();
    void forget(BoardField field);

signals:
    // `field` was read, written or forgotten: its value, origin or time changed.
    void changed(qvd::BoardField field);
    // The board stopped answering or answers again (see answering()): every
    // known field became stale or current.
    void answeringChanged(bool answering);

private:
    template <class T>
    void take(Held<T> &held, BoardField field, const T &value, FieldOrigin origin,
              std::int64_t atMs);
    void noteWrite(std::uint16_t reg, std::uint16_t value, std::int64_t atMs);
    void noteRead(const DecodedAnswer &decoded, std::int64_t atMs);
    void noteHeard();

    Held<DisplayValue> m_display;
    Held<std::array<LedLight, kLedCount>> m_leds;
    Held<std::array<bool, kOutputCount>> m_outputs;
    Held<InputsValue> m_inputs;
    Held<std::uint8_t> m_acceptor;
    Held<std::uint8_t> m_keyPayment;
    Held<std::uint8_t> m_billReader;
    Held<std::uint8_t> m_vacuumPulse;
    Held<std::uint8_t> m_dispenserPulse;
    Held<std::uint8_t> m_version;
    Held<std::uint8_t> m_mode;
    std::int64_t m_silentSinceMs = -1;
};

} // namespace qvd

Q_DECLARE_METATYPE(qvd::BoardField)
