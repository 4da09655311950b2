// The operations page of a test: the engine and settings of the test's own home, no outside service, every
// dialog answered and each message box recorded.
#pragma once

#include "cryptoui.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "engine.h"
#include "leveldb.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QStringList>

#include <memory>

namespace cryptouitest {

// The settings database of the test's home goes, with the certificate chosen in the last session: the next page
// starts as on a first start.
inline void forgetLastSession()
{
    QFile::remove(LevelDB::settingsFolder() + QStringLiteral("/workDB.sqlite"));
}

struct Box
{
    QString title;
    QString text;
};

class Page
{
public:
    // Token modules stay away unless a test names them; the update check finds no updater; no outside service.
    static void defaultEnvironment()
    {
        if (qEnvironmentVariableIsEmpty("NIMBO_RUTOKEN_MODULE"))
            qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        if (qEnvironmentVariableIsEmpty("NIMBO_JACARTA_MODULE"))
            qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
        if (qEnvironmentVariableIsEmpty("NIMBO_UPDATER"))
            qputenv("NIMBO_UPDATER", "/nonexistent/update");
        // Services nobody answers on, unless the test runs its own.
        for (const char* name : {"NIMBO_WEB_SERVICE_BASE", "NIMBO_REGISTRY_URL", "NIMBO_FSFR_URL"}) {
            if (qEnvironmentVariableIsEmpty(name))
                qputenv(name, "http://127.0.0.1:1");
        }
    }

    Page()
    {
        defaultEnvironment();
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes.append(Box{box->windowTitle(), box->text()});
                return int(QMessageBox::Ok);
            }
            dialogs.append(dialog->windowTitle());
            return int(QDialog::Rejected);
        });
        engine = std::make_unique<Engine>();
        page = std::make_unique<CryptoUI>(engine->settings);
    }

    ~Page()
    {
        page.reset();
        engine.reset();
        delete CryptPluginWrapper::instance();
        DialogSeam::reset();
    }

    template <class T>
    T* widget(const char* name) const
    {
        T* found = page->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no widget %s on the page", name);
        return found;
    }

    QComboBox* operations() const { return widget<QComboBox>("cbCryptoType"); }
    QString currentOperation() const { return operations()->currentData(Qt::UserRole).toString(); }
    bool selectOperation(const QString& key) const
    {
        const int index = operations()->findData(key);
        operations()->setCurrentIndex(index);
        return index >= 0;
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const Box& box : boxes)
            texts << box.text;
        return texts;
    }

    QList<Box> boxes;
    QStringList dialogs;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<CryptoUI> page;
};

}  // namespace cryptouitest
