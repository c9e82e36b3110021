// The window's language: Polish, the product's own, or English on request.
// The window's texts are written in Polish; English comes from a translation
// built into the program, with Qt's own for its dialogs and buttons.
#pragma once

#include <QString>
#include <QTranslator>
#include <optional>

class QSettings;

namespace qvd {

enum class Language { Polish, English };

// "pl", "en" (any case); nothing for another code.
std::optional<Language> languageFromCode(const QString &code);
QString languageCode(Language language);

// The language kept from an earlier run, Polish when none or an unknown one is.
Language keptLanguage(const QSettings &settings);
void keepLanguage(QSettings &settings, Language language);

// Installs the window's translation and Qt's own for a language on the
// application, replacing what an earlier use() installed. Polish needs no
// translation of the window's texts, only Qt's.
class WindowTranslations {
public:
    WindowTranslations() = default;
    ~WindowTranslations();
    WindowTranslations(const WindowTranslations &) = delete;
    WindowTranslations &operator=(const WindowTranslations &) = delete;

    // False when the window's translation for the language could not be
    // loaded (Qt's own missing is no failure: the system may lack them).
    bool use(Language language);
    bool qtTranslationLoaded() const { return m_qtInstalled; }

private:
    void removeAll();

    QTranslator m_window;
    QTranslator m_qt;
    bool m_windowInstalled = false;
    bool m_qtInstalled = false;
};

} // namespace qvd
