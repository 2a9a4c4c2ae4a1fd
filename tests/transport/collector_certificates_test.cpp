// The collector's certificates: every signature at the full width of the
// curve, so that every TLS stack the tests use (Wine's chain check among
// them, which refuses a shorter one) accepts a freshly made CA.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "certificates.h"

namespace gat::collector {
namespace {

// The byte lengths of r and s in the certificate's ECDSA signature
// (0, 0 when it cannot be read).
std::pair<int, int> SignatureWidths(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return {0, 0};
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) return {0, 0};
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  std::pair<int, int> widths{0, 0};
  if (parsed) widths = {BN_num_bytes(ECDSA_SIG_get0_r(parsed)), BN_num_bytes(ECDSA_SIG_get0_s(parsed))};
  ECDSA_SIG_free(parsed);
  X509_free(cert);
  return widths;
}

TEST(CollectorCertificates, EverySignatureHasTheFullWidth) {
  char pattern[] = "/tmp/gat-certs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // About one signature in 128 is shorter when nothing prevents it: 200
  // fresh directories (400 signatures) would show one almost surely.
  for (int i = 0; i < 200; ++i) {
    const std::string dir = (root / std::to_string(i)).string();
    TlsFiles files;
    std::string error;
    ASSERT_TRUE(EnsureCertificates(dir, files, error)) << error;
    for (const std::string& path : {files.caBundle, files.serverCert}) {
      EXPECT_EQ(SignatureWidths(path), std::make_pair(32, 32)) << path;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace gat::collector
