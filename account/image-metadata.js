// A picture is published in a public bucket, so what a camera writes beside the pixels (the place a
// photo was taken, the device, the time) is removed first. Only whole metadata segments or chunks
// are dropped: the coded pixels and the file's type stay byte for byte. The size each header
// claims is read here too, so an image too large to decode is refused before it is decoded.
export const unopenable = "That image could not be opened.";

const fail = () => {
  throw new Error(unopenable);
};

const be16 = (b, i) => (b[i] << 8) | b[i + 1];
const be32 = (b, i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const le16 = (b, i) => b[i] | (b[i + 1] << 8);
const le24 = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const le32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 0x1000000;
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));

// What is kept of a file, in order: [start, end] ranges of its own bytes (neighbours merged, so a
// file without metadata is one range) and the few bytes written anew.
function keep(spans, start, end) {
  const last = spans[spans.length - 1];
  if (Array.isArray(last) && last[1] === start) last[1] = end;
  else spans.push([start, end]);
}

function join(bytes, spans) {
  const size = spans.reduce((n, p) => n + (Array.isArray(p) ? p[1] - p[0] : p.length), 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const span of spans) {
    const run = Array.isArray(span) ? bytes.subarray(span[0], span[1]) : span;
    out.set(run, at);
    at += run.length;
  }
  return out;
}

