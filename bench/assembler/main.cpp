// Throughput of the answer assembly on bytes that hold no answer: random noise
// (a board that talks over another, a line picking up interference) and a
// stream of "!" (a bootloader's acknowledgements) fed in chunks of 1 to 64
// bytes, as the operating system hands them over. Each chunk is appended and
// the buffer parsed, as the link does on every receive event.
//
// parseFor() is measured for the answer to a one-register read and to the
// seven-register status read, at address 1 and at address 33 (the value of
// "!"); the generic parse() on the same bytes for comparison.
//
// Throughput is in MB (10^6 bytes) per second of the thread's processor time.
//
//     bench_assembler [--seconds S]   (time per measurement, default 0.5)
#include "protocol/answerassembler.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace qvd;

namespace {

constexpr qsizetype kStreamBytes = 4 * 1024 * 1024;
constexpr int kMinChunk = 1;
constexpr int kMaxChunk = 64;
// Runs of each measurement; the best is reported.
constexpr int kRounds = 3;

// The thread's processor time: the figures hold on a machine busy with other work.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Stream {
    QByteArray bytes;
    std::vector<int> chunks; // sizes, adding up to bytes.size()
};

std::vector<int> chunkSizes(qsizetype total, std::mt19937 &rng) {
    std::uniform_int_distribution<int> size(kMinChunk, kMaxChunk);
    std::vector<int> chunks;
    qsizetype left = total;
    while (left > 0) {
        const int n = static_cast<int>(std::min<qsizetype>(left, size(rng)));
        chunks.push_back(n);
        left -= n;
    }
    return chunks;
}

Stream noise(std::uint32_t seed) {
    std::mt19937 rng(seed);
    Stream s;
    s.bytes.resize(kStreamBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    for (qsizetype i = 0; i < s.bytes.size(); ++i)
        s.bytes[i] = static_cast<char>(byte(rng));
    s.chunks = chunkSizes(s.bytes.size(), rng);
    return s;
}

Stream acks(std::uint32_t seed) {
    std::mt19937 rng(seed);
    Stream s;
    s.bytes = QByteArray(kStreamBytes, '!');
    s.chunks = chunkSizes(s.bytes.size(), rng);
    return s;
}

AnswerShape readShape(std::uint8_t address, int registers) {
    AnswerShape shape;
    shape.address = address;
    shape.function = 3;
    shape.byteCount = 2 * registers;
    shape.length = 5 + shape.byteCount;
    return shape;
}

// Feeds the stream, over and over, until `seconds` of processor time have
// passed; returns MB (10^6 bytes) per second of processor time. The clock is
// read after every chunk at first, then ever more rarely while a stretch
// between two readings stays under a millisecond, so neither a fast parse pays
// for the clock nor a slow one runs far over its time.
template <typename Parse> double throughput(const Stream &s, double seconds, Parse parse) {
    AnswerAssembler assembler;
    std::size_t sink = 0;
    qsizetype fed = 0;
    std::size_t chunk = 0;
    qsizetype offset = 0;
    int sinceLook = 0;
    int lookEvery = 1;
    const double start = cpuSeconds();
    double lastLook = start;
    double elapsed = 0;
    for (;;) {
        const int n = s.chunks[chunk];
        assembler.append(QByteArrayView(s.bytes).sliced(offset, n));
        const AnswerAssembler::Result result = parse(assembler);
        sink += static_cast<std::size_t>(result.answers.size() + result.crcErrors);
        fed += n;
        offset += n;
        if (++chunk == s.chunks.size()) {
            chunk = 0;
            offset = 0;
        }
        if (++sinceLook < lookEvery)
            continue;
        sinceLook = 0;
        const double now = cpuSeconds();
        elapsed = now - start;
        if (elapsed >= seconds)
            break;
        if (now - lastLook < 1e-3 && lookEvery < 4096)
            lookEvery *= 2;
        lastLook = now;
    }
    // Keeps the results alive for the optimiser.
    if (sink == static_cast<std::size_t>(-1))
        std::puts("");
    return static_cast<double>(fed) / elapsed / 1e6;
}

template <typename Parse> double best(const Stream &s, double seconds, Parse parse) {
    double top = 0;
    for (int i = 0; i < kRounds; ++i)
        top = std::max(top, throughput(s, seconds, parse));
    return top;
}

void print(const std::string &name, double mbPerSecond) {
    std::printf("%s: %.4g MB/s\n", name.c_str(), mbPerSecond);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 0.5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char *end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (end != argv[i] && *end == '\0' && seconds > 0)
                continue;
        }
        std::fprintf(stderr, "usage: bench_assembler [--seconds S]\n");
        return 2;
    }

    const Stream noiseStream = noise(1);
    const Stream ackStream = acks(2);
    struct Case {
        const char *name;
        int registers;
    };
    const Case cases[] = {{"read1", 1}, {"status", 7}};
    const int addresses[] = {1, 33};

    for (const Case &c : cases) {
        for (const int address : addresses) {
            const AnswerShape shape = readShape(static_cast<std::uint8_t>(address), c.registers);
            print(
                "assembler_noise_throughput_" + std::string(c.name) + "_address_" +
                    std::to_string(address),
                best(noiseStream, seconds, [&](AnswerAssembler &a) { return a.parseFor(shape); }));
        }
    }
    for (const Case &c : cases) {
        const AnswerShape shape = readShape(33, c.registers);
        print("assembler_ack_stream_throughput_" + std::string(c.name) + "_address_33",
              best(ackStream, seconds, [&](AnswerAssembler &a) { return a.parseFor(shape); }));
    }
    // The generic parse() looks for any answer from the address; it knows no shape.
    for (const int address : addresses) {
        print("assembler_generic_noise_throughput_address_" + std::to_string(address),
              best(noiseStream, seconds, [&](AnswerAssembler &a) {
                  a.setAddress(static_cast<std::uint8_t>(address));
                  return a.parse();
              }));
    }
    print("assembler_generic_ack_stream_throughput_address_33",
          best(ackStream, seconds, [](AnswerAssembler &a) {
              a.setAddress(33);
              return a.parse();
          }));
    return 0;
}
