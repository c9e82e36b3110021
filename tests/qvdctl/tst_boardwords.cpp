// qvdctl's words for the board's values: one English word printed for each
// value, every other name of it (Polish, the window's, the old words)
// understood, and the shell completion offering the printed words.
#include "boardwords.h"
#include "commandline.h"

#include <QProcess>
#include <QSet>
#include <QTest>

using namespace qvd;
using namespace qvd::ctl;

namespace {

// Maps a data row's kind to one of the five word tables. Any other kind stops the whole run
// through qFatal, so a misspelt kind in a row fails loudly instead of being checked against some
// unrelated table.
const ValueWords &table(const QString &kind) {
    if (kind == u"mode")
        return operatingModeWords();
    if (kind == u"digit")
        return digitModeWords();
    if (kind == u"led")
        return ledWords();
    if (kind == u"switch")
        return switchWords();
    if (kind == u"pulse")
        return pulseWords();
    qFatal("no word table %s", qPrintable(kind));
}

// Takes the first word of each value's list, in value order, so the list's position equals the
// value. This is the same word the printed() rows expect the word functions to return, and the
// completion and help tests compare against it.
QStringList printedWords(const QString &kind) {
    QStringList words;
    for (const QStringList &value : table(kind))
        words << value.first();
    return words;
}

} // namespace

// Every test is data-driven: QtTest calls each _data slot to build a table of rows, then runs the
// slot of the same name once per row with QFETCH reading the row's columns.
class TestBoardWords : public QObject {
    Q_OBJECT
private slots:
    void printed_data();
    void printed();
    void accepted_data();
    void accepted();
    void everyWordNamesOneValue_data();
    void everyWordNamesOneValue();
    void completionOffersThePrintedWords_data();
    void completionOffersThePrintedWords();
    void helpNamesThePrintedWords_data();
    void helpNamesThePrintedWords();
};

// Each row pairs what a word function returns with the word expected. The out-of-range cases,
// OperatingMode::Unknown and LedLight::Unchanged, both print "unknown".
void TestBoardWords::printed_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("mode modbus") << modeWord(OperatingMode::Modbus) << "modbus";
    QTest::newRow("mode vacuum") << modeWord(OperatingMode::Vacuum) << "vacuum";
    QTest::newRow("mode dispenser") << modeWord(OperatingMode::Dispenser) << "dispenser";
    QTest::newRow("mode byte 3 or more") << modeWord(OperatingMode::Unknown) << "unknown";
    QTest::newRow("digit figure") << digitModeWord(DigitMode::Figure) << "figure";
    QTest::newRow("digit dash") << digitModeWord(DigitMode::Dash) << "dash";
    QTest::newRow("digit blank") << digitModeWord(DigitMode::Blank) << "blank";
    QTest::newRow("digit raw") << digitModeWord(DigitMode::Raw) << "raw";
    QTest::newRow("led off") << ledWord(LedLight::Off) << "off";
    QTest::newRow("led green") << ledWord(LedLight::Green) << "green";
    QTest::newRow("led red") << ledWord(LedLight::Red) << "red";
    QTest::newRow("led field of 3") << ledWord(LedLight::Unchanged) << "unknown";
    QTest::newRow("switch off") << switchWord(false) << "off";
    QTest::newRow("switch on") << switchWord(true) << "on";
}

// The printed word is the first of its value's words, so that what is printed
// is also understood.
void TestBoardWords::printed() {
    QFETCH(QString, word);
    QFETCH(QString, expected);
    QCOMPARE(word, expected);
}

