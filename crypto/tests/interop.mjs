// An independent reading of the board formats with Node's built-in crypto module, used by
// NodeInteropTest: it opens, unwraps and verifies what the library made, and makes envelopes,
// wrapped secrets, proofs and seals for the library to open. Usage: node interop.mjs IN.json OUT.json
import { readFileSync, writeFileSync } from 'node:fs';
import {
  createCipheriv, createDecipheriv, createHmac, createPrivateKey, createPublicKey,
  diffieHellman, generateKeyPairSync, hkdfSync, randomBytes, timingSafeEqual,
} from 'node:crypto';

const hex = (s) => Buffer.from(s, 'hex');
const b64url = (b) => Buffer.from(b).toString('base64url');
const label = (s) => Buffer.from(s, 'utf8');
const derive = (ikm, salt, info, n) => Buffer.from(hkdfSync('sha256', ikm, salt, label(info), n));
const fieldKey = (secret) => derive(secret, Buffer.alloc(0), 'quillmere/crypto/v1/field-key', 32);
const sealKey = (secret) => derive(secret, Buffer.alloc(0), 'quillmere/crypto/v1/seal', 32);
const proofKey = (secret) => derive(secret, Buffer.alloc(0), 'quillmere/crypto/v1/key-proof', 32);
const aad = (path) => Buffer.concat([Buffer.from([1]), label(path)]);

// Strict unpadded base64url, decoded by hand so that Node's lenient decoder does not hide a fault.
function fromB64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('not base64url');
  const bytes = Buffer.from(text, 'base64url');
  if (bytes.toString('base64url') !== text) throw new Error('not canonical');
  return bytes;
}

function gcmSeal(key, nonce, ad, plain) {
  const c = createCipheriv('aes-256-gcm', key, nonce, { authTagLength: 16 });
  c.setAAD(ad);
  const body = Buffer.concat([c.update(plain), c.final()]);
  return Buffer.concat([body, c.getAuthTag()]);
}

function gcmOpen(key, nonce, ad, body, tag) {
  const d = createDecipheriv('aes-256-gcm', key, nonce, { authTagLength: 16 });
  d.setAAD(ad);
  d.setAuthTag(tag);
  return Buffer.concat([d.update(body), d.final()]);
}

function openEnvelope(secret, path, env) {
  if (env.length < 29 || env[0] !== 1) throw new Error('bad envelope');
  return gcmOpen(fieldKey(secret), env.subarray(1, 13), aad(path), env.subarray(13, env.length - 16), env.subarray(env.length - 16));
}

function sealEnvelope(secret, path, plain) {
  const nonce = randomBytes(12);
  return Buffer.concat([Buffer.from([1]), nonce, gcmSeal(fieldKey(secret), nonce, aad(path), plain)]);
}

const PKCS8_X25519 = hex('302e020100300506032b656e04220420');
const SPKI_X25519 = hex('302a300506032b656e032100');
const privateKeyOf = (raw) => createPrivateKey({ key: Buffer.concat([PKCS8_X25519, raw]), format: 'der', type: 'pkcs8' });
const publicKeyOf = (raw) => createPublicKey({ key: Buffer.concat([SPKI_X25519, raw]), format: 'der', type: 'spki' });
const rawPublic = (key) => createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(-32);

function wrapKey(shared, ephemeralPublic, recipientPublic) {
  return derive(shared, Buffer.concat([ephemeralPublic, recipientPublic]), 'quillmere/crypto/v1/wrap', 32);
}

function unwrap(privateRaw, wrapped) {
  if (wrapped.length !== 77 || wrapped[0] !== 1) throw new Error('bad wrapped secret');
  const priv = privateKeyOf(privateRaw);
  const ephemeral = wrapped.subarray(1, 33);
  const shared = diffieHellman({ privateKey: priv, publicKey: publicKeyOf(ephemeral) });
  const key = wrapKey(shared, ephemeral, rawPublic(priv));
  return gcmOpen(key, wrapped.subarray(33, 45), Buffer.from([1]), wrapped.subarray(45, 61), wrapped.subarray(61, 77));
}

