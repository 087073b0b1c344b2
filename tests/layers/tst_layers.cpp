// SPDX-License-Identifier: Apache-2.0
// Dependencies run down only: the configure check of cmake/QuorLayers.cmake against a small
// project that links the wrong way on purpose, and every #include line of the tree against the
// same layer table.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The layer table of the build, lowest first: "diagnostics", "core", "serial firmware", ...
class Layers
{
public:
    // Each '|'-separated row of the compile-time QUOR_LAYERS string is one rank, and its index is
    // the rank; the space-separated folders on a row share it. For "diagnostics|core|serial
    // firmware", diagnostics ranks 0, core 1, and serial and firmware both rank 2.
    Layers()
    {
        const QStringList lines = QStringLiteral(QUOR_LAYERS).split(QLatin1Char('|'));
        for (int i = 0; i < lines.size(); ++i) {
            // SkipEmptyParts keeps doubled or trailing spaces in a row from adding an empty folder
            // name to the table.
            for (const QString &folder : lines.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                m_rank.insert(folder, i);
        }
    }
    // The listed folder a path (relative to the root) belongs to; outside the table its top
    // folder.
    QString folderOf(const QString &rel) const
    {
        // The longest listed prefix wins, so nested entries resolve to the deepest one:
        // "firmware/creator/x.cpp" matches both "firmware" and "firmware/creator" and gets the
        // latter. Requiring an exact match or a following '/' keeps "firmwarex/y" out of
        // "firmware".
        QString best;
        int bestSize = 0;
        for (auto it = m_rank.cbegin(); it != m_rank.cend(); ++it) {
            const QString &f = it.key();
            if ((rel == f || rel.startsWith(f + QLatin1Char('/'))) && f.size() > bestSize) {
                best = f;
                bestSize = f.size();
            }
        }
        // With no listed match the first path component is used: "tests/support/fake.h" gives
        // "tests", and a file at the root gives its own name.
        return bestSize ? best : rel.section(QLatin1Char('/'), 0, 0);
    }
    // Only folders named in QUOR_LAYERS count as listed; fallback names from folderOf do not.
    bool listed(const QString &folder) const { return m_rank.contains(folder); }
    // A folder outside the table ranks above everything.
    int rank(const QString &folder) const { return m_rank.value(folder, 1000); }
    // Use is allowed within one folder or strictly downward. Folders on one row are refused:
    // serial (2) using firmware (2) fails because 2 < 2 is false.
    bool mayUse(const QString &from, const QString &to) const
    {
        return from == to || rank(to) < rank(from);
    }

private:
    QHash<QString, int> m_rank;
};

// Every quoted #include in the listed folders that names a header of a higher or a sibling
// folder, as "file: includes name (folder)". Headers found nowhere (generated ui_ files,
// Qt's) are left alone; a template "x.h.in" stands for the generated "x.h".
QStringList includeViolations(const QString &root)
{
    // The table is rebuilt on every call from the same compile-time string, so every caller sees
    // the same ranks.
    const Layers layers;
    const QDir rootDir(root);
    // These folders are scanned for headers only, not checked as sources, so a listed folder
    // including a tests header is resolved and flagged, while tests' own includes go unchecked.
    static const QStringList topDirs { QStringLiteral("tests"), QStringLiteral("bench"),
                                       QStringLiteral("fuzz") };

    // A multi-hash because one file name may exist in several folders; all candidates are kept.
    QMultiHash<QString, QString> headers; // file name -> folder
    QStringList sources;
    QDirIterator it(root, { "*.h", "*.h.in", "*.cpp" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = rootDir.relativeFilePath(path);
        const QString folder = layers.folderOf(rel);
        // Anything outside the table and the top folders is skipped, so stray build trees under
        // the root add neither headers nor sources.
        if (!layers.listed(folder) && !topDirs.contains(folder))
            continue; // build trees, .git, docs
        QString name = it.fileName();
        // chop(3) turns "version.h.in" into "version.h", so the generated header resolves to its
        // template's folder.
        if (name.endsWith(QLatin1String(".h.in")))
            name.chop(3);
        if (name.endsWith(QLatin1String(".h")))
            headers.insert(name, folder);
        // Only files in listed folders are checked; .h files count as sources as well as .cpp
        // files.
        if (layers.listed(folder))
            sources << rel;
    }

    // MultilineOption lets ^ match at each line start, and \s* allows "  #  include".
    // Angle-bracket includes never match, nor does "// #include", since only whitespace may
    // precede '#'.
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    // Sorting makes the report order deterministic, which the exact list comparison in
    // includeCheck relies on.
    sources.sort();
    for (const QString &rel : qAsConst(sources)) {
        QFile f(rootDir.filePath(rel));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        const QString from = layers.folderOf(rel);
        auto m = include.globalMatch(text);
        while (m.hasNext()) {
            const QString name = m.next().captured(1);
            QStringList targets;
            // A name with a slash resolves against the including file's folder: "flashrun/run.cpp"
            // with "../app/window.h" cleans to "app/window.h". If that file does not exist, the
            // include is ignored.
            if (name.contains(QLatin1Char('/'))) {
                const QString target = QDir::cleanPath(QFileInfo(rel).path() + '/' + name);
                if (QFile::exists(rootDir.filePath(target)))
                    targets << layers.folderOf(target);
            } else {
                // A bare name resolves by file name anywhere in the scanned tree, giving every
                // folder that holds a header of that name.
                targets = headers.values(name);
            }
            // A name found nowhere, such as ui_window.h or a Qt header, is skipped rather than
            // reported.
            if (targets.isEmpty())
                continue;
            bool ok = false;
            // The include passes if any candidate folder may be used; the message names only the
            // first candidate.
            for (const QString &to : qAsConst(targets))
                ok = ok || layers.mayUse(from, to);
            if (!ok)
                found << QStringLiteral("%1: includes %2 (%3)").arg(rel, name, targets.first());
        }
    }
    return found;
}

void writeFile(const QString &path, const QByteArray &text)
{
    // Parent folders are created first, so nested keys like "firmware/creator/creator.cpp" can be
    // written into an empty directory.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush(),
             qPrintable(path));
}

// Maps a path relative to the root to file contents; Q_DECLARE_METATYPE below lets a QTest data
// column hold it.
typedef QHash<QString, QByteArray> Tree;

} // namespace

