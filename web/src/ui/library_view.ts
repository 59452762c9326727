// The library: the list newest first with search and filters, and one
// clip's content. Texts are shown as text; rich text as its plain text;
// links as text that is never followed; images, files and folders are
// fetched on demand, checked and decrypted here.
import type { Api } from '../api';
import { openParts, partsOf } from '../attachments';
import { folderZip } from '../folder_zip';
import { integer, isObject, str, type Json } from '../json';
import type { LogReader } from '../log_reader';
import { button, el, formatBytes, replace, saveBlob } from './dom';
import { describe } from './sign_in';

type Record = { [key: string]: Json };

// Rows drawn at once; more on request, so a large library lists quickly.
const kShownAtOnce = 200;

const kKinds = ['text', 'link', 'image', 'svg', 'file', 'folder'];

// The fields of Date.toLocaleString, in one formatter made once (the
// method makes a new one for every row).
const kTime = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

const kImageTypes: { [ext: string]: string } = {
  png: 'image/png',
  gif: 'image/gif',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
};

// Rich text as the characters a reader sees: parsed into an inert
// document (no scripts run, nothing loads) and read back as text.
function plainOfHtml(html: string): string {
  return new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
}

function shownText(r: Record): string {
  const text = str(r.text);
  if (text !== '' || !('html' in r)) return text;
  return plainOfHtml(str(r.html));
}

function imageType(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : (kImageTypes[name.slice(dot + 1).toLowerCase()] ?? null);
}

export class LibraryView {
  private readonly search = el('input', { id: 'search', type: 'search', placeholder: 'Search title and text' });
  private readonly kind = el('select', { id: 'kind' });
  private readonly group = el('select', { id: 'group' });
  private readonly favourites = el('input', { id: 'favourites', type: 'checkbox' });
  private readonly list = el('ul', { id: 'clip-list' });
  private readonly summary = el('p', { id: 'summary' });
  private readonly refused = el('p', { id: 'refused' });
  private readonly detail = el('section', { id: 'detail', className: 'card' });
  private readonly progress = el('progress', { id: 'progress' });
  private readonly progressText = el('span', { id: 'progress-text' });
  private readonly message = el('p', { id: 'library-message', className: 'message' });
  private names = new Map<string, string>();
  // Rows already drawn, by the record they show (a merge replaces the
  // record, a refresh the device names); a search mostly shows them again.
  private rows = new WeakMap<Record, HTMLLIElement>();
  private shown = kShownAtOnce;
  private objectUrl = '';

  constructor(
    private readonly root: Element,
    private readonly api: Api,
    private readonly log: LogReader,
    private readonly signOut: () => void,
  ) {
    this.kind.append(el('option', { text: 'All kinds' }));
    (this.kind.firstChild as HTMLOptionElement).value = '';
    for (const k of kKinds) {
      const o = el('option', { text: k });
      o.value = k;
      this.kind.append(o);
    }
    this.search.addEventListener('input', () => this.render(true));
    this.kind.addEventListener('change', () => this.render(true));
    this.group.addEventListener('change', () => this.render(true));
    this.favourites.addEventListener('change', () => this.render(true));
    this.progress.hidden = true;
    replace(
      root,
      el(
        'header',
        {},
        el('h1', { text: 'Your library' }),
        button('Refresh', () => void this.refresh(), { id: 'refresh' }),
        button('Sign out', () => this.signOut(), { id: 'sign-out' }),
      ),
      el('div', { className: 'status' }, this.progress, this.progressText, this.summary, this.refused, this.message),
      el(
        'div',
        { className: 'filters' },
        this.search,
        this.kind,
        this.group,
        el('label', { className: 'inline' }, this.favourites, ' favourites'),
      ),
      el('div', { className: 'panes' }, this.list, this.detail),
    );
  }

  private setProgress(done: number, total: number, label: string): void {
    this.progress.hidden = false;
    if (total > 0) {
      this.progress.max = total;
      this.progress.value = done;
    } else {
      this.progress.removeAttribute('value');
    }
    this.progressText.textContent = label;
  }

  private endProgress(): void {
    this.progress.hidden = true;
    this.progressText.textContent = '';
  }

  async refresh(): Promise<void> {
    this.message.textContent = '';
    this.setProgress(0, 0, 'Reading the history…');
    try {
      await this.log.refresh((rows) => this.setProgress(0, 0, `Reading the history: ${rows} entries`));
      this.names = await this.log.deviceNames();
      this.rows = new WeakMap();
    } catch (e) {
      this.message.textContent = describe(e);
    } finally {
      this.endProgress();
    }
    this.renderGroups();
    this.render(false);
  }

  private renderGroups(): void {
    const current = this.group.value;
    const all = el('option', { text: 'All groups' });
    all.value = '';
    replace(this.group, all);
    for (const g of this.log.library.groups) {
      const o = el('option', { text: g });
      o.value = g;
      this.group.append(o);
    }
    this.group.value = current;
  }

