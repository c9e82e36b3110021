/*
 * Fake link behaviour: a failure armed by failNextOpen spoils one open only, accepted writes pile
 * up in `written` in order, and bytes held back by arrive() reach listeners together in one
 * received event.
 */
#include "fakeseriallink.h"

#include <utility>

namespace qvd {

bool FakeSerialLink::open(const QString &portName) {
    m_name = portName;
    m_lastOpenError = OpenError::None;
    if (!m_openError.isEmpty()) {
        m_error = m_openError;
        m_lastOpenError = m_openErrorKind;
        // Cleared so that only the next open fails.
        m_openError.clear();
        return false;
    }
    ++openCount;
    m_open = true;
    return true;
}

bool FakeSerialLink::write(const QByteArray &bytes) {
    if (!m_open) {
        m_error = QStringLiteral("Port %1 is not open").arg(m_name);
        return false;
    }
    if (!m_writeError.isEmpty()) {
        m_error = m_writeError;
        return false;
    }
    written.append(bytes);
    return true;
}

void FakeSerialLink::deliver() {
    if (m_arrived.isEmpty() || !m_open)
        return;
    // The buffer is emptied before the emit, so a nested deliver() finds nothing.
    emit received(std::exchange(m_arrived, {}));
}

void FakeSerialLink::vanish(const QString &message) {
    m_open = false;
    m_error = message;
    emit errorOccurred(message);
}

} // namespace qvd
