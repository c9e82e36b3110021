// Loads arbitrary files as firmware: refused or accepted, never a read or a
// write outside the image.
#include "firmware/firmwareloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

using namespace qvd;

namespace {
QTemporaryDir *g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication app(*argc, *argv);
    g_dir = new QTemporaryDir; // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString path = g_dir->filePath(QStringLiteral("input.qvx"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    FirmwareLoader loader;
    const bool ok = loader.LoadFirmwareFile(path);
    if (loader.FirmwareImage().size() > kFirmwareImageSize)
        std::abort();
    // Only a well-formed file passes, and then silently; a refused one says why.
    if (ok && (size < 5 || size > 65535 || !loader.messages().isEmpty()))
        std::abort();
    if (!ok && loader.messages().isEmpty())
        std::abort();
    return 0;
}
