#include "leveldb.h"

#include "receivercertificate.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Registers the seed database compiled into the program (needed once the resource sits in a static library).
static void registerSeedResource()
{
    Q_INIT_RESOURCE(initdb);
}

LevelDB::LevelDB(QObject* parent) : QObject(parent)
{
    open();
}

LevelDB::~LevelDB()
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

QString LevelDB::settingsFolder()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("FarlonTechnology"),
                             QStringLiteral("FarlonClient"));
    return QFileInfo(settings.fileName()).absolutePath();
}

void LevelDB::open()
{
    const QString folder = settingsFolder();
    const QString path = folder + QStringLiteral("/workDB.sqlite");
    if (!QFile::exists(path)) {
        registerSeedResource();
        QFile seed(QStringLiteral(":/initDB.sqlite"));
        if (!seed.open(QIODevice::ReadOnly)) {
            logSqlError(QStringLiteral("Ошибка открытия стартовой базы"));
        } else {
            // On a first start nothing may have created the settings folder yet.
            QDir().mkpath(folder);
            // Written aside and renamed into place, so a failed copy never leaves a damaged database behind.
            QSaveFile work(path);
            if (!work.open(QIODevice::WriteOnly)) {
                logSqlError(QStringLiteral("Ошибка открытия рабочей базы"));
            } else {
                work.write(seed.readAll());
                if (!work.commit())
                    logSqlError(QStringLiteral("Ошибка открытия рабочей базы"));
            }
        }
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
    db.setDatabaseName(path);
    db.open();
}

void LevelDB::logSqlError(const QString& text)
{
    qCritical("%s", text.toUtf8().constData());
}

void LevelDB::loadAddinSettings(AddinSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        logSqlError(QStringLiteral("Не удалось загрузить AddinSettings."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT path, autoCheck, trayOn, CleanHistory FROM AddinSettings WHERE id = 1;"))
        || !query.next()) {
        logSqlError(QStringLiteral("Не удалось загрузить AddinSettings."));
        return;
    }
    // An empty or vanished working folder (the seed holds none) means the user's home folder.
    const QString path = query.value(0).toString();
    settings->path = path.isEmpty() || !QDir(path).exists() ? QDir::home() : QDir(path);
    const int autoCheck = query.value(1).toInt();
    settings->autoCheckOn = autoCheck != 0;
    settings->autoCheck = autoCheck;
    settings->trayOn = query.value(2).toInt();
    settings->CleanHistory = query.value(3).toInt();
}

void LevelDB::loadCryptSettings(CryptSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT certificateFilePath, ownKeyContainerPath FROM CryptSettings WHERE id = 1;"))
        || !query.next()) {
        logSqlError(QStringLiteral("Запрос на загрузку CryptSettings не прошёл."));
    } else {
        settings->certificateFilePath = query.value(0).toString();
        settings->ownKeyContainerPath = query.value(1).toString();
    }
    if (!query.exec(QStringLiteral("SELECT id,name,type,issuer,serialNumber,receiverId,date,org FROM Certificates;"))) {
        logSqlError(QStringLiteral("Запрос на загрузку Certificates не прошёл."));
        return;
    }
    while (query.next()) {
        auto* certificate = new ReceiverCertificate;
        certificate->id = query.value(0).toInt();
        certificate->name = query.value(1).toString();
        certificate->type = query.value(2).toInt();
        certificate->issuer = query.value(3).toByteArray();
        certificate->serialNumber = query.value(4).toByteArray();
        certificate->receiverId = query.value(5).toString();
        certificate->date = query.value(6).toDate();
        certificate->org = query.value(7).toString();
        settings->certificates.append(certificate);
    }
}

void LevelDB::loadWindowSettings(WindowSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT mainWindowGeometry, mainWindowState, mainSplitState FROM WindowSettings WHERE id = 1;"))
        || !query.next()) {
        logSqlError(QStringLiteral("Запрос на загрузку WindowSettings не прошёл."));
        return;
    }
    settings->mainWindowGeometry = query.value(0).toByteArray();
    settings->mainWindowState = query.value(1).toByteArray();
    settings->mainSplitState = query.value(2).toByteArray();
}

