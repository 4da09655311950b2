/*
 * Makes a random identifier from a new UUID's text, lower-cased, without braces or hyphens.
 */
#include "randomid.h"

#include <QUuid>

QString randomId()
{
    return QUuid::createUuid()
        .toString()
        .toLower()
        .remove(QLatin1Char('-'))
        .remove(QLatin1Char('{'))
        .remove(QLatin1Char('}'));
}
