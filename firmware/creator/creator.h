// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardcatalogue.h"
#include "dialoghooks.h"
#include "quortypes.h"
#include "srecords.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

class Image;
class ImageInfo;
class QCloseEvent;
class QDataStream;

namespace Ui {
class CreatorUI;
}

// The "Create Firmware" dialog: packs a firmware container for one board from an S-record file
// in "firmware/", a flasher program in the shipped data folder "boot/" and bootloader images. Every
// written container is announced through created().
class Creator : public QDialog
{
    Q_OBJECT
public:
    explicit Creator(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Creator() override;

    // The board whose name is shown in the target box, or an empty record.
    BoardInfo currentBoard() const;
    QString boardName(int boardId) const;
    // Reads "firmware/<fileName>" into the sectors; false after reporting the failure.
    bool loadSRecords(const QString &fileName, int sectorSize);
    void storeRecord(const QByteArray &data, u32 address, int sectorSize);
    ImageInfo *findImage(const QString &fileName) const;
    void updateRequiredVersion();
    // Reports an error to the user; always false.
    bool fail(const QString &message);

    const SectorMap &sectors() const { return m_sectors; }
    QString lastFolder() const { return m_lastFolder; }

    // Tests answer the dialogs through these; unset hooks show the real dialogs.
    void setSaveFileDialog(const DialogHooks::FileHook &hook) { m_saveFile = hook; }
    void setOpenFileDialog(const DialogHooks::FileHook &hook) { m_openFile = hook; }
    void setErrorBox(const DialogHooks::MessageHook &hook) { m_errorBox = hook; }
    // Runs the image dialog and returns its result (default: its modal exec()).
    void setImageDialogRunner(const std::function<int(Image *)> &runner) { m_runImage = runner; }

signals:
    void created(QString path);

public slots:
    int exec() override;
    void accept() override;
    void slotHardware();
    void slotFirmware();
    void slotFlasher();
    void createImage();
    void addImage();
    void removeImage();
    void appendImageToOutput(QDataStream &out, QString filename);
    void appendFirmwareToOutput(QDataStream &out);

    void bufAppendU8(QByteArray &array, u8 value);
    void bufAppendU16(QByteArray &array, u16 value);
    void bufAppendU24(QByteArray &array, u32 value);
    void bufAppendU32(QByteArray &array, u32 value);
    void bufInsertRandomData(QByteArray &array, int pos, int cnt);
    void bufAppendRandomData(QByteArray &array, int cnt);
    void bufAppendData(QByteArray &array, QByteArray &data);
    void bufPeaku32(QByteArray &array, u32 value, int at);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The whole container in memory; false (after telling the user) on any error, so that
    // nothing is written and nothing imported.
    bool packAll(QByteArray *out);
    void loadChoices();
    void saveChoices();

    Ui::CreatorUI *ui;
    QString m_lastFolder;
    SectorMap m_sectors;
    QList<BoardInfo> m_boards;
    QList<ImageInfo *> m_images;
    // Set when any part failed during one packing: the container is dropped.
    bool m_packFailed = false;
    // Set when the output device failed during one packing: the container is dropped.
    bool m_writeFailed = false;
    // The S-record file chosen last, selected again at the next opening.
    QString m_srecord;
    QString m_writeError;

    DialogHooks::FileHook m_saveFile;
    DialogHooks::FileHook m_openFile;
    DialogHooks::MessageHook m_errorBox;
    std::function<int(Image *)> m_runImage;
};
