// The command-line request of a start: the switch with its blanks, then the file paths.
#pragma once

#include <QStringList>

// The process command line in the form Windows keeps it: the program path in double quotes, the switch argument
// bare with one blank on each side, every later argument in double quotes.
QString windowsCommandLine(const QStringList& arguments);
// Splits a command line at its double quotes (empty parts dropped); exactly three parts make a request: the text
// between the program path and the file list, then the file list split at ";" (empty elements kept).
QStringList requestFromCommandLine(const QString& commandLine);
// True when a first start's request keeps the window open: an element is exactly one of the selecting switches.
bool requestKeepsWindow(const QStringList& request);
