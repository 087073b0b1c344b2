// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The flash tool's persistent choices. main() owns the one record and hands it to the main
// window, which loads it at start and saves it when it is destroyed.
class Settings
{
public:
    Settings() = default;

    void load(const QString &application);
    void save(const QString &application) const;

    // The bootloader speeds the speed menu offers, fastest first.
    static constexpr int SpeedCount = 9;
    static const int speeds[SpeedCount];
    // The switch of one of those speeds; any other rate reads as off and is not kept.
    bool speedSwitch(int baud) const;
    void setSpeedSwitch(int baud, bool on);
    // The speeds whose switch is on, for the bootloader master's negotiation.
    QSet<int> allowedRates() const;

    QString cpuFirmware() const { return m_cpuFirmware; }
    void setCpuFirmware(const QString &v) { m_cpuFirmware = v; }
    QString cpuBoard() const { return m_cpuBoard; }
    void setCpuBoard(const QString &v) { m_cpuBoard = v; }
    bool cpuAutostart() const { return m_cpuAutostart; }
    void setCpuAutostart(bool v) { m_cpuAutostart = v; }
    QString rpcHost() const { return m_rpcHost; }
    void setRpcHost(const QString &v) { m_rpcHost = v; }
    QString rpcPath() const { return m_rpcPath; }
    void setRpcPath(const QString &v) { m_rpcPath = v; }
    int rpcPort() const { return m_rpcPort; }
    void setRpcPort(int v) { m_rpcPort = v; }
    QString rpcUsername() const { return m_rpcUsername; }
    void setRpcUsername(const QString &v) { m_rpcUsername = v; }
    // Kept in memory only; never written back, logged or shown.
    QString rpcPassword() const { return m_rpcPassword; }
    void setRpcPassword(const QString &v) { m_rpcPassword = v; }
    QString port() const { return m_port; }
    void setPort(const QString &v) { m_port = v; }
    QString fpgaFirmware() const { return m_fpgaFirmware; }
    void setFpgaFirmware(const QString &v) { m_fpgaFirmware = v; }
    int fpgaSlot() const { return m_fpgaSlot; }
    void setFpgaSlot(int v) { m_fpgaSlot = v; }
    QString xmodemFile() const { return m_xmodemFile; }
    void setXmodemFile(const QString &v) { m_xmodemFile = v; }
    // Where the run history goes: empty for the SQLite file in the data folder, or a
    // postgresql:// URL (without password).
    QString historyDb() const { return m_historyDb; }
    void setHistoryDb(const QString &v) { m_historyDb = v; }
    // A station of a line: only the current release of a board may be flashed onto it.
    bool releasedOnly() const { return m_releasedOnly; }
    void setReleasedOnly(bool v) { m_releasedOnly = v; }
    // How long a board may answer "busy" without progress before the upload gives up, in
    // seconds: while erasing a slot, and while asked for its node information.
    int eraseStallSeconds() const { return m_eraseStallSeconds; }
    void setEraseStallSeconds(int v) { m_eraseStallSeconds = v; }
    int infoStallSeconds() const { return m_infoStallSeconds; }
    void setInfoStallSeconds(int v) { m_infoStallSeconds = v; }
    // The line view's ports, by the identity of their devices (a name may come to stand for
    // another adapter), and whether it runs continuously.
    QStringList linePorts() const { return m_linePorts; }
    void setLinePorts(const QStringList &v) { m_linePorts = v; }
    bool lineContinuous() const { return m_lineContinuous; }
    void setLineContinuous(bool v) { m_lineContinuous = v; }

private:
    QString m_cpuFirmware;
    QString m_cpuBoard;
    bool m_cpuAutostart = false;
    QString m_rpcHost;
    QString m_rpcPath;
    int m_rpcPort = 0;
    QString m_rpcUsername;
    QString m_rpcPassword;
    QString m_port;
    QString m_fpgaFirmware;
    int m_fpgaSlot = 0;
    QString m_xmodemFile;
    QString m_historyDb;
    bool m_releasedOnly = false;
    int m_eraseStallSeconds = 30;
    int m_infoStallSeconds = 10;
    QStringList m_linePorts;
    bool m_lineContinuous = true;
    // One switch per entry of speeds, in that order; a new record allows 115200 only.
    bool m_speedSwitch[SpeedCount]
        = { false, false, false, false, false, false, false, false, true };
};
