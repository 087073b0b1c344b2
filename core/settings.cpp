// SPDX-License-Identifier: Apache-2.0
#include "settings.h"

#include "logcategories.h"

#include <QSettings>

// The table runs fastest first, and its index is the key of the whole speed scheme:
// m_speedSwitch[i] belongs to speeds[i], and speedIndex maps a rate back to that i.
const int Settings::speeds[SpeedCount]
    = { 2764800, 1843200, 1382400, 921600, 500000, 460800, 230400, 128000, 115200 };

namespace {
// Together with the application name this picks the native store, so load and save must be given
// the same application to see the same values.
const char *const Organisation = "quorvane";

// The 500000 switch lasts for one run of the program: it is neither loaded nor saved.
bool isStored(int baud)
{
    return baud != 500000;
}

QString speedKey(int baud)
{
    // For example 115200 gives the key "bl115200".
    return QStringLiteral("bl%1").arg(baud);
}

int speedIndex(int baud)
{
    // A linear search over the nine entries; a rate not in the table, such as 57600, gives -1.
    for (int i = 0; i < Settings::SpeedCount; ++i) {
        if (Settings::speeds[i] == baud)
            return i;
    }
    return -1;
}
} // namespace

void Settings::load(const QString &application)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organisation),
                application);
    // A missing key converts to an empty string, false or 0, so a fresh store yields those values
    // except where a default is passed.
    m_cpuFirmware = s.value("cpufirmware").toString();
    m_cpuBoard = s.value("cpuboard").toString();
    m_cpuAutostart = s.value("cpuautostart").toBool();
    m_rpcHost = s.value("rpchost").toString();
    m_rpcPath = s.value("rpcpath").toString();
    m_rpcPort = s.value("rpcport").toInt();
    m_rpcUsername = s.value("rpcusername").toString();
    m_rpcPassword = s.value("rpcpassword").toString();
    m_port = s.value("port").toString();
    m_fpgaFirmware = s.value("fpgafirmware").toString();
    m_fpgaSlot = s.value("fpgaslot").toInt();
    m_xmodemFile = s.value("xmodemfile").toString();
    m_historyDb = s.value("historydb").toString();
    m_releasedOnly = s.value("releasedonly", false).toBool();
    // A bound that is missing, no number or out of range keeps its default.
    auto seconds = [&s](const char *key, int fallback) {
        bool ok = false;
        const int v = s.value(key).toInt(&ok);
        // For example "0" or "abc" falls back, 3600 is kept and 3601 falls back; only loading
        // checks this range, and the setters take any value.
        return ok && v >= 1 && v <= 3600 ? v : fallback;
    };
    m_eraseStallSeconds = seconds("erasestall", 30);
    m_infoStallSeconds = seconds("infostall", 10);
    m_linePorts = s.value("lineports").toStringList();
    m_lineContinuous = s.value("linecontinuous", true).toBool();
    for (int i = 0; i < SpeedCount; ++i) {
        // A missing key reads as false, so a store without "bl115200" turns off the default 115200
        // switch; 500000 is skipped and keeps its in-memory value.
        if (isStored(speeds[i]))
            m_speedSwitch[i] = s.value(speedKey(speeds[i])).toBool();
    }
}

void Settings::save(const QString &application) const
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organisation),
                application);
    s.setValue("cpufirmware", m_cpuFirmware);
    s.setValue("cpuboard", m_cpuBoard);
    s.setValue("cpuautostart", m_cpuAutostart);
    s.setValue("rpchost", m_rpcHost);
    s.setValue("rpcpath", m_rpcPath);
    s.setValue("rpcport", m_rpcPort);
    s.setValue("rpcusername", m_rpcUsername);
    // "rpcpassword" is deliberately not written: whatever the store holds stays untouched.
    s.setValue("port", m_port);
    s.setValue("fpgafirmware", m_fpgaFirmware);
    s.setValue("fpgaslot", m_fpgaSlot);
    s.setValue("xmodemfile", m_xmodemFile);
    s.setValue("historydb", m_historyDb);
    s.setValue("releasedonly", m_releasedOnly);
    s.setValue("erasestall", m_eraseStallSeconds);
    s.setValue("infostall", m_infoStallSeconds);
    s.setValue("lineports", m_linePorts);
    s.setValue("linecontinuous", m_lineContinuous);
    for (int i = 0; i < SpeedCount; ++i) {
        if (isStored(speeds[i]))
            s.setValue(speedKey(speeds[i]), m_speedSwitch[i]);
    }
    // The changes are written out before the debug line reports them stored.
    s.sync();
    qCDebug(lcApp, "Settings stored");
}

bool Settings::speedSwitch(int baud) const
{
    const int i = speedIndex(baud);
    // The i >= 0 test comes first so an unknown rate never indexes the array; it simply reads as
    // off.
    return i >= 0 && m_speedSwitch[i];
}

void Settings::setSpeedSwitch(int baud, bool on)
{
    const int i = speedIndex(baud);
    // An unknown rate is ignored, so it never gains a switch and is never saved.
    if (i >= 0)
        m_speedSwitch[i] = on;
}

QSet<int> Settings::allowedRates() const
{
    QSet<int> rates;
    // 500000 is included only when it was switched on during this run, since it is never loaded.
    for (int baud : speeds) {
        if (speedSwitch(baud))
            rates.insert(baud);
    }
    return rates;
}
