// The page's entry: sign in, pair this browser, then read the library.
// Nothing is kept beyond the page: reloading it starts again.
import { Api, type ApiError } from './api';
import { ready } from './crypto';
import { LogReader } from './log_reader';
import type { WebMaterial } from './pairing';
import { el, replace } from './ui/dom';
import { LibraryView } from './ui/library_view';
import { pairingView } from './ui/pairing_view';
import { type Login, signInView } from './ui/sign_in';

const banner = el('p', { id: 'access-ended', className: 'banner' });
banner.hidden = true;
const root = el('main', { id: 'view' });

function accessEnded(e: ApiError): void {
  banner.hidden = false;
  banner.textContent =
    e.code === 'grant_withdrawn'
      ? `Access to the library was withdrawn on one of your devices (${e.status}). Sign in again to continue.`
      : `The service refused access (${e.status} ${e.code}). Sign in again to continue.`;
}

const api = new Api(accessEnded);

function start(): void {
  api.token = '';
  signInView(root, api, (login) => void pair(login));
}

async function pair(login: Login): Promise<void> {
  api.token = login.token;
  banner.hidden = true;
  await pairingView(root, api, (material) => void open(login, material));
}

async function open(login: Login, material: WebMaterial): Promise<void> {
  const log = new LogReader(api, login.accountId, material);
  const view = new LibraryView(root, api, log, () => {
    void api.json('POST', '/logout', {}).catch(() => undefined).finally(start);
  });
  await view.refresh();
  document.body.dataset.state = 'library';
}

async function main(): Promise<void> {
  await ready();
  replace(document.body, banner, root);
  start();
}

void main();
