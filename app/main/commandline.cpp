// The command-line request of a start and the message that carries it to the running instance.
#include "commandline.h"

#include "operation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace {

// 0xFF is a byte that never appears in UTF-8, so it can end a message without being confused with
// its text.
constexpr char MessageEnd = '\xff';
// Starts an unreadable name; a document is an absolute path and starts with "/".
constexpr QChar UnreadableMark(0x1);

// The argument as text when its bytes are text in the system's encoding; else empty with *readable false.
QString decoded(const QByteArray& bytes, bool* readable)
{
    // A round trip decides readability. Bytes that are invalid in the system encoding decode to
    // replacement characters, which encode to different bytes, so the comparison fails.
    const QString text = QFile::decodeName(bytes);
    *readable = QFile::encodeName(text) == bytes;
    return *readable ? text : QString();
}

}  // namespace

QString unreadableName(const QString& shown)
{
    return UnreadableMark + shown;
}

bool isUnreadableName(const QString& element)
{
    return element.startsWith(UnreadableMark);
}

QString shownName(const QString& element)
{
    return isUnreadableName(element) ? element.mid(1) : element;
}

QStringList decodedArguments(int argc, char** argv, const QString& workingFolder)
{
    const QByteArray folder = QFile::encodeName(workingFolder) + '/';
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        bool readable = false;
        const QString text = decoded(bytes, &readable);
        if (readable) {
            arguments << text;
            continue;
        }
        // A relative argument is joined to the working folder only for the existence check.
        const QByteArray path = bytes.startsWith('/') ? bytes : folder + bytes;
        // The program (0) and the switch (1) are never treated as files. Otherwise an existing
        // file keeps all of its bytes as one name, even when it contains ';'.
        if (i > 1 && ::access(path.constData(), F_OK) == 0) {
            // fromUtf8 turns the bytes that are not UTF-8 into U+FFFD, the form a file manager
            // shows.
            arguments << unreadableName(QString::fromUtf8(bytes));
            continue;
        }
        // Splitting at ';' keeps the readable elements of a list usable. For example, "a.txt;<bad
        // bytes>" gives "a.txt" and one marked name.
        for (const QByteArray& element : bytes.split(';')) {
            const QString part = decoded(element, &readable);
            arguments << (readable ? part : unreadableName(QString::fromUtf8(element)));
        }
    }
    return arguments;
}

QStringList requestFromArguments(const QStringList& arguments, const QString& workingFolder)
{
    // A request needs the program, a known switch and at least one more argument; anything else
    // yields an empty request, which shows the window.
    if (arguments.size() < 3 || !switchOperation(arguments.at(1)))
        return QStringList();
    const QDir folder(workingFolder);
    const QString flag = arguments.at(1);
    QStringList lists = arguments.mid(2);
    QString label;
    bool labelled = false;
    // With two or more arguments after "-addsign", the last whole argument is the label, taken
    // before any splitting.
    if (flag == QLatin1String("-addsign") && lists.size() >= 2) {
        label = lists.takeLast();
        labelled = true;
    }

    QStringList documents;
    for (const QString& argument : qAsConst(lists)) {
        // An existing file is taken whole, so ';' in its name is kept. An empty argument splits
        // into one empty element.
        if (isUnreadableName(argument) || (!argument.isEmpty() && QFileInfo::exists(folder.absoluteFilePath(argument))))
            documents << argument;
        else
            documents += argument.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    }
    // When "-addsign" has a single list, its last element is the label. For example, "a;LABEL"
    // gives the document "a" and the label "LABEL".
    if (flag == QLatin1String("-addsign") && !labelled && documents.size() >= 2) {
        label = documents.takeLast();
        labelled = true;
    }

    // The switch is wrapped in blanks; requestKeepsWindow recognises a switch only in this form.
    QStringList request{QLatin1Char(' ') + flag + QLatin1Char(' ')};
    for (const QString& document : qAsConst(documents)) {
        if (isUnreadableName(document))
            request << unreadableName(folder.absoluteFilePath(shownName(document)));
        else
            request << (document.isEmpty() ? document : folder.absoluteFilePath(document));
    }
    if (labelled)
        request << label;
    return request;
}

bool requestKeepsWindow(const QStringList& request)
{
    if (request.isEmpty())
        return true;
    return std::any_of(request.cbegin(), request.cend(), [](const QString& element) {
        const bool inBlanks =
            element.size() > 2 && element.startsWith(QLatin1Char(' ')) && element.endsWith(QLatin1Char(' '));
        // size() > 2 ensures there is text between the blanks; the inner text must be a known
        // switch.
        const Operation* operation = inBlanks ? switchOperation(element.mid(1, element.size() - 2)) : nullptr;
        return operation && operation->keepsWindow;
    });
}

QByteArray requestMessage(const QStringList& request)
{
    const QString text =
        request.isEmpty() ? QStringLiteral("message from other instance.") : request.join(QChar(QChar::Null));
    return text.toUtf8() + MessageEnd;
}

bool isWholeMessage(const QByteArray& bytes)
{
    return bytes.endsWith(MessageEnd);
}

QString messageText(const QByteArray& bytes)
{
    // Drops the end byte only when it is present; a partial message is decoded as it is.
    return QString::fromUtf8(bytes.constData(), bytes.size() - (isWholeMessage(bytes) ? 1 : 0));
}

QStringList requestFromMessage(const QString& text)
{
    return text.split(QChar(QChar::Null), Qt::KeepEmptyParts, Qt::CaseSensitive);
}
