// Pairing this browser: a "web" request with a fresh RSA key, its code,
// fingerprint and QR text shown, then polling until a device approved it
// and the pair box opens to keys that belong to the account's library.
import QRCode from 'qrcode';

import type { Api } from '../api';
import { integer, isObject, str } from '../json';
import { checkMaterial, type CloudVault, fingerprint, makePairingKeys, openPair, pairingQR, type WebMaterial } from '../pairing';
import { describe } from './sign_in';
import { button, el, replace } from './dom';

// Half a second: the approval shows soon after it is given, for two small
// requests a second while the page waits.
const kPollMillis = 500;

// The browser's name as the other devices will see it.
function browserName(): string {
  const ua = navigator.userAgent;
  const name = /Firefox\//.test(ua) ? 'Firefox' : /Edg\//.test(ua) ? 'Edge' : /Chrom/.test(ua) ? 'Chromium' : /Safari\//.test(ua) ? 'Safari' : 'Browser';
  return `${name} (web)`;
}

export async function cloudVault(api: Api): Promise<CloudVault | null> {
  const answer = await api.json('GET', '/vault');
  const v = isObject(answer) && isObject(answer.vault) ? answer.vault : null;
  return v === null ? null : { id: str(v.id), root_key: str(v.root_key), epoch: integer(v.epoch) };
}

export async function pairingView(root: Element, api: Api, done: (material: WebMaterial) => void): Promise<void> {
  const message = el('p', { id: 'pairing-message', className: 'message' });
  replace(root, el('section', { className: 'card' }, el('p', { text: 'Preparing a pairing request…' }), message));
  try {
    if ((await cloudVault(api)) === null) {
      message.textContent = 'This account has no library yet: sign in on a device first.';
      return;
    }
    const keys = await makePairingKeys();
    const request = await api.json('POST', '/pairing/start', {
      deviceInfo: { name: browserName(), platform: 'web' },
      kind: 'web',
      publicKey: keys.publicKey,
    });
    const id = isObject(request) ? str(request.id) : '';
    const code = isObject(request) ? str(request.code) : '';
    const print = await fingerprint(keys.publicKey);
    const canvas = el('canvas', { id: 'pairing-qr' });
    await QRCode.toCanvas(canvas, pairingQR(code, print), { margin: 1, width: 220 });
    let stopped = false;
    replace(
      root,
      el(
        'section',
        { className: 'card', id: 'pairing' },
        el('h1', { text: 'Confirm this browser' }),
        el('p', { text: 'On one of your devices, enter this code or scan the QR code, and check that the fingerprint is the same.' }),
        el('p', { className: 'code' }, 'Code ', el('strong', { id: 'pairing-code', text: code })),
        el('p', { className: 'code' }, 'Fingerprint ', el('strong', { id: 'pairing-fingerprint', text: print })),
        canvas,
        message,
        button('Cancel', () => {
          stopped = true;
          void api.json('POST', '/pairing/cancel', { id }).catch(() => undefined);
          message.textContent = 'Cancelled.';
        }),
      ),
    );
    message.textContent = 'Waiting for approval…';
    const poll = async (): Promise<void> => {
      if (stopped) return;
      const answer = await api.json('GET', `/pairing/result?id=${encodeURIComponent(id)}`);
      const status = isObject(answer) ? str(answer.status) : '';
      if (status === 'approved') {
        const material = await openPair(keys.privateKey, id, isObject(answer) ? str(answer.payload) : '');
        const vault = await cloudVault(api);
        if (vault === null) throw new Error('The account has no library.');
        checkMaterial(material, vault);
        done(material);
        return;
      }
      if (status !== 'pending') {
        message.textContent = `The request is ${status}; reload the page to start again.`;
        return;
      }
      setTimeout(() => void poll().catch((e) => (message.textContent = describe(e))), kPollMillis);
    };
    await poll();
  } catch (e) {
    message.textContent = describe(e);
  }
}
