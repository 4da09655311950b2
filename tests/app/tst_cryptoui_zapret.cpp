// The registry-service page against a loopback registry: dump dates, the requisites dialog, the signed request by
// the provider and the token road (checked with `openssl cms` over the bytes sent), the result download, and the
// automatic download the page runs.
#include "appsettings.h"
#include "autocheckthread.h"
#include "plaintooltip.h"
#include "requisitesdialog.h"
#include "signingtest.h"
#include "tokentest.h"
#include "tst_net_fakeserver.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCodec>
#include <QTimeEdit>
#include <QTimer>

using cryptouitest::Page;

namespace {

// The PIN given to the software token in the token row of sendRequest and typed into every
// PinDialog by answerDialogs; the two must agree for token signing to go through.
const QString TokenPin = QStringLiteral("12345678");

// Wraps an XML fragment in a SOAP 1.1 envelope with one wrapper element in its body, so a rule can
// answer with just the result elements, such as Accepted or Processing.
QByteArray soapReply(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
           "soap/envelope/\"><SOAP-ENV:Body><ns1:r xmlns:ns1=\"urn:x\">"
           + inner + "</ns1:r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds a rule that answers a POST to "/" with 200 and the wrapped fragment, keyed by the
// operation name followed by '>', the same text sentRequest looks for in a body. For
// "getLastDumpDateEx/" the key becomes "getLastDumpDateEx/>", the end of an empty element tag.
QJsonObject answer(const QByteArray& operation, const QByteArray& inner)
{
    return rule("POST", "/", {response(200, soapReply(inner))}, QString::fromLatin1(operation + ">"));
}

// A positive reply carrying the code c-1; sendRequest expects that code stored in the settings and
// named in the box.
const QByteArray Accepted = "<result>true</result><resultComment>Запрос принят</resultComment><code>c-1</code>";
// A refusal whose comment becomes the box in the "processing" row; the timed thread also gets it
// as its getResult answer.
const QByteArray Processing = "<result>false</result><resultComment>запрос обрабатывается</resultComment>";
// Starts with the four-byte ZIP signature. The "ready, not a ZIP archive" row shows that a decoded
// payload without it is refused, while this one is accepted even though the rest is no real
// archive.
const QByteArray Archive("PK\x03\x04 dump", 9);
// The text for a reply that is not the service's SOAP answer; dumpDates and the "login page" row
// both expect it.
const QString NotTheService = QStringLiteral(
    "Сервис не ответил: вместо его ответа пришла другая страница. Возможно, сеть требует входа через браузер.");

// Returns the raw text between the first opening and the first closing tag of that name, with no
// handling of attributes, prefixes or nesting, and empty if either tag is missing. For name "code"
// and body "<code>c-1</code>", begin is 0, the slice starts at 0+4+2=6 and is 16-0-4-2=10... less
// the closing offset, giving "c-1".
QByteArray element(const QByteArray& body, const QByteArray& name)
{
    const int begin = body.indexOf("<" + name + ">");
    const int end = body.indexOf("</" + name + ">");
    return begin < 0 || end < 0 ? QByteArray() : body.mid(begin + name.size() + 2, end - begin - name.size() - 2);
}

// An empty name also blanks INN and OGRN, which leaves the requisites incomplete so a send opens
// the dialog. A non-empty name stores a 10-digit INN and a 13-digit OGRN. The email is stored as
// given, empty by default.
void setRequisites(const QString& name, const QString& email = QString())
{
    const auto settings = openAppSettings();
    settings->setValue("Zapret/OrgName", name);
    settings->setValue("Zapret/Inn", name.isEmpty() ? QString() : QStringLiteral("7701234567"));
    settings->setValue("Zapret/Ogrn", name.isEmpty() ? QString() : QStringLiteral("1027700000000"));
    settings->setValue("Zapret/Email", email);
}

// Opens the settings again on each call, so it reads what the page has written since.
QString setting(const char* key)
{
    return openAppSettings()->value(QLatin1String(key)).toString();
}

// What the requisites dialog showed, and what the user typed into it.
struct RequisitesSeen
{
    // The dialog's window title, which tells the edit variant from the send variant.
    QString title;
    // The text of the accept button, pbAccept.
    QString button;
    // True when the dialog had no parent widget, as the timed request shows it.
    bool parentless = false;
    // Input masks of the four fields, in the order name, INN, OGRN, email.
    QStringList masks;
    // Field texts as the dialog opened, before anything from m_typed is typed in; they show what
    // was read from the settings.
    QStringList prefilled;
};

}  // namespace

// Each slot builds its own Page. init resets the server rules, the recorded dialogs, the typed
// requisites, the tokens and the settings, so nothing one row stores reaches the next.
class TestCryptoUIZapret : public QObject
{
    Q_OBJECT

private:
    // A loopback server whose rules each test replaces; requests() gives the recorded bodies that
    // sentRequest and the checks inspect.
    FakeServer m_server;
    // Software tokens, emptied in init; only the token row of sendRequest adds one.
    tokentest::Tokens m_tokens;
    // One entry for each requisites dialog shown, in the order shown; tests count it to tell
    // whether the dialog appeared.
    QList<RequisitesSeen> m_requisites;
    // The requisites the user types (accepting); empty: the user cancels.
    QStringList m_typed;

