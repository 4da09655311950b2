// Brings up what the desktop program needs before its main window works: the crypto engine, the token modules, the
// settings database and the settings records with their recipient certificates.
#pragma once

#include "message.h"

#include <QObject>

class LevelDB;
class Settings;

class Engine : public QObject
{
    Q_OBJECT

public:
    // Never fails: whether an engine or a token module came up is seen through CryptPluginWrapper.
    explicit Engine(QObject* parent = nullptr);

    LevelDB* db;
    Settings* settings;

signals:
    void log(Message message);
};
