// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>

#include <cstddef>

// The cipher of crypted images (xtea.cpp): XTEA over 16-byte units with the key chained from
// unit to unit; each unit's two 8-byte halves use the unit's key, which is then XOR-ed with
// the unit's ciphertext to give the next one. Words are big-endian.
namespace ImageCodec {

const int XteaCycles = 64;
const u32 XteaDelta = 0x9E3779B9;

// One XTEA block (v0, v1) with key words k0-k3; cycles = 64 for images.
void xteaEncrypt(u32 v[2], const u32 k[4], int cycles = XteaCycles);
void xteaDecrypt(u32 v[2], const u32 k[4], int cycles = XteaCycles);
// The chained cipher over whole 16-byte units, in place; size must be a multiple of 16.
void encryptUnits(char *data, std::size_t size, const QByteArray &key16);
// The same chain taken piece by piece: key holds the chained key between calls (start it with
// loadUnitKey()).
void loadUnitKey(const QByteArray &key16, u32 key[4]);
void encryptUnits(char *data, std::size_t size, u32 key[4]);
void decryptUnits(char *data, std::size_t size, const QByteArray &key16);

} // namespace ImageCodec
