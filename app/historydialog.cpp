#include "historydialog.h"

#include "historycsv.h"
#include "runschart.h"
#include "savefile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

HistoryDialog::HistoryDialog(const QString &url, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Run History"));
    setObjectName(QStringLiteral("HistoryDialog"));
    HistoryTarget target;
    if (HistoryTarget::parse(url, &target, &m_targetError))
        m_db = new HistoryDb(target);

    m_board = new QComboBox(this);
    m_board->setObjectName(QStringLiteral("CBboard"));
    m_board->setMinimumContentsLength(12);
    m_result = new QComboBox(this);
    m_result->setObjectName(QStringLiteral("CBresult"));
    m_result->addItem(tr("All results"), QString());
    for (const char *r : { "completed", "failed", "aborted" })
        m_result->addItem(QString::fromLatin1(r), QString::fromLatin1(r));
    m_sinceOn = new QCheckBox(tr("Since"), this);
    m_sinceOn->setObjectName(QStringLiteral("CHsince"));
    m_since = new QDateEdit(QDate::currentDate().addDays(-30), this);
    m_since->setObjectName(QStringLiteral("DEsince"));
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_since->setCalendarPopup(true);
    m_since->setEnabled(false);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("Board:"), this));
    filters->addWidget(m_board);
    filters->addWidget(new QLabel(tr("Result:"), this));
    filters->addWidget(m_result);
    filters->addWidget(m_sinceOn);
    filters->addWidget(m_since);
    filters->addStretch();

    m_chart = new RunsChart(this);
    m_chart->setObjectName(QStringLiteral("runsChart"));

    m_model = new QStandardItemModel(0, 10, this);
    m_model->setHorizontalHeaderLabels({ tr("Started (UTC)"), tr("Station"), tr("User"),
                                         tr("Board"), tr("Firmware"), tr("Container"), tr("Port"),
                                         tr("Result"), tr("Failure"), tr("SHA-256") });
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("TVruns"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Lstatus"));
    m_status->setWordWrap(true);
    m_export = new QPushButton(tr("Export CSV..."), this);
    m_export->setObjectName(QStringLiteral("BexportCsv"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_export, QDialogButtonBox::ActionRole);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_chart);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(900, 520);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_export, &QPushButton::clicked, this, &HistoryDialog::chooseExport);
    connect(m_sinceOn, &QCheckBox::toggled, m_since, &QWidget::setEnabled);
    connect(m_sinceOn, &QCheckBox::toggled, this, &HistoryDialog::refresh);
    connect(m_since, &QDateEdit::dateChanged, this, &HistoryDialog::refresh);
    connect(m_result, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HistoryDialog::refresh);
    connect(m_board, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HistoryDialog::refresh);

    fillBoards();
    refresh();
}

HistoryDialog::~HistoryDialog()
{
    delete m_db;
}

void HistoryDialog::fillBoards()
{
    QSignalBlocker block(m_board);
    m_board->clear();
    m_board->addItem(tr("All boards"), QString());
    QList<RunRecord> all;
    if (!m_db || !m_db->read(HistoryFilter(), &all))
        return;
    QStringList boards;
    for (const RunRecord &r : all) {
        if (!r.boardName.isEmpty() && !boards.contains(r.boardName))
            boards << r.boardName;
    }
    boards.sort();
    for (const QString &b : boards)
        m_board->addItem(b, b);
}

void HistoryDialog::refresh()
{
    m_runs.clear();
    m_model->removeRows(0, m_model->rowCount());
    HistoryFilter filter;
    filter.board = m_board->currentData().toString();
    filter.result = m_result->currentData().toString();
    if (m_sinceOn->isChecked())
        filter.since = QDateTime(m_since->date(), QTime(0, 0), Qt::UTC);
    if (!m_db) {
        m_status->setText(m_targetError);
    } else if (!m_db->read(filter, &m_runs)) {
        m_status->setText(m_db->error());
    } else {
        // Newest first: the run just made is the one looked for.
        std::stable_sort(m_runs.begin(), m_runs.end(), [](const RunRecord &a, const RunRecord &b) {
            return a.started > b.started;
        });
        for (const RunRecord &r : m_runs) {
            QList<QStandardItem *> row;
            for (const QString &text :
                 { r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.station,
                   r.user, r.boardName,
                   (r.firmwareVersion + QLatin1Char(' ') + r.firmwareCode).trimmed(),
                   r.containerFile, r.port, r.result, r.failureText, r.containerSha256 })
                row << new QStandardItem(text);
            if (r.result == QLatin1String("failed"))
                row.at(7)->setForeground(QColor(0xc8, 0x2a, 0x2a));
            m_model->appendRow(row);
        }
        m_status->setText(tr("%n run(s) shown", nullptr, m_runs.size()));
    }
    m_chart->setRuns(m_runs);
    m_table->resizeColumnsToContents();
    m_export->setEnabled(!m_runs.isEmpty());
}

void HistoryDialog::chooseExport()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export CSV"), QStringLiteral("history.csv"), tr("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

bool HistoryDialog::exportCsv(const QString &path)
{
    const QByteArray csv = HistoryCsv::format(m_runs);
    QSaveFile file(path);
    QString reason;
    bool ok = file.open(QIODevice::WriteOnly);
    if (!ok)
        reason = file.errorString();
    else
        ok = SaveFile::writeAll(file, csv, &reason) && SaveFile::commit(file, &reason);
    if (ok) {
        m_status->setText(tr("%n run(s) exported to %1", nullptr, m_runs.size()).arg(path));
        return true;
    }
    SaveFile::discard(file);
    const QString text
        = tr("Could not write %1: %2\nThe file was left as it was.").arg(path, reason);
    m_status->setText(text);
    QMessageBox::warning(this, tr("Export CSV"), text, QMessageBox::Ok);
    return false;
}
