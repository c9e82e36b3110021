<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pl">
<context>
    <name>BoardTexts</name>
    <message>
        <source>Cyfra</source>
        <translation>Digit</translation>
    </message>
    <message>
        <source>Wygaś</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>Odkurzacz</source>
        <translation>Vacuum</translation>
    </message>
    <message>
        <source>Dozownik</source>
        <translation>Dispenser</translation>
    </message>
    <message>
        <source>Liczba na wyświetlaczu musi być liczbą całkowitą od 0 do 1023.</source>
        <translation>The number on the display must be a whole number from 0 to 1023.</translation>
    </message>
    <message>
        <source>Wybierz tryb każdej z trzech cyfr.</source>
        <translation>Choose the mode of each of the three digits.</translation>
    </message>
    <message>
        <source>Wybierz tryb pracy.</source>
        <translation>Choose the operating mode.</translation>
    </message>
    <message>
        <source>To jest katalog, nie plik. Niczego nie zapisano.</source>
        <translation>This is a directory, not a file. Nothing was saved.</translation>
    </message>
    <message>
        <source>To jest potok nazwany (FIFO), nie plik. Pozostawiono go bez zmian.</source>
        <translation>This is a named pipe (FIFO), not a file. It was left as it is.</translation>
    </message>
    <message>
        <source>To jest gniazdo, nie plik. Pozostawiono je bez zmian.</source>
        <translation>This is a socket, not a file. It was left as it is.</translation>
    </message>
    <message>
        <source>To jest urządzenie blokowe, nie plik. Pozostawiono je bez zmian.</source>
        <translation>This is a block device, not a file. It was left as it is.</translation>
    </message>
    <message>
        <source>To nie jest zwykły plik. Pozostawiono go bez zmian.</source>
        <translation>This is not a regular file. It was left as it is.</translation>
    </message>
    <message>
        <source>Nie można sprawdzić tej ścieżki: %1</source>
        <translation>Cannot check this path: %1</translation>
    </message>
    <message>
        <source>Nie można otworzyć urządzenia: %1</source>
        <translation>Cannot open the device: %1</translation>
    </message>
    <message>
        <source>Nie można utworzyć pliku: %1</source>
        <translation>Cannot create the file: %1</translation>
    </message>
    <message>
        <source>Zapis się nie powiódł: %1</source>
        <translation>Writing failed: %1</translation>
    </message>
    <message>
        <source>Nie udało się utrwalić danych na dysku: %1</source>
        <translation>The data could not be flushed to the disk: %1</translation>
    </message>
    <message>
        <source>Zamknięcie zapisanego pliku się nie powiodło: %1</source>
        <translation>Closing the written file failed: %1</translation>
    </message>
    <message>
        <source>Nowy plik nie mógł zastąpić starego: %1</source>
        <translation>The new file could not replace the old one: %1</translation>
    </message>
    <message>
        <source>
Poprzedni plik pozostał bez zmian.</source>
        <translation>
The previous file was left unchanged.</translation>
    </message>
    <message>
        <source>Tablica wykonała polecenie, ale jej odpowiedź przyszła po %1 ms, po upływie czasu oczekiwania na odpowiedź (%2 ms). Ustaw czas oczekiwania na %3 ms (kliknij stan łącza na pasku stanu).</source>
        <translation>The board carried out the command, but its answer came after %1 ms, past the response time-out (%2 ms). Set the time-out to %3 ms (click the link state in the status bar).</translation>
    </message>
