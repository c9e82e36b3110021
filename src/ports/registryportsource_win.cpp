// The Windows port listing: HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
#include "ports/portsource.h"
#include "ports/serialcommkey.h"

#include <windows.h>

namespace qvd {
namespace {

// The Win32 calls behind serialcomm::enumerate(). open() fills key, and close() releases it.
struct Win32Registry {
    HKEY key = nullptr;

    bool open() {
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm::kKeyPath, 0, KEY_READ, &key) ==
               ERROR_SUCCESS;
    }
    // RegEnumValueA returns ERROR_SUCCESS, which is 0, for a value, as enumerate() expects.
    long enumValue(unsigned long index, char *name, unsigned long *nameSize, unsigned char *data,
                   unsigned long *dataSize) {
        // The value's type is not looked at.
        return RegEnumValueA(key, index, name, nameSize, nullptr, nullptr, data, dataSize);
    }
    void close() { RegCloseKey(key); }
};

class RegistryPortSource final : public PortSource {
public:
    std::optional<PortListing> list() override {
        Win32Registry registry;
        const auto entries = serialcomm::enumerate(registry);
        // A key that will not open gives nothing, so whoever shows the list keeps what it had.
        if (!entries)
            return std::nullopt;
        PortListing listing;
        for (const auto &entry : *entries) {
            // Names come from the value data (the COM names) and devices from the value names,
            // decoded in the local 8-bit code page used by the A-suffixed calls.
            listing.names.append(QString::fromLocal8Bit(entry.port));
            listing.devices.append(QString::fromLocal8Bit(entry.device));
        }
        return listing;
    }
};

} // namespace

std::unique_ptr<PortSource> makeSystemPortSource() {
    return std::make_unique<RegistryPortSource>();
}

} // namespace qvd
