// The personal-certificate check before signing: selection with the private key, expiry, revocation by a list the
// machine holds, and, while the check is on, the qualified-certificate rules, the accreditation of the issuing
// authority, the chain (a revoked certificate is refused) and the root.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "capihandles.h"
#include "certificatenames.h"
#include "certwarningdialog.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "networkstate.h"
#include "pkcs11.h"
#include "serviceconfig.h"
#include "ui_cryptoUI.h"

#include <QUrl>

namespace {

const char OgrnOid[] = "1.2.643.100.1";
const char InnOid[] = "1.2.643.3.131.1.1";
const char OrganizationOid[] = "2.5.4.10";

QString issuerAttribute(CryptPlugin* engine, PCCERT_CONTEXT cert, const char* oid)
{
    return engine->getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>(oid));
}

// The root found for an untrusted chain, as the user is asked about it: subject and SHA-1 fingerprint.
QString rootQuestion(CryptPlugin* engine, PCCERT_CONTEXT root)
{
    return QCoreApplication::translate("CryptoUI",
                                       "Ваш личный сертификат содержит ошибки:\nКорневой сертификат не установлен в "
                                       "доверенное хранилище корневых сертификатов.\nУстановить корневой "
                                       "сертификат?\n\n%1")
        .arg(certificateLines(engine, root, QCoreApplication::translate("CryptoUI", "Корневой сертификат")));
}

// The refusal of a revoked certificate, with the chain's problems when they are known.
QString revokedRefusal(const QString& problems)
{
    QString text = QCoreApplication::translate("CryptoUI", "<p>Подписание этим сертификатом невозможно.</p>");
    if (!problems.isEmpty()) {
        text += QCoreApplication::translate("CryptoUI", "<p>Ваш личный сертификат содержит ошибки:</p><p>%1</p>")
                    .arg(problems.toHtmlEscaped());
    }
    return text;
}

}  // namespace

CryptPlugin* CryptoUI::checkPersonalCert(bool filesRequired, QString certLabel)
{
    CryptPlugin* engine = m_steps->engineForOperation(filesRequired);
    if (!engine)
        return nullptr;
    const bool chosen = certLabel.isEmpty();
    CryptPlugin* checked = checkCertificate(engine, certLabel);
    // A request refused for the certificate chosen in the list waits in the window for another choice (runRequest).
    if (!checked && chosen && m_inRequest)
        m_requestCertRefused = true;
    return checked;
}

