/*
 * Turns the link diagnosis figures into the window's words. verdictShortText gives the status
 * bar's short label. linkAdvice builds that label together with a sentence about what the figures
 * show and a next step for the details window, filling the figures, port and address into each
 * text. All the texts are looked up under the "LinkAdvice" translation context.
 */
#include "windows/linkadvice.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace qvd {

QString verdictShortText(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Unknown:
        return QCoreApplication::translate("LinkAdvice", "Łącze: brak danych");
    case LinkVerdict::Ok: return QCoreApplication::translate("LinkAdvice", "Łącze: OK");
    case LinkVerdict::NoAnswer:
        return QCoreApplication::translate("LinkAdvice", "Łącze: brak odpowiedzi");
    case LinkVerdict::OtherAddress:
        return QCoreApplication::translate("LinkAdvice", "Łącze: inny adres");
    case LinkVerdict::LateAnswers:
        return QCoreApplication::translate("LinkAdvice", "Łącze: spóźnione odpowiedzi");
    case LinkVerdict::DamagedAnswers:
        return QCoreApplication::translate("LinkAdvice", "Łącze: uszkodzone odpowiedzi");
    case LinkVerdict::AnswersLost:
        return QCoreApplication::translate("LinkAdvice", "Łącze: utracone odpowiedzi");
    case LinkVerdict::Echo: return QCoreApplication::translate("LinkAdvice", "Łącze: echo");
    case LinkVerdict::Permission:
        return QCoreApplication::translate("LinkAdvice", "Łącze: brak uprawnień");
    case LinkVerdict::PortBusy:
        return QCoreApplication::translate("LinkAdvice", "Łącze: port zajęty");
    case LinkVerdict::PortMissing:
        return QCoreApplication::translate("LinkAdvice", "Łącze: brak portu");
    }
    // Reached only for a verdict outside the enum; it then reads the same as Unknown.
    return QCoreApplication::translate("LinkAdvice", "Łącze: brak danych");
}

