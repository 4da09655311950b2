// The accreditation service's answers for one issuing authority, by its OGRN and by its INN. The personal-certificate
// check wants both true, the recipient lists either.
#pragma once

struct AccreditationVerdict
{
    bool byOgrn = false;
    bool byInn = false;
};
