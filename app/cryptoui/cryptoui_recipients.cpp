// Recipient certificate lists of the encryption, UFSSP and RosAlc pages: filling, adding from a file or the
// AddressBook store with the checks of a new recipient, deleting.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "appsettings.h"
#include "capihandles.h"
#include "certificatedecoder.h"
#include "certificatenames.h"
#include "certselect.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "networkstate.h"
#include "operationguard.h"
#include "receivercertificate.h"
#include "settings.h"
#include "storeguard.h"
#include "ui_cryptoUI.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

namespace {

// Both encodings together, as CryptoAPI expects for certificate calls; used when deleteRecipient
// puts a shared certificate back into AddressBook.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Background of rows whose certificate has expired or whose chain check reports problems.
const QColor kProblemColor(238, 119, 119, 255);

// Every column is painted, so the whole row reads as one problem.
void colourRow(QTreeWidgetItem* row)
{
    for (int column = 0; column < row->columnCount(); ++column)
        row->setBackground(column, QBrush(kProblemColor));
}

void fitColumns(QTreeWidget* list)
{
    for (int column = 0; column < list->columnCount(); ++column)
        list->resizeColumnToContents(column);
}

// Its text goes into each list's last column, in setSettings and in checkNewRecipient.
QString qualifiedText(CryptPlugin* plugin, ReceiverCertificate* record)
{
    return plugin->isTheirCertQualified(record) ? QCoreApplication::translate("CryptoUI", "Квалифицированный")
                                                : QCoreApplication::translate("CryptoUI", "Не квалифицированный");
}

// Issuer and serial number bytes of a certificate.
void certificateIdentity(PCCERT_CONTEXT cert, QByteArray* issuer, QByteArray* serial)
{
    // The bytes are copied as CERT_INFO holds them; file and store additions both use this, so
    // duplicate and shared checks compare like with like.
    const CERT_INFO* info = cert->pCertInfo;
    *issuer = QByteArray(reinterpret_cast<const char*>(info->Issuer.pbData), int(info->Issuer.cbData));
    *serial = QByteArray(reinterpret_cast<const char*>(info->SerialNumber.pbData), int(info->SerialNumber.cbData));
}

// How many certificates a file holds; 0 when it cannot be read.
int fileCertificateCount(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened counts 0 and so passes the several-certificates check in
    // onAddCertClicked.
    return file.open(QIODevice::ReadOnly) ? certificatedecoder::certificateCount(file.readAll()) : 0;
}

// The same of a certificate file; false when it holds no certificate.
bool fileCertificateIdentity(const QString& path, QByteArray* issuer, QByteArray* serial)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Decoded only after that count check, so the file holds at most one certificate here.
    const CertContextHandle cert = certificatedecoder::decode(file.readAll());
    if (!cert)
        return false;
    certificateIdentity(cert.get(), issuer, serial);
    return true;
}

}  // namespace

QString CryptoUI::rosAlcServiceId()
{
    return settingValue(Setting::RosAlcServiceId);
}

// Maps a button's objectName to its list, record type and receiver id; the from-file and
// from-store buttons of a group give the same three, and an unknown name returns false with the
// outputs untouched, so renaming a button in the form breaks adding.
bool CryptoUI::recipientGroup(const QString& buttonName, QTreeWidget** list, int* type, QString* receiverId) const
{
    if (buttonName == QLatin1String("pbAddAlcCert") || buttonName == QLatin1String("pbAddFromStoreAlc")) {
        *list = ui->tree;
        *type = 6;
        *receiverId = rosAlcServiceId();
    } else if (buttonName == QLatin1String("pbAddCryptoCert") || buttonName == QLatin1String("pbAddFromStore")) {
        *list = ui->tree_2;
        *type = 8;
        *receiverId = QStringLiteral("Нимбо.Подпись");
    } else if (buttonName == QLatin1String("pbAddCryptoCert_ufssp")
               || buttonName == QLatin1String("pbAddFromStore_ufssp")) {
        *list = ui->tree_ufssp;
        *type = 9;
        *receiverId = QStringLiteral("УФССП");
    } else {
        return false;
    }
    return true;
}

