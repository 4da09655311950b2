/*
 * Checks the trust chain of a certificate, or of a recipient's AddressBook certificate, and turns
 * the chain's error bits into report lines for the user. checkCertChain builds the chain and makes
 * sure the direct issuer's revocation list in the CA store is current. When it is not, it
 * downloads a list, stores it and builds the chain again. It then records the error bits, the
 * problem class and any revocation date and reason in ChainFindings. The narrower overloads call
 * it and keep only the problem, or nothing, while isRevokedByStoredList builds a chain once from
 * the stores as they stand. The chain checks return true when they put something in the report.
 */
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"
#include "networkstate.h"

#include <QObject>

namespace {

// The end certificate's direct issuer in the chain (the end certificate itself when the chain stops there).
PCCERT_CONTEXT directIssuer(PCCERT_CHAIN_CONTEXT chain)
{
    // rgpChain[0] is the simple chain that starts at the end certificate, whose element 0 is that
    // certificate, so element 1 is its issuer whenever the chain has at least two elements.
    const PCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
    return simple->rgpElement[simple->cElement > 1 ? 1 : 0]->pCertContext;
}

// The CRL names the issuer and is signed with its key.
bool issuedBy(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer)
{
    // The name comparison runs first, so the signature is verified only for a list that names the
    // issuer; both must pass.
    return CertCompareCertificateName(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, &issuer->pCertInfo->Subject)
           && CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                                const_cast<CRL_CONTEXT*>(crl), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                const_cast<CERT_CONTEXT*>(issuer), 0, nullptr);
}

// The revocation date and reason that the list naming a revoked end certificate gives for it.
void readRevocationEntry(PCCERT_CHAIN_CONTEXT chain, CryptPluginImpl::ChainFindings* findings)
{
    // Element 0 is the end certificate; without revocation info, list info or entry, the findings
    // keep their defaults (null date, reason -1).
    const PCERT_REVOCATION_INFO info = chain->rgpChain[0]->rgpElement[0]->pRevocationInfo;
    const PCRL_ENTRY entry = info && info->pCrlInfo ? info->pCrlInfo->pCrlEntry : nullptr;
    if (!entry)
        return;
    findings->revokedAt = msgutil::fileTimeUtc(entry->RevocationDate);
    // The reason is an optional entry extension: revocationReason changes only when the extension
    // is there and decodes, so a list without reasons leaves -1.
    const PCERT_EXTENSION reason = CertFindExtension(szOID_CRL_REASON_CODE, entry->cExtension, entry->rgExtension);
    int code = -1;
    DWORD size = sizeof code;
    if (reason
        && CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_REASON_CODE, reason->Value.pbData, reason->Value.cbData, 0,
                             &code, &size))
        findings->revocationReason = code;
}

}  // namespace

bool CryptPluginImpl::checkTheirCertChain(ReceiverCertificate* receiver, QString* report)
{
    // The problem class is filled and dropped; only the report and the result reach the caller.
    ChainProblem problem = ChainProblem::None;
    return checkTheirCertChain(receiver, report, &problem);
}

bool CryptPluginImpl::checkTheirCertChain(ReceiverCertificate* receiver, QString* report, ChainProblem* problem)
{
    *problem = ChainProblem::Other;
    if (!m_addressBookStore) {
        *report = QObject::tr("Не удалось открыть хранилище сертификатов.");
        // True means a line was put in the report, as with checkCertChain.
        return true;
    }
    // findTheirCert returns a new reference, so the handle frees it after the check.
    const CertContextHandle cert(findTheirCert(receiver));
    if (!cert) {
        *report = QObject::tr("Сертификат %1 не найден в хранилище сертификатов.").arg(receiver->name);
        return true;
    }
    return checkCertChain(cert.get(), report, problem);
}

bool CryptPluginImpl::isRevokedByStoredList(PCCERT_CONTEXT cert)
{
    // Unlike checkCertChain, nothing is downloaded or added here, so the verdict rests on the
    // lists already in the stores; a chain that cannot be built counts as not revoked.
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!msgutil::buildChain(cert, &chain))
        return false;
    const bool revoked = chainProblemOf(chain->TrustStatus.dwErrorStatus) == ChainProblem::Revoked;
    CertFreeCertificateChain(chain);
    return revoked;
}

bool CryptPluginImpl::checkCertChain(PCCERT_CONTEXT cert, QString* report)
{
    ChainFindings findings;
    return checkCertChain(cert, report, &findings);
}

bool CryptPluginImpl::checkCertChain(PCCERT_CONTEXT cert, QString* report, ChainProblem* problem)
{
    // Only the problem class is passed on; the trust bits and revocation details are dropped.
    ChainFindings findings;
    const bool result = checkCertChain(cert, report, &findings);
    *problem = findings.problem;
    return result;
}

