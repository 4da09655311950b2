/*
 * Turns a CryptoAPI or Win32 error code into a Russian text for the user. A table pairs each known
 * code with a text marked for translation. capiErrorText scans the table for the code and formats
 * the text together with the code in hex.
 */
#include "capierrortext.h"

#include <wincrypt.h>

#include <QObject>

namespace {

struct CodeText
{
    HRESULT code;
    const char* text;
};

// Several codes share one text. The scan stops at the first row whose code matches.
const CodeText codeTexts[] = {
    {NTE_BAD_ALGID, QT_TRANSLATE_NOOP("QObject", "алгоритм ключа сертификата не поддерживается")},
    {NTE_BAD_KEYSET, QT_TRANSLATE_NOOP("QObject", "ключевой контейнер не открыт или не существует")},
    {NTE_KEYSET_NOT_DEF, QT_TRANSLATE_NOOP("QObject", "ключевой контейнер не существует")},
    {NTE_BAD_PUBLIC_KEY, QT_TRANSLATE_NOOP("QObject", "закрытый ключ не соответствует сертификату")},
    {CRYPT_E_NO_KEY_PROPERTY, QT_TRANSLATE_NOOP("QObject", "не найден закрытый ключ сертификата")},
    {NTE_BAD_KEY_STATE, QT_TRANSLATE_NOOP("QObject", "ключ недоступен")},
    {SCARD_W_CANCELLED_BY_USER, QT_TRANSLATE_NOOP("QObject", "действие отменено пользователем")},
    {NTE_BAD_DATA, QT_TRANSLATE_NOOP("QObject", "данные повреждены")},
    {CRYPT_E_BAD_ENCODE, QT_TRANSLATE_NOOP("QObject", "данные повреждены или имеют неверный формат")},
    {CRYPT_E_ASN1_BADTAG, QT_TRANSLATE_NOOP("QObject", "данные повреждены или имеют неверный формат")},
    {CRYPT_E_INVALID_MSG_TYPE, QT_TRANSLATE_NOOP("QObject", "файл не является сообщением нужного вида")},
    {CRYPT_E_MSG_ERROR, QT_TRANSLATE_NOOP("QObject", "ошибка при обработке сообщения")},
    {CRYPT_E_RECIPIENT_NOT_FOUND, QT_TRANSLATE_NOOP("QObject", "сертификат получателя не найден")},
    {CRYPT_E_NO_DECRYPT_CERT,
     QT_TRANSLATE_NOOP("QObject", "на этом компьютере нет сертификата с закрытым ключом ни одного из получателей")},
    {CRYPT_E_INVALID_INDEX, QT_TRANSLATE_NOOP("QObject", "в сообщении нет подписи с таким номером")},
    {CRYPT_E_UNKNOWN_ALGO, QT_TRANSLATE_NOOP("QObject", "неизвестный алгоритм")},
    {NTE_NO_MEMORY, QT_TRANSLATE_NOOP("QObject", "недостаточно памяти")},
    {HRESULT(ERROR_NOT_ENOUGH_MEMORY), QT_TRANSLATE_NOOP("QObject", "недостаточно памяти")},
    {HRESULT(ERROR_WRITE_FAULT), QT_TRANSLATE_NOOP("QObject", "ошибка записи")},
    {E_INVALIDARG, QT_TRANSLATE_NOOP("QObject", "неверный параметр")},
    {HRESULT(ERROR_INVALID_PARAMETER), QT_TRANSLATE_NOOP("QObject", "неверный параметр")},
};

}  // namespace

QString capiErrorText(DWORD code)
{
    // Eight upper-case hex digits, zero-padded, so 0x1f becomes "0x0000001F".
    const QString hex = QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    for (const CodeText& entry : codeTexts) {
        // Win32 codes such as ERROR_WRITE_FAULT are cast to HRESULT without change, so a plain
        // GetLastError value matches them here as well as a full HRESULT does.
        if (DWORD(entry.code) == code)
            return QObject::tr("%1 (код %2)").arg(QObject::tr(entry.text), hex);
    }
    return QObject::tr("код ошибки %1").arg(hex);
}
