// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "imagecodec.h"
#include "qfwheader.h"
#include "quortypes.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class QIODevice;

// Writes firmware containers block by block to a device (a file, or a QBuffer for bytes).
//
// Each block is: u16 0xFACE, u16 CRC-16/X-25 of the payload (image blocks: of the bytes after the
// 22-byte image header only), u32 (type << 24) | length, payload. A payload must be shorter than
// 16,777,216 bytes; a longer one is refused and nothing is written.
//
// A file's last bytes may still sit in a buffer after the last write: end a QSaveFile with
// SaveFile::commit(), which checks them.
//
//   QSaveFile f(path); f.open(QIODevice::WriteOnly);
//   QFWWriter w(&f);
//   if (!w.writeHeader(header) || !w.writeImage(spec, fileBytes)
//       || !SaveFile::commit(f, &error)) ...
class QFWWriter
{
public:
    explicit QFWWriter(QIODevice *device);

    // One block from a payload as stored.
    bool writeBlock(int type, const QByteArray &payload);
    // Type 0: the 8 header bytes.
    bool writeHeader(const QFWHeader &header);
    // Type 1: the flasher program, compressed.
    bool writeFlasher(const QByteArray &program);
    // Type 2: the sector list, compressed.
    bool writeSectors(const QMap<u32, QByteArray> &sectors);
    // Type 3: the info text in Latin-1, compressed.
    bool writeInfo(const QString &text);
    // Type 5: an image coded from the file's bytes (see ImageCodec).
    bool writeImage(const ImageCodec::ImageSpec &spec, const QByteArray &file);
    // Bytes that already are complete blocks (a ready image file), copied unchanged.
    bool writeRaw(const QByteArray &bytes);

    QString errorString() const { return m_error; }

    // The bytes of one block. False (with error) when the payload is too long.
    static bool encodeBlock(int type, const QByteArray &payload, QByteArray *block,
                            QString *error = nullptr);
    // The block checksum: over the payload, for type 5 without the image header.
    static u16 blockChecksum(int type, const QByteArray &payload);

private:
    bool put(const QByteArray &bytes);

    QIODevice *m_device;
    QString m_error;
};
