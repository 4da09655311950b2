// The message handler that appends every diagnostic to "log.log" beside the INI settings file. The file is opened
// once per process and kept open; a message that comes again while its line is still the file's last one is
// counted, and written once more with its count ("(повторов: N)") when another message comes or the program ends.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Desktop program's limit; the console tool sets its own before installing the handler.
constexpr qint64 DesktopLogFileLimit = 1000000;
constexpr qint64 ConsoleLogFileLimit = 2048;

// The file is deleted before a write when it is larger than this many bytes.
void setLogFileLimit(qint64 bytes);

// One log line without its line feed, for the time given.
QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& text, const QDateTime& time);

// Path of "log.log": the folder of the user's INI settings file.
QString logFilePath();

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