LinkAdvice linkAdvice(const LinkFigures &f, const QString &port, int address) {
    LinkAdvice a;
    // The short text always comes from verdictShortText, so the status bar and the details window
    // agree.
    a.shortText = verdictShortText(f.verdict);
    switch (f.verdict) {
    case LinkVerdict::Unknown:
        a.sentence = QCoreApplication::translate("LinkAdvice", "O nic jeszcze nie pytano.");
        a.nextStep = QCoreApplication::translate("LinkAdvice", "Wybierz port i naciśnij START.");
        break;
    case LinkVerdict::Ok:
        a.sentence = QCoreApplication::translate(
                         "LinkAdvice",
                         "Tablica pod adresem %1 odpowiada; mediana czasu odpowiedzi to %2 ms.")
                         .arg(address)
                         .arg(f.medianAnswerMs);
        a.nextStep = QCoreApplication::translate("LinkAdvice", "Nic nie trzeba robić.");
        break;
    case LinkVerdict::NoAnswer:
        // Silence right after "Zmiana adresu" is most likely the change's.
        if (f.changedToAddress >= 0 && address == f.changedFromAddress &&
            address != f.changedToAddress) {
            a.sentence = QCoreApplication::translate(
                             "LinkAdvice",
                             "Z adresu %1 na porcie %2 nic nie wraca: tablica dostała przed "
                             "chwilą nowy adres %3 („Zmiana adresu”) i odpowiada już tylko pod "
                             "nim.")
                             .arg(address)
                             .arg(port)
                             .arg(f.changedToAddress);
            a.nextStep = QCoreApplication::translate(
                             "LinkAdvice",
                             "Wpisz adres %1 w polu „Adres”, aby rozmawiać z tablicą pod nowym "
                             "adresem.")
                             .arg(f.changedToAddress);
            break;
        }
        // Both branches also require the asked address to differ from the other end of the change,
        // so a change to the same address falls through to the general advice.
        if (f.changedToAddress >= 0 && address == f.changedToAddress &&
            address != f.changedFromAddress) {
            a.sentence = QCoreApplication::translate(
                             "LinkAdvice",
                             "Z adresu %1 na porcie %2 nic nie wraca, choć tablica dostała przed "
                             "chwilą ten adres (wcześniej miała adres %3): mogła nie przyjąć "
                             "polecenia zmiany adresu.")
                             .arg(address)
                             .arg(port)
                             .arg(f.changedFromAddress);
            a.nextStep = QCoreApplication::translate(
                             "LinkAdvice",
                             "Wpisz z powrotem adres %1 w polu „Adres”; jeśli i tam nic nie "
                             "wraca, sprawdź okablowanie (A i B mogą być zamienione) i zasilanie "
                             "tablicy.")
                             .arg(f.changedFromAddress);
            break;
        }
        // The general case: nothing points to an address change, so the advice covers port,
        // wiring, power and address.
        a.sentence =
            QCoreApplication::translate("LinkAdvice", "Z adresu %1 na porcie %2 nic nie wraca.")
                .arg(address)
                .arg(port);
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice",
            "Sprawdź, czy to port adaptera (przycisk „COM?”), okablowanie (A i B mogą być "
            "zamienione), zasilanie tablicy i jej adres.");
        break;
    case LinkVerdict::OtherAddress:
        // The suggested address is otherAddress, the one the diagnosis heard answer.
        a.sentence =
            QCoreApplication::translate(
                "LinkAdvice", "Pod adresem %1 nie odpowiada żadna tablica, ale odpowiada tablica "
                              "pod adresem %2.")
                .arg(address)
                .arg(f.otherAddress);
        a.nextStep = QCoreApplication::translate(
                         "LinkAdvice", "Wpisz adres %1 w polu „Adres” (albo zmień adres tablicy).")
                         .arg(f.otherAddress);
        break;
    case LinkVerdict::LateAnswers:
        // The next step offers suggestedTimeoutMs rather than the late answer's own time.
        a.sentence =
            QCoreApplication::translate(
                "LinkAdvice", "Tablica odpowiada, ale po upływie czasu oczekiwania: odpowiedź "
                              "trwała %1 ms.")
                .arg(f.lateAnswerMs);
        a.nextStep = QCoreApplication::translate("LinkAdvice",
                                                 "Ustaw czas oczekiwania na odpowiedź na %1 ms.")
                         .arg(f.suggestedTimeoutMs);
        break;
    case LinkVerdict::DamagedAnswers:
        a.sentence =
            QCoreApplication::translate(
                "LinkAdvice", "Bajty wracają, ale %1 % wymian ma błędną sumę CRC lub budowę.")
                .arg(qRound(f.damagedShare() * 100));
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice",
            "Sprawdź terminację na obu końcach linii, masę, prowadzenie kabla z dala od źródeł "
            "zakłóceń i czy tablica pracuje z prędkością 115200 bodów.");
        break;
    case LinkVerdict::AnswersLost:
        // The total asked is answered plus timed out, so 18 answered and 6 timed out read "75 %
        // (18 z 24)".
        a.sentence = QCoreApplication::translate(
                         "LinkAdvice", "Tablica pod adresem %1 odpowiada tylko na %2 % zapytań "
                                       "(%3 z %4), na pozostałe nie ma odpowiedzi.")
                         .arg(address)
                         .arg(qRound(f.answeredShare() * 100))
                         .arg(f.answered)
                         .arg(f.answered + f.timedOut);
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice",
            "Sprawdź terminację na obu końcach linii, okablowanie (A, B i masę), czy na "
            "magistrali nie pracuje inny master (drugi komputer lub sterownik) i czy tablica "
            "pracuje z prędkością 115200 bodów.");
        break;
    case LinkVerdict::PortBusy:
        // The process number is shown only when the diagnosis found a positive one.
        a.sentence =
            f.holderPid > 0
                ? QCoreApplication::translate("LinkAdvice",
                                              "Port %1 zajęty przez inny program (proces %2).")
                      .arg(port)
                      .arg(f.holderPid)
                : QCoreApplication::translate("LinkAdvice", "Port %1 zajęty przez inny program.")
                      .arg(port);
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice", "Zamknij program, który trzyma port (program terminalowy, "
                          "qvdctl albo drugie okno tego programu), i naciśnij START "
                          "ponownie.");
        break;
    case LinkVerdict::Echo:
        a.sentence = QCoreApplication::translate(
            "LinkAdvice", "Wracają ramki wysłane przez program: adapter odsyła to, co nadaje.");
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice", "Wyłącz lokalne echo adaptera (zworka lub przełącznik w wielu "
                          "adapterach RS-485) albo użyj innego adaptera.");
        break;
    case LinkVerdict::Permission:
        // Only the next step depends on the platform. On Linux it names the dialout group and
        // gives the command on its own line; elsewhere it gives a general step.
        a.sentence = QCoreApplication::translate(
                         "LinkAdvice", "Port %1 istnieje, ale ten użytkownik nie może go otworzyć.")
                         .arg(port);
#if defined(Q_OS_LINUX)
        // The command on a line of its own, whole, to be copied.
        a.nextStep =
            QCoreApplication::translate("LinkAdvice", "Dołącz do grupy dialout poleceniem:\n"
                                                      "sudo usermod -aG dialout $USER\n"
                                                      "a potem wyloguj się i zaloguj ponownie.");
#else
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice", "Zamknij program, który trzyma port, albo poproś administratora "
                          "o prawo do portu.");
#endif
        break;
    case LinkVerdict::PortMissing:
        a.sentence =
            QCoreApplication::translate(
                "LinkAdvice", "Portu %1 nie da się otworzyć: nie ma go (adapter odłączony albo "
                              "inna nazwa) lub trzyma go inny program.")
                .arg(port);
        a.nextStep = QCoreApplication::translate(
            "LinkAdvice", "Podłącz adapter i wybierz port z listy (przycisk „COM?”).");
        break;
    }
    // For a verdict outside the enum the switch fills nothing, so sentence and nextStep stay
    // empty.
    return a;
}

} // namespace qvd
