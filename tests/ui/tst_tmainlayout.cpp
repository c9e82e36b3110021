// The windows' layouts with the fonts of this system, in both languages: every
// caption and every value a box can hold fits its control, and the windows have
// the sizes they were drawn for.
#include "guitestmain.h"
#include "recordingmessagesink.h"

#include "fakeclock.h"
#include "fakeseriallink.h"
#include "windows/messagesink.h"
#include "fakeportsource.h"
#include "windows/tfadres.h"
#include "windows/busdialog.h"
#include "windows/fboot.h"
#include "windows/language.h"
#include "windows/linkdialog.h"
#include "windows/tformjakiecom.h"
#include "windows/tmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <functional>
#include <QTest>

using namespace qvd;

// A fresh main window is built on fake port, port-list, message and clock objects before each test
// function and destroyed after it, and every test runs once per language row set up in
// initTestCase_data.
class TestTMainLayout : public QObject {
    Q_OBJECT
private slots:
    // A global data table makes QtTest run every test function once per row, and init reads the
    // current row with QFETCH_GLOBAL.
    void initTestCase_data();
    void init();
    void cleanup();
    void captionsFit();
    void clientArea();
    void portListWindow();
    void traceShown();
    void addressDialog();
    void firmwareWindow_data();
    void firmwareWindow();
    void linkDetails();
    void busDialog();

private:
    // Returns one readable message per text that does not fit; an empty list means every checked
    // text fits.
    QStringList clipped(QWidget *root) const;
    // Static because it needs only the label itself.
    static int textWidth(const QLabel &label);
    // Clicks `button` of the main window, which opens a modal window, and runs
    // `inside` on that window. Returns false when none came up.
    bool withModal(const QString &button, const std::function<void(QDialog *)> &inside);

    // The four fakes are handed to TMain by reference in init, and cleanup destroys the window
    // after each test, so the window never outlives them.
    FakeSerialLink m_port;
    FakePortSource m_ports;
    RecordingMessageSink m_messages;
    FakeClock m_clock;
    // Created in init and reset in cleanup, so each test starts from a newly built window.
    std::unique_ptr<TMain> m_window;
    // Must have taken the row's language before the window is constructed in init.
    WindowTranslations m_translations;
};

// Every test runs in the window's two languages.
void TestTMainLayout::initTestCase_data() {
    QTest::addColumn<Language>("language");
    // The row names "pl" and "en" appear in QtTest's output beside each test name.
    QTest::newRow("pl") << Language::Polish;
    QTest::newRow("en") << Language::English;
}

void TestTMainLayout::init() {
    // Reads the language of the global row that the current run belongs to.
    QFETCH_GLOBAL(Language, language);
    // Installed before the window below is built, so the window is built with this language in
    // force; a failure here stops the test before any window exists.
    QVERIFY(m_translations.use(language));
    // One port, its name paired with a system device name.
    m_ports.set({QStringLiteral("COM1")}, {QStringLiteral("\\Device\\Serial0")});
    // Built after the translation, taking the four fakes by reference.
    m_window = std::make_unique<TMain>(m_port, m_ports, m_messages, m_clock);
}

// Destroying the window here means no window, dialog or modal state carries over into the next
// test or language row.
void TestTMainLayout::cleanup() { m_window.reset(); }

// The widest text each number box holds: three figures.
const QStringList kThreeFigureBoxes{"EditAdr", "EditOdkurzacz", "EditDozownik", "ACP",
                                    "TKR",     "BIL",           "EditAdres",    "EditNAdres"};