// The orientation tag of an Exif block (TIFF inside), or 1 when it has none or it is damaged.
export function exifOrientation(tiff) {
  if (tiff.length < 8) return 1;
  const little = tiff[0] === 0x49 && tiff[1] === 0x49;
  if (!little && !(tiff[0] === 0x4d && tiff[1] === 0x4d)) return 1;
  const u16 = (i) => (little ? le16(tiff, i) : be16(tiff, i));
  const u32 = (i) => (little ? le32(tiff, i) : be32(tiff, i));
  if (u16(2) !== 42) return 1;
  const ifd = u32(4);
  if (ifd + 2 > tiff.length) return 1;
  const count = u16(ifd);
  for (let n = 0; n < count; n += 1) {
    const entry = ifd + 2 + n * 12;
    if (entry + 12 > tiff.length) return 1;
    if (u16(entry) === 0x0112 && u16(entry + 2) === 3) {
      const value = u16(entry + 8);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

const sofMarkers = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

// Drops APP1 (Exif, XMP) and comment segments, and anything after the end marker (some phones
// append a video or a second picture there).
function stripJpeg(b) {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) fail();
  const spans = [[0, 2]];
  let orientation = 1;
  let width = 0;
  let height = 0;
  let scans = 0;
  let i = 2;
  for (;;) {
    if (i + 1 >= b.length || b[i] !== 0xff) fail();
    let m = i + 1;
    while (m < b.length && b[m] === 0xff) m += 1;
    if (m >= b.length) fail();
    const marker = b[m];
    if (marker === 0xd9) {
      if (!scans || !width) fail();
      keep(spans, m - 1, m + 1);
      break;
    }
    if (marker === 0x00 || (marker >= 0xd0 && marker <= 0xd8) || marker === 0x01) fail();
    if (m + 2 >= b.length) fail();
    const length = be16(b, m + 1);
    const end = m + 1 + length;
    if (length < 2 || end > b.length) fail();
    const payload = b.subarray(m + 3, end);
    if (marker === 0xe1) {
      if (orientation === 1 && payload.length > 6 && ascii(payload, 0, 6) === "Exif\0\0") {
        orientation = exifOrientation(payload.subarray(6));
      }
    } else if (marker !== 0xfe) {
      if (sofMarkers.has(marker)) {
        if (payload.length < 6) fail();
        height = be16(payload, 1);
        width = be16(payload, 3);
        if (!width || !height) fail();
      }
      keep(spans, i, end);
    }
    i = end;
    if (marker === 0xda) {
      if (!width) fail();
      scans += 1;
      // Entropy-coded data runs to the next marker that is neither a stuffed byte nor a restart.
      let j = i;
      while (j + 1 < b.length && !(b[j] === 0xff && b[j + 1] !== 0x00 && !(b[j + 1] >= 0xd0 && b[j + 1] <= 0xd7))) {
        j += 1;
      }
      if (j + 1 >= b.length) fail();
      keep(spans, i, j);
      i = j;
    }
  }
  return { spans, width, height, orientation };
}

const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const pngDropped = new Set(["eXIf", "tEXt", "zTXt", "iTXt", "tIME"]);

// Slice-by-8: eight tables, eight bytes a step. A 5 MiB picture is checked in a few milliseconds
// instead of the tens a byte-at-a-time loop takes.
let crcTables = null;
function crcTablesOnce() {
  if (crcTables) return crcTables;
  crcTables = new Int32Array(256 * 8);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTables[n] = c;
  }
  for (let n = 0; n < 256; n += 1) {
    let c = crcTables[n];
    for (let k = 1; k < 8; k += 1) {
      c = crcTables[c & 0xff] ^ (c >>> 8);
      crcTables[k * 256 + n] = c;
    }
  }
  return crcTables;
}

export function crc32(b) {
  const t = crcTablesOnce();
  let c = -1;
  let i = 0;
  const n = b.length;
  for (const end = n - (n & 7); i < end; i += 8) {
    const x = (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) ^ c;
    c = t[1792 + (x & 0xff)] ^ t[1536 + ((x >>> 8) & 0xff)] ^ t[1280 + ((x >>> 16) & 0xff)] ^ t[1024 + (x >>> 24)]
      ^ t[768 + b[i + 4]] ^ t[512 + b[i + 5]] ^ t[256 + b[i + 6]] ^ t[b[i + 7]];
  }
  for (; i < n; i += 1) c = t[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function stripPng(b) {
  if (b.length < 8 || pngSignature.some((v, k) => b[k] !== v)) fail();
  const spans = [[0, 8]];
  let width = 0;
  let height = 0;
  let data = false;
  let i = 8;
  for (;;) {
    if (i + 12 > b.length) fail();
    const length = be32(b, i);
    const end = i + 12 + length;
    if (length > 0x7fffffff || end > b.length) fail();
    const type = ascii(b, i + 4, 4);
    if (!/^[A-Za-z]{4}$/.test(type)) fail();
    if (crc32(b.subarray(i + 4, i + 8 + length)) !== be32(b, i + 8 + length)) fail();
    if (i === 8) {
      if (type !== "IHDR" || length !== 13) fail();
      width = be32(b, i + 8);
      height = be32(b, i + 12);
      if (!width || !height) fail();
    }
    if (type === "IDAT") data = true;
    if (!pngDropped.has(type)) keep(spans, i, end);
    i = end;
    if (type === "IEND") break;
  }
  if (!data) fail();
  return { spans, width, height, orientation: 1 };
}

function stripWebp(b) {
  if (b.length < 20 || ascii(b, 0, 4) !== "RIFF" || ascii(b, 8, 4) !== "WEBP") fail();
  const riffEnd = 8 + le32(b, 4);
  if (riffEnd > b.length || riffEnd < 20) fail();
  const chunks = [];
  let width = 0;
  let height = 0;
  let image = false;
  let extended = null;
  let i = 12;
  while (i < riffEnd) {
    if (i + 8 > riffEnd) fail();
    const type = ascii(b, i, 4);
    const size = le32(b, i + 4);
    const end = i + 8 + size + (size & 1);
    if (i + 8 + size > riffEnd) fail();
    const body = b.subarray(i + 8, i + 8 + size);
    if (type === "VP8X") {
      if (i !== 12 || size < 10) fail();
      width = le24(body, 4) + 1;
      height = le24(body, 7) + 1;
      extended = chunks.length;
    } else if (type === "VP8 ") {
      if (size < 10 || body[3] !== 0x9d || body[4] !== 0x01 || body[5] !== 0x2a) fail();
      if (!width) {
        width = le16(body, 6) & 0x3fff;
        height = le16(body, 8) & 0x3fff;
      }
      image = true;
    } else if (type === "VP8L") {
      if (size < 5 || body[0] !== 0x2f) fail();
      if (!width) {
        const bits = le32(body, 1);
        width = (bits & 0x3fff) + 1;
        height = ((bits >>> 14) & 0x3fff) + 1;
      }
      image = true;
    } else if (type === "ANMF") {
      image = true;
    }
    if (type !== "EXIF" && type !== "XMP ") chunks.push([i, Math.min(end, riffEnd)]);
    i = end;
  }
  if (!image || !width || !height) fail();
  const spans = [null];
  for (const [start, end] of chunks) {
    // The extended header no longer announces the Exif and XMP chunks it had.
    if (start === 12 && extended !== null) {
      const header = b.slice(start, end);
      header[8] &= ~0x0c;
      spans.push(header);
    } else {
      keep(spans, start, end);
    }
  }
  const head = new Uint8Array(12);
  head.set(b.subarray(0, 12));
  const riffSize = chunks.reduce((n, [start, end]) => n + end - start, 0) + 4;
  head[4] = riffSize & 0xff;
  head[5] = (riffSize >>> 8) & 0xff;
  head[6] = (riffSize >>> 16) & 0xff;
  head[7] = (riffSize >>> 24) & 0xff;
  spans[0] = head;
  return { spans, width, height, orientation: 1 };
}

// The size a PNG or a WebP states in its first 30 bytes (the PNG's header chunk, the WebP's first
// chunk), read as the full pass reads it; null for other types or bytes that do not begin so.
export function statedSize(b, type) {
  if (b.length < 30) return null;
  if (type === "image/png") {
    if (pngSignature.some((v, k) => b[k] !== v) || ascii(b, 12, 4) !== "IHDR") return null;
    return { width: be32(b, 16), height: be32(b, 20) };
  }
  if (type !== "image/webp" || ascii(b, 0, 4) !== "RIFF" || ascii(b, 8, 4) !== "WEBP") return null;
  const kind = ascii(b, 12, 4);
  if (kind === "VP8X") return { width: le24(b, 24) + 1, height: le24(b, 27) + 1 };
  if (kind === "VP8 " && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) {
    return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff };
  }
  if (kind === "VP8L" && b[20] === 0x2f) {
    const bits = le32(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  return null;
}

const strippers = { "image/jpeg": stripJpeg, "image/png": stripPng, "image/webp": stripWebp };

// {spans, width, height, orientation} of the picture without its metadata, where the spans say
// which bytes stay (see `keep`); the type decides the format, and bytes that are not that format
// are "That image could not be opened.". A caller holding the file can publish slices of it and
// never copy the picture.
export function metadataPlan(bytes, type) {
  const strip = strippers[type];
  if (!strip) fail();
  return strip(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

// {bytes, width, height, orientation}: the plan carried out on the bytes themselves.
export function stripMetadata(bytes, type) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const { spans, ...rest } = metadataPlan(b, type);
  return { bytes: join(b, spans), ...rest };
}
