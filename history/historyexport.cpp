// SPDX-License-Identifier: Apache-2.0
#include "historyexport.h"

#include "historycsv.h"
#include "historyrow.h"
#include "terminaltext.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// The columns of HistorySql::selectExport().
enum Column {
    // Each value is the index handed to HistoryRow for one column, so the order here must follow
    // the query's column order. A column added there but not here shifts every later cell.
    RunId,
    Started,
    Ended,
    Station,
    User,
    ToolVersion,
    Port,
    UsbVendor,
    UsbProduct,
    UsbSerial,
    Board,
    BoardId,
    ContainerFile,
    ContainerSize,
    ContainerSha256,
    FirmwareVersion,
    FirmwareCode,
    McuRan,
    McuPagesWritten,
    McuPagesSkipped,
    McuMs,
    Result,
    FailureCode,
    FailureText,
    FailureDetail,
    ReleaseId,
    ReleaseSource,
    Phases,
};

// Blocks of this size go out: few writes, and the memory stays the same however many rows.
constexpr int BlockSize = 256 * 1024;

// Printable ASCII that needs nothing in a JSON string: most of a history is that.
bool plainJson(const QString &s)
{
    // An empty string passes. Any control character, non-ASCII character, quote or backslash sends
    // the text through Qt's JSON writer in jsonText instead.
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\')
            return false;
    }
    return true;
}

// Only called after plainJson has passed, so every character fits in one byte. The buffer is
// resized once and the bytes are stored directly.
void appendLatin1(QByteArray *out, const QString &s)
{
    const int at = out->size();
    out->resize(at + s.size());
    char *p = out->data() + at;
    for (const QChar c : s)
        *p++ = char(c.unicode());
}

// Digits are written backwards from the end of a 24-byte buffer; 19 digits and a sign fit.
// Negating in unsigned arithmetic keeps the most negative qint64 from overflowing. Example: -305
// gives u = 305, then '5', '0', '3', then '-', and "-305" is appended.
void appendNumber(QByteArray *out, qint64 n)
{
    char buf[24];
    char *end = buf + sizeof buf;
    char *p = end;
    const bool negative = n < 0;
    quint64 u = negative ? 0 - quint64(n) : quint64(n);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        *--p = '-';
    out->append(p, int(end - p));
}

// Returns -1 at the first non-digit. Every caller range-checks the result, so -1 fails those
// checks; for a month, QDate::isValid rejects it.
int number(const char *p, int digits)
{
    int n = 0;
    for (int i = 0; i < digits; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        n = n * 10 + (p[i] - '0');
    }
    return n;
}

// A time stored as the tool stores it (2026-12-01T08:00:00.000Z), which reading it as a time
// and writing it again gives back unchanged.
bool canonicalTime(const char *p, int size)
{
    // Fixed positions for every separator in a 24-character text. "1999-02-29T10:00:00.000Z" has
    // the right shape but fails QDate::isValid, so isoTime rewrites it through QDateTime.
    if (size != 24 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':'
        || p[19] != '.' || p[23] != 'Z')
        return false;
    const int year = number(p, 4), month = number(p + 5, 2), day = number(p + 8, 2);
    const int hour = number(p + 11, 2), minute = number(p + 14, 2), second = number(p + 17, 2);
    return year >= 1000 && QDate::isValid(year, month, day) && hour >= 0 && hour < 24 && minute >= 0
        && minute < 60 && second >= 0 && second < 60 && number(p + 20, 3) >= 0;
}

} // namespace

HistoryExport::HistoryExport(Format format, std::function<bool(const QByteArray &)> write)
    : m_format(format)
    , m_write(std::move(write))
{
    // A flush only happens after the row that crosses BlockSize, so the buffer holds a block plus
    // one row. The 64 KiB headroom avoids a reallocation for rows smaller than that.
    m_out.reserve(BlockSize + 64 * 1024);
}

