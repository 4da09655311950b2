// JaCarta tokens through the maker's PKCS#11 module and its extension list.
#pragma once

#include "pkcs11common.h"

class PKCS11jacarta : public PKCS11common
{
public:
    // Module file: the setting JacartaModule (appsettings.h).
    static constexpr Setting ModuleSetting = Setting::JacartaModule;

    ~PKCS11jacarta() override;

    CK_RV load() override;
    CK_RV gostExchangeTest(CK_SLOT_ID slot, PCCERT_CONTEXT peerCert, void* reserved1, void* reserved2) override;

    // The certificate information text as the module returns it: UTF-8 with "\XX" escapes of UTF-8 bytes.
    static std::wstring decodeInfoText(const char* text, CK_ULONG length);
    // From the first "CN=" of an information text up to the line end.
    static std::wstring lineCnPart(const std::wstring& infoText);

protected:
    std::wstring slotPrefix(int number, CK_SLOT_ID slot) override;
    std::wstring cnPart(const std::wstring& infoText) const override;
    std::wstring decodedInfoText(const char* text, CK_ULONG length) const override;
};
