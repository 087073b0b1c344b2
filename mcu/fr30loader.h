// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "mcuprogress.h"
#include "quortypes.h"
#include "serialproto.h"

// A boot-ROM loader: brings the MCU into its serial boot mode, uploads a flasher program
// into its RAM and starts it. Its progress signal carries a LoaderProgress.
class FR30Loader : public SerialProto
{
    Q_OBJECT
public:
    explicit FR30Loader(SerialFilter *filter, QObject *parent = nullptr);
    ~FR30Loader() override;

    virtual void attach() = 0;
    virtual void detach() = 0;
    virtual void start() = 0;

signals:
    void progress(int progress);

protected:
    void report(LoaderProgress code) { emit progress(int(code)); }
    // 9600 baud 8N1 with the line settings kept, as the boot ROM expects.
    void configureBootRom();
    void send(u8 byte);
    void send(const QByteArray &bytes);
    // Values least significant byte first, as the boot ROMs take addresses and lengths.
    static QByteArray le16(u16 v);
    static QByteArray le32(u32 v);
    // Compares the last receive with the expected answer; logs `message` on a mismatch.
    bool expect(const QByteArray &answer, const QString &message);
};
