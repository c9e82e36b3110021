#include "reports.h"

#include "boardnames.h"

#include "board/registers.h"

#include <QJsonArray>

namespace qvd::ctl {

namespace {

QString modeName(int index) {
    const QStringList &items = digitModeNames();
    return index >= 0 && index < items.size() ? items[index] : QStringLiteral("?");
}

// Inputs and outputs are shown red when active.
int activeValue(Indicator indicator) { return indicator == Indicator::Red ? 1 : 0; }

QString joined(const QList<int> &values, QLatin1String separator) {
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(separator);
}

QJsonArray jsonArray(const QList<int> &values) {
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

struct StatusValues {
    int number = 0;
    QList<int> modes;
    QStringList modeNames;
    QList<int> leds;
    int pk1 = 0;
    int pk2 = 0;
    QList<int> inputs;
    int fab = 0;
};

StatusValues values(const StatusBlockView &status, const DisplayView &plain) {
    StatusValues v;
    v.number = plain.text.toInt();
    for (int mode : status.display.modes) {
        v.modes << mode;
        v.modeNames << modeName(mode);
    }
    for (Indicator led : status.leds)
        v.leds << indicatorValue(led);
    v.pk1 = activeValue(status.pk1);
    v.pk2 = activeValue(status.pk2);
    for (Indicator input : status.inputs.inputs)
        v.inputs << activeValue(input);
    v.fab = activeValue(status.inputs.fab);
    return v;
}

} // namespace

int indicatorValue(Indicator indicator) {
    switch (indicator) {
    case Indicator::Grey: return 0;
    case Indicator::Lime: return 1;
    case Indicator::Red: return 2;
    case Indicator::Unchanged: break;
    }
    return 3;
}

Report versionReport(std::uint8_t address, const VersionView &view, std::uint16_t rawValue) {
    const int mode = rawValue & 0xFF;
    const QStringList &items = operatingModeNames();
    const QString name =
        view.modeIndex >= 0 && view.modeIndex < items.size() ? items[view.modeIndex] : QString();
    Report r;
    r.text = QStringLiteral("firmware: %1\nmode: %2 (%3)\n")
                 .arg(view.version, name.isEmpty() ? QStringLiteral("unknown") : name)
                 .arg(mode);
    r.json = {{"address", address},
              {"firmware", view.version},
              {"versionByte", rawValue >> 8},
              {"mode", mode},
              {"modeName", name.isEmpty() ? QJsonValue() : QJsonValue(name)}};
    return r;
}

Report statusReport(std::uint8_t address, const StatusBlockView &status, const DisplayView &plain) {
    const StatusValues v = values(status, plain);
    Report r;
    r.text = QStringLiteral("display: %1 (shows \"%2\")\n"
                            "digit modes: %3\n"
                            "leds P1-P8: %4\n"
                            "outputs: PK1 %5, PK2 %6\n"
                            "inputs IN1-IN8: %7\n"
                            "FAB: %8\n"
                            "acceptor: %9\n"
                            "tokarin: %10\n"
                            "bill reader: %11\n")
                 .arg(v.number)
                 .arg(status.display.text, v.modeNames.join(QLatin1String(", ")),
                      joined(v.leds, QLatin1String(" ")))
                 .arg(v.pk1)
                 .arg(v.pk2)
                 .arg(joined(v.inputs, QLatin1String(" ")))
                 .arg(v.fab)
                 .arg(status.acceptor)
                 .arg(status.keyPayment)
                 .arg(status.billReader);
    r.json = {{"address", address},
              {"display", QJsonObject{{"number", v.number},
                                      {"shows", status.display.text},
                                      {"modes", jsonArray(v.modes)},
                                      {"modeNames", QJsonArray::fromStringList(v.modeNames)}}},
              {"leds", jsonArray(v.leds)},
              {"outputs", QJsonObject{{"PK1", v.pk1}, {"PK2", v.pk2}}},
              {"inputs", jsonArray(v.inputs)},
              {"fab", v.fab},
              {"acceptor", status.acceptor},
              {"tokarin", status.keyPayment},
              {"billReader", status.billReader}};
    return r;
}

std::optional<StatusReading> statusReading(const BoardReply &reply) {
    const auto *status = std::get_if<StatusBlockView>(&reply.decoded());
    const std::optional<DisplayView> plain = decodeDisplay(reply.answer().data, false);
    if (!reply.ok() || !status || !plain)
        return std::nullopt;
    return StatusReading{*status, *plain};
}

QString statusLine(const StatusBlockView &status, const DisplayView &plain) {
    const StatusValues v = values(status, plain);
    return QStringLiteral("display %1 \"%2\" modes %3 leds %4 PK1 %5 PK2 %6 inputs %7 FAB %8 "
                          "acceptor %9 tokarin %10 bill %11")
        .arg(v.number)
        .arg(status.display.text, joined(v.modes, QLatin1String(",")),
             joined(v.leds, QLatin1String(",")))
        .arg(v.pk1)
        .arg(v.pk2)
        .arg(joined(v.inputs, QLatin1String("")))
        .arg(v.fab)
        .arg(status.acceptor)
        .arg(status.keyPayment)
        .arg(status.billReader);
}

} // namespace qvd::ctl
