/*
 * Keeps the program's settings in an SQLite file in the settings folder. When that file does not
 * exist yet, the seed database compiled into the program is copied there first. The constructor
 * opens the connection once, and every load and save then runs on it. Each settings group is a
 * single row with id 1: loaders select it and fill the given struct field by field in column
 * order, and savers write it back with INSERT OR REPLACE through saveRow(). Recipient certificates
 * are separate rows with their own ids. Failures are only logged through qCritical, so a struct
 * that could not be loaded keeps its earlier values.
 */
#include "leveldb.h"

#include "appsettings.h"
#include "outputfile.h"
#include "receivercertificate.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Registers the seed database compiled into the program (needed once the resource sits in a static library).
static void registerSeedResource()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, which this file-scope function allows.
    Q_INIT_RESOURCE(initdb);
}

LevelDB::LevelDB(QObject* parent) : QObject(parent)
{
    open();
}

// The handle is dropped before removeDatabase(), which expects no QSqlDatabase object to refer to
// the connection any more.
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
    // The database lives in the absolute folder of the file that openAppSettings() names.
    return QFileInfo(openAppSettings()->fileName()).absolutePath();
}

void LevelDB::open()
{
    const QString folder = settingsFolder();
    const QString path = folder + QStringLiteral("/workDB.sqlite");
    // The seed is copied only when the file is missing; an existing file is used as it is.
    if (!QFile::exists(path)) {
        registerSeedResource();
        QFile seed(QStringLiteral(":/initDB.sqlite"));
        // A failure here is logged, and the connection below is still opened; the loads and saves
        // then log their own errors.
        if (!seed.open(QIODevice::ReadOnly)) {
            logSqlError(QStringLiteral("Ошибка открытия стартовой базы"));
        } else {
            // On a first start nothing may have created the settings folder yet.
            QDir().mkpath(folder);
            // Written aside and renamed into place, so a failed copy never leaves a damaged database behind.
            QString reason;
            if (!writeOutputFile(path, seed.readAll(), &reason))
                logSqlError(QStringLiteral("Ошибка открытия рабочей базы: %1").arg(reason));
        }
    }
    // The connection is named after the path, and the destructor removes it by that name. The
    // result of open() is not checked here, because the loads and saveRow() check db.isOpen()
    // themselves.
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
    db.setDatabaseName(path);
    db.open();
}

// The text goes to qCritical as UTF-8 through a "%s" format, so a percent sign in it is printed as
// it is.
void LevelDB::logSqlError(const QString& text)
{
    qCritical("%s", text.toUtf8().constData());
}

bool LevelDB::isOpenLogged()
{
    if (db.isOpen())
        return true;
    logSqlError(QStringLiteral("Ошибка открытия БД."));
    return false;
}

// False covers both a failed query and a query that found no row, such as a missing id 1 row; both
// log the same text.
bool LevelDB::selectRow(QSqlQuery& query, const QString& sql, const QString& failure)
{
    if (query.exec(sql) && query.next())
        return true;
    logSqlError(failure);
    return false;
}

// Each key is bound by its Latin-1 name, colon included, to the matching placeholder in the SQL. A
// prepare() failure shows up as exec() returning false.
bool LevelDB::execPrepared(QSqlQuery& query, const QString& sql, Bindings values)
{
    query.prepare(sql);
    for (const auto& [name, value] : values)
        query.bindValue(QString::fromLatin1(name), value);
    return query.exec();
}

// Runs no query at all when the database is not open; isOpenLogged() has already logged that.
void LevelDB::saveRow(const QString& sql, Bindings values, const QString& failure)
{
    if (!isOpenLogged())
        return;
    QSqlQuery query(db);
    if (!execPrepared(query, sql, values))
        logSqlError(failure);
}

// Unlike saveRow(), logs the driver's own error text and runs without the isOpenLogged() check.
void LevelDB::writeCertificate(const QString& sql, Bindings values)
{
    QSqlQuery query(db);
    if (!execPrepared(query, sql, values))
        logSqlError(QStringLiteral("SQL error: ") + query.lastError().text());
}

void LevelDB::loadAddinSettings(AddinSettings* settings)
{
    const QString failure = QStringLiteral("Не удалось загрузить AddinSettings.");
    if (!isOpenLogged()) {
        logSqlError(failure);
        return;
    }
    QSqlQuery query(db);
    if (!selectRow(query,
                   QStringLiteral("SELECT path, autoCheck, trayOn, CleanHistory FROM AddinSettings WHERE id = 1;"),
                   failure))
        return;
    // An empty or vanished working folder (the seed holds none) means the user's home folder.
    const QString path = query.value(0).toString();
    settings->path = path.isEmpty() || !QDir(path).exists() ? QDir::home() : QDir(path);
    // One column serves two fields: 0 loads as autoCheckOn false, and any other value turns it on
    // and is kept. For example, 15 loads as on with autoCheck 15. saveAddinSettings() writes 0
    // whenever it is off.
    const int autoCheck = query.value(1).toInt();
    settings->autoCheckOn = autoCheck != 0;
    settings->autoCheck = autoCheck;
    settings->trayOn = query.value(2).toInt();
    settings->CleanHistory = query.value(3).toInt();
}

