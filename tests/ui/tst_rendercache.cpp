// Painting from kept renderings: what is shown is what a fresh rendering
// shows, every look is rendered once, and a control being worked is always
// painted anew.
#include "guitestmain.h"

#include "windows/panelcolour.h"
#include "board/registers.h"
#include "windows/rendercache.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

using namespace qvd;

namespace {

// A window holding one control of the kind the display group has.
struct Rig {
    explicit Rig(const QString &kind) {
        window.resize(240, 140);
        if (kind == u"figures") {
            auto *edit = new QLineEdit(QStringLiteral("123"), &window);
            QFont font = edit->font();
            font.setPixelSize(72);
            font.setBold(true);
            edit->setFont(font);
            edit->setGeometry(8, 8, 169, 105);
            control = edit;
            setText = [edit](const QString &text) { edit->setText(text); };
        } else {
            auto *combo = new QComboBox(&window);
            combo->setEditable(true);
            combo->addItems(
                {QStringLiteral("Cyfra"), QStringLiteral("-----------"), QStringLiteral("Wygaś")});
            combo->setGeometry(8, 8, 81, 21);
            control = combo;
            setText = [combo](const QString &text) {
                combo->setCurrentIndex(combo->findText(text));
            };
        }
        control->setAttribute(Qt::WA_OpaquePaintEvent);
        cache = RenderCache::install(control);
        // The focus is elsewhere, as in the main window while it polls.
        auto *button = new QPushButton(QStringLiteral("Odczyt"), &window);
        button->setGeometry(8, 115, 81, 25);
        button->setFocus();
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    // What the control shows, and what a fresh rendering of it shows.
    QImage shown() const { return control->grab().toImage(); }
    QImage renderedAnew() const {
        cache->setEnabled(false);
        const QImage image = control->grab().toImage();
        cache->setEnabled(true);
        return image;
    }

    QWidget window;
    QWidget *control = nullptr;
    std::function<void(const QString &)> setText;
    RenderCache *cache = nullptr;
    bool exposed = false;
};

} // namespace

class TestRenderCache : public QObject {
    Q_OBJECT
private slots:
    void sameAsRenderedAnew_data();
    void sameAsRenderedAnew();
    void oldestLookGoes();
    void workedControlPaintedAnew();
};

void TestRenderCache::sameAsRenderedAnew_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("otherText");
    QTest::newRow("96-pixel figures") << "figures"
                                      << "123"
                                      << "12 ";
    QTest::newRow("mode box") << "combo"
                              << "Cyfra"
                              << "Wygaś";
}

void TestRenderCache::sameAsRenderedAnew() {
    // Silver while an answer is awaited, the resting colour again when it came:
    // each look rendered once, then painted from its rendering, pixel for pixel.
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, otherText);
    Rig rig(kind);
    QVERIFY(rig.exposed);
    rig.setText(text);
    const std::uint32_t resting = systemWindowColour();

    for (int round = 0; round < 3; ++round) {
        for (const std::uint32_t colour : {kSilver, resting}) {
            setBoxColour(rig.control, colour);
            const int reused = rig.cache->reused();
            const QImage shown = rig.shown();
            QCOMPARE(rig.cache->reused() > reused, round > 0);
            QTRY_COMPARE(rig.cache->renders(), round == 0 && colour == kSilver ? 1 : 2);
            QCOMPARE(shown, rig.renderedAnew());
        }
    }
    QCOMPARE(rig.cache->renders(), 2);

    // Another text is another look: never the rendering of the old one.
    rig.setText(otherText);
    int reused = rig.cache->reused();
    QCOMPARE(rig.shown(), rig.renderedAnew());
    QCOMPARE(rig.cache->reused(), reused);
    QTRY_COMPARE(rig.cache->renders(), 3);
    rig.setText(text);
    reused = rig.cache->reused();
    QCOMPARE(rig.shown(), rig.renderedAnew());
    QVERIFY(rig.cache->reused() > reused);

    // Disabled, as the disconnected window has it.
    rig.control->setEnabled(false);
    reused = rig.cache->reused();
    QCOMPARE(rig.shown(), rig.renderedAnew());
    QCOMPARE(rig.cache->reused(), reused);
}

void TestRenderCache::oldestLookGoes() {
    Rig rig(QStringLiteral("figures"));
    QVERIFY(rig.exposed);
    auto *edit = static_cast<QLineEdit *>(rig.control);
    // Four looks are kept; a fifth pushes the first out.
    for (const char *text : {"1", "2", "3", "4", "5"}) {
        edit->setText(QLatin1String(text));
        rig.shown();
        QTRY_COMPARE(rig.cache->renders(), QByteArray(text).toInt());
    }
    edit->setText(QStringLiteral("2"));
    int reused = rig.cache->reused();
    rig.shown();
    QVERIFY(rig.cache->reused() > reused);
    edit->setText(QStringLiteral("1"));
    reused = rig.cache->reused();
    QCOMPARE(rig.shown(), rig.renderedAnew());
    QCOMPARE(rig.cache->reused(), reused);
    QTRY_COMPARE(rig.cache->renders(), 6);
}

void TestRenderCache::workedControlPaintedAnew() {
    // With the focus (a cursor, a selection) the control paints itself.
    Rig rig(QStringLiteral("figures"));
    QVERIFY(rig.exposed);
    rig.shown();
    QTRY_COMPARE(rig.cache->renders(), 1);
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.control->setFocus();
    QVERIFY(rig.control->hasFocus());
    int reused = rig.cache->reused();
    rig.shown();
    QCOMPARE(rig.cache->reused(), reused);
    rig.control->clearFocus();
    reused = rig.cache->reused();
    rig.shown();
    QVERIFY(rig.cache->reused() > reused);
}

QVD_GUI_TEST_MAIN(TestRenderCache)
#include "tst_rendercache.moc"
