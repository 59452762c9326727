"""Puts two packets into the service's operation log that no device could
post through the API: a copy of the newest packet with one cipher character
changed, and a packet signed by a device the vault never certified (its
"certificate" is signed by its own key, not the root key).

Usage: inject_packets.py DATABASE
"""
import base64
import json
import sqlite3
import sys

import nacl.signing


def canonical(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def main(path):
    db = sqlite3.connect(path, timeout=30)
    account, cursor = db.execute("SELECT id, last_cursor FROM accounts").fetchone()
    (text,) = db.execute(
        "SELECT packet FROM operations WHERE account_id = ? ORDER BY cursor DESC LIMIT 1", (account,)).fetchone()
    newest = json.loads(text)
    (vault_id,) = db.execute("SELECT id FROM vaults WHERE account_id = ?", (account,)).fetchone()

    tampered = dict(newest, id="tampered-packet")
    flip = tampered["cipher"].index('"cipher":"') + 12
    c = tampered["cipher"]
    tampered["cipher"] = c[:flip] + ("A" if c[flip] != "A" else "B") + c[flip + 1:]

    key = nacl.signing.SigningKey.generate()
    public = base64.b64encode(bytes(key.verify_key)).decode()
    stranger = "uncertified-device"
    proof = base64.b64encode(key.sign(canonical(
        ["enroll", account, vault_id, stranger, public, "made-up"]).encode()).signature).decode()
    db.execute(
        "INSERT INTO devices (account_id, id, public_key, name_cipher, certificate, revoked, created, seen) "
        "VALUES (?, ?, ?, '', ?, 0, 0, 0)",
        (account, stranger, public, canonical({"challenge": "made-up", "proof": proof})))
    forged = dict(newest, id="forged-packet", deviceId=stranger, assetIds=[])
    statement = ["operation", account, vault_id, forged["id"], stranger, forged["epoch"], forged["sequence"],
                 forged["cipher"], forged["assetIds"]]
    forged["signature"] = base64.b64encode(key.sign(canonical(statement).encode()).signature).decode()

    for packet in (tampered, forged):
        cursor += 1
        db.execute(
            "INSERT INTO operations (account_id, cursor, packet_id, device_id, packet, created) VALUES (?, ?, ?, ?, ?, 0)",
            (account, cursor, packet["id"], packet["deviceId"], canonical(packet)))
    db.execute("UPDATE accounts SET last_cursor = ? WHERE id = ?", (cursor, account))
    db.commit()


if __name__ == "__main__":
    main(sys.argv[1])
