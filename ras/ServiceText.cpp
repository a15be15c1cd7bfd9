/*
 * Translates the service's English texts into German when the process's locale variables ask for
 * German, and returns them unchanged otherwise. The catalogue is a hash from the exact English
 * text to its German text, built once, and only when a German text is first asked for. SystemText
 * looks a text up by its whole string, so a caller's English must match a key character for
 * character, including markers such as %1 and a trailing ": ". A text missing from the catalogue
 * comes back in English even under German. ErrorText, for one, fills placeholders only after
 * translating, so the marker stays part of the key.
 */
#include "ras/ServiceText.h"

#include <QHash>

namespace kes::ras {

namespace {

// English and German side by side; the German way of writing "ss" for the
// sharp s is kept. Error texts stay within the service's 99-byte buffer.
const QHash<QString, QString>& German() {
  // The function-local static runs the lambda once, on the first call; every later call returns
  // the same hash.
  static const QHash<QString, QString> texts = [] {
    // Each row is {English, German}, both UTF-8. Keys are matched exactly, capitals and '&'
    // included: "Sh&ow" and "S&how" are two entries, each with its own German access key, and
    // "entry" and "Entry" are two more. An error text of ErrorText is translated only if its
    // English appears here exactly. In UTF-8 a letter such as ü takes two bytes, and those bytes
    // count towards the byte limit of the error texts.
    const char* const pairs[][2] = {
        // Error texts.
        {"The connection handle is not valid; the connection may have ended.",
         "Das Verbindungshandle ist ungültig; die Verbindung ist vielleicht beendet."},
        {"A value passed to the remote access service is not valid.",
         "Ein an den DFÜ-Dienst übergebener Wert ist ungültig."},
        {"The entry name is not valid: use 1 to 256 characters and no control characters.",
         "Der Eintragsname ist ungültig: 1 bis 256 Zeichen, keine Steuerzeichen."},
        {"A phonebook entry with this name already exists.",
         "Ein Telefonbucheintrag mit diesem Namen existiert bereits."},
        {"The port handle is not valid.", "Das Port-Handle ist ungültig."},
        {"The modem or port is already in use by another connection.",
         "Das Modem oder der Port wird schon von einer anderen Verbindung benutzt."},
        {"The buffer given is too small for the result.",
         "Der übergebene Puffer ist zu klein für das Ergebnis."},
        {"The connection is not established yet.", "Die Verbindung ist noch nicht hergestellt."},
        {"The phonebook file cannot be opened.",
         "Die Telefonbuchdatei kann nicht geöffnet werden."},
        {"The phonebook file cannot be loaded.", "Die Telefonbuchdatei kann nicht geladen werden."},
        {"There is no phonebook entry with this name.",
         "Es gibt keinen Telefonbucheintrag mit diesem Namen."},
        {"The phonebook file cannot be written.",
         "Die Telefonbuchdatei kann nicht geschrieben werden."},
        {"The phonebook file is damaged and was left as it is.",
         "Die Telefonbuchdatei ist beschädigt und wurde belassen, wie sie ist."},
        {"The port was disconnected.", "Der Port wurde getrennt."},
        {"The remote computer hung up.", "Der entfernte Computer hat aufgelegt."},
        {"The modem or other device reported a hardware failure.",
         "Das Modem oder Gerät meldet einen Hardwarefehler."},
        {"The connection was ended by the user.", "Die Verbindung wurde vom Benutzer beendet."},
        {"A record passed to the remote access service has a wrong size.",
         "Ein an den DFÜ-Dienst übergebener Datensatz hat eine falsche Grösse."},
        {"The port is in use or is not set up for dialling out.",
         "Der Port ist belegt oder nicht für ausgehende Anrufe eingerichtet."},
        {"No network adapter number could be assigned to the connection.",
         "Der Verbindung konnte keine Netzwerkadapternummer zugewiesen werden."},
        {"The server does not respond.", "Der Server antwortet nicht."},
        {"The modem or other device reported an error.",
         "Das Modem oder Gerät meldet einen Fehler."},
        {"The modem or other device is not ready.", "Das Modem oder Gerät ist nicht bereit."},
        {"The connection was lost.", "Die Verbindung ist abgebrochen."},
        {"The modem gave an answer that could not be understood.",
         "Das Modem hat unverständlich geantwortet."},
        {"The modem or other device does not exist or is not set up.",
         "Das Modem oder Gerät existiert nicht oder ist nicht eingerichtet."},
        {"The line is busy.", "Die Leitung ist besetzt."},
        {"A person answered instead of a modem.",
         "Statt eines Modems hat eine Person geantwortet."},
        {"Nobody answered the call.", "Niemand hat den Anruf angenommen."},
        {"No carrier: the remote modem answered but no connection came about.",
         "Kein Träger: das Gegenmodem hat geantwortet, aber keine Verbindung kam zustande."},
        {"No dial tone: check that the modem is plugged into the phone line.",
         "Kein Wählton: ist das Modem an die Telefonleitung angeschlossen?"},
        {"Access denied: the server did not accept the user name or password.",
         "Zugriff verweigert: der Server lehnt Benutzername oder Passwort ab."},
        {"No remote access service is available.", "Es ist kein DFÜ-Dienst verfügbar."},
        {"The remote computer did not answer in time while setting up PPP.",
         "Der entfernte Computer hat beim PPP-Aufbau nicht rechtzeitig geantwortet."},
        {"The remote computer ended the PPP connection.",
         "Der entfernte Computer hat die PPP-Verbindung beendet."},
        {"The remote computer does not respond to PPP.",
         "Der entfernte Computer antwortet nicht auf PPP."},
        {"The operation was cancelled.", "Der Vorgang wurde abgebrochen."},
        {"Unknown error %1.", "Unbekannter Fehler %1."},
        {"The phonebook file is damaged and was left as it is: ",
         "Die Telefonbuchdatei ist beschädigt und wurde belassen, wie sie ist: "},
        {"The phonebook file cannot be written (%1): ",
         "Die Telefonbuchdatei kann nicht geschrieben werden (%1): "},
        {"The phonebook file cannot be written: ",
         "Die Telefonbuchdatei kann nicht geschrieben werden: "},

        // The phonebook window.
        {"Dial-Up Networking", "DFÜ-Netzwerk"},
        {"&New\u2026", "&Neu\u2026"},
        {"&Edit\u2026", "&Bearbeiten\u2026"},
        {"&Rename\u2026", "&Umbenennen\u2026"},
        {"&Delete\u2026", "&Löschen\u2026"},
        {"&Close", "&Schliessen"},
        {"&Phonebook", "&Telefonbuch"},
        {"Name", "Name"},
        {"Phone number", "Rufnummer"},
        {"Device", "Gerät"},
        {"Line behaviour", "Leitungsverhalten"},
        {"The phonebook file %1 is damaged (%2). It is left as it is; repair or remove it to use "
         "the phonebook again.",
         "Die Telefonbuchdatei %1 ist beschädigt (%2). Sie bleibt, wie sie ist; reparieren oder "
         "entfernen Sie sie, um das Telefonbuch wieder zu benutzen."},
        {"The phonebook file %1 cannot be used (%2).",
         "Die Telefonbuchdatei %1 kann nicht benutzt werden (%2)."},
        {"entry", "Eintrag"},
        {"entries", "Einträge"},
        {"Rename Entry", "Eintrag umbenennen"},
        {"New name for %1:", "Neuer Name für %1:"},
        {"Delete the entry %1 from the phonebook?", "Den Eintrag %1 aus dem Telefonbuch löschen?"},

        // The entry dialog.
        {"%1 is too long: it may have at most %2 characters, this one has %3.",
         "%1 ist zu lang: erlaubt sind höchstens %2 Zeichen, hier sind es %3."},
        {"%1 must not contain control characters such as tabs or line breaks.",
         "%1 darf keine Steuerzeichen wie Tabulatoren oder Zeilenumbrüche enthalten."},
        {"Use connect, busy, noanswer, nocarrier, nodialtone, authfail or drop:<seconds>, "
         "separated by commas.",
         "Erlaubt sind connect, busy, noanswer, nocarrier, nodialtone, authfail oder "
         "drop:<Sekunden>, durch Kommas getrennt."},
        {"The line behaviour is too long: it may have at most %1 characters.",
         "Das Leitungsverhalten ist zu lang: erlaubt sind höchstens %1 Zeichen."},
        {"The line behaviour has too many steps: at most %1.",
         "Das Leitungsverhalten hat zu viele Schritte: höchstens %1."},
        {"The line behaviour has an empty step between two commas.",
         "Das Leitungsverhalten hat einen leeren Schritt zwischen zwei Kommas."},
        {"%1: the line drops after a number of seconds from 0 to %2, as in drop:600.",
         "%1: die Leitung bricht nach 0 bis %2 Sekunden ab, etwa bei drop:600."},
        {"%1 is not a line behaviour. %2", "%1 ist kein Leitungsverhalten. %2"},
        {"The line behaviour is not understood. %1",
         "Das Leitungsverhalten ist unverständlich. %1"},
        {"Enter the line speed in bits per second, for example 56000.",
         "Geben Sie die Leitungsgeschwindigkeit in Bit pro Sekunde ein, zum Beispiel 56000."},
        {"The line speed must be a whole number of bits per second.",
         "Die Leitungsgeschwindigkeit muss eine ganze Zahl von Bit pro Sekunde sein."},
        {"The line speed is too large: at most 4294967295 bits per second.",
         "Die Leitungsgeschwindigkeit ist zu gross: höchstens 4294967295 Bit pro Sekunde."},
        {"The line speed must be at least 1 bit per second.",
         "Die Leitungsgeschwindigkeit muss mindestens 1 Bit pro Sekunde sein."},
        {"There is already an entry named %1. Choose another name.",
         "Es gibt schon einen Eintrag namens %1. Wählen Sie einen anderen Namen."},
        {"Enter a name for the entry.", "Geben Sie einen Namen für den Eintrag ein."},
        {"The entry name", "Der Eintragsname"},
        {"New Phonebook Entry", "Neuer Telefonbucheintrag"},
        {"Edit Phonebook Entry", "Telefonbucheintrag bearbeiten"},
        {"Sh&ow", "An&zeigen"},
        {"S&how", "Anzeig&en"},
        {"Sa&ve password", "Passwort spei&chern"},
        {"Entry &name:", "Eintrags&name:"},
        {"Line", "Leitung"},
        {"&Phone number:", "&Rufnummer:"},
        {"&Device name:", "&Gerätename:"},
        {"Device t&ype:", "Gerätet&yp:"},
        {"bits per second", "Bit pro Sekunde"},
        {"Line &speed:", "Ge&schwindigkeit:"},
        {"&Behaviour:", "&Verhalten:"},
        {"What successive dials do, separated by commas; the last one repeats:\n"
         "connect, busy, noanswer, nocarrier, nodialtone, authfail, drop:<seconds>.",
         "Was aufeinanderfolgende Anwahlen tun, durch Kommas getrennt; die letzte wiederholt "
         "sich:\nconnect, busy, noanswer, nocarrier, nodialtone, authfail, drop:<Sekunden>."},
        {"The remote end accepts", "Die Gegenstelle akzeptiert"},
        {"User na&me:", "Benutzerna&me:"},
        {"Pass&word:", "Pass&wort:"},
        {"Empty: anything is accepted.", "Leer: alles wird akzeptiert."},
        {"Dial with", "Wählen mit"},
        {"&User name:", "&Benutzername:"},
        {"P&assword:", "P&asswort:"},
        {"The phone number", "Die Rufnummer"},
        {"The device name", "Der Gerätename"},
        {"The device type", "Der Gerätetyp"},
        {"The user name the remote end accepts",
         "Der Benutzername, den die Gegenstelle akzeptiert"},
        {"The password the remote end accepts", "Das Passwort, das die Gegenstelle akzeptiert"},
        {"The user name to dial with", "Der Benutzername zum Wählen"},
        {"The password to dial with", "Das Passwort zum Wählen"},
        {"The entry cannot be saved: %1", "Der Eintrag kann nicht gespeichert werden: %1"},

        // The monitor.
        {"Dial-Up Monitor", "DFÜ-Monitor"},
        {"&Active connections:", "&Aktive Verbindungen:"},
        {"Entry", "Eintrag"},
        {"State", "Status"},
        {"Duration", "Dauer"},
        {"Connected", "Verbunden"},
        {"Dialling", "Wählt"},
        {"Selected connection", "Ausgewählte Verbindung"},
        {"Device:", "Gerät:"},
        {"Device type:", "Gerätetyp:"},
        {"State:", "Status:"},
        {"IP address:", "IP-Adresse:"},
        {"Time connected:", "Verbunden seit:"},
        {"Line speed:", "Geschwindigkeit:"},
        {"Bytes sent:", "Bytes gesendet:"},
        {"Bytes received:", "Bytes empfangen:"},
        {"&Hang Up\u2026", "Au&flegen\u2026"},
        {"The connections cannot be listed: %1",
         "Die Verbindungen können nicht aufgelistet werden: %1"},
        {"There are no active connections.", "Es bestehen keine aktiven Verbindungen."},
        {"%1 bps", "%1 Bit/s"},
        {"Hang up the connection %1?", "Die Verbindung %1 auflegen?"},
        {"The connection %1 could not be hung up.\n\n%2",
         "Die Verbindung %1 konnte nicht aufgelegt werden.\n\n%2"},
    };
    QHash<QString, QString> out;
    for (const auto& p : pairs) out.insert(QString::fromUtf8(p[0]), QString::fromUtf8(p[1]));
    return out;
  }();
  // The reference stays valid for the rest of the program, because the hash is a static.
  return texts;
}

}  // namespace

// The first of the three variables that is set and not empty decides, German or not: LC_ALL=C with
// LANG=de_DE.UTF-8 gives false. The variables are read on every call, so a change to the
// environment takes effect at the next text.
bool SystemSpeaksGerman() {
  // The same order as the C library: LC_ALL over LC_MESSAGES over LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(name);
    // An empty value counts as unset, as in the C library, and the next variable is tried.
    if (value.isEmpty()) continue;
    // Only the prefix "de" counts, and it is case-sensitive: "de_CH.UTF-8" gives true, while "DE"
    // and "C.UTF-8" give false.
    return value.startsWith(QLatin1StringView("de"));
  }
  // With none of the three set, the texts stay English.
  return false;
}

// The locale is checked again on every call, so the result follows the environment at that moment,
// not at start-up.
QString SystemText(const char* english) {
  const QString text = QString::fromUtf8(english);
  // On the English path the catalogue is never touched, so it is never built.
  if (!SystemSpeaksGerman()) return text;
  // The English text is also the default value, so a missing key gives it back unchanged instead
  // of an empty string.
  return German().value(text, text);
}

}  // namespace kes::ras