    // Boxes go to the page's list; the requisites dialog is answered from m_typed; the PIN is TokenPin.
    void answerDialogs(Page& page)
    {
        // The general answer for every dialog the page runs. It captures the page by reference, so
        // cleanup must reset the seam before the Page is destroyed at the end of each slot.
        DialogSeam::setDialogAnswer([this, &page](QDialog* dialog) {
            // Message boxes are recorded and answered Ok, so the page's flow goes on as after a
            // user's click.
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                page.boxes.append(cryptouitest::Box{box->windowTitle(), box->text()});
                return int(QMessageBox::Ok);
            }
            if (qobject_cast<RequisitesDialog*>(dialog)) {
                // Built before anything is typed, so prefilled reflects the stored settings.
                RequisitesSeen seen{dialog->windowTitle(),
                                    dialog->findChild<QPushButton*>("pbAccept")->text(),
                                    dialog->parentWidget() == nullptr,
                                    {},
                                    {}};
                // This order matches m_typed, masks and prefilled: name, INN, OGRN, email.
                const char* fields[] = {"leOrgName", "leInn", "leOgrn", "leEmail"};
                for (int i = 0; i < 4; ++i) {
                    auto* field = dialog->findChild<QLineEdit*>(fields[i]);
                    seen.masks << field->inputMask();
                    seen.prefilled << field->text();
                    // Fields are typed into only when the user is meant to accept; a cancel leaves
                    // them as they opened.
                    if (!m_typed.isEmpty())
                        field->setText(m_typed[i]);
                }
                m_requisites << seen;
                return m_typed.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
            }
            // Any other dialog is recorded by its title and rejected.
            page.dialogs << dialog->windowTitle();
            return int(QDialog::Rejected);
        });
        // PIN dialogs get their own answer: TokenPin goes into the first line edit found, then the
        // dialog is accepted.
        DialogSeam::setDialogAnswerFor<PinDialog>([](PinDialog* pin) {
            pin->findChild<QLineEdit*>()->setText(TokenPin);
            return int(QDialog::Accepted);
        });
    }

    // Clears the page's certCheck flag and installs the dialog answers right after the Page is
    // constructed.
    std::unique_ptr<Page> newPage()
    {
        auto page = std::make_unique<Page>();
        page->page->certCheck = false;
        answerDialogs(*page);
        return page;
    }

    // Picks the first non-empty entry whose item data is nonzero for a token certificate and zero
    // for a provider one, as this helper treats them. If none matches, the index stays where it
    // was and the closing comparison fails.
    static void selectCertificate(Page& page, bool token)
    {
        QComboBox* certs = page.widget<QComboBox>("editContainer");
        for (int i = 0; i < certs->count(); ++i) {
            if (!certs->itemText(i).isEmpty() && (certs->itemData(i).toInt() != 0) == token) {
                certs->setCurrentIndex(i);
                break;
            }
        }
        QCOMPARE(certs->currentData().toInt() != 0, token);
    }

    // The one sendRequest the server got: the request document and the signature it carried.
    QPair<QByteArray, QByteArray> sentRequest() const
    {
        // Collects every recorded body that carries a sendRequest tag.
        QList<RecordedRequest> sends;
        for (const RecordedRequest& r : m_server.requests()) {
            if (r.body.contains("sendRequest>"))
                sends << r;
        }
        // Anything other than exactly one send gives an empty pair, so a non-empty document also
        // proves that the page sent once.
        if (sends.size() != 1)
            return {};
        // Both elements are base64-decoded; a missing element decodes to an empty array.
        return {QByteArray::fromBase64(element(sends.first().body, "requestFile")),
                QByteArray::fromBase64(element(sends.first().body, "signatureFile"))};
    }

    // Writes the document to a temporary file and checks the detached CMS signature over it with
    // openssl. Callers compare the result with the bytes sent, so a signature over other bytes,
    // such as text encoded again, fails. The directory goes when the function returns.
    static QByteArray verify(const QPair<QByteArray, QByteArray>& sent)
    {
        QTemporaryDir dir;
        const QString content = dir.filePath("request.xml");
        testutil::writeFile(content, sent.first);
        return signingtest::opensslVerify(sent.second, content);
    }

private slots:
    void initTestCase()
    {
        // Message must be a registered metatype for QSignalSpy to hold the log signal's argument
        // and for value<Message>() to read it back.
        qRegisterMetaType<Message>();
        QVERIFY(m_server.start());
        // Points the registry at the fake server. Tests that need an unreachable service switch
        // this to port 1 and restore it before their checks.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qputenv("NIMBO_REGISTRY_NS", "urn:test:OperatorRequest");
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        // Imports the personal certificate that the provider rows select and sign with.
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    }

