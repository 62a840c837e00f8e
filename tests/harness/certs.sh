# shellcheck shell=bash
# Identities for reference servers and clients in benchmarks: of the same kind as the
# application's own (RSA-2048, self-signed). Sourced; needs openssl.
#
#   certs_make DIR NAME           DIR/NAME.key and DIR/NAME.crt, CN=NAME, valid for a day
#   certs_fingerprint CRT         the certificate's SHA-256 fingerprint, as peers pin it (hex)

certs_make() {
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=$2" -days 1 \
    -keyout "$1/$2.key" -out "$1/$2.crt" 2>/dev/null
}

certs_fingerprint() {
  openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1
}
