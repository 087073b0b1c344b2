// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// A text of a run in two languages at once: English, as records keep it whatever the window
// speaks, and the interface's language, as the screen shows it. Built from the source texts
// of the "QuorFlash" context and their arguments, so that both sides stay the same sentence.
class RunText
{
public:
    RunText() = default;
    // A source text, translated for the screen.
    static RunText source(const char *source);
    // A text that is the same in every language: a port name, a number.
    static RunText same(const QString &text);
    // An English text of an engine ("no reply to erase"): the screen shows its translation
    // where translated() knows its pattern.
    static RunText english(const QString &text);

    RunText arg(const RunText &a) const;
    RunText arg(const RunText &a1, const RunText &a2) const;
    RunText arg(const QString &a) const { return arg(same(a)); }
    RunText arg(const QString &a1, const QString &a2) const { return arg(same(a1), same(a2)); }
    RunText arg(qint64 a) const { return arg(QString::number(a)); }
    RunText arg(int a) const { return arg(QString::number(a)); }
    RunText operator+(const RunText &o) const;
    RunText &operator+=(const RunText &o) { return *this = *this + o; }

    const QString &english() const { return m_english; }
    const QString &shown() const { return m_shown; }
    bool isEmpty() const { return m_english.isEmpty(); }
    void clear() { *this = RunText(); }

    // The interface's language of an English run text as records keep it (a record's
    // failure text, an engine's reason), pieced together from the run's source texts; a text
    // it knows no pattern for (an older wording) comes back as it is.
    static QString translated(const QString &english);

private:
    QString m_english;
    QString m_shown;
};
