<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AboutUI</name>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
</context>
<context>
    <name>BLMaster</name>
    <message>
        <source>Packet type not supported by node.</source>
        <translation>Pakettyp wird vom Knoten nicht unterstützt.</translation>
    </message>
    <message>
        <source>Invalid interface number.</source>
        <translation>Ungültige Schnittstellennummer.</translation>
    </message>
    <message>
        <source>Invalid function number.</source>
        <translation>Ungültige Funktionsnummer.</translation>
    </message>
    <message>
        <source>Invalid parameters for function call.</source>
        <translation>Ungültige Parameter für den Funktionsaufruf.</translation>
    </message>
    <message>
        <source>Requested object was not found.</source>
        <translation>Das angeforderte Objekt wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Buffer too small for object.</source>
        <translation>Puffer zu klein für das Objekt.</translation>
    </message>
    <message>
        <source>Requested operation failed.</source>
        <translation>Die angeforderte Operation ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Communication timeout</source>
        <translation>Zeitüberschreitung der Kommunikation</translation>
    </message>
    <message>
        <source>Flash slot not available</source>
        <translation>Flash-Slot nicht verfügbar</translation>
    </message>
    <message>
        <source>Flash slot too small</source>
        <translation>Flash-Slot zu klein</translation>
    </message>
    <message>
        <source>Flash slot erase failed</source>
        <translation>Löschen des Flash-Slots fehlgeschlagen</translation>
    </message>
    <message>
        <source>Flash slot protocol error</source>
        <translation>Protokollfehler beim Flash-Slot</translation>
    </message>
    <message>
        <source>Connection rejected by the board</source>
        <translation>Verbindung vom Board abgelehnt</translation>
    </message>
    <message>
        <source>Unhandled remote error.</source>
        <translation>Unbehandelter Fehler der Gegenstelle.</translation>
    </message>
    <message>
        <source>Unknown local error (%1).</source>
        <translation>Unbekannter lokaler Fehler (%1).</translation>
    </message>
    <message>
        <source>Unexpected reply from the board</source>
        <translation>Unerwartete Antwort vom Board</translation>
    </message>
    <message>
        <source>The board stayed busy</source>
        <translation>Das Board blieb beschäftigt</translation>
    </message>
</context>
<context>
    <name>Creator</name>
    <message>
        <source>Unknown.Board.%1</source>
        <translation>Unknown.Board.%1</translation>
    </message>
    <message>
        <source>Images (*.img *.rle)</source>
        <translation>Images (*.img *.rle)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Save as...</source>
        <translation>Speichern unter...</translation>
    </message>
    <message>
        <source> could not be written!</source>
        <translation> konnte nicht geschrieben werden!</translation>
    </message>
    <message>
        <source> not found!</source>
        <translation> nicht gefunden!</translation>
    </message>
    <message>
        <source>Firmware: [S] line expected</source>
        <translation>Firmware: [S]-Zeile erwartet</translation>
    </message>
    <message>
        <source>Firmware: wrong line length</source>
        <translation>Firmware: falsche Zeilenlänge</translation>
    </message>
    <message>
        <source>Firmware: wrong checksum</source>
        <translation>Firmware: falsche Prüfsumme</translation>
    </message>
    <message>
        <source>Firmware: wrong line count</source>
        <translation>Firmware: falsche Zeilenanzahl</translation>
    </message>
    <message>
        <source>Firmware: record runs past address 0xFFFFFFFF</source>
        <translation>Firmware: Datensatz reicht über Adresse 0xFFFFFFFF hinaus</translation>
    </message>
    <message>
        <source> could not be opened!</source>
        <translation> konnte nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Version %1 does not fit the firmware header (major 0-255, minor 00-FF)</source>
        <translation>Version %1 passt nicht in den Firmware-Header (Major 0-255, Minor 00-FF)</translation>
    </message>
    <message>
        <source> is not an image file (%1)</source>
        <translation> ist keine Image-Datei (%1)</translation>
    </message>
    <message>
        <source>An error occurred:
</source>
        <translation>Ein Fehler ist aufgetreten:
</translation>
    </message>
    <message>
        <source>%1 (line %2)</source>
        <translation>%1 (Zeile %2)</translation>
    </message>
    <message>
        <source>%1 (%2, line %3)</source>
        <translation>%1 (%2, Zeile %3)</translation>
    </message>
    <message>
        <source>the name of an existing file</source>
        <translation>der Name einer vorhandenen Datei</translation>
    </message>
    <message>
        <source>a whole number from 0 to 999999999</source>
        <translation>eine ganze Zahl von 0 bis 999999999</translation>
    </message>
    <message>
        <source>a whole number from 1 to 999999999</source>
        <translation>eine ganze Zahl von 1 bis 999999999</translation>
    </message>
    <message>
        <source>32 hexadecimal digits (16 bytes)</source>
        <translation>32 Hexadezimalziffern (16 Bytes)</translation>
    </message>
    <message>
        <source>a hexadecimal number of 1 to 8 digits</source>
        <translation>eine Hexadezimalzahl mit 1 bis 8 Ziffern</translation>
    </message>
    <message>
        <source>Invalid data in field &lt;%1&gt;</source>
        <translation>Ungültige Daten im Feld &lt;%1&gt;</translation>
    </message>
    <message>
        <source>%1: expected %2</source>
        <translation>%1: erwartet wird %2</translation>
    </message>
    <message>
        <source>Version: enter the major and the minor version, for example 1.05.</source>
        <translation>Version: Geben Sie Haupt- und Nebenversion ein, zum Beispiel 1.05.</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>Firmware: choose an S-record file (the folder %1 holds the files offered).</source>
        <translation>Firmware: Wählen Sie eine S-Record-Datei (der Ordner %1 enthält die angebotenen Dateien).</translation>
    </message>
    <message>
        <source>Firmware: %1 holds no data records</source>
        <translation>Firmware: %1 enthält keine Datensätze</translation>
    </message>
