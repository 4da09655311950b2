// The Rutoken administration dialog against the Rutoken flavour of the software token.
#include "appsettings.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "pkcs11rutoken.h"
#include "rutokenadmin.h"
#include "tokentest.h"
#include "types.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <memory>

using tokentest::criticalLines;

namespace {

// Every token in these tests is created with this PIN. The other constants are the exact box texts
// the dialog is expected to show.
const QString Pin = QStringLiteral("12345678");
const QString UserId = QStringLiteral("01a1");
const QString User2Id = QStringLiteral("02b2");
const QString LoginHint = QStringLiteral("Необходимо выполнить вход на устройство");
const QString WrongPin = QStringLiteral("Не удалось выполнить вход на устройство\nНеверный PIN-код.");
const QString DeleteQuestion = QStringLiteral("Внимание! Это действие необратимо! Вы уверены, что хотите продолжить?");

// What one message box showed: icon, title, text and text format.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
};

// Message boxes the dialog showed; a warning box is answered by typing `deleteKey` when one is set, otherwise by
// clicking the button labelled `deleteAnswer`.
struct Boxes
{
    QList<Box> shown;
    QString deleteAnswer;
    Qt::Key deleteKey = Qt::Key_unknown;
    QStringList buttonTexts;

    // Every dialog the admin dialog runs goes to this answer. A non-box is rejected, and a box
    // that is not a warning is acknowledged with Ok. For a warning, which is the delete
    // confirmation, the box's button texts are kept and the box is then answered. In
    // deleteObjects, a click on "Удалить" deletes while a click on "Отмена" does not, though
    // Cancel is returned either way, so the button clicked on the box decides the outcome.
    void install()
    {
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box)
                return int(QDialog::Rejected);
            shown.append({box->icon(), box->windowTitle(), box->text(), box->textFormat()});
            if (box->icon() != QMessageBox::Warning)
                return int(QMessageBox::Ok);
            buttonTexts.clear();
            for (QAbstractButton* button : box->buttons())
                buttonTexts.append(button->text());
            if (deleteKey != Qt::Key_unknown)
                return DialogSeam::pressKey(box, deleteKey);
            DialogSeam::clickButton(box, deleteAnswer);
            return int(QMessageBox::Cancel);
        });
    }
    // The texts of the shown boxes, in the order they appeared.
    QStringList texts() const
    {
        QStringList result;
        for (const Box& box : shown)
            result.append(box.text);
        return result;
    }
};

QStringList itemTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Every row whose text starts with the prefix is made current in turn, so the last match wins;
// with no match, the current row is left as it was.
void selectItem(QListWidget* list, const QString& prefix)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(prefix))
            list->setCurrentRow(i);
}

}  // namespace

class TestRutokenAdmin : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;
    Boxes m_boxes;

    // The Rutoken token object, loaded over the software token and registered as the engine does.
    PKCS11rutoken* registerToken()
    {
        // Returns null if the module cannot be loaded. Otherwise the token is registered with the
        // wrapper singleton under RUTOKEN, which is where the dialog looks for it.
        auto* token = new PKCS11rutoken;
        if (token->load() != CKR_OK) {
            delete token;
            return nullptr;
        }
        PKCS11* registered = token;
        CryptPluginWrapper::instance()->setPkcs11(RUTOKEN, registered);
        return token;
    }

    // Finds a child by object name; this returns null on no match, and the callers dereference the
    // result without a check.
    template <typename T>
    static T* widget(const RutokenAdmin& dialog, const char* name)
    {
        return dialog.findChild<T*>(QString::fromLatin1(name));
    }
    static void setText(const RutokenAdmin& dialog, const char* name, const QString& text)
    {
        widget<QLineEdit>(dialog, name)->setText(text);
    }
    static void click(const RutokenAdmin& dialog, const char* name) { widget<QPushButton>(dialog, name)->click(); }

