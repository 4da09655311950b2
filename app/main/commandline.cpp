// The command-line request of a start and the message that carries it to the running instance.
#include "commandline.h"

#include "cryptoui.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char MessageEnd = '\xff';

}  // namespace

QStringList requestFromArguments(const QStringList& arguments, const QString& workingFolder)
{
    if (arguments.size() < 3 || !CryptoUI::isCommandLineSwitch(arguments.at(1)))
        return QStringList();
    const QDir folder(workingFolder);
    const QString flag = arguments.at(1);
    QStringList lists = arguments.mid(2);
    QString label;
    bool labelled = false;
    if (flag == QLatin1String("-addsign") && lists.size() >= 2) {
        label = lists.takeLast();
        labelled = true;
    }

    QStringList documents;
    for (const QString& argument : qAsConst(lists)) {
        if (!argument.isEmpty() && QFileInfo::exists(folder.absoluteFilePath(argument)))
            documents << argument;
        else
            documents += argument.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    }
    if (flag == QLatin1String("-addsign") && !labelled && documents.size() >= 2) {
        label = documents.takeLast();
        labelled = true;
    }

    QStringList request{QLatin1Char(' ') + flag + QLatin1Char(' ')};
    for (const QString& document : qAsConst(documents))
        request << (document.isEmpty() ? document : folder.absoluteFilePath(document));
    if (labelled)
        request << label;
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
    return QString::fromUtf8(bytes.constData(), bytes.size() - (isWholeMessage(bytes) ? 1 : 0));
}

QStringList requestFromMessage(const QString& text)
{
    return text.split(QChar(QChar::Null), Qt::KeepEmptyParts, Qt::CaseSensitive);
}
