// The personal-certificate list of the operations page (provider certificates, a separator, token certificates)
// and the file-manager menu file of the provider labels.
#include "appsettings.h"
#include "cryptouipage.h"
#include "elidingcombobox.h"
#include "plaintooltip.h"
#include "storetest.h"
#include "testutil.h"
#include "tokentest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QtTest>

using cryptouitest::Page;

namespace {
const QString Pin = QStringLiteral("12345678");

bool isSeparator(const QComboBox* list, int index)
{
    return list->itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

QString menuFile()
{
    return QFileInfo(openAppSettings()->fileName()).absolutePath() + QStringLiteral("/sertificate_names.ini");
}

}  // namespace

class TestCryptoUICertList : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;

    static QStringList texts(const QComboBox* list, int from, int to)
    {
        QStringList result;
        for (int i = from; i < to; ++i)
            result << list->itemText(i);
        return result;
    }

private slots:
    void init()
    {
        storetest::clearStores();
        m_tokens.reset();
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
        QFile::remove(menuFile());
        cryptouitest::forgetLastSession();
    }

    void providerThenTokenCertificates()
    {
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user2"));
        m_tokens.add(1, "user512", Pin, {"--model", "Rutoken Lite"});
        m_tokens.add(0, "user2001", Pin);
        Page page;
        QVERIFY(page.dialogs.isEmpty());
        auto* list = page.widget<QComboBox>("editContainer");
        QCOMPARE(list->count(), 5);
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(list->itemText(i).contains(" (до "), qPrintable(list->itemText(i)));
            QCOMPARE(list->itemData(i).toInt(), 0);
        }
        QVERIFY(list->itemText(0).contains("Иванов Иван Иванович"));
        QVERIFY(list->itemText(1).contains("Петров Пётр Петрович"));
        QVERIFY(isSeparator(list, 2));
        QStringList tokenNames = texts(list, 3, 5);
        QStringList sorted = tokenNames;
        sorted.sort();
        QCOMPARE(tokenNames, sorted);
        QVERIFY(tokenNames.join('|').contains("Сидоров 512"));
        QVERIFY(tokenNames.join('|').contains("Старый 2001"));
        QCOMPARE(list->itemData(3).toInt(), 1);
        QCOMPARE(list->itemData(4).toInt(), 1);
        QCOMPARE(list->currentIndex(), 0);

        // The menu file: provider labels only, each ending with a line feed, UTF-8 without a byte-order mark.
        QCOMPARE(QFileInfo(menuFile()).absolutePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology");
        QCOMPARE(testutil::readFile(menuFile()), (texts(list, 0, 2).join('\n') + '\n').toUtf8());
    }

