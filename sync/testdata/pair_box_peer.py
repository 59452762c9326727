"""An independent maker and opener of pair boxes, for interoperability tests.

  pair_box_peer.py seal ID   < plaintext   makes an RSA-2048 key pair and a
      pair box of the plaintext for it; prints {"publicKey", "privateKey",
      "fingerprint", "box"} (private key as base64 PKCS #1 DER).
  pair_box_peer.py open ID PRIVATE_KEY_BASE64 < box   prints the plaintext.
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def b64(data):
    return base64.b64encode(data).decode()


def seal(request_id, plain):
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    spki = private.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
    pkcs1 = private.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption())
    content_key = os.urandom(32)
    nonce = os.urandom(12)
    cipher = AESGCM(content_key).encrypt(nonce, plain, b"dosvik-pair-v1:" + request_id.encode())
    box = {"key": b64(private.public_key().encrypt(content_key, OAEP)), "nonce": b64(nonce), "cipher": b64(cipher)}
    print(json.dumps({
        "publicKey": b64(spki),
        "privateKey": b64(pkcs1),
        "fingerprint": hashlib.sha256(spki).hexdigest()[:16].upper(),
        "box": json.dumps(box, separators=(",", ":")),
    }))


def open_box(request_id, private_b64, text):
    private = serialization.load_der_private_key(base64.b64decode(private_b64), password=None)
    box = json.loads(text)
    if list(box) != ["key", "nonce", "cipher"]:
        raise SystemExit("pair box members out of order: %r" % list(box))
    content_key = private.decrypt(base64.b64decode(box["key"]), OAEP)
    plain = AESGCM(content_key).decrypt(base64.b64decode(box["nonce"]), base64.b64decode(box["cipher"]),
                                        b"dosvik-pair-v1:" + request_id.encode())
    sys.stdout.write(plain.decode())


if __name__ == "__main__":
    if sys.argv[1] == "seal":
        seal(sys.argv[2], sys.stdin.buffer.read())
    else:
        open_box(sys.argv[2], sys.argv[3], sys.stdin.read())
