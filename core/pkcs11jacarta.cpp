// JaCarta: module loading, PKCS#7 signing, certificate information and display names.
#include "pkcs11jacarta.h"

#include <QByteArray>
#include <QString>

const QString PKCS11jacarta::ModuleIniKey = QStringLiteral("Tokens/JacartaModule");

PKCS11jacarta::~PKCS11jacarta()
{
    unload();
}

CK_RV PKCS11jacarta::load()
{
    if (!openModule(modulePath(DefaultModule, ModuleEnvVar, ModuleIniKey)))
        return CKR_FUNCTION_FAILED;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(moduleSymbol("C_GetFunctionList"));
    if (!getFunctionList) {
        qCritical("C_GetFunctionList not found in module\n");
        return CKR_FUNCTION_FAILED;
    }
    if (getFunctionList(&m_pFunctionList) != CKR_OK || !m_pFunctionList) {
        m_pFunctionList = nullptr;
        qCritical("C_GetFunctionList failed");
        return CKR_FUNCTION_FAILED;
    }
    if (m_pFunctionList->C_Initialize(nullptr) != CKR_OK) {
        qCritical("m_pFunctionList->C_Initialize failed");
        return CKR_FUNCTION_FAILED;
    }
    auto getExtended = reinterpret_cast<JC_C_GetFunctionList>(moduleSymbol("JC_GetFunctionList"));
    if (!getExtended) {
        qCritical("JC_GetFunctionList not found in module\n");
        return CKR_FUNCTION_FAILED;
    }
    if (getExtended(&m_pFunctionListEx) != CKR_OK || !m_pFunctionListEx) {
        m_pFunctionListEx = nullptr;
        qCritical("JC_GetFunctionList failed");
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

void PKCS11jacarta::releaseExtensions()
{
    m_pFunctionListEx = nullptr;
}

CK_RV PKCS11jacarta::pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char> &output,
                               bool detached)
{
    if (!m_pFunctionListEx) {
        qCritical("m_pFunctionListEx = 0");
        return CKR_FUNCTION_FAILED;
    }
    const CertLocation *location = certLocation(certName);
    if (!location) {
        qCritical("Cert not found");
        return CKR_FUNCTION_FAILED;
    }
    CK_RV rv = ensureSession(location->slot);
    if (rv != CKR_OK)
        return rv;
    const CK_SESSION_HANDLE session = m_sessions[location->slot];
    CK_BYTE_PTR signature = nullptr;
    CK_ULONG length = 0;
    rv = checked(session, m_pFunctionListEx->JC_PKCS7_Sign(
                              session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(), location->cert,
                              &signature, &length, 0, nullptr, 0, detached ? PKCS7_DETACHED_SIGNATURE : 0));
    if (rv != CKR_OK) {
        qCritical("C_EX_PKCS7Sign failed");
        return rv;
    }
    output.assign(signature, signature + length);
    m_pFunctionListEx->JC_FreeBuffer(signature);
    return CKR_OK;
}

std::wstring PKCS11jacarta::decodeInfoText(const char *text, CK_ULONG length)
{
    QString escaped = QString::fromUtf8(text, static_cast<int>(length));
    escaped.replace(QLatin1Char('\\'), QLatin1Char('%'));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(escaped.toUtf8())).toStdWString();
}

std::wstring PKCS11jacarta::certificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    if (!m_pFunctionListEx) {
        qCritical("m_pFunctionListEx = 0");
        return std::wstring();
    }
    CK_CHAR_PTR text = nullptr;
    CK_ULONG length = 0;
    const CK_RV rv = checked(session, m_pFunctionListEx->JC_GetCertificateInfo(session, cert, &text, &length));
    if (rv != CKR_OK) {
        qCritical("C_EX_GetCertificateInfoText failed");
        return std::wstring();
    }
    const std::wstring result = decodeInfoText(reinterpret_cast<const char *>(text), length);
    m_pFunctionListEx->JC_FreeBuffer(text);
    return result;
}

std::wstring PKCS11jacarta::lineCnPart(const std::wstring &infoText)
{
    const size_t start = infoText.find(L"CN=");
    if (start == std::wstring::npos)
        return std::wstring();
    const size_t end = infoText.find(L'\n', start);
    return infoText.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

std::wstring PKCS11jacarta::slotPrefix(int number, CK_SLOT_ID)
{
    return std::to_wstring(number) + L". Jacarta | ";
}

std::wstring PKCS11jacarta::cnPart(const std::wstring &infoText) const
{
    return lineCnPart(infoText);
}

std::wstring PKCS11jacarta::infoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    return certificateInfoText(session, cert);
}
