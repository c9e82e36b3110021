// The main window's layout with the fonts of this system: every caption fits
// its control, and the window has the size it was drawn for.
#include "guitestmain.h"
#include "recordingmessagesink.h"

#include "link/clock.h"
#include "link/fakeseriallink.h"
#include "link/messagesink.h"
#include "ui/fakeportsource.h"
#include "ui/tformjakiecom.h"
#include "ui/tmain.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

using namespace qvd;

class TestTMainLayout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void captionsFit();
    void clientArea();
    void portListWindow();

private:
    QStringList clipped(QWidget *root) const;

    FakeSerialLink m_port;
    FakePortSource m_ports;
    RecordingMessageSink m_messages;
    FakeClock m_clock;
    std::unique_ptr<TMain> m_window;
};

void TestTMainLayout::init() {
    m_ports.set({QStringLiteral("COM1")}, {QStringLiteral("\\Device\\Serial0")});
    m_window = std::make_unique<TMain>(m_port, m_ports, m_messages, m_clock);
}

void TestTMainLayout::cleanup() { m_window.reset(); }

// Widgets whose text is wider than the room their control gives it.
QStringList TestTMainLayout::clipped(QWidget *root) const {
    QStringList out;
    const auto report = [&out](QWidget *w, const QString &text, int need, int room) {
        if (need > room)
            out.append(QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                           .arg(w->objectName(), text)
                           .arg(need)
                           .arg(room));
    };
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const QFontMetrics fm = w->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || label->objectName() == QLatin1String("LinkStatus"))
                continue;
            report(w, label->text(), fm.horizontalAdvance(label->text()),
                   label->contentsRect().width());
            report(w, label->text(), fm.ascent() + fm.descent(), label->contentsRect().height());
        } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
            const int indicator = w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                                  w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
            report(w, check->text(), indicator + fm.horizontalAdvance(check->text()), w->width());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            // The bevel and focus frame take two pixels on each side.
            report(w, button->text(), fm.horizontalAdvance(button->text()) + 4, w->width());
            report(w, button->text(), fm.ascent() + fm.descent(), w->height() - 4);
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            if (!group->title().isEmpty())
                report(w, group->title(), fm.horizontalAdvance(group->title()) + 16, w->width());
        }
    }
    return out;
}

void TestTMainLayout::captionsFit() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QStringList problems = clipped(m_window.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));

    // Three figures fit the display box without scrolling.
    auto *digits = m_window->findChild<QLineEdit *>(QStringLiteral("EditCyfra"));
    QVERIFY(digits->fontMetrics().horizontalAdvance(QStringLiteral("888")) + 8 <= digits->width());
    QVERIFY(digits->font().bold());
    QVERIFY(digits->font().pixelSize() >= 48);

    // The connection indicator holds both of its texts.
    auto *logon = m_window->findChild<QLineEdit *>(QStringLiteral("Edit_logon"));
    for (const QString &text : {QStringLiteral("POŁĄCZONY"), QStringLiteral("ROZŁĄCZONY")}) {
        const int need = logon->fontMetrics().horizontalAdvance(text) + 8;
        QVERIFY2(need <= logon->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px").arg(text).arg(need)));
    }
}

void TestTMainLayout::clientArea() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QWidget *client = m_window->centralWidget();
    QCOMPARE(client->size(), QSize(713, 361));
    const int statusHeight = m_window->statusBar()->height();
    QCOMPARE(m_window->size(), QSize(713, 361 + statusHeight));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Klarvo Wyswietlacz v 0.4beta"));

    // Every group lies inside the client area.
    for (QGroupBox *group : client->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly)) {
        if (group->objectName() == QLatin1String("Grouptrm"))
            continue;
        QVERIFY2(client->rect().contains(group->geometry()), qPrintable(group->objectName()));
    }
}

void TestTMainLayout::portListWindow() {
    TFormJakieCOM &form = m_window->FormJakieCOM();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(281, 202));
    QCOMPARE(form.windowTitle(), QStringLiteral("Porty COM"));
    const QStringList problems = clipped(&form);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

QVD_GUI_TEST_MAIN(TestTMainLayout)
#include "tst_tmainlayout.moc"
