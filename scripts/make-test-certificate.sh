#!/usr/bin/env bash
# A throwaway certificate authority and a code-signing certificate it issued,
# made afresh for one CI run; nothing of it is kept or trusted anywhere else.
#   scripts/make-test-certificate.sh DIR
# DIR gets ca.pem (the authority's certificate), signing.pem (the signing
# certificate), signing.key and signing.p12 (both, with the password in
# DIR/password).
set -euo pipefail
dir="${1:?usage: $0 DIR}"
rm -rf "$dir"
mkdir -p -m 700 "$dir"
cd "$dir"
openssl rand -hex 16 > password
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -sha256 \
  -subj "/CN=tolvexstore throwaway CI authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signing.key -out signing.csr \
  -subj "/CN=tolvexstore throwaway CI signer" 2>/dev/null
cat > signing.ext <<'END'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
END
openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
  -extfile signing.ext -out signing.pem 2>/dev/null
openssl pkcs12 -export -inkey signing.key -in signing.pem -certfile ca.pem -out signing.p12 \
  -passout "file:password"
rm -f ca.key signing.csr signing.ext ca.srl
echo "throwaway CA and code-signing certificate in $dir"
