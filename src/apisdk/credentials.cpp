/*
 * Turns three PEM files, a CA file, a client key and a client certificate chain, into gRPC TLS
 * credentials with a client certificate. Each file is read whole, parsed with OpenSSL, and written
 * back out as PEM for gRPC, so what gRPC receives has already parsed once. The key is also checked
 * against the certificate. A bad file therefore fails here, with its path in the error, and not
 * later in a handshake.
 */
#include "apisdk/credentials.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvik::apisdk {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// OPENSSL_free is a macro and cannot serve as a deleter itself; taking void* lets one type free
// both char and unsigned char buffers.
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL keeps failures in a per-thread queue; leave it empty so that gRPC,
// which shares the library, never reads our leftovers.
struct ErrorQueueGuard {
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

// An empty file yields an empty string, not an error; the callers refuse it when they find no
// certificate or key in it.
Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  // Closes fd on each return below; the pointer refers to the local fd, which outlives it.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    // A signal interrupted the read before it got data, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("read " + path + ": " + std::strerror(errno));
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The BIO reads text in place without copying it, so text must outlive the BIO.
BioPtr memoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string toPem(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  return std::string(data, static_cast<std::size_t>(len));
}

std::string toPem(EVP_PKEY* key) {
  BioPtr out(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted, so the returned string is the plain key.
  PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Every CERTIFICATE block of `pem` that parses; other blocks are skipped.
std::vector<X509Ptr> certificatesIn(const std::string& pem) {
  std::vector<X509Ptr> certs;
  BioPtr in = memoryBio(pem);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Also fails at the end of the text, which ends the loop and leaves an entry in the error
    // queue for ErrorQueueGuard.
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    std::unique_ptr<char, OpensslFree> n(name), h(header);
    std::unique_ptr<unsigned char, OpensslFree> d(data);
    if (std::strcmp(name, "CERTIFICATE") != 0) continue;
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* p = data;
    if (X509* cert = d2i_X509(nullptr, &p, len)) certs.emplace_back(cert);
  }
  return certs;
}

// Refuses to prompt on the terminal for the pass phrase of an encrypted key.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

Result<CredOption> BuildClientCredOption(const std::string& caCrt, const std::string& appKey,
                                         const std::string& appCrt) {
  // Declared first, so it runs last, after the OpenSSL objects below are freed, on every return.
  ErrorQueueGuard clearErrors;

  auto certText = readFile(appCrt);
  if (!certText) return certText.error();
  auto chain = certificatesIn(*certText);
  if (chain.empty()) return Error(appCrt + ": no PEM certificate found");

  auto keyText = readFile(appKey);
  if (!keyText) return keyText.error();
  BioPtr keyBio = memoryBio(*keyText);
  PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
  if (!key) return Error(appKey + ": no usable PEM private key found");
  // Just the first certificate is compared, so the client's own must precede its intermediates in
  // appCrt.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    return Error(appKey + ": private key does not match the certificate in " + appCrt);
  }

  auto caText = readFile(caCrt);
  if (!caText) return caText.error();
  auto roots = certificatesIn(*caText);
  // gRPC falls back to its default roots when pem_root_certs is empty, so an empty CA file must
  // stop here.
  if (roots.empty()) return Error(caCrt + ": no certificate found in the CA file");

  grpc::SslCredentialsOptions ssl;
  for (auto& cert : roots) ssl.pem_root_certs += toPem(cert.get());
  for (auto& cert : chain) ssl.pem_cert_chain += toPem(cert.get());
  ssl.pem_private_key = toPem(key.get());
  return CredOption{grpc::SslCredentials(ssl)};
}

}  // namespace orvik::apisdk
