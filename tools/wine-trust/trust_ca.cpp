// gat-trust-ca: adds a PEM or DER certificate to the current user's Root
// store, so that WinINet trusts the local collector's certificate authority
// inside a throwaway Wine prefix. Exits 0 when the certificate is in the
// store afterwards (added now or already there).
//
//   gat-trust-ca.exe CA.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: gat-trust-ca FILE\n");
    return 2;
  }
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fwprintf(stderr, L"cannot open %ls: %lu\n", argv[1], ::GetLastError());
    return 1;
  }
  std::vector<BYTE> text(1 << 20);
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  ::CloseHandle(file);
  if (!read || got == 0 || got == text.size()) {
    std::fwprintf(stderr, L"cannot read %ls\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(got);
  DWORD derSize = got;
  if (!::CryptStringToBinaryA(reinterpret_cast<const char*>(text.data()), got, CRYPT_STRING_BASE64HEADER, der.data(),
                              &derSize, nullptr, nullptr)) {
    der.assign(text.begin(), text.begin() + got);  // not PEM: take it as DER
    derSize = got;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) {
    std::fwprintf(stderr, L"cannot open the Root store: %lu\n", ::GetLastError());
    return 1;
  }
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), derSize,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!added) {
    std::fwprintf(stderr, L"cannot add the certificate: %lu\n", error);
    return 1;
  }
  return 0;
}
