// Why a finished request brought no answer to use, in the user's words.
#pragma once

#include <QString>

class QNetworkReply;

// Empty for a reply without error and with a 2xx status. Otherwise the transfer's own reason ("Соединение
// отклонено", "Время ожидания истекло", ...) or, for a status the transfer does not count as an error (a redirect),
// "Сервер ответил кодом N".
QString replyFailureText(QNetworkReply* reply);
