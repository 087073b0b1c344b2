// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Whether the package manager owns the running program's files: then removing it is the
// package manager's business, not the user's by deleting files.
namespace InstallOwner {

// The package whose dpkg record (dpkgInfo/quorflash.list) lists `program`, a path under
// /usr; an empty string for any other install (a build tree, /usr/local, /opt, Windows).
QString package(const QString &program,
                const QString &dpkgInfo = QStringLiteral("/var/lib/dpkg/info"));

} // namespace InstallOwner