</context>
<context>
    <name>CreatorUI</name>
    <message>
        <source>Create Firmware</source>
        <translation>Firmware erstellen</translation>
    </message>
    <message>
        <source>For:</source>
        <translation>Für:</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>XXXX</source>
        <translation>XXXX</translation>
    </message>
    <message>
        <source>VARN</source>
        <translation>VARN</translation>
    </message>
    <message>
        <source>MCU Firmware</source>
        <translation>MCU-Firmware</translation>
    </message>
    <message>
        <source>Flasher:</source>
        <translation>Flasher:</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Info:</source>
        <translation>Info:</translation>
    </message>
    <message>
        <source>Guide:</source>
        <translation>Anleitung:</translation>
    </message>
    <message>
        <source>1.</source>
        <translation>1.</translation>
    </message>
    <message>
        <source>2.</source>
        <translation>2.</translation>
    </message>
    <message>
        <source>a.</source>
        <translation>a.</translation>
    </message>
    <message>
        <source>b.</source>
        <translation>b.</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>Instructions</source>
        <translation>Anleitung</translation>
    </message>
    <message>
        <source>Binary Images</source>
        <translation>Binär-Images</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Erstellen</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>09.\0;_</source>
        <translation>09.\0;_</translation>
    </message>
    <message>
        <source>.0</source>
        <translation>.0</translation>
    </message>
    <message>
        <source>&amp;Pack</source>
        <translation>&amp;Packen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>1.05</source>
        <translation>1.05</translation>
    </message>
    <message>
        <source>min required quorflash version</source>
        <translation>mindestens erforderliche quorflash-Version</translation>
    </message>
</context>
<context>
    <name>HistoryDialog</name>
    <message>
        <source>All firmware</source>
        <translation>Alle Firmware</translation>
    </message>
    <message>
        <source>Release:</source>
        <translation>Freigabe:</translation>
    </message>
    <message>
        <source>Board</source>
        <translation>Board</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>Vorgänge</translation>
    </message>
    <message>
        <source>Summary</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>Abgeschlossen</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Aborted</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Yield</source>
        <translation>Ausbeute</translation>
    </message>
    <message>
        <source>Median time</source>
        <translation>Median der Dauer</translation>
    </message>
    <message>
        <source>%1 (release %2)</source>
        <translation>%1 (Freigabe %2)</translation>
    </message>
    <message>
        <source>%1 %2 (release %3)</source>
        <translation>%1 %2 (Freigabe %3)</translation>
    </message>
    <message>
        <source>Run History</source>
        <translation>Verlauf der Flash-Vorgänge</translation>
    </message>
    <message>
        <source>All results</source>
        <translation>Alle Ergebnisse</translation>
    </message>
    <message>
        <source>Since</source>
        <translation>Seit</translation>
    </message>
    <message>
        <source>Board:</source>
        <translation>Board:</translation>
    </message>
    <message>
        <source>Result:</source>
        <translation>Ergebnis:</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>CSV exportieren...</translation>
    </message>
    <message>
        <source>All boards</source>
        <translation>Alle Boards</translation>
    </message>
    <message numerus="yes">
        <source>%n run(s) shown</source>
        <translation>
            <numerusform>%n Vorgang angezeigt</numerusform>
            <numerusform>%n Vorgänge angezeigt</numerusform>
        </translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>CSV exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message numerus="yes">
        <source>%n run(s) exported to %1</source>
        <translation>
            <numerusform>%n Vorgang nach %1 exportiert</numerusform>
            <numerusform>%n Vorgänge nach %1 exportiert</numerusform>
        </translation>
    </message>
    <message>
        <source>%1
The file was left as it was.</source>
        <translation>%1
Die Datei blieb unverändert.</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Wird geladen...</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n run(s) shown; scroll for more</source>
        <translation>
            <numerusform>%1 von %n Vorgang angezeigt; weitere beim Blättern</numerusform>
            <numerusform>%1 von %n Vorgängen angezeigt; weitere beim Blättern</numerusform>
        </translation>
    </message>
    <message>
        <source>Exporting to %1...</source>
        <translation>Export nach %1...</translation>
    </message>
</context>
<context>
    <name>HistoryModel</name>
    <message>
        <source>Started (UTC)</source>
        <translation>Gestartet (UTC)</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Board</source>
        <translation>Board</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Container</source>
        <translation>Container</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Failure</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>completed</source>
        <translation>abgeschlossen</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>aborted</source>
        <translation>abgebrochen</translation>
    </message>
