// How a question names the certificate it is about, so the user knows what is to be trusted or deleted.
#pragma once

#include <wincrypt.h>

#include <QString>

class CryptPlugin;
class ReceiverCertificate;

// Two lines: the label with the certificate's subject, then its SHA-1 fingerprint.
QString certificateLines(CryptPlugin* engine, PCCERT_CONTEXT cert, const QString& label);
// One line for a stored recipient certificate: its name, to whom it was issued and until when it is valid.
QString recipientLine(const ReceiverCertificate& record);
