-- Seed of the desktop program's settings database (workDB.sqlite). Built into initDB.sqlite with the sqlite3
-- command at build time and compiled into the program; the program never creates or alters a table itself.
PRAGMA page_size = 1024;
PRAGMA encoding = 'UTF-8';

BEGIN TRANSACTION;

CREATE TABLE "AddinSettings" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "path" TEXT, "autoCheck" NUMERIC,
    "trayOn" NUMERIC, "CleanHistory" NUMERIC DEFAULT (0));
CREATE TABLE "CryptSettings" ("id" INTEGER PRIMARY KEY, "certificateFilePath" TEXT, "date" TEXT,
    "ownKeyContainerPath" TEXT);
CREATE TABLE "Certificates" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "name" TEXT, "type" NUMERIC, "issuer" BLOB,
    "serialNumber" BLOB, "receiverId" TEXT, "date" TEXT, "org" TEXT);
CREATE TABLE "WindowSettings" ("id" INTEGER PRIMARY KEY, "mainSplitState" BLOB, "mainWindowGeometry" BLOB,
    "mainWindowState" BLOB, "certPath" TEXT, "filesPath" TEXT);
CREATE TABLE "MailSettings" ("id" INTEGER PRIMARY KEY, "email" TEXT, "emailSOS" TEXT, "password" TEXT,
    "portPOP3" NUMERIC, "portSMTP" NUMERIC, "serverPOP3" TEXT, "serverSMTP" TEXT, "userName" TEXT);
CREATE TABLE "UserSettings" ("id" INTEGER PRIMARY KEY, "document" TEXT, "documentDate" TEXT, "documentFrom" TEXT,
    "documentFromCode" TEXT, "documentNumber" TEXT, "firstName" TEXT, "inn" TEXT, "lastName" TEXT, "midName" TEXT,
    "organization" TEXT, "organizationINN" TEXT,
    "organizationRegion" NUMERIC REFERENCES "Region" ("id") ON DELETE SET NULL ON UPDATE CASCADE,
    "region" NUMERIC REFERENCES "Region" ("id") ON DELETE SET NULL ON UPDATE CASCADE, "role" TEXT);
CREATE TABLE "Region" ("id" INTEGER PRIMARY KEY, "region" TEXT);
CREATE TABLE "Packages" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "uuid" TEXT, "name" TEXT, "data" BLOB);
CREATE TABLE "Filters" ("name" TEXT PRIMARY KEY, "filter" TEXT);
CREATE TABLE "PatchVersion" ("version" INTEGER, "result" INTEGER, "date" DATE);

-- The working folder starts empty: the program then works in the user's home folder.
INSERT INTO "AddinSettings" ("id", "path", "autoCheck", "trayOn", "CleanHistory") VALUES (1, '', 0, 0, 0);
INSERT INTO "PatchVersion" ("version", "result", "date") VALUES (1, 1, '2012-05-03');
-- The mail account row exists but holds no account: nothing reads it.
INSERT INTO "MailSettings" ("id") VALUES (1);

