// Every configurable address and program follows one rule: environment, then INI, then default; empty is unset.
#include "appsettings.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

// Each slot walks the table settingTable returns, so a new row is covered by every check here
// without a test of its own.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void tableIsWhole()
    {
        int count = 0;
        const SettingEntry* table = settingTable(&count);
        QSet<QString> keys;
        QSet<QString> names;
        for (int i = 0; i < count; ++i) {
            // Each row's setting must equal its index; a row added out of enum order fails here.
            QCOMPARE(int(table[i].setting), i);
            // An empty default could not be told from an unset value under the rule tested below,
            // so every row needs one.
            QVERIFY(QByteArray(table[i].defaultValue).size() > 0);
            keys.insert(QString::fromLatin1(table[i].iniKey));
            names.insert(QString::fromLatin1(table[i].environmentName));
        }
        // The sets shrink on a duplicate, so equal sizes prove no two rows share an INI key or an
        // environment name.
        QCOMPARE(keys.size(), count);
        QCOMPARE(names.size(), count);
        // Comparing addresses requires settingEntry to hand back the table's own row, and
        // IdleTimeoutMs to be its last.
        QCOMPARE(&settingEntry(Setting::IdleTimeoutMs), &table[count - 1]);
    }

    void rule_data()
    {
        QTest::addColumn<QByteArray>("environment");  // "-" = unset
        QTest::addColumn<QString>("ini");             // "-" = key absent
        QTest::addColumn<QString>("expected");        // "default" = the table's default
        QTest::newRow("nothing") << QByteArray("-") << "-"
                                 << "default";
        QTest::newRow("ini") << QByteArray("-") << "42"
                             << "42";
        QTest::newRow("ini empty") << QByteArray("-") << ""
                                   << "default";
        QTest::newRow("environment") << QByteArray("7") << "-"
                                     << "7";
        QTest::newRow("environment over ini") << QByteArray("7") << "42"
                                              << "7";
        // An empty environment value counts as unset and does not hide the INI value.
        QTest::newRow("environment empty") << QByteArray("") << "42"
                                           << "42";
        QTest::newRow("both empty") << QByteArray("") << ""
                                    << "default";
    }

    // The rule for every row of the table.
    void rule()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, ini);
        QFETCH(QString, expected);
        int count = 0;
        const SettingEntry* table = settingTable(&count);
        for (int i = 0; i < count; ++i) {
            const SettingEntry& entry = table[i];
            if (environment == "-")
                qunsetenv(entry.environmentName);
            else
                qputenv(entry.environmentName, environment);
            if (ini == QLatin1String("-"))
                openAppSettings()->remove(QLatin1String(entry.iniKey));
            else
                openAppSettings()->setValue(QLatin1String(entry.iniKey), ini);
            // Rows marked default compare against each entry's own default, so one data row checks
            // all settings.
            const QString wanted =
                expected == QLatin1String("default") ? QString::fromUtf8(entry.defaultValue) : expected;
            QVERIFY2(settingValue(entry.setting) == wanted, entry.iniKey);
            // Both sources are cleared after each entry, so the next entry and the next data row
            // start from nothing.
            qunsetenv(entry.environmentName);
            openAppSettings()->remove(QLatin1String(entry.iniKey));
        }
    }

    void numbers()
    {
        qputenv("NIMBO_IDLE_TIMEOUT_MS", "250");
        QCOMPARE(settingNumber(Setting::IdleTimeoutMs), 250);
        // Text, zero and negatives are all rejected and fall back to 60000.
        for (const char* wrong : {"abc", "0", "-5"}) {
            qputenv("NIMBO_IDLE_TIMEOUT_MS", wrong);
            QCOMPARE(settingNumber(Setting::IdleTimeoutMs), 60000);
        }
        // Cleared so that later tests see the value unset.
        qunsetenv("NIMBO_IDLE_TIMEOUT_MS");
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
