// SPDX-License-Identifier: Apache-2.0
#include "qfwname.h"

#include <QRegularExpression>

namespace QFWName {

QString sanitize(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\s\\\\/:*?\"<>|]"));
    QString out = name;
    return out.replace(unsafe, QStringLiteral("_"));
}

} // namespace QFWName
