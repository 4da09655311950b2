// The personal-certificate check before signing, reached through the detached-signature request: expiry, the
// qualified rules, the accreditation look-up at a loopback stand-in of the service, the chain and the root.
#include "appsettings.h"
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "pkihttpserver.h"
#include "signingtest.h"
#include "storetest.h"
#include "tst_net_fakeserver.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

using cryptouitest::Page;
using signingtest::Answers;

namespace {

// These are the issuer identifiers the look-ups carry. accreditationLookUps expects each one right
// after its request path.
const QString Ogrn = QStringLiteral("1027700000021");
const QString Inn = QStringLiteral("007700000021");
// These are fragments searched for inside the warning text, not whole warnings.
const QString NotQualified = QStringLiteral("Ваш сертификат не является квалифицированным.");
const QString NotAccredited = QStringLiteral("не входит в список аккредитованных Минкомсвязи России.");
const QString Offline =
    QStringLiteral("Не удалось выполнить онлайн проверку личного сертификата, так как нет доступа в интернет.");

// Builds server rules that answer 200 with the given bodies to the look-up by OGRN and the one by
// INN. The request paths go on with the identifier after these.
QJsonArray accreditation(const QByteArray& byOgrn, const QByteArray& byInn)
{
    return QJsonArray{rule("GET", "/api/accreditation/OGRN/", {response(200, byOgrn)}),
                      rule("GET", "/api/accreditation/INN/", {response(200, byInn)})};
}

// The engine of a page that has run past the last day of a listed certificate: the list still holds it.
class ListingExpiredEngine : public CryptPluginImpl
{
public:
    // Returns the usual list, then every certificate in the user's MY store whose end date has
    // passed, under a fixed label so newPage can find it. Each such entry is a duplicated context
    // put into the returned list.
    PersonalCertList getPersonalCerts() override
    {
        PersonalCertList list = CryptPluginImpl::getPersonalCerts();
        HCERTSTORE my = storetest::openUserStore(QStringLiteral("MY"));
        PCCERT_CONTEXT cert = nullptr;
        // Each enumeration call is given the previous context and ends on null. If the store did
        // not open, the loop is skipped and only the usual list is returned.
        while (my && (cert = CertEnumCertificatesInStore(my, cert))) {
            if (getCertEndDate(cert) < QDate::currentDate())
                list.append(qMakePair(CertDuplicateCertificateContext(cert), QStringLiteral("9. Просроченный Тест")));
        }
        if (my)
            CertCloseStore(my, 0);
        return list;
    }
};

// Rewords every text the engine writes (they all go through QObject::tr): the page must act on what the chain
// check found, not on how the report words it.
class RewordingTranslator : public QTranslator
{
public:
    // isEmpty is overridden to false because this translator loads no file yet must be consulted.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // Only texts in the QObject context are rewritten, to upper case. Other contexts get an
        // empty string, which Qt treats as no translation.
        return qstrcmp(context, "QObject") == 0 ? QString::fromUtf8(source).toUpper() : QString();
    }
};

}  // namespace

