// Rutoken: module loading, PKCS#7 signing, certificate information and display names.
#include "pkcs11rutoken.h"

#include <QString>
#include <QStringList>

#include <cstring>

const QString PKCS11rutoken::ModuleIniKey = QStringLiteral("Tokens/RutokenModule");

PKCS11rutoken::~PKCS11rutoken()
{
    unload();
}

CK_RV PKCS11rutoken::load()
{
    if (!openModule(modulePath(DefaultModule, ModuleEnvVar, ModuleIniKey)))
        return CKR_FUNCTION_FAILED;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(moduleSymbol("C_GetFunctionList"));
    if (!getFunctionList) {
        qCritical("GetProcAddress C_GetFunctionList failed");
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
    auto getExtended =
        reinterpret_cast<CK_C_EX_GetFunctionListExtended>(moduleSymbol("C_EX_GetFunctionListExtended"));
    if (!getExtended) {
        qCritical("GetProcAddress C_EX_GetFunctionListExtended failed");
        return CKR_FUNCTION_FAILED;
    }
    if (getExtended(&m_pFunctionListEx) != CKR_OK || !m_pFunctionListEx) {
        m_pFunctionListEx = nullptr;
        qCritical("m_pFunctionListEx init failed");
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

void PKCS11rutoken::releaseExtensions()
{
    m_pFunctionListEx = nullptr;
}

CK_RV PKCS11rutoken::pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char> &output,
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
    rv = checked(session, m_pFunctionListEx->C_EX_PKCS7Sign(
                              session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(), location->cert,
                              &signature, &length, 0, nullptr, 0, detached ? PKCS7_DETACHED_SIGNATURE : 0));
    if (rv != CKR_OK) {
        qCritical("C_EX_PKCS7Sign failed");
        return rv;
    }
    output.assign(signature, signature + length);
    m_pFunctionListEx->C_EX_FreeBuffer(signature);
    return CKR_OK;
}

std::wstring PKCS11rutoken::certificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    if (!m_pFunctionListEx) {
        qCritical("m_pFunctionListEx = 0");
        return std::wstring();
    }
    CK_CHAR_PTR text = nullptr;
    CK_ULONG length = 0;
    const CK_RV rv = checked(session, m_pFunctionListEx->C_EX_GetCertificateInfoText(session, cert, &text, &length));
    if (rv != CKR_OK) {
        qCritical("C_EX_GetCertificateInfoText failed");
        return std::wstring();
    }
    const char *utf8 = reinterpret_cast<const char *>(text);
    const std::wstring result = QString::fromUtf8(utf8, static_cast<int>(qstrnlen(utf8, length))).toStdWString();
    m_pFunctionListEx->C_EX_FreeBuffer(text);
    return result;
}

CK_RV PKCS11rutoken::getTokenInfoExtended(CK_SLOT_ID slot, TOKEN_INFO_EXTENDED *info)
{
    if (!m_pFunctionListEx) {
        qCritical("m_pFunctionListEx = 0");
        return CKR_FUNCTION_FAILED;
    }
    std::memset(info, 0, sizeof *info);
    info->ulSizeofThisStructure = TOKEN_INFO_EXTENDED_SIZE;
    const CK_RV rv = m_pFunctionListEx->C_EX_GetTokenInfoExtended(slot, info);
    if (rv == CKR_OK)
        return CKR_OK;
    if (rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT)
        dropSlot(slot);
    qCritical("C_EX_GetTokenInfoExtended failed");
    return CKR_FUNCTION_FAILED;
}

std::wstring PKCS11rutoken::modelName(const TOKEN_INFO_EXTENDED &info)
{
    if (info.ulTokenClass == TOKEN_CLASS_ECP)
        return L"Rutoken ECP";
    if (info.ulTokenType == TOKEN_TYPE_RUTOKEN_LITE)
        return L"Rutoken Lite";
    if (info.ulTokenType == TOKEN_TYPE_RUTOKEN_S)
        return L"Rutoken(S)";
    return std::wstring();
}

std::wstring PKCS11rutoken::subjectCnPart(const std::wstring &infoText)
{
    const QStringList lines = QString::fromStdWString(infoText).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String("Subject:")))
            continue;
        for (const QString &piece : line.split(QLatin1Char(',')))
            if (piece.contains(QLatin1String("CN=")))
                return piece.toStdWString();
        return std::wstring();
    }
    return std::wstring();
}

std::wstring PKCS11rutoken::slotPrefix(int number, CK_SLOT_ID slot)
{
    TOKEN_INFO_EXTENDED info;
    const std::wstring model = getTokenInfoExtended(slot, &info) == CKR_OK ? modelName(info) : std::wstring();
    return std::to_wstring(number) + L". " + model + L" #" + std::to_wstring(slot) + L" | ";
}

std::wstring PKCS11rutoken::cnPart(const std::wstring &infoText) const
{
    return subjectCnPart(infoText);
}

std::wstring PKCS11rutoken::infoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    return certificateInfoText(session, cert);
}

CK_RV PKCS11rutoken::gostExchangeTest(CK_SLOT_ID, PCCERT_CONTEXT, void *, void *)
{
    return CKR_OK;
}
