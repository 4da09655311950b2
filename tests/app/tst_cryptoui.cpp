// The operations page frame: the form's pages and widgets with their first states, the stored page settings, the
// dialog for a machine without certificates, the dispatcher's refusal for tokens and the option toggles.
#include "cryptoui.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "engine.h"
#include "settings.h"
#include "testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Finds a descendant of type T by object name. It returns null when none matches, and the callers
// dereference the result at once, so each name must exist in the form.
template <typename T>
T* child(QWidget* page, const char* name)
{
    return page->findChild<T*>(QLatin1String(name));
}

// Collects the header text of each column in column order, for comparing against an expected list.
QStringList headers(QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->columnCount(); ++i)
        texts << tree->headerItem()->text(i);
    return texts;
}

}  // namespace

// Builds the real page over a fresh Engine for each test and inspects the form by object names.
// Dialogs go through DialogSeam, so none waits for a user.
class TestCryptoUI : public QObject
{
    Q_OBJECT

private:
    // Each page reads and writes the settings of the current engine, so pages made in one test
    // share stored state.
    std::unique_ptr<CryptoUI> makePage() { return std::make_unique<CryptoUI>(m_engine->settings); }

    // Answers each dialog at once with Accepted and records "title|text". The text part is empty
    // for dialogs other than QMessageBox, and tests count these exact entries.
    void recordDialogs()
    {
        m_dialogs.clear();
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            const auto* box = qobject_cast<QMessageBox*>(dialog);
            m_dialogs << dialog->windowTitle() + QLatin1Char('|') + (box ? box->text() : QString());
            return int(QDialog::Accepted);
        });
    }

    std::unique_ptr<Engine> m_engine;
    QStringList m_dialogs;