// Widgets whose text is wider or higher than the room their control gives it.
QStringList TestTMainLayout::clipped(QWidget *root) const {
    QStringList out;
    // Appends only when the need exceeds the room, so a need equal to the room fits: 50 px of text
    // in a 50 px box is not reported.
    const auto report = [&out](QWidget *w, const QString &text, int need, int room) {
        if (need > room)
            out.append(QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                           .arg(w->objectName(), text)
                           .arg(need)
                           .arg(room));
    };
    // findChildren searches recursively, so widgets nested in groups are checked too.
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Widgets hidden relative to the root, such as those in a hidden panel, are skipped.
        if (!w->isVisibleTo(root))
            continue;
        // The widget's own font metrics, since a child may use a different font from the root.
        const QFontMetrics fm = w->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // Empty labels and the one named LinkStatus are never checked.
            if (label->text().isEmpty() || label->objectName() == QLatin1String("LinkStatus"))
                continue;
            // A label that wraps needs the height of its lines at its width.
            if (label->wordWrap()) {
                // A wrapping label is compared by height only: what it needs for its text at its
                // current width against its actual height.
                report(w, label->text(), label->heightForWidth(label->width()), label->height());
                continue;
            }
            // The room is the contents rectangle, which excludes the frame and margins.
            report(w, label->text(), textWidth(*label), label->contentsRect().width());
            // Room for one line's height; a plain label with several lines is measured here
            // against a single line.
            report(w, label->text(), fm.ascent() + fm.descent(), label->contentsRect().height());
            // What the label asks for, its frame included; a framed panel may
            // give up its margin.
            if (label->frameShape() == QFrame::NoFrame)
                report(w, label->text(), label->sizeHint().width(), label->width());
            // Inside the window.
            const QRect inRoot(label->mapTo(root, QPoint(0, 0)), label->size());
            // right() is inclusive, so right() + 1 is the first pixel past the label: a label at x
            // 600 that is 120 px wide gives 720, reported in a 713 px window.
            report(w, label->text(), inRoot.right() + 1, root->width());
        } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
            // A check box needs its indicator, the gap after it, and then the text.
            const int indicator =
                w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
            report(w, check->text(), indicator + fm.horizontalAdvance(check->text()), w->width());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            // The bevel and focus frame take two pixels on each side.
            report(w, button->text(), fm.horizontalAdvance(button->text()) + 4, w->width());
            // The bevel takes two pixels at the top and bottom too, hence height minus 4.
            report(w, button->text(), fm.ascent() + fm.descent(), w->height() - 4);
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            // Untitled groups are skipped; a title needs its text width plus 16 px.
            if (!group->title().isEmpty())
                report(w, group->title(), fm.horizontalAdvance(group->title()) + 16, w->width());
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // Only the boxes named in kThreeFigureBoxes are checked; every other line edit is
            // ignored.
            if (!kThreeFigureBoxes.contains(edit->objectName()))
                continue;
            // Frame and text margins take four pixels on each side.
            const QString widest = QStringLiteral("888");
            // The box must hold three figures, measured as "888", plus 8 px for both sides' frame
            // and margins.
            report(w, widest, fm.horizontalAdvance(widest) + 8, w->width());
            // One line's height plus 4 px.
            report(w, widest, fm.ascent() + fm.descent() + 4, w->height());
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // Its items are the system's port names, so no fixed width can be asked of it.
            if (combo->objectName() == QLatin1String("ComCombo")) // the system's port names
                continue;
            // The option carries the combo's state and whether it is editable, so the style sizes
            // the frame and arrow as this combo draws them.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            // Every item must fit by itself, not only the one currently shown.
            for (int i = 0; i < combo->count(); ++i) {
                const QString item = combo->itemText(i);
                const QSize need =
                    w->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                 QSize(fm.horizontalAdvance(item), fm.height()), w);
                report(w, item, need.width(), w->width());
            }
        }
    }
    return out;
}

// The width of a label's text as it draws it: its longest line, or its rich
// text laid out.
int TestTMainLayout::textWidth(const QLabel &label) {
    // AutoText counts as rich only when Qt::mightBeRichText guesses so, mirroring how QLabel
    // chooses its format.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (rich) {
        // The HTML is laid out in the label's font with no document margin, so only the text's own
        // width counts; idealWidth is fractional and is rounded up.
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setDocumentMargin(0);
        document.setHtml(label.text());
        return qCeil(document.idealWidth());
    }
    int widest = 0;
    // Plain text takes its widest line: for "ab\nabcd" the advance of "abcd".
    for (const QString &line : label.text().split(QLatin1Char('\n')))
        widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
    return widest;
}