</context>
<context>
    <name>Image</name>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Image Version</source>
        <translation>Image-Version</translation>
    </message>
    <message>
        <source>Board Type</source>
        <translation>Board-Typ</translation>
    </message>
    <message>
        <source>Image Type</source>
        <translation>Image-Typ</translation>
    </message>
    <message>
        <source>Version Number</source>
        <translation>Versionsnummer</translation>
    </message>
    <message>
        <source>Compress</source>
        <translation>Komprimieren</translation>
    </message>
    <message>
        <source>Validated</source>
        <translation>Validiert</translation>
    </message>
    <message>
        <source>Slot Header</source>
        <translation>Slot-Header</translation>
    </message>
    <message>
        <source>Key ID</source>
        <translation>Schlüssel-ID</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH</source>
        <translation>HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH</translation>
    </message>
    <message>
        <source>Executable</source>
        <translation>Ausführbar</translation>
    </message>
    <message>
        <source>Load Address</source>
        <translation>Ladeadresse</translation>
    </message>
    <message>
        <source>0x00000000</source>
        <translation>0x00000000</translation>
    </message>
    <message>
        <source>Entry Address</source>
        <translation>Einsprungadresse</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Select Image</source>
        <translation>Image auswählen</translation>
    </message>
    <message>
        <source>Image (*);;All Files (*)</source>
        <translation>Image (*);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Invalid Input</source>
        <translation>Ungültige Eingabe</translation>
    </message>
    <message>
        <source>Create Image</source>
        <translation>Image erstellen</translation>
    </message>
    <message>
        <source>&amp;Encrypted</source>
        <translation>&amp;Verschlüsselt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>LineTile</name>
    <message>
        <source>MCU %p%</source>
        <translation>MCU %p%</translation>
    </message>
    <message>
        <source>Slot %1 %p%</source>
        <translation>Slot %1 %p%</translation>
    </message>
    <message>
        <source>%1  ·  %2 kB/s</source>
        <translation>%1  ·  %2 kB/s</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Stop this port after its board&apos;s record</source>
        <translation>Diesen Port nach dem Protokoll seines Boards anhalten</translation>
    </message>
    <message>
        <source>Waiting for a board</source>
        <translation>Warte auf ein Board</translation>
    </message>
    <message>
        <source>Reset the MCU</source>
        <translation>MCU zurücksetzen</translation>
    </message>
    <message>
        <source>Remove the board</source>
        <translation>Board entnehmen</translation>
    </message>
    <message>
        <source>Passed</source>
        <translation>Bestanden</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Flashing</source>
        <translation>Flashen läuft</translation>
    </message>
</context>
<context>
    <name>LineWindow</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Choose at least one port.</source>
        <translation>Mindestens einen Port wählen.</translation>
    </message>
    <message>
        <source>%1 and %2 are the same port: choose it once.</source>
        <translation>%1 und %2 sind derselbe Port: bitte nur einmal wählen.</translation>
    </message>
    <message>
        <source>Choose a firmware (Tool =&gt; Import Firmware... in the main window).</source>
        <translation>Eine Firmware wählen (Werkzeug =&gt; Firmware importieren... im Hauptfenster).</translation>
    </message>
    <message>
        <source>File: </source>
        <translation>Datei: </translation>
    </message>
    <message>
        <source> could not be parsed.</source>
        <translation> konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Stop the line</source>
        <translation>Linie anhalten</translation>
    </message>
    <message numerus="yes">
        <source>%n board(s) are being flashed. Stop them now? Each ends as aborted, with its record.</source>
        <translation>
            <numerusform>%n Board wird gerade geflasht. Jetzt anhalten? Es endet als abgebrochen, mit seinem Protokoll.</numerusform>
            <numerusform>%n Boards werden gerade geflasht. Jetzt anhalten? Jedes endet als abgebrochen, mit seinem Protokoll.</numerusform>
        </translation>
    </message>
    <message>
        <source>Done: %1   Failed: %2   Boards per hour: %3   Yield: %4</source>
        <translation>Fertig: %1   Fehlgeschlagen: %2   Boards pro Stunde: %3   Ausbeute: %4</translation>
    </message>
    <message>
        <source>Line - quorvane Flash Tool</source>
        <translation>Linie - quorvane Flash Tool</translation>
    </message>
    <message>
        <source>Ports:</source>
        <translation>Ports:</translation>
    </message>
    <message>
        <source>Board:</source>
        <translation>Board:</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Continuously: the next board on each port after the last</source>
        <translation>Fortlaufend: nach jedem Board das nächste auf demselben Port</translation>
    </message>
    <message>
        <source>Ports and firmware</source>
        <translation>Ports und Firmware</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop all</source>
        <translation>Alle anhalten</translation>
    </message>
</context>
<context>
    <name>ProgressUI</name>
    <message>
        <source>MCU Firmware</source>
        <translation>MCU-Firmware</translation>
    </message>
    <message>
        <source>Flash Data</source>
        <translation>Flash-Daten</translation>
    </message>
    <message>
        <source>Job Status Info</source>
        <translation>Statusinformation</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Flash Process</source>
        <translation>Flash-Vorgang</translation>
    </message>
    <message>
        <source>Ready to flash.</source>
        <translation>Bereit zum Flashen.</translation>
    </message>
</context>
<context>
    <name>QuorFlash</name>
    <message>
        <source>quorvane Flash Tool</source>
        <translation>quorvane Flash Tool</translation>
    </message>
    <message>
        <source>&amp;1. Connect on Port:</source>
        <translation>&amp;1. Verbinden über Port:</translation>
    </message>
    <message>
        <source>&amp;2. Choose Board:</source>
        <translation>&amp;2. Board wählen:</translation>
    </message>
    <message>
        <source>&amp;3. Choose Firmware:</source>
        <translation>&amp;3. Firmware wählen:</translation>
    </message>
    <message>
        <source>&amp;4. Send Firmware:</source>
        <translation>&amp;4. Firmware senden:</translation>
    </message>
    <message>
        <source>&amp;Flash!</source>
        <translation>&amp;Flashen!</translation>
    </message>
    <message>
        <source>&amp;Tool</source>
        <translation>&amp;Werkzeug</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>Limit Speed</source>
        <translation>Geschwindigkeit begrenzen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Create Firmware...</source>
        <translation>Firmware erstellen...</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>&amp;Import Firmware...</source>
        <translation>Firmware &amp;importieren...</translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation>Ctrl+I</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Über...</translation>
    </message>
    <message>
        <source>Debug...</source>
        <translation>Debug...</translation>
    </message>
    <message>
        <source>Ctrl+D</source>
        <translation>Ctrl+D</translation>
    </message>
    <message>
        <source>2764800</source>
        <translation>2764800</translation>
    </message>
    <message>
        <source>1843200</source>
        <translation>1843200</translation>
    </message>
    <message>
        <source>1382400</source>
        <translation>1382400</translation>
    </message>
    <message>
        <source>921600</source>
        <translation>921600</translation>
    </message>
    <message>
        <source>500000</source>
        <translation>500000</translation>
    </message>
    <message>
        <source>460800</source>
        <translation>460800</translation>
    </message>
    <message>
        <source>230400</source>
        <translation>230400</translation>
    </message>
    <message>
        <source>128000</source>
        <translation>128000</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>&amp;History...</source>
        <translation>&amp;Verlauf...</translation>
    </message>
    <message>
        <source>Importing Firmware</source>
        <translation>Firmware importieren</translation>
    </message>
    <message>
        <source>File: </source>
        <translation>Datei: </translation>
    </message>
    <message>
        <source> could not be parsed.</source>
        <translation> konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>It has no header block.</source>
        <translation>Sie hat keinen Header-Block.</translation>
    </message>
    <message>
        <source>Overwrite Firmware?</source>
        <translation>Firmware überschreiben?</translation>
    </message>
    <message>
        <source>A firmware named %1 already exists.