void LevelDB::loadCryptSettings(CryptSettings* settings)
{
    if (!isOpenLogged())
        return;
    QSqlQuery query(db);
    // When the crypt row is missing, the two paths keep their values, but the certificates below
    // are still read with the same query object.
    if (selectRow(query,
                  QStringLiteral("SELECT certificateFilePath, ownKeyContainerPath FROM CryptSettings WHERE id = 1;"),
                  QStringLiteral("Запрос на загрузку CryptSettings не прошёл."))) {
        settings->certificateFilePath = query.value(0).toString();
        settings->ownKeyContainerPath = query.value(1).toString();
    }
    if (!query.exec(QStringLiteral("SELECT id,name,type,issuer,serialNumber,receiverId,date,org FROM Certificates;"))) {
        logSqlError(QStringLiteral("Запрос на загрузку Certificates не прошёл."));
        return;
    }
    // Each row becomes a new ReceiverCertificate appended to the list. The list is not cleared
    // first, so certificates already in it stay.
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
    if (!isOpenLogged())
        return;
    QSqlQuery query(db);
    if (!selectRow(query,
                   QStringLiteral(
                       "SELECT mainWindowGeometry, mainWindowState, mainSplitState FROM WindowSettings WHERE id = 1;"),
                   QStringLiteral("Запрос на загрузку WindowSettings не прошёл.")))
        return;
    // The three columns come back as raw bytes, just as the save wrote them.
    settings->mainWindowGeometry = query.value(0).toByteArray();
    settings->mainWindowState = query.value(1).toByteArray();
    settings->mainSplitState = query.value(2).toByteArray();
}

void LevelDB::loadMailSettings(MailSettings* settings)
{
    if (!isOpenLogged())
        return;
    QSqlQuery query(db);
    if (!selectRow(query,
                   QStringLiteral("SELECT email, emailSOS, password, portPOP3, portSMTP, serverPOP3, serverSMTP, "
                                  "userName FROM MailSettings WHERE id = 1;"),
                   QStringLiteral("Запрос на загрузку MailSettings не прошёл.")))
        return;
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
    if (!isOpenLogged())
        return;
    QSqlQuery query(db);
    if (!selectRow(query,
                   QStringLiteral(
                       "SELECT document, documentDate, documentFrom, documentFromCode, documentNumber,firstName, inn, "
                       "lastName, midName, organization, organizationINN,organizationRegion, region, role FROM "
                       "UserSettings WHERE id = 1;"),
                   QStringLiteral("Запрос на загрузку UserSettings не прошёл.")))
        return;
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
    // The two regions are read as integers; every other column except the date is read as text.
    settings->organizationRegion = query.value(11).toInt();
    settings->region = query.value(12).toInt();
    settings->role = query.value(13).toString();
}

// The id is always 1, so a save replaces the single row that the loaders select.
void LevelDB::saveAddinSettings(AddinSettings* settings)
{
    // The folder is stored as QDir::path(), which loadAddinSettings() turns back into a QDir.
    saveRow(QStringLiteral("INSERT OR REPLACE INTO AddinSettings ('id', 'path', 'autoCheck', 'trayOn' , "
                           "'CleanHistory') VALUES (:id, :path, :check, :tray, :history);"),
            {{":id", 1},
             {":path", settings->path.path()},
             {":check", settings->autoCheckOn ? settings->autoCheck : 0},
             {":tray", settings->trayOn},
             {":history", settings->CleanHistory}},
            QStringLiteral("Не удалось выгрузить AddinSettings."));
}

void LevelDB::saveCryptSettings(CryptSettings* settings)
{
    saveRow(QStringLiteral("INSERT OR REPLACE INTO CryptSettings ('id', 'certificateFilePath', "
                           "'ownKeyContainerPath') VALUES (:id, :certificateFilePath, :ownKeyContainerPath);"),
            {{":id", 1},
             {":certificateFilePath", settings->certificateFilePath},
             {":ownKeyContainerPath", settings->ownKeyContainerPath}},
            QStringLiteral("Запрос на сохранение CryptSettings не прошёл."));
}

