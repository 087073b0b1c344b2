#include "settings.h"

#include <QSettings>

const int Settings::speeds[9] = { 2764800, 1843200, 1382400, 921600, 500000, 460800, 230400, 128000, 115200 };

namespace {
const char *const Organisation = "quorvane";
}

void Settings::load(const QString &application)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organisation), application);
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
    m_bl2764800 = s.value("bl2764800").toBool();
    m_bl1843200 = s.value("bl1843200").toBool();
    m_bl1382400 = s.value("bl1382400").toBool();
    m_bl921600 = s.value("bl921600").toBool();
    m_bl460800 = s.value("bl460800").toBool();
    m_bl230400 = s.value("bl230400").toBool();
    m_bl128000 = s.value("bl128000").toBool();
    m_bl115200 = s.value("bl115200").toBool();
}

void Settings::save(const QString &application) const
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organisation), application);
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
    s.setValue("bl2764800", m_bl2764800);
    s.setValue("bl1843200", m_bl1843200);
    s.setValue("bl1382400", m_bl1382400);
    s.setValue("bl921600", m_bl921600);
    s.setValue("bl460800", m_bl460800);
    s.setValue("bl230400", m_bl230400);
    s.setValue("bl128000", m_bl128000);
    s.setValue("bl115200", m_bl115200);
    s.sync();
    qDebug("Settings stored");
}

bool Settings::speedSwitch(int baud) const
{
    switch (baud) {
    case 2764800: return m_bl2764800;
    case 1843200: return m_bl1843200;
    case 1382400: return m_bl1382400;
    case 921600: return m_bl921600;
    case 500000: return m_bl500000;
    case 460800: return m_bl460800;
    case 230400: return m_bl230400;
    case 128000: return m_bl128000;
    case 115200: return m_bl115200;
    default: return false;
    }
}

void Settings::setSpeedSwitch(int baud, bool on)
{
    switch (baud) {
    case 2764800: m_bl2764800 = on; break;
    case 1843200: m_bl1843200 = on; break;
    case 1382400: m_bl1382400 = on; break;
    case 921600: m_bl921600 = on; break;
    case 500000: m_bl500000 = on; break;
    case 460800: m_bl460800 = on; break;
    case 230400: m_bl230400 = on; break;
    case 128000: m_bl128000 = on; break;
    case 115200: m_bl115200 = on; break;
    default: break;
    }
}

QSet<int> Settings::allowedRates() const
{
    QSet<int> rates;
    for (int baud : speeds) {
        if (speedSwitch(baud))
            rates.insert(baud);
    }
    return rates;
}
