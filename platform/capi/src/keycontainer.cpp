#include "capi_core.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

namespace capi {

namespace {

const char kKeySuffix[] = ".key";

std::string keysFolder(bool machine)
{
    return scopeHome(machine) + "/keys";
}

}  // namespace

bool validContainerName(const std::string& name)
{
    return !name.empty() && name.size() <= 200 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string containerPath(const std::string& name, bool machine)
{
    return keysFolder(machine) + "/" + name + kKeySuffix;
}

bool containerExists(const std::string& name, bool machine)
{
    return validContainerName(name) && fileExists(containerPath(name, machine));
}

std::vector<std::string> listContainers(bool machine)
{
    std::vector<std::string> names;
    for (const std::string& file : listFolder(keysFolder(machine), kKeySuffix))
        names.push_back(file.substr(0, file.size() - (sizeof kKeySuffix - 1)));
    return names;
}

bool createContainer(const std::string& name, bool machine)
{
    return ensureFolder(keysFolder(machine), 0700) &&
           writeFileAtomic(containerPath(name, machine), std::vector<BYTE>(), 0600);
}

bool deleteContainer(const std::string& name, bool machine)
{
    return std::remove(containerPath(name, machine).c_str()) == 0;
}

EVP_PKEY* readContainerKey(const std::string& name, bool machine)
{
    ensureGostEngine();
    std::vector<BYTE> pem;
    if (!readFileBytes(containerPath(name, machine), &pem) || pem.empty())
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    return key;
}

bool writeContainerKey(const std::string& name, bool machine, EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    bool ok = PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    std::vector<BYTE> pem;
    if (ok && mem)
        pem.assign(mem->data, mem->data + mem->length);
    BIO_free(bio);
    ERR_clear_error();
    return ok && !pem.empty() && ensureFolder(keysFolder(machine), 0700) &&
           writeFileAtomic(containerPath(name, machine), pem, 0600);
}

BOOL importContainerKey(const std::string& container, bool machine, EVP_PKEY* key)
{
    if (!key || !validContainerName(container))
        return fail(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM));
    if (containerExists(container, machine))
        return fail(static_cast<DWORD>(NTE_EXISTS));
    if (!writeContainerKey(container, machine, key))
        return fail(static_cast<DWORD>(NTE_FAIL));
    return TRUE;
}

}  // namespace capi