void LevelDB::loadMailSettings(MailSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT email, emailSOS, password, portPOP3, portSMTP, serverPOP3, serverSMTP, "
                                   "userName FROM MailSettings WHERE id = 1;"))
        || !query.next()) {
        logSqlError(QStringLiteral("Запрос на загрузку MailSettings не прошёл."));
        return;
    }
    settings->email = query.value(0).toString();
    settings->emailSOS = query.value(1).toString();
    settings->password = query.value(2).toString();
    settings->portPOP3 = query.value(3).toInt();
    settings->portSMTP = query.value(4).toInt();
    settings->serverPOP3 = query.value(5).toString();
    settings->serverSMTP = query.value(6).toString();
    settings->userName = query.value(7).toString();
}

void LevelDB::loadUserSettings(UserSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT document, documentDate, documentFrom, documentFromCode, documentNumber,firstName, inn, "
            "lastName, midName, organization, organizationINN,organizationRegion, region, role FROM UserSettings "
            "WHERE id = 1;"))
        || !query.next()) {
        logSqlError(QStringLiteral("Запрос на загрузку UserSettings не прошёл."));
        return;
    }
    settings->document = query.value(0).toString();
    settings->documentDate = query.value(1).toDate();
    settings->documentFrom = query.value(2).toString();
    settings->documentFromCode = query.value(3).toString();
    settings->documentNumber = query.value(4).toString();
    settings->firstName = query.value(5).toString();
    settings->inn = query.value(6).toString();
    settings->lastName = query.value(7).toString();
    settings->midName = query.value(8).toString();
    settings->organization = query.value(9).toString();
    settings->organizationINN = query.value(10).toString();
    settings->organizationRegion = query.value(11).toInt();
    settings->region = query.value(12).toInt();
    settings->role = query.value(13).toString();
}

void LevelDB::saveAddinSettings(AddinSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO AddinSettings ('id', 'path', 'autoCheck', 'trayOn' , "
                                 "'CleanHistory') VALUES (:id, :path, :check, :tray, :history);"));
    query.bindValue(QStringLiteral(":id"), 1);
    query.bindValue(QStringLiteral(":path"), settings->path.path());
    query.bindValue(QStringLiteral(":check"), settings->autoCheckOn ? settings->autoCheck : 0);
    query.bindValue(QStringLiteral(":tray"), settings->trayOn);
    query.bindValue(QStringLiteral(":history"), settings->CleanHistory);
    if (!query.exec())
        logSqlError(QStringLiteral("Не удалось выгрузить AddinSettings."));
}

void LevelDB::saveCryptSettings(CryptSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO CryptSettings ('id', 'certificateFilePath', "
                                 "'ownKeyContainerPath') VALUES (:id, :certificateFilePath, :ownKeyContainerPath);"));
    query.bindValue(QStringLiteral(":id"), 1);
    query.bindValue(QStringLiteral(":certificateFilePath"), settings->certificateFilePath);
    query.bindValue(QStringLiteral(":ownKeyContainerPath"), settings->ownKeyContainerPath);
    if (!query.exec())
        logSqlError(QStringLiteral("Запрос на сохранение CryptSettings не прошёл."));
}

void LevelDB::saveWindowSettings(WindowSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO WindowSettings ('id', 'mainWindowGeometry', "
                                 "'mainWindowState', 'mainSplitState') VALUES (:id, :mwg, :mws, :mss);"));
    query.bindValue(QStringLiteral(":id"), 1);
    query.bindValue(QStringLiteral(":mwg"), settings->mainWindowGeometry);
    query.bindValue(QStringLiteral(":mws"), settings->mainWindowState);
    query.bindValue(QStringLiteral(":mss"), settings->mainSplitState);
    if (!query.exec())
        logSqlError(QStringLiteral("Запрос на сохранение WindowSettings не прошёл."));
}

void LevelDB::saveMailSettings(MailSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO MailSettings ('id', 'email', 'emailSOS', 'password', 'portPOP3', 'portSMTP', "
        "'serverPOP3', 'serverSMTP', 'userName') VALUES (:id, :email, :emailSOS, :password, :portPOP3, :portSMTP, "
        ":serverPOP3, :serverSMTP, :userName);"));
    query.bindValue(QStringLiteral(":id"), 1);
    query.bindValue(QStringLiteral(":email"), settings->email);
    query.bindValue(QStringLiteral(":emailSOS"), settings->emailSOS);
    query.bindValue(QStringLiteral(":password"), settings->password);
    query.bindValue(QStringLiteral(":portPOP3"), settings->portPOP3);
    query.bindValue(QStringLiteral(":portSMTP"), settings->portSMTP);
    query.bindValue(QStringLiteral(":serverPOP3"), settings->serverPOP3);
    query.bindValue(QStringLiteral(":serverSMTP"), settings->serverSMTP);
    query.bindValue(QStringLiteral(":userName"), settings->userName);
    if (!query.exec())
        logSqlError(QStringLiteral("Запрос на сохранение MailSettings не прошёл."));
}

