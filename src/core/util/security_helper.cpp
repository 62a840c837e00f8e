/*
 * Creates a device identity and computes certificate fingerprints with OpenSSL. generate makes an
 * RSA key, puts the subject and public key into a signed PKCS#10 request and verifies it. It then
 * issues a self-signed certificate from the request's subject and key, and returns certificate and
 * key as PEM text together with the certificate's fingerprint. Every OpenSSL object is held by a
 * unique_ptr with its matching free function, so a throw from check or fail at any step frees
 * whatever was already made. The fingerprint is a SHA-256 over the DER bytes that pemToDer
 * recovers from PEM.
 */
#include "util/security_helper.h"

#include "base/errors.h"

#include <QCryptographicHash>
#include <QStringList>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tembrix::security_helper {
namespace {

// A stateless deleter that calls the OpenSSL free function given as its template argument.
template <class T, void (*F)(T *)> struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const char *what)
{
    throw TembrixError(QStringLiteral("Identity generation failed: %1").arg(QLatin1String(what)));
}

// OpenSSL calls report success as 1 and failure as 0 or a negative value; calls that return a
// pointer are passed in as a comparison with nullptr.
void check(int ok, const char *what)
{
    if (ok <= 0)
        fail(what);
}

// The memory BIO's data is not NUL terminated, hence the explicit length; fromLatin1 copies it
// before the BIO is freed, and PEM text is ASCII.
QString bioText(BIO *bio)
{
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QString::fromLatin1(data, len);
}

PKeyPtr generateRsaKey()
{
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx)
        fail("key context");
    check(EVP_PKEY_keygen_init(ctx.get()), "keygen init");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048), "key size");
    EVP_PKEY *raw = nullptr;
    check(EVP_PKEY_keygen(ctx.get(), &raw), "keygen"); // public exponent defaults to 65537
    // From here on the key belongs to the PKeyPtr.
    return PKeyPtr(raw);
}

NamePtr subjectName()
{
    NamePtr name(X509_NAME_new());
    if (!name)
        fail("name");
    const unsigned char cn[] = "Tembrix User";
    // Length -1 takes the length from the NUL terminator; location -1 appends the entry, and set 0
    // starts a new one.
    check(X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_PRINTABLESTRING, cn, -1, -1, 0), "subject");
    return name;
}

} // namespace

StoredSecurityContext generate()
{
    PKeyPtr key = generateRsaKey();

    // Subject and public key travel through a signed PKCS#10 request.
    ReqPtr req(X509_REQ_new());
    if (!req)
        fail("request");
    // The value 0 stands for version 1 of PKCS#10.
    check(X509_REQ_set_version(req.get(), 0), "request version");
    check(X509_REQ_set_subject_name(req.get(), subjectName().get()), "request subject");
    check(X509_REQ_set_pubkey(req.get(), key.get()), "request key");
    check(X509_REQ_sign(req.get(), key.get(), EVP_sha256()), "request signature");
    // X509_REQ_get_pubkey hands out a reference that reqKey owns; verifying with the key read back
    // checks the signature just made.
    PKeyPtr reqKey(X509_REQ_get_pubkey(req.get()));
    check(X509_REQ_verify(req.get(), reqKey.get()), "request verification");

    X509Ptr cert(X509_new());
    if (!cert)
        fail("certificate");
    check(X509_set_version(cert.get(), 2), "version"); // v3
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1), "serial");
    const X509_NAME *subject = X509_REQ_get_subject_name(req.get());
    check(X509_set_subject_name(cert.get(), subject), "subject");
    // An issuer equal to the subject makes the certificate self-signed.
    check(X509_set_issuer_name(cert.get(), subject), "issuer");
    const time_t now = time(nullptr);
    check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) != nullptr, "not before");
    // 3650 days of 86400 seconds each, i.e. 315,360,000 seconds after notBefore.
    check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + 3650L * 86400L) != nullptr, "not after");
    check(X509_set_pubkey(cert.get(), reqKey.get()), "public key");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()), "signature");

    BioPtr certBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), cert.get()), "certificate PEM");
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // PKCS#1 "RSA PRIVATE KEY" block.
    check(PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
          "key PEM");

    StoredSecurityContext ctx;
    ctx.certificate = bioText(certBio.get());
    ctx.privateKey = bioText(keyBio.get());
    // Taken from the PEM just written, so it matches what fingerprintFromCertificatePem later
    // gives for the stored text.
    ctx.fingerprint = fingerprintFromCertificatePem(ctx.certificate);
    return ctx;
}

QByteArray pemToDer(const QString &pem)
{
    QByteArray body;
    const auto lines = pem.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        // trimmed drops the CR of CR LF line ends and any indentation.
        const QString line = raw.trimmed();
        // Header, footer and blank lines are skipped, so only body lines are joined.
        if (line.isEmpty() || line.startsWith(QLatin1String("-----")))
            continue;
        body += line.toLatin1();
    }
    // Any character outside base64 makes the result empty, and DecodeError is raised instead of
    // partial bytes being returned.
    auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw DecodeError(QStringLiteral("Invalid base64 in PEM text"));
    return *decoded;
}

QString fingerprintFromDer(const QByteArray &der)
{
    // Hashes the DER bytes, not the PEM text, so line endings or wrapping do not change the
    // fingerprint.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

QString fingerprintFromCertificatePem(const QString &pem)
{
    return fingerprintFromDer(pemToDer(pem));
}

} // namespace tembrix::security_helper
