// The log file as coloured HTML for the export of the help menu.
#include "logexport.h"

#include <QStringList>

// The first match wins, so a line that holds both "WARNING" and "FATAL" is red. Matching is
// case-sensitive and by substring, so "INFORMATION" inside a message also counts as information.
QString logLineColor(const QString& line)
{
    if (line.contains(QLatin1String("CRITICAL")) || line.contains(QLatin1String("FATAL")))
        return QStringLiteral("#ff5555");
    if (line.contains(QLatin1String("WARNING")))
        return QStringLiteral("#dd8822");
    if (line.contains(QLatin1String("INFO")))
        return QStringLiteral("#229922");
    return QStringLiteral("#000000");
}

QString logToHtml(const QByteArray& log)
{
    // Empty parts are kept, so a log ending in a newline gives a last empty line that still gets
    // its own black element. For example, "a\nb\n" gives three elements joined by two "</br>".
    QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (QString& line : lines)
        line = QStringLiteral("<font color=\"%1\">%2</font>").arg(logLineColor(line), line.toHtmlEscaped());
    return lines.join(QStringLiteral("</br>"));
}