Do you want to overwrite it?</source>
        <translation>Eine Firmware mit dem Namen %1 existiert bereits.
Wollen Sie diese überschreiben?</translation>
    </message>
    <message>
        <source>&amp;Overwrite</source>
        <translation>&amp;Überschreiben</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The firmware could not be stored as %1:
%2</source>
        <translation>Die Firmware konnte nicht als %1 gespeichert werden:
%2</translation>
    </message>
    <message>
        <source>
The stored firmware of that name is unchanged.</source>
        <translation>
Die gespeicherte Firmware dieses Namens ist unverändert.</translation>
    </message>
    <message>
        <source>Import Firmware</source>
        <translation>Firmware importieren</translation>
    </message>
    <message>
        <source>Firmware (*.qfw);;All Files (*)</source>
        <translation>Firmware (*.qfw);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>quorvane Flash Tool </source>
        <translation>quorvane Flash Tool </translation>
    </message>
    <message>
        <source>quorvane Flash Tool %1 - %2</source>
        <translation>quorvane Flash Tool %1 - %2</translation>
    </message>
    <message>
        <source>Unknown Hardware</source>
        <translation>Unbekannte Hardware</translation>
    </message>
    <message>
        <source>This board type is not yet supported in this version.&lt;br&gt;Please check for a newer flash tool version at:&lt;br&gt;</source>
        <translation>Dieser Board-Typ wird von dieser Version noch nicht unterstützt.&lt;br&gt;Eine neuere Version des Flash-Tools gibt es unter:&lt;br&gt;</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Fehler!</translation>
    </message>
    <message>
        <source>quorvane Flash Tool - Error</source>
        <translation>quorvane Flash Tool - Fehler</translation>
    </message>
    <message>
        <source>Flash Tool Version &gt;= v%1.0 required.
Please update to a newer version to flash this firmware.</source>
        <translation>Flash-Tool-Version &gt;= v%1.0 erforderlich.
Bitte aktualisieren Sie auf eine neuere Version, um diese Firmware zu flashen.</translation>
    </message>
    <message>
        <source>%1 is not released for this line: the current release of %2 is %3 (%4).</source>
        <translation>%1 ist für diese Linie nicht freigegeben: die aktuelle Freigabe für %2 ist %3 (%4).</translation>
    </message>
    <message>
        <source>%1 is not released for this line: %2 has no release.</source>
        <translation>%1 ist für diese Linie nicht freigegeben: für %2 gibt es keine Freigabe.</translation>
    </message>
    <message>
        <source>★ released: %1 %2 (%3)</source>
        <translation>★ freigegeben: %1 %2 (%3)</translation>
    </message>
    <message>
        <source>Release %1 of %2, released by %3 on %4</source>
        <translation>Freigabe %1 für %2, freigegeben von %3 am %4</translation>
    </message>
    <message>
        <source>Fetching release %1 of %2...</source>
        <translation>Freigabe %1 für %2 wird geholt...</translation>
    </message>
    <message>
        <source>Release %1 of %2 cannot be fetched: %3</source>
        <translation>Freigabe %1 für %2 kann nicht geholt werden: %3</translation>
    </message>
    <message>
        <source>Release %1 of %2 cannot be fetched: no answer in time.</source>
        <translation>Freigabe %1 für %2 kann nicht geholt werden: keine Antwort in der Zeit.</translation>
    </message>
    <message>
        <source>%1 cannot be checked against the line&apos;s releases, and no release of %2 is cached on this station:
%3</source>
        <translation>%1 kann nicht mit den Freigaben der Linie abgeglichen werden, und auf dieser Station ist keine Freigabe für %2 zwischengespeichert:
%3</translation>
    </message>
    <message>
        <source>Not released</source>
        <translation>Nicht freigegeben</translation>
    </message>
    <message>
        <source>The serial port %1 could not be opened.
Please make sure that no other program blocks the device.</source>
        <translation>Die serielle Schnittstelle %1 konnte nicht geöffnet werden.
Bitte stellen Sie sicher, dass kein anderes Programm das Gerät belegt.</translation>
    </message>
    <message>
        <source>%1 is in use by %2.</source>
        <translation>%1 wird von %2 verwendet.</translation>
    </message>
    <message>
        <source>Slot Images %1/%2</source>
        <translation>Slot-Images %1/%2</translation>
    </message>
    <message>
        <source>&amp;Start!</source>
        <translation>&amp;Start!</translation>
    </message>
    <message>
        <source>Successfully flashed!
</source>
        <translation>Erfolgreich geflasht!