// A value of -1 marks text that must be refused; accepted() maps a refusal to -1 through value_or,
// so one int column covers both outcomes.
void TestBoardWords::accepted_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: refused

    const auto row = [](const char *name, const char *kind, const QString &text, int value) {
        QTest::newRow(name) << QString::fromLatin1(kind) << text << value;
    };
    // Operating modes: the window's items, in either language.
    row("mode modbus", "mode", "modbus", 0);
    row("mode Mod Bus", "mode", "Mod Bus", 0);
    row("mode odkurzacz", "mode", "Odkurzacz", 1);
    row("mode vacuum upper case", "mode", "VACUUM", 1);
    row("mode dozownik", "mode", "dozownik", 2);
    // A bare number is read as the value's index, in decimal or with a 0x prefix: "2" gives 2 and
    // "0x1" gives 1.
    row("mode index", "mode", "2", 2);
    row("mode index in hex", "mode", "0x1", 1);
    // The mode table has values 0 to 2 only, so index 3 is refused. A word from another table,
    // such as "figure", is refused as well.
    row("mode index 3", "mode", "3", -1);
    row("mode a digit word", "mode", "figure", -1);
    // Digit modes: the printed words, the window's Polish and English items,
    // the old words.
    row("digit figure", "digit", "figure", 0);
    row("digit cyfra", "digit", "Cyfra", 0);
    row("digit Digit", "digit", "Digit", 0);
    row("digit dash", "digit", "dash", 1);
    row("digit kreska", "digit", "kreska", 1);
    row("digit dashes", "digit", "-----------", 1);
    row("digit blank", "digit", "blank", 2);
    // Both the letter with its diacritic and the plain-ASCII spelling are accepted, in either
    // case; the upper-case row checks that the case folding also covers non-ASCII letters.
    row("digit wygaś", "digit", QStringLiteral("Wyga\u015b"), 2);
    row("digit wygas", "digit", "wygas", 2);
    row("digit WYGAŚ", "digit", QStringLiteral("WYGA\u015a"), 2);
    row("digit raw", "digit", "raw", 3);
    row("digit 0-9", "digit", "0-9", 3);
    row("digit index", "digit", "3", 3);
    // Blanks around a word are ignored. An empty text, a negative number and a word's prefix such
    // as "fig" are all refused, so there is no prefix matching.
    row("digit blanks around", "digit", " blank ", 2);
    row("digit index 4", "digit", "4", -1);
    row("digit negative", "digit", "-1", -1);
    row("digit empty", "digit", "", -1);
    row("digit half a word", "digit", "fig", -1);
    // LEDs: the printed words, the panel colours, Polish.
    row("led off", "led", "off", 0);
    row("led grey", "led", "grey", 0);
    row("led gray", "led", "Gray", 0);
    row("led szara", "led", "szara", 0);
    row("led wyłączona", "led", QStringLiteral("wy\u0142\u0105czona"), 0);
    row("led wylaczona", "led", "wylaczona", 0);
    row("led green", "led", "green", 1);
    row("led lime", "led", "lime", 1);
    row("led zielona", "led", "zielona", 1);
    row("led red", "led", "RED", 2);
    row("led czerwona", "led", "czerwona", 2);
    row("led index", "led", "2", 2);
    // The LED table has no entry for field 3 and none for "unknown", even though ledWord prints
    // "unknown" for LedLight::Unchanged, so that word cannot be sent back.
    row("led field 3 is never written", "led", "3", -1);
    row("led unknown is never written", "led", "unknown", -1);
    row("led on is no colour", "led", "on", -1);
    // Outputs.
    row("switch off", "switch", "off", 0);
    row("switch wył", "switch", QStringLiteral("wy\u0142"), 0);
    row("switch wyłączone", "switch", QStringLiteral("Wy\u0142\u0105czone"), 0);
    row("switch wylaczone", "switch", "wylaczone", 0);
    row("switch on", "switch", "on", 1);
    row("switch wł", "switch", QStringLiteral("w\u0142"), 1);
    row("switch włączone", "switch", QStringLiteral("w\u0142\u0105czone"), 1);
    row("switch index", "switch", "1", 1);
    row("switch index 2", "switch", "2", -1);
    row("switch green is no state", "switch", "green", -1);
    // Pulses.
    row("pulse vacuum", "pulse", "vacuum", 0);
    row("pulse odkurzacz", "pulse", "odkurzacz", 0);
    row("pulse dispenser", "pulse", "Dispenser", 1);
    row("pulse dozownik", "pulse", "DOZOWNIK", 1);
    row("pulse modbus", "pulse", "modbus", -1);
}

void TestBoardWords::accepted() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, value);
    // valueOfWord searches the whole table and returns std::nullopt when no value's words match.
    const std::optional<int> found = valueOfWord(table(kind), text);
    QCOMPARE(found.value_or(-1), value);
}

// One row per table, with the same five kinds that table() knows.
void TestBoardWords::everyWordNamesOneValue_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"mode", "digit", "led", "switch", "pulse"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Every word of a table, in its own case and upper case, reads back as its own
// value: no word is given to two values, and none is shadowed by a number.
void TestBoardWords::everyWordNamesOneValue() {
    QFETCH(QString, kind);
    const ValueWords &words = table(kind);
    QVERIFY(!words.isEmpty());
    // The index into the table is the value each word must read back as. A word listed under two
    // values would read back as only one of them and fail for the other; the upper-case pass
    // checks that matching ignores case.
    for (qsizetype value = 0; value < words.size(); ++value) {
        QVERIFY(!words[value].isEmpty());
        for (const QString &word : words[value]) {
            QCOMPARE(valueOfWord(words, word).value_or(-1), value);
            QCOMPARE(valueOfWord(words, word.toUpper()).value_or(-1), value);
        }
    }
}

