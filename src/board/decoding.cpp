#include "board/decoding.h"

#include "board/registers.h"
#include "protocol/frames.h"

namespace qvd {

namespace {

// Data byte 0 is the byte count; register k lies in bytes 1 + 2k (high) and 2 + 2k (low).
constexpr qsizetype kOneRegisterBytes = 3;
constexpr qsizetype kStatusBlockBytes = 1 + 2 * kStatusBlockRegisters;

std::uint8_t byteAt(QByteArrayView data, qsizetype i) { return static_cast<std::uint8_t>(data[i]); }

// One digit of the display: its decimal text, or "-"/" " for a dash or blank
// digit in the status block.
QString digitText(int value, int mode, bool statusBlock) {
    if (statusBlock && mode == 1)
        return QStringLiteral("-");
    if (statusBlock && mode == 2)
        return QStringLiteral(" ");
    return QString::number(value);
}

DisplayView displayFrom(std::uint8_t hi, std::uint8_t lo, bool statusBlock) {
    DisplayView view;
    view.modes = {(hi >> 2) & 3, (hi >> 4) & 3, (hi >> 6) & 3};
    const int number = (hi & 3) * 256 + lo;
    const int hundreds = number / 100;
    const int tens = (number - 100 * hundreds) / 10;
    const int units = number - 100 * hundreds - 10 * tens;
    view.text = digitText(hundreds, view.modes[0], statusBlock) +
                digitText(tens, view.modes[1], statusBlock) +
                digitText(units, view.modes[2], statusBlock);
    return view;
}

void ledsFrom(std::uint8_t bits, std::array<Indicator, kLedCount> &leds, std::size_t first) {
    for (std::size_t i = 0; i < 4; ++i)
        leds[first + i] = ledIndicator((bits >> (2 * i)) & 3U);
}

void inputBitsFrom(std::uint8_t bits, InputsView &view) {
    for (std::size_t k = 0; k < kInputCount; ++k)
        view.inputs[k] = bitIndicator(((bits >> k) & 1U) != 0);
}

} // namespace

Indicator ledIndicator(unsigned field) {
    switch (field & 3U) {
    case 0: return Indicator::Grey;
    case 1: return Indicator::Lime;
    case 2: return Indicator::Red;
    default: return Indicator::Unchanged;
    }
}

QString versionText(std::uint8_t version) {
    return QString::number(version / 100) + u'.' + QString::number((version % 100) / 10) +
           QString::number(version % 10);
}

std::optional<DisplayView> decodeDisplay(QByteArrayView data, bool statusBlock) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    return displayFrom(byteAt(data, 1), byteAt(data, 2), statusBlock);
}

std::optional<StatusBlockView> decodeStatusBlock(QByteArrayView data) {
    if (data.size() < kStatusBlockBytes)
        return std::nullopt;
    StatusBlockView view;
    view.display = displayFrom(byteAt(data, 1), byteAt(data, 2), true);
    ledsFrom(byteAt(data, 3), view.leds, 4); // P5-P8
    ledsFrom(byteAt(data, 4), view.leds, 0); // P1-P4
    view.pk1 = bitIndicator((byteAt(data, 6) & 1U) != 0);
    view.pk2 = bitIndicator((byteAt(data, 6) & 2U) != 0);
    view.inputs.fab = bitIndicator((byteAt(data, 7) & 1U) != 0);
    inputBitsFrom(byteAt(data, 8), view.inputs);
    view.acceptor = byteAt(data, 10);
    view.keyPayment = byteAt(data, 12);
    view.billReader = byteAt(data, 14);
    return view;
}

std::optional<InputsView> decodeInputs(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    InputsView view;
    view.fab = bitIndicator(byteAt(data, 1) == 1);
    inputBitsFrom(byteAt(data, 2), view);
    return view;
}

std::optional<std::uint8_t> decodePulse(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    return byteAt(data, 2);
}

std::optional<VersionView> decodeVersion(QByteArrayView data) {
    if (data.size() < kOneRegisterBytes)
        return std::nullopt;
    const std::uint8_t mode = byteAt(data, 2);
    return VersionView{versionText(byteAt(data, 1)), mode < kModeCount ? int{mode} : -1};
}

namespace {

template <class View> DecodedAnswer orNothing(std::optional<View> view) {
    if (view)
        return std::move(*view);
    return std::monostate{};
}

} // namespace

DecodedAnswer decodeAnswer(const Request &request, const Answer &answer) {
    if (answer.isException()) {
        const std::uint8_t code =
            answer.data.isEmpty() ? 0 : static_cast<std::uint8_t>(answer.data[0]);
        return ExceptionAnswer{answer.function, code};
    }
    if (answer.function != request.function)
        return std::monostate{};
    if (answer.function == Function::WriteMultiple)
        return WriteAcknowledged{};
    if (answer.function != Function::ReadHolding)
        return std::monostate{};
    const QByteArrayView data(answer.data);
    switch (request.reg) {
    case Register::Display:
        if (request.statusBlock)
            return orNothing(decodeStatusBlock(data));
        return orNothing(decodeDisplay(data, false));
    case Register::Inputs: return orNothing(decodeInputs(data));
    case Register::VacuumPulse:
    case Register::DispenserPulse:
        if (const auto seconds = decodePulse(data))
            return PulseView{request.reg, *seconds};
        return std::monostate{};
    case Register::Command: return orNothing(decodeVersion(data));
    default: return std::monostate{};
    }
}

} // namespace qvd
