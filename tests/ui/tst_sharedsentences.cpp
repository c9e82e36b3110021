// The sentences qvdctl and the window both say in English come from one
// source: qvdctl prints the shared words, and the window's English
// translation of each Polish text is that very sentence. A shared sentence
// changed in one place and not in the other fails here.
#include "diagnosejob.h"
#include "firmwarewords.h"
#include "windows/firmwaretexts.h"
#include "windows/language.h"
#include "windows/linkadvice.h"
#include "words/filesentences.h"
#include "words/linksentences.h"

#include <QSet>
#include <QtTest>

using namespace qvd;
using words::LinkSentence;

// Registering these two types is what lets QTest carry them as data columns; addColumn and QFETCH
// both need a known metatype.
Q_DECLARE_METATYPE(qvd::LinkFigures)
Q_DECLARE_METATYPE(qvd::FirmwareMessage)

namespace {

// The same port name and board address go to the shared words, to qvdctl and to the window, so the
// three can be compared word for word.
const QString kPort = QStringLiteral("/dev/ttyUSB0");
constexpr int kAddress = 3;

// Where the window shows a shared sentence: as what the figures say, or as the next step.
enum class Part { Sentence, NextStep };

// One data row: which shared sentence is expected, the figures that should bring it out, and which
// part of the window's advice should carry it.
struct LinkRow {
    const char *name;
    LinkSentence which;
    LinkFigures figures;
    Part part;
};

// Every counter gets a fixed, distinct, non-zero value, so any figure a sentence prints shows up
// in each rendering; only the verdict changes from row to row. The counts agree with one another:
// 14 answered plus 6 timed out make the 20 exchanges.
LinkFigures figuresOf(LinkVerdict verdict) {
    LinkFigures f;
    f.verdict = verdict;
    f.exchanges = 20;
    f.answered = 14;
    f.timedOut = 6;
    f.late = 4;
    f.damaged = 3;
    f.medianAnswerMs = 12;
    f.slowestAnswerMs = 40;
    f.lateAnswerMs = 393;
    f.suggestedTimeoutMs = 600;
    f.otherAddress = 7;
    return f;
}

// PortBusy appears twice: once plain and once with holderPid set to 4242, so PortHeld is checked
// with and without a known holder. Three verdicts also have a NextStep row next to their Sentence
// row.
QList<LinkRow> linkRows() {
    LinkFigures held = figuresOf(LinkVerdict::PortBusy);
    held.holderPid = 4242;
    return {
        {"ok", LinkSentence::BoardAnswers, figuresOf(LinkVerdict::Ok), Part::Sentence},
        {"no answer", LinkSentence::NothingComesBack, figuresOf(LinkVerdict::NoAnswer),
         Part::Sentence},
        {"other address", LinkSentence::OtherAddressAnswers, figuresOf(LinkVerdict::OtherAddress),
         Part::Sentence},
        {"late answers", LinkSentence::AnswersLate, figuresOf(LinkVerdict::LateAnswers),
         Part::Sentence},
        {"damaged answers", LinkSentence::AnswersDamaged, figuresOf(LinkVerdict::DamagedAnswers),
         Part::Sentence},
        {"damaged answers: what to check", LinkSentence::CheckAgainstNoise,
         figuresOf(LinkVerdict::DamagedAnswers), Part::NextStep},
        {"answers lost", LinkSentence::AnswersLost, figuresOf(LinkVerdict::AnswersLost),
         Part::Sentence},
        {"answers lost: what to check", LinkSentence::CheckForLostAnswers,
         figuresOf(LinkVerdict::AnswersLost), Part::NextStep},
        {"port busy", LinkSentence::PortHeld, figuresOf(LinkVerdict::PortBusy), Part::Sentence},
        {"port busy, its holder known", LinkSentence::PortHeld, held, Part::Sentence},
        {"echo", LinkSentence::FramesEchoed, figuresOf(LinkVerdict::Echo), Part::Sentence},
        {"echo: what to do", LinkSentence::SwitchEchoOff, figuresOf(LinkVerdict::Echo),
         Part::NextStep},
        {"permission", LinkSentence::PortNotPermitted, figuresOf(LinkVerdict::Permission),
         Part::Sentence},
    };
}

// Chooses the field of the window's advice that the row names.
QString windowSays(const LinkAdvice &advice, Part part) {
    return part == Part::Sentence ? advice.sentence : advice.nextStep;
}

} // namespace

// QTest runs the private slots in their declared order, and runs cleanup after every test function
// and after every data row.
class TestSharedSentences : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void everyLinkSentenceIsChecked();
    void linkSentences_data();
    void linkSentences();
    void firmwareFileSentences_data();
    void firmwareFileSentences();

private:
    // The translations the window's texts go through. Tests switch them between Polish and
    // English, and cleanup puts Polish back.
    WindowTranslations m_translations;
};