Q_DECLARE_METATYPE(Tree)

class TstLayers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void linkCheck_data();
    void linkCheck();
    void includeCheck_data();
    void includeCheck();
    void treeIncludesPointDown();

private:
    // One CMake project and one build folder shared by every linkCheck row; each row reconfigures
    // the same build with its own FX_LINKS.
    QTemporaryDir m_fixture;
};

// A project with one library per folder of the layer table (and one under tests/), linked
// as the picture allows; each case adds links ("from>to") on top.
void TstLayers::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    const QString src = m_fixture.filePath("src");
    writeFile(src + "/fx.c", "int fx(void) { return 0; }\n");
    // fx_lib builds a static library from the shared fx.c and links its listed dependencies, then
    // any extra targets that FX_LINKS pairs ("name>target") give for that name. Qt5::Widgets is an
    // empty imported target so links to it resolve without Qt. quor_check_layers runs last, after
    // every target exists.
    writeFile(src + "/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\n"
              "project(layerfixture LANGUAGES C)\n"
              "include(\"" QUOR_LAYERS_MODULE "\")\n"
              "add_library(Qt5::Widgets INTERFACE IMPORTED)\n"
              "function(fx_lib name)\n"
              "  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/fx.c)\n"
              "  target_link_libraries(${name} PRIVATE ${ARGN})\n"
              "  foreach(pair IN LISTS FX_LINKS)\n"
              "    if(pair MATCHES \"^${name}>(.*)$\")\n"
              "      target_link_libraries(${name} PRIVATE ${CMAKE_MATCH_1})\n"
              "    endif()\n"
              "  endforeach()\n"
              "endfunction()\n"
              "foreach(dir diagnostics core serial firmware firmware/creator boardlink mcu\n"
              "            flashrun line app logscope tools tests)\n"
              "  add_subdirectory(${dir})\n"
              "endforeach()\n"
              "quor_check_layers()\n");
    // Folder paired with fx_lib arguments: the first word is the library's name, the rest are what
    // it links.
    const QList<QPair<const char *, const char *>> libs {
        { "diagnostics", "fx_diagnostics" },
        { "core", "fx_core fx_diagnostics" },
        { "serial", "fx_serial fx_core" },
        { "firmware", "fx_firmware fx_core" },
        { "firmware/creator", "quorcreator fx_firmware Qt5::Widgets" },
        { "boardlink", "fx_boardlink fx_serial fx_firmware" },
        { "mcu", "fx_mcu fx_serial fx_core" },
        { "flashrun", "fx_flashrun fx_boardlink fx_mcu" },
        { "line", "fx_line fx_flashrun" },
        { "app", "fx_app fx_line quorcreator Qt5::Widgets" },
        { "logscope", "fx_logscope Qt5::Widgets" },
        { "tools", "fx_tools fx_app fx_core" },
        { "tests", "fx_testhelper fx_tools" },
    };
    for (const auto &lib : libs)
        writeFile(src + '/' + lib.first + "/CMakeLists.txt",
                  QByteArray("fx_lib(") + lib.second + ")\n");
}