</context>
<context>
    <name>FirmwareTexts</name>
    <message>
        <source>katalog</source>
        <translation>a directory</translation>
    </message>
    <message>
        <source>potok nazwany (FIFO)</source>
        <translation>a FIFO (named pipe)</translation>
    </message>
    <message>
        <source>urządzenie znakowe</source>
        <translation>a character device</translation>
    </message>
    <message>
        <source>urządzenie blokowe</source>
        <translation>a block device</translation>
    </message>
    <message>
        <source>gniazdo</source>
        <translation>a socket</translation>
    </message>
    <message>
        <source>urządzenie</source>
        <translation>a device</translation>
    </message>
    <message>
        <source>coś innego niż plik</source>
        <translation>something other than a file</translation>
    </message>
    <message>
        <source>Nie można otworzyć pliku %1: %2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>Nie można otworzyć %1: to jest %2, a nie zwykły plik</source>
        <translation>Cannot open %1: it is %2, not a regular file</translation>
    </message>
    <message>
        <source>Nie można odczytać pliku %1: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>Plik %1 nie jest plikiem firmware: ma %2 B, a plik firmware ma od %3 do %4 B</source>
        <translation>%1 is not a firmware file: it has %2 bytes, a firmware file has %3 to %4 bytes</translation>
    </message>
    <message>
        <source>Zly format pliku</source>
        <translation>Wrong file format</translation>
    </message>
    <message>
        <source>Bląd CRC pliku konfiguracji</source>
        <translation>Checksum error in the firmware file</translation>
    </message>
    <message>
        <source>NIE WYŁĄCZAJ Wyswietlacza QVD Z ZASILANIA</source>
        <translation>DO NOT SWITCH OFF THE POWER OF THE QVD DISPLAY</translation>
    </message>
    <message>
        <source>Aktualizacja zakonczona</source>
        <translation>Update finished</translation>
    </message>
    <message>
        <source>Brak odpowiedzi z QVD, aktualizacja nieudana</source>
        <translation>No answer from the QVD, the update failed</translation>
    </message>
    <message>
        <source>Port %1 zniknął w trakcie aktualizacji, przy %2 %: aktualizacja nieudana. Wyświetlacz QVD może czekać w bootloaderze: gdy port wróci, uruchom aktualizację ponownie.</source>
        <translation>Port %1 went away during the update, at %2 %: the update failed. The QVD display may be waiting in its bootloader: once the port is back, run the update again.</translation>
    </message>
    <message>
        <source>Port %1 zniknął, zanim aktualizacja się zaczęła: do wyświetlacza QVD nic nie wysłano, działa na dotychczasowym firmware. Gdy port wróci, uruchom aktualizację ponownie.</source>
        <translation>Port %1 went away before the update began: nothing was sent to the QVD display, it runs its previous firmware. Once the port is back, run the update again.</translation>
    </message>
