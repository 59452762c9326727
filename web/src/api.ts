// The service's API as the page uses it: same-origin paths only, the
// session token held in this object (never in a cookie or in storage),
// JSON in and out, and every non-success answer as an ApiError.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(`${code} (${status})`);
  }
}

// A transfer in progress: bytes received of the announced total.
export type Progress = (received: number, total: number) => void;

export class Api {
  token = '';

  // Called with every refusal of 401 or 403, so that the page can say
  // that its access ended, whatever was being done.
  constructor(private readonly onRefused: (e: ApiError) => void = () => {}) {}

  private async send(method: string, path: string, body?: unknown): Promise<Response> {
    if (!path.startsWith('/') || path.startsWith('//')) throw new Error('not a path of this service');
    const headers: Record<string, string> = {};
    if (this.token !== '') headers['Authorization'] = `Bearer ${this.token}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const init: RequestInit = {
      method,
      headers,
      credentials: 'omit',
      cache: 'no-store',
      redirect: 'error',
      referrerPolicy: 'no-referrer',
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const answer = await fetch(path, init);
    if (!answer.ok) {
      let code = 'request_failed';
      try {
        const parsed: unknown = await answer.json();
        const c = (parsed as { error?: unknown } | null)?.error;
        if (typeof c === 'string' && c !== '' && c.length <= 128) code = c;
      } catch {
        // An answer without a JSON body keeps the generic code.
      }
      const error = new ApiError(answer.status, code);
      if (answer.status === 401 || answer.status === 403) this.onRefused(error);
      throw error;
    }
    return answer;
  }

  async json(method: string, path: string, body?: unknown): Promise<unknown> {
    return (await this.send(method, path, body)).json();
  }

  // A chunk's bytes, refused when longer than `max`.
  async bytes(path: string, max: number, progress?: Progress): Promise<Uint8Array<ArrayBuffer>> {
    const answer = await this.send('GET', path);
    if (answer.status !== 200 || answer.body === null) throw new ApiError(answer.status, 'asset_download_failed');
    const out = new Uint8Array(max);
    let filled = 0;
    const reader = answer.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (filled + value.length > max) {
        await reader.cancel();
        throw new Error('chunk longer than announced');
      }
      out.set(value, filled);
      filled += value.length;
      progress?.(filled, max);
    }
    return out.subarray(0, filled);
  }
}
