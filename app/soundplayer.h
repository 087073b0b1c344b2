// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSoundEffect;

// Plays the run's WAV files without waiting. A missing file, or a machine without an audio
// output, plays nothing and says nothing.
class SoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit SoundPlayer(QObject *parent = nullptr);

    // An audio output exists (and QUORFLASH_NO_SOUND is not set).
    static bool audioAvailable();

public slots:
    // `file` is a name in the shipped data, such as "sounds/error.wav".
    void play(const QString &file);

signals:
    // Every file asked for, whether or not it could be played.
    void requested(const QString &file);

private:
    QHash<QString, QSoundEffect *> m_effects;
};
