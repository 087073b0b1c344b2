// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "imagecodec.h"
#include "quortypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The header values of one image made from a binary file: what the image dialog returns and
// what packing turns into a type-5 block.
class ImageInfo : public QObject
{
    Q_OBJECT
public:
    explicit ImageInfo(QObject *parent = nullptr);

    bool crypted = false;
    u32 imageType = 0;
    u32 version = 0;
    u32 flags = 0; // ImageCodec::FlagCompress, ImageCodec::FlagExecutable
    bool validated = false;
    u32 keyId = 0;
    QByteArray key; // 16 bytes when crypted
    QString filename;
    u32 boardType = 0; // family << 16 | model
    u32 loadAddr = 0;
    u32 entryAddr = 0;
    u32 reserved = 0;
    bool slotHeader = false;

    // The record in the form the image coder takes.
    ImageCodec::ImageSpec toSpec() const;
};
