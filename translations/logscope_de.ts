<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AboutDlg</name>
    <message>
        <source>About Log Scope</source>
        <translation>Über Log Scope</translation>
    </message>
    <message>
        <source>&lt;p align=&quot;center&quot;&gt;&lt;b&gt;Log Scope&lt;/b&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;THIS PROGRAM IS PROVIDED &quot;AS IS&quot;, WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING THE WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE. THE ENTIRE RISK OF USING IT IS WITH THE USER.&lt;/p&gt;</source>
        <translation>&lt;p align=&quot;center&quot;&gt;&lt;b&gt;Log Scope&lt;/b&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;DIESES PROGRAMM WIRD OHNE JEDE GEWÄHRLEISTUNG BEREITGESTELLT, AUSDRÜCKLICH ODER STILLSCHWEIGEND, EINSCHLIESSLICH DER GEWÄHRLEISTUNG DER MARKTGÄNGIGKEIT UND DER EIGNUNG FÜR EINEN BESTIMMTEN ZWECK. DAS GESAMTE RISIKO DER NUTZUNG TRÄGT DER ANWENDER.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>BuildIDDlg</name>
    <message>
        <source>Version Information</source>
        <translation>Versionsinformation</translation>
    </message>
    <message>
        <source>Revision</source>
        <translation>Revision</translation>
    </message>
    <message>
        <source>Last Commit</source>
        <translation>Letzter Commit</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>Bereich</translation>
    </message>
    <message>
        <source>Build Date</source>
        <translation>Build-Datum</translation>
    </message>
    <message>
        <source>Mixed</source>
        <translation>Gemischt</translation>
    </message>
    <message>
        <source>Local Modifications</source>
        <translation>Lokale Änderungen</translation>
    </message>
    <message>
        <source>Repository</source>
        <translation>Repository</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <source>no</source>
        <translation>nein</translation>
    </message>
</context>
<context>
    <name>ConsoleCommandLine</name>
    <message>
        <source>Opens a TCP window at start, on ADDRESS (127.0.0.1 unless given; * for every interface).</source>
        <translation>Öffnet beim Start ein TCP-Fenster auf ADDRESS (ohne Angabe 127.0.0.1; * für alle Schnittstellen).</translation>
    </message>
    <message>
        <source>Address for --tcp.</source>
        <translation>Adresse für --tcp.</translation>
    </message>
    <message>
        <source>Unexpected argument: %1</source>
        <translation>Unerwartetes Argument: %1</translation>
    </message>
    <message>
        <source>Not an IP address: %1</source>
        <translation>Keine IP-Adresse: %1</translation>
    </message>
</context>
<context>
    <name>LogLineModel</name>
    <message>
        <source>=== %1 older lines discarded ===</source>
        <translation>=== %1 ältere Zeilen wurden verworfen ===</translation>
    </message>
</context>
<context>
    <name>LogScope</name>
    <message>
        <source>quorvane Log Scope</source>
        <translation>quorvane Log Scope</translation>
    </message>
    <message>
        <source>New (&amp;TCP Port %1)</source>
        <translation>Neu (&amp;TCP-Port %1)</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Speichern &amp;unter...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>&amp;Font...</source>
        <translation>&amp;Schriftart...</translation>
    </message>
    <message>
        <source>&amp;Version Information...</source>
        <translation>&amp;Versionsinformation...</translation>
    </message>
    <message>
        <source>&amp;About Log Scope...</source>
        <translation>Ü&amp;ber Log-Scope...</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Select Font</source>
        <translation>Schriftart auswählen</translation>
    </message>
    <message>
        <source>New (&amp;Local Socket)</source>
        <translation>Neu (&amp;lokaler Socket)</translation>
    </message>
    <message>
        <source>Log (local socket %1)</source>
        <translation>Log (lokaler Socket %1)</translation>
    </message>
    <message>
        <source>Log (TCP %1)</source>
        <translation>Log (TCP %1)</translation>
    </message>
</context>
<context>
    <name>LogView</name>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation>&amp;Alles auswählen</translation>
    </message>
</context>
<context>
    <name>LogWindow</name>
    <message>
        <source>LogWindow</source>
        <translation>LogWindow</translation>
    </message>
    <message>
        <source>!!! Could not start the local server (%1) !!!</source>
        <translation>!!! Konnte lokalen Server nicht starten (%1) !!!</translation>
    </message>
    <message>
        <source>no private runtime folder: %1</source>
        <translation>kein privater Laufzeitordner: %1</translation>
    </message>
    <message>
        <source>!!! Refused a local connection of user %1 !!!</source>
        <translation>!!! Lokale Verbindung von Benutzer %1 abgelehnt !!!</translation>
    </message>
    <message>
        <source>!!! Could not start the TCP server (%1) !!!</source>
        <translation>!!! Konnte TCP-Server nicht starten (%1) !!!</translation>
    </message>
    <message>
        <source>!!! TCP server accepts no more connections (%1), trying again every second !!!</source>
        <translation>!!! TCP-Server nimmt keine Verbindungen mehr an (%1), neuer Versuch jede Sekunde !!!</translation>
    </message>
    <message>
        <source>!!! Too many connections (%1), further ones are refused !!!</source>
        <translation>!!! Zu viele Verbindungen (%1), weitere werden abgewiesen !!!</translation>
    </message>
    <message>
        <source>TCP server on port %1 accepts connections again</source>
        <translation>TCP-Server auf Port %1 nimmt wieder Verbindungen an</translation>
    </message>
    <message>
        <source>Save File As</source>
        <translation>Datei speichern unter</translation>
    </message>
    <message>
        <source>Log files (*.log)</source>
        <translation>Log-Dateien (*.log)</translation>
    </message>
    <message>
        <source>Error Saving</source>
        <translation>Fehler beim Speichern</translation>
    </message>
    <message>
        <source>The file %1 could not be written.</source>
        <translation>Die Datei %1 konnte nicht geschrieben werden!</translation>
    </message>
    <message>
        <source>Local socket %1 opened</source>
        <translation>Lokaler Socket %1 geöffnet</translation>
    </message>
    <message>
        <source>port %1 of every address</source>
        <translation>Port %1 aller Adressen</translation>
    </message>
    <message>
        <source>TCP server listening on %1</source>
        <translation>TCP-Server lauscht auf %1</translation>
    </message>
    <message>
        <source>!!! Local socket %1 closed (%2), trying again every second !!!</source>
        <translation>!!! Lokaler Socket %1 geschlossen (%2), neuer Versuch jede Sekunde !!!</translation>
    </message>
</context>
<context>
    <name>LoggerConnection</name>
    <message>
        <source>=== Connection established ===</source>
        <translation>=== Verbindung wurde hergestellt ===</translation>
    </message>
    <message>
        <source>=== Connection closed ===</source>
        <translation>=== Verbindung wurde geschlossen ===</translation>
    </message>
    <message>
        <source>!!! Invalid text length %1, disconnecting !!!</source>
        <translation>!!! Ungültige Textlänge %1, Verbindung wird getrennt !!!</translation>
    </message>
    <message>
        <source>!!! Too many incomplete lines (%1 bytes), disconnecting !!!</source>
        <translation>!!! Zu viele unvollständige Zeilen (%1 Bytes), Verbindung wird getrennt !!!</translation>
    </message>
</context>
</TS>