// All state is reset first, so one exporter can run more than once. *count and *more are set on
// every path.
bool HistoryExport::run(HistoryDb &db, const HistoryFilter &filter, int limit, int *count,
                        bool *more)
{
    *count = 0;
    *more = false;
    m_writeFailed = false;
    m_error.clear();
    m_out.clear();
    begin();
    bool rowsOk = true;
    // With a limit, one row more than asked for is requested. It only shows that more rows exist:
    // with limit 10, the 11th call finds *count == 10, sets *more and stops without writing it.
    const bool read = db.scan(filter, limit < 0 ? -1 : limit + 1, [&](const HistoryRow &q) {
        if (limit >= 0 && *count == limit) {
            *more = true;
            return false;
        }
        // The phases are parsed before the count rises and before any of the row is written. A row
        // that fails leaves nothing of itself in m_out.
        if (!phases(q, Phases)) {
            rowsOk = false;
            return false;
        }
        ++*count;
        if (m_format == Csv)
            csvRow(q);
        else
            jsonRow(q, *count == 1);
        // Writes only once a block has filled. A failed write returns false and so ends the scan.
        return m_out.size() < BlockSize || flush();
    });
    // A phase error wins over any read or write outcome. The function returns here without end()
    // or a final flush.
    if (!rowsOk) {
        m_error = QStringLiteral("Cannot read the history database %1: a run's slot phases "
                                 "are not numbers")
                      .arg(db.target().display());
        return false;
    }
    // A failed write sets no text in m_error here.
    if (m_writeFailed)
        return false;
    // end() goes before the last flush so the closing bracket leaves in the last block. It is
    // written even when the read failed, so JSON output still closes.
    end(*count);
    // What was read goes out, whole rows, even when the database failed after them.
    return flush() && read;
}

void HistoryExport::begin()
{
    // The CSV header or the JSON opening bracket goes into the buffer first. The first flush sends
    // it together with the first rows.
    if (m_format == Csv)
        m_out += HistoryCsv::header();
    else
        m_out += '[';
}

void HistoryExport::end(int count)
{
    // Each JSON row starts with a newline, so with rows the bracket gets its own line. With none
    // the output is "[]\n".
    if (m_format == Json)
        m_out += count > 0 ? "\n]\n" : "]\n";
}

bool HistoryExport::flush()
{
    // After one failed write the writer is never called again. An empty buffer returns true
    // without calling it.
    if (m_out.isEmpty() || m_writeFailed)
        return !m_writeFailed;
    m_writeFailed = !m_write(m_out);
    m_out.clear();
    return !m_writeFailed;
}

// Groups of nine integers separated by commas, with groups separated by ';'. A trailing ';' is
// accepted. Null or empty text gives no phases and succeeds. Example: "1,0,2,3,4096,100,40,0,1"
// gives one phase for image 1, slot 0, done.
bool HistoryExport::phases(const HistoryRow &r, int column)
{
    // image,slot,type,version,bytes,rate,ms,retries,done;... as the query gives them.
    m_phases.clear();
    if (r.isNull(column))
        return true;
    const char *p = nullptr;
    int size = 0;
    QByteArray text;
    // The fast path points straight at the row's bytes. Otherwise the value is converted to
    // Latin-1, and `text` keeps those bytes alive while p walks them.
    if (!r.ascii(column, &p, &size)) {
        text = r.value(column).toString().toLatin1();
        p = text.constData();
        size = text.size();
    }
    const char *end = p + size;
    while (p < end) {
        qint64 field[9];
        for (int i = 0; i < 9; ++i) {
            const bool negative = p < end && *p == '-';
            if (negative)
                ++p;
            quint64 n = 0;
            int digits = 0;
            for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits)
                n = n * 10 + quint64(*p - '0');
            // At most 18 digits, so n stays below 10^18 and fits a qint64 with no overflow. A
            // field with no digits, such as ",,", fails.
            if (digits == 0 || digits > 18)
                return false;
            field[i] = negative ? -qint64(n) : qint64(n);
            // The text may end only after the ninth field. Anything other than the expected
            // separator after a field fails the whole column.
            if (p == end) {
                if (i < 8)
                    return false;
            } else if (*p++ != (i < 8 ? ',' : ';')) {
                return false;
            }
        }
        // As a record holds them: int fields as int, the flag as a truth.
        m_phases << Phase { qint64(int(field[0])),
                            field[1],
                            field[2],
                            field[3],
                            field[4],
                            qint64(int(field[5])),
                            field[6],
                            qint64(int(field[7])),
                            qint64(int(field[8]) != 0) };
    }
    // The order the images were written in, whatever order the database gave them in.
    std::stable_sort(m_phases.begin(), m_phases.end(),
                     [](const Phase &a, const Phase &b) { return a.image < b.image; });
    return true;
}

