// The desktop program's settings database "workDB.sqlite" beside the INI settings, created from the built-in seed.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QVariant>

#include <initializer_list>
#include <utility>

class QSqlQuery;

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
    // Names each statement placeholder with the value bound to it.
    using Bindings = std::initializer_list<std::pair<const char*, QVariant>>;

    // False, with "Ошибка открытия БД." logged, when the connection is not open.
    bool isOpenLogged();
    // Runs the SELECT and moves to its first row; logs the failure text when it fails or returns nothing.
    bool selectRow(QSqlQuery& query, const QString& sql, const QString& failure);
    static bool execPrepared(QSqlQuery& query, const QString& sql, Bindings values);
    // A settings row write: checks the connection, runs the statement, logs the failure text when it fails.
    void saveRow(const QString& sql, Bindings values, const QString& failure);
    // A certificate row write: no connection check, the driver's error text logged when it fails.
    void writeCertificate(const QString& sql, Bindings values);

    QSqlDatabase db;
};
