// The operation list of the operations page, its visibility settings page and the page set-up per operation.
#include "appsettings.h"
#include "cryptouipage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QtTest>

using cryptouitest::Page;

namespace {

// Builds the operations page through cryptouitest::Page on top of the app settings, which cleanup
// clears, so every test starts from an empty ini. items() flattens the operation combo into
// text=key strings with a dash per separator, stepNumber() reads the grey step digit out of a
// caption's rich text, and settingsBox() finds a visibility check box by its text. VisibilityKeys
// holds the ini flags, whose spelling can differ from the list data: UFSSP is listed as ufssp but
// stored as Ufssp.
const QStringList VisibilityKeys = {"ised", "RosAlc", "RosReg",      "Ufssp", "Fgis",    "Fsfr",      "zapret",
                                    "Sign", "Cosign", "Countersign", "Crypt", "Decrypt", "CheckSign", "CheckCert"};

// Separators are recognised by the accessible description that QComboBox::insertSeparator gives
// them.
bool isSeparator(const QComboBox* list, int index)
{
    return list->itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

// "text=key" of every item, "-" for a separator.
QStringList items(const QComboBox* list)
{
    QStringList result;
    // For example, the Sign item gives "Подписать вручную=Sign", so a changed label and a changed
    // key both show up in the comparison.
    for (int i = 0; i < list->count(); ++i)
        result << (isSeparator(list, i) ? QString("-") : list->itemText(i) + "=" + list->itemData(i).toString());
    return result;
}

// The step number of a caption, -1 without one; the bold title after it.
int stepNumber(const QLabel* label)
{
    // Takes the digits right after the grey span's opening tag: a caption holding
    // color:#646464;">3</span> gives 3. The -1 lets pageSetUp assert that the settings page's
    // picker caption has no number.
    const QRegularExpressionMatch match = QRegularExpression("color:#646464;\">(\\d+)</span>").match(label->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

class TestCryptoUIOperations : public QObject
{
    Q_OBJECT

private:
    // Every check box under the widget named settings, in findChildren order, which
    // settingsPageHidesAndShowsAtOnce compares as it stands.
    static QList<QCheckBox*> settingsBoxes(Page& page)
    {
        return page.widget<QWidget>("settings")->findChildren<QCheckBox*>();
    }

    // Returns nullptr when no box has that text; the caller checks with QVERIFY before using it.
    static QCheckBox* settingsBox(Page& page, const QString& text)
    {
        for (QCheckBox* box : settingsBoxes(page)) {
            if (box->text() == text)
                return box;
        }
        return nullptr;
    }

private slots:
    void cleanup() { openAppSettings()->clear(); }

    void listOnAnEmptyIni()
    {
        Page page;
        QComboBox* list = page.operations();
        QCOMPARE(items(list),
                 (QStringList{"ИСЭД=ised", "Росалкоголь=RosAlc", "Росреестр=RosReg", "УФССП=ufssp", "ФГИС ТП=Fgis",
                              "ФСФР России=Fsfr", "Роскомнадзор реестр=zapret", "-", "Подписать вручную=Sign",
                              "Добавить подпись=Cosign", "Заверить подпись=Countersign", "Зашифровать вручную=Crypt",
                              "Расшифровать=Decrypt", "Проверить подпись=CheckSign", "Проверить сертификат=CheckCert",
                              "-", "Настройки=settings"}));
        // Seventeen entries, two of them separators, and seventeen visible, so the popup shows the
        // whole list at once.
        QCOMPARE(list->maxVisibleItems(), 17);
        // With no lastItem stored, the page opens on CheckCert.
        QCOMPARE(page.currentOperation(), QString("CheckCert"));
        QCOMPARE(page.widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QString("CheckCert"));
        // Building the page writes 1 for every visibility flag; UFSSP's flag is written as Ufssp
        // and never under its list key ufssp.
        auto ini = openAppSettings();
        for (const QString& key : VisibilityKeys)
            QCOMPARE(ini->value(key).toString(), QString("1"));
        QVERIFY(!ini->contains("ufssp"));
    }

    void lastOperationIsRestored()
    {
        {
            Page page;
            QVERIFY(page.selectOperation("Sign"));
        }
        // The chosen operation is in lastItem by the time the page is gone, and the next page
        // opens on it. Sign's stacked page is named sign, so page names and operation keys differ.
        QCOMPARE(openAppSettings()->value("lastItem").toString(), QString("Sign"));
        {
            Page page;
            QCOMPARE(page.currentOperation(), QString("Sign"));
            QCOMPARE(page.widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QString("sign"));
        }

        // The stored operation is hidden now, or unknown: the page opens on the usual first operation, else on the
        // first one listed, with its page and button; never on none.
        const struct
        {
            const char* lastItem;
            QStringList hidden;
            const char* current;
            const char* page;
            const char* button;
        } cases[] = {
            {"Sign", {"Sign"}, "CheckCert", "CheckCert", "Проверить"},
            {"Удалённая", {}, "CheckCert", "CheckCert", "Проверить"},
            {"Sign", {"Sign", "CheckCert"}, "ised", "crypt", "Сформировать"},
            {"Sign", VisibilityKeys, "settings", "settings", ""},
        };
        // For example, in the third case Sign and CheckCert are hidden, so the usual first choice
        // is gone and the page opens on ised, the first listed, whose stacked page is crypt and
        // whose button reads Сформировать. With every flag hidden only settings is left, and its
        // hidden button compares as an empty text.
        for (const auto& entry : cases) {
            {
                // Written in a block of their own, so that settings object is closed before the
                // page reads them. Every flag is set, 0 for the case's hidden ones, so no case
                // inherits another's.
                auto ini = openAppSettings();
                ini->setValue("lastItem", entry.lastItem);
                for (const QString& key : VisibilityKeys)
                    ini->setValue(key, entry.hidden.contains(key) ? 0 : 1);
            }
            Page page;
            QCOMPARE(page.currentOperation(), QString(entry.current));
            QCOMPARE(page.widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QString(entry.page));
            auto* button = page.widget<QPushButton>("pbCreate");
            // isVisibleTo the page's root tells whether the button would show with the page,
            // whether or not the page itself is on screen.
            QCOMPARE(button->isVisibleTo(page.page.get()) ? button->text() : QString(), QString(entry.button));
        }
    }

    void settingsPageHidesAndShowsAtOnce()
    {
        // Fsfr is hidden before the page is built, so its box starts unchecked. The boxes come in
        // their own order, not the list's, with UFSSP last.
        openAppSettings()->setValue("Fsfr", 0);
        Page page;
        const QList<QCheckBox*> boxes = settingsBoxes(page);
        QStringList texts;
        for (const QCheckBox* box : boxes)
            texts << box->text() + (box->isChecked() ? "+" : "");
        QCOMPARE(texts,
                 (QStringList{"Росалкоголь+", "Росреестр+", "ФСФР России", "ФГИС ТП+", "Роскомнадзор реестр+", "ИСЭД+",
                              "Подписать вручную+", "Добавить подпись+", "Заверить подпись+", "Зашифровать вручную+",
                              "Расшифровать+", "Проверить подпись+", "Проверить сертификат+", "УФССП+"}));
        QCOMPARE(page.widget<QWidget>("settings")->findChild<QLabel*>()->text(),
                 QString("Выберите пункты для отображения в общем списке меню:"));

        // The settings page stays current while its boxes toggle, which the loop checks after
        // every change.
        QVERIFY(page.selectOperation("settings"));
        const QStringList before = items(page.operations());
        const struct
        {
            const char* text;
            const char* key;
            const char* visibilityKey;
        } cases[] = {{"Проверить сертификат", "CheckCert", "CheckCert"}, {"УФССП", "ufssp", "Ufssp"}};
        // Each case gives a box text, the item data that vanishes and the ini flag written; the
        // UFSSP case covers the differing spellings.
        for (const auto& entry : cases) {
            QCheckBox* box = settingsBox(page, entry.text);
            QVERIFY(box);
            // Unchecking writes 0 and drops the item at once, while the page stays on settings.
            // Rechecking writes 1 and puts the item back in its old place, so the list matches
            // before exactly.
            box->setChecked(false);
            QCOMPARE(openAppSettings()->value(entry.visibilityKey).toInt(), 0);
            QCOMPARE(page.operations()->findData(entry.key), -1);
            QCOMPARE(page.currentOperation(), QString("settings"));
            QCOMPARE(page.widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QString("settings"));
            box->setChecked(true);
            QCOMPARE(openAppSettings()->value(entry.visibilityKey).toInt(), 1);
            QCOMPARE(items(page.operations()), before);
        }

        // Signals from anything but a check box change nothing.
        QMetaObject::invokeMethod(page.page.get(), "onSettingsChanged", Q_ARG(int, Qt::Unchecked));
        // The invoke above is a direct call with no sender, so the slot saw no check box and the
        // list must be unchanged.
        QCOMPARE(items(page.operations()), before);
    }

    // certificate is whether the certificate label and combo show, and cloud whether the upload
    // button shows. filesStep and settingsStep are the numbers expected in their captions.
    void pageSetUp_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("pageName");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<int>("filesStep");
        QTest::addColumn<int>("settingsStep");
        QTest::addColumn<bool>("cloud");
        // button "" = hidden; settingsStep 0 = caption hidden; filesStep 0 = file panel hidden.
        QTest::newRow("RosAlc") << "RosAlc"
                                << "rosAlc"
                                << "Сформировать" << true << 3 << 0 << false;
        QTest::newRow("RosReg") << "RosReg"
                                << "rosReg"
                                << "Сформировать" << true << 3 << 0 << false;
        QTest::newRow("Fsfr") << "Fsfr"
                              << "fsfr"
                              << "Сформировать" << true << 3 << 4 << false;
        QTest::newRow("Fgis") << "Fgis"
                              << "fgis"
                              << "Сформировать" << true << 3 << 4 << false;
        // zapret has a certificate but no button and no file panel; its settings caption is still
        // numbered 3.
        QTest::newRow("zapret") << "zapret"
                                << "zapret"
                                << "" << true << 0 << 3 << false;
        // ised uses the crypt page that Crypt also uses, without the certificate combo, and its
        // files caption is step 2, as on the other pages without a certificate.
        QTest::newRow("ised") << "ised"
                              << "crypt"
                              << "Сформировать" << false << 2 << 0 << true;
        QTest::newRow("Sign") << "Sign"
                              << "sign"
                              << "Подписать" << true << 3 << 4 << true;
        QTest::newRow("Cosign") << "Cosign"
                                << "Cosign"
                                << "Подписать" << true << 3 << 0 << true;
        QTest::newRow("Countersign") << "Countersign"
                                     << "Countersign"
                                     << "Заверить" << true << 3 << 0 << true;
        QTest::newRow("Crypt") << "Crypt"
                               << "crypt"
                               << "Зашифровать" << false << 2 << 3 << true;
        QTest::newRow("Decrypt") << "Decrypt"
                                 << "decrypt"
                                 << "Расшифровать" << false << 2 << 3 << false;
        QTest::newRow("CheckSign") << "CheckSign"
                                   << "checkSign"
                                   << "Проверить" << false << 2 << 3 << false;
        QTest::newRow("settings") << "settings"
                                  << "settings"
                                  << "" << false << 0 << 0 << false;
        QTest::newRow("ufssp") << "ufssp"
                               << "ufssp"
                               << "Сформировать" << true << 3 << 4 << true;
        QTest::newRow("CheckCert") << "CheckCert"
                                   << "CheckCert"
                                   << "Проверить" << false << 2 << 0 << false;
    }

    // Starts on another operation with index 1 in both extension combos, then selects the row's
    // key. Choosing an operation resets cbExtention to its first item but keeps cbExtention_2
    // where it was. Sign rows start from Decrypt, so the selection is always a change of
    // operation.
    void pageSetUp()
    {
        QFETCH(QString, key);
        QFETCH(QString, pageName);
        QFETCH(QString, button);
        QFETCH(bool, certificate);
        QFETCH(int, filesStep);
        QFETCH(int, settingsStep);
        QFETCH(bool, cloud);
        Page page;
        QWidget* root = page.page.get();
        const auto shown = [&](const char* name) { return page.widget<QWidget>(name)->isVisibleTo(root); };
        // Start from another operation with the other signature extension chosen.
        QVERIFY(page.selectOperation(key == "Sign" ? "Decrypt" : "Sign"));
        page.widget<QComboBox>("cbExtention")->setCurrentIndex(1);
        page.widget<QComboBox>("cbExtention_2")->setCurrentIndex(1);

        QVERIFY(page.selectOperation(key));
        QCOMPARE(page.widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), pageName);
        QCOMPARE(shown("pbCreate"), !button.isEmpty());
        if (!button.isEmpty())
            QCOMPARE(page.widget<QPushButton>("pbCreate")->text(), button);
        QCOMPARE(shown("labelContainer"), certificate);
        QCOMPARE(shown("editContainer"), certificate);
        // frame holds the file panel; when it shows, its caption's number is the files step.
        QCOMPARE(shown("frame"), filesStep != 0);
        if (filesStep != 0)
            QCOMPARE(stepNumber(page.widget<QLabel>("labelAddFiles")), filesStep);
        QCOMPARE(shown("labelAddingSettings"), settingsStep != 0);
        if (settingsStep != 0) {
            QCOMPARE(stepNumber(page.widget<QLabel>("labelAddingSettings")), settingsStep);
            QVERIFY(page.widget<QLabel>("labelAddingSettings")->text().contains("> Дополнительные настройки<"));
        }
        QCOMPARE(shown("pbLoadToCloud"), cloud);
        const QLabel* pick = page.widget<QLabel>("labelPickOperation");
        // The picker caption carries step 1 on every page but settings, and its bold title on all
        // of them.
        QCOMPARE(stepNumber(pick), key == "settings" ? -1 : 1);
        QVERIFY(pick->text().contains("font-weight:600;\">") && pick->text().contains("Выберите операцию"));
        QCOMPARE(page.widget<QComboBox>("cbExtention")->currentIndex(), 0);
        QCOMPARE(page.widget<QComboBox>("cbExtention_2")->currentIndex(), 1);
    }

    // ised and Crypt share the crypt page. ised hides the eight header, zip, extension, encoding
    // and removal options and numbers the recipient certificates 3. Crypt shows them and numbers
    // the certificates 4, after its settings caption at 3.
    void encryptionPageOptions()
    {
        Page page;
        QWidget* root = page.page.get();
        const QStringList options = {"cbHeaders_2", "cbZipFiles_2", "label_extention_2", "cbExtention_2",
                                     "label_3",     "rb_Base64_3",  "rb_Der3",           "cbRemoveFiles_crypt"};
        QVERIFY(page.selectOperation("ised"));
        for (const QString& name : options)
            QVERIFY2(!page.widget<QWidget>(qPrintable(name))->isVisibleTo(root), qPrintable(name));
        QCOMPARE(stepNumber(page.widget<QLabel>("labelcerts")), 3);
        QVERIFY(page.widget<QLabel>("labelcerts")->text().contains("Выберите сертификаты получателей"));

        QVERIFY(page.selectOperation("Crypt"));
        for (const QString& name : options)
            QVERIFY2(page.widget<QWidget>(qPrintable(name))->isVisibleTo(root), qPrintable(name));
        QCOMPARE(stepNumber(page.widget<QLabel>("labelcerts")), 4);
    }
};

QTEST_MAIN(TestCryptoUIOperations)
#include "tst_cryptoui_operations.moc"
