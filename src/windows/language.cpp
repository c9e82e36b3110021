/*
 * Keeps the window's language in the settings and installs the matching translators on the
 * application. keptLanguage and keepLanguage read and write one settings key as a code, and
 * WindowTranslations owns the two translators it installs.
 */
#include "windows/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>

namespace qvd {

namespace {
const QString kLanguageKey = QStringLiteral("window/language");
} // namespace

std::optional<Language> languageFromCode(const QString &code) {
    // Surrounding spaces and case are ignored, so " EN " gives English.
    const QString lower = code.trimmed().toLower();
    if (lower == QLatin1String("pl"))
        return Language::Polish;
    if (lower == QLatin1String("en"))
        return Language::English;
    return std::nullopt;
}

QString languageCode(Language language) {
    return language == Language::English ? QStringLiteral("en") : QStringLiteral("pl");
}

Language keptLanguage(const QSettings &settings) {
    // A missing key reads as an empty string, which matches no code and so gives Polish.
    return languageFromCode(settings.value(kLanguageKey).toString()).value_or(Language::Polish);
}

void keepLanguage(QSettings &settings, Language language) {
    settings.setValue(kLanguageKey, languageCode(language));
}

// Removing on destruction keeps the application from holding translators that no longer exist.
WindowTranslations::~WindowTranslations() { removeAll(); }

void WindowTranslations::removeAll() {
    if (m_windowInstalled)
        QCoreApplication::removeTranslator(&m_window);
    if (m_qtInstalled)
        QCoreApplication::removeTranslator(&m_qt);
    m_windowInstalled = false;
    m_qtInstalled = false;
}

bool WindowTranslations::use(Language language) {
    // Removing first makes each use() replace the previous one rather than stack on it.
    removeAll();
    const QString code = languageCode(language);
    // A failed load of Qt's own translation is ignored, and the window's translation is still
    // tried.
    if (m_qt.load(QStringLiteral("qtbase_") + code,
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qtInstalled = QCoreApplication::installTranslator(&m_qt);
    if (language == Language::Polish)
        return true;
    // When this fails, Qt's translation may still be installed even though use() returns false.
    if (!m_window.load(QStringLiteral(":/i18n/qvd-service_") + code))
        return false;
    m_windowInstalled = QCoreApplication::installTranslator(&m_window);
    return m_windowInstalled;
}

} // namespace qvd
