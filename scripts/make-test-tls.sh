#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for the stand-in
# service, plus the stores that the JVMs use: server.p12 (the stand-in's key) and
# truststore.p12 (trusts only this CA). Test material only; never shipped.
set -euo pipefail
out=$1
host=${2:-quilora.test}
pass=standin
mkdir -p "$out"
cd "$out"
rm -f ca.key ca.pem server.key server.csr server.pem server.p12 truststore.p12 ext.cnf ca.srl
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
    -subj "/CN=Stand-in test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$host" >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
    -days 3650 -extfile ext.cnf 2>/dev/null
openssl pkcs12 -export -in server.pem -inkey server.key -certfile ca.pem -name server \
    -out server.p12 -passout "pass:$pass"
keytool -importcert -noprompt -alias standin-ca -file ca.pem -keystore truststore.p12 \
    -storetype PKCS12 -storepass "$pass" >/dev/null 2>&1
