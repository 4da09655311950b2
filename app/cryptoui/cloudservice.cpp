// The addresses of the cloud sharing service and the user's id there.
#include "cloudservice.h"

#include "serviceconfig.h"

#include <QCryptographicHash>
#include <QNetworkInterface>

namespace cloudservice {

QString uploadAddress()
{
    return services::webServiceBase() + QStringLiteral("/api/sharing/download");
}

QByteArray userId()
{
    QString address;
    for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
        if (!entry.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            address = entry.hardwareAddress();
            break;
        }
    }
    return QCryptographicHash::hash(address.toLatin1(), QCryptographicHash::Md5).toHex();
}

}  // namespace cloudservice
