// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QObject>

// One decoded block of a firmware container: its type (0-5) and decoded data.
class QFWBlock : public QObject
{
    Q_OBJECT
public:
    QFWBlock();
    QFWBlock(const QByteArray &data, int type);
    QFWBlock(const QFWBlock &other);
    QFWBlock &operator=(const QFWBlock &other);

    QByteArray data;
    int type = 0;
};
