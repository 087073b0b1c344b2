// SPDX-License-Identifier: Apache-2.0
#include "qfwblock.h"

QFWBlock::QFWBlock() = default;

QFWBlock::QFWBlock(const QByteArray &data, int type)
    : data(data)
    , type(type)
{
}

// A copy is a new, parentless object with the same contents.
QFWBlock::QFWBlock(const QFWBlock &other)
    : QObject()
    , data(other.data)
    , type(other.type)
{
}

QFWBlock &QFWBlock::operator=(const QFWBlock &other)
{
    data = other.data;
    type = other.type;
    return *this;
}
