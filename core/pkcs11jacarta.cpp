// JaCarta: module loading, PKCS#7 signing, certificate information and display names.
#include "pkcs11jacarta.h"

#include <QByteArray>
#include <QString>

PKCS11jacarta::~PKCS11jacarta()
{
    unload();
}

// The module path comes from the JacartaModule setting. The standard list and the JC list must
// both load. The three extension calls are then copied into m_extensions, which the common signing
// and information-text code calls.
CK_RV PKCS11jacarta::load()
{
    JC_FUNCTION_LIST_PTR extensions = nullptr;
    if (!loadModule(settingValue(ModuleSetting), "C_GetFunctionList not found in module\n")
        || !takeFunctionList("JC_GetFunctionList", &extensions, "JC_GetFunctionList not found in module\n",
                             "JC_GetFunctionList failed"))
        return CKR_FUNCTION_FAILED;
    m_extensions = {extensions->JC_PKCS7_Sign, extensions->JC_GetCertificateInfo, extensions->JC_FreeBuffer};
    return CKR_OK;
}

// Each backslash becomes '%' and the text is then percent-decoded as UTF-8. For example, "CN=\41"
// becomes "CN=%41", then the byte 0x41, giving "CN=A".
std::wstring PKCS11jacarta::decodeInfoText(const char* text, CK_ULONG length)
{
    QString escaped = QString::fromUtf8(text, static_cast<int>(length));
    escaped.replace(QLatin1Char('\\'), QLatin1Char('%'));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(escaped.toUtf8())).toStdWString();
}

std::wstring PKCS11jacarta::decodedInfoText(const char* text, CK_ULONG length) const
{
    return decodeInfoText(text, length);
}

// For "O=X\nCN=Test\nC=Y" this returns "CN=Test". Text with no line break after the CN keeps
// everything to the end, and text without "CN=" gives empty.
std::wstring PKCS11jacarta::lineCnPart(const std::wstring& infoText)
{
    const size_t start = infoText.find(L"CN=");
    if (start == std::wstring::npos)
        return std::wstring();
    const size_t end = infoText.find(L'\n', start);
    return infoText.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// The slot is not used; only the running number goes into the prefix, for example "1. Jacarta | ".
std::wstring PKCS11jacarta::slotPrefix(int number, CK_SLOT_ID)
{
    return std::to_wstring(number) + L". Jacarta | ";
}

std::wstring PKCS11jacarta::cnPart(const std::wstring& infoText) const
{
    return lineCnPart(infoText);
}
