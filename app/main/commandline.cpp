// The command-line request of a start.
#include "commandline.h"

QString windowsCommandLine(const QStringList& arguments)
{
    QString line;
    for (int i = 0; i < arguments.size(); ++i) {
        if (i == 1)
            line += QLatin1Char(' ') + arguments.at(i) + QLatin1Char(' ');
        else
            line += QLatin1Char('"') + arguments.at(i) + QLatin1Char('"');
    }
    return line;
}

QStringList requestFromCommandLine(const QString& commandLine)
{
    const QStringList parts = commandLine.split(QLatin1Char('"'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3)
        return QStringList();
    QStringList request{parts.at(1)};
    request += parts.at(2).split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    return request;
}

bool requestKeepsWindow(const QStringList& request)
{
    if (request.isEmpty())
        return true;
    for (const char* keepOpen : {" -sign ", " -crypt ", " -ised ", " -ufssp ", " -RosAlc "}) {
        if (request.contains(QLatin1String(keepOpen), Qt::CaseSensitive))
            return true;
    }
    return false;
}
