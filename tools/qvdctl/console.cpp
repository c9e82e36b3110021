#include "console.h"

#include <QJsonDocument>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define QVD_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define QVD_ISATTY(f) isatty(fileno(f))
#endif

namespace qvd::ctl {

Console::Console(bool json)
    : m_json(json), m_stdinTerminal(QVD_ISATTY(stdin) != 0),
      m_stderrTerminal(QVD_ISATTY(stderr) != 0), m_out(stdout), m_err(stderr), m_in(stdin) {}

void Console::result(const QString &text, const QJsonObject &object) {
    if (!m_json) {
        out(text);
        return;
    }
    QJsonObject json = object;
    if (m_counters)
        json.insert(QStringLiteral("counters"), m_counters());
    out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

void Console::out(const QString &text) {
    m_out << text;
    if (!text.endsWith(QLatin1Char('\n')))
        m_out << '\n';
    m_out.flush();
}

void Console::error(const QString &message) {
    note(QStringLiteral("qvdctl: ") + message);
}

void Console::note(const QString &line) {
    clearProgress();
    m_err << line << '\n';
    if (m_progressShown)
        m_err << m_progressLine;
    m_err.flush();
}

void Console::progress(const QString &line) {
    if (!m_stderrTerminal) {
        m_err << line << '\n';
        m_err.flush();
        return;
    }
    m_progressLine = line;
    m_progressShown = true;
    m_err << "\r\x1b[K" << line;
    m_err.flush();
}

void Console::endProgress() {
    if (!m_progressShown)
        return;
    m_progressShown = false;
    m_err << '\n';
    m_err.flush();
}

void Console::clearProgress() {
    if (m_progressShown)
        m_err << "\r\x1b[K";
}

QString Console::readLine() {
    return m_in.readLine();
}

} // namespace qvd::ctl
