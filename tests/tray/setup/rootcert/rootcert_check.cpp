// rootcert_check <sha1 in hex>: exit 0 when the local machine's ROOT store holds a
// certificate of that SHA-1 hash, 1 when it does not, 2 on a bad argument or store.
// rootcert_check add <file>: adds the certificate of a DER file to that store (exit 0).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int add(const char* file) {
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_FILENAME_A, X509_ASN_ENCODING, 0,
                                       CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, file);
    HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    const CERT_CONTEXT* c = store ? ::CertEnumCertificatesInStore(store, nullptr) : nullptr;
    const bool ok = c && root && ::CertAddCertificateContextToStore(root, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (c) ::CertFreeCertificateContext(c);
    if (root) ::CertCloseStore(root, 0);
    if (store) ::CertCloseStore(store, 0);
    return ok ? 0 : 2;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "add") == 0) return add(argv[2]);
    if (argc != 2 || std::strlen(argv[1]) != 40) return 2;
    BYTE hash[20];
    for (int i = 0; i < 20; ++i) {
        char pair[3] = {argv[1][2 * i], argv[1][2 * i + 1], 0};
        hash[i] = static_cast<BYTE>(std::strtoul(pair, nullptr, 16));
    }
    HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, "ROOT");
    if (!root) return 2;
    CRYPT_HASH_BLOB blob{sizeof hash, hash};
    const CERT_CONTEXT* found =
        ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    const int code = found ? 0 : 1;
    if (found) ::CertFreeCertificateContext(found);
    ::CertCloseStore(root, 0);
    return code;
}