QTreeWidgetItem* CryptoUI::makeRecipientRow(ReceiverCertificate* record) const
{
    auto* row = new QTreeWidgetItem(0);
    row->setText(0, record->name);
    // The record id in column 0's user data is the row's only link back to its record:
    // deleteRecipient reads it to find what to remove.
    row->setData(0, Qt::UserRole, QVariant(int(record->id)));
    const QString date = record->date.toString(QStringLiteral("dd.MM.yyyy"));
    // Type 6 rows, in ui->tree, fill five text columns and the others three; qualifiedText later
    // fills the last column either way.
    if (record->type == 6) {
        row->setText(1, tr("Росалкоголь"));
        row->setText(2, record->org);
        row->setText(3, record->receiverId);
        row->setText(4, date);
    } else {
        row->setText(1, record->org);
        row->setText(2, date);
        // The box shows the selection: the list's selection is the one state the user changes.
        if (record->type == 9) {
            row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
        }
    }
    return row;
}

int CryptoUI::nextCertificateId() const
{
    // The smallest positive id no record uses: with records 1, 2 and 4 the scan returns 3, so ids
    // freed by deletion are reused.
    int id = 1;
    for (;;) {
        bool taken = false;
        for (const ReceiverCertificate* record : qAsConst(settings->cryptSettings.certificates)) {
            if (record->id == id) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return id;
        ++id;
    }
}

bool CryptoUI::isDuplicateRecipient(const ReceiverCertificate* record) const
{
    // The same issuer and serial under another type is not a duplicate: one certificate may sit in
    // several lists.
    for (const ReceiverCertificate* other : qAsConst(settings->cryptSettings.certificates)) {
        if (other != record && other->type == record->type && other->issuer == record->issuer
            && other->serialNumber == record->serialNumber)
            return true;
    }
    return false;
}

void CryptoUI::setSettings()
{
    // The lists are cleared first, so calling this twice does not double their rows.
    ui->tree->clear();
    ui->tree_2->clear();
    ui->tree_ufssp->clear();
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    const QDate today = QDate::currentDate();
    for (ReceiverCertificate* record : qAsConst(settings->cryptSettings.certificates)) {
        QTreeWidget* list = record->type == 6   ? ui->tree
                            : record->type == 8 ? ui->tree_2
                            : record->type == 9 ? ui->tree_ufssp
                                                : nullptr;
        // Records of a type other than 6, 8 or 9 stay in settings but are shown in no list.
        if (!list)
            continue;
        QTreeWidgetItem* row = makeRecipientRow(record);
        // A certificate that ends today is not yet coloured: only a date before today counts.
        if (record->date < today)
            colourRow(row);
        // Without an engine the qualified column stays empty and no chain check runs.
        if (plugin) {
            row->setText(list->columnCount() - 1, qualifiedText(plugin, record));
            QString report;
            // A true result means problems: the row is coloured and the report logged.
            if (plugin->checkTheirCertChain(record, &report)) {
                colourRow(row);
                emit log(Message(tr("Сертификат %1 содержит следующие ошибки: %2").arg(record->name, report), 2));
            }
        }
        list->addTopLevelItem(row);
    }
    fitColumns(ui->tree);
    fitColumns(ui->tree_2);
    fitColumns(ui->tree_ufssp);
}

// Only logs: whatever the answer, the record is still added.
void CryptoUI::checkAccreditation(ReceiverCertificate* record)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    char ogrnOid[] = "1.2.643.100.1";
    char innOid[] = "1.2.643.3.131.1.1";
    const QString ogrn = plugin->getTheirCertName(record, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, ogrnOid);
    const QString inn = plugin->getTheirCertName(record, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, innOid);
    const bool online = networkstate::interfaceUp();
    if (!online)
        emit log(Message(tr("Не удалось выполнить онлайн проверку сертификата, так как нет доступа в интернет."), 1));
    // Being offline is logged before returning; an empty ogrn or inn returns silently, so no
    // lookup is made for a certificate lacking either.
    if (ogrn.isEmpty() || inn.isEmpty() || !online)
        return;

    // The recipient lists count an authority as accredited when either answer says so.
    AccreditationVerdict verdict;
    // A failed lookup is not reported.
    if (!lookUpAccreditation(ogrn, inn, &verdict))
        return;
    // With both answers false, the issuer's organisation and the recipient's org are named in the
    // log.
    if (!verdict.byOgrn && !verdict.byInn) {
        char orgOid[] = "2.5.4.10";
        const QString issuerOrg = plugin->getTheirCertName(record, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, orgOid);
        emit log(Message(tr("Удостоверяющий центр \"%1\", выпустивший сертификат \"%2\", не входит в список "
                            "аккредитованных Минкомсвязи России.")
                             .arg(issuerOrg, record->org),
                         2));
    }
}

