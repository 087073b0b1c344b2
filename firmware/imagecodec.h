// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"
#include "xtea.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

// Coding of bootloader images (type-5 container blocks), widget-free.
//
// Producing a type-5 payload from a file (the creator and the command-line tools):
//   B = [slot header] + file bytes
//   if flags & FlagCompress:  B = rleEncode(B)
//   if crypted:               B = 16 filler bytes + B
//   B += 1..16 filler bytes   (length becomes a multiple of 16; always at least one)
//   if crypted:               chained XTEA over all of B with the image's 16-byte key
//   payload = 22-byte image header + qCompress(B)
// A board's bootloader undoes this in reverse; decodeImageBlock()/decodeImageData() do the same
// and check the slot header's CRC-32 values. All integers are big-endian.
namespace ImageCodec {

const int ImageHeaderSize = 22;
const int SlotHeaderSize = 33; // without the executable part
const int ExecSlotHeaderSize = 45; // flags bit 31: reserved, load and entry address follow
const int KeySize = 16;
const int CryptPrefixSize = 16;
const int UnitSize = 16;
const u32 SlotMagic = 0x534C4F54; // "SLOT"
const u32 FlagCompress = 0x00000001; // body is run-length coded
const u32 FlagExecutable = 0x80000000; // slot header carries load and entry address
const u32 KnownFlags = FlagCompress | FlagExecutable;
const u8 RleEscape = 0x88;
// Removed again by the boards' bootloader: run-length coded bytes are XOR-ed with it first.
const u8 ScrambleByte = 0x5A;
// A block's payload length is a 24-bit field.
const int MaxBlockPayload = 0xFFFFFF;
// Largest decoded size accepted from a stored length or a run-length body (a sanity cap).
const qint64 MaxDecodedSize = qint64(512) * 1024 * 1024;

// The 22-byte image header at the start of a type-5 payload.
struct ImageHeader
{
    bool crypted = false;
    u32 keyId = 0;
    u32 imageType = 0;
    u32 boardType = 0; // family << 16 | model
    u32 version = 0;
    u32 flags = 0;
    bool validated = false;
};

QByteArray encodeImageHeader(const ImageHeader &header);
// Needs at least ImageHeaderSize bytes; a crypted or validated byte other than 0 counts as set.
bool decodeImageHeader(const char *data, int size, ImageHeader *out);

// The slot header in front of the image data (33 or 45 bytes).
struct SlotHeader
{
    u32 magic = SlotMagic;
    u32 headerCrc = 0;
    u32 imageType = 0;
    u32 boardType = 0;
    u32 version = 0;
    u32 flags = 0;
    bool validated = false;
    u32 dataCrc = 0;
    u32 dataLength = 0;
    // Only when flags & FlagExecutable:
    u32 reserved = 0;
    u32 loadAddr = 0;
    u32 entryAddr = 0;

    int size() const { return (flags & FlagExecutable) ? ExecSlotHeaderSize : SlotHeaderSize; }
};

// Builds the slot header bytes for the file, with both CRC-32 fields filled in.
QByteArray makeSlotHeader(const ImageHeader &header, const QByteArray &file, u32 loadAddr = 0,
                          u32 entryAddr = 0, u32 reserved = 0);
// Reads a slot header (magic not checked); false when size is too small for it.
bool parseSlotHeader(const char *data, int size, SlotHeader *out);
// CRC-32 over the slot header bytes with the CRC field taken as 0.
u32 slotHeaderCrc(const char *data, int size);

// Everything needed to turn a file into a type-5 block.
struct ImageSpec
{
    ImageHeader header;
    bool slotHeader = false; // put a slot header in front of the file bytes
    u32 loadAddr = 0; // executable images only
    u32 entryAddr = 0;
    u32 reserved = 0;
    QByteArray key; // 16 bytes, crypted images only
};

// Steps 1-5 above: the uncompressed image body. False (with error) on a bad spec.
bool encodeImageBody(const ImageSpec &spec, const QByteArray &file, QByteArray *body,
                     QString *error = nullptr);
// The whole type-5 payload: image header + compressed body. Refuses payloads longer than
// maxPayload (by default what fits the 24-bit block length).
bool encodeImagePayload(const ImageSpec &spec, const QByteArray &file, QByteArray *payload,
                        QString *error = nullptr, qint64 maxPayload = MaxBlockPayload);

// What a bootloader gets back out of an image.
struct DecodedImage
{
    ImageHeader header;
    bool hasSlotHeader = false;
    SlotHeader slot;
    bool headerCrcOk = false;
    bool dataCrcOk = false;
    // The file bytes. Without a slot header their end is unknown, so the decoded filler stays
    // attached at the end.
    QByteArray data;
};

// The bootloader's side. True when the image could be taken apart; the CRC results are in
// headerCrcOk/dataCrcOk for the caller to judge. False (with error) for a missing or wrong-size
// key on a crypted image, a body that does not decompress or is not whole 16-byte units when
// crypted, a slot header cut short, or less data than the slot header states. Malformed input
// never reads out of bounds; decoded sizes are capped (MaxDecodedSize, and by what the coded
// bytes can stand for). A caller with a tighter budget passes maxDecoded: an image that decodes
// to more is refused.
//
// Decodes a type-5 payload as stored in the container (image header + compressed body).
bool decodeImageBlock(const QByteArray &payload, const QByteArray &key16, DecodedImage *out,
                      QString *error = nullptr, qint64 maxDecoded = MaxDecodedSize);
// Decodes QFWBlock::data of a type-5 block (image header + decompressed body).
bool decodeImageData(const QByteArray &data, const QByteArray &key16, DecodedImage *out,
                     QString *error = nullptr, qint64 maxDecoded = MaxDecodedSize);

// Run-length coding with ScrambleByte and the 0x88 escape.
QByteArray rleEncode(const QByteArray &in);
// Decoding never fails: a dangling escape at the end and a repeat with nothing before it are
// ignored (filler bytes follow the coded data). Output stops at maxOut bytes.
QByteArray rleDecode(const char *data, std::size_t size,
                     std::size_t maxOut = std::size_t(MaxDecodedSize));
inline QByteArray rleDecode(const QByteArray &in)
{
    return rleDecode(in.constData(), std::size_t(in.size()));
}

// Filler bytes: pseudo-random values 0..254.
QByteArray fillerBytes(int count);
// Makes the filler reproducible (tests only); clearFillerSeed() goes back to random.
void setFillerSeed(quint32 seed);
void clearFillerSeed();

// How a bounded decompression ended.
enum class Inflated {
    Ok,
    Damaged, // no zlib stream behind a plausible length, or a stream that breaks off
    SizeMismatch, // the stream decodes to another size than its length prefix says
    OverLimit // the length prefix asks for more than maxOut bytes
};

// Decompresses qCompress data (4-byte big-endian decoded length + zlib stream) without trusting
// the length: a length above maxOut is refused before anything is decoded, the stream is
// inflated into a buffer of exactly that length, and a stream that decodes to more or fewer
// bytes is refused as soon as it shows. Never allocates more than the length or maxOut.
// The first `lead` bytes of out are left for the caller (a header in front of the data).
Inflated inflateBounded(const char *data, int size, qint64 maxOut, QByteArray *out, int lead = 0);

// inflateBounded() up to MaxDecodedSize; empty on any failure.
QByteArray uncompress(const char *data, int size);
inline QByteArray uncompress(const QByteArray &data)
{
    return uncompress(data.constData(), data.size());
}

} // namespace ImageCodec
