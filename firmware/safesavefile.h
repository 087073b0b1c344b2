// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

class QSaveFile;

// A file written beside its target and renamed over it when complete, like QSaveFile, but
// without following a symbolic link at the target: QSaveFile resolves the link and replaces
// the file it points to, which in a folder others may write lets them choose what is
// overwritten. Here the link itself is replaced and its target is never touched.
//
// The temporary file is made with O_EXCL in the target's folder, readable by the user alone
// while a kept file's mode is not yet set. commit() syncs the file, gives it the old file's
// mode (or the new-file mode less the umask), renames it over the target path and syncs the
// folder. A target that exists and is neither a regular file nor a link (a device, a pipe,
// a folder) is refused. On any failure the temporary file is removed and the target kept.
//
// Writes go straight to the system, so a full disk fails the write that meets it, with the
// system's reason. Use it through SaveFile::commit() and SaveFile::discard().
class SafeSaveFile : public QIODevice
{
    Q_OBJECT

public:
    explicit SafeSaveFile(const QString &path, QObject *parent = nullptr);
    ~SafeSaveFile() override;

    QString fileName() const { return m_path; }
    // Mode of a file made where there was none (the umask still applies); 0666 unless set.
    void setNewFileMode(int mode) { m_newMode = mode; }

    // Only QIODevice::WriteOnly (with or without Truncate) is supported.
    bool open(OpenMode mode) override;
    // Puts the new file in place; false with errorString() set when it could not be.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancelWriting();
    void close() override;

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void removeTemporary();

    QString m_path;
    int m_newMode = 0666;
    bool m_failed = false;
#ifdef Q_OS_UNIX
    QByteArray m_tempName;
    int m_fd = -1;
#else
    std::unique_ptr<QSaveFile> m_file;
#endif
};
