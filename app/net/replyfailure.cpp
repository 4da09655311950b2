/*
 * Turns a finished reply into a reason to show the user, or an empty string when the reply is
 * usable.
 */
#include "replyfailure.h"

#include <QCoreApplication>
#include <QNetworkReply>

QString replyFailureText(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 299)
        return QString();
    return QCoreApplication::translate("ReplyFailure", "Сервер ответил кодом %1").arg(status);
}
