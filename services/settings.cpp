/*
 * Holds the program's settings records in memory. The constructor fills the crypt, window and
 * addin records from the database and hands each stored recipient certificate to the crypt plugin
 * when one is loaded. Certificate records are owned here: added ones join the list and get a row,
 * and removed ones are taken off the plugin before they are freed.
 */
#include "settings.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "leveldb.h"
#include "receivercertificate.h"

Settings::Settings(LevelDB* db, QObject* parent) : QObject(parent), db(db)
{
    db->loadCryptSettings(&cryptSettings);
    db->loadWindowSettings(&windowSettings);
    db->loadAddinSettings(&addinSettings);
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin()) {
        for (ReceiverCertificate* certificate : qAsConst(cryptSettings.certificates))
            plugin->addTheirCert(certificate);
    }
}

namespace {

// The engine's map keys records by address: a record leaves it before it is freed.
void deleteRecord(ReceiverCertificate* certificate)
{
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin())
        plugin->forgetTheirCert(certificate);
    delete certificate;
}

}  // namespace

// Each owned record is taken off the plugin, then freed.
Settings::~Settings()
{
    for (ReceiverCertificate* certificate : qAsConst(cryptSettings.certificates))
        deleteRecord(certificate);
}

void Settings::addCertificate(ReceiverCertificate* certificate)
{
    cryptSettings.certificates.append(certificate);
    db->insertCertificate(certificate);
}

void Settings::updateCertificate(ReceiverCertificate* certificate)
{
    db->updateCertificate(certificate);
}

void Settings::removeCertificate(int id)
{
    // Only the first match is removed, and the loop returns at once, so the indices shifted by
    // takeAt are never walked.
    for (int i = 0; i < cryptSettings.certificates.size(); ++i) {
        if (cryptSettings.certificates.at(i)->id == id) {
            deleteRecord(cryptSettings.certificates.takeAt(i));
            // The id was passed by value, so the row can be deleted after the record is freed.
            db->deleteCertificate(id);
            return;
        }
    }
}

// For example, save(SaveCrypt | SaveWindow), which is 9, writes only the crypt and window records.
void Settings::save(int flags)
{
    if (flags & SaveCrypt)
        db->saveCryptSettings(&cryptSettings);
    if (flags & SaveMail)
        db->saveMailSettings(&mailSettings);
    if (flags & SaveUser)
        db->saveUserSettings(&userSettings);
    if (flags & SaveWindow)
        db->saveWindowSettings(&windowSettings);
    if (flags & SaveAddin)
        db->saveAddinSettings(&addinSettings);
}