void TstLayers::linkCheck_data()
{
    QTest::addColumn<QString>("links");
    // links is a CMake list, so several pairs are joined with ';'; error is a substring the
    // configure output must contain.
    QTest::addColumn<QString>("error"); // empty: the configure passes

    QTest::newRow("the allowed picture") << ""
                                         << "";
    QTest::newRow("tools and tests reach anything")
        << "fx_tools>fx_diagnostics;fx_testhelper>fx_serial"
        << "";
    QTest::newRow("serial links boardlink") << "fx_serial>fx_boardlink"
                                            << "fx_serial (serial) links fx_boardlink (boardlink)";
    QTest::newRow("diagnostics links core") << "fx_diagnostics>fx_core"
                                            << "fx_diagnostics (diagnostics) links fx_core (core)";
    QTest::newRow("core links firmware") << "fx_core>fx_firmware"
                                         << "fx_core (core) links fx_firmware (firmware)";
    QTest::newRow("sideways: boardlink links mcu") << "fx_boardlink>fx_mcu"
                                                   << "fx_boardlink (boardlink) links fx_mcu (mcu)";
    QTest::newRow("the run links the window") << "fx_flashrun>fx_app"
                                              << "fx_flashrun (flashrun) links fx_app (app)";
    QTest::newRow("mcu links the run") << "fx_mcu>fx_flashrun"
                                       << "fx_mcu (mcu) links fx_flashrun (flashrun)";
    QTest::newRow("the line links the window") << "fx_line>fx_app"
                                               << "fx_line (line) links fx_app (app)";
    QTest::newRow("the run links the line") << "fx_flashrun>fx_line"
                                            << "fx_flashrun (flashrun) links fx_line (line)";
    QTest::newRow("QtWidgets in the line") << "fx_line>Qt5::Widgets"
                                           << "fx_line (line) pulls in QtWidgets: fx_line -> "
                                              "Qt5::Widgets";
    QTest::newRow("a library links a test helper")
        << "fx_firmware>fx_testhelper"
        << "fx_firmware (firmware) links fx_testhelper (tests)";
    QTest::newRow("QtWidgets below the programs")
        << "fx_serial>Qt5::Widgets"
        << "fx_serial (serial) pulls in QtWidgets: fx_serial -> Qt5::Widgets";
    QTest::newRow("QtWidgets through the creator's dialogs")
        << "fx_boardlink>quorcreator"
        << "fx_boardlink (boardlink) pulls in QtWidgets: fx_boardlink -> quorcreator -> "
           "Qt5::Widgets";
}

