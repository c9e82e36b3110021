/*
 * Packs board values into the 16-bit words that the register writes carry.
 */
#include "board/requests.h"

namespace qvd {

std::uint16_t displayRegister(const DisplayValue &display) {
    // A number above 1023 keeps only its low ten bits. Number 5 with every digit mode 1 gives 5 +
    // 1024 + 4096 + 16384 = 21509.
    unsigned value = display.number & 0x3FFU;
    for (std::size_t digit = 0; digit < kDigitCount; ++digit)
        value |= static_cast<unsigned>(display.modes[digit]) << (10 + 2 * digit);
    return static_cast<std::uint16_t>(value);
}

std::uint16_t ledsRegister(const std::array<LedLight, kLedCount> &leds) {
    unsigned value = 0;
    // Each LED's value is cut to two bits, so it cannot spill into its neighbour's bits.
    for (std::size_t led = 0; led < kLedCount; ++led)
        value |= (static_cast<unsigned>(leds[led]) & 3U) << (2 * led);
    return static_cast<std::uint16_t>(value);
}

std::uint16_t outputsRegister(const std::array<bool, kOutputCount> &outputs) {
    return static_cast<std::uint16_t>((outputs[0] ? 1 : 0) | (outputs[1] ? 2 : 0));
}

} // namespace qvd