</translation>
    </message>
    <message>
        <source>Successfully flashed!</source>
        <translation>Erfolgreich geflasht!</translation>
    </message>
    <message>
        <source>Disconnect the %1 from power.</source>
        <translation>Trennen Sie das %1 von der Stromversorgung.</translation>
    </message>
    <message>
        <source>Remove the program jumper.</source>
        <translation>Entfernen Sie den Programmier-Jumper.</translation>
    </message>
    <message>
        <source>Place the program jumper on the shown pins.</source>
        <translation>Stecken Sie den Programmier-Jumper auf die gezeigten Pins.</translation>
    </message>
    <message>
        <source>Connect the power and the serial port.</source>
        <translation>Schließen Sie Stromversorgung und serielle Schnittstelle an.</translation>
    </message>
    <message>
        <source>Press &quot;Start!&quot; to begin the flash process.</source>
        <translation>Drücken Sie &quot;Start!&quot;, um den Flash-Vorgang zu beginnen.</translation>
    </message>
    <message>
        <source>Connect the serial port and press &quot;Start!&quot;.</source>
        <translation>Schließen Sie die serielle Schnittstelle an und drücken Sie &quot;Start!&quot;.</translation>
    </message>
    <message>
        <source>Connect the power within 15 seconds to start flashing.</source>
        <translation>Schließen Sie innerhalb von 15 Sekunden die Stromversorgung an, um das Flashen zu starten.</translation>
    </message>
    <message>
        <source>Check for MCU Type 273</source>
        <translation>MCU-Typ 273 prüfen</translation>
    </message>
    <message>
        <source>Please remove MCU-Reset-Jumper!</source>
        <translation>Bitte den MCU-Reset-Jumper entfernen!</translation>
    </message>
    <message>
        <source>Please perform MCU-Reset!</source>
        <translation>Bitte MCU-Reset ausführen!</translation>
    </message>
    <message>
        <source>Please attach MCU Flash-Jumper!</source>
        <translation>Bitte den MCU-Flash-Jumper stecken!</translation>
    </message>
    <message>
        <source>Firmware error</source>
        <translation>Firmware-Fehler</translation>
    </message>
    <message>
        <source>Firmware file is not compatible.</source>
        <translation>Die Firmware-Datei ist nicht kompatibel.</translation>
    </message>
    <message>
        <source>Resetting MCU (try %1)...</source>
        <translation>MCU wird zurückgesetzt (Versuch %1)...</translation>
    </message>
    <message>
        <source>Uploading flasher image...</source>
        <translation>Flasher-Image wird hochgeladen...</translation>
    </message>
    <message>
        <source>MCU firmware upload...</source>
        <translation>MCU-Firmware wird hochgeladen...</translation>
    </message>
    <message>
        <source>Flasher application running</source>
        <translation>Flasher-Anwendung läuft</translation>
    </message>
    <message>
        <source>Serial port failed</source>
        <translation>Serielle Schnittstelle ausgefallen</translation>
    </message>
    <message>
        <source>Greeting</source>
        <translation>Begrüßung</translation>
    </message>
    <message>
        <source>Erasing flash</source>
        <translation>Flash wird gelöscht</translation>
    </message>
    <message>
        <source>Blank check</source>
        <translation>Leerprüfung</translation>
    </message>
    <message>
        <source>Flashing data</source>
        <translation>Daten werden geflasht</translation>
    </message>
    <message>
        <source>Flash process complete</source>
        <translation>Flash-Vorgang abgeschlossen</translation>
    </message>
    <message>
        <source>Flasher failed</source>
        <translation>Flasher fehlgeschlagen</translation>
    </message>
    <message>
        <source>Flashing failed</source>
        <translation>Flashen fehlgeschlagen</translation>
    </message>
    <message>
        <source>MCU Connecting...</source>
        <translation>MCU wird verbunden...</translation>
    </message>
    <message>
        <source>MCU Reset wait... try(%1)</source>
        <translation>Warten auf MCU-Reset... Versuch(%1)</translation>
    </message>
    <message>
        <source>Slot Image %1/%2 Upload...</source>
        <translation>Slot-Image %1/%2 wird hochgeladen...</translation>
    </message>
    <message>
        <source>Reading flash slot information...</source>
        <translation>Flash-Slot-Informationen werden gelesen...</translation>
    </message>
    <message>
        <source>Uploading flash image</source>
        <translation>Flash-Image wird hochgeladen</translation>
    </message>
    <message>
        <source>Verifying flash image</source>
        <translation>Flash-Image wird geprüft</translation>
    </message>
    <message>
        <source>Upload completed</source>
        <translation>Hochladen abgeschlossen</translation>
    </message>
    <message>
        <source>Update failed (Error: %1)</source>
        <translation>Aktualisierung fehlgeschlagen (Fehler: %1)</translation>
    </message>
    <message>
        <source>board did not answer</source>
        <translation>Board antwortete nicht</translation>
    </message>
    <message>
        <source>board did not answer after 1 reset</source>
        <translation>Board antwortete nach 1 Reset nicht</translation>
    </message>
    <message>
        <source>board did not answer after %1 resets</source>
        <translation>Board antwortete nach %1 Resets nicht</translation>
    </message>
    <message>
        <source>Retry limit reached</source>
        <translation>Grenze der Wiederholungen erreicht</translation>
    </message>
    <message>
        <source>Time limit reached</source>
        <translation>Zeitgrenze erreicht</translation>
    </message>
    <message>
        <source>run did not end within %1 s</source>
        <translation>Vorgang endete nicht innerhalb von %1 s</translation>
    </message>
    <message>
        <source>Before flashing your hardware, you need to open a firmware file (*.qfw).
