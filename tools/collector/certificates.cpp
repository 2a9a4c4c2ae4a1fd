#include "certificates.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace gat::collector {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(std::FILE* p) const { std::fclose(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Owned<X509> ReadCert(const std::string& path) {
  Owned<std::FILE> file(std::fopen(path.c_str(), "r"));
  if (!file) return nullptr;
  return Owned<X509>(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// Whether the certificate's ECDSA signature has r and s at the full width
// of the curve (32 bytes for P-256). About one signature in 128 has a
// shorter one (leading zero bytes), which is valid, but Wine's certificate
// chain check rejects it: the Windows tree's tests would then fail on a
// fresh state directory now and then.
bool FullWidthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (!signature) return false;
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  if (!parsed) return false;
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

// Signs cert with key, again (each signature is new) until the signature
// has full width.
bool Sign(X509* cert, EVP_PKEY* key) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) == 0) return false;
    if (FullWidthSignature(cert)) return true;
  }
  return false;
}

bool Usable(const TlsFiles& files) {
  Owned<X509> ca = ReadCert(files.caBundle);
  Owned<X509> server = ReadCert(files.serverCert);
  if (!ca || !server || access(files.serverKey.c_str(), R_OK) != 0) return false;
  if (!FullWidthSignature(ca.get()) || !FullWidthSignature(server.get())) return false;
  // Still valid for a day at least, and issued by this CA.
  time_t soon = time(nullptr) + 86400;
  if (X509_cmp_time(X509_get0_notAfter(server.get()), &soon) <= 0) return false;
  if (X509_cmp_time(X509_get0_notAfter(ca.get()), &soon) <= 0) return false;
  Owned<X509_STORE> store(X509_STORE_new());
  Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), ca.get()) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), server.get(), nullptr) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

Owned<EVP_PKEY> NewKey() { return Owned<EVP_PKEY>(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Owned<X509> NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, long days) {
  Owned<X509> cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  Owned<BIGNUM> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return nullptr;
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("gatracker development"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

bool WritePem(const std::string& path, mode_t mode, X509* cert, EVP_PKEY* key) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  Owned<std::FILE> file(fdopen(fd, "w"));
  if (!file) {
    close(fd);
    return false;
  }
  const bool written = cert ? PEM_write_X509(file.get(), cert) == 1
                            : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!written || std::fflush(file.get()) != 0) return false;
  file.reset();
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool EnsureCertificates(const std::string& dir, TlsFiles& files, std::string& error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the state directory " + dir;
    return false;
  }
  files.caBundle = dir + "/ca.pem";
  files.serverCert = dir + "/server.pem";
  files.serverKey = dir + "/server-key.pem";
  if (Usable(files)) return true;

  Owned<EVP_PKEY> caKey = NewKey();
  Owned<EVP_PKEY> serverKey = NewKey();
  if (!caKey || !serverKey) {
    error = "cannot create keys";
    return false;
  }
  Owned<X509> ca = NewCert(caKey.get(), "gatracker local collector CA", nullptr, 3650);
  if (!ca || !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") || !Sign(ca.get(), caKey.get())) {
    error = "cannot create the CA certificate";
    return false;
  }
  Owned<X509> server = NewCert(serverKey.get(), "localhost", ca.get(), 825);
  if (!server || !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") ||
      !AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
      !Sign(server.get(), caKey.get())) {
    error = "cannot create the server certificate";
    return false;
  }
  // The key first, so that a certificate on disk always has its key.
  if (!WritePem(files.serverKey, 0600, nullptr, serverKey.get()) ||
      !WritePem(files.serverCert, 0644, server.get(), nullptr) || !WritePem(files.caBundle, 0644, ca.get(), nullptr)) {
    error = "cannot write the certificates to " + dir;
    return false;
  }
  return true;
}

}  // namespace gat::collector
