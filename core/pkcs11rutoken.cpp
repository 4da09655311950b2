// Rutoken: module loading, PKCS#7 signing, certificate information and display names.
#include "pkcs11rutoken.h"

#include <QString>
#include <QStringList>

#include <cstring>

// Unloading here releases the module however the object is destroyed.
PKCS11rutoken::~PKCS11rutoken()
{
    unload();
}

// Both the base function list and the extended one are needed: a failure of either makes the whole
// load fail.
CK_RV PKCS11rutoken::load()
{
    if (!loadModule(settingValue(ModuleSetting), "GetProcAddress C_GetFunctionList failed")
        || !takeFunctionList("C_EX_GetFunctionListExtended", &m_pFunctionListEx,
                             "GetProcAddress C_EX_GetFunctionListExtended failed", "m_pFunctionListEx init failed"))
        return CKR_FUNCTION_FAILED;
    // Copies three entry points from the extended list, so that list must already be taken.
    m_extensions = {m_pFunctionListEx->C_EX_PKCS7Sign, m_pFunctionListEx->C_EX_GetCertificateInfoText,
                    m_pFunctionListEx->C_EX_FreeBuffer};
    return CKR_OK;
}

void PKCS11rutoken::releaseExtensions()
{
    m_pFunctionListEx = nullptr;
}

// qstrnlen stops at the first NUL within length, so a terminator counted in length is not decoded.
std::wstring PKCS11rutoken::decodedInfoText(const char* text, CK_ULONG length) const
{
    return QString::fromUtf8(text, static_cast<int>(qstrnlen(text, length))).toStdWString();
}

CK_RV PKCS11rutoken::getTokenInfoExtended(CK_SLOT_ID slot, TOKEN_INFO_EXTENDED* info)
{
    if (!m_pFunctionListEx) {
        qCritical("m_pFunctionListEx = 0");
        return CKR_FUNCTION_FAILED;
    }
    // Zeroed and sized before the call: any field the module does not fill reads as zero.
    std::memset(info, 0, sizeof *info);
    info->ulSizeofThisStructure = TOKEN_INFO_EXTENDED_SIZE;
    const CK_RV rv = m_pFunctionListEx->C_EX_GetTokenInfoExtended(slot, info);
    if (rv == CKR_OK)
        return CKR_OK;
    // A removed or absent token is handed to dropSlot; every failure code reaches the caller as
    // CKR_FUNCTION_FAILED.
    if (rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT)
        dropSlot(slot);
    qCritical("C_EX_GetTokenInfoExtended failed");
    return CKR_FUNCTION_FAILED;
}

std::wstring PKCS11rutoken::modelName(const TOKEN_INFO_EXTENDED& info)
{
    // The class is checked before the type, so an ECP-class token is named ECP whatever its type
    // code.
    if (info.ulTokenClass == TOKEN_CLASS_ECP)
        return L"Rutoken ECP";
    if (info.ulTokenType == TOKEN_TYPE_RUTOKEN_LITE)
        return L"Rutoken Lite";
    if (info.ulTokenType == TOKEN_TYPE_RUTOKEN_S)
        return L"Rutoken(S)";
    return std::wstring();
}

std::wstring PKCS11rutoken::subjectCnPart(const std::wstring& infoText)
{
    const QStringList lines = QString::fromStdWString(infoText).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Only the first line holding "Subject:" is searched; its pieces keep their spaces:
        // "Subject: C=RU, CN=Ivan" gives " CN=Ivan", and "Subject: CN=Ivan, O=X" gives "Subject:
        // CN=Ivan".
        if (!line.contains(QLatin1String("Subject:")))
            continue;
        for (const QString& piece : line.split(QLatin1Char(',')))
            if (piece.contains(QLatin1String("CN=")))
                return piece.toStdWString();
        return std::wstring();
    }
    return std::wstring();
}

std::wstring PKCS11rutoken::slotPrefix(int number, CK_SLOT_ID slot)
{
    TOKEN_INFO_EXTENDED info;
    // A failed lookup leaves the model empty: number 2, slot 1 gives "2.  #1 | ", while an ECP
    // token gives "2. Rutoken ECP #1 | ".
    const std::wstring model = getTokenInfoExtended(slot, &info) == CKR_OK ? modelName(info) : std::wstring();
    return std::to_wstring(number) + L". " + model + L" #" + std::to_wstring(slot) + L" | ";
}

std::wstring PKCS11rutoken::cnPart(const std::wstring& infoText) const
{
    return subjectCnPart(infoText);
}

CK_RV PKCS11rutoken::gostExchangeTest(CK_SLOT_ID, PCCERT_CONTEXT, void*, void*)
{
    return CKR_OK;
}
