// Shown when a file could not be decrypted: names the file and lists the recipients it was encrypted for.
#pragma once

#include "certcopyfolder.h"
#include "cryptplugin.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <memory>

namespace Ui {
class RecieversInfo;
}

class RecieversInfo : public QDialog
{
    Q_OBJECT

public:
    // fileName: the encrypted file's name without folders; receivers: the list CryptPlugin::decryptWithInfo filled
    // (detail name -> text, shown as rich text, so values from certificates must come escaped). One tree entry
    // "Сертификат получателя N" per recipient, its details below it in the map's key order.
    RecieversInfo(const QString& fileName, const QList<ReceiverInfo>& receivers, QWidget* parent = nullptr);
    // Deletes the certificate copies whose links were clicked, and the private copies made for the viewer.
    ~RecieversInfo() override;

    // Why the file did not decrypt (the engine's last error), shown as plain text under its name; nothing is shown
    // for an empty text.
    void setReason(const QString& reason);

    // The certificate files whose links the user clicked.
    const QSet<QString>& openedCertFiles() const;

private slots:
    // A detail's link (a certificate file): opens a private copy of it in the certificate viewer.
    void onCertLinkClicked(const QString& link);
    // Fits the column of the expanded or collapsed entry to its contents.
    void updateScrollArea(const QModelIndex& index);

private:
    void fillTree();

    std::unique_ptr<Ui::RecieversInfo> m_ui;
    QList<ReceiverInfo> m_recipients;
    QSet<QString> m_openedCertFiles;
    CertCopyFolder m_viewerCopies;
};