void CryptoUI::checkNewRecipient(ReceiverCertificate* record, QTreeWidget* list, QTreeWidgetItem* row)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    row->setText(list->columnCount() - 1, qualifiedText(plugin, record));
    checkAccreditation(record);

    QString report;
    ChainProblem problem = ChainProblem::None;
    // problem is passed on to downloadTheirRootCert; the question below is asked only when that
    // returns a certificate.
    bool problems = plugin->checkTheirCertChain(record, &report, &problem);
    if (CertContextHandle issuer{plugin->downloadTheirRootCert(record, problem)}) {
        QMessageBox box(QMessageBox::Question, tr("Нимбо фарлон"),
                        tr("Сертификат %1 содержит ошибки:\nКорневой сертификат не установлен в доверенное "
                           "хранилище корневых сертификатов.\nУстановить корневой сертификат?\n\n%2")
                            .arg(record->name, certificateLines(plugin, issuer.get(), tr("Корневой сертификат"))),
                        QMessageBox::Ok | QMessageBox::Cancel, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        // Plain text keeps certificate names containing markup from being rendered as rich text.
        box.setTextFormat(Qt::PlainText);
        if (DialogSeam::exec(&box) == QMessageBox::Ok) {
            // release hands the context to installRootCert, so the handle no longer frees it; on
            // Cancel the handle frees it when the if ends.
            plugin->installRootCert(issuer.release());
            // The check is repeated after installing, and its report replaces the first one, so
            // only problems still present are logged.
            problems = plugin->checkTheirCertChain(record, &report);
        }
    }
    if (problems)
        colourRow(row);
    if (!report.isEmpty())
        emit log(Message(tr("Сертификат %1 содержит следующие ошибки: %2").arg(record->name, report), 2));
}

