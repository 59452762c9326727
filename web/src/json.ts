// The canonical JSON text every signature covers, and the loose readers of
// clip records: the same forms the native core writes and reads, so that a
// statement rebuilt here has the bytes a device signed.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// Compares two texts by Unicode code point, which is the byte order of
// their UTF-8 forms (the order canonical maps and author ids use).
export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // Surrogates (U+D800-U+DFFF) stand for code points above U+FFFF, so
    // they sort after every other UTF-16 unit.
    const xs = x >= 0xd800 && x <= 0xdfff;
    const ys = y >= 0xd800 && y <= 0xdfff;
    if (xs !== ys) return xs ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return a.length - b.length;
}

// Characters a canonical text writes otherwise than JSON.stringify does:
// U+2028 and U+2029, and surrogates (which need a look at their neighbour).
// JSON.stringify writes every other string as the canonical text does.
const kUnlikeStringify = /[\u2028\u2029\ud800-\udfff]/;

function writeString(s: string, out: string[]): void {
  if (!kUnlikeStringify.test(s)) {
    out.push(JSON.stringify(s));
    return;
  }
  let text = '"';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22) text += '\\"';
    else if (c === 0x5c) text += '\\\\';
    else if (c < 0x20) {
      if (c === 0x08) text += '\\b';
      else if (c === 0x09) text += '\\t';
      else if (c === 0x0a) text += '\\n';
      else if (c === 0x0c) text += '\\f';
      else if (c === 0x0d) text += '\\r';
      else text += '\\u00' + c.toString(16).padStart(2, '0');
    } else if (c === 0x2028) text += '\\u2028';
    else if (c === 0x2029) text += '\\u2029';
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        text += s[i]! + s[i + 1]!;
        i++;
      } else {
        text += '\\ufffd';
      }
    } else if (c >= 0xd800 && c <= 0xdfff) {
      // A lone surrogate has no UTF-8 form; the native writer puts the
      // replacement character in place of bytes that are not UTF-8.
      text += '\\ufffd';
    } else text += s[i]!;
  }
  out.push(text + '"');
}

function writeValue(v: Json, out: string[]): void {
  if (v === null) out.push('null');
  else if (typeof v === 'boolean') out.push(v ? 'true' : 'false');
  else if (typeof v === 'number') {
    if (!Number.isFinite(v)) throw new Error('json: number not finite');
    // Integers plain; others in the shortest form that reads back, with an
    // exponent only below 1e-6 and from 1e21 up (JavaScript's own rule).
    out.push(Object.is(v, -0) ? '0' : String(v));
  } else if (typeof v === 'string') writeString(v, out);
  else if (Array.isArray(v)) {
    out.push('[');
    v.forEach((item, i) => {
      if (i > 0) out.push(',');
      writeValue(item, out);
    });
    out.push(']');
  } else {
    out.push('{');
    Object.keys(v)
      .sort(compareCodePoints)
      .forEach((key, i) => {
        if (i > 0) out.push(',');
        writeString(key, out);
        out.push(':');
        writeValue(v[key]!, out);
      });
    out.push('}');
  }
}

// The canonical text: compact, map keys in code point order, "<", ">" and
// "&" as they are, U+2028 and U+2029 escaped, no line feed at the end.
export function canonical(v: Json): string {
  const out: string[] = [];
  writeValue(v, out);
  return out.join('');
}

export function isObject(v: unknown): v is { [key: string]: Json } {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The text, or "" for any other value.
export function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

// A whole number read from JSON; anything else is 0. Numbers past 2^63 are
// clamped as the native reader clamps them.
export function integer(v: unknown): number {
  if (typeof v !== 'number' || !Number.isInteger(v)) return 0;
  return Math.max(Math.min(v, 9223372036854775807), -9223372036854775808);
}

// The objects a list holds, skipping other elements; [] for a non-list.
export function objects(v: unknown): { [key: string]: Json }[] {
  return Array.isArray(v) ? v.filter(isObject) : [];
}

export function stringsList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

// Record and asset ids: 1 to 128 ASCII letters, digits, "_" or "-".
export function validID(id: string): boolean {
  return /^[A-Za-z0-9_-]{1,128}$/.test(id);
}

// The nesting depth of a value as the native merge measures it before
// storing a record: each list or object is one level, scalars add none.
export function nestingDepth(v: Json): number {
  let deepest = 0;
  const pending: [Json, number][] = [[v, 1]];
  while (pending.length > 0) {
    const [value, depth] = pending.pop()!;
    if (Array.isArray(value)) for (const item of value) pending.push([item, depth + 1]);
    else if (isObject(value)) for (const key of Object.keys(value)) pending.push([value[key]!, depth + 1]);
    else continue;
    deepest = Math.max(deepest, depth);
  }
  return deepest;
}
