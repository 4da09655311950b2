#include "networkstate.h"

#include <QNetworkInterface>
#include <QSettings>
#include <QTcpSocket>

namespace networkstate {

namespace {

// The environment variable when set, else the INI key, else the default.
QString setting(const char* envName, const QString& key, const QString& fallback)
{
    const QString env = qEnvironmentVariable(envName);
    if (!env.isEmpty())
        return env;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("FarlonTechnology"),
                       QStringLiteral("FarlonClient"));
    settings.setIniCodec("UTF-8");
    return settings.value(key, fallback).toString();
}

}  // namespace

bool interfaceUp()
{
    const QString mode = setting("NIMBO_NETWORK_INTERFACES", QStringLiteral("Network/interfaces"),
                                 QStringLiteral("system"));
    if (mode == QLatin1String("up"))
        return true;
    const bool loopbackOnly = mode == QLatin1String("loopback");
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (loopbackOnly && !(flags & QNetworkInterface::IsLoopBack))
            continue;
        if ((flags & QNetworkInterface::IsUp) && !(flags & QNetworkInterface::IsLoopBack)
            && !iface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

bool probeConnects(QString* errorText)
{
    const QString host = setting("NIMBO_PROBE_HOST", QStringLiteral("Network/probeHost"), QStringLiteral("ya.ru"));
    const quint16 port = quint16(setting("NIMBO_PROBE_PORT", QStringLiteral("Network/probePort"),
                                         QStringLiteral("80")).toUInt());
    QTcpSocket socket;
    socket.connectToHost(host, port, QIODevice::ReadOnly, QAbstractSocket::AnyIPProtocol);
    const bool connected = socket.waitForConnected(2000);
    if (!connected && errorText)
        *errorText = socket.errorString();
    socket.disconnect();
    return connected;
}

}  // namespace networkstate
