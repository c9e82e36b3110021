#include "firmware/firmwareloader.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace qvd {

Q_LOGGING_CATEGORY(lcFirmwareFile, "qvd.firmware.file", QtWarningMsg)

std::uint8_t firmwareCheckByte(QByteArrayView bytes) {
    std::uint8_t x = 0;
    for (const char b : bytes)
        x ^= static_cast<std::uint8_t>(b);
    return x;
}

QByteArray makeFirmwareFile(QByteArrayView firmware, QByteArrayView magic) {
    QByteArray file = magic.toByteArray() + firmware.toByteArray();
    file.append(static_cast<char>(firmwareCheckByte(file)));
    return file;
}

FirmwareLoader::FirmwareLoader(MessageSink &messages)
    : m_messages(messages), m_image(kFirmwareImageSize, '\0') {}

void FirmwareLoader::refuse(const QString &text) {
    qCDebug(lcFirmwareFile) << "refused:" << text;
    m_passed = false;
    m_messages.show(MessageSink::Kind::Error, text);
}

bool FirmwareLoader::LoadFirmwareFile(const QString &path, QByteArrayView magic) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(QStringLiteral("Cannot open %1: %2").arg(shown, file.errorString()));
        return false;
    }
    // One byte more than a firmware file may hold tells a longer file apart
    // without reading it (or anything past the image) whole.
    const QByteArray bytes = file.read(kMaxFirmwareFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        refuse(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
        return false;
    }
    const qint64 size = bytes.size() > kMaxFirmwareFileSize && file.size() > bytes.size()
                            ? file.size()
                            : bytes.size();
    if (size < kMinFirmwareFileSize || size > kMaxFirmwareFileSize) {
        refuse(QStringLiteral("%1 is not a firmware file: it is %2 bytes long, a firmware file "
                              "has %3 to %4 bytes")
                   .arg(shown)
                   .arg(size)
                   .arg(kMinFirmwareFileSize)
                   .arg(kMaxFirmwareFileSize));
        return false;
    }

    std::copy(bytes.cbegin(), bytes.cend(), m_image.begin());
    m_size = static_cast<std::uint16_t>(size);
    const QByteArrayView view(m_image.constData(), size);

    bool ok = true;
    if (view.first(magic.size()) != magic) {
        ok = false;
        m_messages.show(MessageSink::Kind::Error, kWrongFormatText);
    }
    if (firmwareCheckByte(view.first(size - 1)) != static_cast<std::uint8_t>(view.back())) {
        ok = false;
        m_messages.beep();
        m_messages.show(MessageSink::Kind::Error, kWrongCheckByteText);
    }
    qCDebug(lcFirmwareFile) << shown << size << "bytes, passed:" << ok;
    m_passed = ok;
    return ok;
}

} // namespace qvd