// Each test drives signing through runCommandLine. The personal certificates are imported once,
// the trust stores are rebuilt before each test, and a local server answers the accreditation
// look-ups.
class TestCryptoUICertCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_document;
    // Records every request it receives and answers by the rules last set.
    FakeServer m_server;

    // A page whose chosen personal certificate is the one whose label holds the name.
    std::unique_ptr<Page> newPage(Answers& answers, const QString& name, bool listExpired = false)
    {
        // The answers are installed on the page before anything on it can ask a question.
        auto page = std::make_unique<Page>();
        answers.install(*page);
        if (listExpired) {
            // The plugin wrapper gets the engine that also lists expired certificates, and the box
            // is refilled, so the expired one appears there.
            CryptPlugin* engine = new ListingExpiredEngine;
            if (!engine->init())
                qFatal("no engine");
            CryptPluginWrapper::instance()->setPlugin(engine);
            page->page->fillCertList();
        }
        QComboBox* certs = page->widget<QComboBox>("editContainer");
        // The first item whose text contains name is chosen. A missing one ends the whole run
        // through qFatal, since a helper returning a page cannot fail a slot.
        const int index = certs->findText(name, Qt::MatchContains);
        if (index < 0)
            qFatal("no certificate %s", qPrintable(name));
        certs->setCurrentIndex(index);
        return page;
    }

    // Signs the document through the check; true when the signature was made.
    bool sign(Page& page)
    {
        // The old signature is removed first, so its presence afterwards proves this attempt made
        // it.
        QFile::remove(m_document + ".sig");
        // " -RosReg ", with its blanks, is the request form requestFromArguments produces. The
        // signature lands beside the document as document + ".sig".
        page.page->runCommandLine({QStringLiteral(" -RosReg "), m_document});
        return QFile::exists(m_document + ".sig");
    }

    QList<QByteArray> requestedPaths() const
    {
        // Only accreditation look-ups count, each as "METHOD path". Other requests to the server
        // are ignored.
        QList<QByteArray> paths;
        for (const RecordedRequest& r : m_server.requests()) {
            if (r.path.startsWith("/api/accreditation/"))
                paths << r.method + ' ' + r.path;
        }
        return paths;
    }

