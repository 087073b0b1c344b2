// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// File names derived from container headers (store names, the creator's proposal).
namespace QFWName {

// The name with every white-space character and every \ / : * ? " < > | replaced by "_";
// dots stay. Board names and firmware codes may hold any of them.
QString sanitize(const QString &name);

} // namespace QFWName