  render(filtersChanged: boolean): void {
    if (filtersChanged) this.shown = kShownAtOnce;
    const clips = this.log.library.list(this.search.value, this.kind.value, this.group.value, this.favourites.checked);
    this.summary.textContent = `${clips.length} clips`;
    const refused = this.log.refusedCount();
    this.refused.textContent = refused === 0 ? '' : `${refused} history entries failed their checks and are not shown.`;
    this.refused.dataset.count = String(refused);
    const items = clips.slice(0, this.shown).map((r) => this.row(r));
    replace(this.list, ...items);
    if (clips.length > this.shown) {
      this.list.append(
        el('li', { className: 'more' }, button(`Show more (${clips.length - this.shown} left)`, () => {
          this.shown += kShownAtOnce;
          this.render(false);
        })),
      );
    }
  }

  private row(r: Record): HTMLLIElement {
    let li = this.rows.get(r);
    if (li === undefined) {
      li = this.newRow(r);
      this.rows.set(r, li);
    }
    return li;
  }

  private newRow(r: Record): HTMLLIElement {
    const id = str(r.id);
    const device = this.names.get(str(r.sourceDevice)) ?? '';
    const created = integer(r.created);
    const li = el(
      'li',
      { className: 'clip' },
      el('span', { className: 'kind', text: str(r.type) }),
      el('span', { className: 'title', text: str(r.title) !== '' ? str(r.title) : shownText(r).slice(0, 200) }),
      el('span', { className: 'device', text: device !== '' ? device : 'unknown device' }),
      el('time', { className: 'time', text: created > 0 ? kTime.format(created) : '' }),
      r.favourite === true ? el('span', { className: 'favourite', text: '★' }) : null,
    );
    li.dataset.id = id;
    li.tabIndex = 0;
    li.addEventListener('click', () => void this.show(id));
    return li;
  }

  private async show(id: string): Promise<void> {
    const entry = this.log.library.get(id);
    if (entry === undefined || entry.deleted) return;
    const r = entry.record;
    if (this.objectUrl !== '') URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = '';
    const type = str(r.type);
    const head = el('h2', { id: 'detail-title', text: str(r.title) });
    const meta = el('p', { className: 'meta', text: `${type} · ${str(r.group) !== '' ? str(r.group) : 'no group'}` });
    replace(this.detail, head, meta);
    this.detail.dataset.id = id;
    if (type === 'text' || type === 'link') {
      this.detail.append(el('pre', { id: 'detail-text', text: shownText(r) }));
      return;
    }
    const parts = partsOf(r);
    this.detail.append(el('p', { text: `${formatBytes(integer(r.size))} in ${parts.length} chunks` }));
    if (type === 'image' && imageType(str(r.name)) !== null) {
      try {
        const blob = await this.fetchBlob(r, imageType(str(r.name))!);
        this.objectUrl = URL.createObjectURL(blob);
        const img = el('img', { id: 'detail-image' });
        img.alt = str(r.name);
        img.src = this.objectUrl;
        this.detail.append(img);
      } catch (e) {
        this.message.textContent = describe(e);
      }
    }
    if (type === 'folder') {
      this.detail.append(button('Save as ZIP', () => void this.saveFolder(r), { id: 'save-zip' }));
      const files = el('ul', { id: 'folder-files' });
      for (const f of Array.isArray(r.files) ? r.files : []) {
        if (!isObject(f)) continue;
        files.append(el('li', { text: `${str(f.path)} (${formatBytes(integer(f.size))})` }));
      }
      this.detail.append(files);
    } else {
      this.detail.append(button('Save', () => void this.saveFile(r), { id: 'save' }));
    }
  }

  private async fetchBlob(r: Record, type: string): Promise<Blob> {
    const parts = partsOf(r);
    const label = `Downloading ${str(r.name)}`;
    try {
      const chunks = await openParts(this.api, str(r.fileKey), parts, (n, total) => this.setProgress(n, total, label));
      return new Blob(chunks as BlobPart[], { type });
    } finally {
      this.endProgress();
    }
  }

  private async saveFile(r: Record): Promise<void> {
    this.message.textContent = '';
    try {
      saveBlob(await this.fetchBlob(r, 'application/octet-stream'), str(r.name));
      this.message.textContent = `Saved ${str(r.name)}.`;
    } catch (e) {
      this.message.textContent = describe(e);
    }
  }

  private async saveFolder(r: Record): Promise<void> {
    this.message.textContent = '';
    const label = `Packing ${str(r.name)}`;
    try {
      const zip = await folderZip(this.api, r, (n, total) => this.setProgress(n, total, label));
      saveBlob(zip, `${str(r.name)}.zip`);
      this.message.textContent = `Saved ${str(r.name)}.zip.`;
    } catch (e) {
      this.message.textContent = describe(e);
    } finally {
      this.endProgress();
    }
  }
}