// ---- CSV

namespace {

// Leading characters that a spreadsheet reads as the start of a formula, tab and carriage return
// included.
bool guardedStart(ushort first)
{
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t'
        || first == '\r';
}

} // namespace

void HistoryExport::csvText(const HistoryRow &r, int column, bool guard)
{
    // A null or empty value leaves the cell empty. Only the comma the caller adds follows.
    if (r.isNull(column))
        return;
    const char *p = nullptr;
    int size = 0;
    if (r.ascii(column, &p, &size)) {
        if (size == 0)
            return;
        bool quote = false;
        for (int i = 0; i < size && !quote; ++i)
            quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
        // A text cell that a spreadsheet would run as a formula starts with a quote instead.
        const bool guarded = guard && guardedStart(uchar(p[0]));
        if (!quote) {
            if (guarded)
                m_row += '\'';
            m_row.append(p, size);
            return;
        }
        m_row += guarded ? "\"'" : "\"";
        for (int i = 0; i < size; ++i) {
            if (p[i] == '"')
                m_row += '"';
            m_row += p[i];
        }
        m_row += '"';
        return;
    }
    // This path writes UTF-8 and doubles quotes by replacing them in the encoded bytes. It applies
    // the same quoting and guard rules as the ASCII path.
    const QString s = r.value(column).toString();
    if (s.isEmpty())
        return;
    bool quote = false;
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u == ',' || u == '"' || u == '\n' || u == '\r')
            quote = true;
    }
    const bool guarded = guard && guardedStart(s.at(0).unicode());
    if (quote)
        m_row += '"';
    if (guarded)
        m_row += '\'';
    QByteArray bytes = s.toUtf8();
    if (quote)
        bytes.replace('"', "\"\"");
    m_row += bytes;
    if (quote)
        m_row += '"';
}

// The cells are built in m_row apart from m_out, so that with m_escaped set the whole finished row
// can go through TerminalText. The cell order here is the CSV column order and has to line up with
// the header from begin().
void HistoryExport::csvRow(const HistoryRow &q)
{
    m_row.clear();
    const auto cell = [this, &q](int column) {
        csvText(q, column, true);
        m_row += ',';
    };
    cell(RunId);
    isoTime(q, Started, false);
    m_row += ',';
    isoTime(q, Ended, false);
    m_row += ',';
    for (int c : { Station, User, ToolVersion, Port, UsbVendor, UsbProduct, UsbSerial, Board })
        cell(c);
    // The board id is narrowed to int before it is printed.
    appendNumber(&m_row, int(q.integer(BoardId)));
    m_row += ',';
    cell(ContainerFile);
    appendNumber(&m_row, q.integer(ContainerSize));
    m_row += ',';
    for (int c : { ContainerSha256, FirmwareVersion, FirmwareCode })
        cell(c);
    // When the MCU did not run, its three cells stay empty rather than showing zeros.
    if (int(q.integer(McuRan)) != 0) {
        appendNumber(&m_row, int(q.integer(McuPagesWritten)));
        m_row += ',';
        appendNumber(&m_row, int(q.integer(McuPagesSkipped)));
        m_row += ',';
        appendNumber(&m_row, q.integer(McuMs));
        m_row += ',';
    } else {
        m_row += ",,,";
    }
    // The slot images in one cell: digits, letters, spaces and ; never need quotes.
    for (int i = 0; i < m_phases.size(); ++i) {
        const Phase &p = m_phases.at(i);
        if (i > 0)
            m_row += "; ";
        // Example: "1:slot=0 type=2 version=3 bytes=4096 rate=100 ms=40 retries=0", with "
        // unfinished" added when done is false.
        appendNumber(&m_row, p.image);
        m_row += ":slot=";
        appendNumber(&m_row, p.slot);
        m_row += " type=";
        appendNumber(&m_row, p.type);
        m_row += " version=";
        appendNumber(&m_row, p.version);
        m_row += " bytes=";
        appendNumber(&m_row, p.bytes);
        m_row += " rate=";
        appendNumber(&m_row, p.rate);
        m_row += " ms=";
        appendNumber(&m_row, p.ms);
        m_row += " retries=";
        appendNumber(&m_row, p.retries);
        if (!p.done)
            m_row += " unfinished";
    }
    m_row += ',';
    for (int c : { Result, FailureCode, FailureText })
        cell(c);
    csvText(q, FailureDetail, true);
    m_row += ',';
    // A null, zero or negative release id leaves the cell empty.
    if (!q.isNull(ReleaseId) && q.integer(ReleaseId) > 0)
        appendNumber(&m_row, q.integer(ReleaseId));
    m_row += ',';
    // The last cell has no comma after it; CRLF ends each row.
    csvText(q, ReleaseSource, true);
    if (m_escaped)
        m_out += TerminalText::escaped(QString::fromUtf8(m_row)).toUtf8();
    else
        m_out += m_row;
    m_out += "\r\n";
}

