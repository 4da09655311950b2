#include "signedoutput.h"

#include "base64stream.h"

namespace {

struct PemArmour
{
    QByteArray label;  // "CMS" or "PKCS7"; empty when the input is not in openssl's armour
    QByteArray lineEnd;
};

// The armour of the first line of the input that starts with dashes, when it is openssl's BEGIN line of a CMS or
// PKCS #7 message.
PemArmour pemArmourOf(const QByteArray& input)
{
    PemArmour armour;
    for (int pos = 0; pos < input.size();) {
        int end = input.indexOf('\n', pos);
        if (end < 0)
            end = input.size();
        if (input.mid(pos, 5) == "-----") {
            const bool crlf = end > pos && input.at(end - 1) == '\r';
            const QByteArray line = input.mid(pos, end - pos - (crlf ? 1 : 0));
            for (const char* label : {"CMS", "PKCS7"}) {
                if (line == QByteArray("-----BEGIN ") + label + "-----") {
                    armour.label = label;
                    armour.lineEnd = crlf ? "\r\n" : "\n";
                }
            }
            return armour;
        }
        pos = end + 1;
    }
    return armour;
}

}  // namespace

QByteArray writeSignedLikeInput(const QByteArray& input, const QByteArray& der, MessageForm form)
{
    // Text that an editor saved with a byte-order mark in front keeps it: the file starts as it did.
    const QByteArray mark =
        form != MessageForm::Der && input.startsWith(Utf8ByteOrderMark) ? Utf8ByteOrderMark : QByteArray();
    const PemArmour armour = form == MessageForm::Armored ? pemArmourOf(input.mid(mark.size())) : PemArmour();
    if (armour.label.isEmpty())
        return mark + writeSignedMessage(der, form);
    QByteArray out = mark + "-----BEGIN " + armour.label + "-----" + armour.lineEnd;
    appendBase64Lines(&out, der, armour.lineEnd);
    out += armour.lineEnd + "-----END " + armour.label + "-----" + armour.lineEnd;
    return out;
}
