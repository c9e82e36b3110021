#include "firmware/acknowledgements.h"

#include "protocol/frames.h"

namespace qvd {

namespace {
// A few character times: the gap inside one burst of noise on a line that
// hands bytes on as they come.
constexpr std::int64_t kQuietCharacters = 3;
} // namespace

bool isGlitchByte(std::uint8_t byte) {
    // Idle high, then a start bit and k data bits low (LSB first): 0xFF << k.
    for (int k = 0; k <= 8; ++k) {
        if (byte == static_cast<std::uint8_t>(0xFFu << k))
            return true;
    }
    return false;
}

std::int64_t ackQuietTimeUs(const LineTiming &line) {
    constexpr std::int64_t characters = kQuietCharacters * kCharacterUs;
    switch (line.kind) {
    case LineTiming::Kind::PseudoTerminal:
    case LineTiming::Kind::BuiltInUart: return characters;
    case LineTiming::Kind::UsbAdapter:
        if (line.latencyTimerMs >= 0)
            return std::int64_t{line.latencyTimerMs} * 1000 + characters;
        return kUnknownLineQuietUs;
    case LineTiming::Kind::Network: return kNetworkQuietUs;
    case LineTiming::Kind::Unknown: break;
    }
    return kUnknownLineQuietUs;
}

std::optional<AckBurst> AckReader::received(QByteArrayView bytes, std::int64_t nowUs) {
    if (bytes.isEmpty())
        return std::nullopt;
    std::optional<AckBurst> ended;
    if (m_open && nowUs - m_lastUs >= m_quietUs)
        ended = close();
    m_open = true;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == kBootAck)
            ++m_acks;
        else if (!isGlitchByte(byte))
            m_noise = true;
    }
    m_lastUs = nowUs;
    return ended;
}

std::optional<AckBurst> AckReader::advance(std::int64_t nowUs) {
    if (m_open && nowUs - m_lastUs >= m_quietUs)
        return close();
    return std::nullopt;
}

AckBurst AckReader::close() {
    AckBurst burst;
    burst.acks = m_acks;
    burst.lastByteUs = m_lastUs;
    burst.kind = m_noise      ? AckBurst::Kind::Noise
                 : m_acks > 0 ? AckBurst::Kind::Acknowledgements
                              : AckBurst::Kind::Glitch;
    m_open = false;
    m_noise = false;
    m_acks = 0;
    return burst;
}

} // namespace qvd
