// SPDX-License-Identifier: Apache-2.0
#include "uilanguage.h"

#include "datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace UiLanguage {

namespace {

    const char *const MarkProperty = "quorUiLanguage";

    QTranslator *loaded(QCoreApplication *app, const QString &name, const QString &folder)
    {
        auto *translator = new QTranslator(app);
        // QLocale() is the system locale; its UI languages take LANGUAGE first.
        if (!translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
            delete translator;
            return nullptr;
        }
        translator->setProperty(MarkProperty, true);
        QCoreApplication::installTranslator(translator);
        return translator;
    }

} // namespace

QString install(QCoreApplication *app, const QString &catalogue)
{
    uninstall(app);
    QString file;
    for (const QString &folder : DataFiles::searchPath()) {
        const QString dir = QDir(folder).filePath(QStringLiteral("translations"));
        if (QTranslator *own = loaded(app, catalogue, dir)) {
            file = own->filePath();
            break;
        }
    }
    // Qt's catalogue only with one of our own: an English program keeps English buttons
    // whatever Qt has for the locale.
    if (!file.isEmpty())
        loaded(app, QStringLiteral("qt"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    return file;
}

void uninstall(QCoreApplication *app)
{
    for (QTranslator *t : app->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (t->property(MarkProperty).toBool()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
}

} // namespace UiLanguage