void HistoryExport::isoTime(const HistoryRow &r, int column, bool json)
{
    // In JSON the time goes straight into m_out between quotes; in CSV it goes into m_row without
    // them.
    QByteArray &out = json ? m_out : m_row;
    if (json)
        out += '"';
    const char *p = nullptr;
    int size = 0;
    if (r.ascii(column, &p, &size) && canonicalTime(p, size)) {
        out.append(p, size);
    } else {
        // Any other form is read as a time and written as the tool writes one, or left out.
        const QDateTime t = QDateTime::fromString(r.value(column).toString(), Qt::ISODateWithMs);
        // A value that does not read as a time gives "" in JSON and an empty cell in CSV.
        if (t.isValid())
            out += t.toUTC().toString(Qt::ISODateWithMs).toUtf8();
    }
    if (json)
        out += '"';
}

// ---- JSON

void HistoryExport::jsonKey(const char *key)
{
    // The key is copied unescaped, so only plain ASCII literals can be passed as keys.
    m_out += '"';
    m_out += key;
    m_out += "\":";
}

// Result and RunId are read with nullable false, so they always come out as a JSON string, empty
// when there is no text.
void HistoryExport::jsonText(const HistoryRow &r, int column, bool nullable)
{
    if (nullable && r.isNull(column)) {
        m_out += "null";
        return;
    }
    const char *p = nullptr;
    int size = 0;
    if (r.ascii(column, &p, &size)) {
        bool plain = true;
        for (int i = 0; i < size && plain; ++i)
            plain = p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\';
        if (plain) {
            m_out += '"';
            m_out.append(p, size);
            m_out += '"';
            return;
        }
    }
    const QString s = r.value(column).toString();
    if (plainJson(s)) {
        m_out += '"';
        appendLatin1(&m_out, s);
        m_out += '"';
        return;
    }
    // Anything else as Qt's JSON writer has it, with the characters a terminal acts on as
    // escapes: the same bytes the record's JSON form gives.
    const QByteArray array = QJsonDocument(QJsonArray { s }).toJson(QJsonDocument::Compact);
    // Removing the first and last byte drops the array brackets and leaves the quoted, escaped
    // string.
    m_out += TerminalText::jsonEscaped(array.mid(1, array.size() - 2));
}

void HistoryExport::jsonNumber(double d)
{
    // Whole numbers that do not end in a zero read the same in every form; the others as the
    // JSON writer spells them (it may choose an exponent).
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        const qint64 n = qint64(d);
        if (n % 10 != 0) {
            appendNumber(&m_out, n);
            return;
        }
    }
    // Writer output is cached per value, since the same numbers recur from row to row. The cache
    // is dropped once it passes 4096 entries.
    auto it = m_numbers.constFind(d);
    if (it == m_numbers.constEnd()) {
        const QByteArray array = QJsonDocument(QJsonArray { d }).toJson(QJsonDocument::Compact);
        it = m_numbers.insert(d, array.mid(1, array.size() - 2));
        if (m_numbers.size() > 4096)
            m_numbers.clear(); // values that do not repeat: no use keeping them
    }
    m_out += *it;
}