bool CryptPluginImpl::checkCertChain(PCCERT_CONTEXT cert, QString* report, ChainFindings* findings)
{
    // Both outputs are reset first, so nothing from an earlier call survives an early exit.
    report->clear();
    *findings = ChainFindings();
    // Every chain build failure ends here: the thread's last error is logged and true is returned
    // with problem Other.
    auto chainFailed = [report, findings]() {
        qCritical("The chain could not be created. Last error = 0x%X", GetLastError());
        *report = QObject::tr("Не удалось построить цепочку сертификатов");
        findings->problem = ChainProblem::Other;
        return true;
    };
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!msgutil::buildChain(cert, &chain))
        return chainFailed();

    // A current revocation list of the direct issuer in the CA store, else one downloaded for the next build.
    StoreHandle caStore(CertOpenSystemStoreW(0, u"CA"));
    PCCERT_CONTEXT issuer = directIssuer(chain);
    // CertGetCRLFromStore clears this flag only for a list that passes the time check; a flag
    // still set after the call, also when the CA store could not be opened and the call is
    // skipped, leads to the download branch.
    DWORD flags = CERT_STORE_TIME_VALIDITY_FLAG;
    PCCRL_CONTEXT crl = caStore ? CertGetCRLFromStore(caStore.get(), issuer, nullptr, &flags) : nullptr;
    if (flags & CERT_STORE_TIME_VALIDITY_FLAG) {
        // The stale list is released before crl is reused for the downloaded one.
        CertFreeCRLContext(crl);
        crl = downloadCrl(cert);
        bool added = false;
        if (crl) {
            // A downloaded list is stored only when it names the direct issuer and is signed with
            // its key; any other list is logged and left out of the CA store.
            if (issuedBy(crl, issuer))
                added = CertAddCRLContextToStore(caStore.get(), crl, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            else
                qWarning("The downloaded revocation list is not signed by the certificate's issuer");
        }
        // Built again only when the stores changed: otherwise the same stores give the same chain.
        if (added) {
            CertFreeCertificateChain(chain);
            chain = nullptr;
        }
        // chain is null only after a successful add, so the rebuild happens only then and sees the
        // new list; otherwise the first chain is kept.
        if (!chain && !msgutil::buildChain(cert, &chain)) {
            CertFreeCRLContext(crl);
            caStore.reset();
            return chainFailed();
        }
    }
    caStore.reset();
    CertFreeCRLContext(crl);

    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    // Self-signed is an info bit, not an error bit, so it is read from the end element separately
    // and passed to chainProblemOf.
    const bool selfSigned = chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;
    findings->trustErrors = errors;
    findings->problem = chainProblemOf(errors, selfSigned);
    if (errors & CERT_TRUST_IS_REVOKED)
        readRevocationEntry(chain, findings);
    // result turns true with the first line added. Lines follow the fixed order of the checks
    // below, not the bit order: NOT_TIME_VALID with UNTRUSTED_ROOT gives the expiry line, then the
    // root line, and true.
    bool result = false;
    auto add = [&](const QString& line) {
        report->append(line);
        result = true;
    };
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        add(QObject::tr("Один из сертификатов в цепочке сертификатов просрочен.") + QStringLiteral(" \n"));
    if (errors & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
        add(QObject::tr("Не удалось выполнить проверку по списку отозванных сертификатов.") + QStringLiteral(" \n"));
        // The hint about internet access is added only when the connectivity probe fails.
        if (!networkstate::probeConnects(nullptr)) {
            add(QObject::tr("Данная проверка требует наличие доступа к сети интернет, проверьте подключение.")
                + QLatin1Char('\n'));
        }
    }
    if (errors & CERT_TRUST_IS_REVOKED)
        add(QObject::tr("Сертификат был отозван.") + QStringLiteral(" \n"));
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        add(QObject::tr("Подпись одного из сертификатов в цепочке сертификатов не верна.") + QStringLiteral(" \n"));
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        add(QObject::tr("Сертификат или цепочка сертификатов не пригодны для использования.") + QStringLiteral(" \n"));
    if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT)
        add(QObject::tr("Корневой сертификат не установлен в доверенное хранилище корневых сертификатов.")
            + QLatin1Char('\n'));
    if (errors & CERT_TRUST_IS_CYCLIC)
        add(QObject::tr("Один из сертификатов в цепочке является самоподписанным и не заверен не одним "
                        "удостоверяющим центром, подписан самим его субъектом.")
            + QStringLiteral(" \n"));
    if (errors & CERT_TRUST_IS_PARTIAL_CHAIN)
        add(QObject::tr("Цепочка сертификатов не полная.") + QStringLiteral(" \n"));
    // A self-signed end certificate always yields its line and true, even when the chain has no
    // error bits.
    if (selfSigned) {
        add(QObject::tr("Сертификат является самоподписанным.") + QStringLiteral(" \n"));
        CertFreeCertificateChain(chain);
        return true;
    }
    CertFreeCertificateChain(chain);
    return result;
}
