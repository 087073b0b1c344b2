// SPDX-License-Identifier: Apache-2.0
#include "historyreader.h"

#include "historycsv.h"
#include "historyreaderworker.h"
#include "safesavefile.h"
#include "savefile.h"

#include <QThread>

#include <memory>

HistoryReaderWorker::HistoryReaderWorker(const HistoryTarget &target, const QString &targetError)
    : m_target(target)
    , m_targetError(targetError)
{
}

HistoryReaderWorker::~HistoryReaderWorker()
{
    // Deleting a null pointer does nothing, so this also holds once closeDb has already cleared
    // the connection.
    delete m_db;
}

void HistoryReaderWorker::closeDb()
{
    delete m_db;
    m_db = nullptr;
}

HistoryDb *HistoryReaderWorker::db(QString *error)
{
    // A URL that could not be parsed answers every request with its parse error, and no connection
    // is tried.
    if (!m_targetError.isEmpty()) {
        *error = m_targetError;
        return nullptr;
    }
    // The connection is made on first use, here in the worker's thread, and kept for the requests
    // that follow.
    if (!m_db)
        m_db = new HistoryDb(m_target, HistoryDb::Read);
    // A connection closed by failed() or readSummary opens again here on the next request.
    if (!m_db->isOpen() && !m_db->open()) {
        *error = m_db->error();
        return nullptr;
    }
    return m_db;
}

QString HistoryReaderWorker::failed()
{
    // The error is taken before the connection is closed, so that the next request connects
    // afresh.
    const QString error = m_db->error();
    m_db->close();
    return error;
}

void HistoryReaderWorker::readPage(int request, const HistoryFilter &filter, const RunRecord &after,
                                   bool hasAfter, int count)
{
    QString error;
    QList<RunRecord> runs;
    if (HistoryDb *d = db(&error)) {
        // after is handed on only when hasAfter is set; otherwise the page is read with a null
        // record.
        if (!d->readPage(filter, hasAfter ? &after : nullptr, count, &runs))
            error = failed();
    }
    emit pageRead(request, runs, error);
}

void HistoryReaderWorker::readDays(int request, const HistoryFilter &filter)
{
    QString error;
    HistoryDays days;
    if (HistoryDb *d = db(&error)) {
        if (!d->dayCounts(filter, &days))
            error = failed();
    }
    emit daysRead(request, days, error);
}

void HistoryReaderWorker::readBoards(int request)
{
    QString error;
    QStringList boards;
    if (HistoryDb *d = db(&error)) {
        if (!d->boards(&boards))
            error = failed();
    }
    emit boardsRead(request, boards, error);
}

void HistoryReaderWorker::readSummary(int request, const HistoryFilter &filter)
{
    QString error;
    QList<HistorySummaryRow> rows;
    if (HistoryDb *d = db(&error)) {
        // HistorySummary::read fills error itself, so failed() is not used here; the connection is
        // closed directly.
        if (!HistorySummary::read(*d, filter, &rows, &error))
            d->close(); // the next query connects afresh
    }
    emit summaryRead(request, rows, error);
}

void HistoryReaderWorker::exportCsv(int request, const HistoryFilter &filter, const QString &path)
{
    QString error;
    int count = 0;
    HistoryDb *d = db(&error);
    if (!d) {
        emit exported(request, 0, error);
        return;
    }
    // The target is written through SafeSaveFile and replaced only by commit(); discard() leaves
    // the file that was there before.
    SafeSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        emit exported(request, 0,
                      QStringLiteral("Could not write %1: %2").arg(path, out.errorString()));
        return;
    }
    // The header starts the first block; rows are gathered until the block reaches 1 << 16 = 65536
    // bytes and then written in one call.
    QByteArray chunk = HistoryCsv::header();
    QString reason;
    bool written = true;
    const bool read = d->read(filter, -1, [&](const RunRecord &r) {
        chunk += HistoryCsv::row(r);
        ++count;
        if (chunk.size() >= 1 << 16) {
            written = SaveFile::writeAll(out, chunk, &reason);
            chunk.clear();
        }
        // False once a block could not be written; reason then holds why.
        return written;
    });
    // A failed read answers with a count of 0 and the database's error, and closes the connection.
    if (!read) {
        SaveFile::discard(out);
        emit exported(request, 0, failed());
        return;
    }
    // What is left, under 65536 bytes, is written and then committed; a failure at any step drops
    // the file and reports reason with a count of 0.
    if (!written || !SaveFile::writeAll(out, chunk, &reason) || !SaveFile::commit(out, &reason)) {
        SaveFile::discard(out);
        emit exported(request, 0, QStringLiteral("Could not write %1: %2").arg(path, reason));
        return;
    }
    emit exported(request, count, QString());
}

