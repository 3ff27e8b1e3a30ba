#!/bin/sh
# Makes the certificates of the TLS tests with openssl into DIR:
#   ca.pem/ca.key            test CA (the tests trust it through their own root)
#   leaf.pem/leaf.key        server leaf of the CA: SAN DNS localhost and tls.test,
#                            EKU serverAuth, AIA OCSP point, no CRL point; PKCS #1 key
#   leaf-pkcs8.key           the leaf's key as PKCS #8 (what openssl 3 writes by default)
#   soon.pem/soon.key        leaf "soon.tls.test" valid for 10 more days
#   deletable.pem/.der       leaf "Corvane Delete Me" of the CA, for the store tests
#   other-ca.pem, stranger.pem/.key   a leaf of a CA that nobody trusts
#   leaf-nopass.pfx, leaf-empty.pfx   the leaf with its key, PFX without a password and
#                            with an empty one
#   leaf.txt                 `openssl x509 -text -fingerprint` of the leaf (SHA-1 and MD5)
set -eu
DIR=$1
mkdir -p "$DIR"
cd "$DIR"
days=3650
subj_ca="/C=BR/O=Corvane Test/CN=Corvane Test CA"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days \
  -subj "$subj_ca" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

cat > leaf.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,1.3.6.1.4.1.99999.1
subjectAltName=DNS:localhost,DNS:tls.test
authorityInfoAccess=OCSP;URI:http://ocsp.tls.test/,caIssuers;URI:http://ca.tls.test/ca.cer
EXT
leaf() {   # name cn days
  openssl genrsa -traditional -out "$1.key" 2048 2>/dev/null
  openssl req -new -key "$1.key" -subj "/C=BR/O=Corvane Test/CN=$2" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$3" \
    -sha256 -extfile leaf.ext -out "$1.pem" 2>/dev/null
}
leaf leaf localhost 825
leaf soon soon.tls.test 10
leaf deletable "Corvane Delete Me" 825
openssl x509 -in deletable.pem -outform DER -out deletable.der
openssl pkcs8 -topk8 -nocrypt -in leaf.key -out leaf-pkcs8.key

openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days $days \
  -subj "/CN=Nobody Trusts Me CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl genrsa -traditional -out stranger.key 2048 2>/dev/null
openssl req -new -key stranger.key -subj "/CN=localhost" -out stranger.csr 2>/dev/null
openssl x509 -req -in stranger.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial \
  -days 825 -sha256 -extfile leaf.ext -out stranger.pem 2>/dev/null

openssl pkcs12 -export -in leaf.pem -inkey leaf.key -out leaf-nopass.pfx -passout pass: \
  -certpbe NONE -keypbe NONE -nomac 2>/dev/null
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -out leaf-empty.pfx -passout pass: \
  -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 2>/dev/null

openssl x509 -in leaf.pem -noout -text -fingerprint -sha1 > leaf.txt
openssl x509 -in leaf.pem -noout -fingerprint -md5 >> leaf.txt
openssl x509 -in leaf.pem -outform DER -out leaf.der
rm -f ./*.csr ./*.srl leaf.ext
touch stamp
