// What the program prints, byte for byte: code page 437 as it goes to a pipe or a file.
#pragma once

#include <cerrno>
#include <string>

namespace fendix::test {

inline const std::string usage =
    "\nFENDIX v1.0 - Utility zur Wandlung IBM/7Bit-Umlaute. (von den fendix-Entwicklern)\n"
    "Benutzung:\n"
    "\nfendix text.txt     Umlaute 7Bit -> IBM in Datei 'text.txt' wandeln\n"
    "fendix -d text.txt     \"    IBM -> 7Bit \"    \"        \"        \"\n"
    "\nDie Verwendung von Ersatzzeichen (*.txt usw) ist erlaubt.\n\n";
// --help shows the usage text and then this: the options and the command line as it is read.
inline const std::string help_text =
    usage + "Aufruf: fendix [OPTION]... [--] MUSTER...\n"
            "\n"
            "  -d, --to-7bit  IBM-Umlaute in 7Bit-Umlaute wandeln (--from=437 --to=7bit)\n"
            "      --from=KOD die Kodierung der Dateien: 7bit (Vorgabe), 437 oder utf8\n"
            "      --to=KOD   die Kodierung, in die sie gewandelt werden: 437 (Vorgabe),\n"
            "                 7bit oder utf8; auch iconvs Namen: DIN_66003, ISO646-DE,\n"
            "                 CP437, IBM437, UTF-8\n"
            "  -f, --force    auch wandeln, was die andere Richtung nicht zur\x81"
            "ckbringt\n"
            "                 (schon Umlaute des Ziels in der Datei), und UTF-8-Text\n"
            "  -i, --info     je Datei zeigen, was sie enth\x84lt und was fendix und\n"
            "                 fendix -d mit ihr t\x84ten, ohne etwas anzutasten\n"
            "  -k, --keep-date  Datum und Uhrzeit der Datei behalten\n"
            "  -v, --verbose  zu jedem Fehler die Ursache auf der Standardfehlerausgabe\n"
            "      --help     diese Hilfe zeigen\n"
            "      --version  Version und Lizenz zeigen\n"
            "\n"
            "Optionen gelten, wo immer sie vor \"--\" stehen; kurze lassen sich\n"
            "zusammenfassen (-dv). Ein MUSTER nennt eine Datei oder ist ein DOS-Muster\n"
            "mit * und ?, auch mit Verzeichnisteil. In Anf\x81hrungszeichen (\"*.TXT\")\n"
            "sucht fendix die Dateien selbst, ohne auf Gro\xE1- und Kleinschreibung zu\n"
            "achten; ohne sie setzt die Shell die Namen ein. Eine Datei, deren Name mit\n"
            "- beginnt, hei\xE1t ./-x oder steht nach --. Nennt ein Argument nichts, so\n"
            "endet der Lauf, bevor eine Datei angetastet ist.\n"
            "\n"
            "Ohne -f macht fendix -d Byte f\x81r Byte r\x81"
            "ckg\x84ngig, was fendix tat, und\n"
            "fendix, was fendix -d tat.\n"
            "\n"
            "Exit-Status:\n"
            "  0  alle passenden Dateien gewandelt, oder keine gefunden\n"
            "  1  Datei abgelehnt (Programm, UTF-8-Text, Umlaute des Ziels, nicht\n"
            "     wandelbarer Text), etwas nicht lesbar, oder ein Argument nennt nichts\n"
            "  2  Hilfetext ungefragt gezeigt, nichts angetastet\n"
            "  3  Datei nicht schreib- oder ersetzbar, oder Ausgabe verloren\n"
            "\n"
            "Ausf\x81hrlich: man fendix\n";
inline const std::string to_ibm_header =
    "7Bit-Umlaute in IBM-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
inline const std::string to_seven_bit_header =
    "IBM-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";
// The headers of the conversions into and out of UTF-8.
inline const std::string seven_bit_to_utf8_header =
    "7Bit-Umlaute in UTF-8-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
inline const std::string ibm_to_utf8_header =
    "IBM-Zeichen in UTF-8-Zeichen wandeln (\x84\x94\x81\x8E\x99\x9A\xE1... --> "
    "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
inline const std::string utf8_to_ibm_header =
    "UTF-8-Zeichen in IBM-Zeichen wandeln (\x84\x94\x81\x8E\x99\x9A\xE1... --> "
    "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
inline const std::string utf8_to_seven_bit_header =
    "UTF-8-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";
inline const std::string ok = " OK.\n";
inline const std::string write_error = " Fehler beim Schreiben. Abbruch\n";
// The rest of the line of a file whose conversion was stopped by a signal.
inline const std::string stopped = " Abbruch\n";
inline const std::string refusal =
    " FENDIX darf nicht auf COM- oder EXE-Files angewandt werden.\nAbbruch\n";
inline const std::string utf8_refusal =
    " FENDIX darf nicht auf UTF-8-Dateien angewandt werden.\nAbbruch\n";

// A file that holds letters of the encoding it would be converted into already.
inline const std::string holds_ibm_refusal =
    " FENDIX darf nicht auf Dateien mit IBM-Umlauten (\x84\x94\x81\x8E\x99\x9A\xE1) angewandt "
    "werden.\nAbbruch\n";
inline const std::string holds_seven_bit_refusal =
    " FENDIX darf nicht auf Dateien mit 7Bit-Umlauten ({|}[\\]~) angewandt werden.\nAbbruch\n";

// What a conversion into or out of UTF-8 refuses.
inline std::string refused_for(const std::string& why) {
    return " " + why + ".\nAbbruch\n";
}
inline const std::string already_utf8 = "FENDIX darf nicht auf UTF-8-Dateien angewandt werden";
inline const std::string not_seven_bit = "Die Datei ist kein 7Bit-Text";
inline const std::string not_utf8 = "Die Datei ist kein UTF-8-Text";
inline const std::string lacked_by_ibm = "Die Datei enth\x84lt ein Zeichen ohne IBM-Entsprechung";
inline const std::string lacked_by_seven_bit =
    "Die Datei enth\x84lt ein Zeichen ohne 7Bit-Entsprechung";
inline const std::string same_encodings = "Von und nach derselben Kodierung: ";
inline const std::string value_refused = "Diesen Wert nimmt die Option nicht: ";

// The rest of the line of an argument that names nothing, and the line that then ends the
// run before any file.
inline const std::string not_found = " Nicht gefunden.\n";
inline const std::string directory_not_found = " Verzeichnis nicht gefunden.\n";
// What -v says on standard error of a directory that the run waits for.
inline const std::string waiting_for_another_run =
    "Wartet, bis ein anderer Lauf von fendix das Verzeichnis freigibt";
inline const std::string run_ended = "Abbruch\n";

// The rest of the line of an entry named exactly that is never converted.
inline const std::string passed_over_directory = " \x9A"
                                                 "bergangen (Verzeichnis).\n";
inline const std::string passed_over_link = " \x9A"
                                            "bergangen (symbolischer Link).\n";
inline const std::string passed_over_fifo = " \x9A"
                                            "bergangen (FIFO).\n";
inline const std::string passed_over_device = " \x9A"
                                              "bergangen (Ger\x84tedatei).\n";
inline const std::string passed_over_hidden = " \x9A"
                                              "bergangen (versteckt).\n";
inline const std::string passed_over_system = " \x9A"
                                              "bergangen (Systemdatei).\n";
inline const std::string passed_over_temporary = " \x9A"
                                                 "bergangen (tempor\x84re Datei von fendix).\n";
inline const std::string passed_over_own_output = " \x9A"
                                                  "bergangen (eigene Ausgabe).\n";

// The line before the usage text that says what was wrong with the command line.
inline std::string unknown_option(const std::string& option) {
    return "Unbekannte Option: " + option + "\n";
}
inline const std::string no_pattern = "Kein MUSTER angegeben.\n";

// The rest of the line of a file that cannot be opened, with its name again.
inline std::string open_error(const std::string& name) {
    return " " + name +
           ":Fehler beim \x99"
           "ffnen. Abbruch\n";
}
// The same of a file, or a directory's listing, that cannot be read.
inline std::string read_error(const std::string& name) {
    return " " + name + ":Fehler beim Lesen. Abbruch\n";
}

// A file's line: its name padded to twelve columns, a colon and the rest.
inline std::string status_line(const std::string& name, const std::string& rest) {
    return name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') + ":" + rest;
}

// What -v writes on standard error of a failure: the file's or the argument's name, as its
// status line shows it, and the cause.
inline std::string cause_line(const std::string& name, const std::string& cause) {
    return "fendix: " + name + ": " + cause + "\n";
}

// The causes -v gives, after the name.
namespace causes {

inline const std::string read_only = "Die Datei ist schreibgesch\x81tzt";
inline const std::string in_use = "Ein anderes Programm hat die Datei zum Schreiben offen";
inline const std::string changed_meanwhile = "Die Datei wurde w\x84hrend der Wandlung ver\x84ndert";
inline const std::string directory_in_use =
    "Ein anderer Lauf von fendix arbeitet in diesem Verzeichnis";
inline const std::string temporary_name_in_use =
    "fendix.$$$ geh\x94rt einem anderen Lauf oder l\x84sst sich nicht entfernen";
inline const std::string program_file = "Programmdateien werden nie gewandelt";
inline const std::string names_nothing = "Kein Eintrag dieses Namens, auch nicht als Muster";
inline const std::string no_such_directory = "Kein Verzeichnis dieses Namens";

// What a conversion through UTF-8 refused, and where: the words, then the place.
inline const std::string byte_above_7f = "Ein Byte \x81"
                                         "ber 0x7F";
inline const std::string already_utf8 = "Die Datei ist schon UTF-8-Text";
inline const std::string lacked_by_target = "Ein Zeichen, das die Zielkodierung nicht hat";
inline const std::string not_utf8 = "Bytes, die kein UTF-8 sind";
inline std::string place(int line, int column) {
    return " in Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}

// The C library's words for the errors that the tests make, byte for byte as glibc has
// them; one missing here shows as a text that no run prints.
inline std::string words_of(int error) {
    switch (error) {
    case EPERM:
        return "Operation not permitted";
    case ENOENT:
        return "No such file or directory";
    case EIO:
        return "Input/output error";
    case EACCES:
        return "Permission denied";
    case EXDEV:
        return "Invalid cross-device link";
    case EFBIG:
        return "File too large";
    case ENOSPC:
        return "No space left on device";
    default:
        break;
    }
    return "(no words for error " + std::to_string(error) + " in program_texts.hpp)";
}
// A system call that failed, by the name the program gives it.
inline std::string failed_call(const std::string& call, int error) {
    return call + ": " + words_of(error);
}

} // namespace causes

} // namespace fendix::test