void LevelDB::saveUserSettings(UserSettings* settings)
{
    if (!db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO UserSettings ('id', 'document', 'documentDate', 'documentFrom', 'documentFromCode', "
        "'documentNumber', 'firstName', 'inn', 'lastName', 'midName', 'organization', 'organizationINN', "
        "'organizationRegion', 'region', 'role') VALUES (:id, :document, :documentDate, :documentFrom, "
        ":documentFromCode, :documentNumber, :firstName, :inn, :lastName, :midName, :organization, "
        ":organizationINN, :organizationRegion, :region, :role);"));
    query.bindValue(QStringLiteral(":id"), 1);
    query.bindValue(QStringLiteral(":document"), settings->document);
    query.bindValue(QStringLiteral(":documentDate"), settings->documentDate);
    query.bindValue(QStringLiteral(":documentFrom"), settings->documentFrom);
    query.bindValue(QStringLiteral(":documentFromCode"), settings->documentFromCode);
    query.bindValue(QStringLiteral(":documentNumber"), settings->documentNumber);
    query.bindValue(QStringLiteral(":firstName"), settings->firstName);
    query.bindValue(QStringLiteral(":inn"), settings->inn);
    query.bindValue(QStringLiteral(":lastName"), settings->lastName);
    query.bindValue(QStringLiteral(":midName"), settings->midName);
    query.bindValue(QStringLiteral(":organization"), settings->organization);
    query.bindValue(QStringLiteral(":organizationINN"), settings->organizationINN);
    query.bindValue(QStringLiteral(":organizationRegion"), settings->organizationRegion);
    query.bindValue(QStringLiteral(":region"), settings->region);
    query.bindValue(QStringLiteral(":role"), settings->role);
    if (!query.exec())
        logSqlError(QStringLiteral("Запрос на сохранение UserSettings не прошёл."));
}

void LevelDB::insertCertificate(ReceiverCertificate* certificate)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO Certificates ('id','name','type','issuer','serialNumber','receiverId',"
                                 "'date','org') VALUES (:id, :name, :type, :issuer, :serial, :receiver, :date, :org);"));
    query.bindValue(QStringLiteral(":id"), certificate->id);
    query.bindValue(QStringLiteral(":name"), certificate->name);
    query.bindValue(QStringLiteral(":type"), certificate->type);
    query.bindValue(QStringLiteral(":issuer"), certificate->issuer);
    query.bindValue(QStringLiteral(":serial"), certificate->serialNumber);
    query.bindValue(QStringLiteral(":receiver"), certificate->receiverId);
    query.bindValue(QStringLiteral(":date"), certificate->date);
    query.bindValue(QStringLiteral(":org"), certificate->org);
    if (!query.exec())
        logSqlError(QStringLiteral("SQL error: ") + query.lastError().text());
}

void LevelDB::updateCertificate(ReceiverCertificate* certificate)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE Certificates SET name=:name, issuer=:issuer, serialNumber=:serial, "
                                 "receiverId=:receiver, date=:date, org=:org WHERE id=:id;"));
    query.bindValue(QStringLiteral(":id"), certificate->id);
    query.bindValue(QStringLiteral(":name"), certificate->name);
    query.bindValue(QStringLiteral(":issuer"), certificate->issuer);
    query.bindValue(QStringLiteral(":serial"), certificate->serialNumber);
    query.bindValue(QStringLiteral(":receiver"), certificate->receiverId);
    query.bindValue(QStringLiteral(":date"), certificate->date);
    query.bindValue(QStringLiteral(":org"), certificate->org);
    if (!query.exec())
        logSqlError(QStringLiteral("SQL error: ") + query.lastError().text());
}

void LevelDB::deleteCertificate(int id)
{
    if (!db.isValid() || !db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("DELETE FROM Certificates WHERE id=") + QString::number(id) + QStringLiteral(";")))
        logSqlError(QStringLiteral("SQL error: ") + query.lastError().text());
}