void CryptoUI::onAddCertClicked()
{
    const OperationGuard running(this);
    // A guard that converts to false stops the handler before any dialog.
    if (!running)
        return;
    const QString path = DialogSeam::getOpenFileName(this, tr("Открыть файл сертификата"), m_steps->workDir(),
                                                     tr("Файлы сертификатов (*.cer *.crt);;Все файлы (*.*)"));
    if (path.isEmpty())
        return;
    // The folder is remembered at once, so the next file dialog opens there even if this
    // certificate is refused.
    m_steps->setWorkDir(QFileInfo(path).absolutePath());

    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin) {
        qCritical("Internal error");
        return;
    }
    auto* button = qobject_cast<QPushButton*>(sender());
    QTreeWidget* list = nullptr;
    int type = 0;
    QString receiverId;
    // The slot relies on sender(): called directly, or from a button with another name, it logs an
    // internal error and adds nothing.
    if (!button || !recipientGroup(button->objectName(), &list, &type, &receiverId)) {
        qCritical("Internal error");
        return;
    }

    // The record is owned here until settings->addCertificate takes it, so every early return
    // below frees it.
    auto record = std::make_unique<ReceiverCertificate>();
    // Taken before the record joins settings; nothing is added in between within this method, so
    // the id stays free.
    record->id = nextCertificateId();
    record->name = QFileInfo(path).completeBaseName();
    record->type = type;
    record->receiverId = receiverId;
    // A file of several certificates does not say which of them is the recipient's.
    const int certificates = fileCertificateCount(path);
    // A count of 0 does not stop here; the engine's own add then decides.
    if (certificates > 1) {
        DialogSeam::warning(this, tr("Нимбо.подпись"),
                            tr("Файл %1 содержит несколько сертификатов (%2). Получатель добавляется из файла, в "
                               "котором только его сертификат.")
                                .arg(QFileInfo(path).fileName())
                                .arg(certificates),
                            QMessageBox::Ok);
        return;
    }
    // A duplicate is found before the engine registers the certificate, so a refused one leaves nothing there.
    if (fileCertificateIdentity(path, &record->issuer, &record->serialNumber) && isDuplicateRecipient(record.get())) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Сертификат %1 уже добавлен.").arg(record->name),
                                QMessageBox::Ok);
        return;
    }
    // Nothing is in the list or settings yet, so a refusal leaves only the log entry.
    if (!plugin->addTheirCertFromFile(path, record.get())) {
        qCritical("Internal error");
        emit log(Message(tr("Не удалось добавить сертификат из файла %1.").arg(path), 2));
        return;
    }
    // The row exists before the checks so they can write its qualified column and colour it; it is
    // shown only after them.
    QTreeWidgetItem* row = makeRecipientRow(record.get());
    checkNewRecipient(record.get(), list, row);
    list->addTopLevelItem(row);
    fitColumns(list);
    settings->addCertificate(record.release());
    emit log(Message(tr("Добавлен сертификат из файла %1.").arg(path)));
}

void CryptoUI::onAddCertFromStoreClicked()
{
    const OperationGuard running(this);
    if (!running)
        return;
    CertSelect chooser(this);
    if (DialogSeam::exec(&chooser) != QDialog::Accepted || chooser.selected().isEmpty())
        return;
    const QStringList thumbprints = chooser.selected();
    auto* button = qobject_cast<QPushButton*>(sender());
    const QString buttonName = button ? button->objectName() : QString();

    // Each chosen certificate is handled on its own: one that is missing, of an unknown group or a
    // duplicate is skipped, and the rest are still added.
    for (const QString& thumbprint : thumbprints) {
        CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
        // If the engine is gone mid-loop the loop stops, and certificates already added stay.
        if (!plugin) {
            qCritical("Internal error");
            return;
        }
        const CertContextHandle cert(plugin->findAddressBookCert(thumbprint));
        if (!cert) {
            qCritical("Cert not found. Thumbprint %s", thumbprint.toUtf8().constData());
            continue;
        }
        const CertAttributes attributes = plugin->getCertAttributes(cert.get());
        auto record = std::make_unique<ReceiverCertificate>();
        record->id = nextCertificateId();
        record->name = attributes.value("2.5.4.10");
        record->org = attributes.value("2.5.4.3");
        certificateIdentity(cert.get(), &record->issuer, &record->serialNumber);
        record->date = plugin->getCertEndDate(cert.get());
        QTreeWidget* list = nullptr;
        // recipientGroup writes the type and receiver id straight into the record.
        if (!recipientGroup(buttonName, &list, &record->type, &record->receiverId)) {
            qCritical("Internal error");
            continue;
        }
        // Checked before addTheirCert, so a duplicate never reaches the engine.
        if (isDuplicateRecipient(record.get())) {
            DialogSeam::information(this, tr("Нимбо.подпись"), tr("Сертификат %1 уже добавлен.").arg(record->name),
                                    QMessageBox::Ok);
            continue;
        }
        QTreeWidgetItem* row = makeRecipientRow(record.get());
        // The checks look the certificate up by the record, which the engine knows from now on.
        plugin->addTheirCert(record.get());
        checkNewRecipient(record.get(), list, row);
        emit log(Message(tr("Добавлен сертификат %1.").arg(record->org)));
        list->addTopLevelItem(row);
        fitColumns(list);
        settings->addCertificate(record.release());
    }
}

