// Sign-in: an e-mail code (or the account password), then the login token
// the service answers, kept in the page's memory only.
import { type Api, ApiError } from '../api';
import { isObject, str } from '../json';
import { button, el, replace } from './dom';

export interface Login {
  token: string;
  accountId: string;
  email: string;
}

const kMessages: Record<string, string> = {
  try_later: 'Too many attempts; try again later.',
  invalid_code: 'The code is wrong or has expired; ask for a new one.',
  invalid_credentials: 'E-mail or password is wrong; without a password, sign in with a code.',
};

export function describe(e: unknown): string {
  if (e instanceof ApiError) return kMessages[e.code] ?? `The service refused: ${e.code} (${e.status}).`;
  return e instanceof Error ? e.message : String(e);
}

function readLogin(answer: unknown, email: string): Login {
  if (isObject(answer) && answer.passwordSetupRequired === true) {
    throw new Error('This account needs a password first: set one on one of your devices, then sign in here.');
  }
  const login = isObject(answer) ? answer : {};
  const token = str(login.token);
  const accountId = str(login.accountId);
  if (token === '' || accountId === '' || str(login.challenge) === '') throw new Error('Incomplete sign-in answer.');
  return { token, accountId, email };
}

export function signInView(root: Element, api: Api, done: (login: Login) => void): void {
  const email = el('input', { id: 'email', type: 'email', placeholder: 'you@example.org' });
  const code = el('input', { id: 'code', placeholder: 'code from the e-mail' });
  const password = el('input', { id: 'password', type: 'password', placeholder: 'account password' });
  const message = el('p', { id: 'sign-in-message', className: 'message' });
  const attempt = async (run: () => Promise<unknown>) => {
    message.textContent = '';
    try {
      const answer = await run();
      if (answer !== undefined) done(readLogin(answer, email.value.trim()));
    } catch (e) {
      message.textContent = describe(e);
    }
  };
  replace(
    root,
    el(
      'section',
      { className: 'card', id: 'sign-in' },
      el('h1', { text: 'Your library' }),
      el('p', { text: 'Sign in to the account, then confirm this browser on one of your devices.' }),
      el('label', { text: 'E-mail' }, email),
      button('Send code', () =>
        attempt(async () => {
          await api.json('POST', '/auth/start', { email: email.value.trim() });
          message.textContent = 'A code is on its way.';
          return undefined;
        }), { id: 'send-code' }),
      el('label', { text: 'Code' }, code),
      button('Sign in with code', () =>
        attempt(() => api.json('POST', '/auth/verify', { code: code.value.trim(), email: email.value.trim() })), { id: 'verify' }),
      el('label', { text: 'Or password' }, password),
      button('Sign in with password', () =>
        attempt(() => api.json('POST', '/auth/password', { code: '', email: email.value.trim(), password: password.value })), {
        id: 'password-sign-in',
      }),
      message,
    ),
  );
}
