#include "link/qtseriallink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace qvd {

namespace {
// Qt reports a port another program holds (its lock file, or the device opened
// exclusively: EBUSY) as a permission error. When this process may read and
// write the device, rights are not what keeps it out.
bool mayOpen(const QString &port) {
#ifdef Q_OS_UNIX
    // A bare name ("ttyUSB0") is a device under /dev.
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    // Windows grants a COM port to any user: "access denied" means it is in use.
    Q_UNUSED(port);
    return true;
#endif
}
// The name of the link a sysfs entry is, without its folders ("usb-serial").
QString linkTarget(const QString &path) {
    const QFileInfo info(path);
    return info.isSymLink() ? QFileInfo(info.symLinkTarget()).fileName() : QString();
}

// Unix 98 pseudo-terminal slaves have the majors 136 to 143.
bool isPseudoTerminal(const QString &path) {
    if (path.startsWith(QLatin1String("/dev/pts/")))
        return true;
#ifdef Q_OS_LINUX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned int major = major(st.st_rdev);
        return major >= 136 && major <= 143;
    }
#endif
    return false;
}
} // namespace

LineTiming lineTimingOfDevice(const QString &device, const QString &sysRoot) {
    const QString path =
        device.contains(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    const QFileInfo file(path);
    const QString real = file.exists() ? file.canonicalFilePath() : path;
    LineTiming timing;
    if (isPseudoTerminal(real)) {
        timing.kind = LineTiming::Kind::PseudoTerminal;
        return timing;
    }
    const QString name = QFileInfo(real).fileName();
    const QString deviceDir =
        sysRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device");
    if (name.isEmpty() || !QFileInfo::exists(deviceDir))
        return timing;
    const QString subsystem = linkTarget(deviceDir + QStringLiteral("/subsystem"));
    if (subsystem == QLatin1String("usb-serial") || subsystem == QLatin1String("usb")) {
        timing.kind = LineTiming::Kind::UsbAdapter;
        // Drivers of the usb-serial family (FTDI's among them) that hold bytes
        // back for a latency timer say so here.
        const QString latency = sysRoot + QStringLiteral("/bus/usb-serial/devices/") + name +
                                QStringLiteral("/latency_timer");
        QFile latencyFile(latency);
        if (latencyFile.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int ms = QString::fromLatin1(latencyFile.readAll()).trimmed().toInt(&ok);
            if (ok && ms >= 0) {
                timing.latencyTimerMs = ms;
                timing.latencyTimerPath = latency;
            }
        }
    } else if (!subsystem.isEmpty()) {
        // A UART of the machine (platform, pnp, pci, amba): bytes as they arrive.
        timing.kind = LineTiming::Kind::BuiltInUart;
    }
    return timing;
}

QtSerialLink::QtSerialLink(QObject *parent) : SerialLink(parent) {
    connect(&m_port, &QSerialPort::readyRead, this, &QtSerialLink::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialLink::onError);
}

QtSerialLink::~QtSerialLink() {
    m_port.disconnect(this);
    if (m_port.isOpen())
        m_port.close();
}

bool QtSerialLink::open(const QString &portName) {
    if (m_port.isOpen())
        m_port.close();
    m_error.clear();
    m_name = portName;
    // Qt locks a port under the name it is opened by. Through the device a link
    // leads to (a name under /dev/serial/by-id, a simulator's link), two programs
    // that name one device differently still keep each other out.
    const QFileInfo file(portName);
    m_port.setPortName(file.isSymLink() && file.exists() ? file.canonicalFilePath() : portName);
    m_port.setBaudRate(QSerialPort::Baud115200);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_openError = OpenError::None;
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_error = m_port.errorString();
        m_openError = m_port.error() == QSerialPort::PermissionError
                          ? (mayOpen(portName) ? OpenError::Busy : OpenError::Permission)
                      : m_port.error() == QSerialPort::DeviceNotFoundError ? OpenError::NotFound
                                                                           : OpenError::Other;
        return false;
    }
    // Pseudo-terminals refuse the modem lines; that is no reason to fail the open.
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
    // Bytes already waiting answer some earlier run's requests, never this one's.
    m_port.clear(QSerialPort::Input);
    m_port.clearError();
    m_timing = lineTimingOfDevice(portName);
    return true;
}

void QtSerialLink::close() {
    if (m_port.isOpen())
        m_port.close();
    m_timing = {};
}

bool QtSerialLink::isOpen() const { return m_port.isOpen(); }

QString QtSerialLink::portName() const { return m_name; }

bool QtSerialLink::write(const QByteArray &bytes) {
    if (!m_port.isOpen()) {
        m_error = QStringLiteral("Port %1 is not open").arg(m_name);
        return false;
    }
    const qint64 written = m_port.write(bytes);
    if (written != bytes.size()) {
        m_error = m_port.errorString();
        return false;
    }
    return true;
}

QString QtSerialLink::errorString() const { return m_error; }

void QtSerialLink::onReadyRead() {
    const QByteArray bytes = m_port.readAll();
    if (!bytes.isEmpty())
        emit received(bytes);
}

void QtSerialLink::takePending() {
    if (!m_port.isOpen())
        return;
    // What the system holds is read into the port's buffer by a look that does
    // not wait (announced by readyRead(), so onReadyRead() hands it on); with
    // nothing there the look ends in a time-out, which is no failure.
    if (!m_port.waitForReadyRead(0) && m_port.isOpen() &&
        m_port.error() == QSerialPort::TimeoutError)
        m_port.clearError();
    onReadyRead();
}

void QtSerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    // Open failures are reported by open(); here only failures of an open port
    // matter. A vanished device repeats ResourceError until closed, so close at once.
    if (error == QSerialPort::ResourceError || error == QSerialPort::WriteError ||
        error == QSerialPort::ReadError || error == QSerialPort::PermissionError) {
        m_error = m_port.errorString();
        m_port.close();
        emit errorOccurred(m_error);
    }
}

} // namespace qvd