private slots:
    void initTestCase()
    {
        // These names choose the INI file that storedPageSettings and dumpFolderProposed open
        // directly, so the names there must match.
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        // The updater variable points at /bin/false, a program that exits at once with failure.
        qputenv("NIMBO_UPDATER", "/bin/false");
    }

    void init()
    {
        // The recorder goes in before the engine and any page exist, so dialogs raised during
        // construction are answered too.
        recordDialogs();
        m_engine = std::make_unique<Engine>();
    }

    void cleanup()
    {
        // The engine is released first, then the plugin wrapper's instance is deleted and the seam
        // reset. storedPageSettings calls cleanup and init in this order to reload settings from
        // disk.
        m_engine.reset();
        delete CryptPluginWrapper::instance();
        DialogSeam::reset();
    }

    // Runs first: the machine has no personal certificate yet.
    void noCertificateDialogInsideTheConstructor()
    {
        int shown = 0;
        QString title;
        QStringList texts;
        // This answer gathers every label text and the text of the one button, if there is exactly
        // one. It then clicks the first button and returns the dialog's own result, as if a user
        // had pressed it.
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            ++shown;
            title = dialog->windowTitle();
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            const auto buttons = dialog->findChildren<QPushButton*>();
            texts << (buttons.size() == 1 ? buttons[0]->text() : QString());
            buttons.value(0)->click();
            return dialog->result();
        });
        // With no personal certificate in the store, constructing the page itself shows the dialog
        // exactly once.
        auto page = makePage();
        QCOMPARE(shown, 1);
        QCOMPARE(title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(
            texts.contains(QStringLiteral("<p>На вашем компьютере не установлено ни одного личного сертификата.</p>"
                                          "<p><a href=\"#\">Вы можете сгенерировать самоподписанный сертификат</a>, "
                                          "либо</p>")));
        QVERIFY(texts.filter(QStringLiteral(">Приобрести квалифицированный сертификат электронной подписи.</a>")).size()
                == 1);
        QCOMPARE(texts.last(), QStringLiteral("Продолжить"));

        // After a personal certificate is imported, a new page shows no dialog. It selects a
        // certificate whose label carries " (до " and whose item data is 0.
        QVERIFY(testutil::importPersonal(QStringLiteral("qual")));
        shown = 0;
        auto withCertificate = makePage();
        QCOMPARE(shown, 0);
        auto* certificates = child<QComboBox>(withCertificate.get(), "editContainer");
        QVERIFY(certificates->currentText().contains(QStringLiteral(" (до ")));
        QCOMPARE(certificates->currentData().toInt(), 0);
        // The whole label is the box's tool tip, shown as the text itself even when it looks like markup.
        QTextDocument toolTip;
        // The tool tip is rich text, so it is parsed back to plain text before it is compared with
        // the label.
        toolTip.setHtml(certificates->toolTip());
        QCOMPARE(toolTip.toPlainText(), certificates->currentText());
        // A label that looks like markup must come back literally. The page therefore escapes it
        // before building the tool tip.
        certificates->addItem(QStringLiteral("<b>ООО &quot;Рога&quot;</b> (до 01.01.2030)"));
        certificates->setCurrentIndex(certificates->count() - 1);
        toolTip.setHtml(certificates->toolTip());
        QCOMPARE(toolTip.toPlainText(), QStringLiteral("<b>ООО &quot;Рога&quot;</b> (до 01.01.2030)"));
    }

    void formPagesAndFirstStates()
    {
        auto page = makePage();
        auto* stack = child<QStackedWidget>(page.get(), "stackedWidget");
        QStringList pages;
        for (int i = 0; i < stack->count(); ++i)
            pages << stack->widget(i)->objectName();
        // The stack's page order is fixed by this list, so adding or moving a page changes it.
        QCOMPARE(pages, (QStringList{"rosAlc", "rosReg", "sign", "Cosign", "Countersign", "CheckCert", "crypt",
                                     "decrypt", "checkSign", "fsfr", "fgis", "settings", "zapret", "ufssp"}));
        QCOMPARE(page->size(), QSize(857, 565));

        QVERIFY(child<QRadioButton>(page.get(), "rb_Der_2")->isChecked());
        QVERIFY(child<QRadioButton>(page.get(), "rb_Der3")->isChecked());
        QVERIFY(child<QCheckBox>(page.get(), "cbAddSignTime")->isChecked());
        QVERIFY(child<QCheckBox>(page.get(), "cbDeatachedSign_fgis")->isChecked());
        QCOMPARE(child<QComboBox>(page.get(), "cbExtention")->currentText(), QStringLiteral("sig"));
        QCOMPARE(child<QComboBox>(page.get(), "cbExtention_2")->currentText(), QStringLiteral("enc"));
        QVERIFY(!child<QCheckBox>(page.get(), "cbHeaders")->isEnabled());
        QVERIFY(!child<QCheckBox>(page.get(), "cbHeaders_2")->isEnabled());
        QVERIFY(!child<QCheckBox>(page.get(), "cbOneZip")->isEnabled());
        QVERIFY(!child<QTreeWidget>(page.get(), "tree_ufssp")->isEnabled());
        QVERIFY(child<QLineEdit>(page.get(), "leSavePath")->isReadOnly());
        // isVisibleTo is relative to the page, which this test never shows, so these widgets are
        // hidden on their own account.
        for (const char* hidden : {"pbUpdate", "labelAddingSettings", "label_busy", "label_fsfrResult",
                                   "pbSaveFsfrResult", "cbDecryptSaveFile"})
            QVERIFY2(!page->findChild<QWidget*>(QLatin1String(hidden))->isVisibleTo(page.get()), hidden);
        QCOMPARE(child<QPushButton>(page.get(), "pbCreate")->accessibleName(), QStringLiteral("Create"));

        auto* cloud = child<QPushButton>(page.get(), "pbLoadToCloud");
        QVERIFY(cloud->isEnabled());
        // The cloud button's icon has a separate pixmap for the disabled mode. Both modes are
        // compared as images against the resource icons.
        QCOMPARE(cloud->icon().pixmap(32, QIcon::Disabled).toImage(),
                 QIcon(QStringLiteral(":/icons/Err-cloud.png")).pixmap(32).toImage());
        QCOMPARE(cloud->icon().pixmap(32).toImage(),
                 QIcon(QStringLiteral(":/icons/Upl-cloud.png")).pixmap(32).toImage());

        auto* tree = child<QTreeWidget>(page.get(), "tree");
        QCOMPARE(headers(tree),
                 (QStringList{"Имя", "Тип", "Кому выдан", "Идентификатор", "Действителен до", "Тип сертификата"}));
        // The personal-certificate tree allows one selection, while both recipient trees allow
        // many and hint that a double click views a certificate.
        QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
        for (const char* name : {"tree_2", "tree_ufssp"}) {
            auto* recipients = child<QTreeWidget>(page.get(), name);
            QCOMPARE(headers(recipients), (QStringList{"Имя", "Кому выдан", "Действителен до", "Тип сертификата"}));
            QCOMPARE(recipients->selectionMode(), QAbstractItemView::MultiSelection);
            QCOMPARE(recipients->toolTip(), QStringLiteral("Просмотр по двойному клику"));
        }
    }

    void storedPageSettings()
    {
        {
            auto page = makePage();
            // The test's home has no documents folder.
            QCOMPARE(child<QLineEdit>(page.get(), "leSavePath")->text(), QDir::homePath());
            QCOMPARE(child<QTimeEdit>(page.get(), "teLoadPeriod")->time(), QTime(12, 0));
            QVERIFY(!child<QCheckBox>(page.get(), "cbAutoLoad")->isChecked());
            QVERIFY(!child<QGroupBox>(page.get(), "gbAutoLoad")->isEnabled());
            // certCheck starts true on a fresh profile.
            QVERIFY(page->certCheck);

            auto* operations = child<QComboBox>(page.get(), "cbCryptoType");
            operations->setCurrentIndex(operations->findData(QStringLiteral("Sign")));
            child<QLineEdit>(page.get(), "leSavePath")->setText(QStringLiteral("/srv/реестр"));
            child<QTimeEdit>(page.get(), "teLoadPeriod")->setTime(QTime(7, 30, 15));
            page->certCheck = false;
        }
        // The INI file is opened with the same scope and names set in initTestCase, to check what
        // the page stored.
        auto ini = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("FarlonTechnology"), QStringLiteral("FarlonClient"));
        // lastItem holds the operation's item data, not its shown text. Zapret/AutoCheck stays
        // false because cbAutoLoad was never checked.
        QCOMPARE(ini->value("lastItem").toString(), QStringLiteral("Sign"));
        QCOMPARE(ini->value("certCheck").toBool(), false);
        QCOMPARE(ini->value("Zapret/AutoCheck").toBool(), false);

        // A second page reads back the path, the time with its seconds and certCheck set to false.
        auto page = makePage();
        QCOMPARE(child<QLineEdit>(page.get(), "leSavePath")->text(), QStringLiteral("/srv/реестр"));
        QCOMPARE(child<QTimeEdit>(page.get(), "teLoadPeriod")->time(), QTime(7, 30, 15));
        QVERIFY(!page->certCheck);
        page->certCheck = true;

        // The chosen certificate label goes to the settings record.
        const QString label = child<QComboBox>(page.get(), "editContainer")->currentText();
        // Destroying the page, then running cleanup and init, builds a new engine whose settings
        // record is read fresh. The chosen certificate label must be there.
        page.reset();
        cleanup();
        init();
        QCOMPARE(m_engine->settings->cryptSettings.certificateFilePath, label);
    }

    // Until the user picks a folder for the registry dumps, the page proposes the documents folder under the name the
    // desktop's user folders give it in the user's language, when that folder is there; else the home folder.
    void dumpFolderProposed_data()
    {
        QTest::addColumn<QString>("documentsLine");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("named in Russian and there") << "XDG_DOCUMENTS_DIR=\"$HOME/Документы\""
                                                    << "Документы"
                                                    << "Документы";
        QTest::newRow("named in Russian, not there")
            << "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"" << QString() << QString();
        QTest::newRow("not named, the usual folder there") << QString() << "Documents"
                                                           << "Documents";
        QTest::newRow("not named, not there") << QString() << QString() << QString();
    }

    void dumpFolderProposed()
    {
        QFETCH(QString, documentsLine);
        QFETCH(QString, made);
        QFETCH(QString, proposed);
        // Desktop user folder names live in user-dirs.dirs under the generic config location;
        // writing this file names the documents folder.
        const QString userDirs =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/user-dirs.dirs";
        QDir home = QDir::home();
        // An empty documentsLine writes no file, so only the usual "Documents" name can apply.
        if (!documentsLine.isEmpty())
            QVERIFY(testutil::writeFile(userDirs, documentsLine.toUtf8() + "\n"));
        if (!made.isEmpty())
            QVERIFY(home.mkdir(made));
        const auto ini = [] {
            return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("FarlonTechnology"), QStringLiteral("FarlonClient"));
        };
        // Any stored choice is removed before the page is made, so the page must propose a folder.
        // It is removed again afterwards, so later tests start without one.
        ini()->remove("Zapret/SaveDir");

        // The page is made and destroyed within this statement; only the proposed text is kept.
        const QString shown = child<QLineEdit>(makePage().get(), "leSavePath")->text();
        // Cleanup comes before the comparison, so a failed comparison leaves no file or folder
        // behind.
        QFile::remove(userDirs);
        if (!made.isEmpty())
            home.rmdir(made);
        ini()->remove("Zapret/SaveDir");
        // An empty proposed means the home folder itself. For example, "named in Russian, not
        // there" expects home: a named folder that is missing is not proposed, and neither is
        // "Documents".
        QCOMPARE(shown, proposed.isEmpty() ? home.path() : home.filePath(proposed));
    }

    void tokenCertificateRefusedWhereItCannotWork_data()
    {
        QTest::addColumn<QString>("operation");
        // tokenKey becomes the item data of the certificate entry added below; each row says
        // whether the page refuses that operation with that key.
        QTest::addColumn<int>("tokenKey");
        QTest::addColumn<bool>("refused");
        QTest::newRow("cosign on Rutoken") << "Cosign" << 1 << true;
        QTest::newRow("countersign on JaCarta") << "Countersign" << 2 << true;
        QTest::newRow("УФССП on Rutoken") << "ufssp" << 1 << true;
        QTest::newRow("cosign with a provider certificate") << "Cosign" << 0 << false;
        QTest::newRow("sign on a token") << "Sign" << 1 << false;
    }

    void tokenCertificateRefusedWhereItCannotWork()
    {
        QFETCH(QString, operation);
        QFETCH(int, tokenKey);
        QFETCH(bool, refused);
        auto page = makePage();
        m_dialogs.clear();
        auto* operations = child<QComboBox>(page.get(), "cbCryptoType");
        // The operation is appended, with its name as both text and data, and made current, so the
        // page acts on it.
        operations->addItem(operation, operation);
        operations->setCurrentIndex(operations->count() - 1);
        auto* certificates = child<QComboBox>(page.get(), "editContainer");
        certificates->addItem(QStringLiteral("Токен"), tokenKey);
        certificates->setCurrentIndex(certificates->count() - 1);

        // Both buttons are pressed. A refused pair shows the refusal box once per press, hence 2,
        // and an allowed pair shows it never. In neither case may an operation be left running.
        child<QPushButton>(page.get(), "pbCreate")->click();
        child<QPushButton>(page.get(), "pbLoadToCloud")->click();
        const QString box = QStringLiteral("Нимбо.подпись|Невозможно выполнить операцию для данного сертификата");
        // count matches only this exact "title|text" entry, so other dialogs recorded on the way
        // do not matter.
        QCOMPARE(m_dialogs.count(box), refused ? 2 : 0);
        QVERIFY(!page->isOperationRunning());
    }

    // Each toggle is checked in both directions, so a connection that only works one way fails.
    void optionToggles()
    {
        auto page = makePage();
        // A detached signature disables removing the signed files, and unchecking enables it
        // again.
        auto* detached = child<QCheckBox>(page.get(), "cbDeatachedSign");
        detached->setChecked(true);
        QVERIFY(!child<QCheckBox>(page.get(), "cbRemoveFiles_sign")->isEnabled());
        detached->setChecked(false);
        QVERIFY(child<QCheckBox>(page.get(), "cbRemoveFiles_sign")->isEnabled());

        auto* checkSign = child<QCheckBox>(page.get(), "cbDecryptCheckSign");
        checkSign->setChecked(true);
        // isHidden is used because the page is never shown. Checking signatures on decrypt reveals
        // the save-file option.
        QVERIFY(!child<QCheckBox>(page.get(), "cbDecryptSaveFile")->isHidden());
        checkSign->setChecked(false);
        QVERIFY(child<QCheckBox>(page.get(), "cbDecryptSaveFile")->isHidden());

        auto* encrypt = child<QCheckBox>(page.get(), "cbCrypt");
        // Encryption on the УФССП page enables the recipient tree and the zip option, and turning
        // it off disables both.
        encrypt->setChecked(true);
        QVERIFY(child<QTreeWidget>(page.get(), "tree_ufssp")->isEnabled());
        QVERIFY(child<QCheckBox>(page.get(), "cbZipFiles_ufssr")->isEnabled());
        encrypt->setChecked(false);
        QVERIFY(!child<QTreeWidget>(page.get(), "tree_ufssp")->isEnabled());
        QVERIFY(!child<QCheckBox>(page.get(), "cbZipFiles_ufssr")->isEnabled());
    }
};

QTEST_MAIN(TestCryptoUI)
#include "tst_cryptoui.moc"
