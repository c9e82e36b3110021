// How the bytes a bootloader sends back are read: bursts, "!" and glitch bytes.
//
// The bootloader sends nothing but "!" (0x21), one for each good data block.
// Whatever else arrives comes from the line. An RS-485 transceiver that lets go
// of the line without fail-safe bias leaves a short glitch: the receiver sees a
// start bit, k bits low and the rest high, which makes one of nine bytes (the
// glitch bytes below). Noise from the site (a pump motor starting) makes any
// byte, "!" among them.
//
// Received bytes are taken in bursts: a burst ends once the line has been quiet
// for the quiet time, sized from the line (ackQuietTimeUs()). A burst is then
//
//   | it holds                                     | it counts as            |
//   |----------------------------------------------|-------------------------|
//   | "!" only                                     | one acknowledgement per "!" |
//   | "!" and glitch bytes, in any order           | one acknowledgement per "!" |
//   | glitch bytes only                            | a glitch: nothing       |
//   | any other byte, with or without "!"          | noise: nothing          |
//
//   glitch bytes: FF FE FC F8 F0 E0 C0 80 00 (idle, then 1 to 8 bits low).
//
// Bytes closer together than the quiet time are one burst however the port
// hands them on (in one read or several). So a "!" with a glitch before or
// after it acknowledges, and a "!" inside noise never does.
#pragma once

#include "protocol/portfacts.h"

#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace qvd {

// A byte a short glitch leaves on a line that idles high.
bool isGlitchByte(std::uint8_t byte);

struct AckBurst {
    enum class Kind { Acknowledgements, Glitch, Noise };
    Kind kind = Kind::Glitch;
    int acks = 0;                // "!" in it (they count only for Acknowledgements)
    std::int64_t lastByteUs = 0; // when its last byte arrived
    friend bool operator==(const AckBurst &, const AckBurst &) = default;
};

// A character on the line: 10 bits at 115200 baud, in microseconds (rounded up).
inline constexpr std::int64_t kCharacterUs = 87;
// The quiet time where nothing is known of the line: longer than a common USB
// adapter holds bytes back (16 ms), so one burst of noise is never taken for two.
inline constexpr std::int64_t kUnknownLineQuietUs = 20'000;
// Over a network bridge the far adapter's chunking is unknown: the same, unless set.
inline constexpr std::int64_t kNetworkQuietUs = kUnknownLineQuietUs;

// The quiet time that ends a burst on this line: a few character times where
// bytes are handed on as they come (a pseudo-terminal, a UART of the machine);
// a USB adapter's latency timer plus as much where the system tells it;
// kNetworkQuietUs over a network; kUnknownLineQuietUs otherwise.
std::int64_t ackQuietTimeUs(const LineTiming &line);

// Cuts received bytes into bursts and says what each burst is.
class AckReader {
public:
    explicit AckReader(std::int64_t quietUs = kUnknownLineQuietUs) : m_quietUs(quietUs) {}

    void setQuietUs(std::int64_t quietUs) { m_quietUs = quietUs; }
    std::int64_t quietUs() const { return m_quietUs; }

    // Bytes from the line at nowUs. A burst whose quiet spell had passed before
    // them ends first and is returned; the bytes start the next one.
    std::optional<AckBurst> received(QByteArrayView bytes, std::int64_t nowUs);
    // The open burst, once its quiet spell is over at nowUs.
    std::optional<AckBurst> advance(std::int64_t nowUs);
    // When the open burst ends if nothing more comes; -1 when none is open.
    std::int64_t burstEndUs() const { return m_open ? m_lastUs + m_quietUs : -1; }
    bool burstOpen() const { return m_open; }
    // Forgets the open burst.
    void clear() { m_open = false; }

private:
    AckBurst close();

    std::int64_t m_quietUs;
    bool m_open = false;
    bool m_noise = false;
    int m_acks = 0;
    std::int64_t m_lastUs = 0;
};

} // namespace qvd
