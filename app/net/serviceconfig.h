// Remote service addresses, Host headers and namespaces (INI keys under "Services/", see appsettings.h).
#pragma once

#include <QString>

namespace services {

// Scheme and host of the maker's web service (cloud and accreditation), without a trailing slash.
QString webServiceBase();
// The maker's page that replaces a certificate by a qualified one.
QString certReplaceUrl();
// Endpoint of the registry service of banned resources and its namespace URI.
QString registryUrl();
QString registryNamespace();
// FSFR report portal: report service address, its Host header, its namespace URI and the notification base
// address (the notice path "Home/Notification/<id>" is appended to it).
QString fsfrUrl();
QString fsfrHost();
QString fsfrNamespace();
QString fsfrNoticeUrl();

}  // namespace services
