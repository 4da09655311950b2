// Report upload to the FSFR portal: SOAP 1.2 Submit, then the notice by GET; reports once, deletes itself.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class BoundedNetworkAccessManager;
class QNetworkReply;

class FsfrLoader : public QObject
{
    Q_OBJECT
public:
    // A request that transfers nothing for the setting IdleTimeoutMs (or setTransferTimeout), or that is still
    // running after UploadTimeoutMs, is ended; so is a reply longer than this (after decompression). A Submit ended
    // so ends the upload in "Error"; a notice ended so leaves the verdict unknown ("Статус не известен").
    static constexpr qint64 MaxReplySize = 64 * 1024 * 1024;

    // Create without parent: the loader deletes itself after its result.
    explicit FsfrLoader(QObject* parent = nullptr);

    void setTransferTimeout(int ms);

    // The Submit envelope for a report made at the given local time.
    static QByteArray submitEnvelope(const QString& serviceNamespace, const QByteArray& report, const QDateTime& now);
    // The portal's verdict text for an "FFMS-notification-status" value.
    static QString verdictText(const QByteArray& status);
    // The notice's file name from a "Content-Disposition" value: its last path component only, or
    // "Уведомление.zip" when nothing usable is left.
    static QString noticeFileName(const QByteArray& contentDisposition);

signals:
    // The verdict, the notice's name and bytes, once the report is on the portal.
    void result(QString i_result, QString i_sReplyName, QByteArray i_resultData);
    // Instead of result: why the report did not get to the portal.
    void failed(QString reason);

public slots:
    void onFinished(QNetworkReply* reply);
    // Posts the report; returns at once.
    void httpRequest(QByteArray data);

private:
    void onSubmitted(QNetworkReply* reply);
    void onNotice(QNetworkReply* reply);
    void fail(const QString& reason);
    void finish(const QString& text, const QString& name, const QByteArray& data);

    BoundedNetworkAccessManager* manager;
    bool m_done = false;
};
