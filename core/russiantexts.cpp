/*
 * Switches Qt's own texts and the default locale to Russian and rewrites compiler dates in
 * Russian.
 */
#include "russiantexts.h"

#include <QCoreApplication>
#include <QDate>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

bool installRussianQtTexts()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    // Parented to the application, so the installed translator lives as long as it does.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        qWarning("Qt's Russian translations (qtbase_ru.qm) are not installed: Qt's own texts stay English.");
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

QString russianCompilerDate(const QString& compilerDate)
{
    // simplified turns "Dec  5 2019" into "Dec 5 2019", which the C locale parses with English
    // month names.
    const QDate date = QLocale::c().toDate(compilerDate.simplified(), QStringLiteral("MMM d yyyy"));
    if (!date.isValid())
        return compilerDate;
    return QLocale(QLocale::Russian, QLocale::Russia).toString(date, QStringLiteral("d MMMM yyyy"));
}