You can either double-click a firmware file in the file manager or choose
Tool =&gt; Import Firmware... from the menu or simply press Ctrl+I.</source>
        <translation>Bevor Sie Ihre Hardware flashen, müssen Sie eine Firmware-Datei (*.qfw) öffnen.
Doppelklicken Sie dazu eine Firmware-Datei im Dateimanager, wählen Sie
Werkzeug =&gt; Firmware importieren... im Menü oder drücken Sie einfach Strg+I.</translation>
    </message>
    <message>
        <source>Board busy, waiting (%1 s)...</source>
        <translation>Board beschäftigt, warte (%1 s)...</translation>
    </message>
    <message>
        <source>The log console &quot;logscope&quot; was found neither beside this program (%1), nor in the build tree, nor in the search path.</source>
        <translation>Die Log-Konsole &quot;logscope&quot; wurde weder neben diesem Programm (%1) noch im Build-Verzeichnis noch im Suchpfad gefunden.</translation>
    </message>
    <message>
        <source>The log console could not be started from:
%1</source>
        <translation>Die Log-Konsole konnte nicht gestartet werden von:
%1</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>%1 (missing)</source>
        <translation>%1 (fehlt)</translation>
    </message>
    <message>
        <source>No answer from an %1 boot ROM after %2 resets: is this the right board?</source>
        <translation>Keine Antwort von einem %1-Boot-ROM nach %2 Resets: Ist das das richtige Board?</translation>
    </message>
    <message>
        <source>MCU</source>
        <translation>MCU</translation>
    </message>
    <message>
        <source>%1 (slot image %2 of %3)</source>
        <translation>%1 (Slot-Image %2 von %3)</translation>
    </message>
    <message>
        <source>programming the MCU flash</source>
        <translation>Programmieren des MCU-Flash</translation>
    </message>
    <message>
        <source>programming MCU page %1 of %2</source>
        <translation>Programmieren der MCU-Seite %1 von %2</translation>
    </message>
    <message>
        <source>waiting for the MCU boot ROM</source>
        <translation>Warten auf das MCU-Boot-ROM</translation>
    </message>
    <message>
        <source>waiting for a reset</source>
        <translation>Warten auf einen Reset</translation>
    </message>
    <message>
        <source>connecting to the bootloader</source>
        <translation>Verbinden mit dem Bootloader</translation>
    </message>
    <message>
        <source>waiting for the MCU boot ROM (try %1)</source>
        <translation>Warten auf das MCU-Boot-ROM (Versuch %1)</translation>
    </message>
    <message>
        <source>uploading the flasher program</source>
        <translation>Hochladen des Flasher-Programms</translation>
    </message>
    <message>
        <source>starting the MCU flasher program</source>
        <translation>Starten des MCU-Flasher-Programms</translation>
    </message>
    <message>
        <source>The serial port reported a fatal error while %1.</source>
        <translation>Die serielle Schnittstelle meldete einen schweren Fehler beim %1.</translation>
    </message>
    <message>
        <source>greeting the MCU flasher program</source>
        <translation>Begrüßen des MCU-Flasher-Programms</translation>
    </message>
    <message>
        <source>erasing the MCU flash</source>
        <translation>Löschen des MCU-Flash</translation>
    </message>
    <message>
        <source>checking that the MCU flash is blank</source>
        <translation>Prüfen, ob der MCU-Flash leer ist</translation>
    </message>
    <message>
        <source>The MCU went silent while %1.</source>
        <translation>Die MCU verstummte beim %1.</translation>
    </message>
    <message>
        <source>The MCU refused while %1.</source>
        <translation>Die MCU lehnte ab beim %1.</translation>
    </message>
    <message>
        <source>The MCU went silent: %1.</source>
        <translation>Die MCU verstummte: %1.</translation>
    </message>
    <message>
        <source>The MCU refused: %1.</source>
        <translation>Die MCU lehnte ab: %1.</translation>
    </message>
    <message>
        <source>reading the slot information</source>
        <translation>Lesen der Slot-Informationen</translation>
    </message>
    <message>
        <source>erasing the slot</source>
        <translation>Löschen des Slots</translation>
    </message>
    <message>
        <source>uploading</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>verifying</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>The board went silent while %1: %2</source>
        <translation>Das Board verstummte beim %1: %2</translation>
    </message>
    <message>
        <source>The board refused while %1: %2</source>
        <translation>Das Board lehnte ab beim %1: %2</translation>
    </message>
    <message>
        <source>Aborted</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>The flash process was cancelled by the user.</source>
        <translation>Der Flash-Vorgang wurde vom Benutzer abgebrochen.</translation>
    </message>
    <message>
        <source>The flash process was cancelled by the user while %1.</source>
        <translation>Der Flash-Vorgang wurde vom Benutzer abgebrochen beim %1.</translation>
    </message>
    <message>
        <source>Run aborted</source>
        <translation>Vorgang abgebrochen</translation>
    </message>
    <message>
        <source>Abort?</source>
        <translation>Abbrechen?</translation>
    </message>
    <message>
        <source>The flash run is still going on. Abort it?
The board may be left without working firmware.</source>
        <translation>Der Flash-Vorgang läuft noch. Abbrechen?
Das Board bleibt dann womöglich ohne funktionierende Firmware.</translation>
    </message>
    <message>
        <source>Abort the run</source>
        <translation>Vorgang abbrechen</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Ready to flash.</source>
        <translation>Bereit zum Flashen.</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Quit?</source>
        <translation>Beenden?</translation>
    </message>
    <message>
        <source>A flash run is going on. Abort it and quit?
The board may be left without working firmware.</source>
        <translation>Ein Flash-Vorgang läuft. Abbrechen und beenden?
