// The registry key that maps serial devices to port names, enumerated the way
// the port list needs it. Free of Qt and <windows.h>, so the enumeration also
// runs against a stand-in registry.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qvd::serialcomm {

inline constexpr const char *kKeyPath = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// Both buffers, the value name's and the value data's, per index.
inline constexpr unsigned long kBufferSize = 256;

struct Entry {
    std::string device; // the value's name, e.g. "\Device\Serial0"
    std::string port;   // the value's data, e.g. "COM1"
};

// The text of a buffer up to its first NUL, within the size the registry reported.
inline std::string textUpToNul(const void *buffer, unsigned long size) {
    const auto *chars = static_cast<const char *>(buffer);
    const std::size_t limit = size < kBufferSize ? size : kBufferSize;
    return std::string(chars, strnlen(chars, limit));
}

// `Api` wraps the registry calls: open() opens the key for reading (false on
// failure), enumValue(index, name, &nameSize, data, &dataSize) returns 0 for a
// value, anything else past the last value or on error, and close() closes it.
// A key that cannot be opened gives nothing; the listing stops at the first
// index that fails, keeping the values before it.
template <class Api> std::optional<std::vector<Entry>> enumerate(Api &api) {
    if (!api.open())
        return std::nullopt;
    std::vector<Entry> entries;
    for (unsigned long index = 0;; ++index) {
        char name[kBufferSize];
        unsigned char data[kBufferSize];
        unsigned long nameSize = kBufferSize;
        unsigned long dataSize = kBufferSize;
        if (api.enumValue(index, name, &nameSize, data, &dataSize) != 0)
            break;
        entries.push_back(Entry{textUpToNul(name, nameSize), textUpToNul(data, dataSize)});
    }
    api.close();
    return entries;
}

} // namespace qvd::serialcomm
