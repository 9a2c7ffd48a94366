// Certificates for test runs only: a throw-away CA and a server certificate signed by it.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stand_in_service.h"

namespace standin {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("make_pki: ") + what + " failed");
}

Key make_key()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

bool is_ip_address(const std::string& name)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

std::string subject_alt_names(const std::vector<std::string>& host_names)
{
    std::string names;
    for (const auto& name : host_names) {
        if (!names.empty())
            names += ",";
        names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    return names;
}

void set_random_serial(X509* cert)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "serial generation");
    bytes[0] &= 0x7f;  // keep the serial positive
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
    check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr, "serial");
}

void set_common_name(X509_NAME* name, const std::string& common_name)
{
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject name");
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension && X509_add_ext(cert, extension.get(), -1) == 1, OBJ_nid2sn(nid));
}

// A certificate for `key` valid from a day ago for 30 days; self-signed when no issuer is given.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer)
{
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), 2) == 1, "version");
    set_random_serial(cert.get());
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr,
          "validity");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    set_common_name(X509_get_subject_name(cert.get()), common_name);
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
    return cert;
}

void sign(X509* cert, EVP_PKEY* key)
{
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

std::unique_ptr<std::FILE, FileClose> open_for_writing(const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, ("opening " + path.string()).c_str());
    return file;
}

void write_cert(const std::filesystem::path& path, X509* cert)
{
    auto file = open_for_writing(path);
    check(PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

// The key file is made private before the key goes into it.
void write_key(const std::filesystem::path& path, EVP_PKEY* key)
{
    auto file = open_for_writing(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
}

// The folder OpenSSL looks certificates up in by subject: each under "<subject hash>.0".
void write_hashed_folder(const std::filesystem::path& folder, X509* ca)
{
    std::filesystem::create_directories(folder);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(ca), nullptr, nullptr, nullptr));
    write_cert(folder / name, ca);
}

}  // namespace

Pki make_pki(const std::filesystem::path& dir, const std::vector<std::string>& host_names)
{
    std::filesystem::create_directories(dir);
    Pki pki{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem", dir / "ca-hashed"};

    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Talvenir test CA", nullptr);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), ca_key.get());

    Key server_key = make_key();
    Cert server = make_cert(server_key.get(), host_names.empty() ? "localhost" : host_names.front(), ca.get());
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    if (!host_names.empty())
        add_extension(server.get(), ca.get(), NID_subject_alt_name, subject_alt_names(host_names));
    sign(server.get(), ca_key.get());

    write_cert(pki.ca_cert, ca.get());
    write_hashed_folder(pki.ca_folder, ca.get());
    write_cert(pki.server_cert, server.get());
    write_key(pki.server_key, server_key.get());
    return pki;
}

}  // namespace standin