Das Board bleibt dann womöglich ohne funktionierende Firmware.</translation>
    </message>
    <message>
        <source>Abort and quit</source>
        <translation>Abbrechen und beenden</translation>
    </message>
    <message>
        <source>Virtual serial port</source>
        <translation>Virtuelle serielle Schnittstelle</translation>
    </message>
    <message>
        <source>%1
This port is not present at the moment.</source>
        <translation>%1
Diese Schnittstelle ist im Moment nicht vorhanden.</translation>
    </message>
    <message>
        <source>The only USB serial adapter, %1, was chosen as the port.</source>
        <translation>Der einzige USB-Seriell-Adapter, %1, wurde als Schnittstelle gewählt.</translation>
    </message>
    <message>
        <source>Choose the port your board is connected to.</source>
        <translation>Wählen Sie die Schnittstelle, an der Ihr Board angeschlossen ist.</translation>
    </message>
    <message>
        <source>Flash! needs a firmware: import one with Tool =&gt; Import Firmware... (Ctrl+I).</source>
        <translation>Flash! braucht eine Firmware: Werkzeug =&gt; Firmware importieren... (Strg+I).</translation>
    </message>
    <message>
        <source>Flash! needs a firmware that can be read: choose another one.</source>
        <translation>Flash! braucht eine lesbare Firmware: Wählen Sie eine andere.</translation>
    </message>
    <message>
        <source>Flash! needs a port: choose the port your board is connected to.</source>
        <translation>Flash! braucht eine Schnittstelle: Wählen Sie die, an der Ihr Board angeschlossen ist.</translation>
    </message>
    <message>
        <source>Flash! waits for the port %1, which is not present.</source>
        <translation>Flash! wartet auf die Schnittstelle %1, die nicht vorhanden ist.</translation>
    </message>
    <message>
        <source>Instructions - %1</source>
        <translation>Anleitung - %1</translation>
    </message>
    <message>
        <source>Flash Process - %1</source>
        <translation>Flash-Vorgang - %1</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1 v%2.%3 %4 [%5 Sectors]</source>
        <translation>%1 v%2.%3 %4 [%5 Sektoren]</translation>
    </message>
    <message>
        <source> requires Flash Tool &gt;= v%1.0</source>
        <translation> erfordert Flash Tool &gt;= v%1.0</translation>
    </message>
    <message>
        <source>No answer from an %1 boot ROM on %3 after %2 resets: is this the right board, and is it on this port?</source>
        <translation>Keine Antwort von einem %1-Boot-ROM an %3 nach %2 Resets: Ist das das richtige Board, und hängt es an dieser Schnittstelle?</translation>
    </message>
    <message>
        <source>waiting for the port %1 to come back</source>
        <translation>Warten auf die Rückkehr der Schnittstelle %1</translation>
    </message>
    <message>
        <source>The port %1 went away</source>
        <translation>Die Schnittstelle %1 ist verschwunden</translation>
    </message>
    <message>
        <source>The port %1 went away. Waiting for it to come back...
Reconnect the board and its adapter, or press Abort.</source>
        <translation>Die Schnittstelle %1 ist verschwunden. Warte auf ihre Rückkehr...