    void init()
    {
        m_server.setRules({});
        m_requisites.clear();
        m_typed.clear();
        m_tokens.reset();
        // Clears stored requisites, the request code, the auto-check switch and the last
        // operation, any of which would change how the next page starts.
        openAppSettings()->clear();
    }

    // Resets every seam answer, since those lambdas capture the page and the test's locals.
    void cleanup() { DialogSeam::reset(); }

    void dumpDates()
    {
        // The two values differ by 3600000 ms, one hour, so each label is checked against its own
        // field.
        const qint64 updated = 1575526023000;
        const qint64 urgently = 1575529623000;
        m_server.setRules(
            {answer("getLastDumpDateEx/", "<lastDumpDate>" + QByteArray::number(updated)
                                              + "</lastDumpDate><lastDumpDateUrgently>" + QByteArray::number(urgently)
                                              + "</lastDumpDateUrgently>")});
        auto page = newPage();
        page->page->findChild<QPushButton*>("pbZapretDumpDate")->click();
        // The expected label text, formatted in local time from the same milliseconds.
        const auto local = [](qint64 ms) {
            return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        };
        QCOMPARE(page->widget<QLabel>("label_updated")->text(), local(updated));
        QCOMPARE(page->widget<QLabel>("label_urgently")->text(), local(urgently));

        // A reply without the dates leaves what is shown; garbage leaves it too and, the button being pressed, is
        // named in a box and the log pane.
        m_server.setRules({rule("POST", "/", {response(200, soapReply("<other>1</other>")), response(200, "<<")})});
        page->page->findChild<QPushButton*>("pbZapretDumpDate")->click();
        // The reply without the dates raises no box.
        QVERIFY(page->boxes.isEmpty());
        // The spy is attached only now, so it counts just the log line for the garbage reply.
        QSignalSpy log(page->page.get(), &CryptoUI::log);
        page->page->findChild<QPushButton*>("pbZapretDumpDate")->click();
        QCOMPARE(page->widget<QLabel>("label_updated")->text(), local(updated));
        QCOMPARE(page->boxTexts(), QStringList{NotTheService});
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().first().value<Message>().text.endsWith(NotTheService));
    }

    // A page whose last operation was the registry is built without waiting for the service, which never answers:
    // the page is up with the question still out, and shows nothing of it.
    void startUpNeverWaitsForTheService()
    {
        // The server takes the request and never answers.
        m_server.setRules({rule("POST", "/", {silent()})});
        // These two settings make the page open on the registry operation while it is built, which
        // starts the date question.
        openAppSettings()->setValue("zapret", 1);
        openAppSettings()->setValue("lastItem", "zapret");
        auto page = newPage();
        QCOMPARE(page->currentOperation(), QStringLiteral("zapret"));
        // An empty label right after construction shows that construction did not wait for a
        // reply.
        QVERIFY(page->widget<QLabel>("label_updated")->text().isEmpty());
        // The question does reach the server, within 5 s, even though it is never answered.
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 5000));
        QVERIFY(m_server.requests().first().body.contains("getLastDumpDateEx"));
        QVERIFY(page->widget<QLabel>("label_updated")->text().isEmpty());
        QVERIFY(page->boxes.isEmpty());
    }

    // When the page sets itself up, a service out of reach, a redirect or a page instead of the service's answer (a
    // network that wants a browser login first) is shown in the page's date field and the log pane, never in a box;
    // the refresh button, pressed by the user, names it in a box.
    void unreachableServiceShownInThePage_data()
    {
        // An empty answer marks the "refused" row: no rule is set and the URL is pointed at port 1
        // instead.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << QJsonObject() << QStringLiteral("Ошибка сети: Соединение отклонено");
        QTest::newRow("no answer") << silent() << QStringLiteral("Сервис не отвечает");
        QTest::newRow("redirect") << response(302, "", QJsonObject{{"Location", "http://login.example/portal"}})
                                  << QStringLiteral(
                                         "Сервис не ответил: запрос перенаправлен на "
                                         "http://login.example/portal. Возможно, сеть требует входа через "
                                         "браузер.");
        QTest::newRow("login page") << response(200, "<html><body>Войдите в сеть</body></html>") << NotTheService;
    }

    void unreachableServiceShownInThePage()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        // A one-second timeout makes the silent row fail well inside the 5 s waits below.
        qputenv("NIMBO_SERVICE_TIMEOUT_MS", "1000");
        if (answer.isEmpty())
            qputenv("NIMBO_REGISTRY_URL", "http://127.0.0.1:1/services/OperatorRequest/");
        else
            m_server.setRules({rule("POST", "/", {answer})});
        openAppSettings()->setValue("zapret", 1);
        openAppSettings()->setValue("lastItem", "zapret");
        auto page = newPage();
        QSignalSpy log(page->page.get(), &CryptoUI::log);
        QLabel* updated = page->widget<QLabel>("label_updated");
        // The label always shows this fixed text; the actual reason goes to the tooltip and the
        // log.
        const QString shown = QStringLiteral("не удалось узнать (см. журнал)");
        QVERIFY(QTest::qWaitFor([&] { return !updated->text().isEmpty(); }, 5000));
        QCOMPARE(updated->text(), shown);
        QCOMPARE(updated->toolTip(), plainToolTip(text));
        QCOMPARE(log.size(), 1);
        const Message logged = log.first().first().value<Message>();
        // The log line is a fixed prefix followed by the same reason as the tooltip.
        QCOMPARE(logged.text, QStringLiteral("Реестр Роскомнадзора: не удалось узнать дату обновления. ") + text);
        QCOMPARE(logged.type, 1);
        QVERIFY(page->boxes.isEmpty());

        // Coming back to the page asks again, still without a box.
        updated->clear();
        // Leaving for another operation and coming back starts the question again; the label was
        // cleared just before, so the wait sees the new result.
        QVERIFY(page->selectOperation(QStringLiteral("CheckCert")));
        QVERIFY(page->selectOperation(QStringLiteral("zapret")));
        QVERIFY(QTest::qWaitFor([&] { return !updated->text().isEmpty(); }, 5000));
        QCOMPARE(updated->text(), shown);
        QCOMPARE(log.size(), 2);
        QVERIFY(page->boxes.isEmpty());

        page->widget<QPushButton>("pbZapretDumpDate")->click();
        // The environment is restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave the port-1 URL and the timeout set for later tests.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qunsetenv("NIMBO_SERVICE_TIMEOUT_MS");
        QCOMPARE(page->boxTexts(), QStringList{text});
    }

    // A service that does not answer, or cannot be reached, is named in a box when the dates are asked for and
    // when a request is sent.
    void serviceFailures()
    {
        // With a one-second timeout, the silent server fails both the date question and the send.
        qputenv("NIMBO_SERVICE_TIMEOUT_MS", "1000");
        m_server.setRules({rule("POST", "/", {silent()})});
        setRequisites(QStringLiteral("ООО Связь"), QStringLiteral("noc@example.ru"));
        auto page = newPage();
        page->widget<QPushButton>("pbZapretDumpDate")->click();
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Сервис не отвечает")});
        // A provider certificate is selected so the send gets as far as the network.
        selectCertificate(*page, false);
        page->boxes.clear();
        page->widget<QPushButton>("pbZapretSendRequest")->click();
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Сервис не отвечает")});
        // With no reply, the sent label stays empty.
        QVERIFY(page->widget<QLabel>("label_requestSend")->text().isEmpty());

        qputenv("NIMBO_REGISTRY_URL", "http://127.0.0.1:1/services/OperatorRequest/");
        page->boxes.clear();
        page->widget<QPushButton>("pbZapretDumpDate")->click();
        // Restored before the comparison for the same reason as in
        // unreachableServiceShownInThePage.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qunsetenv("NIMBO_SERVICE_TIMEOUT_MS");
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Ошибка сети: Соединение отклонено")});
    }

    // A SOAP fault (HTTP 500) is named by its own text: in the date field and the log pane at start and after the
    // refresh button (which adds a box), in a box after a request, and in the log pane of the timed download.
    void serviceFaultNamed()
    {
        // A SOAP fault answered with HTTP 500; the page is expected to name its faultstring.
        const QByteArray fault =
            "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
            "<faultstring>Доступ с адреса 10.0.0.1 запрещён</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
            "</SOAP-ENV:Envelope>";
        const QString reason = QStringLiteral("Сервис сообщил об ошибке: Доступ с адреса 10.0.0.1 запрещён");
        const QString dateLine = QStringLiteral("Реестр Роскомнадзора: не удалось узнать дату обновления. ") + reason;
        m_server.setRules({rule("POST", "/", {response(500, fault)})});
        // The name gives complete requisites, so the send below goes straight to the service
        // without the dialog.
        setRequisites(QStringLiteral("ООО Связь"));
        openAppSettings()->setValue("zapret", 1);
        openAppSettings()->setValue("lastItem", "zapret");
        auto page = newPage();
        QSignalSpy log(page->page.get(), &CryptoUI::log);
        QLabel* updated = page->widget<QLabel>("label_updated");
        QVERIFY(QTest::qWaitFor([&] { return !updated->text().isEmpty(); }, 5000));
        QCOMPARE(updated->text(), QStringLiteral("не удалось узнать (см. журнал)"));
        QCOMPARE(updated->toolTip(), plainToolTip(reason));
        QCOMPARE(log.size(), 1);
        // takeFirst empties the spy, so the next size check counts only the refresh button's line.
        QCOMPARE(log.takeFirst().first().value<Message>().text, dateLine);
        QVERIFY(page->boxes.isEmpty());

        updated->clear();
        page->widget<QPushButton>("pbZapretDumpDate")->click();
        QCOMPARE(updated->text(), QStringLiteral("не удалось узнать (см. журнал)"));
        QCOMPARE(log.size(), 1);
        const Message logged = log.takeFirst().first().value<Message>();
        QCOMPARE(logged.text, dateLine);
        QCOMPARE(logged.type, 1);
        QCOMPARE(page->boxTexts(), QStringList{reason});

        page->boxes.clear();
        selectCertificate(*page, false);
        page->widget<QPushButton>("pbZapretSendRequest")->click();
        QCOMPARE(page->boxTexts(), QStringList{reason});
        QVERIFY(page->widget<QLabel>("label_requestSend")->text().isEmpty());

        log.clear();
        // Checking the box starts the timed download; its failure reaches only the log, with type
        // 2, where the date question logged type 1.
        page->widget<QCheckBox>("cbAutoLoad")->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty(), 5000);
        QCOMPARE(log.first().first().value<Message>().text, reason);
        QCOMPARE(log.first().first().value<Message>().type, 2);
        // Unchecked again so the timers stop before the page is destroyed.
        page->widget<QCheckBox>("cbAutoLoad")->setChecked(false);
    }

    // The edit variant stores what the user typed; the page-request variant appears only when requisites are
    // missing and, cancelled, drops the request silently.
    void requisitesDialog()
    {
        // With an empty name, INN and OGRN are blank too, while the stored email is kept, so
        // prefilled shows only the email.
        setRequisites(QString(), QStringLiteral("old@example.ru"));
        auto page = newPage();
        m_server.setRules({answer("sendRequest", Accepted)});

        page->widget<QPushButton>("pbZapretSendRequest")->click();
        QCOMPARE(m_requisites.size(), 1);
        QCOMPARE(m_requisites[0].title, QStringLiteral("Отправка запроса"));
        QCOMPARE(m_requisites[0].button, QStringLiteral("Отправить"));
        QVERIFY(!m_requisites[0].parentless);
        // "9" in a Qt input mask is a required digit: ten for the INN and thirteen for the OGRN.
        // Name and email are unmasked.
        QCOMPARE(m_requisites[0].masks, QStringList({"", "9999999999", "9999999999999", ""}));
        QCOMPARE(m_requisites[0].prefilled, QStringList({"", "", "", "old@example.ru"}));
        QVERIFY(page->boxes.isEmpty());
        // Cancelling the send variant drops the request: no box and no request.
        QVERIFY(m_server.requests().isEmpty());

        m_typed = QStringList{QStringLiteral("ООО Связь"), "7701234567", "1027700000000", ""};
        // The edit variant, accepted, stores what was typed, including the empty email over the
        // old one.
        page->widget<QPushButton>("pbZapretChangeSettings")->click();
        QCOMPARE(m_requisites[1].title, QStringLiteral("Изменение реквезитов"));
        QCOMPARE(m_requisites[1].button, QStringLiteral("Сохранить"));
        QCOMPARE(setting("Zapret/OrgName"), QStringLiteral("ООО Связь"));
        QCOMPARE(setting("Zapret/Inn"), QStringLiteral("7701234567"));
        QCOMPARE(setting("Zapret/Ogrn"), QStringLiteral("1027700000000"));
        QCOMPARE(setting("Zapret/Email"), QString());
        QVERIFY(m_server.requests().isEmpty());

        // Complete requisites: a request asks nothing more.
        m_typed.clear();
        page->widget<QPushButton>("pbZapretSendRequest")->click();
        // m_typed is empty, so any dialog would cancel; the count staying at 2 shows that none
        // opened and the request went out.
        QCOMPARE(m_requisites.size(), 2);
        QVERIFY(!sentRequest().first.isEmpty());
    }

    // Stored requisites with an INN or OGRN of the wrong length are asked for again before anything is sent.
    void shortStoredRequisitesAsked_data()
    {
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("ogrn");
        // Each row breaks one rule, the length or the digits-only content of the INN or OGRN,
        // while the other value stays valid.
        QTest::newRow("short INN") << "770123"
                                   << "1027700000000";
        QTest::newRow("short OGRN") << "7701234567"
                                    << "10277";
        QTest::newRow("letters in INN") << "77012345ab"
                                        << "1027700000000";
    }
    void shortStoredRequisitesAsked()
    {
        QFETCH(QString, inn);
        QFETCH(QString, ogrn);
        setRequisites(QStringLiteral("ООО Связь"));
        // Overwrites the valid INN and OGRN that setRequisites just stored.
        openAppSettings()->setValue("Zapret/Inn", inn);
        openAppSettings()->setValue("Zapret/Ogrn", ogrn);
        auto page = newPage();
        m_server.setRules({answer("sendRequest", Accepted)});

        page->widget<QPushButton>("pbZapretSendRequest")->click();
        QCOMPARE(m_requisites.size(), 1);
        QCOMPARE(m_requisites[0].title, QStringLiteral("Отправка запроса"));
        // The dialog is cancelled, since m_typed is empty, so the bad values never reach the
        // server.
        QVERIFY(m_server.requests().isEmpty());
    }

    // The request document in windows-1251, its detached signature over exactly the bytes sent, the code stored.
    void sendRequest_data()
    {
        QTest::addColumn<bool>("token");
        QTest::newRow("provider") << false;
        QTest::newRow("token") << true;
    }

    void sendRequest()
    {
        QFETCH(bool, token);
        if (token) {
            // Adds token slot 1 holding the user2 certificate, protected by TokenPin.
            m_tokens.add(1, QStringLiteral("user2"), TokenPin);
            // The module variable names the software token's library only while the page is built.
            qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        }
        setRequisites(QString());
        // The name holds a quote and an ampersand to check XML escaping; the empty email should
        // leave the email element out.
        m_typed = QStringList{QStringLiteral("ООО \"А & Б\""), "7701234567", "1027700000000", ""};
        auto page = newPage();
        // From here the variable names a path that does not exist, so token signing below works
        // only through what the page loaded while it was built.
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        selectCertificate(*page, token);
        m_server.setRules({answer("sendRequest", Accepted)});
        page->widget<QPushButton>("pbZapretSendRequest")->click();

        const QPair<QByteArray, QByteArray> sent = sentRequest();
        QVERIFY(!sent.first.isEmpty());
        // The document is decoded as windows-1251 before its lines are compared.
        const QString text = QTextCodec::codecForName("windows-1251")->toUnicode(sent.first);
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Seven lines: the declaration, the opening tag, the time, name, INN, OGRN and the closing
        // tag. With no email stored, no email line appears.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
        QCOMPARE(lines[1], QStringLiteral("<request>"));
        // The request time carries seconds and either Z or a signed hour:minute offset.
        QVERIFY2(QRegularExpression(QStringLiteral("^     <requestTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"
                                                   "(Z|[+-]\\d\\d:\\d\\d)</requestTime>$"))
                     .match(lines[2])
                     .hasMatch(),
                 qPrintable(lines[2]));
        QCOMPARE(lines.mid(3),
                 QStringList({QStringLiteral("     <operatorName>ООО &quot;А &amp; Б&quot;</operatorName>"),
                              QStringLiteral("     <inn>7701234567</inn>"),
                              QStringLiteral("     <ogrn>1027700000000</ogrn>"), QStringLiteral("</request>")}));
        // One byte per Cyrillic letter.
        QVERIFY(sent.first.contains("<operatorName>\xCE\xCE\xCE &quot;\xC0 &amp; \xC1&quot;</operatorName>"));
        // openssl returns the signed content, which must equal the bytes sent.
        QCOMPARE(verify(sent), sent.first);

        QCOMPARE(setting("Zapret/Code"), QStringLiteral("c-1"));
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Запрос принят\nКод запроса: c-1")});
        // The box titled with the application's name reports the accepted request together with
        // its code.
        QCOMPARE(page->boxes.first().title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(page->widget<QLabel>("label_requestSend")->text().startsWith(QStringLiteral("Запрос отправлен: ")));
    }

    void sendRefused_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("box");
        // A refusal with a code: the comment becomes the box, and the code must not be stored.
        QTest::newRow("refused") << QByteArray(
            "<result>false</result><resultComment>Неверный ИНН</resultComment>"
            "<code>c-9</code>") << QStringLiteral("Неверный ИНН");
        QTest::newRow("no result element")
            << QByteArray("<resultComment>Нет</resultComment><code>c-9</code>") << QStringLiteral("Нет");
        // An accepted reply without a code counts as a failure and shows the generic error.
        QTest::newRow("accepted without code") << QByteArray("<result>true</result><resultComment>Да</resultComment>")
                                               << QStringLiteral("Произошла ошибка при выполнении операции");
    }

    void sendRefused()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, box);
        setRequisites(QStringLiteral("ООО Связь"), QStringLiteral("noc@example.ru"));
        auto page = newPage();
        selectCertificate(*page, false);
        m_server.setRules({answer("sendRequest", reply)});
        page->widget<QPushButton>("pbZapretSendRequest")->click();
        QCOMPARE(page->boxTexts(), QStringList{box});
        // A refused request leaves no stored code.
        QCOMPARE(setting("Zapret/Code"), QString());
        QVERIFY(page->widget<QLabel>("label_requestSend")->text().isEmpty());
        // A stored email is written as the last element before the closing tag.
        QVERIFY(QTextCodec::codecForName("windows-1251")
                    ->toUnicode(sentRequest().first)
                    .contains(QStringLiteral("\n     <email>noc@example.ru</email>\n</request>")));
    }

    void getResult_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("savedAs");  // the save dialog's answer; empty: no dialog expected
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("answered");  // label_replyReceive set
        // The archive is sent base64-encoded inside registerZipArchive, as the service's result
        // would carry it.
        const QByteArray ready = "<result>true</result><resultComment>Готово</resultComment><registerZipArchive>"
                                 + Archive.toBase64() + "</registerZipArchive>";
        QTest::newRow("ready") << ready << "dump.zip" << QStringList() << true;
        // "-" makes the save dialog return an empty name, as on a cancel. The page reports the
        // write failure, yet the reply still counts as received.
        QTest::newRow("save cancelled") << ready << "-" << QStringList{"Не удалось записать в файл"} << true;
        QTest::newRow("processing") << Processing << "" << QStringList{"запрос обрабатывается"} << false;
        QTest::newRow("failed") << QByteArray("<result>false</result><resultComment>Ошибка ЭП</resultComment>") << ""
                                << QStringList{"Результат обработки запроса:\nОшибка ЭП"} << true;
        QTest::newRow("ready without archive")
            << QByteArray("<result>true</result><resultComment>Готово</resultComment>") << ""
            << QStringList{"Произошла ошибка при выполнении операции"} << false;
        QTest::newRow("ready, not a ZIP archive")
            << QByteArray("<result>true</result><resultComment>Готово</resultComment><registerZipArchive>"
                          + QByteArray("<html>Сервис недоступен</html>").toBase64() + "</registerZipArchive>")
            << "" << QStringList{"Произошла ошибка при выполнении операции"} << false;
        QTest::newRow("nothing") << QByteArray("<result>false</result>") << ""
                                 << QStringList{"Произошла ошибка при выполнении операции"} << false;
    }

    void getResult()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, savedAs);
        QFETCH(QStringList, boxes);
        QFETCH(bool, answered);
        QTemporaryDir folder;
        auto page = newPage();
        m_server.setRules({answer("getResult", reply)});

        // Without a stored code, the button only names the missing code and sends nothing.
        page->widget<QPushButton>("pbZapretGetResult")->click();
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Не найден код запроса")});
        QVERIFY(m_server.requests().isEmpty());
        page->boxes.clear();

        openAppSettings()->setValue("Zapret/Code", "c-1");
        QStringList asked;
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            asked << caption << dir << filter;
            // The file name is built inside the temporary folder, so the file count below sees it.
            return savedAs == QLatin1String("-") ? QString() : folder.filePath(savedAs);
        });
        page->widget<QPushButton>("pbZapretGetResult")->click();

        QCOMPARE(page->boxTexts(), boxes);
        // value(0) gives an empty request if nothing was recorded, so the check fails instead of
        // reading out of range.
        QCOMPARE(element(m_server.requests().value(0).body, "code"), QByteArray("c-1"));
        // The save dialog is asked for exactly when the row expects one.
        QCOMPARE(asked.isEmpty(), savedAs.isEmpty());
        if (!asked.isEmpty()) {
            QCOMPARE(asked[0], QStringLiteral("Сохранить архив..."));
            // The suggested path ends in a file name stamped with the date and time.
            QVERIFY2(QRegularExpression(QStringLiteral("/Выгрузка_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$"))
                         .match(asked[1])
                         .hasMatch(),
                     qPrintable(asked[1]));
            QCOMPARE(asked[2], QStringLiteral("Zip архив (*.zip)"));
        }
        if (savedAs == QLatin1String("dump.zip"))
            QCOMPARE(testutil::readFile(folder.filePath(savedAs)), Archive);
        // Exactly one file exists only in the "ready" row; a cancel or an error writes none.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), savedAs == QLatin1String("dump.zip") ? 1 : 0);
        QCOMPARE(page->widget<QLabel>("label_replyReceive")->text().startsWith(QStringLiteral("Ответ получен: ")),
                 answered);
        // The code stays for another download.
        QCOMPARE(setting("Zapret/Code"), QStringLiteral("c-1"));
    }

    // A stored "on" starts the download while the page is built; the period restarts the timer; the certificate
    // list refresh leaves the thread a certificate that signs; the dump lands in the chosen folder; unchecking
    // stops both timers.
    void timedCheck()
    {
        QTemporaryDir saveDir;
        setRequisites(QStringLiteral("ООО Связь"));
        {
            const auto settings = openAppSettings();
            settings->setValue("Zapret/AutoCheck", true);
            // A one-second period, so the send timer's interval should be 1000 ms.
            settings->setValue("Zapret/CheckPeriod", QTime(0, 0, 1));
        }
        m_server.setRules({answer("sendRequest", Accepted), answer("getResult", Processing)});
        auto page = newPage();
        auto* thread = page->page->findChild<AutoCheckThread*>();
        QVERIFY(thread);
        auto* sendTimer = thread->findChild<QTimer*>("sendTimer");
        auto* resultTimer = thread->findChild<QTimer*>("resultTimer");
        QVERIFY(page->widget<QCheckBox>("cbAutoLoad")->isChecked());
        QVERIFY(page->widget<QGroupBox>("gbAutoLoad")->isEnabled());
        // The stored "on" made the page send once while it was being built.
        QVERIFY(!sentRequest().first.isEmpty());
        QVERIFY(sendTimer->isActive());
        QCOMPARE(sendTimer->interval(), 1000);
        QVERIFY(resultTimer->isActive());
        // The result timer keeps its own 30 s interval whatever the period is.
        QCOMPARE(resultTimer->interval(), 30000);

        QSignalSpy log(page->page.get(), &CryptoUI::log);
        // The list is refilled (its contexts freed) before the next tick signs.
        QMetaObject::invokeMethod(page->page.get(), "fillCertList");
        QMetaObject::invokeMethod(page->page.get(), "fillCertList");
        // The rules are set again before the next tick; sentRequest then needs exactly one send
        // among the recorded requests.
        m_server.setRules({answer("sendRequest", Accepted), answer("getResult", Processing)});
        QTRY_VERIFY_WITH_TIMEOUT(!sentRequest().first.isEmpty(), 5000);
        // The tick after the refills still produces a signature that openssl accepts over the
        // bytes sent.
        QCOMPARE(verify(sentRequest()), sentRequest().first);
        QTRY_VERIFY(!log.isEmpty());
        QCOMPARE(log.first().first().value<Message>().text, QStringLiteral("Запрос принят. Код запроса: c-1"));

        // setTime alone is not relied on; the period is applied when editingFinished is emitted.
        // 30 minutes gives 1800000 ms.
        page->widget<QTimeEdit>("teLoadPeriod")->setTime(QTime(0, 30));
        emit page->widget<QTimeEdit>("teLoadPeriod")->editingFinished();
        QCOMPARE(sendTimer->interval(), 1800000);
        QVERIFY(sendTimer->isActive());

        // Only the expected caption gets the temporary folder; any other caption gets an empty
        // answer.
        DialogSeam::setExistingDirectoryAnswer([&](const QString& caption, const QString&, const QString&) {
            return caption == QStringLiteral("Выберите директорию для сохранения") ? saveDir.path() : QString();
        });
        page->widget<QPushButton>("pbSetPath")->click();
        QCOMPARE(page->widget<QLineEdit>("leSavePath")->text(), saveDir.path());
        m_server.setRules({answer("getResult",
                                  "<result>true</result><resultComment>Готово</resultComment>"
                                  "<registerZipArchive>"
                                      + Archive.toBase64() + "</registerZipArchive>")});
        log.clear();
        // Called directly instead of waiting 30 s for the result timer; the checks right after
        // assume it has finished when the call returns.
        QMetaObject::invokeMethod(thread, "getResult");
        const QStringList saved = QDir(saveDir.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved.first().startsWith(QStringLiteral("Выгрузка_")));
        QCOMPARE(testutil::readFile(saveDir.filePath(saved.first())), Archive);
        QCOMPARE(log.first().first().value<Message>().text, QStringLiteral("Выгрузка сохранена."));

        // Unchecking stops both timers and disables the group.
        page->widget<QCheckBox>("cbAutoLoad")->setChecked(false);
        QVERIFY(!sendTimer->isActive());
        QVERIFY(!resultTimer->isActive());
        QVERIFY(!page->widget<QGroupBox>("gbAutoLoad")->isEnabled());
    }

    // Missing requisites at a timed request: the dialog without parent; cancelled, the user is told and nothing
    // is sent.
    void timedRequestCancelled()
    {
        // init left no requisites, so checking the box for a timed send has to ask for them.
        auto page = newPage();
        m_server.setRules({answer("sendRequest", Accepted)});
        page->widget<QCheckBox>("cbAutoLoad")->setChecked(true);
        QCOMPARE(m_requisites.size(), 1);
        QCOMPARE(m_requisites[0].title, QStringLiteral("Отправка запроса"));
        QCOMPARE(m_requisites[0].button, QStringLiteral("Отправить"));
        // The dialog opens without a parent; m_typed is empty, so it is cancelled.
        QVERIFY(m_requisites[0].parentless);
        // The cancel is reported in a box, and nothing reaches the server.
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Операция отменена пользователем")});
        QCOMPARE(page->boxes.first().title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(m_server.requests().isEmpty());
        page->widget<QCheckBox>("cbAutoLoad")->setChecked(false);
    }
};

// QTEST_MAIN creates the application the widgets need and runs every private slot in turn, each
// framed by init and cleanup.
QTEST_MAIN(TestCryptoUIZapret)
#include "tst_cryptoui_zapret.moc"
