// The README and the man pages against the programs: every option they show
// for qvd-service, qvdctl and qvd-board-sim is one its --help lists, every
// option --help lists is shown somewhere, the synopses name every option, and
// the link's counters are named alike everywhere.
#include "qvdctlrun.h"
#include "session.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace qvd;

namespace {

using Options = QSet<QString>;
using ByProgram = QHash<QString, Options>;

const QString kService = QStringLiteral("qvd-service");
const QString kCtl = QStringLiteral("qvdctl");
const QString kSim = QStringLiteral("qvd-board-sim");

QString programPath(const QString &program) {
    if (program == kService)
        return QStringLiteral(QVD_SERVICE_PATH);
    if (program == kSim)
        return QStringLiteral(QVD_BOARD_SIM_PATH);
    return QStringLiteral(QVDCTL_PATH);
}

QString readSource(const QString &file) {
    QFile f(QStringLiteral(QVD_SOURCE_DIR "/") + file);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file));
    return QString::fromUtf8(f.readAll());
}

QString helpOf(const QString &program, const QStringList &args = {QStringLiteral("--help")}) {
    QProcess p;
    p.start(programPath(program), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("%s %s failed", qPrintable(program), qPrintable(args.join(u' ')));
    return QString::fromUtf8(p.readAllStandardOutput());
}

const QRegularExpression &optionPattern() {
    static const QRegularExpression re(QStringLiteral(R"((?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*))"));
    return re;
}

// Qt's own options, which qvd-service passes on to Qt; not its own.
const Options &qtOptions() {
    static const Options options{QStringLiteral("-platform"), QStringLiteral("-style"),
                                 QStringLiteral("-display")};
    return options;
}

// Words the documents show as what is refused, not as options.
const Options &refusedExamples() {
    static const Options options{QStringLiteral("--tim")};
    return options;
}

// The options written in `text`, as `owner` reads them: "--port=PATH" is
// --port; qvdctl's bundled short options "-jt" are -j and -t, "-t500" is -t.
void collect(Options &out, const QString &text, const QString &owner) {
    for (const QRegularExpressionMatch &m : optionPattern().globalMatch(text)) {
        QString o = m.captured(1);
        while (o.endsWith(u'-'))
            o.chop(1);
        if (refusedExamples().contains(o))
            continue;
        if (o.startsWith(QLatin1String("--"))) {
            out << o;
            continue;
        }
        const QString letters = o.mid(1);
        if (owner == kService && qtOptions().contains(o))
            continue;
        static const QRegularExpression withValue(QStringLiteral("^[A-Za-z][0-9]+$"));
        static const QRegularExpression bundle(QStringLiteral("^[A-Za-z]+$"));
        if (letters.size() > 1 && withValue.match(letters).hasMatch()) {
            out << o.left(2);
        } else if (letters.size() > 1 && owner == kCtl && bundle.match(letters).hasMatch()) {
            for (const QChar c : letters)
                out << QStringLiteral("-") + c;
        } else {
            out << o;
        }
    }
}

// qvdctl's commands, as its overview lists them.
const QStringList &qvdctlCommands() {
    static const QStringList commands = [] {
        QStringList names;
        static const QRegularExpression command(QStringLiteral(R"(^  ([a-z-]+) )"));
        bool inCommands = false;
        for (const QString &line : helpOf(kCtl).split(u'\n')) {
            if (line == QLatin1String("Commands:")) {
                inCommands = true;
                continue;
            }
            if (inCommands && line.isEmpty())
                break;
            if (const QRegularExpressionMatch m = command.match(line); inCommands && m.hasMatch())
                names << m.captured(1);
        }
        return names;
    }();
    return commands;
}

// One piece of code a document shows (an inline span, a line of a code block):
// the options after a program's name belong to it, up to the end of that
// command; a piece that begins with an option belongs to `sectionProgram`;
// any other piece is another program's command.
void addUnit(ByProgram &out, const QString &unit, const QString &sectionProgram) {
    static const QRegularExpression program(
        QStringLiteral("(?:^|[\\s/($\"'])(qvd-service|qvdctl|qvd-board-sim)(?=[\\s)\"'\\]]|$)"));
    QString text = unit;
    QString owner;
    if (const QRegularExpressionMatch m = program.match(text); m.hasMatch()) {
        owner = m.captured(1);
        text = text.mid(m.capturedEnd(1));
    } else if (text.trimmed().startsWith(u'-')) {
        owner = sectionProgram;
    } else if (sectionProgram == kCtl &&
               qvdctlCommands().contains(text.trimmed().section(u' ', 0, 0))) {
        owner = kCtl; // "monitor [--interval MS]" in qvdctl's pages
    }
    if (owner.isEmpty())
        return;
    static const QRegularExpression end(QStringLiteral(R"(\||;|&&|\s#|\)\s*$)"));
    if (const QRegularExpressionMatch e = end.match(text); e.hasMatch())
        text.truncate(e.capturedStart());
    collect(out[owner], text, owner);
}

// The README's sections by the program they are about.
QString readmeSectionProgram(const QString &heading) {
    if (heading.contains(QLatin1String("Running the tool")))
        return kService;
    if (heading.contains(QLatin1String("qvd-board-sim")))
        return kSim;
    if (heading.contains(QLatin1String("qvdctl")) ||
        heading.contains(QLatin1String("When the board does not answer")))
        return kCtl;
    return {};
}

struct Document {
    ByProgram options;
    // The synopsis lines by the heading they stand under.
    QHash<QString, QStringList> codeByHeading;
};

Document readme() {
    Document d;
    QString section; // the program of the "## " section
    QString heading; // the last heading
    bool fenced = false;
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    for (QString line : readSource(QStringLiteral("README.md")).split(u'\n')) {
        if (line.startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (!fenced && line.startsWith(u'#')) {
            heading = line.section(u' ', 1);
            if (line.startsWith(QLatin1String("## ")))
                section = readmeSectionProgram(heading);
            continue;
        }
        if (fenced || line.startsWith(QLatin1String("    "))) {
            addUnit(d.options, line, section);
            d.codeByHeading[heading] << line.trimmed();
            continue;
        }
        line.replace(QLatin1String("\\|"), QLatin1String("|"));
        for (const QRegularExpressionMatch &m : span.globalMatch(line))
            addUnit(d.options, m.captured(1), section);
    }
    return d;
}

Document manPage(const QString &program) {
    Document d;
    QString heading;
    bool fenced = false;
    static const QRegularExpression span(QStringLiteral(R"(\*([^*]+)\*)"));
    const QString file = QStringLiteral("packaging/man/%1.1.scd").arg(program);
    for (QString line : readSource(file).split(u'\n')) {
        if (line.startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            addUnit(d.options, line, program);
            continue;
        }
        if (line.startsWith(QLatin1String("# "))) {
            heading = line.mid(2);
            continue;
        }
        line.replace(QLatin1String("\\*"), QLatin1String("x"));
        QStringList pieces;
        for (const QRegularExpressionMatch &m : span.globalMatch(line)) {
            addUnit(d.options, m.captured(1), program);
            pieces << m.captured(1);
        }
        if (heading == QLatin1String("SYNOPSIS") && !pieces.isEmpty())
            d.codeByHeading[heading] << pieces.join(u' ');
    }
    return d;
}

// What --help lists: the option lines ("-p, --port PATH   ...") and the
// options of the command synopses ("[--modes M1,M2,M3]"). `topLevel` gets the
// option lines alone.
Options helpOptions(const QString &help, Options *topLevel = nullptr) {
    static const QRegularExpression optionLine(
        QStringLiteral(R"(^\s+(-{1,2}[A-Za-z].*?)(?:\s{2,}|$))"));
    static const QRegularExpression bracketed(QStringLiteral(R"(\[(--?[A-Za-z][A-Za-z0-9-]*))"));
    Options options;
    for (const QString &line : help.split(u'\n')) {
        if (const QRegularExpressionMatch m = optionLine.match(line); m.hasMatch()) {
            collect(options, m.captured(1), QString());
            if (topLevel)
                collect(*topLevel, m.captured(1), QString());
        }
        for (const QRegularExpressionMatch &m : bracketed.globalMatch(line))
            options << m.captured(1);
    }
    return options;
}

// Everything a program's help shows: for qvdctl the overview and every
// command's page.
Options allHelpOptions(const QString &program, Options *topLevel = nullptr) {
    const QString overview = helpOf(program);
    Options options = helpOptions(overview, topLevel);
    if (program == kCtl) {
        for (const QString &command : qvdctlCommands())
            options += helpOptions(helpOf(kCtl, {QStringLiteral("help"), command}));
    }
    return options;
}

QString listed(Options options) {
    QStringList list(options.begin(), options.end());
    list.sort();
    return list.join(QLatin1String(", "));
}

} // namespace

class TestOptionsDocumented : public QObject {
    Q_OBJECT
private slots:
    void documentedOptionsAreUnderstood_data();
    void documentedOptionsAreUnderstood();
    void everyOptionIsDocumented_data();
    void everyOptionIsDocumented();
    void synopsisNamesEveryOption_data();
    void synopsisNamesEveryOption();
    void countersNamedAlike_data();
    void countersNamedAlike();
};

void TestOptionsDocumented::documentedOptionsAreUnderstood_data() {
    QTest::addColumn<QString>("document"); // "README" or a man page's program
    QTest::addColumn<QString>("program");
    for (const QString &program : {kService, kCtl, kSim})
        QTest::newRow(qPrintable(QStringLiteral("README: ") + program)) << "README" << program;
    for (const QString &program : {kService, kCtl, kSim})
        QTest::newRow(qPrintable(program + QStringLiteral("(1)"))) << program << program;
    // Man pages show each other's examples.
    QTest::newRow("qvdctl(1): qvd-board-sim") << kCtl << kSim;
    QTest::newRow("qvd-board-sim(1): qvd-service") << kSim << kService;
}

// An option a document shows that the program does not list is one the
// program refuses, or one its help keeps quiet about.
void TestOptionsDocumented::documentedOptionsAreUnderstood() {
    QFETCH(QString, document);
    QFETCH(QString, program);
    const Document doc = document == QLatin1String("README") ? readme() : manPage(document);
    const Options shown = doc.options.value(program);
    QVERIFY2(!shown.isEmpty(), "no option found: the document is not read as it is written");
    const Options help = allHelpOptions(program);
    const Options unknown = Options(shown).subtract(help);
    QVERIFY2(
        unknown.isEmpty(),
        qPrintable(QStringLiteral("shown but not in %1 --help: %2").arg(program, listed(unknown))));
}

void TestOptionsDocumented::everyOptionIsDocumented_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("document"); // "README", "man" or "both"
    for (const QString &program : {kService, kCtl, kSim}) {
        QTest::newRow(qPrintable(program + QStringLiteral(" in its man page"))) << program << "man";
        QTest::newRow(qPrintable(program + QStringLiteral(" in the README")))
            << program << "README";
    }
}