// Opening a modal window blocks inside the click, so the work is queued first as a zero-delay
// timer that fires within the modal window's own event loop.
bool TestTMainLayout::withModal(const QString &button,
                                const std::function<void(QDialog *)> &inside) {
    bool ran = false;
    // The window is the timer's context, so the timer is dropped if the window is destroyed first.
    QTimer::singleShot(0, m_window.get(), [&] {
        // When the timer fires during the modal loop, the active modal widget is the window just
        // opened; otherwise nothing is found and ran stays false.
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // inside runs only once the window is exposed on screen.
        ran = QTest::qWaitForWindowExposed(dialog);
        if (ran)
            inside(dialog);
        // Rejected whether or not it was exposed, which ends its loop and lets mouseClick return.
        dialog->reject();
    });
    // The timer was set before this click, so it is pending when the modal loop starts.
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    return ran;
}

void TestTMainLayout::captionsFit() {
    // Shown and exposed first, because layouts give widgets their final sizes only once the window
    // is shown.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QStringList problems = clipped(m_window.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));

    // Four figures (1023, the largest number) fit the display box without scrolling.
    auto *digits = m_window->findChild<QLineEdit *>(QStringLiteral("EditCyfra"));
    // The same three-figure check as kThreeFigureBoxes, applied to the display box.
    QVERIFY(digits->fontMetrics().horizontalAdvance(QStringLiteral("888")) + 8 <= digits->width());
    // Measured with the actual digits rather than "888".
    const int fourFigures = digits->fontMetrics().horizontalAdvance(QStringLiteral("1023"));
    QVERIFY2(fourFigures + 8 <= digits->width(),
             qPrintable(QStringLiteral("1023 needs %1 px").arg(fourFigures + 8)));
    // The display box keeps a large bold font in both languages.
    QVERIFY(digits->font().bold());
    QVERIFY(digits->font().pixelSize() >= 48);

    // The connection indicator holds both of its texts.
    auto *logon = m_window->findChild<QLineEdit *>(QStringLiteral("Edit_logon"));
    // Both texts are the literal Polish words, checked in either language.
    for (const QString &text : {QStringLiteral("POŁĄCZONY"), QStringLiteral("ROZŁĄCZONY")}) {
        // Plus 8 px for the frame and text margins, as for the number boxes.
        const int need = logon->fontMetrics().horizontalAdvance(text) + 8;
        QVERIFY2(need <= logon->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px").arg(text).arg(need)));
    }
}

void TestTMainLayout::clientArea() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QWidget *client = m_window->centralWidget();
    // The client area has fixed dimensions; the window's height adds only the status bar, so
    // nothing else may take height or width.
    QCOMPARE(client->size(), QSize(713, 361));
    const int statusHeight = m_window->statusBar()->height();
    QCOMPARE(m_window->size(), QSize(713, 361 + statusHeight));
    QFETCH_GLOBAL(Language, language);
    // The title depends on the language row.
    QCOMPARE(m_window->windowTitle(), language == Language::Polish
                                          ? QStringLiteral("Klarvo Wyswietlacz v 0.4beta")
                                          : QStringLiteral("Klarvo QVD Display v 0.4beta"));

    // Every group lies inside the client area.
    for (QGroupBox *group : client->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly)) {
        // The group named Grouptrm is excluded from the check.
        if (group->objectName() == QLatin1String("Grouptrm"))
            continue;
        // Only direct children are taken, because group geometry is relative to its parent and the
        // client rectangle is in the client's own coordinates.
        QVERIFY2(client->rect().contains(group->geometry()), qPrintable(group->objectName()));
    }
}

void TestTMainLayout::portListWindow() {
    // The port-list window is opened on its own, without showing the main window.
    TFormJakieCOM &form = m_window->FormJakieCOM();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(281, 202));
    // Compared with a runtime translation, so the row's language decides the expected text.
    QCOMPARE(form.windowTitle(), QCoreApplication::translate("TFormJakieCOM", "Porty COM"));
    const QStringList problems = clipped(&form);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

