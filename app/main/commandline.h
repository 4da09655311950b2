// The command-line request of a start: the switch with its blanks, then the file paths; and the message that hands a
// request to the running instance.
#pragma once

#include <QByteArray>
#include <QStringList>

// The request of a start from its arguments (the program first): the switch with one blank on each side, then the
// documents. A later argument that names an existing file is one document; any other is a list split at ";" (empty
// elements kept). Every document is made absolute against the given working folder, except the certificate label
// that ends a "-addsign" request (its own last argument, or the last element of a single list). Unless the first
// argument is one of the program's switches, followed by at least one argument, the request is empty: the window is
// shown.
QStringList requestFromArguments(const QStringList& arguments, const QString& workingFolder);
// The arguments of a start as text. An argument whose bytes are no text in the system's encoding (a name in
// windows-1251 on a UTF-8 system) cannot name its file through the program: it becomes an unreadable name (see
// below), and a list of names split at ";" that holds one becomes one argument per element.
QStringList decodedArguments(int argc, char** argv, const QString& workingFolder);
// An unreadable name: the name as a file manager shows it (each byte that is no UTF-8 as U+FFFD) behind a mark no
// path starts with. It travels in requests like any document, is made absolute like one, and is refused by name.
QString unreadableName(const QString& shown);
bool isUnreadableName(const QString& element);
// The name as shown, without its mark.
QString shownName(const QString& element);
// True when a first start's request keeps the window open: it is empty, or an element is exactly a switch in its
// blanks (" -sign ") whose row of the operation table keeps the window.
bool requestKeepsWindow(const QStringList& request);
// The message for the running instance: the elements in UTF-8, separated by NUL bytes and ended by the byte 0xFF,
// which no UTF-8 text holds, so a message cut short is never taken for a whole one. An empty request travels as the
// text "message from other instance.".
QByteArray requestMessage(const QStringList& request);
// True when the bytes are a whole message.
bool isWholeMessage(const QByteArray& bytes);
// The text of a whole message (the elements separated by NUL characters) and the request it carries.
QString messageText(const QByteArray& bytes);
QStringList requestFromMessage(const QString& text);