// Every option --help lists is shown in the program's man page, and in the
// README.
void TestOptionsDocumented::everyOptionIsDocumented() {
    QFETCH(QString, program);
    QFETCH(QString, document);
    const Options help = allHelpOptions(program);
    QVERIFY(help.contains(QStringLiteral("--help")));
    const Options shown = document == QLatin1String("man") ? manPage(program).options.value(program)
                                                           : readme().options.value(program);
    const Options missing = Options(help).subtract(shown);
    QVERIFY2(missing.isEmpty(),
             qPrintable(
                 QStringLiteral("in --help but not in the %1: %2").arg(document, listed(missing))));
}

void TestOptionsDocumented::synopsisNamesEveryOption_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("document"); // "README" or "man"
    QTest::addColumn<QString>("heading");  // the synopsis's heading
    QTest::newRow("qvd-service, README") << kService << "README"
                                         << "Command line";
    QTest::newRow("qvd-service(1)") << kService << "man"
                                    << "SYNOPSIS";
    QTest::newRow("qvdctl, README") << kCtl << "README"
                                    << "Synopsis";
    QTest::newRow("qvdctl(1)") << kCtl << "man"
                               << "SYNOPSIS";
}

// The synopsis names every option of the program (qvdctl: its global ones)
// by its long name; --help-all, Qt's, is left to the options list.
void TestOptionsDocumented::synopsisNamesEveryOption() {
    QFETCH(QString, program);
    QFETCH(QString, document);
    QFETCH(QString, heading);
    Options topLevel;
    allHelpOptions(program, &topLevel);
    const Document doc = document == QLatin1String("man") ? manPage(program) : readme();
    Options synopsis;
    for (const QString &line : doc.codeByHeading.value(heading)) {
        if (line.startsWith(program))
            collect(synopsis, line.mid(program.size()), program);
    }
    QVERIFY2(!synopsis.isEmpty(), "no synopsis found");
    Options missing;
    for (const QString &o : topLevel) {
        if (o.startsWith(QLatin1String("--")) && o != QLatin1String("--help-all") &&
            !synopsis.contains(o))
            missing << o;
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("not in the synopsis: %1").arg(listed(missing))));
}

