// The desktop program's settings database "workDB.sqlite" beside the INI settings, created from the built-in seed.
#pragma once

#include <QObject>
#include <QSqlDatabase>

class ReceiverCertificate;
struct AddinSettings;
struct CryptSettings;
struct MailSettings;
struct UserSettings;
struct WindowSettings;

class LevelDB : public QObject
{
    Q_OBJECT

public:
    explicit LevelDB(QObject* parent = nullptr);
    ~LevelDB() override;

    void open();

    void loadAddinSettings(AddinSettings* settings);
    void loadCryptSettings(CryptSettings* settings);
    void loadWindowSettings(WindowSettings* settings);
    void loadMailSettings(MailSettings* settings);
    void loadUserSettings(UserSettings* settings);

    void saveAddinSettings(AddinSettings* settings);
    void saveCryptSettings(CryptSettings* settings);
    void saveWindowSettings(WindowSettings* settings);
    void saveMailSettings(MailSettings* settings);
    void saveUserSettings(UserSettings* settings);

    void insertCertificate(ReceiverCertificate* certificate);
    void updateCertificate(ReceiverCertificate* certificate);
    void deleteCertificate(int id);

    void logSqlError(const QString& text);

    // The folder of the user's INI settings file, where the database, the log and the certificate names live.
    static QString settingsFolder();

private:
    QSqlDatabase db;
};
