#include "windows/linkadvice.h"

#include <QtGlobal>

namespace qvd {

QString verdictShortText(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Unknown: return QStringLiteral("Łącze: brak danych");
    case LinkVerdict::Ok: return QStringLiteral("Łącze: OK");
    case LinkVerdict::NoAnswer: return QStringLiteral("Łącze: brak odpowiedzi");
    case LinkVerdict::OtherAddress: return QStringLiteral("Łącze: inny adres");
    case LinkVerdict::LateAnswers: return QStringLiteral("Łącze: spóźnione odpowiedzi");
    case LinkVerdict::DamagedAnswers: return QStringLiteral("Łącze: uszkodzone odpowiedzi");
    case LinkVerdict::AnswersLost: return QStringLiteral("Łącze: utracone odpowiedzi");
    case LinkVerdict::Echo: return QStringLiteral("Łącze: echo");
    case LinkVerdict::Permission: return QStringLiteral("Łącze: brak uprawnień");
    case LinkVerdict::PortBusy: return QStringLiteral("Łącze: port zajęty");
    case LinkVerdict::PortMissing: return QStringLiteral("Łącze: brak portu");
    }
    return QStringLiteral("Łącze: brak danych");
}

LinkAdvice linkAdvice(const LinkFigures &f, const QString &port, int address) {
    LinkAdvice a;
    a.shortText = verdictShortText(f.verdict);
    switch (f.verdict) {
    case LinkVerdict::Unknown:
        a.sentence = QStringLiteral("O nic jeszcze nie pytano.");
        a.nextStep = QStringLiteral("Wybierz port i naciśnij START.");
        break;
    case LinkVerdict::Ok:
        a.sentence =
            QStringLiteral("Tablica pod adresem %1 odpowiada; mediana czasu odpowiedzi to %2 ms.")
                .arg(address)
                .arg(f.medianAnswerMs);
        a.nextStep = QStringLiteral("Nic nie trzeba robić.");
        break;
    case LinkVerdict::NoAnswer:
        a.sentence =
            QStringLiteral("Z adresu %1 na porcie %2 nic nie wraca.").arg(address).arg(port);
        a.nextStep = QStringLiteral(
            "Sprawdź, czy to port adaptera (przycisk „COM?”), okablowanie (A i B mogą być "
            "zamienione), zasilanie tablicy i jej adres.");
        break;
    case LinkVerdict::OtherAddress:
        a.sentence =
            QStringLiteral("Pod adresem %1 nie odpowiada żadna tablica, ale odpowiada tablica "
                           "pod adresem %2.")
                .arg(address)
                .arg(f.otherAddress);
        a.nextStep = QStringLiteral("Wpisz adres %1 w polu „Adres” (albo zmień adres tablicy).")
                         .arg(f.otherAddress);
        break;
    case LinkVerdict::LateAnswers:
        a.sentence =
            QStringLiteral("Tablica odpowiada, ale po upływie czasu oczekiwania: odpowiedź "
                           "trwała %1 ms.")
                .arg(f.lateAnswerMs);
        a.nextStep = QStringLiteral("Ustaw czas oczekiwania na odpowiedź na %1 ms.")
                         .arg(f.suggestedTimeoutMs);
        break;
    case LinkVerdict::DamagedAnswers:
        a.sentence = QStringLiteral("Bajty wracają, ale %1 % wymian ma błędną sumę CRC lub budowę.")
                         .arg(qRound(f.damagedShare() * 100));
        a.nextStep = QStringLiteral(
            "Sprawdź terminację na obu końcach linii, masę, prowadzenie kabla z dala od źródeł "
            "zakłóceń i czy tablica pracuje z prędkością 115200 bodów.");
        break;
    case LinkVerdict::AnswersLost:
        a.sentence = QStringLiteral("Tablica pod adresem %1 odpowiada tylko na %2 % zapytań "
                                    "(%3 z %4), na pozostałe nie ma odpowiedzi.")
                         .arg(address)
                         .arg(qRound(f.answeredShare() * 100))
                         .arg(f.answered)
                         .arg(f.answered + f.timedOut);
        a.nextStep = QStringLiteral(
            "Sprawdź terminację na obu końcach linii, okablowanie (A, B i masę), czy na "
            "magistrali nie pracuje inny master (drugi komputer lub sterownik) i czy tablica "
            "pracuje z prędkością 115200 bodów.");
        break;
    case LinkVerdict::PortBusy:
        a.sentence = f.holderPid > 0
                         ? QStringLiteral("Port %1 zajęty przez inny program (proces %2).")
                               .arg(port)
                               .arg(f.holderPid)
                         : QStringLiteral("Port %1 zajęty przez inny program.").arg(port);
        a.nextStep = QStringLiteral("Zamknij program, który trzyma port (program terminalowy, "
                                    "qvdctl albo drugie okno tego programu), i naciśnij START "
                                    "ponownie.");
        break;
    case LinkVerdict::Echo:
        a.sentence =
            QStringLiteral("Wracają ramki wysłane przez program: adapter odsyła to, co nadaje.");
        a.nextStep = QStringLiteral("Wyłącz lokalne echo adaptera (zworka lub przełącznik w wielu "
                                    "adapterach RS-485) albo użyj innego adaptera.");
        break;
    case LinkVerdict::Permission:
        a.sentence =
            QStringLiteral("Port %1 istnieje, ale ten użytkownik nie może go otworzyć.").arg(port);
#if defined(Q_OS_LINUX)
        // The command on a line of its own, whole, to be copied.
        a.nextStep = QStringLiteral("Dołącz do grupy dialout poleceniem:\n"
                                    "sudo usermod -aG dialout $USER\n"
                                    "a potem wyloguj się i zaloguj ponownie.");
#else
        a.nextStep =
            QStringLiteral("Zamknij program, który trzyma port, albo poproś administratora "
                           "o prawo do portu.");
#endif
        break;
    case LinkVerdict::PortMissing:
        a.sentence =
            QStringLiteral("Portu %1 nie da się otworzyć: nie ma go (adapter odłączony albo "
                           "inna nazwa) lub trzyma go inny program.")
                .arg(port);
        a.nextStep = QStringLiteral("Podłącz adapter i wybierz port z listy (przycisk „COM?”).");
        break;
    }
    return a;
}

} // namespace qvd
