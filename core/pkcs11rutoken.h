// Rutoken tokens through the maker's PKCS#11 module and its extension list.
#pragma once

#include "pkcs11common.h"

class PKCS11rutoken : public PKCS11common
{
public:
    // Module file: the setting RutokenModule (appsettings.h).
    static constexpr Setting ModuleSetting = Setting::RutokenModule;

    ~PKCS11rutoken() override;

    CK_RV load() override;
    CK_RV gostExchangeTest(CK_SLOT_ID slot, PCCERT_CONTEXT peerCert, void* reserved1, void* reserved2) override;

    CK_RV getTokenInfoExtended(CK_SLOT_ID slot, TOKEN_INFO_EXTENDED* info);

    // Model name for the type and class codes of the extended token information; empty when none matches.
    static std::wstring modelName(const TOKEN_INFO_EXTENDED& info);
    // The CN piece of the "Subject:" line of a certificate information text.
    static std::wstring subjectCnPart(const std::wstring& infoText);

protected:
    std::wstring slotPrefix(int number, CK_SLOT_ID slot) override;
    std::wstring cnPart(const std::wstring& infoText) const override;
    std::wstring decodedInfoText(const char* text, CK_ULONG length) const override;
    void releaseExtensions() override;

private:
    CK_FUNCTION_LIST_EXTENDED_PTR m_pFunctionListEx = nullptr;
};