CryptPlugin* CryptoUI::checkCertificate(CryptPlugin* engine, QString certLabel)
{
    if (certLabel.isEmpty()) {
        if (chosenCertUnavailable())
            return nullptr;
        certLabel = ui->editContainer->currentText();
    }
    // The certificate the warning names: the one checked, which a request may give by its label.
    const QString checkedLabel = certLabel;
    // A reference of its own: the list may be filled again while the questions below wait for the user.
    CertContextHandle cert = personalCerts.value(certLabel);
    if (!cert)
        cert = personalCerts.value(certLabel.replace(QLatin1Char('\''), QLatin1Char('"')));
    if (!engine->setPersonalCert(cert.get())) {
        DialogSeam::critical(this, tr("Ошибка"), engine->getLastError(), QMessageBox::Ok);
        return nullptr;
    }
    const QDate endDate = engine->getPersonalCertEndDate();
    if (endDate.isValid() && endDate < QDate::currentDate()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Ваш личный сертификат просрочен."), QMessageBox::Ok);
        return nullptr;
    }
    // A signature made before the certificate's validity begins fails every check of it.
    if (CertVerifyTimeValidity(nullptr, engine->getPersonalCert()->pCertInfo) < 0) {
        DialogSeam::information(this, tr("Ошибка"), tr("Срок действия вашего личного сертификата ещё не начался."),
                                QMessageBox::Ok);
        return nullptr;
    }
    // What the machine already knows is always checked, without a download or a connection: a revoked key may be in
    // other hands now.
    if (engine->isRevokedByStoredList(engine->getPersonalCert())) {
        confirmCertWarning(revokedRefusal(tr("Сертификат был отозван.")), nullptr);
        return nullptr;
    }
    if (!certCheck)
        return engine;

    const bool online = networkstate::interfaceUp();
    QString warning;

    QString issuerLabel;
    QString qualifiedReport;
    const bool notQualified = !engine->checkQualified(cert.get(), &issuerLabel, &qualifiedReport);
    if (notQualified)
        warning += tr("<p>Ваш сертификат не является квалифицированным.</p>");

    const QString ogrn = issuerAttribute(engine, cert.get(), OgrnOid);
    const QString inn = issuerAttribute(engine, cert.get(), InnOid);
    AccreditationVerdict verdict;
    if (online && !ogrn.isEmpty() && !inn.isEmpty() && lookUpAccreditation(ogrn, inn, &verdict)
        && !(verdict.byOgrn && verdict.byInn)) {
        QStringList nameParts = checkedLabel.split(QLatin1Char(' '));
        nameParts.removeFirst();
        const QString organization = issuerAttribute(engine, cert.get(), OrganizationOid);
        warning += tr("<p>Удостоверяющий центр \"%1\", выпустивший сертификат \"%2\",</p><font color=\"red\">не "
                      "входит в список аккредитованных Минкомсвязи России.</font>")
                       .arg(organization.toHtmlEscaped(), nameParts.join(QLatin1Char(' ')).toHtmlEscaped());
    }

    QString chainReport;
    ChainProblem problem = ChainProblem::None;
    const bool chainProblems = engine->checkCertChain(engine->getPersonalCert(), &chainReport, &problem);
    // A revoked certificate signs nothing: there is no root to offer for it.
    const bool revoked = chainProblems && problem == ChainProblem::Revoked;
    if (chainProblems) {
        CertContextHandle root(engine->downloadRootCert(engine->getPersonalCert(), problem));
        if (root) {
            QMessageBox box(QMessageBox::Question, tr("Нимбо фарлон"), rootQuestion(engine, root.get()),
                            QMessageBox::Ok | QMessageBox::Cancel);
            box.setTextFormat(Qt::PlainText);
            if (DialogSeam::exec(&box) == QMessageBox::Ok) {
                engine->installRootCert(root.release());
                setSettings();
            }
        } else {
            warning += tr("<p>Ваш личный сертификат содержит ошибки:</p><p>%1</p>")
                           .arg(chainReport.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("</p><p>")));
        }
    }

    if (notQualified) {
        warning += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                       .arg(services::certReplaceUrl().toHtmlEscaped(), tr("Заменить сертификат на квалифицированный"));
    }

    if (revoked) {
        confirmCertWarning(revokedRefusal(QString()) + warning, nullptr);
        return nullptr;
    }
    if (!warning.isEmpty()) {
        bool checkEachTime = certCheck;
        if (!confirmCertWarning(warning, &checkEachTime))
            return nullptr;
        certCheck = checkEachTime;
        emit updateCertCheck();
    }

    if (!online) {
        emit log(Message(tr("Не удалось выполнить онлайн проверку личного сертификата, так как нет доступа в "
                            "интернет."),
                         1));
    }
    return engine;
}

bool CryptoUI::tokenCertRevoked(PKCS11* token, const QString& label)
{
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    const QByteArray der = token->namedCertificate(label.toStdWString());
    if (!engine || der.isEmpty())
        return false;
    const CertContextHandle cert(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size())));
    if (!cert || !engine->isRevokedByStoredList(cert.get()))
        return false;
    confirmCertWarning(revokedRefusal(tr("Сертификат был отозван.")), nullptr);
    if (m_inRequest)
        m_requestCertRefused = true;
    return true;
}

bool CryptoUI::lookUpAccreditation(const QString& ogrn, const QString& inn, AccreditationVerdict* verdict)
{
    const QString key = ogrn + QLatin1Char('|') + inn;
    auto cached = accreditationCache.constFind(key);
    if (cached == accreditationCache.constEnd()) {
        const QString base = services::webServiceBase();
        const auto ask = [this, &base](const char* path, const QString& value) {
            const QString address = base + QLatin1String(path) + QString::fromLatin1(QUrl::toPercentEncoding(value));
            return loader.httpGetBlocking(QNetworkRequest(QUrl(address, QUrl::TolerantMode)));
        };
        const QByteArray byOgrn = ask("/api/accreditation/OGRN/", ogrn);
        const QByteArray byInn = ask("/api/accreditation/INN/", inn);
        if (byOgrn.isEmpty() || byInn.isEmpty())
            return false;
        cached =
            accreditationCache.insert(key, AccreditationVerdict{QVariant(byOgrn).toBool(), QVariant(byInn).toBool()});
    }
    *verdict = cached.value();
    return true;
}

bool CryptoUI::confirmCertWarning(const QString& warning, bool* checkEachTime)
{
    CertWarningDialog dialog(warning, checkEachTime != nullptr, checkEachTime && *checkEachTime, this);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted || !checkEachTime)
        return false;
    *checkEachTime = dialog.checkEachTime();
    return true;
}