function wrap(secret, recipientRaw) {
  const { privateKey } = generateKeyPairSync('x25519');
  const ephemeral = rawPublic(privateKey);
  const shared = diffieHellman({ privateKey, publicKey: publicKeyOf(recipientRaw) });
  const nonce = randomBytes(12);
  const sealed = gcmSeal(wrapKey(shared, ephemeral, recipientRaw), nonce, Buffer.from([1]), secret);
  return Buffer.concat([Buffer.from([1]), ephemeral, nonce, sealed]);
}

function keyRecordMessage(uid, deviceId, publicKey) {
  const u = label(uid);
  const d = label(deviceId);
  const len = (b) => Buffer.from([b.length >> 8, b.length & 0xff]);
  return Buffer.concat([label('quillmere/key-record/v1'), len(u), u, len(d), d, publicKey]);
}

const prove = (secret, uid, deviceId, publicKey) =>
  b64url(createHmac('sha256', proofKey(secret)).update(keyRecordMessage(uid, deviceId, publicKey)).digest());

function verify(secret, uid, deviceId, publicKey, proof) {
  const mac = fromB64url(proof);
  const expected = createHmac('sha256', proofKey(secret)).update(keyRecordMessage(uid, deviceId, publicKey)).digest();
  return mac.length === 32 && timingSafeEqual(mac, expected);
}

function messageSeal(secret, path, id, at, text) {
  const input = `m1\n${path}\n${id}\n${at}\n${text}`;
  return `m1.${id}.${at}.${b64url(createHmac('sha256', sealKey(secret)).update(label(input)).digest())}`;
}

// Canonical JSON written independently: keys in JavaScript's default sort order (UTF-16 code
// units), escapes as JSON.stringify writes them.
function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v);
}

function settingSeal(secret, path, at, value) {
  const json = canonical(value);
  const input = `s1\n${path}\n${at}\n${json}`;
  return `s1.${at}.${b64url(label(json))}.${b64url(createHmac('sha256', sealKey(secret)).update(label(input)).digest())}`;
}

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = {};
out.opened = input.open.map((c) => {
  const env = c.text ? fromB64url(c.envelope) : hex(c.envelope);
  const plain = openEnvelope(hex(c.secret), c.path, env);
  return c.text ? plain.toString('utf8') : plain.toString('hex');
});
out.unwrapped = input.unwrap.map((c) => unwrap(hex(c.privateKey), hex(c.wrapped)).toString('hex'));
out.verified = input.verify.map((c) => verify(hex(c.secret), c.uid, c.deviceId, hex(c.publicKey), c.proof));
out.keyIds = input.keyId.map((s) => b64url(derive(hex(s), Buffer.alloc(0), 'quillmere/crypto/v1/key-id', 9)));
out.sealed = input.seal.map((c) => {
  const env = sealEnvelope(hex(c.secret), c.path, c.text ? label(c.plaintext) : hex(c.plaintext));
  return c.text ? b64url(env) : env.toString('hex');
});
out.wrapped = input.wrap.map((c) => wrap(hex(c.secret), hex(c.publicKey)).toString('hex'));
out.proofs = input.prove.map((c) => prove(hex(c.secret), c.uid, c.deviceId, hex(c.publicKey)));
out.messageSeals = input.messageSeal.map((c) => messageSeal(hex(c.secret), c.path, c.id, c.at, c.text));
out.settingSeals = input.settingSeal.map((c) => settingSeal(hex(c.secret), c.path, c.at, c.value));
// Link shares: the key is derived with the token as salt; Node opens ours and seals its own.
const shareKey = (c) => derive(hex(c.secret), label(c.token), 'quillmere/crypto/v1/share-key', 32);
out.shareOpened = input.share.map((c) => {
  const env = fromB64url(c.envelope);
  return gcmOpen(shareKey(c), env.subarray(1, 13), aad(c.path), env.subarray(13, env.length - 16),
    env.subarray(env.length - 16)).toString('utf8');
});
out.shareSealed = input.share.map((c) => {
  const nonce = randomBytes(12);
  return b64url(Buffer.concat([Buffer.from([1]), nonce, gcmSeal(shareKey(c), nonce, aad(c.path), label(c.text))]));
});
writeFileSync(process.argv[3], JSON.stringify(out));
