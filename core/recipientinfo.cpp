/*
 * Gives recipient CERT_INFO copies their own heap bytes for serial number, issuer and subject, and
 * frees them again with delete[].
 */
#include "recipientinfo.h"

#include <cstring>

namespace {

void copyBlob(CRYPT_DATA_BLOB* blob)
{
    // An empty or null blob becomes {0, nullptr}, so releasing it deletes nothing.
    if (!blob->cbData || !blob->pbData) {
        *blob = CRYPT_DATA_BLOB{0, nullptr};
        return;
    }
    BYTE* copy = new BYTE[blob->cbData];
    std::memcpy(copy, blob->pbData, blob->cbData);
    blob->pbData = copy;
}

}  // namespace

CERT_INFO copyRecipientInfo(const CERT_INFO& source)
{
    CERT_INFO info = {};
    info.dwVersion = source.dwVersion;
    info.NotBefore = source.NotBefore;
    info.NotAfter = source.NotAfter;
    info.SerialNumber = source.SerialNumber;
    info.Issuer = source.Issuer;
    info.Subject = source.Subject;
    copyBlob(&info.SerialNumber);
    copyBlob(&info.Issuer);
    copyBlob(&info.Subject);
    return info;
}

void releaseRecipientInfos(QList<CERT_INFO>* list)
{
    for (CERT_INFO& info : *list) {
        delete[] info.SerialNumber.pbData;
        delete[] info.Issuer.pbData;
        delete[] info.Subject.pbData;
    }
    list->clear();
}
