#include "engine.h"

#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "leveldb.h"
#include "pkcs11jacarta.h"
#include "pkcs11rutoken.h"
#include "settings.h"
#include "types.h"

namespace {

// Hands a loaded token module to the holder, which then owns it; a module that does not load is dropped.
void registerToken(PKCS11* token, int type, const char* installedText)
{
    if (token->load() == CKR_OK) {
        qDebug("%s", installedText);
        CryptPluginWrapper::instance()->setPkcs11(type, token);
    } else {
        delete token;
    }
}

}  // namespace

Engine::Engine(QObject* parent) : QObject(parent), db(nullptr), settings(nullptr)
{
    qRegisterMetaType<Message>("Message");

    CryptPlugin* plugin = new CryptPluginImpl;
    if (plugin->init())
        CryptPluginWrapper::instance()->setPlugin(plugin);
    else
        delete plugin;

    registerToken(new PKCS11rutoken, RUTOKEN, "Rutoken is installed in system");
    registerToken(new PKCS11jacarta, JACARTA, "Jacarta is installed in system");

    db = new LevelDB(this);
    settings = new Settings(db, this);
    connect(settings, &Settings::log, this, &Engine::log);
}