</context>
<context>
    <name>LinkAdvice</name>
    <message>
        <source>Łącze: brak danych</source>
        <translation>Link: no data</translation>
    </message>
    <message>
        <source>Łącze: OK</source>
        <translation>Link: OK</translation>
    </message>
    <message>
        <source>Łącze: brak odpowiedzi</source>
        <translation>Link: no answer</translation>
    </message>
    <message>
        <source>Łącze: inny adres</source>
        <translation>Link: other address</translation>
    </message>
    <message>
        <source>Łącze: spóźnione odpowiedzi</source>
        <translation>Link: late answers</translation>
    </message>
    <message>
        <source>Łącze: uszkodzone odpowiedzi</source>
        <translation>Link: damaged answers</translation>
    </message>
    <message>
        <source>Łącze: utracone odpowiedzi</source>
        <translation>Link: answers lost</translation>
    </message>
    <message>
        <source>Łącze: echo</source>
        <translation>Link: echo</translation>
    </message>
    <message>
        <source>Łącze: brak uprawnień</source>
        <translation>Link: no permission</translation>
    </message>
    <message>
        <source>Łącze: port zajęty</source>
        <translation>Link: port busy</translation>
    </message>
    <message>
        <source>Łącze: brak portu</source>
        <translation>Link: no port</translation>
    </message>
    <message>
        <source>O nic jeszcze nie pytano.</source>
        <translation>Nothing has been asked yet.</translation>
    </message>
    <message>
        <source>Wybierz port i naciśnij START.</source>
        <translation>Choose a port and press START.</translation>
    </message>
    <message>
        <source>Tablica pod adresem %1 odpowiada; mediana czasu odpowiedzi to %2 ms.</source>
        <translation>The board at address %1 answers; its median answer time is %2 ms.</translation>
    </message>
    <message>
        <source>Nic nie trzeba robić.</source>
        <translation>Nothing needs to be done.</translation>
    </message>
    <message>
        <source>Z adresu %1 na porcie %2 nic nie wraca.</source>
        <translation>Nothing comes back from address %1 on %2.</translation>
    </message>
    <message>
        <source>Z adresu %1 na porcie %2 nic nie wraca: tablica dostała przed chwilą nowy adres %3 („Zmiana adresu”) i odpowiada już tylko pod nim.</source>
        <translation>Nothing comes back from address %1 on port %2: the board has just been given the new address %3 (“Change address”) and answers only there now.</translation>
    </message>
    <message>
        <source>Wpisz adres %1 w polu „Adres”, aby rozmawiać z tablicą pod nowym adresem.</source>
        <translation>Enter address %1 in the “Address” box to talk to the board at its new address.</translation>
    </message>
    <message>
        <source>Z adresu %1 na porcie %2 nic nie wraca, choć tablica dostała przed chwilą ten adres (wcześniej miała adres %3): mogła nie przyjąć polecenia zmiany adresu.</source>
        <translation>Nothing comes back from address %1 on port %2, although the board has just been given this address (it had address %3 before): it may not have taken the address command.</translation>
    </message>
    <message>
        <source>Wpisz z powrotem adres %1 w polu „Adres”; jeśli i tam nic nie wraca, sprawdź okablowanie (A i B mogą być zamienione) i zasilanie tablicy.</source>
        <translation>Enter the old address %1 in the “Address” box again; if nothing comes back there either, check the wiring (A and B may be swapped) and the board&apos;s power.</translation>
    </message>
    <message>
        <source>Sprawdź, czy to port adaptera (przycisk „COM?”), okablowanie (A i B mogą być zamienione), zasilanie tablicy i jej adres.</source>
        <translation>Check that this is the adapter&apos;s port (the “COM?” button), the wiring (A and B may be swapped), the board&apos;s power and its address.</translation>
    </message>
    <message>
        <source>Pod adresem %1 nie odpowiada żadna tablica, ale odpowiada tablica pod adresem %2.</source>
        <translation>No board answers at address %1, but one answers at address %2.</translation>
    </message>
    <message>
        <source>Wpisz adres %1 w polu „Adres” (albo zmień adres tablicy).</source>
        <translation>Enter address %1 in the “Address” box (or change the board&apos;s address).</translation>
    </message>
    <message>
        <source>Tablica odpowiada, ale po upływie czasu oczekiwania: odpowiedź trwała %1 ms.</source>
        <translation>The board answers, but after the time-out: an answer took %1 ms.</translation>
    </message>
    <message>
        <source>Ustaw czas oczekiwania na odpowiedź na %1 ms.</source>
        <translation>Set the answer timeout to %1 ms.</translation>
    </message>
    <message>
        <source>Bajty wracają, ale %1 % wymian ma błędną sumę CRC lub budowę.</source>
        <translation>Bytes come back, but %1 % of the exchanges fail their CRC or shape.</translation>
    </message>
    <message>
        <source>Sprawdź terminację na obu końcach linii, masę, prowadzenie kabla z dala od źródeł zakłóceń i czy tablica pracuje z prędkością 115200 bodów.</source>
        <translation>Check the termination at both ends of the line, the ground, the cable&apos;s route past noise sources, and that the board runs at 115200 baud.</translation>
    </message>
    <message>
        <source>Tablica pod adresem %1 odpowiada tylko na %2 % zapytań (%3 z %4), na pozostałe nie ma odpowiedzi.</source>
        <translation>The board at address %1 answers only %2 % of the requests (%3 of %4); the others get no answer.</translation>
    </message>
    <message>
        <source>Sprawdź terminację na obu końcach linii, okablowanie (A, B i masę), czy na magistrali nie pracuje inny master (drugi komputer lub sterownik) i czy tablica pracuje z prędkością 115200 bodów.</source>
        <translation>Check the termination at both ends of the line, the wiring (A, B and ground), that no other master (another PC or a controller) is on the bus, and that the board runs at 115200 baud.</translation>
    </message>
    <message>
        <source>Port %1 zajęty przez inny program (proces %2).</source>
        <translation>Port %1 is held by another program (process %2).</translation>
    </message>
    <message>
        <source>Port %1 zajęty przez inny program.</source>
        <translation>Port %1 is held by another program.</translation>
    </message>
    <message>
        <source>Zamknij program, który trzyma port (program terminalowy, qvdctl albo drugie okno tego programu), i naciśnij START ponownie.</source>
        <translation>Close the program that holds the port (a terminal program, qvdctl or a second window of this program) and press START again.</translation>
    </message>
    <message>
        <source>Wracają ramki wysłane przez program: adapter odsyła to, co nadaje.</source>
        <translation>The tool&apos;s own frames come back: the adapter echoes what it sends.</translation>
    </message>
    <message>
        <source>Wyłącz lokalne echo adaptera (zworka lub przełącznik w wielu adapterach RS-485) albo użyj innego adaptera.</source>
        <translation>Switch its local echo off (a jumper or switch on many RS-485 adapters) or use another adapter.</translation>
    </message>
    <message>
        <source>Port %1 istnieje, ale ten użytkownik nie może go otworzyć.</source>
        <translation>Port %1 exists but this user may not open it.</translation>
    </message>
    <message>
        <source>Dołącz do grupy dialout poleceniem:
