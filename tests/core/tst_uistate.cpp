// The UI-state table keeps the keys and defaults stored INI files were written with; visibility values follow
// their rule.
#include "appsettings.h"
#include "uistate.h"

#include <QFileInfo>
#include <QTime>
#include <QtTest>

class TestUiState : public QObject
{
    Q_OBJECT

private slots:
    void keysAndDefaults()
    {
        // Expected enum value, INI key, and the value read when the key is absent.
        struct Row
        {
            UiState state;
            const char* key;
            QVariant missing;
        };
        const Row rows[] = {
            {UiState::LastItem, "lastItem", QVariant()},
            {UiState::CertCheck, "certCheck", true},
            {UiState::ZapretOrgName, "Zapret/OrgName", QVariant()},
            {UiState::ZapretInn, "Zapret/Inn", QVariant()},
            {UiState::ZapretOgrn, "Zapret/Ogrn", QVariant()},
            {UiState::ZapretEmail, "Zapret/Email", QVariant()},
            {UiState::ZapretCode, "Zapret/Code", QVariant()},
            {UiState::ZapretSaveDir, "Zapret/SaveDir", QVariant()},
            {UiState::ZapretCheckPeriod, "Zapret/CheckPeriod", QTime(12, 0)},
            {UiState::ZapretAutoCheck, "Zapret/AutoCheck", false},
            {UiState::SignInfoTreePaneWidth, "SignInfo/treePaneWidth", QVariant()},
            {UiState::RutokenDefaultPin, "Tokens/RutokenDefaultPin", QStringLiteral("48151623")},
        };
        int count = 0;
        const UiStateEntry* table = uiStateTable(&count);
        // The table size must equal the number of rows, so a new entry without a row here fails.
        QCOMPARE(count, int(sizeof(rows) / sizeof(rows[0])));
        for (const Row& row : rows) {
            const UiStateEntry& entry = uiStateEntry(row.state);
            // The entry for a state is the table element at the enum's value, so the table order
            // must follow the enum.
            QCOMPARE(&entry, &table[int(row.state)]);
            QCOMPARE(entry.state, row.state);
            QCOMPARE(QByteArray(entry.iniKey), QByteArray(row.key));
            // With the key removed, value returns the default.
            openAppSettings()->remove(QLatin1String(row.key));
            const QVariant value = UiStateSettings().value(row.state);
            // The default save directory is a path worked out at run time, so it is only checked
            // to be an existing directory.
            if (row.state == UiState::ZapretSaveDir)
                QVERIFY(QFileInfo(value.toString()).isDir());
            else
                QVERIFY2(value == row.missing, row.key);
        }
    }

    // Written through the table, read back under the same key and as the same type.
    void storedValues()
    {
        {
            // Inner scope ends this UiStateSettings before the INI is opened and read directly.
            UiStateSettings state;
            state.setValue(UiState::ZapretCheckPeriod, QTime(0, 0, 1));
            state.setValue(UiState::ZapretAutoCheck, true);
            state.setValue(UiState::LastItem, QStringLiteral("Sign"));
        }
        const auto ini = openAppSettings();
        QCOMPARE(ini->value("Zapret/CheckPeriod").toTime(), QTime(0, 0, 1));
        QCOMPARE(ini->value("Zapret/AutoCheck").toBool(), true);
        QCOMPARE(ini->value("lastItem").toString(), QStringLiteral("Sign"));
        const UiStateSettings state;
        QCOMPARE(state.value(UiState::ZapretCheckPeriod).toTime(), QTime(0, 0, 1));
        QCOMPARE(state.value(UiState::ZapretAutoCheck).toBool(), true);
        // Removes the keys so later tests see the defaults again.
        for (const char* key : {"Zapret/CheckPeriod", "Zapret/AutoCheck", "lastItem"})
            ini->remove(QLatin1String(key));
    }

    // A missing value is written as 1; any value but 0 lists the operation; the switch writes 1 or 0.
    void visibility_data()
    {
        QTest::addColumn<QString>("stored");  // "-" = key absent
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("after");
        // A missing key reads as shown and is written as 1.
        QTest::newRow("missing") << "-" << true << "1";
        QTest::newRow("1") << "1" << true << "1";
        QTest::newRow("0") << "0" << false << "0";
        QTest::newRow("2") << "2" << true << "2";
        // Text that is not a number is hidden and left unchanged.
        QTest::newRow("not a number") << "x" << false << "x";
    }

    void visibility()
    {
        QFETCH(QString, stored);
        QFETCH(bool, shown);
        QFETCH(QString, after);
        const auto ini = openAppSettings();
        if (stored == QLatin1String("-"))
            ini->remove("Cosign");
        else
            ini->setValue("Cosign", stored);
        QCOMPARE(UiStateSettings().operationShown("Cosign"), shown);
        ini->sync();
        QCOMPARE(ini->value("Cosign").toString(), after);

        // The switch writes 0 or 1 whatever was stored before.
        UiStateSettings().setOperationShown("Cosign", !shown);
        ini->sync();
        QCOMPARE(ini->value("Cosign").toString(), QString(shown ? "0" : "1"));
        // Removes the key so the next row starts from its own stored value.
        ini->remove("Cosign");
    }
};

QTEST_GUILESS_MAIN(TestUiState)
#include "tst_uistate.moc"
