// Where the list of serial ports comes from: the system, extra ports named on
// the command line, or a test's fixed answer.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace qvd {

// PortNames and PortDevices: entry i of both describes the same port.
struct PortListing {
    QStringList names;   // what opens the port: "COM1", "/dev/ttyUSB0"
    QStringList devices; // what the system calls the hardware behind it
};

class PortSource {
public:
    virtual ~PortSource() = default;
    // The ports in a stable order, or nothing when the listing failed as a whole
    // (then whoever shows the list keeps what it had).
    virtual std::optional<PortListing> list() = 0;
};

// Windows: the registry's map of serial devices. Elsewhere: QSerialPortInfo.
std::unique_ptr<PortSource> makeSystemPortSource();

// The system's ports (QSerialPortInfo): name = the device path, device =
// description, maker and serial number; sorted by path with numbers in order.
class SerialPortInfoSource final : public PortSource {
public:
    std::optional<PortListing> list() override;
};

// Ports given by hand, listed before those of another source.
class PrependedPortSource final : public PortSource {
public:
    explicit PrependedPortSource(PortSource &rest) : m_rest(rest) {}
    void prepend(const QString &name, const QString &device);
    std::optional<PortListing> list() override;

private:
    PortSource &m_rest;
    PortListing m_first;
};

// "ttyUSB2" before "ttyUSB10": digit runs compare as numbers.
bool portNameLess(const QString &a, const QString &b);

} // namespace qvd
