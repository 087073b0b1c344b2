// SPDX-License-Identifier: Apache-2.0
#pragma once

// A flash run whose engine calls go into a log instead of reaching a port, and which keeps
// everything it reports: the views' side of the run without the views.

#include "blcodes.h"
#include "flashrun.h"
#include "fr30loader.h"

#include <QStringList>

class FakeLoader : public FR30Loader
{
public:
    using FR30Loader::FR30Loader;
    void attach() override { ++attached; }
    void detach() override { ++detached; }
    void start() override { ++started; }
    int attached = 0, detached = 0, started = 0;
};

class RecordingRun : public FlashRun
{
public:
    RecordingRun(SerialFilter *filter, BLMaster *m, FR30Flasher *f)
        : FlashRun(filter, m, f, nullptr)
    {
        setTickDelay(30);
        setRtsPulse(0);
        connect(this, &FlashRun::job, this, [this](const QString &t) { jobs << t; });
        // The status line in order, with the kind of each report: "status", "prompt", "result".
        connect(this, &FlashRun::status, this, [this](const QString &t) {
            infos << t;
            kinds << QStringLiteral("status");
        });
        connect(this, &FlashRun::prompt, this, [this](const QString &t) {
            infos << t;
            kinds << QStringLiteral("prompt");
        });
        connect(this, &FlashRun::result, this,
                [this](FlashRun::Outcome o, int code, const QString &t) {
                    infos << t;
                    kinds << QStringLiteral("result");
                    outcomes << o;
                    codes << code;
                });
        connect(this, &FlashRun::mcuValue, this, [this](int v) { mcu << v; });
        connect(this, &FlashRun::slotValue, this, [this](int v) { slot << v; });
        connect(this, &FlashRun::slotsTitle, this, [this](const QString &t) { titles << t; });
        connect(this, &FlashRun::completed, this, [this] { ++completions; });
        connect(this, &FlashRun::finishing, this, [this] { ++finishes; });
        connect(this, &FlashRun::resetRequested, this, [this](const QString &p) { prompts << p; });
        connect(this, &FlashRun::stateChanged, this, [this](int s) { states << s; });
    }

    QStringList calls, jobs, infos, kinds, titles, prompts;
    QList<FlashRun::Outcome> outcomes;
    QList<int> codes, mcu, slot, states;
    QList<QByteArray> uploads;
    int completions = 0, finishes = 0;
    bool makeLoader = true;
    // The real master, closing a connection that is still being set up, reports the loss
    // from inside the close.
    bool closeReportsLoss = false;
    FakeLoader *lastLoader = nullptr;

protected:
    void masterAttach() override { calls << "attach"; }
    void masterDetach() override { calls << "detach"; }
    void masterClose() override
    {
        calls << "close";
        if (closeReportsLoss)
            boardlinkProgress(int(MasterProgress::prFailed), int(MasterError::ConnectionLost));
    }
    void masterUpload(const QByteArray &image) override
    {
        calls << "upload";
        uploads << image;
    }
    FR30Loader *createLoader(const BoardInfo &cpu, QObject *parent) override
    {
        calls << QStringLiteral("loader %1").arg(cpu.cpuType);
        if (!makeLoader || cpu.cpuType == 0)
            return nullptr;
        lastLoader = new FakeLoader(nullptr, parent);
        return lastLoader;
    }
    void flasherAttach(FlashImage *) override { calls << "flasher attach"; }
    void flasherDetach() override { calls << "flasher detach"; }
    void setRts(bool on) override { calls << (on ? "rts on" : "rts off"); }
};