private slots:
    void initTestCase()
    {
        // SOFTTOKEN_RUTOKEN must name the software module; init copies it into the environment
        // variable that the module setting reads.
        QVERIFY(!qEnvironmentVariableIsEmpty("SOFTTOKEN_RUTOKEN"));
        tokentest::captureLog();
    }

    void init()
    {
        // Every test starts with new token slots, an empty critical log and a fresh box recorder.
        m_tokens.reset();
        criticalLines().clear();
        m_boxes = Boxes();
        m_boxes.install();
        qputenv(settingEntry(PKCS11rutoken::ModuleSetting).environmentName, qgetenv("SOFTTOKEN_RUTOKEN"));
        // The stored default PIN is removed, so the "default" row of pinFieldsStartHidden sees the
        // built-in value.
        openAppSettings()->remove(QStringLiteral("Tokens/RutokenDefaultPin"));
    }

    void cleanup()
    {
        DialogSeam::reset();
        // Drops the wrapper together with the token registered in it, so the next test registers
        // its own.
        delete CryptPluginWrapper::instance();
    }

    // No token is registered here, so the wrapper has no RUTOKEN module.
    void withoutModuleEveryActionIsAnInternalError()
    {
        RutokenAdmin dialog(nullptr);
        QCOMPARE(widget<QComboBox>(dialog, "cbDevice")->count(), 0);
        click(dialog, "pbLogin");
        // Constructing the dialog and one login click produce two boxes, each logged with the same
        // critical line.
        QCOMPARE(m_boxes.shown.size(), 2);
        for (const Box& box : m_boxes.shown) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, QStringLiteral("Ошибка"));
            QCOMPARE(box.text, QStringLiteral("Произошла внутренняя ошибка"));
        }
        QCOMPARE(criticalLines().count("CryptPluginWrapper::instance()->pkcs11(Types::RUTOKEN) = 0"), 2);
    }

    void devicesAndLogin()
    {
        // Each device is listed as its label and the slot number, and the slot number is kept as
        // item data; slot 2 is added with extra type and class arguments.
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId}), UserId);
        QCOMPARE(m_tokens.add(2, QStringLiteral("user2"), Pin, {"--id", User2Id, "--type", "2", "--class", "0"}),
                 User2Id);
        PKCS11rutoken* token = registerToken();
        QVERIFY(token);
        {
            RutokenAdmin dialog(nullptr);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Управление устройствами рутокен"));
            QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
            auto* devices = widget<QComboBox>(dialog, "cbDevice");
            QCOMPARE(devices->count(), 2);
            QCOMPARE(devices->itemText(0), QStringLiteral("Rutoken ECP #0"));
            QCOMPARE(devices->itemText(1), QStringLiteral("Rutoken Lite #2"));
            QCOMPARE(devices->itemData(1).toULongLong(), 2ull);
            auto* certs = widget<QListWidget>(dialog, "lwCerts");
            auto* keys = widget<QListWidget>(dialog, "lwKey");
            // Before login, only certificates are readable, and the key list holds the login hint
            // as its only row.
            QCOMPARE(certs->count(), 1);
            QVERIFY2(certs->item(0)->text().startsWith("ID 01a1 | ") && certs->item(0)->text().contains("Иванов"),
                     qUtf8Printable(certs->item(0)->text()));
            QCOMPARE(certs->item(0)->data(Qt::UserRole).toByteArray(), QByteArray::fromHex("01a1"));
            QCOMPARE(itemTexts(keys), QStringList{LoginHint});

            // Changing the device reloads the certificate list for that slot.
            devices->setCurrentIndex(1);
            QVERIFY(certs->item(0)->text().startsWith("ID 02b2 | "));
            setText(dialog, "lePin", "87654321");
            click(dialog, "pbLogin");
            QCOMPARE(m_boxes.texts(), QStringList{WrongPin});
            QCOMPARE(m_boxes.shown[0].title, QStringLiteral("Ошибка"));
            // 0xA0 is the PKCS#11 code CKR_PIN_INCORRECT. The PIN field is emptied after the
            // attempt.
            QVERIFY(criticalLines().contains("Error login 0xA0"));
            QVERIFY(widget<QLineEdit>(dialog, "lePin")->text().isEmpty());
            QCOMPARE(itemTexts(keys), QStringList{LoginHint});

            setText(dialog, "lePin", Pin);
            click(dialog, "pbLogin");
            // A successful login adds no box, so the count stays at the one from the failed
            // attempt.
            QCOMPARE(m_boxes.shown.size(), 1);
            QCOMPARE(itemTexts(keys), QStringList{"ID 02b2"});
            QCOMPARE(keys->item(0)->data(Qt::UserRole).toByteArray(), QByteArray::fromHex("02b2"));
            QVERIFY(widget<QLineEdit>(dialog, "lePin")->text().isEmpty());
            // Login is per slot: only slot 2 is logged in.
            QVERIFY(token->isLoggedIn(2));
            QVERIFY(!token->isLoggedIn(0));
            // Logging in again is no failure.
            setText(dialog, "lePin", Pin);
            click(dialog, "pbLogin");
            QCOMPARE(m_boxes.shown.size(), 1);
            QCOMPARE(itemTexts(keys), QStringList{"ID 02b2"});

            devices->setCurrentIndex(0);
            // Slot 0 was never logged in, so switching to it shows the hint again.
            QCOMPARE(itemTexts(keys), QStringList{LoginHint});
            devices->setCurrentIndex(1);
            click(dialog, "pbLogout");
            // Logging out returns the key list to the hint.
            QCOMPARE(itemTexts(keys), QStringList{LoginHint});
            setText(dialog, "lePin", Pin);
            click(dialog, "pbLogin");
        }
        // The login made in the dialog stays for the signing code.
        QVERIFY(token->isLoggedIn(2));
        const QByteArray trace = m_tokens.trace();
        // Neither the token's call trace nor the critical log ever contains a PIN typed into the
        // dialog.
        QVERIFY(!trace.contains(Pin.toLatin1()) && !trace.contains("87654321"));
        QVERIFY(!criticalLines().join('\n').contains(Pin));
    }

    // A signing has logged the device in: the dialog still wants the PIN, and a wrong one gets nowhere.
    void wrongPinFailsAfterASigning()
    {
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId}), UserId);
        PKCS11rutoken* token = registerToken();
        QVERIFY(token);
        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QVERIFY(!entries.empty());
        // The test logs in and signs through the token directly, before any dialog exists.
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        std::vector<char> signature;
        QCOMPARE(token->pkcs7Sign(entries.front().name, {'d', 'o', 'c'}, signature, false), CKR_OK);

        RutokenAdmin dialog(nullptr);
        auto* keys = widget<QListWidget>(dialog, "lwKey");
        QCOMPARE(itemTexts(keys), QStringList{LoginHint});
        // After the dialog is constructed, slot 0 is logged out, so the earlier login does not
        // carry into the dialog.
        QVERIFY(!token->isLoggedIn(0));

        setText(dialog, "lePin", "87654321");
        click(dialog, "pbLogin");
        QCOMPARE(m_boxes.texts(), QStringList{WrongPin});
        QCOMPARE(itemTexts(keys), QStringList{LoginHint});
        QVERIFY(!token->isLoggedIn(0));
        // The hint row is not a key, so deleting it asks for a key to be chosen.
        selectItem(keys, LoginHint);
        click(dialog, "pbDeletePrivKey");
        QCOMPARE(m_boxes.texts().last(), QStringLiteral("Сначала необходимо выбрать закрытый ключ из списка"));

        // Logged in by the dialog, a wrong PIN typed again still fails.
        setText(dialog, "lePin", Pin);
        click(dialog, "pbLogin");
        QCOMPARE(itemTexts(keys), QStringList{"ID 01a1"});
        setText(dialog, "lePin", "87654321");
        // A wrong PIN after a successful login fails, logs the slot out and brings back the hint.
        click(dialog, "pbLogin");
        QCOMPARE(m_boxes.texts().last(), WrongPin);
        QCOMPARE(itemTexts(keys), QStringList{LoginHint});
        QVERIFY(!token->isLoggedIn(0));
    }

    void pinFieldsStartHidden_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        // With no setting, the field starts with the built-in default; a stored value replaces it.
        QTest::newRow("default") << QString() << QStringLiteral("48151623");
        QTest::newRow("setting") << QStringLiteral("2468") << QStringLiteral("2468");
    }

    void pinFieldsStartHidden()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        if (!setting.isEmpty())
            openAppSettings()->setValue(QStringLiteral("Tokens/RutokenDefaultPin"), setting);
        RutokenAdmin dialog(nullptr);
        QCOMPARE(widget<QLineEdit>(dialog, "lePin")->text(), expected);
        // All three PIN fields are masked from the start.
        for (const char* name : {"lePin", "leOldPin", "leNewPin"})
            QCOMPARE(widget<QLineEdit>(dialog, name)->echoMode(), QLineEdit::Password);
    }

    void changePin_data()
    {
        QTest::addColumn<QString>("oldPin");
        QTest::addColumn<QString>("newPin");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logLine");
        // The log codes are PKCS#11 results from changing the PIN: 0xA0 CKR_PIN_INCORRECT for a
        // wrong old PIN, 0xA1 CKR_PIN_INVALID for a tab in the new one, 0xA2 CKR_PIN_LEN_RANGE for
        // three digits, and 0x6 CKR_FUNCTION_FAILED for an empty new PIN. Only the success row has
        // no log line.
        QTest::newRow("wrong old") << "00000000"
                                   << "13571357"
                                   << "Не верный пин"
                                   << "Error change pin 0xA0";
        QTest::newRow("invalid new") << Pin << "1357\t1357"
                                     << "Не верный пин"
                                     << "Error change pin 0xA1";
        QTest::newRow("too short") << Pin << "123"
                                   << "Некорректная длина пина"
                                   << "Error change pin 0xA2";
        QTest::newRow("empty new") << Pin << ""
                                   << "Не удалось сменить пин"
                                   << "Error change pin 0x6";
        QTest::newRow("changed") << Pin << "13571357"
                                 << "Пин успешно изменен" << QString();
    }

    void changePin()
    {
        QFETCH(QString, oldPin);
        QFETCH(QString, newPin);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId});
        QVERIFY(registerToken());
        RutokenAdmin dialog(nullptr);
        setText(dialog, "leOldPin", oldPin);
        setText(dialog, "leNewPin", newPin);
        click(dialog, "pbChangePin");
        QCOMPARE(m_boxes.texts(), QStringList{message});
        // A successful change is reported under the application's title; a failure is titled as an
        // error.
        QCOMPARE(m_boxes.shown[0].title,
                 logLine.isEmpty() ? QStringLiteral("Нимбо.подпись") : QStringLiteral("Ошибка"));
        if (!logLine.isEmpty())
            QVERIFY2(criticalLines().contains(logLine), qUtf8Printable(criticalLines().join('\n')));
        // Every PIN field is emptied, whether the change succeeded or failed.
        for (const char* name : {"lePin", "leOldPin", "leNewPin"})
            QVERIFY(widget<QLineEdit>(dialog, name)->text().isEmpty());

        // Afterwards exactly one of the two PINs logs in.
        const QString working = logLine.isEmpty() ? newPin : Pin;
        // On failure, the refused PIN is the new PIN from the success row, not this row's newPin.
        // For example, in the "too short" row, Pin still works and "13571357" is refused.
        const QString refused = logLine.isEmpty() ? Pin : QStringLiteral("13571357");
        // Logging out first makes both attempts below real logins rather than a repeat of the
        // existing state.
        click(dialog, "pbLogout");
        setText(dialog, "lePin", refused);
        click(dialog, "pbLogin");
        QCOMPARE(m_boxes.texts().last(), WrongPin);
        setText(dialog, "lePin", working);
        click(dialog, "pbLogin");
        QCOMPARE(itemTexts(widget<QListWidget>(dialog, "lwKey")), QStringList{"ID 01a1"});
        QVERIFY(!m_tokens.trace().contains(Pin.toLatin1()) && !m_tokens.trace().contains("13571357"));
    }

    void saveCertificate()
    {
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId});
        QVERIFY(registerToken());
        QTemporaryDir folder;
        QStringList asked;
        // The folder answer records its caption and points at the temporary folder.
        DialogSeam::setExistingDirectoryAnswer([&](const QString& caption, const QString&, const QString&) {
            asked << caption;
            return folder.path();
        });
        QString replacement;
        // Used only when the target file already exists; it returns `replacement`, which is empty
        // at first and so counts as a cancel.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            asked << caption << dir << filter;
            return replacement;
        });
        RutokenAdmin dialog(nullptr);
        auto* certs = widget<QListWidget>(dialog, "lwCerts");

        click(dialog, "pbSaveCert");
        QCOMPARE(m_boxes.texts(), QStringList{"Сначала необходимо выбрать сертификат из списка"});
        // With no certificate selected, neither file dialog is opened.
        QVERIFY(asked.isEmpty());

        selectItem(certs, "ID 01a1");
        click(dialog, "pbSaveCert");
        // The file is named after the certificate's id in hex, with ".cer" appended.
        const QString path = folder.path() + "/01a1.cer";
        QCOMPARE(asked, QStringList{"Выберите директорию для сохранения сертификата"});
        QCOMPARE(m_boxes.texts().last(), "Сертификат сохранен в файл \n" + path);
        QCOMPARE(testutil::readFile(path), testutil::readFile(testutil::pki("user.cer")));
        // The written bytes parse as a DER X.509 certificate.
        QCOMPARE(testutil::openssl({"x509", "-inform", "DER", "-in", path, "-noout", "-subject"}).exitCode, 0);

        // An existing file is replaced only under the name the user confirms.
        QVERIFY(testutil::writeFile(path, "kept"));
        asked.clear();
        click(dialog, "pbSaveCert");
        // mid(1) skips the folder caption. The save question proposes the existing path, with the
        // filter " *.cer".
        QCOMPARE(asked.mid(1), (QStringList{"Файл с таким именем уже существует. Перезаписать файл?", path, " *.cer"}));
        // The empty answer cancels the save, so the old content stays.
        QCOMPARE(testutil::readFile(path), QByteArray("kept"));
        // Confirming the same path overwrites the file with the certificate.
        replacement = path;
        click(dialog, "pbSaveCert");
        QCOMPARE(testutil::readFile(path), testutil::readFile(testutil::pki("user.cer")));

        // A path inside a folder that does not exist gives a write error naming the path.
        replacement = folder.path() + "/missing/user.cer";
        click(dialog, "pbSaveCert");
        QCOMPARE(m_boxes.texts().last(), "Не удалось записать в файл " + replacement + "\nПапка не найдена");
    }

    void deleteObjects()
    {
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId});
        m_tokens.add(0, QStringLiteral("user2"), Pin, {"--id", User2Id});
        QVERIFY(registerToken());
        {
            RutokenAdmin dialog(nullptr);
            auto* certs = widget<QListWidget>(dialog, "lwCerts");
            auto* keys = widget<QListWidget>(dialog, "lwKey");

            // With nothing selected, each delete button shows its own choose-first box; the only
            // key row before login is the hint.
            click(dialog, "pbDeleteCert");
            selectItem(keys, LoginHint);
            click(dialog, "pbDeletePrivKey");
            QCOMPARE(m_boxes.texts(), (QStringList{"Сначала необходимо выбрать сертификат из списка",
                                                   "Сначала необходимо выбрать закрытый ключ из списка"}));

            selectItem(certs, "ID 02b2");
            // "Отмена" on the confirmation leaves both certificates in place.
            m_boxes.deleteAnswer = QStringLiteral("Отмена");
            click(dialog, "pbDeleteCert");
            QCOMPARE(m_boxes.shown.last().title, QStringLiteral("Предупреждение"));
            // The question names what it deletes, as the list shows it and never as markup.
            QCOMPARE(m_boxes.shown.last().text, DeleteQuestion + "\n\nСертификат: " + certs->currentItem()->text());
            QVERIFY(certs->currentItem()->text().contains("Петров"));
            QCOMPARE(m_boxes.shown.last().format, Qt::PlainText);
            QCOMPARE(m_boxes.buttonTexts.size(), 2);
            QVERIFY(m_boxes.buttonTexts.contains("Удалить") && m_boxes.buttonTexts.contains("Отмена"));
            QCOMPARE(certs->count(), 2);

            // The token refuses to delete before login.
            m_boxes.deleteAnswer = QStringLiteral("Удалить");
            click(dialog, "pbDeleteCert");
            QCOMPARE(m_boxes.texts().last(), QStringLiteral("Не удалось выполнить операцию"));
            // 0x101 is CKR_USER_NOT_LOGGED_IN.
            QVERIFY(criticalLines().contains("destroyObjectById failed 0x101"));
            QCOMPARE(certs->count(), 2);

            setText(dialog, "lePin", Pin);
            click(dialog, "pbLogin");
            // Enter typed out of habit, or Escape, deletes neither the certificate nor the key.
            selectItem(certs, "ID 02b2");
            selectItem(keys, "ID 02b2");
            // The count of destroy calls made before the loop; it must not have changed after the
            // loop.
            const int destroyed = m_tokens.traceCalls().count("C_DestroyObject");
            // Each key answers both confirmations: two warning boxes per key, and no object is
            // removed from either list.
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                m_boxes.deleteKey = key;
                const int shown = m_boxes.shown.size();
                click(dialog, "pbDeleteCert");
                click(dialog, "pbDeletePrivKey");
                QCOMPARE(m_boxes.shown.size(), shown + 2);
                QCOMPARE(certs->count(), 2);
                QCOMPARE(keys->count(), 2);
            }
            QCOMPARE(m_tokens.traceCalls().count("C_DestroyObject"), destroyed);
            m_boxes.deleteKey = Qt::Key_unknown;

            // deleteAnswer is still "Удалить", so after the key answers are cleared this deletion
            // goes through.
            selectItem(certs, "ID 02b2");
            click(dialog, "pbDeleteCert");
            QCOMPARE(certs->count(), 1);
            selectItem(keys, "ID 02b2");
            click(dialog, "pbDeletePrivKey");
            // The key question names the key as the list shows it.
            QCOMPARE(m_boxes.shown.last().text, DeleteQuestion + "\n\nЗакрытый ключ: ID 02b2");
            QCOMPARE(itemTexts(keys), QStringList{"ID 01a1"});
        }
        // Gone from the token itself: a module loaded anew does not find them.
        delete CryptPluginWrapper::instance();
        PKCS11rutoken* token = registerToken();
        QVERIFY(token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QCOMPARE(token->listCertificates(0).size(), 1);
        QCOMPARE(token->listPrivKeys(0).size(), 1);
        QCOMPARE(token->listPrivKeys(0).first().second, QByteArray::fromHex("01a1"));
    }

    void withoutDeviceTheButtonsDoNothing()
    {
        // A token is registered but no slot is added, so there is no device to select.
        QVERIFY(registerToken());
        RutokenAdmin dialog(nullptr);
        QCOMPARE(widget<QComboBox>(dialog, "cbDevice")->count(), 0);
        QCOMPARE(widget<QListWidget>(dialog, "lwKey")->count(), 0);
        setText(dialog, "leOldPin", Pin);
        setText(dialog, "leNewPin", "13571357");
        m_boxes.deleteAnswer = QStringLiteral("Удалить");
        // With no device, no button shows a box or opens a session, logs in, logs out, sets a PIN
        // or destroys an object.
        for (const char* name : {"pbLogin", "pbLogout", "pbChangePin", "pbDeleteCert", "pbDeletePrivKey"})
            click(dialog, name);
        QVERIFY(m_boxes.shown.isEmpty());
        const QStringList calls = m_tokens.traceCalls();
        for (const char* call : {"C_OpenSession", "C_Login", "C_Logout", "C_SetPIN", "C_DestroyObject"})
            QVERIFY2(!calls.contains(call), call);
    }
};

QTEST_MAIN(TestRutokenAdmin)
#include "tst_rutokenadmin.moc"