    void listRebuildsOnlyWhenACountChanges()
    {
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user2"));
        Page page;
        auto* list = page.widget<QComboBox>("editContainer");
        QCOMPARE(list->count(), 3);
        list->setCurrentIndex(1);
        const QString chosen = list->currentText();

        // Another certificate in place of one: the count stays, so does the list.
        storetest::clearStores();
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user512"));
        page.page->fillCertList();
        QCOMPARE(list->currentText(), chosen);
        QVERIFY(chosen.contains("Петров"));

        // A token plugged in: its certificate comes after the separator. The chosen certificate is no longer in the
        // store: it stays chosen, shown as unavailable at the end, and no other one takes its place.
        m_tokens.add(0, "user2001", Pin);
        page.page->fillCertList();
        QCOMPARE(list->count(), 5);
        QVERIFY(list->itemText(1).contains("Сидоров 512"));
        QVERIFY(list->itemText(3).contains("Старый 2001"));
        QCOMPARE(list->itemData(3).toInt(), 1);
        QCOMPARE(list->currentIndex(), 4);
        QCOMPARE(list->currentText(), chosen);
        QCOMPARE(list->currentData().toInt(), 0);
        QVERIFY(list->currentData(ElidingComboBox::UnavailableRole).toBool());

        // The chosen token certificate gone: it stays chosen, shown as unavailable, after the list of what is there.
        list->setCurrentIndex(3);
        const QString token = list->currentText();
        QVERIFY(m_tokens.pull(0));
        page.page->fillCertList();
        QCOMPARE(list->count(), 4);
        QVERIFY(isSeparator(list, 2));
        QCOMPARE(list->currentIndex(), 3);
        QCOMPARE(list->currentText(), token);
        QCOMPARE(list->currentData().toInt(), 1);
        QVERIFY(list->currentData(ElidingComboBox::UnavailableRole).toBool());
        QCOMPARE(list->toolTip(), plainToolTip(token + " — недоступен"));

        // Another choice while it is away: the unavailable entry goes with the next change of the list.
        list->setCurrentIndex(0);
        QVERIFY(m_tokens.insert(0));
        page.page->fillCertList();
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->findText(token), 3);
        QVERIFY(!list->itemData(3, ElidingComboBox::UnavailableRole).toBool());
    }

    // A certificate before the chosen one goes (removed, or expired): the running numbers of those after it
    // change, and the choice stays on the same certificate.
    void choiceFollowsItsCertificate()
    {
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user512"));
        QVERIFY(testutil::importPersonal("user2"));
        Page page;
        auto* list = page.widget<QComboBox>("editContainer");
        list->setCurrentIndex(2);
        QVERIFY(list->currentText().startsWith("3. ") && list->currentText().contains("Петров"));

        const QByteArray der = testutil::readFile(testutil::pki("user.cer"));
        const QString thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex();
        QCOMPARE(testutil::capitool({"remove", "--store", "My", thumbprint}).exitCode, 0);
        page.page->fillCertList();
        QCOMPARE(list->count(), 3);
        QVERIFY2(list->currentText().startsWith("2. ") && list->currentText().contains("Петров"),
                 qPrintable(list->currentText()));
    }

    void jacartaCertificatesCarryTheirKey()
    {
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        qputenv("NIMBO_JACARTA_MODULE", qgetenv("SOFTTOKEN_JACARTA"));
        m_tokens.add(0, "user2001", Pin, {"--model", "JaCarta GOST"});
        Page page;
        auto* list = page.widget<QComboBox>("editContainer");
        // No provider certificate: the separator, then the token's.
        QCOMPARE(list->count(), 2);
        QVERIFY(isSeparator(list, 0));
        QCOMPARE(list->itemData(1).toInt(), 2);
        QVERIFY(page.dialogs.isEmpty());
        QCOMPARE(testutil::readFile(menuFile()), QByteArray());
        QVERIFY(QFile::exists(menuFile()));
    }

    // The choice of the last session is restored at the start by its label, also when its running number changed
    // since. Gone at the start, it is chosen all the same, shown as unavailable, until a refresh finds it again.
    void choiceIsRestoredAtTheNextStart()
    {
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user512"));
        QVERIFY(testutil::importPersonal("user2"));
        QString chosen;
        {
            Page page;
            auto* list = page.widget<QComboBox>("editContainer");
            list->setCurrentIndex(2);
            chosen = list->currentText();
            QVERIFY(chosen.startsWith("3. ") && chosen.contains("Петров"));
        }
        {
            Page page;
            QCOMPARE(page.widget<QComboBox>("editContainer")->currentText(), chosen);
        }
        // A certificate before it gone: the same certificate, numbered 2 now.
        const QByteArray der = testutil::readFile(testutil::pki("user.cer"));
        const QString thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex();
        QCOMPARE(testutil::capitool({"remove", "--store", "My", thumbprint}).exitCode, 0);
        {
            Page page;
            auto* list = page.widget<QComboBox>("editContainer");
            QCOMPARE(list->count(), 3);
            QCOMPARE(list->currentText(), QString(chosen).replace(0, 1, QLatin1Char('2')));
            QVERIFY(!list->currentData(ElidingComboBox::UnavailableRole).toBool());
            chosen = list->currentText();
        }

        // The chosen certificate gone at the start: it is the choice, shown as unavailable; the first one is not.
        storetest::clearStores();
        QVERIFY(testutil::importPersonal("user"));
        Page page;
        auto* list = page.widget<QComboBox>("editContainer");
        QCOMPARE(list->count(), 3);
        QVERIFY(isSeparator(list, 1));
        QCOMPARE(list->currentIndex(), 2);
        QCOMPARE(list->currentText(), chosen);
        QVERIFY(list->currentData(ElidingComboBox::UnavailableRole).toBool());
        QCOMPARE(list->toolTip(), plainToolTip(chosen + " — недоступен"));
        QVERIFY(page.dialogs.isEmpty());
        page.page->fillCertList();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentText(), chosen);

        // Back at a refresh, after two others: chosen again, by its new running number.
        QVERIFY(testutil::importPersonal("user512"));
        QVERIFY(testutil::importPersonal("user2"));
        page.page->fillCertList();
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->currentIndex(), 2);
        QCOMPARE(list->currentText(), QString(chosen).replace(0, 1, QLatin1Char('3')));
        QVERIFY(!list->currentData(ElidingComboBox::UnavailableRole).toBool());
    }

    // Nothing at all in reach at the start: the dialog for a machine without certificates, whether a choice was
    // remembered (it is shown, as unavailable) or not (the list stays empty).
    void noCertificateAtTheStart()
    {
        QVERIFY(testutil::importPersonal("user"));
        QString chosen;
        {
            Page page;
            chosen = page.widget<QComboBox>("editContainer")->currentText();
        }
        storetest::clearStores();
        {
            Page page;
            auto* list = page.widget<QComboBox>("editContainer");
            QCOMPARE(page.dialogs, QStringList{"Нимбо.подпись"});
            QCOMPARE(list->currentText(), chosen);
            QVERIFY(list->currentData(ElidingComboBox::UnavailableRole).toBool());
        }
        cryptouitest::forgetLastSession();
        Page page;
        QCOMPARE(page.dialogs, QStringList{"Нимбо.подпись"});
        QCOMPARE(page.widget<QComboBox>("editContainer")->count(), 0);
    }

    void menuFileIsRewrittenOnlyOnChange()
    {
        QVERIFY(testutil::importPersonal("user"));
        QVERIFY(testutil::importPersonal("user2"));
        Page page;
        const QString path = menuFile();
        const QByteArray two = testutil::readFile(path);
        QCOMPARE(two.count('\n'), 2);
        QVERIFY(!two.startsWith("\xEF\xBB\xBF"));

        // Refreshes without a change leave the file alone (an old time that a rewrite would move).
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        page.page->updateCertListInWindwsContextMenu();
        page.page->updateCertListInWindwsContextMenu();
        QCOMPARE(QFileInfo(path).lastModified(), old);

        // Changed contents are put right; no certificate at all empties the file.
        QVERIFY(testutil::writeFile(path, "stale\n"));
        page.page->updateCertListInWindwsContextMenu();
        QCOMPARE(testutil::readFile(path), two);
        storetest::clearStores();
        page.page->updateCertListInWindwsContextMenu();
        QCOMPARE(testutil::readFile(path), QByteArray());
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).filter("sertificate").size(), 1);
    }

    // A label too long for the closed box: the organisation gives way first, then the given names; the surname and
    // the end date stay whole.
    void closedBoxKeepsNameAndDate_data()
    {
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("widthOf");
        QTest::addColumn<QString>("start");
        QTest::newRow("long organisation") << QStringLiteral("ООО Ромашка и партнёры: бухгалтерия и право")
                                           << "2. ООО Ромашка Иванов Иван Иванович (до 12.12.2028)"
                                           << "2. ООО Ром";
        QTest::newRow("no room for the organisation")
            << QStringLiteral("ООО Ромашка") << "2. Иванов Иван Иванович (до 12.12.2028)"
            << "2. … Иванов И";
    }

    void closedBoxKeepsNameAndDate()
    {
        QFETCH(QString, organization);
        QFETCH(QString, widthOf);
        QFETCH(QString, start);
        const QString person = QStringLiteral("Иванов Иван Иванович (до 12.12.2028)");
        const QString label = QStringLiteral("2. ") + organization + QLatin1Char(' ') + person;
        ElidingComboBox box;
        box.addItem(label, 0);
        box.setItemData(0, QStringList{organization, QStringLiteral("Иван Иванович")},
                        ElidingComboBox::YieldingPartsRole);
        const int width = box.fontMetrics().horizontalAdvance(widthOf);

        const QString shown = box.shownText(width);
        QVERIFY2(box.fontMetrics().horizontalAdvance(shown) <= width, qPrintable(shown));
        QVERIFY2(shown.startsWith(start) && shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.endsWith(start.contains(QChar(0x2026)) ? QStringLiteral(" (до 12.12.2028)") : " " + person),
                 qPrintable(shown));
        QCOMPARE(box.shownText(box.fontMetrics().horizontalAdvance(label)), label);
    }
};

QTEST_MAIN(TestCryptoUICertList)
#include "tst_cryptoui_certlist.moc"