sudo usermod -aG dialout $USER
a potem wyloguj się i zaloguj ponownie.</source>
        <translation>Join the dialout group with the command:
sudo usermod -aG dialout $USER
then log out and in again.</translation>
    </message>
    <message>
        <source>Zamknij program, który trzyma port, albo poproś administratora o prawo do portu.</source>
        <translation>Close the program that holds the port, or ask the administrator for the right to use the port.</translation>
    </message>
    <message>
        <source>Portu %1 nie da się otworzyć: nie ma go (adapter odłączony albo inna nazwa) lub trzyma go inny program.</source>
        <translation>Port %1 cannot be opened: it is not there (adapter unplugged or another name) or another program holds it.</translation>
    </message>
    <message>
        <source>Podłącz adapter i wybierz port z listy (przycisk „COM?”).</source>
        <translation>Plug in the adapter and choose the port from the list (the “COM?” button).</translation>
    </message>
</context>
<context>
    <name>PortTexts</name>
    <message>
        <source>Brak uprawnień do portu %1: użytkownik nie należy do grupy %2.
Dodaj go do niej poleceniem

    sudo usermod -aG %2 $USER

a potem wyloguj się i zaloguj ponownie.</source>
        <translation>No permission for port %1: the user is not in the %2 group.
Add them to it with the command

    sudo usermod -aG %2 $USER

then log out and in again.</translation>
    </message>
    <message>
        <source>Portu %1 nie można otworzyć: trzyma go inny program (proces %2).</source>
        <translation>Port %1 cannot be opened: another program holds it (process %2).</translation>
    </message>
    <message>
        <source>Portu %1 nie można otworzyć: trzyma go inny program.</source>
        <translation>Port %1 cannot be opened: another program holds it.</translation>
    </message>
    <message>
        <source>Portu %1 nie ma: adapter jest odłączony albo port nazywa się inaczej.</source>
        <translation>There is no port %1: the adapter is unplugged, or the port has another name.</translation>
    </message>
    <message>
        <source>Port %1 istnieje, ale ten użytkownik nie może go otworzyć.</source>
        <translation>Port %1 exists, but this user may not open it.</translation>
    </message>
    <message>
        <source>Port %1 przestał działać w trakcie pracy: adapter został odłączony lub stracił zasilanie albo port zamknięto po drugiej stronie.</source>
        <translation>Port %1 stopped working while in use: the adapter was unplugged or lost power, or the port was closed at the other end.</translation>
    </message>
    <message>
        <source>Nie udało się otworzyć portu %1.</source>
        <translation>Port %1 could not be opened.</translation>
    </message>
    <message>
        <source>Zamknij program, który trzyma port (program terminalowy, qvdctl albo drugie okno tego programu), i naciśnij START ponownie.</source>
        <translation>Close the program that holds the port (a terminal program, qvdctl or another window of this program), then press START again.</translation>
    </message>
    <message>
        <source>Sprawdź, czy adapter jest podłączony, i wybierz port z listy (przycisk „COM?”).</source>
        <translation>Check that the adapter is plugged in, and pick the port from the list (the “COM?” button).</translation>
    </message>
    <message>
        <source>Poproś administratora o prawo do portu.</source>
        <translation>Ask the administrator for the right to use the port.</translation>
    </message>
    <message>
        <source>Dołącz do grupy %1 poleceniem

    sudo usermod -aG %1 $USER

