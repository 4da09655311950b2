// The log file as coloured HTML for the export of the help menu.
#pragma once

#include <QByteArray>
#include <QString>

// Colour of one log line: red for critical and fatal lines, orange for warnings, green for information, else black.
QString logLineColor(const QString& line);
// Every line of the UTF-8 log in a font element of its colour, the text HTML-escaped, joined with "</br>".
QString logToHtml(const QByteArray& log);
