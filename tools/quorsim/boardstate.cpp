// SPDX-License-Identifier: Apache-2.0
#include "boardstate.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// The metadata file in the state folder: the boot count and the table of finalized slots, always
// rewritten whole by saveMeta.
const char MetaFile[] = "board.json";

// One raw file per slot number; for example, slot 3 is kept in "slot3.raw". It holds undecoded
// flash contents, unlike the decoded slotN.bin that BootSim writes to its output folder.
QString slotFile(quint32 number)
{
    return QStringLiteral("slot%1.raw").arg(number);
}

} // namespace

// Must run before any other method, because file() and saveMeta build their paths from m_dir. It
// loads the saved table, counts this boot and saves again. For example, a board.json with powerOns
// 4 leaves 5 after open, and a new folder goes from 0 to 1 with no held slots.
bool BoardState::open(const QString &dir, QString *error)
{
    m_dir = dir;
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make %1").arg(dir);
        return false;
    }
    QFile meta(QDir(dir).filePath(QLatin1String(MetaFile)));
    if (meta.exists()) {
        if (!meta.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(meta.fileName());
            return false;
        }
        // At most 1 MiB is read. A longer file is cut short and then normally fails to parse, so
        // it is reported as not a board's state.
        const QJsonDocument doc = QJsonDocument::fromJson(meta.read(1 << 20));
        if (!doc.isObject()) {
            *error = QStringLiteral("%1 is not a board's state").arg(meta.fileName());
            return false;
        }
        const QJsonObject o = doc.object();
        m_powerOns = o.value(QStringLiteral("powerOns")).toInt();
        for (const QJsonValue &v : o.value(QStringLiteral("slots")).toArray()) {
            const QJsonObject s = v.toObject();
            // The -1 default turns a missing or non-numeric field into a value that the range
            // check below rejects.
            const double number = s.value(QStringLiteral("slot")).toDouble(-1);
            const double version = s.value(QStringLiteral("version")).toDouble(-1);
            const double size = s.value(QStringLiteral("size")).toDouble(-1);
            const QByteArray info
                = QByteArray::fromHex(s.value(QStringLiteral("info")).toString().toLatin1());
            // An entry is kept only if its slot number fits in 16 bits, its version fits in 32
            // bits, its info is non-empty and its size lies between the info length and the int
            // maximum. Dropped entries disappear from the file at the next saveMeta.
            if (number < 0 || number > 0xFFFF || version < 0 || version > 0xFFFFFFFFu
                || size < info.size() || size > 0x7FFFFFFF || info.isEmpty())
                continue; // not a slot this board could have finalized
            m_held.insert(quint32(number), { quint32(version), quint32(size), info });
        }
    }
    // The boot is counted before saving, so the file on disk already includes this power-on. A
    // failed save fails the whole open.
    ++m_powerOns;
    if (!saveMeta()) {
        *error = QStringLiteral("cannot write %1").arg(meta.fileName());
        return false;
    }
    return true;
}

// Opens each file once and caches it by name. ReadWrite creates the file if it is missing. When
// the stored size differs from the requested one, the whole contents are replaced with `fill`. For
// example, a file kept at 64 KiB and now asked for at 128 KiB becomes 128 KiB of `fill`, and its
// old bytes are lost.
QFile *BoardState::file(const QString &name, int size, char fill)
{
    // A reference into the map, so the newly created QFile stays cached for later calls.
    std::shared_ptr<QFile> &f = m_files[name];
    if (!f) {
        f = std::make_shared<QFile>(QDir(m_dir).filePath(name));
        if (!f->open(QIODevice::ReadWrite))
            return nullptr;
    }
    if (f->size() != size) {
        // New, or kept for another flash size: as it comes, every cell at `fill`.
        if (!f->resize(0) || !f->seek(0) || f->write(QByteArray(size, fill)) != size || !f->flush())
            return nullptr;
    }
    return f.get();
}

// Returns false for a null file. This is what writeMcu and writeSlot get when the matching load
// call has not opened the file yet.
bool BoardState::writeAt(QFile *f, int offset, const QByteArray &bytes)
{
    // Through to the file now: a kill after this call finds these bytes there.
    return f && f->seek(offset) && f->write(bytes) == bytes.size() && f->flush();
}

// Must be called before writeMcu, because only this call opens the file that writeMcu looks up. On
// any open or read failure the caller still gets `size` bytes, all `fill`.
QByteArray BoardState::loadMcu(int size, char fill)
{
    QFile *f = file(QStringLiteral("mcu-flash.raw"), size, fill);
    if (!f || !f->seek(0))
        return QByteArray(size, fill);
    QByteArray a = f->read(size);
    return a.size() == size ? a : QByteArray(size, fill);
}

bool BoardState::writeMcu(int offset, const QByteArray &bytes)
{
    // value() yields an empty pointer if loadMcu never opened the file, so the write fails instead
    // of creating it.
    QFile *f = m_files.value(QStringLiteral("mcu-flash.raw")).get();
    return writeAt(f, offset, bytes);
}

bool BoardState::eraseMcu(int size)
{
    // Erasing means writing 0xFF over the first `size` bytes through writeAt, so the erased state
    // reaches the file at once.
    return writeMcu(0, QByteArray(size, char(0xFF)));
}

QByteArray BoardState::loadSlot(quint32 number, int size)
{
    // Slots always start blank at 0xFF. This call also opens the file that writeSlot and eraseSlot
    // need for this number.
    QFile *f = file(slotFile(number), size, char(0xFF));
    if (!f || !f->seek(0))
        return QByteArray(size, char(0xFF));
    QByteArray a = f->read(size);
    return a.size() == size ? a : QByteArray(size, char(0xFF));
}

bool BoardState::writeSlot(quint32 number, int offset, const QByteArray &bytes)
{
    return writeAt(m_files.value(slotFile(number)).get(), offset, bytes);
}

bool BoardState::eraseSlot(quint32 number, int size)
{
    return writeSlot(number, 0, QByteArray(size, char(0xFF)));
}

bool BoardState::setHeld(quint32 number, const Held &held)
{
    // Replaces any earlier entry for the slot, then rewrites the whole table.
    m_held.insert(number, held);
    return saveMeta();
}

bool BoardState::dropHeld(quint32 number)
{
    // Dropping a slot that is not held counts as success and leaves the file untouched.
    if (!m_held.remove(number))
        return true;
    return saveMeta();
}

// Numbers are stored as qint64 so full 32-bit versions and sizes survive JSON. The info is stored
// as hex, which matches the fromHex call in open.
bool BoardState::saveMeta()
{
    QJsonArray list;
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it)
        list.append(QJsonObject { { "slot", qint64(it.key()) },
                                  { "version", qint64(it->version) },
                                  { "size", qint64(it->size) },
                                  { "info", QString::fromLatin1(it->info.toHex()) } });
    // A bootloader's table is rewritten whole: a cut leaves the old one or the new one.
    QSaveFile f(QDir(m_dir).filePath(QLatin1String(MetaFile)));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(QJsonObject { { "powerOns", m_powerOns }, { "slots", list } }).toJson());
    // commit fails if any write failed, and then the previous board.json stays in place.
    return f.commit();
}