a potem wyloguj się i zaloguj ponownie.</source>
        <translation>Join the %1 group with the command

    sudo usermod -aG %1 $USER

then log out and in again.</translation>
    </message>
    <message>
        <source>Sprawdź adapter i jego kabel, wybierz port z listy (przycisk „COM?”) i naciśnij START.</source>
        <translation>Check the adapter and its cable, pick the port from the list (the “COM?” button) and press START.</translation>
    </message>
    <message>
        <source>Sprawdź nazwę portu (przycisk „COM?”), czy adapter jest podłączony i czy żaden inny program nie trzyma portu.</source>
        <translation>Check the port&apos;s name (the “COM?” button), that the adapter is plugged in and that no other program holds the port.</translation>
    </message>
    <message>
        <source>Komunikat systemu: %1</source>
        <translation>System message: %1</translation>
    </message>
    <message>
        <source>symulator płytki QVD</source>
        <translation>QVD board simulator</translation>
    </message>
    <message>
        <source>podany w wierszu poleceń</source>
        <translation>given on the command line</translation>
    </message>
</context>
<context>
    <name>TFAdres</name>
    <message>
        <source>Zmien Adres</source>
        <translation>Change Address</translation>
    </message>
    <message>
        <source>Aktualny adres</source>
        <translation>Current address</translation>
    </message>
    <message>
        <source>Nowy adres</source>
        <translation>New address</translation>
    </message>
    <message>
        <source>Zmień adres</source>
        <translation>Change address</translation>
    </message>
    <message>
        <source>EditAdres</source>
        <translation>EditAdres</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
</context>
<context>
    <name>TFboot</name>
    <message>
        <source>Bootloader</source>
        <translation>Bootloader</translation>
    </message>
    <message>
        <source>Aktualizacja firmware</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>Plik</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>LabelNazwaPliku</source>
        <translation>LabelNazwaPliku</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
</context>
<context>
    <name>TFormJakieCOM</name>
    <message>
        <source>Porty COM</source>
        <translation>COM ports</translation>
    </message>
    <message>
        <source>Dostępne porty COM w systemie</source>
        <translation>COM ports available in the system</translation>
    </message>
    <message>
        <source>PortyCom</source>
        <translation>PortyCom</translation>
    </message>
    <message>
        <source>DevCom</source>
        <translation>DevCom</translation>
    </message>
    <message>
        <source>Odświerz</source>
        <translation>Refresh</translation>
    </message>
