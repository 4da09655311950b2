// The addresses of the cloud sharing service and the user's id there.
#pragma once

#include <QByteArray>
#include <QString>

namespace cloudservice {

// Where uploads go (and the availability probe asks).
QString uploadAddress();
// MD5 of the hardware address text of the first interface that is not a loopback one.
QByteArray userId();

}  // namespace cloudservice
