// Where the list of serial ports comes from: the system, extra ports named on
// the command line, or a test's fixed answer.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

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

// Where udev keeps names of USB serial adapters made of maker, model and serial
// number: links that stay the same whichever socket the adapter is plugged into.
inline constexpr char kSerialByIdDir[] = "/dev/serial/by-id";

// The system's ports (QSerialPortInfo): name = the device path, device =
// description, maker and serial number; sorted by path with numbers in order.
// A port that a link in the stable-name directory points to is named by that
// link instead (see useStableNames).
class SerialPortInfoSource final : public PortSource {
public:
    // stableNameDir: empty to keep the device paths.
    explicit SerialPortInfoSource(QString stableNameDir = QString::fromLatin1(kSerialByIdDir))
        : m_stableNameDir(std::move(stableNameDir)) {}
    std::optional<PortListing> list() override;

private:
    QString m_stableNameDir;
};

// Each port of `listing` that a link in `dir` points to gets the link's path as
// its name, and its device path after the device: "/dev/serial/by-id/usb-FTDI_
// FT232R_USB_UART_A50285BI-if00-port0", "FT232R USB UART, FTDI, A50285BI
// (/dev/ttyUSB0)". The first link by name wins; a missing directory changes nothing.
void useStableNames(PortListing &listing, const QString &dir);

// The same device under both names: equal names, or paths that lead to the
// same file once links are followed.
bool sameDevice(const QString &a, const QString &b);

// --- Rights on a port ---------------------------------------------------------

// What the file system says about a port's device file for this process.
struct PortRights {
    bool exists = false;
    bool readWrite = false;      // this process may open it for reading and writing
    QString group;               // the group that owns the device file
    bool groupReadWrite = false; // that group's members may read and write it
    bool inGroup = false;        // this process is a member of that group
};

// Empty (exists false) where the path cannot be examined, and on Windows.
PortRights portRights(const QString &path);

// The group whose members may open the port that this process may not open:
// the device file's group when it grants reading and writing and this process
// is not in it, otherwise "dialout", the group of serial ports on Debian.
// Nothing when the port is missing or could be opened as far as the rights go
// (then another program holds it, or it failed for another reason).
std::optional<QString> groupToJoin(const PortRights &rights);
std::optional<QString> groupToJoin(const QString &path);

// What qvdctl tells a user who may not open `port`: that they are not in
// `group`, and the command that adds them to it.
QString noPortPermissionTextEn(const QString &port, const QString &group);

// The process that holds `port` as its lock file says: a file LCK..NAME in one
// of the system's lock directories (NAME the device's name under /dev, with "/"
// as "_"), holding the process number as text, as Qt's serial port, lockdev and
// the terminal programs leave it. -1 when no such file names a running process
// (and on Windows).
qint64 portHolderPid(const QString &port);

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
