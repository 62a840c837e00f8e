/*
 * Checks the identity that security_helper::generate produces and how SecurityService uses it.
 * OpenSSL parses the PEM text back into a certificate and a key, so the certificate fields, the
 * validity window, the key size and exponent and the self-signature can be compared with exact
 * values. The PEM line layout, the SHA-256 fingerprint and how the fingerprint copes with CRLF and
 * trailing spaces are checked on the text itself. initTestCase generates one context that the
 * later slots share, while certificateFields generates its own so it can bracket generation with
 * the clock.
 */
#include "base/errors.h"
#include "store/security_service.h"
#include "util/security_helper.h"

#include <QRegularExpression>
#include <QSslKey>
#include <QTest>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace tembrix;

namespace {

// Owns a parsed certificate so that it is freed even when a failing QVERIFY or QCOMPARE returns
// early from the slot; X509_free does nothing on null, so a failed parse is fine too.
struct ParsedCert
{
    X509 *cert = nullptr;
    ~ParsedCert() { X509_free(cert); }
};

// Reads the first PEM certificate from the text through a read-only memory BIO over bytes, which
// must outlive the BIO; returns null when parsing fails, and the caller owns the result.
X509 *parseCert(const QString &pem)
{
    const QByteArray bytes = pem.toUtf8();
    BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// Same as parseCert but for a private key; PEM_read_bio_PrivateKey accepts the PKCS#1 "RSA PRIVATE
// KEY" block that generate writes. The caller frees the key with EVP_PKEY_free.
EVP_PKEY *parseKey(const QString &pem)
{
    const QByteArray bytes = pem.toUtf8();
    BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

} // namespace

class TestSecurity : public QObject
{
    Q_OBJECT
    StoredSecurityContext m_ctx;

private Q_SLOTS:
    void initTestCase() { m_ctx = security_helper::generate(); }

    void certificateFields()
    {
        // before and after bracket the generate call, so notBefore can be checked against the wall
        // clock below.
        const time_t before = time(nullptr);
        const StoredSecurityContext ctx = security_helper::generate();
        const time_t after = time(nullptr);
        ParsedCert parsed{parseCert(ctx.certificate)};
        X509 *cert = parsed.cert;
        QVERIFY(cert);

        QCOMPARE(X509_get_version(cert), 2L); // v3
        QCOMPARE(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 1L);
        QCOMPARE(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
        // No extensions at all: a bare v3 certificate without key usage or constraints.
        QCOMPARE(X509_get_ext_count(cert), 0);

        const X509_NAME *subject = X509_get_subject_name(cert);
        QCOMPARE(X509_NAME_entry_count(subject), 1);
        const X509_NAME_ENTRY *cn = X509_NAME_get_entry(subject, 0);
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)), NID_commonName);
        const ASN1_STRING *cnValue = X509_NAME_ENTRY_get_data(cn);
        // The common name must be encoded as PrintableString rather than UTF8String, and its raw
        // bytes are compared so that no conversion hides a difference.
        QCOMPARE(ASN1_STRING_type(cnValue), V_ASN1_PRINTABLESTRING);
        QCOMPARE(
            QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(cnValue)), ASN1_STRING_length(cnValue)),
            QByteArray("Tembrix User"));
        // Issuer equal to subject makes the certificate self-issued.
        QCOMPARE(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0);

        // Validity: now to the second, 3650 days long.
        int days = 0, secs = 0;
        QVERIFY(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)));
        QCOMPARE(days, 3650);
        QCOMPARE(secs, 0);
        // One second of slack on each side absorbs the truncation of the certificate time to whole
        // seconds: with before 1000 and after 1001, notBefore must lie strictly between 999 and
        // 1002.
        time_t lo = before - 1, hi = after + 1;
        QVERIFY(X509_cmp_time(X509_get0_notBefore(cert), &lo) > 0);
        QVERIFY(X509_cmp_time(X509_get0_notBefore(cert), &hi) < 0);

        // RSA-2048, exponent 65537, self-signed with the stored key.
        EVP_PKEY *pub = X509_get0_pubkey(cert);
        // X509_get0_pubkey borrows the key from the certificate, so pub is not freed here.
        QCOMPARE(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
        QCOMPARE(EVP_PKEY_get_bits(pub), 2048);
        BIGNUM *e = nullptr;
        // EVP_PKEY_get_bn_param allocates e, which is freed right after the comparison.
        QVERIFY(EVP_PKEY_get_bn_param(pub, "e", &e));
        QCOMPARE(BN_get_word(e), 65537UL);
        BN_free(e);
        // Verifying with the certificate's own public key proves the self-signature;
        // X509_check_private_key then ties the stored private key to that same public key.
        QCOMPARE(X509_verify(cert, pub), 1);
        EVP_PKEY *key = parseKey(ctx.privateKey);
        QVERIFY(key);
        QCOMPARE(X509_check_private_key(cert, key), 1);
        EVP_PKEY_free(key);
    }

    void pemLayout()
    {
        const auto checkBlock = [](const QString &pem, const QString &label) {
            QVERIFY(pem.startsWith(QStringLiteral("-----BEGIN %1-----\n").arg(label)));
            QVERIFY(pem.endsWith(QStringLiteral("-----END %1-----\n").arg(label)));
            const QStringList lines = pem.trimmed().split(QLatin1Char('\n'));
            for (int i = 1; i < lines.size() - 2; ++i)
                QCOMPARE(lines[i].size(), 64);
            QVERIFY(lines[lines.size() - 2].size() <= 64);
        };
        checkBlock(m_ctx.certificate, QStringLiteral("CERTIFICATE"));
        checkBlock(m_ctx.privateKey, QStringLiteral("RSA PRIVATE KEY")); // PKCS#1
    }

    void fingerprint()
    {
        // Exactly 64 lowercase hex digits, the 32 bytes of a SHA-256 digest.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        QVERIFY(hex.match(m_ctx.fingerprint).hasMatch());
        ParsedCert parsed{parseCert(m_ctx.certificate)};
        unsigned char md[32];
        unsigned int len = 0;
        // X509_digest hashes the DER encoding, so the stored fingerprint must be the lowercase hex
        // of the SHA-256 over DER, not over the PEM text.
        QVERIFY(X509_digest(parsed.cert, EVP_sha256(), md, &len));
        QCOMPARE(m_ctx.fingerprint, QString::fromLatin1(QByteArray(reinterpret_cast<char *>(md), int(len)).toHex()));

        // Line ends and trailing spaces do not change it.
        QString crlf = m_ctx.certificate;
        // Every line now ends in two spaces and CRLF, so fingerprintFromCertificatePem has to drop
        // both before decoding to reach the same DER.
        crlf.replace(QLatin1Char('\n'), QStringLiteral("  \r\n"));
        QCOMPARE(security_helper::fingerprintFromCertificatePem(crlf), m_ctx.fingerprint);
        // A body that is not base64 text must raise DecodeError rather than yield some DER.
        QVERIFY_THROWS_EXCEPTION(DecodeError, security_helper::pemToDer(QStringLiteral("-----BEGIN X-----\n@@@@\n")));
    }

    void generationsDiffer()
    {
        const StoredSecurityContext other = security_helper::generate();
        // Each call uses a fresh key pair, so key, certificate and fingerprint all differ between
        // generations.
        QVERIFY(other.fingerprint != m_ctx.fingerprint);
        QVERIFY(other.privateKey != m_ctx.privateKey);
        QVERIFY(other.certificate != m_ctx.certificate);
    }

    void serverContext()
    {
        SecurityService service(m_ctx);
        const QSslConfiguration config = service.createServerContext();
        // QSslCertificate::digest is also taken over DER, so matching the stored fingerprint shows
        // that the server presents the stored certificate.
        QCOMPARE(config.localCertificate().digest(QCryptographicHash::Sha256).toHex(), m_ctx.fingerprint.toLatin1());
        QVERIFY(!config.privateKey().isNull());
        // QueryPeer asks a client for a certificate without requiring it to be valid, and no CA
        // certificates are configured to check one against.
        QCOMPARE(config.peerVerifyMode(), QSslSocket::QueryPeer);
        QVERIFY(config.caCertificates().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