HistoryReader::HistoryReader(const QString &url, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
{
    // Registered so that these types can travel in the queued signals between the worker's thread
    // and this one.
    qRegisterMetaType<RunRecord>();
    qRegisterMetaType<QList<RunRecord>>();
    qRegisterMetaType<HistoryDays>("HistoryDays");
    qRegisterMetaType<QList<HistorySummaryRow>>();
    HistoryTarget target;
    QString error;
    // A parse failure only fills error here; it goes to the worker, which answers each request
    // with it.
    HistoryTarget::parse(url, &target, &error);
    m_worker = new HistoryReaderWorker(target, error);
    connect(m_worker, &HistoryReaderWorker::pageRead, this, &HistoryReader::pageRead);
    connect(m_worker, &HistoryReaderWorker::daysRead, this, &HistoryReader::daysRead);
    connect(m_worker, &HistoryReaderWorker::boardsRead, this, &HistoryReader::boardsRead);
    connect(m_worker, &HistoryReaderWorker::summaryRead, this, &HistoryReader::summaryRead);
    connect(m_worker, &HistoryReaderWorker::exported, this, &HistoryReader::exported);
    // The worker moves after its signals are connected; they reach this object queued, in this
    // object's thread.
    m_worker->moveToThread(m_thread);
    // A connection belongs to its thread: it is closed there, as the thread ends.
    connect(m_thread, &QThread::finished, m_worker, &HistoryReaderWorker::closeDb,
            Qt::DirectConnection);
    m_thread->setObjectName(QStringLiteral("history-reader"));
    m_thread->start();
}

HistoryReader::~HistoryReader()
{
    // Answers still queued or sent later no longer reach this object, which is going away.
    disconnect(m_worker, nullptr, this, nullptr);
    m_thread->quit();
    // Up to 200 ms for the current query to end and the thread's event loop to quit.
    if (m_thread->wait(200)) {
        delete m_worker;
        delete m_thread;
    } else {
        // A query that does not return (a server that accepted and went quiet): the
        // thread ends when it gives up, and it and its worker are freed then, here in
        // this thread; the window does not wait.
        QThread *thread = m_thread;
        HistoryReaderWorker *worker = m_worker;
        // freed lets free run once, whichever of the finished signal or the wait(0) below calls it
        // first.
        auto freed = std::make_shared<bool>(false);
        const auto free = [thread, worker, freed] {
            if (*freed)
                return;
            *freed = true;
            delete worker;
            thread->deleteLater();
        };
        // With the thread object as context, free runs in this thread, queued when finished is
        // emitted from the ending thread.
        connect(thread, &QThread::finished, thread, free);
        if (thread->wait(0))
            free(); // it ended just now, perhaps before the connection was there
    }
}

int HistoryReader::readPage(const HistoryFilter &filter, const RunRecord *after, int count)
{
    // Each request takes the next number, from 1 up; the answer's signal carries it back.
    const int request = ++m_request;
    HistoryReaderWorker *w = m_worker;
    // The record is copied, since after need not outlive this call and the lambda runs later.
    const RunRecord last = after ? *after : RunRecord();
    const bool hasAfter = after != nullptr;
    // The lambda is queued to the worker's thread and runs after the requests already waiting
    // there.
    QMetaObject::invokeMethod(w, [w, request, filter, last, hasAfter, count] {
        w->readPage(request, filter, last, hasAfter, count);
    });
    return request;
}

int HistoryReader::readDays(const HistoryFilter &filter)
{
    const int request = ++m_request;
    HistoryReaderWorker *w = m_worker;
    QMetaObject::invokeMethod(w, [w, request, filter] { w->readDays(request, filter); });
    return request;
}

int HistoryReader::readBoards()
{
    const int request = ++m_request;
    HistoryReaderWorker *w = m_worker;
    QMetaObject::invokeMethod(w, [w, request] { w->readBoards(request); });
    return request;
}

int HistoryReader::readSummary(const HistoryFilter &filter)
{
    const int request = ++m_request;
    HistoryReaderWorker *w = m_worker;
    QMetaObject::invokeMethod(w, [w, request, filter] { w->readSummary(request, filter); });
    return request;
}

int HistoryReader::exportCsv(const HistoryFilter &filter, const QString &path)
{
    const int request = ++m_request;
    HistoryReaderWorker *w = m_worker;
    QMetaObject::invokeMethod(w,
                              [w, request, filter, path] { w->exportCsv(request, filter, path); });
    return request;
}
