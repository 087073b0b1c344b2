// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// File names derived from container headers (store names, the creator's proposal).
namespace QFWName {

// The name with every character outside A-Z, a-z, 0-9, '.', '_' and '-' replaced by "_", and a
// leading dot too. Board names and firmware codes may hold anything: a slash, a control or
// direction character, a letter another file system spells differently.
QString sanitize(const QString &name);

} // namespace QFWName
