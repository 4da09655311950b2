// The options of the signing, encryption and decryption workers, read from the page before their first question.
#pragma once

#include <QString>
#include <QStringList>

// "Подписать вручную".
struct SignRequest
{
    // The token of the chosen certificate (0 for a provider certificate) and the certificate's name.
    int tokenKey;
    QString container;
    bool toCloud;
    // The extension of the outputs, and whether the user chose to type it.
    QString extension;
    bool extensionTyped;
    bool detached;
    bool addSignTime;
    QString comment;
    bool base64;
    bool withHeaders;
    // The sources go once their outputs are kept (never for a detached signature).
    bool deleteSources;
    bool oneArchive;
};

// Encryption for the recipients chosen in the encryption list.
struct EncryptRequest
{
    bool toCloud;
    // The ids of the recipients selected in the encryption list.
    QStringList recipients;
    // The extension of the outputs, and whether the user chose to type it.
    QString extension;
    bool extensionTyped;
    bool base64;
    bool withHeaders;
    // The sources go once their outputs are kept.
    bool removeSources;
    bool oneArchive;
};

// Decryption into a chosen folder.
struct DecryptRequest
{
    // What the decrypted files hold is verified, and the content of a signature kept beside it.
    bool checkSignatures;
    bool keepSignedContent;
};

// The UFSSP package: attached signatures, optionally zipped and encrypted for the recipients checked in the UFSSP list.
struct UfsspRequest
{
    bool toCloud;
    bool encrypt;
    // The ids of the recipients checked in the UFSSP list (only when encrypting).
    QStringList recipients;
    // The outputs go beside their sources (always when they go to the cloud), else into a chosen folder.
    bool besideSources;
    bool removeSources;
    QString comment;
    // The signatures zipped one by one, or into one archive (only when encrypting).
    bool zip;
    bool oneZip;
};
