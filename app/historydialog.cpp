// SPDX-License-Identifier: Apache-2.0
#include "historydialog.h"

#include "historymodel.h"
#include "historyreader.h"
#include "runschart.h"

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
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

HistoryDialog::HistoryDialog(const QString &url, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Run History"));
    setObjectName(QStringLiteral("HistoryDialog"));
    m_reader = new HistoryReader(url, this);
    m_model = new HistoryModel(m_reader, this);

    m_board = new QComboBox(this);
    m_board->setObjectName(QStringLiteral("CBboard"));
    m_board->setMinimumContentsLength(12);
    m_board->addItem(tr("All boards"), QString());
    m_result = new QComboBox(this);
    m_result->setObjectName(QStringLiteral("CBresult"));
    m_result->addItem(tr("All results"), QString());
    for (const char *r : { "completed", "failed", "aborted" })
        m_result->addItem(HistoryModel::resultText(QString::fromLatin1(r)), QString::fromLatin1(r));
    m_release = new QComboBox(this);
    m_release->setObjectName(QStringLiteral("CBrelease"));
    m_release->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_release->setMinimumContentsLength(12);
    m_release->addItem(tr("All firmware"), QString());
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
    // A release's name is long: it has a row of its own, so that the window fits a small screen.
    auto *releaseRow = new QHBoxLayout;
    releaseRow->addWidget(new QLabel(tr("Release:"), this));
    releaseRow->addWidget(m_release, 1);

    m_chart = new RunsChart(this);
    m_chart->setObjectName(QStringLiteral("runsChart"));

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("TVruns"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    // Per board and container (a release by its version): how the runs ended.
    m_summary = new QTableWidget(0, 8, this);
    m_summary->setObjectName(QStringLiteral("TWsummary"));
    m_summary->setHorizontalHeaderLabels({ tr("Board"), tr("Firmware"), tr("Runs"), tr("Completed"),
                                           tr("Failed"), tr("Aborted"), tr("Yield"),
                                           tr("Median time") });
    m_summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->verticalHeader()->hide();

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Lstatus"));
    m_status->setWordWrap(true);
    m_export = new QPushButton(tr("Export CSV..."), this);
    m_export->setObjectName(QStringLiteral("BexportCsv"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_export, QDialogButtonBox::ActionRole);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addLayout(releaseRow);
    layout->addWidget(m_chart);
    // The runs and the summary share one place, so that the window still fits a small screen.
    auto *views = new QTabWidget(this);
    views->setObjectName(QStringLiteral("TWviews"));
    views->addTab(m_table, tr("Runs"));
    views->addTab(m_summary, tr("Summary"));
    layout->addWidget(views, 1);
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
    connect(m_release, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HistoryDialog::refresh);
    connect(m_reader, &HistoryReader::summaryRead, this,
            [this](int request, const QList<HistorySummaryRow> &rows, const QString &error) {
                if (request != m_summaryRequest)
                    return;
                m_summaryRequest = 0;
                if (!error.isEmpty())
                    m_error = error;
                showSummary(rows);
                updateStatus();
            });
    connect(m_model, &HistoryModel::loadingChanged, this, &HistoryDialog::updateStatus);
    // Widths from the first page only: later pages would walk the whole history.
    connect(m_model, &HistoryModel::loadingChanged, this, [this](bool loading) {
        if (!loading && m_model->rowCount() > 0 && m_model->rowCount() <= HistoryDb::PageSize)
            m_table->resizeColumnsToContents();
    });
    connect(m_reader, &HistoryReader::boardsRead, this,
            [this](int request, const QStringList &boards, const QString &) {
                if (request != m_boardsRequest)
                    return;
                m_boardsRequest = 0;
                const QSignalBlocker block(m_board);
                const QString current = m_board->currentData().toString();
                while (m_board->count() > 1)
                    m_board->removeItem(1);
                for (const QString &b : boards)
                    m_board->addItem(b, b);
                m_board->setCurrentIndex(qMax(0, m_board->findData(current)));
                updateStatus();
            });
    connect(m_reader, &HistoryReader::daysRead, this,
            [this](int request, const HistoryDays &days, const QString &error) {
                if (request != m_daysRequest)
                    return;
                m_daysRequest = 0;
                m_chart->setDays(days);
                m_total = 0;
                for (const HistoryDayCount &d : days)
                    m_total += d.total();
                if (!error.isEmpty())
                    m_error = error;
                updateStatus();
            });
    connect(m_reader, &HistoryReader::exported, this,
            [this](int request, int count, const QString &error) {
                if (request != m_exportRequest)
                    return;
                m_exportRequest = 0;
                m_export->setEnabled(true);
                if (error.isEmpty()) {
                    m_status->setText(
                        tr("%n run(s) exported to %1", nullptr, count).arg(m_exportPath));
                    emit exportFinished(true);
                    return;
                }
                const QString text = tr("%1\nThe file was left as it was.").arg(error);
                m_status->setText(text);
                QMessageBox::warning(this, tr("Export CSV"), text, QMessageBox::Ok);
                emit exportFinished(false);
            });

    // New runs on top; a user who scrolled down keeps the rows in view.
    connect(m_model, &HistoryModel::rowsPrepended, this, [this](int count) {
        QScrollBar *bar = m_table->verticalScrollBar();
        if (bar->value() > 0)
            bar->setValue(bar->value()
                          + count
                              * (m_table->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                                     ? 1
                                     : m_table->verticalHeader()->defaultSectionSize()));
        if (m_daysRequest == 0) {
            m_total = -1;
            m_daysRequest = m_reader->readDays(currentFilter());
        }
        if (m_summaryRequest == 0)
            m_summaryRequest = m_reader->readSummary(currentFilter());
        updateStatus();
    });
    m_look.setInterval(3000);
    connect(&m_look, &QTimer::timeout, this, &HistoryDialog::lookForNewRuns);
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    connect(reload, &QShortcut::activated, this, [this] {
        refresh();
        if (m_boardsRequest == 0)
            m_boardsRequest = m_reader->readBoards();
    });

    // The list first, then what the chart and the board filter need.
    refresh();
    m_boardsRequest = m_reader->readBoards();
    updateStatus();
}

HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_look.start();
}

void HistoryDialog::hideEvent(QHideEvent *event)
{
    m_look.stop();
    QDialog::hideEvent(event);
}

void HistoryDialog::lookForNewRuns()
{
    if (m_exportRequest == 0)
        m_model->fetchNewer();
}

const QList<RunRecord> &HistoryDialog::shownRuns() const
{
    return m_model->runs();
}

bool HistoryDialog::isLoading() const
{
    return m_model->isLoading() || m_daysRequest != 0 || m_boardsRequest != 0
        || m_summaryRequest != 0;
}

HistoryFilter HistoryDialog::currentFilter() const
{
    HistoryFilter filter;
    filter.board = m_board->currentData().toString();
    filter.result = m_result->currentData().toString();
    filter.containerSha256 = m_release->currentData().toString();
    if (m_sinceOn->isChecked())
        filter.since = QDateTime(m_since->date(), QTime(0, 0), Qt::UTC);
    return filter;
}

void HistoryDialog::refresh()
{
    m_error.clear();
    m_total = -1;
    const HistoryFilter filter = currentFilter();
    m_model->setFilter(filter);
    m_daysRequest = m_reader->readDays(filter);
    m_summaryRequest = m_reader->readSummary(filter);
    updateStatus();
}

void HistoryDialog::showSummary(const QList<HistorySummaryRow> &rows)
{
    m_summary->setRowCount(rows.size());
    const QSignalBlocker block(m_release);
    for (int i = 0; i < rows.size(); ++i) {
        const HistorySummaryRow &r = rows.at(i);
        // A release by its version and id; other containers by the start of their SHA-256.
        const QString firmware = r.releaseId > 0
            ? tr("%1 (release %2)").arg(r.firmwareVersion).arg(r.releaseId)
            : r.containerSha256.left(12);
        const QString median = r.medianMs < 0
            ? QString()
            : QStringLiteral("%1 s").arg(double(r.medianMs) / 1000.0, 0, 'f', 1);
        const QStringList cells { r.board,
                                  firmware,
                                  QString::number(r.runs),
                                  QString::number(r.completed),
                                  QString::number(r.failed),
                                  QString::number(r.aborted),
                                  QStringLiteral("%1 %").arg(r.yield() * 100.0, 0, 'f', 1),
                                  median };
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_summary->setItem(i, c, item);
        }
        // The release filter offers every release that has runs; none is taken away.
        if (r.releaseId > 0 && m_release->findData(r.containerSha256) < 0)
            m_release->addItem(
                tr("%1 %2 (release %3)").arg(r.board, r.firmwareVersion).arg(r.releaseId),
                r.containerSha256);
    }
    m_summary->resizeColumnsToContents();
}

void HistoryDialog::updateStatus()
{
    if (m_exportRequest != 0)
        return;
    const QString error = m_model->error().isEmpty() ? m_error : m_model->error();
    if (!error.isEmpty()) {
        m_status->setText(error);
    } else if (m_model->isLoading() || m_daysRequest != 0) {
        m_status->setText(tr("Loading..."));
    } else if (m_total >= 0 && m_total > m_model->rowCount()) {
        m_status->setText(tr("%1 of %n run(s) shown; scroll for more", nullptr, m_total)
                              .arg(m_model->rowCount()));
    } else {
        m_status->setText(tr("%n run(s) shown", nullptr, m_model->rowCount()));
    }
    m_export->setEnabled(error.isEmpty() && m_model->rowCount() > 0);
}

void HistoryDialog::chooseExport()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export CSV"), QStringLiteral("history.csv"), tr("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

void HistoryDialog::exportCsv(const QString &path)
{
    m_exportPath = path;
    m_export->setEnabled(false);
    m_status->setText(tr("Exporting to %1...").arg(path));
    m_exportRequest = m_reader->exportCsv(m_model->filter(), path);
}
