// The dialog shown while the page is built on a machine without any personal certificate.
#include "cryptoui.h"

#include "appsettings.h"
#include "dialogseam.h"
#include "nocertificatedialog.h"

void CryptoUI::showNoCertificateDialog()
{
    NoCertificateDialog dialog(settingValue(Setting::BuyCertificateUrl), this);
    connect(&dialog, &NoCertificateDialog::selfSignedAsked, this, &CryptoUI::createSelfSignedCert);
    DialogSeam::exec(&dialog);
}