Schließen Sie Board und Adapter wieder an oder drücken Sie Abbrechen.</translation>
    </message>
    <message>
        <source>The port %1 is back</source>
        <translation>Die Schnittstelle %1 ist wieder da</translation>
    </message>
    <message>
        <source>The port %1 went away and did not come back within %2 s.</source>
        <translation>Die Schnittstelle %1 ist verschwunden und kam nicht innerhalb von %2 s zurück.</translation>
    </message>
    <message>
        <source>Listening on %1.</source>
        <translation>Lauscht an %1.</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>Abgeschlossen</translation>
    </message>
    <message>
        <source>The bootloader answers at %1 baud.</source>
        <translation>Der Bootloader antwortet bei %1 Baud.</translation>
    </message>
    <message>
        <source>No answer from the bootloader: trying %1 baud...</source>
        <translation>Keine Antwort vom Bootloader: versuche %1 Baud...</translation>
    </message>
    <message>
        <source>pausing after slot image %1 of %2</source>
        <translation>Warten nach Slot-Image %1 von %2</translation>
    </message>
    <message>
        <source>Every slot image was written and verified before: the board holds them all.</source>
        <translation>Alle Slot-Images waren zuvor geschrieben und geprüft: das Board enthält sie alle.</translation>
    </message>
    <message>
        <source>The flash process was stopped by SIGTERM.</source>
        <translation>Der Flash-Vorgang wurde durch SIGTERM beendet.</translation>
    </message>
    <message>
        <source>The flash process was stopped by SIGTERM while %1.</source>
        <translation>Der Flash-Vorgang wurde durch SIGTERM beendet beim %1.</translation>
    </message>
    <message>
        <source>The flash process was stopped: the terminal hung up.</source>
        <translation>Der Flash-Vorgang wurde beendet: das Terminal wurde getrennt.</translation>
    </message>
    <message>
        <source>The flash process was stopped: the terminal hung up while %1.</source>
        <translation>Der Flash-Vorgang wurde beendet: das Terminal wurde getrennt beim %1.</translation>
    </message>
    <message>
        <source>&amp;Line...</source>
        <translation>&amp;Linie...</translation>
    </message>
    <message>
        <source>board did not answer %1</source>
        <translation>Board antwortete nicht auf %1</translation>
    </message>
    <message>
        <source>unexpected answer &quot;%1&quot; to %2</source>
        <translation>unerwartete Antwort &quot;%1&quot; auf %2</translation>
    </message>
    <message>
        <source>the greeting</source>
        <translation>die Begrüßung</translation>
    </message>
    <message>
        <source>the erase command</source>
        <translation>den Löschbefehl</translation>
    </message>
    <message>
        <source>the blank check</source>
        <translation>die Leerprüfung</translation>
    </message>
    <message>
        <source>MCU page %1 of %2 (address 0x%3)</source>
        <translation>MCU-Seite %1 von %2 (Adresse 0x%3)</translation>
    </message>
    <message>
        <source>in %1</source>
        <translation>bei %1</translation>
    </message>
    <message>
        <source>no reply to %1</source>
        <translation>keine Antwort auf %1</translation>
    </message>
    <message>
        <source>the connection was gone when the %1 request was due</source>
        <translation>die Verbindung bestand nicht mehr, als die Anfrage %1 anstand</translation>
    </message>
    <message>
        <source>the board answered the %1 request with an error</source>
        <translation>das Board beantwortete die Anfrage %1 mit einem Fehler</translation>
    </message>
    <message>
        <source>unexpected reply to %1 (%2)</source>
        <translation>unerwartete Antwort auf %1 (%2)</translation>
    </message>
    <message>
        <source>the slot holds %1 bytes, the image needs %2</source>
        <translation>der Slot fasst %1 Bytes, das Image braucht %2</translation>
    </message>
    <message>
        <source>the board kept reporting busy during %1 (%2 s without progress)</source>
        <translation>das Board meldete während %1 dauerhaft „beschäftigt“ (%2 s ohne Fortschritt)</translation>
    </message>
    <message>
        <source>the board refused the write at offset %1</source>
        <translation>das Board lehnte das Schreiben bei Offset %1 ab</translation>
    </message>
    <message>
        <source>rate change to %1 not confirmed</source>
        <translation>Wechsel auf %1 Baud nicht bestätigt</translation>
    </message>
    <message>
        <source>the board refused to finalize the image</source>
        <translation>das Board lehnte den Abschluss des Images ab</translation>
    </message>
    <message>
        <source>the board ended the connection during %1</source>
        <translation>das Board beendete die Verbindung während %1</translation>
    </message>
    <message>
        <source>connect</source>
        <translation>Verbindungsaufbau</translation>
    </message>
    <message>
        <source>node information</source>
        <translation>Knoteninformation</translation>
    </message>
    <message>
        <source>rate query</source>
        <translation>Ratenabfrage</translation>
    </message>
    <message>
        <source>rate change</source>
        <translation>Ratenwechsel</translation>
    </message>
    <message>
        <source>rate confirmation</source>
        <translation>Ratenbestätigung</translation>
    </message>
    <message>
        <source>opening the download interface</source>
        <translation>Öffnen der Download-Schnittstelle</translation>
    </message>
    <message>
        <source>slot information</source>
        <translation>Slot-Information</translation>
    </message>
    <message>
        <source>erase</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>write</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>rate restore</source>
        <translation>Ratenrücksetzung</translation>
    </message>
    <message>
        <source>finalize</source>
        <translation>Abschluss</translation>
    </message>
    <message>
        <source>disconnect</source>
        <translation>Verbindungsabbau</translation>
    </message>
    <message>
        <source>programming MCU page %1 of %2 (0x%3)</source>
        <translation>Programmieren der MCU-Seite %1 von %2 (0x%3)</translation>
    </message>
    <message>
        <source>virtual</source>
        <translation>virtuell</translation>
    </message>
    <message>
        <source>Upload MCU Firmware</source>
        <translation>MCU-Firmware hochladen</translation>
    </message>
    <message>
        <source>Try to reset MCU</source>
        <translation>MCU zurücksetzen</translation>
    </message>
    <message>
        <source>Operation completed</source>
        <translation>Vorgang abgeschlossen</translation>
    </message>
</context>
<context>
    <name>RunsChart</name>
    <message>
        <source>completed</source>
        <translation>abgeschlossen</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>No runs</source>
        <translation>Keine Vorgänge</translation>
    </message>
    <message>
        <source>aborted</source>
        <translation>abgebrochen</translation>
    </message>
</context>
<context>
    <name>UninstallUI</name>
    <message>
        <source>Uninstall</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>Also remove all imported firmware files!</source>
        <translation>Auch alle importierten Firmware-Dateien entfernen!</translation>
    </message>
    <message>
        <source>Continue Uninstall</source>
        <translation>Deinstallation fortsetzen</translation>
    </message>
    <message>
        <source>Uninstall quorflash</source>
        <translation>quorflash deinstallieren</translation>
    </message>
    <message>
        <source>quorflash will be uninstalled. Check the box below if you also want to remove all imported firmware files (*.qfw).</source>
        <translation>quorflash wird deinstalliert. Kreuzen Sie das Feld unten an, wenn Sie auch alle importierten Firmware-Dateien (*.qfw) entfernen wollen.</translation>
    </message>
    <message>
        <source>Uninstall quorflash %1</source>
        <translation>quorflash %1 deinstallieren</translation>
    </message>
    <message>
        <source>The package manager installed quorflash (package %1): remove it with the package manager, for example &quot;sudo apt remove %1&quot;, not by deleting its files. Check the box below if you also want to remove all imported firmware files (*.qfw).</source>
        <translation>Die Paketverwaltung hat quorflash installiert (Paket %1): Entfernen Sie es mit der Paketverwaltung, zum Beispiel mit &quot;sudo apt remove %1&quot;, nicht durch Löschen seiner Dateien. Kreuzen Sie das Feld unten an, wenn Sie auch alle importierten Firmware-Dateien (*.qfw) entfernen wollen.</translation>
    </message>
</context>
<context>
    <name>WizardUI</name>
    <message>
        <source>Instructions</source>
        <translation>Anleitung</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Info:</source>
        <translation>Info:</translation>
    </message>
    <message>
        <source>&amp;Back</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
