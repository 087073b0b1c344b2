// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The build's whole version, "2.33.0+git20261217.247.bbaf79e": what every program's --version
// prints and a run record keeps as tool_version (cmake/QuorVersion.cmake makes it).
namespace BuildVersion {
QString text();
}
