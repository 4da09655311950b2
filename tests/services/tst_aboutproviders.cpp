// The About box (version and provider line) and the provider dialog (list with the default marked).
#include "about.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "engine.h"
#include "providerdialog.h"
#include "testutil.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class TestAboutProviders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        // Writes the providers file under the directory named by CAPI_MACHINE_HOME: tab-separated
        // type and name, two providers of type 75 and one of type 80.
        const QString machine = qEnvironmentVariable("CAPI_MACHINE_HOME");
        QVERIFY(QDir().mkpath(machine));
        QVERIFY(testutil::writeFile(machine + QStringLiteral("/providers.conf"),
                                    "75\tGOST R 34.10-2001 Software Provider\n"
                                    "75\tВторой провайдер 2001\n"
                                    "80\tGOST R 34.10-2012 Software Provider\n"));
    }

    // Deletes the wrapper instance after each test, since the tests without an Engine expect no
    // provider left from an earlier test.
    void cleanup() { delete CryptPluginWrapper::instance(); }

    void aboutWithoutEngine()
    {
        About about(QStringLiteral("Версия 1.2.3.11 (Dec  5 2019)"));
        QCOMPARE(about.windowTitle(), QStringLiteral(" О программе"));
        QCOMPARE(about.findChild<QLabel*>("version")->text(), QStringLiteral("Версия 1.2.3.11 (Dec  5 2019)"));
        // Without an Engine there is no plugin, so the provider line stays empty.
        QVERIFY(about.findChild<QLabel*>("label_CryptProvider")->text().isEmpty());
        QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void aboutNamesTheProvider()
    {
        Engine engine;
        CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
        QVERIFY(plugin);
        About about(QStringLiteral("Версия"));
        about.show();
        // With an Engine the line is a fixed prefix followed by the plugin's provider name.
        QCOMPARE(about.findChild<QLabel*>("label_CryptProvider")->text(),
                 QStringLiteral("Используемый криптопровайдер: ") + plugin->getProviderName());
        about.findChild<QPushButton*>("buttonClose")->click();
        QVERIFY(!about.isVisible());
    }

    void providersWithTheDefaultMarked()
    {
        Engine engine;
        CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
        QVERIFY(plugin);
        // Makes the second type-75 provider the default, so the list must mark it and not the
        // first provider of that type.
        QVERIFY(plugin->setDefaultProvider(QStringLiteral("Второй провайдер 2001"), 75));

        ProviderDialog dialog;
        auto* table = dialog.findChild<QTableWidget*>("tableWidget");
        QCOMPARE(table->rowCount(), 3);
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text() + QLatin1Char('|')
                        + table->item(row, 1)->data(Qt::UserRole).toString();
        // Exactly two of the three rows carry the default mark, one of them the chosen type-75
        // provider; the other type-75 provider stays unmarked.
        QCOMPARE(rows.filter(QStringLiteral("по умолчанию")).size(), 2);
        QVERIFY(rows.contains(QStringLiteral("75|Второй провайдер 2001 (по умолчанию)|Второй провайдер 2001")));
        QVERIFY(rows.contains(
            QStringLiteral("75|GOST R 34.10-2001 Software Provider|GOST R 34.10-2001 Software Provider")));
        // The type column keeps the type as an integer in UserRole, equal to its text.
        QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toInt(), table->item(0, 0)->text().toInt());

        QVERIFY(table->verticalHeader()->isHidden());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Тип"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Имя"));
        // The set-default button stays hidden in this dialog.
        QVERIFY(dialog.findChild<QPushButton*>("pbSetDefault")->isHidden());

        dialog.show();
        auto* ok = dialog.findChild<QPushButton*>("pbOk");
        QCOMPARE(ok->text(), QStringLiteral("ОК"));
        // Clicking OK must close the dialog as accepted.
        ok->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void noEngineGivesAnEmptyList()
    {
        // Without an Engine the table has no rows, even though the providers file exists.
        ProviderDialog dialog;
        QCOMPARE(dialog.findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
    }
};

QTEST_MAIN(TestAboutProviders)
#include "tst_aboutproviders.moc"
