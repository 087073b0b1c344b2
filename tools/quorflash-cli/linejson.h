// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "linetypes.h"

#include <QJsonObject>

// A line's events as the JSON objects of --json (events.schema.json): every field of the
// event's kind present, null where it has no value.
class LineJson
{
public:
    // An empty object for what --json does not tell (a port's state).
    static QJsonObject of(const LineEvent &event);
};