INSERT INTO "Region" ("id", "region") VALUES (1, 'Республика Адыгея (Адыгея)');
INSERT INTO "Region" ("id", "region") VALUES (2, 'Республика Башкортостан');
INSERT INTO "Region" ("id", "region") VALUES (3, 'Республика Бурятия');
INSERT INTO "Region" ("id", "region") VALUES (4, 'Республика Алтай');
INSERT INTO "Region" ("id", "region") VALUES (5, 'Республика Дагестан');
INSERT INTO "Region" ("id", "region") VALUES (6, 'Республика Ингушетия');
INSERT INTO "Region" ("id", "region") VALUES (7, 'Кабардино-Балкарская Республика');
INSERT INTO "Region" ("id", "region") VALUES (8, 'Республика Калмыкия');
INSERT INTO "Region" ("id", "region") VALUES (9, 'Карачаево-Черкесская Республика');
INSERT INTO "Region" ("id", "region") VALUES (10, 'Республика Карелия');
INSERT INTO "Region" ("id", "region") VALUES (11, 'Республика Коми');
INSERT INTO "Region" ("id", "region") VALUES (12, 'Республика Марий Эл');
INSERT INTO "Region" ("id", "region") VALUES (13, 'Республика Мордовия');
INSERT INTO "Region" ("id", "region") VALUES (14, 'Республика Саха (Якутия)');
INSERT INTO "Region" ("id", "region") VALUES (15, 'Республика Северная Осетия - Алания');
INSERT INTO "Region" ("id", "region") VALUES (16, 'Республика Татарстан (Татарстан)');
INSERT INTO "Region" ("id", "region") VALUES (17, 'Республика Тыва');
INSERT INTO "Region" ("id", "region") VALUES (18, 'Удмуртская Республика');
INSERT INTO "Region" ("id", "region") VALUES (19, 'Республика Хакасия');
INSERT INTO "Region" ("id", "region") VALUES (20, 'Чеченская Республика');
INSERT INTO "Region" ("id", "region") VALUES (21, 'Чувашская Республика - Чувашия');
INSERT INTO "Region" ("id", "region") VALUES (22, 'Алтайский край');
INSERT INTO "Region" ("id", "region") VALUES (23, 'Краснодарский край');
INSERT INTO "Region" ("id", "region") VALUES (24, 'Красноярский край');
INSERT INTO "Region" ("id", "region") VALUES (25, 'Приморский край');
INSERT INTO "Region" ("id", "region") VALUES (26, 'Ставропольский край');
INSERT INTO "Region" ("id", "region") VALUES (27, 'Хабаровский край');
INSERT INTO "Region" ("id", "region") VALUES (28, 'Амурская область');
INSERT INTO "Region" ("id", "region") VALUES (29, 'Архангельская область');
INSERT INTO "Region" ("id", "region") VALUES (30, 'Астраханская область');
INSERT INTO "Region" ("id", "region") VALUES (31, 'Белгородская область');
INSERT INTO "Region" ("id", "region") VALUES (32, 'Брянская область');
INSERT INTO "Region" ("id", "region") VALUES (33, 'Владимирская область');
INSERT INTO "Region" ("id", "region") VALUES (34, 'Волгоградская область');
INSERT INTO "Region" ("id", "region") VALUES (35, 'Вологодская область');
INSERT INTO "Region" ("id", "region") VALUES (36, 'Воронежская область');
INSERT INTO "Region" ("id", "region") VALUES (37, 'Ивановская область');
INSERT INTO "Region" ("id", "region") VALUES (38, 'Иркутская область');
INSERT INTO "Region" ("id", "region") VALUES (39, 'Калининградская область');
INSERT INTO "Region" ("id", "region") VALUES (40, 'Калужская область');
INSERT INTO "Region" ("id", "region") VALUES (41, 'Камчатский край');
INSERT INTO "Region" ("id", "region") VALUES (42, 'Кемеровская область');
INSERT INTO "Region" ("id", "region") VALUES (43, 'Кировская область');
INSERT INTO "Region" ("id", "region") VALUES (44, 'Костромская область');
INSERT INTO "Region" ("id", "region") VALUES (45, 'Курганская область');
INSERT INTO "Region" ("id", "region") VALUES (46, 'Курская область');
INSERT INTO "Region" ("id", "region") VALUES (47, 'Ленинградская область');
INSERT INTO "Region" ("id", "region") VALUES (48, 'Липецкая область');
INSERT INTO "Region" ("id", "region") VALUES (49, 'Магаданская область');
INSERT INTO "Region" ("id", "region") VALUES (50, 'Московская область');
INSERT INTO "Region" ("id", "region") VALUES (51, 'Мурманская область');
INSERT INTO "Region" ("id", "region") VALUES (52, 'Нижегородская область');
INSERT INTO "Region" ("id", "region") VALUES (53, 'Новгородская область');
INSERT INTO "Region" ("id", "region") VALUES (54, 'Новосибирская область');
INSERT INTO "Region" ("id", "region") VALUES (55, 'Омская область');
INSERT INTO "Region" ("id", "region") VALUES (56, 'Оренбургская область');
INSERT INTO "Region" ("id", "region") VALUES (57, 'Орловская область');
INSERT INTO "Region" ("id", "region") VALUES (58, 'Пензенская область');
INSERT INTO "Region" ("id", "region") VALUES (59, 'Пермский край');
INSERT INTO "Region" ("id", "region") VALUES (60, 'Псковская область');
INSERT INTO "Region" ("id", "region") VALUES (61, 'Ростовская область');
INSERT INTO "Region" ("id", "region") VALUES (62, 'Рязанская область');
INSERT INTO "Region" ("id", "region") VALUES (63, 'Самарская область');
INSERT INTO "Region" ("id", "region") VALUES (64, 'Саратовская область');
INSERT INTO "Region" ("id", "region") VALUES (65, 'Сахалинская область');
INSERT INTO "Region" ("id", "region") VALUES (66, 'Свердловская область');
INSERT INTO "Region" ("id", "region") VALUES (67, 'Смоленская область');
INSERT INTO "Region" ("id", "region") VALUES (68, 'Тамбовская область');
INSERT INTO "Region" ("id", "region") VALUES (69, 'Тверская область');
INSERT INTO "Region" ("id", "region") VALUES (70, 'Томская область');
INSERT INTO "Region" ("id", "region") VALUES (71, 'Тульская область');
INSERT INTO "Region" ("id", "region") VALUES (72, 'Тюменская область');
INSERT INTO "Region" ("id", "region") VALUES (73, 'Ульяновская область');
INSERT INTO "Region" ("id", "region") VALUES (74, 'Челябинская область');
INSERT INTO "Region" ("id", "region") VALUES (75, 'Забайкальский край');
INSERT INTO "Region" ("id", "region") VALUES (76, 'Ярославская область');
INSERT INTO "Region" ("id", "region") VALUES (77, 'г. Москва');
INSERT INTO "Region" ("id", "region") VALUES (78, 'Санкт-Петербург');
INSERT INTO "Region" ("id", "region") VALUES (79, 'Еврейская автономная область');
INSERT INTO "Region" ("id", "region") VALUES (83, 'Ненецкий автономный округ');
INSERT INTO "Region" ("id", "region") VALUES (86, 'Ханты-Мансийский автономный округ - Югра');
INSERT INTO "Region" ("id", "region") VALUES (87, 'Чукотский автономный округ');
INSERT INTO "Region" ("id", "region") VALUES (89, 'Ямало-Ненецкий автономный округ');
INSERT INTO "Region" ("id", "region") VALUES (99, 'Иные территории, включая город и космодром Байконур');

COMMIT;
