/*
 * Reads the board's answer bytes into board values. Each decoder first checks that the data is
 * long enough. It then picks register bytes by offset, with byte 0 being a read's byte count, and
 * splits them through shared helpers for the display, LED and input bit layouts. decodeAnswer
 * chooses the decoder from the request the answer belongs to. The *OfRegister functions apply the
 * same layouts to a 16-bit value the tool wrote.
 */
#include "board/decoding.h"

#include "board/registers.h"
#include "protocol/frames.h"

namespace qvd {

namespace {

// Data byte 0 is the byte count; register k lies in bytes 1 + 2k (high) and 2 + 2k (low).
constexpr qsizetype kOneRegisterBytes = 3;
// The byte count plus two bytes per register; decodeStatusBlock reads up to data byte 14.
constexpr qsizetype kStatusBlockBytes = 1 + 2 * kStatusBlockRegisters;

std::uint8_t byteAt(QByteArrayView data, qsizetype i) { return static_cast<std::uint8_t>(data[i]); }

DisplayValue displayFrom(std::uint8_t hi, std::uint8_t lo) {
    DisplayValue value;
    // The number is the high byte's low two bits above the low byte, so hi 0x03 and lo 0xFF give
    // 1023; the three 2-bit digit modes sit in bits 2-7, hundreds lowest.
    value.number = static_cast<std::uint16_t>((hi & 3U) * 256U + lo);
    value.modes = {digitMode(hi >> 2U), digitMode(hi >> 4U), digitMode(hi >> 6U)};
    return value;
}

// Four 2-bit LED fields, the first in bits 0-1.
void ledsFrom(std::uint8_t bits, std::array<LedLight, kLedCount> &leds, std::size_t first) {
    // LED first+i takes bits 2i and 2i+1; ledLight masks off the higher bits.
    for (std::size_t i = 0; i < 4; ++i)
        leds[first + i] = ledLight(bits >> (2 * i));
}

void inputBitsFrom(std::uint8_t bits, InputsValue &value) {
    for (std::size_t k = 0; k < kInputCount; ++k)
        value.inputs[k] = ((bits >> k) & 1U) != 0;
}

} // namespace

std::optional<DisplayValue> decodeDisplay(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    return displayFrom(byteAt(data, 1), byteAt(data, 2));
}

std::optional<StatusBlock> decodeStatusBlock(QByteArrayView data) {
    if (data.size() < kStatusBlockBytes)
        return std::nullopt;
    StatusBlock block;
    block.display = displayFrom(byteAt(data, 1), byteAt(data, 2));
    // The register's high byte (data byte 3) holds P5-P8 and its low byte (data byte 4) holds
    // P1-P4.
    ledsFrom(byteAt(data, 3), block.leds, 4); // P5-P8
    ledsFrom(byteAt(data, 4), block.leds, 0); // P1-P4
    // Both outputs come from the low byte of register 3; its high byte (data byte 5) is not read.
    block.outputs = {(byteAt(data, 6) & 1U) != 0, (byteAt(data, 6) & 2U) != 0};
    // Here FAB is bit 0 of register 4's high byte alone, whereas decodeInputs needs the whole byte
    // to equal 1.
    block.inputs.fab = (byteAt(data, 7) & 1U) != 0;
    inputBitsFrom(byteAt(data, 8), block.inputs);
    // Registers 5-7 give only their low bytes (data bytes 10, 12 and 14); the high bytes 9, 11 and
    // 13 are skipped.
    block.acceptor = byteAt(data, 10);
    block.keyPayment = byteAt(data, 12);
    block.billReader = byteAt(data, 14);
    return block;
}

std::optional<InputsValue> decodeInputs(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    InputsValue value;
    value.fab = byteAt(data, 1) == 1;
    inputBitsFrom(byteAt(data, 2), value);
    return value;
}

std::optional<std::uint8_t> decodePulse(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    return byteAt(data, 2);
}

std::optional<FirmwareInfo> decodeFirmwareInfo(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    return FirmwareInfo{byteAt(data, 1), byteAt(data, 2)};
}

DisplayValue displayOfRegister(std::uint16_t value) {
    return displayFrom(static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value));
}

std::array<LedLight, kLedCount> ledsOfRegister(std::uint16_t value) {
    std::array<LedLight, kLedCount> leds{};
    ledsFrom(static_cast<std::uint8_t>(value), leds, 0);       // P1-P4
    ledsFrom(static_cast<std::uint8_t>(value >> 8U), leds, 4); // P5-P8
    return leds;
}

std::array<bool, kOutputCount> outputsOfRegister(std::uint16_t value) {
    return {(value & 1U) != 0, (value & 2U) != 0};
}

namespace {

// An empty optional becomes std::monostate, the variant's "nothing to do".
template <class Value> DecodedAnswer orNothing(std::optional<Value> value) {
    if (value)
        return std::move(*value);
    return std::monostate{};
}

} // namespace

DecodedAnswer decodeAnswer(const Request &request, const Answer &answer) {
    // An exception answer is reported whatever the request was; its code is 0 when the data holds
    // no byte.
    if (answer.isException()) {
        const std::uint8_t code =
            answer.data.isEmpty() ? 0 : static_cast<std::uint8_t>(answer.data[0]);
        return ExceptionAnswer{answer.function, code};
    }
    // An answer whose function differs from the request's says nothing.
    if (answer.function != request.function)
        return std::monostate{};
    // Any WriteMultiple answer counts as an acknowledgement; its data is not inspected.
    if (answer.function == Function::WriteMultiple)
        return WriteAcknowledged{};
    if (answer.function != Function::ReadHolding)
        return std::monostate{};
    const QByteArrayView data(answer.data);
    switch (request.reg) {
    case Register::Display:
        // The status-block read and a lone display read both start at register 1; only
        // request.statusBlock tells them apart.
        if (request.statusBlock)
            return orNothing(decodeStatusBlock(data));
        return orNothing(decodeDisplay(data));
    case Register::Inputs: return orNothing(decodeInputs(data));
    case Register::VacuumPulse:
    case Register::DispenserPulse:
        // The request's register is kept so the caller knows whether 8 or 9 was read.
        if (const auto seconds = decodePulse(data))
            return PulseLength{request.reg, *seconds};
        return std::monostate{};
    case Register::Command: return orNothing(decodeFirmwareInfo(data));
    default: return std::monostate{};
    }
}

} // namespace qvd