void TestOptionsDocumented::countersNamedAlike_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("list"); // the part that names them, its first group

    QTest::newRow("qvdctl --help") << "help" << helpOf(kCtl) << R"(\("counters": ([a-z_,\s]+);)";
    QTest::newRow("README") << "README" << readSource(QStringLiteral("README.md"))
                            << R"(`\{("requests"[a-z_",]+)\}`)";
    QTest::newRow("qvdctl(1)") << "man" << readSource(QStringLiteral("packaging/man/qvdctl.1.scd"))
                               << R"(\("counters": ([a-z_,\s]+)\))";
}

// The counters' names where the documents list them are the keys of the
// "counters" object, all of them.
void TestOptionsDocumented::countersNamedAlike() {
    QFETCH(QString, text);
    QFETCH(QString, list);
    const QRegularExpressionMatch m = QRegularExpression(list).match(text);
    QVERIFY2(m.hasMatch(), qPrintable(list));
    QStringList named = m.captured(1).remove(u'"').split(
        QRegularExpression(QStringLiteral(R"([,\s]+)")), Qt::SkipEmptyParts);
    named.sort();
    QStringList keys = ctl::countersJson(LinkCounters{}).keys();
    keys.sort();
    QCOMPARE(named, keys);
}

QTEST_GUILESS_MAIN(TestOptionsDocumented)
#include "tst_optionsdocumented.moc"
