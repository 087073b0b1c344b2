// SPDX-License-Identifier: Apache-2.0
#include "imageinfo.h"

ImageInfo::ImageInfo(QObject *parent)
    : QObject(parent)
{
}

// Copies the fields one for one into the coder's spec; filename has no place in it.
ImageCodec::ImageSpec ImageInfo::toSpec() const
{
    ImageCodec::ImageSpec spec;
    spec.header.crypted = crypted;
    // The key id only means something for a crypted image.
    spec.header.keyId = crypted ? keyId : 0;
    spec.header.imageType = imageType;
    spec.header.boardType = boardType;
    spec.header.version = version;
    spec.header.flags = flags;
    spec.header.validated = validated;
    spec.slotHeader = slotHeader;
    // These three words reach the slot header only when slotHeader is set and flags carries
    // ImageCodec::FlagExecutable.
    spec.loadAddr = loadAddr;
    spec.entryAddr = entryAddr;
    spec.reserved = reserved;
    spec.key = key;
    return spec;
}