private slots:
    void initTestCase()
    {
        // Message is registered so QSignalSpy can hold the log signal's argument.
        qRegisterMetaType<Message>();
        QVERIFY(m_server.start());
        // The chain check's connectivity probe fails at once instead of going out.
        qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
        qputenv("NIMBO_PROBE_PORT", "1");
        // Every service look-up goes to the local server's base address.
        qputenv("NIMBO_WEB_SERVICE_BASE", m_server.url(QString()).toUtf8());
        // The replacement link holds '&', so the not-qualified row can check it shows as &amp; in
        // the warning.
        qputenv("NIMBO_CERT_REPLACE_URL", "https://example.test/cert-replace-63-fz/?a=1&b=2");
        m_document = m_dir.filePath(QStringLiteral("document.xml"));
        QVERIFY(testutil::writeFile(m_document, "<document/>"));
        // Stores are cleared once, then the five personal certificates are imported for every
        // test.
        storetest::clearStores();
        for (const char* name : {"qacc", "nonqual", "qexpired", "qrevoked", "qfuture"})
            QVERIFY(testutil::importPersonal(QString::fromLatin1(name)));
    }

    void init()
    {
        // Each test starts with the interfaces reported up. Tests that set "loopback" exercise the
        // offline path.
        qputenv("NIMBO_NETWORK_INTERFACES", "up");
        // The ROOT and CA folders are removed and refilled with the full set of roots, the
        // intermediate and the lists. A test that changes them therefore cannot affect the next
        // one.
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/ROOT")).removeRecursively();
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();
        QVERIFY(
            storetest::putAll({"ROOT=accroot.cer", "CA=accroot.crl", "ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        // Both look-ups answer "true" unless a test sets other rules.
        m_server.setRules(accreditation("true", "true"));
    }

    void cleanup()
    {
        // Stored settings are cleared and the seam reset, so certCheck and installed answers never
        // carry over.
        openAppSettings()->clear();
        DialogSeam::reset();
    }

    void expiredRefused()
    {
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Просроченный Тест"), true);
        QVERIFY(!sign(*page));
        // An expired certificate gets a single message box and never the warning dialog.
        QCOMPARE(page->boxTexts(), QStringList{"Ваш личный сертификат просрочен."});
        QVERIFY(answers.warnings.isEmpty());
    }

    // A certificate whose validity has not begun signs nothing, with the check on or off.
    void notYetValidRefused()
    {
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Будущий Тест"));
        // Turning the check off does not let a not-yet-valid certificate through.
        page->page->certCheck = false;
        QVERIFY(!sign(*page));
        QCOMPARE(page->boxTexts(), QStringList{"Срок действия вашего личного сертификата ещё не начался."});
        QVERIFY(answers.warnings.isEmpty());
    }

    void checkOffAsksNothing()
    {
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Неквалифицированный"));
        page->page->certCheck = false;
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        // With the check off, even an offline machine signs without a question or look-up and logs
        // only the success line.
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        QVERIFY(sign(*page));
        QVERIFY(answers.warnings.isEmpty());
        QVERIFY(requestedPaths().isEmpty());
        QCOMPARE(logged.size(), 1);  // the success line only
    }

    void warnings_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QStringList>("stores");
        QTest::addColumn<QByteArray>("byInn");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        // full is the same set that init puts in the stores.
        const QStringList full{"ROOT=accroot.cer", "CA=accroot.crl", "ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"};
        // A non-qualified certificate with every answer positive draws the not-qualified text and
        // the replacement link, with no accreditation or chain text.
        QTest::newRow("not qualified")
            << "Неквалифицированный" << full << QByteArray("true")
            << QStringList{NotQualified,
                           "<a href=\"https://example.test/cert-replace-63-fz/?a=1&amp;b=2\">"
                           "Заменить сертификат на квалифицированный</a>"}
            << QStringList{NotAccredited, "содержит ошибки"};
        // INN answers "false" while OGRN says "true", and the issuer is reported as not
        // accredited. Its name appears HTML-escaped inside the warning.
        QTest::newRow("issuer not accredited")
            << "Аккредитованный Тест" << full << QByteArray("false")
            << QStringList{"Удостоверяющий центр \"ООО &quot;УЦ &lt;Тест&gt;&quot;\", выпустивший сертификат",
                           NotAccredited}
            << QStringList{NotQualified, "Заменить сертификат"};
        // With only a revocation list in CA, the chain is incomplete. The warning lists the chain
        // errors and says nothing of qualification or accreditation.
        QTest::newRow("root missing")
            << "Аккредитованный Тест" << QStringList{"CA=accroot.crl"} << QByteArray("1")
            << QStringList{"<p>Ваш личный сертификат содержит ошибки:</p><p>Цепочка сертификатов не полная."}
            << QStringList{NotQualified, NotAccredited};
    }

    void warnings()
    {
        QFETCH(QString, cert);
        QFETCH(QStringList, stores);
        QFETCH(QByteArray, byInn);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/ROOT")).removeRecursively();
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();
        QVERIFY(storetest::putAll(stores));
        m_server.setRules(accreditation("true", byInn));
        Answers answers;
        auto page = newPage(answers, cert);
        QSignalSpy changed(page->page.get(), &CryptoUI::updateCertCheck);

        // "Отмена": no signature, the setting as it was.
        answers.goOn = false;
        answers.keepChecking = false;
        QVERIFY(!sign(*page));
        QCOMPARE(answers.warnings.size(), 1);
        for (const QString& text : shown)
            QVERIFY2(answers.warnings.first().contains(text), qPrintable(answers.warnings.first()));
        for (const QString& text : notShown)
            QVERIFY2(!answers.warnings.first().contains(text), qPrintable(answers.warnings.first()));
        // Cancel leaves certCheck on and emits no updateCertCheck.
        QVERIFY(page->page->certCheck);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(answers.warningButtons, QStringList{"Продолжить|Отмена*"});

        // "Продолжить" with the box cleared: signed, and the check is off from now on.
        answers.goOn = true;
        // goOn with keepChecking false signs, turns certCheck off and signals the change once.
        QVERIFY(sign(*page));
        QVERIFY(!page->page->certCheck);
        QCOMPARE(changed.size(), 1);
        // This third attempt shows no warning. The count stays at two: one from the cancelled
        // attempt and one from the attempt that turned the check off.
        QVERIFY(sign(*page));
        QCOMPARE(answers.warnings.size(), 2);
    }

    // A revoked certificate is refused: the reasons are listed, "Отмена" is the one way out, and the setting stays.
    void revokedRefused()
    {
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Отозванный Тест"));
        // keepChecking is false, yet certCheck stays on: a refusal never turns the check off.
        answers.keepChecking = false;
        QVERIFY(!sign(*page));
        QCOMPARE(answers.warnings.size(), 1);
        const QString warning = answers.warnings.first();
        QVERIFY2(warning.contains(QStringLiteral("<p>Подписание этим сертификатом невозможно.</p>")),
                 qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("<p>Ваш личный сертификат содержит ошибки:</p><p>Сертификат был "
                                                 "отозван.")),
                 qPrintable(warning));
        QCOMPARE(answers.warningButtons, QStringList{"Отмена*"});
        QVERIFY(page->page->certCheck);
        // The reasons appear only in the warning; no separate message box is shown.
        QVERIFY(page->boxTexts().isEmpty());
    }

    // A certificate that a revocation list on this machine names signs nothing on any road, whether the check runs
    // or not; learning it downloads nothing and asks no service.
    void revokedByStoredListRefusedOnEveryRoad_data()
    {
        QTest::addColumn<bool>("checkOn");
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("onSignature");
        // Each road pairs a request switch with whether it works on the earlier signature rather
        // than the document. "Sign" stands for the page's own button.
        const QList<QPair<const char*, bool>> roads{
            {" -RosReg ", false}, {"-addsign", true}, {"-countersig", true}, {"Sign", false}};
        for (const bool checkOn : {true, false}) {
            for (const auto& road : roads) {
                // Every road is tried with the check on and off, eight rows in all.
                QTest::addRow("%s, check %s", road.first, checkOn ? "on" : "off")
                    << checkOn << QString::fromLatin1(road.first) << road.second;
            }
        }
    }

    void revokedByStoredListRefusedOnEveryRoad()
    {
        QFETCH(bool, checkOn);
        QFETCH(QString, road);
        QFETCH(bool, onSignature);
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        // The local server for lists and issuers runs on its fixed port, so any download would be
        // recorded. None may happen.
        testutil::PkiHttpServer lists(testutil::PkiHttpServer::pkiPort());
        QVERIFY(lists.start());

        // A signature by another certificate, for the roads that add to one.
        Answers answers;
        // First, a valid signature by the accredited certificate is made and kept byte for byte,
        // to prove the revoked one adds nothing to it.
        auto page = newPage(answers, QStringLiteral("Аккредитованный Тест"));
        QVERIFY(sign(*page));
        const QString signature = m_document + QStringLiteral(".sig");
        const QByteArray signedBefore = testutil::readFile(signature);
        page.reset();

        Answers revokedAnswers;
        page = newPage(revokedAnswers, QStringLiteral("Отозванный Тест"));
        page->page->certCheck = checkOn;
        QTemporaryDir out;
        // Any folder question gets a fresh empty folder, which must still be empty at the end.
        DialogSeam::setExistingDirectoryAnswer(
            [&out](const QString&, const QString&, const QString&) { return out.path(); });
        // On the Sign road, the -sign request sets up the page and the create button then starts
        // the operation.
        if (road == QLatin1String("Sign")) {
            page->page->runCommandLine({QStringLiteral(" -sign "), m_document});
            page->widget<QPushButton>("pbCreate")->click();
        } else {
            page->page->runCommandLine({road, onSignature ? signature : m_document});
        }

        // Every road ends the same way: one warning with cancel as the only button, the old
        // signature unchanged, nothing written, certCheck as set, and no download or look-up.
        QCOMPARE(revokedAnswers.warnings.size(), 1);
        const QString warning = revokedAnswers.warnings.first();
        QVERIFY2(warning.startsWith(QStringLiteral("<p>Подписание этим сертификатом невозможно.</p><p>Ваш личный "
                                                   "сертификат содержит ошибки:</p><p>Сертификат был отозван.")),
                 qPrintable(warning));
        QCOMPARE(revokedAnswers.warningButtons, QStringList{"Отмена*"});
        QVERIFY(page->boxTexts().isEmpty());
        QCOMPARE(testutil::readFile(signature), signedBefore);
        QVERIFY(QDir(out.path()).isEmpty());
        QCOMPARE(page->page->certCheck, checkOn);
        QVERIFY(lists.requests().isEmpty());
        QVERIFY(requestedPaths().isEmpty());
    }

    // With the check off and no list on the machine, nothing is downloaded to learn about the certificate: it signs.
    void checkOffDownloadsNoList()
    {
        // CA keeps only the intermediate certificate and no revocation list.
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();
        QVERIFY(storetest::putAll({"CA=inter.cer"}));
        testutil::PkiHttpServer lists(testutil::PkiHttpServer::pkiPort());
        QVERIFY(lists.start());
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Отозванный Тест"));
        page->page->certCheck = false;
        QVERIFY(sign(*page));
        QVERIFY(answers.warnings.isEmpty());
        // With the check off and no list on the machine, nothing marks the certificate revoked. It
        // signs, and no list is fetched.
        QVERIFY(lists.requests().isEmpty());
    }

    // A request that names its certificate by label gets the warning about that certificate, not about the one
    // the page shows.
    void warningNamesTheRequestedCertificate()
    {
        // INN answers false, so the accredited certificate draws the not-accredited warning.
        m_server.setRules(accreditation("true", "false"));
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Неквалифицированный"));
        QComboBox* certs = page->widget<QComboBox>("editContainer");
        // The full label of the other certificate is taken from the box and passed as the -addsign
        // label, while the box still shows the non-qualified one.
        const QString requested =
            certs->itemText(certs->findText(QStringLiteral("Аккредитованный Тест"), Qt::MatchContains));
        answers.goOn = false;
        page->page->runCommandLine({QStringLiteral("-addsign"), m_document, requested});
        QCOMPARE(answers.warnings.size(), 1);
        const QString warning = answers.warnings.first();
        QVERIFY2(warning.contains(NotAccredited) && warning.contains(QStringLiteral("Аккредитованный Тест")),
                 qPrintable(warning));
        QVERIFY2(!warning.contains(QStringLiteral("Неквалифицированный")), qPrintable(warning));
    }

    // One look-up per issuer (OGRN, then INN); an empty answer is not kept, so the next check asks again.
    void accreditationLookUps()
    {
        // OGRN answers "true" and INN fails with 500 and an empty body. Signing succeeds with no
        // warning, and each look-up is made once.
        m_server.setRules(QJsonArray{rule("GET", "/api/accreditation/OGRN/", {response(200, "true")}),
                                     rule("GET", "/api/accreditation/INN/", {response(500, "")})});
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Аккредитованный Тест"));
        QVERIFY(sign(*page));
        QVERIFY(answers.warnings.isEmpty());
        const QList<QByteArray> once{"GET /api/accreditation/OGRN/" + Ogrn.toLatin1(),
                                     "GET /api/accreditation/INN/" + Inn.toLatin1()};
        QCOMPARE(requestedPaths(), once);

        // "FALSE" in upper case still counts as a negative answer. Both later signatures warn, and
        // the recorded look-ups afterwards equal the first pair.
        m_server.setRules(accreditation("true", "FALSE"));
        QVERIFY(sign(*page));
        QCOMPARE(answers.warnings.size(), 1);
        QVERIFY(answers.warnings.first().contains(NotAccredited));
        QVERIFY(sign(*page));
        QCOMPARE(answers.warnings.size(), 2);
        QCOMPARE(requestedPaths(), once);
    }

    void offlineLogsAndSigns()
    {
        // When only loopback interfaces are reported, the check runs offline. No look-up is made
        // and no warning dialog appears, and two log lines follow: first the offline warning, with
        // type 1, then the success line.
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        Answers answers;
        auto page = newPage(answers, QStringLiteral("Аккредитованный Тест"));
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        QVERIFY(sign(*page));
        QVERIFY(answers.warnings.isEmpty());
        QVERIFY(requestedPaths().isEmpty());
        QCOMPARE(logged.size(), 2);
        const Message warning = logged.first().first().value<Message>();
        QCOMPARE(warning.text, Offline);
        QCOMPARE(warning.type, 1);
    }

    // A revoked certificate is refused and a missing root is offered for installation whatever words the chain
    // report uses.
    void chainProblemsActedOnWhateverTheWording_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("revoked") << QStringLiteral("Отозванный Тест") << true;
        QTest::newRow("root missing") << QStringLiteral("Аккредитованный Тест") << false;
    }

    void chainProblemsActedOnWhateverTheWording()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, revoked);
        // For the root row, the root moves from ROOT into CA as an untrusted certificate.
        if (!revoked) {
            QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/ROOT")).removeRecursively();
            QVERIFY(storetest::putAll({"CA=accroot.cer"}));
        }
        testutil::PkiHttpServer issuers(testutil::PkiHttpServer::pkiPort());
        QVERIFY(issuers.start());
        RewordingTranslator reworded;
        // The translator is installed only around the signing attempt and removed before the
        // checks.
        QVERIFY(QCoreApplication::installTranslator(&reworded));
        Answers answers;
        // The root question is answered with Cancel; a certificate that is not revoked still
        // signs.
        answers.rootAnswer = QMessageBox::Cancel;
        auto page = newPage(answers, certificate);
        const bool signedIt = sign(*page);
        QCoreApplication::removeTranslator(&reworded);

        QCOMPARE(signedIt, !revoked);
        QCOMPARE(answers.rootQuestions.size(), revoked ? 0 : 1);
        if (revoked) {
            QCOMPARE(answers.warnings.size(), 1);
            QVERIFY2(answers.warnings.first().contains(QStringLiteral("Подписание этим сертификатом невозможно.")),
                     qPrintable(answers.warnings.first()));
            QCOMPARE(answers.warningButtons, QStringList{"Отмена*"});
        } else {
            QVERIFY2(answers.rootQuestions.first().contains(QStringLiteral("Аккредитованный тестовый УЦ")),
                     qPrintable(answers.rootQuestions.first()));
        }
    }

    // The root offered whether the stores hold it untrusted or hold nothing of it (a partial chain) and only the
    // certificate's caIssuers address serves it.
    void rootInstalledIntoRoot_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("stores");
        // untrusted holds the root only in CA. In the other rows nothing of the root is on the
        // machine, and it must come from the caIssuers address the local server serves.
        const QStringList untrusted{"CA=accroot.cer", "CA=accroot.crl"};
        QTest::newRow("Ok") << int(QMessageBox::Ok) << untrusted;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << untrusted;
        QTest::newRow("Ok, root only at its address") << int(QMessageBox::Ok) << QStringList{"CA=accroot.crl"};
        QTest::newRow("Cancel, root only at its address") << int(QMessageBox::Cancel) << QStringList{"CA=accroot.crl"};
    }

    void rootInstalledIntoRoot()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, stores);
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/ROOT")).removeRecursively();
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();
        QVERIFY(storetest::putAll(stores));
        testutil::PkiHttpServer issuers(testutil::PkiHttpServer::pkiPort());
        QVERIFY(issuers.start());
        Answers answers;
        answers.rootAnswer = QMessageBox::StandardButton(answer);
        auto page = newPage(answers, QStringLiteral("Аккредитованный Тест"));

        // Signing goes on whichever answer the root question gets.
        QVERIFY(sign(*page));
        QCOMPARE(answers.rootQuestions.size(), 1);
        const QString question = answers.rootQuestions.first();
        QVERIFY(question.startsWith(QStringLiteral(
            "Ваш личный сертификат содержит ошибки:\nКорневой сертификат не установлен в доверенное хранилище "
            "корневых сертификатов.\nУстановить корневой сертификат?")));
        // The question must show the root's SHA-1 thumbprint as upper-case hex pairs separated by
        // blanks.
        const QByteArray sha1 =
            QCryptographicHash::hash(testutil::readFile(testutil::pki("accroot.cer")), QCryptographicHash::Sha1);
        QVERIFY2(question.contains(QString::fromLatin1(sha1.toHex(' ').toUpper())), qPrintable(question));
        QVERIFY(question.contains(QStringLiteral("Аккредитованный тестовый УЦ")));
        QVERIFY(answers.warnings.isEmpty());

        // The ROOT store is listed with capitool. The thumbprint in lower-case hex appears there
        // only if the answer was OK.
        const QByteArray listed = testutil::capitool({"list", "--store", "ROOT"}).out;
        QCOMPARE(listed.toLower().contains(sha1.toHex()), answer == QMessageBox::Ok);
    }
};

QTEST_MAIN(TestCryptoUICertCheck)
#include "tst_cryptoui_certcheck.moc"
