// SPDX-License-Identifier: Apache-2.0
#include "fr30loader.h"

#include "debuglogger.h"
#include "logcategories.h"
#include "serialport.h"

#include <QDebug>

FR30Loader::FR30Loader(SerialFilter *filter, QObject *parent)
    : SerialProto(filter, parent)
{
}

FR30Loader::~FR30Loader()
{
    qCDebug(lcMcu, "~FR30Loader");
}

void FR30Loader::configureBootRom()
{
    m_port->configure(9600, 8, SerialBackend::NoParity, SerialBackend::OneStop, false);
}

void FR30Loader::send(u8 byte)
{
    m_port->putChar(byte);
}

void FR30Loader::send(const QByteArray &bytes)
{
    for (char c : bytes)
        m_port->putChar(u8(c));
}

bool FR30Loader::expect(const QByteArray &answer, const QString &message)
{
    // The answer must match in length and in every byte, so a shorter or longer receive also
    // fails.
    if (m_buffer == answer)
        return true;
    DebugLogger::log(lcMcu(), DebugLogger::Warning, message);
    return false;
}

QByteArray FR30Loader::le16(u16 v)
{
    // 0x1234 gives 34 12.
    QByteArray b(2, 0);
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}

QByteArray FR30Loader::le32(u32 v)
{
    // 0x00030000 gives 00 00 03 00.
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}