</context>
<context>
    <name>TMain</name>
    <message>
        <source>Klarvo Wyswietlacz v 0.4beta</source>
        <translation>Klarvo QVD Display v 0.4beta</translation>
    </message>
    <message>
        <source>COM?</source>
        <translation>COM?</translation>
    </message>
    <message>
        <source>Rozlaczony</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>START</source>
        <translation>START</translation>
    </message>
    <message>
        <source>STOP</source>
        <translation>STOP</translation>
    </message>
    <message>
        <source>Opcje</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Adres:</source>
        <translation>Addr.:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>Zmiana adresu</source>
        <translation>Change address</translation>
    </message>
    <message>
        <source>RESET</source>
        <translation>RESET</translation>
    </message>
    <message>
        <source>Tryb pracy:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>Mod Bus</source>
        <translation>Mod Bus</translation>
    </message>
    <message>
        <source>Odkurzacz</source>
        <translation>Vacuum</translation>
    </message>
    <message>
        <source>Dozownik</source>
        <translation>Dispenser</translation>
    </message>
    <message>
        <source>Odczytaj</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Zmien</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Aktualny firmware: </source>
        <translation>Current firmware: </translation>
    </message>
    <message>
        <source>x:xx</source>
        <translation>x:xx</translation>
    </message>
    <message>
        <source>Zmiana Firmware</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>Automatyczny odczyt stanu</source>
        <translation>Auto-read the state</translation>
    </message>
    <message>
        <source>Okno komunikacji</source>
        <translation>Trace window</translation>
    </message>
    <message>
        <source>Impuls to</source>
        <translation>Pulse is</translation>
    </message>
    <message>
        <source>60</source>
        <translation>60</translation>
    </message>
    <message>
        <source>sekundy</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>Odczyt</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Zapis</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Wyswietlacz</source>
        <translation>Display</translation>
    </message>
    <message>
        <source>1 cyfra</source>
        <translation>Digit 1</translation>
    </message>
    <message>
        <source>Cyfra</source>
        <translation>Digit</translation>
    </message>
    <message>
        <source>-----------</source>
        <translation>-----------</translation>
    </message>
    <message>
        <source>Wygaś</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>0-9</source>
        <translation>0-9</translation>
    </message>
    <message>
        <source>2 cyfra</source>
        <translation>Digit 2</translation>
    </message>
    <message>
        <source>3 cyfra</source>
        <translation>Digit 3</translation>
    </message>
    <message>
        <source>Wejścia</source>
        <translation>Inputs</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>6</source>
        <translation>6</translation>
    </message>
    <message>
        <source>7</source>
        <translation>7</translation>
    </message>
    <message>
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <source>FAB</source>
        <translation>FAB</translation>
    </message>
    <message>
        <source>LEDy Przyciskow</source>
        <translation>Button LEDs</translation>
    </message>
    <message>
        <source>Wyjscia</source>
        <translation>Outputs</translation>
    </message>
    <message>
        <source>PK1</source>
        <translation>PK1</translation>
    </message>
    <message>
        <source>PK2</source>
        <translation>PK2</translation>
    </message>
    <message>
        <source>Acceptor</source>
        <translation>Acceptor</translation>
    </message>
    <message>
        <source>Tokarin</source>
        <translation>Tokarin</translation>
    </message>
    <message>
        <source>Bill Reader</source>
        <translation>Bill Reader</translation>
    </message>
    <message>
        <source>Serwis</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>CLR</translation>
    </message>
    <message>
        <source>Magistrala…</source>
        <translation>Bus…</translation>
    </message>
    <message>
        <source>Znajdź wszystkie płytki na linii i wybierz jedną z nich</source>
        <translation>Find every board on the line and pick one of them</translation>
    </message>