// before is the part of the last word already typed. For --modes the digits are separated by
// commas, so the offered completions carry that prefix; for "blank," the offered words are
// "blank,figure", "blank,dash" and so on.
void TestBoardWords::completionOffersThePrintedWords_data() {
    QTest::addColumn<QStringList>("line"); // the words typed, the last one being completed
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("before"); // what the offered words follow in the last word

    QTest::newRow("display --modes")
        << QStringList{"qvdctl", "display", "5", "--modes", ""} << "digit"
        << "";
    QTest::newRow("display --modes, the second digit")
        << QStringList{"qvdctl", "display", "5", "--modes", "blank,"} << "digit"
        << "blank,";
    QTest::newRow("display --modes, the third digit")
        << QStringList{"qvdctl", "--port", "/tmp/x", "display", "5", "--modes", "raw,dash,"}
        << "digit"
        << "raw,dash,";
    QTest::newRow("leds, first") << QStringList{"qvdctl", "leds", ""} << "led"
                                 << "";
    // Seven LED words are already typed and the eighth is being completed, so the script must
    // still offer LED words at that position.
    QTest::newRow("leds, eighth") << QStringList{"qvdctl", "leds", "off", "off", "off",
                                                 "off",    "off",  "off", "off", ""}
                                  << "led"
                                  << "";
    QTest::newRow("outputs") << QStringList{"qvdctl", "outputs", ""} << "switch"
                             << "";
    // The global option -p with its value comes before the command, and the script must skip both
    // to find "outputs"; one state is typed and the second is being completed.
    QTest::newRow("outputs, PK2") << QStringList{"qvdctl", "-p", "/tmp/x", "outputs", "on", ""}
                                  << "switch"
                                  << "";
    QTest::newRow("pulse") << QStringList{"qvdctl", "pulse", ""} << "pulse"
                           << "";
    QTest::newRow("mode") << QStringList{"qvdctl", "mode", ""} << "mode"
                          << "";
}

// The completion script of the package, run by bash with the few functions of
// bash-completion it calls standing in.
void TestBoardWords::completionOffersThePrintedWords() {
    QFETCH(QStringList, line);
    QFETCH(QString, kind);
    QFETCH(QString, before);

    // The stubbed _init_completion fills words, cword, cur and prev from COMP_WORDS. _filedir and
    // compopt do nothing. The script sources $1 (exit 9 if that fails, which the exit-code check
    // catches), shifts, makes the remaining arguments the typed words with the last one current,
    // calls _qvdctl and prints COMPREPLY one entry per line.
    const QString script = QStringLiteral(R"(
_init_completion() {
    words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; split=false
}
_filedir() { :; }
compopt() { :; }
source "$1" || exit 9
shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
_qvdctl
printf '%s\n' "${COMPREPLY[@]}"
)");
    QProcess bash;
    // With bash -c, the argument after the script becomes $0, so "bash" fills $0, the completion
    // file is $1 and the typed words follow it. QVD_SOURCE_DIR is a string macro joined to the
    // path at compile time.
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                           QStringLiteral(QVD_SOURCE_DIR "/packaging/qvdctl.bash")} +
                   line);
    // A bash that hangs fails the row after 30 s instead of blocking the run.
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    const QStringList offered = QString::fromUtf8(bash.readAllStandardOutput())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    for (const QString &word : printedWords(kind))
        expected << before + word;
    // The comparison is done as sets, so order and repeats are ignored, but every printed word
    // must be offered and nothing else.
    QCOMPARE(QSet<QString>(offered.begin(), offered.end()),
             QSet<QString>(expected.begin(), expected.end()));
}

// status prints several kinds of values, so it gets one row for each kind whose words its help
// page must name.
void TestBoardWords::helpNamesThePrintedWords_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    QTest::newRow("status: digit modes") << "status"
                                         << "digit";
    QTest::newRow("status: LEDs") << "status"
                                  << "led";
    QTest::newRow("status: outputs and inputs") << "status"
                                                << "switch";
    QTest::newRow("display") << "display"
                             << "digit";
    QTest::newRow("leds") << "leds"
                          << "led";
    QTest::newRow("outputs") << "outputs"
                             << "switch";
    QTest::newRow("pulse") << "pulse"
                           << "pulse";
    QTest::newRow("mode") << "mode"
                          << "mode";
}

// A command's page names the words it prints or takes as the printed ones.
void TestBoardWords::helpNamesThePrintedWords() {
    QFETCH(QString, command);
    QFETCH(QString, kind);
    const Result<QString> page = helpText(command);
    QVERIFY(page.ok());
    for (const QString &word : printedWords(kind)) {
        // The \b anchors make the word match only as a whole word, so "on" is not satisfied by
        // "one" or "only".
        const QRegularExpression whole(QStringLiteral("\\b%1\\b").arg(word));
        QVERIFY2(page.value().contains(whole), qPrintable(command + QLatin1String(": ") + word));
    }
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, so no GUI is needed to run these tests.
QTEST_GUILESS_MAIN(TestBoardWords)
#include "tst_boardwords.moc"
