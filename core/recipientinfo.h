// The recipient CERT_INFO elements that CryptPlugin::decrypt appends own copies of the bytes their SerialNumber,
// Issuer and Subject point to; the owner of the list releases them with this function.
#pragma once

#include <wincrypt.h>

#include <QList>

// A CERT_INFO for a list element: scalar fields of the source and copies of its serial number, issuer and subject;
// every other pointer field is cleared (it would outlive the certificate it points into).
CERT_INFO copyRecipientInfo(const CERT_INFO& source);

// Frees the copied bytes of every element and clears the list.
void releaseRecipientInfos(QList<CERT_INFO>* list);
