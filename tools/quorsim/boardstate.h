// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

// What a board keeps without power, in files of a folder (quorsim --state): the MCU's flash,
// the raw contents of each slot and what its bootloader knows of them. Every write goes
// through to the file at once, so a process killed in the middle leaves what a board that
// lost power would hold: the bytes programmed so far and the old ones after them.
class BoardState
{
public:
    struct Held
    {
        quint32 version = 0;
        quint32 size = 0; // of the image, download information included
        QByteArray info; // the download information (image header) it came with
    };

    // Opens (or makes) the folder. False with an error text when it cannot be used.
    bool open(const QString &dir, QString *error);
    QString dir() const { return m_dir; }

    // The MCU flash: `size` bytes, `fill` where nothing was kept yet (or the size changed).
    QByteArray loadMcu(int size, char fill);
    bool writeMcu(int offset, const QByteArray &bytes);
    bool eraseMcu(int size);

    // The raw contents of a slot, 0xFF where nothing was written.
    QByteArray loadSlot(quint32 number, int size);
    bool writeSlot(quint32 number, int offset, const QByteArray &bytes);
    bool eraseSlot(quint32 number, int size);

    // The slots holding a finalized image, and changes to them.
    QMap<quint32, Held> held() const { return m_held; }
    bool setHeld(quint32 number, const Held &held);
    bool dropHeld(quint32 number);

    // Boots of this board so far (this one included).
    int powerOns() const { return m_powerOns; }

private:
    QFile *file(const QString &name, int size, char fill);
    bool writeAt(QFile *f, int offset, const QByteArray &bytes);
    bool saveMeta();

    QString m_dir;
    QMap<QString, std::shared_ptr<QFile>> m_files;
    QMap<quint32, Held> m_held;
    int m_powerOns = 0;
};