void TestTMainLayout::traceShown() {
    // Placed before showing, as the application does.
    m_window->placeOnScreen();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Connect first, then the BoxSerwis check box, which shows the trace and widens the client
    // from 713 to 1081 px.
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    QTest::mouseClick(m_window->findChild<QCheckBox *>(QStringLiteral("BoxSerwis")),
                      Qt::LeftButton);
    QCOMPARE(m_window->centralWidget()->size(), QSize(1081, 361));
    // Showing the trace moves the window as far as it must to be on the screen.
    const QRect available = m_window->screen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    QVERIFY2(frame.left() >= available.left() && frame.top() >= available.top(),
             qPrintable(QStringLiteral("frame at %1, %2").arg(frame.left()).arg(frame.top())));
    // A frame that fits must end inside the screen; one wider than the screen must at least start
    // at its left edge.
    if (frame.width() <= available.width())
        QVERIFY(frame.right() <= available.right());
    else
        QCOMPARE(frame.left(), available.left());
    const QStringList problems = clipped(m_window.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

void TestTMainLayout::addressDialog() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Connects before the dialog button is clicked.
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    QStringList problems;
    // A failed check inside the lambda leaves only the lambda; the failure is still recorded and
    // the dialog is still rejected.
    QVERIFY(withModal(QStringLiteral("Button4"), [&](QDialog *dialog) {
        QVERIFY(qobject_cast<TFAdres *>(dialog));
        QCOMPARE(dialog->size(), QSize(144, 128));
        // Collected here and checked after withModal, once the dialog has been closed.
        problems = clipped(dialog);
        // The dialog must take the main window's font.
        QCOMPARE(dialog->font(), m_window->font());
    }));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

void TestTMainLayout::firmwareWindow_data() {
    // An empty path checks the window as it opens; otherwise the path comes back from the file
    // chooser.
    QTest::addColumn<QString>("path"); // chosen with "Plik"; empty: none
    QTest::newRow("at opening") << QString();
    // A long path with spaces and non-ASCII letters that the label cannot show whole.
    QTest::newRow("a long path") << QStringLiteral(
        "/home/serwis/Pobrane/oprogramowanie wyświetlacza QVD/wersja 0.05 z "
        "poprawkami/qvd-0.05.qvx");
}

void TestTMainLayout::firmwareWindow() {
    QFETCH(QString, path);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    QStringList problems;
    QVERIFY(withModal(QStringLiteral("ButtonFirmware"), [&](QDialog *dialog) {
        auto *fboot = qobject_cast<TFboot *>(dialog);
        QVERIFY(fboot);
        QCOMPARE(fboot->size(), QSize(223, 166));
        if (!path.isEmpty()) {
            // Replaces the file dialog with a lambda returning the row's path, so no real dialog
            // opens.
            fboot->setFileChooser([&path] { return path; });
            QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonPlik")),
                              Qt::LeftButton);
            // The whole path is at hand.
            QCOMPARE(fboot->findChild<QLabel *>(QStringLiteral("LabelNazwaPliku"))->toolTip(),
                     path);
        }
        problems = clipped(fboot);
    }));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

void TestTMainLayout::linkDetails() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    // Not modal, so it is opened directly and fetched by reference rather than through withModal.
    m_window->showLinkDetails();
    LinkDialog &details = m_window->linkDialog();
    QVERIFY(QTest::qWaitForWindowExposed(&details));
    const QStringList problems = clipped(&details);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

void TestTMainLayout::busDialog() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("ButtonMagistrala")),
                      Qt::LeftButton);
    // Found as a child of the main window after the click, without a modal loop.
    auto *bus = m_window->findChild<BusDialog *>();
    QVERIFY(bus);
    QVERIFY(QTest::qWaitForWindowExposed(bus));
    // The bus dialog must take the main window's font, as the address dialog does.
    QCOMPARE(bus->font(), m_window->font());
    const QStringList problems = clipped(bus);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

QVD_GUI_TEST_MAIN(TestTMainLayout)
#include "tst_tmainlayout.moc"
