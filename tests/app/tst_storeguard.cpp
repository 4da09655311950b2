// The store guard closes its store once and logs a close that fails.
#include "storeguard.h"

#include <QtTest>

namespace {
QStringList s_critical;
void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg)
        s_critical << text;
}
}  // namespace

class TestStoreGuard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        s_critical.clear();
        qInstallMessageHandler(collect);
    }

    void cleanup() { qInstallMessageHandler(nullptr); }

    void closesTheStore()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        QVERIFY(store);
        {
            StoreGuard guard(store);
        }
        QVERIFY(s_critical.isEmpty());
        // The handle is gone: closing it again fails.
        QVERIFY(!CertCloseStore(store, 0));
    }

    void failedCloseIsLogged()
    {
        int notAStore = 0;
        {
            StoreGuard guard(&notAStore);
        }
        QCOMPARE(ERROR_INVALID_HANDLE, 6);
        QCOMPARE(s_critical, QStringList{"CertCloseStore error 0x6"});
    }
};

QTEST_MAIN(TestStoreGuard)
#include "tst_storeguard.moc"
