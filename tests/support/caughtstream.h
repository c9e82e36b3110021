// Catches what an in-process run of a program writes on its standard streams.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

namespace qvd {

// What an in-process run writes on one standard stream (STDOUT_FILENO or
// STDERR_FILENO), caught in a file from construction to text(). Nothing may be
// asserted meanwhile: the test's own output would be caught too.
class CaughtStream {
public:
    explicit CaughtStream(int fd) : m_fd(fd) {
        if (!m_file.open())
            return;
        std::fflush(nullptr);
        m_saved = ::dup(fd);
        if (m_saved >= 0 && ::dup2(m_file.handle(), fd) < 0) {
            ::close(m_saved);
            m_saved = -1;
        }
    }
    ~CaughtStream() { release(); }
    CaughtStream(const CaughtStream &) = delete;
    CaughtStream &operator=(const CaughtStream &) = delete;

    bool caught() const { return m_saved >= 0 || m_released; }
    // Gives the stream back and returns what was written to it.
    QString text() {
        release();
        QFile written(m_file.fileName());
        if (!written.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(written.readAll());
    }

private:
    void release() {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
        m_released = true;
    }

    int m_fd;
    QTemporaryFile m_file;
    int m_saved = -1;
    bool m_released = false;
};

} // namespace qvd
