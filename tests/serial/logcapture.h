// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "logcategories.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QtGlobal>

// Collects the Qt debug messages (and with them every DebugLogger::log text) while alive.
class LogCapture
{
public:
    // Turns on every debug category, installs its own handler and keeps the previous one so the
    // destructor can restore it. Only one capture is current at a time, so captures nest correctly
    // only in stack order.
    LogCapture()
    {
        LogCategories::enableAllDebug();
        m_prev = qInstallMessageHandler(&LogCapture::handler), current() = this;
    }
    // Clears the current capture, puts back the previous handler and resets the category filter
    // rules to empty.
    ~LogCapture()
    {
        current() = nullptr;
        qInstallMessageHandler(m_prev);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines;
    int count(const QString &line) const { return lines.count(line); }
    bool contains(const QString &part) const
    {
        for (const QString &l : lines)
            if (l.contains(part))
                return true;
        return false;
    }

private:
    // A single static slot holds the capture the handler writes to.
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }
    // Records every message while a capture is current. Messages other than debug also go to the
    // previous handler, so warnings still reach the test output.
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        if (current())
            current()->lines.append(msg);
        if (current() && current()->m_prev && type != QtDebugMsg)
            current()->m_prev(type, ctx, msg);
    }
    QtMessageHandler m_prev = nullptr;
};
