// The main window's Rutoken menu action: present with a Rutoken module, and it opens the administration dialog.
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "mainwindow.h"
#include "rutokenadmin.h"
#include "tokentest.h"

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

namespace {

// The text the Rutoken administration action carries in the menu.
const QString ActionText = QStringLiteral("Управление рутокеном");

// Looks only in the menu titled "Настройки" among the menu bar's child menus. Returns the first
// action with the text, or nullptr.
QAction* rutokenAction(const MainWindow& window)
{
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
        if (menu->title() == QStringLiteral("Настройки"))
            for (QAction* action : menu->actions())
                if (action->text() == ActionText)
                    return action;
    return nullptr;
}

}  // namespace

class TestMainWindowRutoken : public QObject
{
    Q_OBJECT

private:
    // Soft tokens, emptied in init so each test adds only its own.
    tokentest::Tokens m_tokens;

private slots:
    void init()
    {
        m_tokens.reset();
        // The first start's welcome page is closed at once.
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Rejected); });
        // A JaCarta module path that does not exist, for every test.
        qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
    }

    void cleanup()
    {
        DialogSeam::reset();
        // The next window then loads the token modules afresh from the environment.
        delete CryptPluginWrapper::instance();
    }

    void withoutModuleNoAction()
    {
        // With the Rutoken module path missing, the action must be absent.
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        MainWindow window({});
        QVERIFY(!rutokenAction(window));
    }

    void actionOpensTheDialog()
    {
        // Token 1 is listed in the dialog as "Rutoken ECP #1".
        m_tokens.add(1, QStringLiteral("user"), QStringLiteral("12345678"));
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        MainWindow window({});
        QAction* action = rutokenAction(window);
        QVERIFY(action);
        QStringList devices;
        QWidget* parent = nullptr;
        // Records the device list and parent only for RutokenAdmin, and accepts every dialog.
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            if (auto* admin = qobject_cast<RutokenAdmin*>(dialog)) {
                parent = admin->parentWidget();
                auto* combo = admin->findChild<QComboBox*>(QStringLiteral("cbDevice"));
                for (int i = 0; i < combo->count(); ++i)
                    devices << combo->itemText(i);
            }
            return int(QDialog::Accepted);
        });
        action->trigger();
        QCOMPARE(devices, QStringList{"Rutoken ECP #1"});
        // The dialog is parented to the main window.
        QCOMPARE(parent, &window);
    }
};

// Runs each private slot with init and cleanup around it.
QTEST_MAIN(TestMainWindowRutoken)
#include "tst_mainwindow_rutoken.moc"