// Restoring Polish after each row keeps an English switch from carrying into the next row. If the
// switch fails here, the QVERIFY fails the test that just ran.
void TestSharedSentences::cleanup() { QVERIFY(m_translations.use(Language::Polish)); }

// The QSet merges duplicates, such as the two PortHeld rows. Its size therefore reaches
// kLinkSentenceCount only when every sentence has at least one row, so a new LinkSentence added
// without a row fails here.
void TestSharedSentences::everyLinkSentenceIsChecked() {
    QSet<int> checked;
    for (const LinkRow &row : linkRows())
        checked.insert(static_cast<int>(row.which));
    QCOMPARE(checked.size(), words::kLinkSentenceCount);
}

// The sentence travels as an int, so LinkSentence needs no metatype of its own; linkSentences
// casts it back.
void TestSharedSentences::linkSentences_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<LinkFigures>("figures");
    QTest::addColumn<bool>("nextStep");
    for (const LinkRow &row : linkRows())
        QTest::newRow(row.name) << static_cast<int>(row.which) << row.figures
                                << (row.part == Part::NextStep);
}

void TestSharedSentences::linkSentences() {
    QFETCH(int, which);
    QFETCH(LinkFigures, figures);
    QFETCH(bool, nextStep);
    const Part part = nextStep ? Part::NextStep : Part::Sentence;
    // The reference text for this row, built by the shared words library from the same figures,
    // port and address.
    const QString shared =
        words::linkSentence(static_cast<LinkSentence>(which), figures, kPort, kAddress);
    // An empty reference would make the contains() check below pass trivially and could equal an
    // empty window text, so it is ruled out first.
    QVERIFY(!shared.isEmpty());
    // qvdctl says it as it is.
    QVERIFY2(ctl::diagnosisSentence(figures, kPort, kAddress).contains(shared),
             qPrintable(ctl::diagnosisSentence(figures, kPort, kAddress)));
    // The window says it in Polish...
    QVERIFY(m_translations.use(Language::Polish));
    const QString polish = windowSays(linkAdvice(figures, kPort, kAddress), part);
    // ...and in English, the same.
    QVERIFY(m_translations.use(Language::English));
    // linkAdvice is called again after the switch because its texts depend on the translation in
    // use when it is called: the same arguments give the Polish text before and the English one
    // now.
    const QString english = windowSays(linkAdvice(figures, kPort, kAddress), part);
    QCOMPARE(english, shared);
    QVERIFY(polish != english);
}

// Covers CannotOpen, CannotRead and NotRegularFile with each of the file types listed here.
void TestSharedSentences::firmwareFileSentences_data() {
    using Code = FirmwareMessage::Code;
    using FileType = FirmwareMessage::FileType;
    QTest::addColumn<FirmwareMessage>("message");
    // The file name contains a space and a dot, and the reason is a system error text; both are
    // put into every message, so the sentences must carry them unchanged.
    const QString file = QStringLiteral("/tmp/qvd 0.5.qvx");
    const QString reason = QStringLiteral("No such file or directory");
    // Builds messages that differ only in their code and file type.
    auto message = [&](Code code, FileType type) {
        FirmwareMessage m{code};
        m.file = file;
        m.reason = reason;
        m.fileType = type;
        return m;
    };
    QTest::newRow("cannot open") << message(Code::CannotOpen, FileType::Other);
    QTest::newRow("cannot read") << message(Code::CannotRead, FileType::Other);
    QTest::newRow("a directory") << message(Code::NotRegularFile, FileType::Directory);
    QTest::newRow("a FIFO") << message(Code::NotRegularFile, FileType::Fifo);
    QTest::newRow("a character device") << message(Code::NotRegularFile, FileType::CharacterDevice);
    QTest::newRow("a block device") << message(Code::NotRegularFile, FileType::BlockDevice);
    QTest::newRow("a socket") << message(Code::NotRegularFile, FileType::Socket);
    QTest::newRow("a device") << message(Code::NotRegularFile, FileType::Device);
    QTest::newRow("something else") << message(Code::NotRegularFile, FileType::Other);
}

// The shared sentence must exist for every row. qvdctl's text and the window's English text must
// equal it, and the Polish text must differ from it.
void TestSharedSentences::firmwareFileSentences() {
    QFETCH(FirmwareMessage, message);
    const std::optional<QString> shared = words::firmwareFileSentence(message);
    QVERIFY(shared);
    // Unlike a link sentence, which qvdctl places inside a longer diagnosis, qvdctl's firmware
    // message is the whole shared sentence, so it is compared for equality.
    QCOMPARE(ctl::firmwareMessageText(message), *shared);
    QVERIFY(m_translations.use(Language::Polish));
    const QString polish = firmwareMessageText(message);
    QVERIFY(m_translations.use(Language::English));
    QCOMPARE(firmwareMessageText(message), *shared);
    QVERIFY(polish != *shared);
}

// A QCoreApplication is enough: the test builds texts only and shows no widgets.
QTEST_GUILESS_MAIN(TestSharedSentences)
#include "tst_sharedsentences.moc"
