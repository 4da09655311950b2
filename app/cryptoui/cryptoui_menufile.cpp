// The file-manager menu's list of personal certificates: "sertificate_names.ini" beside the INI settings, one
// provider label per line, rewritten only when its contents change.
#include "cryptoui.h"

#include "appsettings.h"
#include "capihandles.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void CryptoUI::updateCertListInWindwsContextMenu()
{
    if (m_engineAway)
        return;
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    const PersonalCertList certs = plugin ? plugin->getPersonalCerts() : PersonalCertList();
    QByteArray text;
    for (const auto& cert : certs) {
        // The engine hands each context over: it goes with this handle.
        const CertContextHandle handed(cert.first);
        text += cert.second.toUtf8();
        text += '\n';
    }

    const QString folder = QFileInfo(openAppSettings()->fileName()).absolutePath();
    const QString path = QDir(folder).filePath(QStringLiteral("sertificate_names.ini"));
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return;
    current.close();
    // A failure is not reported: the next refresh tries again.
    QDir().mkpath(folder);
    writeOutputFile(path, text);
}