</context>
<context>
    <name>qvd::LinkDialog</name>
    <message>
        <source>Łącze z tablicą</source>
        <translation>Link to the board</translation>
    </message>
    <message>
        <source>Odpowiedzi:</source>
        <translation>Answers:</translation>
    </message>
    <message>
        <source>Bez odpowiedzi:</source>
        <translation>Unanswered:</translation>
    </message>
    <message>
        <source>Spóźnione:</source>
        <translation>Late:</translation>
    </message>
    <message>
        <source>Uszkodzone:</source>
        <translation>Damaged:</translation>
    </message>
    <message>
        <source>Mediana czasu odpowiedzi:</source>
        <translation>Median answer time:</translation>
    </message>
    <message>
        <source>Najdłuższa spóźniona odpowiedź:</source>
        <translation>Slowest late answer:</translation>
    </message>
    <message>
        <source>Proponowany czas oczekiwania:</source>
        <translation>Suggested timeout:</translation>
    </message>
    <message>
        <source>Łącze:</source>
        <translation>Line:</translation>
    </message>
    <message>
        <source>pseudoterminal (bajty od razu)</source>
        <translation>pseudo-terminal (bytes at once)</translation>
    </message>
    <message>
        <source>port szeregowy komputera (bajty od razu)</source>
        <translation>the computer&apos;s serial port (bytes at once)</translation>
    </message>
    <message>
        <source>adapter USB, oddaje bajty co %1 ms</source>
        <translation>USB adapter, hands bytes on every %1 ms</translation>
    </message>
    <message>
        <source>adapter USB</source>
        <translation>USB adapter</translation>
    </message>
    <message>
        <source>mostek sieciowy</source>
        <translation>network bridge</translation>
    </message>
    <message>
        <source>Adapter przetrzymuje bajty do %1 ms: aktualizacja firmware trwa przez to kilka razy dłużej. Ustaw 1 ms: echo 1 | sudo tee %2 (na stałe: reguła udev z README).</source>
        <translation>The adapter holds bytes back for up to %1 ms, which makes a firmware update take several times longer. Set it to 1 ms: echo 1 | sudo tee %2 (for good: the udev rule in the README).</translation>
    </message>
    <message>
        <source>Czas oczekiwania na odpowiedź:</source>
        <translation>Answer timeout:</translation>
    </message>
    <message>
        <source>Zapisz raport...</source>
        <translation>Save report...</translation>
    </message>
    <message>
        <source>Zapisz ślad...</source>
        <translation>Save trace...</translation>
    </message>
    <message>
        <source>Zamknij</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Z ostatnich zapytań: %1 (najwyżej %2)</source>
        <translation>Of the latest requests: %1 (at most %2)</translation>
    </message>
    <message>
        <source>Zastosuj %1 ms</source>
        <translation>Apply %1 ms</translation>
    </message>
    <message>
        <source>Czasy odpowiedzi z ostatnich 10 minut:</source>
        <translation>Answer times of the last 10 minutes:</translation>
    </message>
</context>
<context>
    <name>qvd::TMain</name>
    <message>
        <source>POŁĄCZONY</source>
        <translation>ONLINE</translation>
    </message>
    <message>
        <source>ROZŁĄCZONY</source>
        <translation>OFFLINE</translation>
    </message>
    <message>
        <source>Port COM niedostępny</source>
        <translation>COM port not available</translation>
    </message>
    <message>
        <source>Polecenie nie zostało wysłane: port zamknięto, zanim nadeszła jego kolej.</source>
        <translation>The command was not sent: the port was closed before its turn came.</translation>
    </message>
    <message>
        <source>Zapytania: %1   Odpowiedzi: %2   Bez odpowiedzi: %3   Spóźnione: %4   Błędy CRC: %5   Niepasujące: %6   Czas odpowiedzi: %7
%8   Czas oczekiwania na odpowiedź: %9 ms</source>
        <translation>Requests: %1   Answers: %2   Unanswered: %3   Late: %4   CRC errors: %5   Unmatched: %6   Answer time: %7
