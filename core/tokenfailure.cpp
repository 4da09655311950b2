/*
 * Maps a PKCS#11 result code to a translated message in the "TokenFailure" context. Six codes that
 * mean the token or its session is gone share one message. Wrong, locked and expired PINs each get
 * their own message, and device faults share one.
 */
#include "tokenfailure.h"

#include <QCoreApplication>

QString tokenFailureReason(CK_RV result)
{
    switch (result) {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID:
    case CKR_TOKEN_NOT_RECOGNIZED:
        return QCoreApplication::translate("TokenFailure",
                                           "Токен не подключён. Подключите токен и повторите операцию.");
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        return QCoreApplication::translate("TokenFailure", "Неверный PIN-код.");
    case CKR_PIN_LOCKED:
        return QCoreApplication::translate("TokenFailure", "PIN-код заблокирован.");
    case CKR_PIN_EXPIRED:
        return QCoreApplication::translate("TokenFailure", "Срок действия PIN-кода истёк.");
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
        return QCoreApplication::translate("TokenFailure", "Ошибка устройства.");
    default:
        // Any other code is shown in upper-case hexadecimal after "0x": a result of 496 reads "Код
        // ошибки 0x1F0".
        return QCoreApplication::translate("TokenFailure", "Код ошибки 0x%1.")
            .arg(QString::number(qulonglong(result), 16).toUpper());
    }
}