void CryptoUI::deleteRecipient(QTreeWidget* list, const QString& question)
{
    const OperationGuard running(this);
    if (!running)
        return;
    // With no current row nothing happens; the list's current row, not any other choice, decides
    // what is removed.
    QTreeWidgetItem* row = list->currentItem();
    if (!row)
        return;
    const QString name = row->text(0);
    // Ids start at 1, so a row without user data reads 0 and finds no record.
    const int id = row->data(0, Qt::UserRole).toInt();
    ReceiverCertificate* record = nullptr;
    for (ReceiverCertificate* candidate : qAsConst(settings->cryptSettings.certificates)) {
        if (candidate->id == id) {
            record = candidate;
            break;
        }
    }
    if (!record) {
        emit log(Message(tr("Удаление сертификата %1 не удалось.").arg(name), 2));
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Предупреждение"),
                    question + QStringLiteral("\n\n") + recipientLine(*record), QMessageBox::Ok | QMessageBox::Cancel,
                    nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    box.setButtonText(QMessageBox::Ok, tr("Удалить"));
    box.setButtonText(QMessageBox::Cancel, tr("Отмена"));
    // Nothing is removed by an Enter typed out of habit: only a click on "Удалить" removes.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    // Cancel, Escape or closing the box all leave everything in place.
    if (DialogSeam::exec(&box) != QMessageBox::Ok)
        return;
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    // Without an engine the method returns after the confirmation and the row stays.
    if (!plugin)
        return;

    // Another record of any list may use the same certificate: it then stays in AddressBook for that record.
    bool shared = false;
    // Unlike isDuplicateRecipient this ignores the type, so a record in another list counts as
    // sharing.
    for (const ReceiverCertificate* other : qAsConst(settings->cryptSettings.certificates)) {
        if (other != record && other->issuer == record->issuer && other->serialNumber == record->serialNumber)
            shared = true;
    }
    QByteArray der;
    if (shared) {
        // The shared certificate is read into memory before removeTheirCert, and the temporary
        // copy is deleted once read; an empty path reads nothing and the certificate is then not
        // put back.
        const QString copy = plugin->saveTheirCertToTemp(record->id);
        QFile file(copy);
        if (file.open(QIODevice::ReadOnly))
            der = file.readAll();
        file.close();
        if (!copy.isEmpty())
            QFile::remove(copy);
    }
    plugin->removeTheirCert(record);
    if (!der.isEmpty()) {
        HCERTSTORE store = CertOpenSystemStoreW(0, u"AddressBook");
        if (store) {
            StoreGuard guard(store);
            // CERT_STORE_ADD_USE_EXISTING keeps a copy already in the store and still reports
            // success.
            if (!CertAddEncodedCertificateToStore(store, kEncoding, reinterpret_cast<const BYTE*>(der.constData()),
                                                  DWORD(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr))
                qCritical("CertAddEncodedCertificateToStore AddressBook failed. Last error = 0x%X", GetLastError());
        } else {
            qCritical("CertOpenStore failed. Last error = 0x%X", GetLastError());
        }
    }
    // Deleting the item takes it out of its tree; name was copied first because the log line below
    // still needs it.
    delete row;
    settings->removeCertificate(id);
    emit log(Message(tr("Удалён сертификат %1.").arg(name), 1));
}

void CryptoUI::onDeleteAlcCertPressed()
{
    // Each delete button passes its own list; only this one's question speaks of a recipient's
    // certificate.
    deleteRecipient(ui->tree,
                    tr("Внимание! Это действие необратимо! Вы уверены, что хотите удалить сертификат получателя?"));
}

void CryptoUI::onDeleteCertPressed()
{
    deleteRecipient(ui->tree_2, tr("Внимание! Это действие необратимо! Вы уверены, что хотите удалить Сертификат?"));
}

void CryptoUI::onDeleteCertUfsspPressed()
{
    deleteRecipient(ui->tree_ufssp,
                    tr("Внимание! Это действие необратимо! Вы уверены, что хотите удалить Сертификат?"));
}