%8   Answer timeout: %9 ms</translation>
    </message>
    <message>
        <source>Stan łącza: kliknij, aby zobaczyć szczegóły</source>
        <translation>Link state: click to see the details</translation>
    </message>
    <message>
        <source>Pliki tekstowe (*.txt);;Wszystkie pliki (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>Zapisz raport</source>
        <translation>Save report</translation>
    </message>
    <message>
        <source>Raport</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>Zapisz ślad</source>
        <translation>Save trace</translation>
    </message>
    <message>
        <source>Ślad</source>
        <translation>Trace</translation>
    </message>
    <message>
        <source>Nie udało się zapisać pliku %1:
%2</source>
        <translation>The file %1 could not be saved:
%2</translation>
    </message>
    <message>
        <source>%1 zapisano w pliku %2</source>
        <translation>%1 saved in the file %2</translation>
    </message>
</context>
<context>
    <name>qvd::DisplayPreview</name>
    <message>
        <source>Podgląd wyświetlacza</source>
        <translation>Display preview</translation>
    </message>
    <message>
        <source>Co pokazują trzy cyfry tablicy według ostatniego odczytu lub potwierdzonego zapisu; szare, dopóki wartość nie jest znana, i gdy płytka przestała odpowiadać (wtedy ostatnia znana wartość)</source>
        <translation>What the board's three digits show according to the last read or acknowledged write; grey while the value is not known, and when the board has stopped answering (then its last known value)</translation>
    </message>
</context>
<context>
    <name>qvd::AnswerTimePlot</name>
    <message>
        <source>Czasy odpowiedzi z ostatnich 10 minut</source>
        <translation>Answer times of the last 10 minutes</translation>
    </message>
    <message>
        <source>odpowiedź</source>
        <translation>answer</translation>
    </message>
    <message>
        <source>spóźniona</source>
        <translation>late</translation>
    </message>
    <message>
        <source>uszkodzona</source>
        <translation>damaged</translation>
    </message>
    <message>
        <source>bez odpowiedzi</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>czas oczekiwania</source>
        <translation>answer timeout</translation>
    </message>
</context>
<context>
    <name>qvd::BusDialog</name>
    <message>
        <source>Magistrala</source>
        <translation>Bus</translation>
    </message>
    <message>
        <source>Adresy od:</source>
        <translation>Addresses from:</translation>
    </message>
    <message>
        <source>do:</source>
        <translation>to:</translation>
    </message>
    <message>
        <source>Szukaj</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Zatrzymaj</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Adres</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Tryb pracy</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Podwójne kliknięcie: praca z tą płytką w oknie głównym</source>
        <translation>Double-click: work with this board in the main window</translation>
    </message>
    <message>
        <source>Zamknij</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Szukanie płytek na adresach %1–%2…</source>
        <translation>Looking for boards at addresses %1–%2…</translation>
    </message>
    <message>
        <source>nieznany (%1)</source>
        <translation>unknown (%1)</translation>
    </message>
    <message>
        <source>odmowa odczytu (kod %1)</source>
        <translation>read refused (code %1)</translation>
    </message>
    <message>
        <source>nieczytelna odpowiedź</source>
        <translation>unreadable answer</translation>
    </message>
    <message>
        <source>Przeszukano adresy %1–%2. Znalezione płytki: %3</source>
        <translation>Scanned addresses %1–%2. Boards found: %3</translation>
    </message>
    <message>
        <source>Zatrzymano. Znalezione płytki: %1</source>
        <translation>Stopped. Boards found: %1</translation>
    </message>
    <message>
        <source>Przerwano: port przestał działać (%1). Znalezione płytki: %2</source>
        <translation>Interrupted: the port stopped working (%1). Boards found: %2</translation>
    </message>
    <message>
        <source>Okno główne pracuje teraz z płytką pod adresem %1.</source>
        <translation>The main window now works with the board at address %1.</translation>
    </message>
    <message>
        <source>Wyświetlacz zaznaczonej płytki</source>
        <translation>Display of the selected board</translation>
    </message>
    <message>
        <source>Zaznacz płytkę na liście, by zobaczyć jej wyświetlacz.</source>
        <translation>Select a board in the list to see its display.</translation>
    </message>
    <message>
        <source>Płytka %1: odczyt po zakończeniu szukania</source>
        <translation>Board %1: read once the scan has ended</translation>
    </message>
    <message>
        <source>Płytka %1: odczyt…</source>
        <translation>Board %1: reading…</translation>
    </message>
    <message>
        <source>Płytka %1 pokazuje „%2”</source>
        <translation>Board %1 shows “%2”</translation>
    </message>
    <message>
        <source>Płytka %1: nieczytelna odpowiedź</source>
        <translation>Board %1: unreadable answer</translation>
    </message>
    <message>
        <source>Płytka %1: odmowa odczytu (kod %2)</source>
        <translation>Board %1: read refused (code %2)</translation>
    </message>
    <message>
        <source>Płytka %1 nie odpowiada</source>
        <translation>Board %1 does not answer</translation>
    </message>
    <message>
        <source>Płytka %1: odczyt przerwany, port nie działa</source>
        <translation>Board %1: read cut off, the port does not work</translation>
    </message>
    <message>
        <source>Rozłączono</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>Rozłączono: szukanie i odczyt wymagają połączenia. Na liście zostają płytki znalezione wcześniej.</source>
        <translation>Disconnected: scanning and reading need a connection. The boards found before stay in the list.</translation>
    </message>
</context>
</TS>