void LevelDB::saveWindowSettings(WindowSettings* settings)
{
    saveRow(QStringLiteral("INSERT OR REPLACE INTO WindowSettings ('id', 'mainWindowGeometry', "
                           "'mainWindowState', 'mainSplitState') VALUES (:id, :mwg, :mws, :mss);"),
            {{":id", 1},
             {":mwg", settings->mainWindowGeometry},
             {":mws", settings->mainWindowState},
             {":mss", settings->mainSplitState}},
            QStringLiteral("Запрос на сохранение WindowSettings не прошёл."));
}

void LevelDB::saveMailSettings(MailSettings* settings)
{
    saveRow(QStringLiteral(
                "INSERT OR REPLACE INTO MailSettings ('id', 'email', 'emailSOS', 'password', 'portPOP3', 'portSMTP', "
                "'serverPOP3', 'serverSMTP', 'userName') VALUES (:id, :email, :emailSOS, :password, :portPOP3, "
                ":portSMTP, :serverPOP3, :serverSMTP, :userName);"),
            {{":id", 1},
             {":email", settings->email},
             {":emailSOS", settings->emailSOS},
             {":password", settings->password},
             {":portPOP3", settings->portPOP3},
             {":portSMTP", settings->portSMTP},
             {":serverPOP3", settings->serverPOP3},
             {":serverSMTP", settings->serverSMTP},
             {":userName", settings->userName}},
            QStringLiteral("Запрос на сохранение MailSettings не прошёл."));
}

// The date is bound as the struct's date value, which loadUserSettings() reads back with toDate().
void LevelDB::saveUserSettings(UserSettings* settings)
{
    saveRow(QStringLiteral(
                "INSERT OR REPLACE INTO UserSettings ('id', 'document', 'documentDate', 'documentFrom', "
                "'documentFromCode', 'documentNumber', 'firstName', 'inn', 'lastName', 'midName', 'organization', "
                "'organizationINN', 'organizationRegion', 'region', 'role') VALUES (:id, :document, :documentDate, "
                ":documentFrom, :documentFromCode, :documentNumber, :firstName, :inn, :lastName, :midName, "
                ":organization, :organizationINN, :organizationRegion, :region, :role);"),
            {{":id", 1},
             {":document", settings->document},
             {":documentDate", settings->documentDate},
             {":documentFrom", settings->documentFrom},
             {":documentFromCode", settings->documentFromCode},
             {":documentNumber", settings->documentNumber},
             {":firstName", settings->firstName},
             {":inn", settings->inn},
             {":lastName", settings->lastName},
             {":midName", settings->midName},
             {":organization", settings->organization},
             {":organizationINN", settings->organizationINN},
             {":organizationRegion", settings->organizationRegion},
             {":region", settings->region},
             {":role", settings->role}},
            QStringLiteral("Запрос на сохранение UserSettings не прошёл."));
}

// The id comes from the certificate itself; the database does not assign one here.
void LevelDB::insertCertificate(ReceiverCertificate* certificate)
{
    writeCertificate(QStringLiteral("INSERT INTO Certificates ('id','name','type','issuer','serialNumber','receiverId',"
                                    "'date','org') VALUES (:id, :name, :type, :issuer, :serial, :receiver, :date, "
                                    ":org);"),
                     {{":id", certificate->id},
                      {":name", certificate->name},
                      {":type", certificate->type},
                      {":issuer", certificate->issuer},
                      {":serial", certificate->serialNumber},
                      {":receiver", certificate->receiverId},
                      {":date", certificate->date},
                      {":org", certificate->org}});
}

// A certificate whose id matches no row changes nothing and logs nothing, because an UPDATE that
// matches no rows still succeeds.
void LevelDB::updateCertificate(ReceiverCertificate* certificate)
{
    // The row's type stays as it was inserted.
    writeCertificate(QStringLiteral("UPDATE Certificates SET name=:name, issuer=:issuer, serialNumber=:serial, "
                                    "receiverId=:receiver, date=:date, org=:org WHERE id=:id;"),
                     {{":id", certificate->id},
                      {":name", certificate->name},
                      {":issuer", certificate->issuer},
                      {":serial", certificate->serialNumber},
                      {":receiver", certificate->receiverId},
                      {":date", certificate->date},
                      {":org", certificate->org}});
}

void LevelDB::deleteCertificate(int id)
{
    // Checks that the connection is valid as well as open before any query is built on it.
    if (!db.isValid() || !db.isOpen()) {
        logSqlError(QStringLiteral("Ошибка открытия БД."));
        return;
    }
    QSqlQuery query(db);
    // The id is an int formatted by QString::number, so only digits and a sign reach the SQL.
    // Deleting an id that does not exist succeeds quietly.
    if (!query.exec(QStringLiteral("DELETE FROM Certificates WHERE id=") + QString::number(id) + QStringLiteral(";")))
        logSqlError(QStringLiteral("SQL error: ") + query.lastError().text());
}
