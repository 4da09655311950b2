/*
 * Replaces Qt's own transport: each request becomes a BoundedReply that carries a copy of the
 * limits current at that moment and the whole outgoing body. libcurl is initialised once per
 * process.
 */
#include "boundednetwork.h"

#include "boundedreply.h"

#include <curl/curl.h>

#include <mutex>

BoundedNetworkAccessManager::BoundedNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // Before any transfer thread starts.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QNetworkReply* BoundedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoingData)
{
    const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    return new BoundedReply(op, request, body, m_limits, this);
}