void TstLayers::linkCheck()
{
    QFETCH(QString, links);
    QFETCH(QString, error);
    QProcess cmake;
    // Merged channels, so the search for the message covers CMake's stderr too.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(QUOR_CMAKE),
                { "-S", m_fixture.filePath("src"), "-B", m_fixture.filePath("build"),
                  "-DFX_LINKS=" + links });
    QVERIFY(cmake.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(cmake.readAll());
    if (error.isEmpty()) {
        QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0,
                 qPrintable(out));
    } else {
        // A failing row needs three things: a nonzero exit, the generic "Layer violation" text,
        // and the row's own message.
        QVERIFY2(cmake.exitCode() != 0, qPrintable(out));
        QVERIFY2(out.contains("Layer violation"), qPrintable(out));
        QVERIFY2(out.contains(error), qPrintable(out));
    }
}

void TstLayers::includeCheck_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QStringList>("violations");

    // board.h resolves to core by name alone; ui_window.h exists nowhere and is skipped; <QDialog>
    // is never matched.
    QTest::newRow("down and within a folder")
        << Tree { { "core/board.h", "" },
                  { "firmware/qfw.h", "#include \"board.h\"\n" },
                  { "firmware/creator/creator.cpp", "#include \"qfw.h\"\n#include \"board.h\"\n" },
                  { "app/window.cpp", "#include \"ui_window.h\"\n#include <QDialog>\n" } }
        << QStringList();
    // Expected entries follow sorted source order. The commented-out fake.h include in link.cpp is
    // not reported; the leading spaces in port.cpp still match.
    QTest::newRow("up, sideways and into the tests")
        << Tree { { "boardlink/master.h", "" },
                  { "mcu/loader.h", "" },
                  { "tests/support/fake.h", "" },
                  { "serial/port.cpp", "  #  include \"master.h\"\n" },
                  { "boardlink/link.cpp", "#include \"loader.h\"\n// #include \"fake.h\"\n" },
                  { "mcu/engine.cpp", "#include \"fake.h\"\n" } }
        << QStringList { "boardlink/link.cpp: includes loader.h (mcu)",
                         "mcu/engine.cpp: includes fake.h (tests)",
                         "serial/port.cpp: includes master.h (boardlink)" };
    // version.h resolves to core through version.h.in; the relative include is reported with its
    // name as written and the folder of its cleaned path.
    QTest::newRow("relative paths and generated headers")
        << Tree { { "core/version.h.in", "" },
                  { "app/window.h", "" },
                  { "flashrun/run.cpp", "#include \"version.h\"\n#include \"../app/window.h\"\n" } }
        << QStringList { "flashrun/run.cpp: includes ../app/window.h (app)" };
}

void TstLayers::includeCheck()
{
    QFETCH(Tree, tree);
    QFETCH(QStringList, violations);
    // A fresh folder per row, so files from one row never resolve headers in another.
    QTemporaryDir dir;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        writeFile(dir.filePath(it.key()), it.value());
    QCOMPARE(includeViolations(dir.path()), violations);
}

void TstLayers::treeIncludesPointDown()
{
    const QString root = qEnvironmentVariable("QUOR_SOURCE_DIR");
    // Fails early if QUOR_SOURCE_DIR is unset or wrong, since an empty scan would otherwise report
    // no violations.
    QVERIFY(QFile::exists(root + "/core/boardcatalogue.h"));
    const QStringList found = includeViolations(root);
    QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
}

QTEST_GUILESS_MAIN(TstLayers)
#include "tst_layers.moc"
