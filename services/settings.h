// The desktop program's settings records, loaded from the settings database and saved on request.
#pragma once

#include "message.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QList>
#include <QObject>
#include <QString>

class LevelDB;
class ReceiverCertificate;

struct AddinSettings
{
    // Bit 0: minimising hides the window to the tray; bit 1: closing does.
    int trayOn = 0;
    bool autoCheckOn = false;
    int autoCheck = 0;
    // The last working folder.
    QDir path;
    int CleanHistory = 0;
};

struct CryptSettings
{
    QString certificateFilePath;
    QString ownKeyContainerPath;
    // The recipient certificates; owned by Settings.
    QList<ReceiverCertificate*> certificates;
};

struct MailSettings
{
    QString email;
    QString emailSOS;
    QString password;
    int portPOP3 = 0;
    int portSMTP = 0;
    QString serverPOP3;
    QString serverSMTP;
    QString userName;
};

struct UserSettings
{
    QString document;
    QDate documentDate;
    QString documentFrom;
    QString documentFromCode;
    QString documentNumber;
    QString firstName;
    QString inn;
    QString lastName;
    QString midName;
    QString organization;
    QString organizationINN;
    int organizationRegion = 0;
    int region = 0;
    QString role;
};

struct WindowSettings
{
    QByteArray mainWindowGeometry;
    QByteArray mainWindowState;
    QByteArray mainSplitState;
};

// Bits of the argument of Settings::save.
enum SaveFlag
{
    SaveCrypt = 1,
    SaveMail = 2,
    SaveUser = 4,
    SaveWindow = 8,
    SaveAddin = 0x10
};

class Settings : public QObject
{
    Q_OBJECT

public:
    Settings(LevelDB* db, QObject* parent = nullptr);
    ~Settings() override;

    // Takes ownership of the filled record and stores it.
    void addCertificate(ReceiverCertificate* certificate);
    void updateCertificate(ReceiverCertificate* certificate);
    // Unmaps the first record with the id from the engine, deletes it and its row; nothing happens when there is none.
    void removeCertificate(int id);
    // Writes the records chosen by the SaveFlag bits.
    void save(int flags);

    LevelDB* db;
    AddinSettings addinSettings;
    CryptSettings cryptSettings;
    MailSettings mailSettings;
    UserSettings userSettings;
    WindowSettings windowSettings;

signals:
    void log(Message message);
};