void HistoryExport::jsonRow(const HistoryRow &q, bool first)
{
    // The keys in the order of Qt's JSON objects (sorted), as the record's JSON form has them.
    m_out += first ? "\n  {" : ",\n  {";
    jsonKey("board");
    jsonText(q, Board, true);
    m_out += ',';
    jsonKey("board_id");
    jsonNumber(int(q.integer(BoardId)));
    m_out += ',';
    jsonKey("container_file");
    jsonText(q, ContainerFile, true);
    m_out += ',';
    jsonKey("container_sha256");
    jsonText(q, ContainerSha256, true);
    m_out += ',';
    jsonKey("container_size");
    jsonNumber(double(q.integer(ContainerSize)));
    m_out += ',';
    jsonKey("ended");
    isoTime(q, Ended, true);
    m_out += ',';
    jsonKey("failure_code");
    jsonText(q, FailureCode, true);
    m_out += ',';
    jsonKey("failure_detail");
    jsonText(q, FailureDetail, true);
    m_out += ',';
    jsonKey("failure_text");
    jsonText(q, FailureText, true);
    m_out += ',';
    jsonKey("firmware_code");
    jsonText(q, FirmwareCode, true);
    m_out += ',';
    jsonKey("firmware_version");
    jsonText(q, FirmwareVersion, true);
    m_out += ',';
    // The phases come in image order, as phases() sorted them. Keys inside each image object are
    // also sorted.
    jsonKey("images");
    m_out += '[';
    for (int i = 0; i < m_phases.size(); ++i) {
        const Phase &p = m_phases.at(i);
        m_out += i > 0 ? ",{" : "{";
        jsonKey("bytes");
        jsonNumber(double(p.bytes));
        m_out += p.done ? ",\"done\":true," : ",\"done\":false,";
        jsonKey("image");
        jsonNumber(double(p.image));
        m_out += ',';
        jsonKey("ms");
        jsonNumber(double(p.ms));
        m_out += ',';
        jsonKey("rate");
        jsonNumber(double(p.rate));
        m_out += ',';
        jsonKey("retries");
        jsonNumber(double(p.retries));
        m_out += ',';
        jsonKey("slot");
        jsonNumber(double(p.slot));
        m_out += ',';
        jsonKey("type");
        jsonNumber(double(p.type));
        m_out += ',';
        jsonKey("version");
        jsonNumber(double(p.version));
        m_out += '}';
    }
    m_out += "],";
    // The MCU numbers are written even when mcu_ran is false, unlike CSV, which leaves those cells
    // empty.
    jsonKey("mcu_ms");
    jsonNumber(double(q.integer(McuMs)));
    m_out += ',';
    jsonKey("mcu_pages_skipped");
    jsonNumber(int(q.integer(McuPagesSkipped)));
    m_out += ',';
    jsonKey("mcu_pages_written");
    jsonNumber(int(q.integer(McuPagesWritten)));
    m_out += ',';
    m_out += int(q.integer(McuRan)) != 0 ? "\"mcu_ran\":true," : "\"mcu_ran\":false,";
    jsonKey("port");
    jsonText(q, Port, true);
    m_out += ',';
    jsonKey("release_id");
    // Only a positive release id is written as a number; null, zero and negative ids give null.
    if (!q.isNull(ReleaseId) && q.integer(ReleaseId) > 0)
        jsonNumber(double(q.integer(ReleaseId)));
    else
        m_out += "null";
    m_out += ',';
    jsonKey("release_source");
    jsonText(q, ReleaseSource, true);
    m_out += ',';
    jsonKey("result");
    jsonText(q, Result, false);
    m_out += ',';
    jsonKey("run_id");
    jsonText(q, RunId, false);
    m_out += ',';
    jsonKey("started");
    isoTime(q, Started, true);
    m_out += ',';
    jsonKey("station");
    jsonText(q, Station, true);
    m_out += ',';
    jsonKey("tool_version");
    jsonText(q, ToolVersion, true);
    m_out += ',';
    jsonKey("usb_product");
    jsonText(q, UsbProduct, true);
    m_out += ',';
    jsonKey("usb_serial");
    jsonText(q, UsbSerial, true);
    m_out += ',';
    jsonKey("usb_vendor");
    jsonText(q, UsbVendor, true);
    m_out += ',';
    jsonKey("user");
    jsonText(q, User, true);
    m_out += '}';
}
