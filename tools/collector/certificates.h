#pragma once
// The collector's own certificate authority and its server certificate for
// 127.0.0.1, ::1 and localhost, created with OpenSSL on first start and kept
// in the state directory. The CA's private key is discarded once it has
// signed the server certificate, so trusting the CA bundle trusts nothing
// but this collector.
#include <string>

namespace gat::collector {

struct TlsFiles {
  std::string caBundle;    // the CA certificate (PEM), for SSL_CERT_FILE
  std::string serverCert;  // server certificate (PEM)
  std::string serverKey;   // its private key (PEM, mode 0600)
};

// Re-uses the files in dir when they are present, readable, not expired and
// the server certificate verifies against the CA; otherwise creates new
// ones. Returns false with a message in error when that fails.
bool EnsureCertificates(const std::string& dir, TlsFiles& files, std::string& error);

}  // namespace gat::collector
