// SPDX-License-Identifier: Apache-2.0
#include "soundplayer.h"

#include "datafiles.h"

#include <QAudioDeviceInfo>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
{
}

namespace {

bool probeAudio()
{
    if (!qEnvironmentVariableIsEmpty("QUORFLASH_NO_SOUND"))
        return false;
#ifdef Q_OS_LINUX
    // Qt plays through the sound server here; asking Qt for devices without one running
    // only produces warnings, so look for the server's socket first.
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/pulse/native")))
        return false;
#endif
    return !QAudioDeviceInfo::defaultOutputDevice().isNull();
}

} // namespace

bool SoundPlayer::audioAvailable()
{
    // Asked once: probing the audio system can be slow.
    static const bool available = probeAudio();
    return available;
}

void SoundPlayer::play(const QString &file)
{
    emit requested(file);
    const QFileInfo info(DataFiles::locate(file));
    if (!info.isFile() || !audioAvailable())
        return;
    const QString path = info.absoluteFilePath();
    QSoundEffect *effect = m_effects.value(path);
    if (!effect) {
        effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(path));
        m_effects.insert(path, effect);
    }
    effect->play();
}
