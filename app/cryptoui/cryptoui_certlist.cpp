// The personal-certificate list: provider certificates, a separator, then the certificates found on tokens.
#include "cryptoui.h"

#include "capihandles.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "elidingcombobox.h"
#include "pkcs11.h"
#include "settings.h"
#include "types.h"
#include "ui_cryptoUI.h"
#include "utils.h"

#include <QColor>
#include <QRegularExpression>

#include <vector>

namespace {

QByteArray certificateBytes(PCCERT_CONTEXT cert)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(cert->pbCertEncoded), int(cert->cbCertEncoded));
}

// What of a provider label gives way when it is too long for the closed box: the organisation first, then the given
// names after the surname, so that the surname and the end date stay readable.
QStringList yieldingParts(CryptPlugin* plugin, PCCERT_CONTEXT cert)
{
    const CertAttributes attributes = plugin->getCertAttributes(cert);
    const QString commonName = visibleText(attributes.value("2.5.4.3"));
    const int surnameEnd = commonName.indexOf(QLatin1Char(' '));
    return {visibleText(attributes.value("2.5.4.10")), surnameEnd < 0 ? QString() : commonName.mid(surnameEnd + 1)};
}

// A provider label without its running number, which changes when a certificate before it goes.
QString withoutRunningNumber(const QString& label)
{
    static const QRegularExpression runningNumber(QStringLiteral("^\\d+\\. "));
    return QString(label).remove(runningNumber);
}

// The label of a certificate known by its label alone (remembered from the last session, or shown as unavailable): the
// same label, or else the one label that differs from it by the running number alone (a certificate before it expired
// or was removed since).
QString rememberedLabel(const QString& remembered, const QStringList& labels)
{
    if (labels.contains(remembered) || withoutRunningNumber(remembered) == remembered)
        return remembered;
    QStringList renumbered;
    for (const QString& label : labels) {
        if (withoutRunningNumber(label) == withoutRunningNumber(remembered))
            renumbered << label;
    }
    return renumbered.size() == 1 ? renumbered.first() : remembered;
}

}  // namespace

void CryptoUI::fillCertList()
{
    // The engine is busy on another thread; the next refresh comes with the timer.
    if (m_engineAway)
        return;
    // The certificate the user chose, also while it is shown as unavailable.
    const QString previous = ui->editContainer->currentText();
    const int previousKey = ui->editContainer->currentData(Qt::UserRole).toInt();
    const QVariant previousParts = ui->editContainer->currentData(ElidingComboBox::YieldingPartsRole);
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    const PersonalCertList certs = plugin ? plugin->getPersonalCerts() : PersonalCertList();
    // The engine hands each context over: they go with these handles, whichever way this returns.
    std::vector<CertContextHandle> handed;
    for (const auto& cert : certs)
        handed.emplace_back(cert.first);

    QMap<QString, QPair<CK_SLOT_ID, int>> found;
    for (const int type : {RUTOKEN, JACARTA}) {
        PKCS11* token = CryptPluginWrapper::instance()->pkcs11(type);
        if (!token)
            continue;
        std::list<TokenCertEntry> entries;
        token->enumerateCertificates(entries);
        for (const TokenCertEntry& entry : entries)
            found[QString::fromStdWString(entry.name)] = qMakePair(entry.slot, type);
    }

    // The certificate the user chose in the last session, looked for when the list is filled for the first time.
    const bool firstFill = previous.isEmpty();
    const QString remembered = firstFill ? settings->cryptSettings.certificateFilePath : QString();
    // Only the counts are compared, so the list and the user's choice stay as they are between refreshes. A list
    // still empty is filled all the same when a certificate was remembered: it is shown, as unavailable.
    if (certs.size() == personalCerts.size() && found.size() == tokenCerts.size()
        && (ui->editContainer->count() > 0 || remembered.isEmpty()))
        return;

    // The certificate chosen, by its bytes: its running number changes when a certificate before it goes. The
    // reference held here keeps the bytes while the list is filled again.
    const CertContextHandle chosen = personalCerts.value(previous);
    const QByteArray chosenDer = chosen ? certificateBytes(chosen.get()) : QByteArray();
    personalCerts.clear();
    ui->editContainer->clear();
    for (int i = 0; i < certs.size(); ++i) {
        const QString& label = certs.at(i).second;
        if (personalCerts.contains(label))
            continue;
        ui->editContainer->addItem(label, 0);
        ui->editContainer->setItemData(ui->editContainer->count() - 1, yieldingParts(plugin, handed[i].get()),
                                       ElidingComboBox::YieldingPartsRole);
        personalCerts.insert(label, handed[i]);
    }

    tokenCerts = found;
    ui->editContainer->insertSeparator(ui->editContainer->count());
    for (auto it = tokenCerts.constBegin(); it != tokenCerts.constEnd(); ++it)
        ui->editContainer->addItem(it.key(), it.value().second);

    QString wanted = firstFill ? remembered : previous;
    if (chosenDer.isEmpty())
        wanted = rememberedLabel(wanted, personalCerts.keys() + tokenCerts.keys());
    for (auto it = personalCerts.constBegin(); !chosenDer.isEmpty() && it != personalCerts.constEnd(); ++it) {
        if (certificateBytes(it.value().get()) == chosenDer)
            wanted = it.key();
    }
    // An empty label names no certificate (the separator has no text either).
    int index = wanted.isEmpty() ? -1 : ui->editContainer->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !wanted.isEmpty()) {
        // The chosen certificate is out of reach for now (a token that lost contact, or not plugged in at the start):
        // it stays chosen, shown as unavailable, so that nothing is signed with another one; it is current again once
        // it is back. Of a certificate remembered from the last session only the label is known.
        ui->editContainer->addItem(wanted, previousKey);
        index = ui->editContainer->count() - 1;
        ui->editContainer->setItemData(index, true, ElidingComboBox::UnavailableRole);
        ui->editContainer->setItemData(index, previousParts, ElidingComboBox::YieldingPartsRole);
        ui->editContainer->setItemData(index, QColor(Qt::gray), Qt::ForegroundRole);
    }
    ui->editContainer->setCurrentIndex(index >= 0 ? index : 0);
}

bool CryptoUI::chosenCertUnavailable()
{
    if (!ui->editContainer->currentData(ElidingComboBox::UnavailableRole).toBool())
        return false;
    // A request waits in the window for another choice instead (runRequest).
    if (m_inRequest) {
        m_requestCertRefused = true;
        return true;
    }
    DialogSeam::information(this, tr("Ошибка"),
                            tr("Выбранный сертификат «%1» сейчас недоступен. Подключите носитель с ним или выберите "
                               "другой сертификат.")
                                .arg(ui->editContainer->currentText()),
                            QMessageBox::Ok);
    return true;
}
