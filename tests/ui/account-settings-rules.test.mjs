// The account settings' rules over their sources: the metadata a published picture loses (over
// small real pictures made here, one carrying a GPS block, one stored sideways), the picture
// checks in a real browser, and the error texts of the settings dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { AuthApiError, AuthWeakPasswordError, PostgrestError, StorageApiError } from "@supabase/supabase-js";
import { crc32, exifOrientation, statedSize, stripMetadata } from "../../account/image-metadata.js";
import {
  checkEmailCode, checkNewPassword, codeInput, isLocked, readUsernameStatus, settingsErrorText,
} from "../../account/settings-rules.js";
import { launchBrowser } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// --- picture builders ------------------------------------------------------------------------
const u16be = (n) => [(n >> 8) & 0xff, n & 0xff];
const u32be = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const u32le = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];
const text = (s) => [...Buffer.from(s, "latin1")];
const cat = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));

function pngChunk(type, data) {
  const body = cat(text(type), data);
  return cat(u32be(data.length), body, u32be(zlib.crc32(body)));
}

// A real RGBA PNG; `extra` chunks go between the header and the pixels, `late` after them.
function makePng(width, height, pixel, { extra = [], late = [] } = {}) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) raw.set(pixel(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  const header = cat(u32be(width), u32be(height), [8, 6, 0, 0, 0]);
  return cat([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], pngChunk("IHDR", header),
    ...extra, pngChunk("IDAT", zlib.deflateSync(raw)), ...late, pngChunk("IEND", []));
}

// A big-endian TIFF block with the orientation and a GPS directory (latitude 59° N).
function exifBlock(orientation) {
  const entries = [[0x0112, 3, 1, orientation << 16], [0x8825, 4, 1, 8 + 2 + 2 * 12 + 4]];
  const ifd0 = cat(u16be(entries.length), ...entries.map(([tag, type, count, value]) =>
    cat(u16be(tag), u16be(type), u32be(count), u32be(value))), u32be(0));
  const gpsAt = 8 + ifd0.length;
  const gps = cat(u16be(2),
    cat(u16be(1), u16be(2), u32be(2), text("N\0\0\0")),
    cat(u16be(2), u16be(5), u32be(3), u32be(gpsAt + 2 + 2 * 12 + 4)), u32be(0),
    u32be(59), u32be(1), u32be(20), u32be(1), u32be(1234), u32be(100));
  return cat(text("Exif\0\0"), text("MM"), u16be(42), u32be(8), ifd0, gps);
}

const segment = (marker, payload) => cat([0xff, marker], u16be(payload.length + 2), payload);

function withJpegMetadata(jpeg, orientation) {
  const xmp = cat(text("http://ns.adobe.com/xap/1.0/\0"), text("<x:xmpmeta><exif:GPSLatitude>59,20N</exif:GPSLatitude></x:xmpmeta>"));
  return cat(jpeg.subarray(0, 2), segment(0xe1, exifBlock(orientation)), segment(0xe1, xmp),
    segment(0xfe, text("taken at the lake house")), jpeg.subarray(2), text("trailing motion-photo bytes"));
}

function riffChunk(type, data) {
  return cat(text(type), u32le(data.length), data, data.length & 1 ? [0] : []);
}

// The browser's simple lossy WebP turned extended, with Exif and XMP chunks and their flags set.
function withWebpMetadata(webp, width, height) {
  // The browser writes an extended file already when the picture has alpha; its flags are kept.
  const own = webp.subarray(12, 16).toString("latin1") === "VP8X";
  const vp8 = own ? webp.subarray(12 + 18) : webp.subarray(12);
  const flags = (own ? webp[20] : 0) | 0x08 | 0x04;
  const vp8x = riffChunk("VP8X", cat([flags, 0, 0, 0], u32le(width - 1).slice(0, 3), u32le(height - 1).slice(0, 3)));
  const body = cat(text("WEBP"), vp8x, vp8, riffChunk("EXIF", exifBlock(1).subarray(6)), riffChunk("XMP ", text("<x:xmpmeta>GPS 59N</x:xmpmeta>")));
  return cat(text("RIFF"), u32le(body.length), body);
}

const has = (bytes, needle) => Buffer.from(bytes).includes(Buffer.from(needle, "latin1"));

// --- a browser to make and decode pictures ---------------------------------------------------
let browser;
let page;
const pattern = (x, y) => (x < 3 ? [220, 30, 30, 255] : y < 2 ? [30, 60, 220, 255] : [30, 200, 60, 255]);

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setContent("<!doctype html><body></body>");
  const bundled = await build({
    entryPoints: [path.join(root, "account/picture.js")], bundle: true, write: false, format: "iife",
    globalName: "picture", platform: "browser",
  });
  await page.addScriptTag({ content: bundled.outputFiles[0].text });
});
after(async () => browser?.close());

// A 6 × 4 picture: red on the left half, blue top right, green bottom right.
async function encoded(type) {
  const b64 = await page.evaluate((kind) => {
    const canvas = document.createElement("canvas");
    canvas.width = 6;
    canvas.height = 4;
    const c = canvas.getContext("2d");
    c.fillStyle = "rgb(220,30,30)";
    c.fillRect(0, 0, 3, 4);
    c.fillStyle = "rgb(30,60,220)";
    c.fillRect(3, 0, 3, 2);
    c.fillStyle = "rgb(30,200,60)";
    c.fillRect(3, 2, 3, 2);
    return canvas.toDataURL(kind, 1).split(",")[1];
  }, type);
  return Buffer.from(b64, "base64");
}

// The decoded pixels (RGBA, row by row) and size of a picture's bytes, or the decode failure.
function decode(bytes, type) {
  return page.evaluate(async ({ b64, kind }) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    try {
      const bitmap = await createImageBitmap(new Blob([data], { type: kind }), { imageOrientation: "none" });
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const c = canvas.getContext("2d");
      c.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, pixels: [...c.getImageData(0, 0, bitmap.width, bitmap.height).data] };
    } catch (error) {
      return { failed: String(error) };
    }
  }, { b64: Buffer.from(bytes).toString("base64"), kind: type });
}

// What `preparePicture` makes of a file: the uploaded type, size and a few pixels, or its refusal.
function prepare(bytes, type, { size } = {}) {
  return page.evaluate(async ({ b64, kind, pad }) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const parts = [data];
    if (pad) parts.push(new Uint8Array(pad - data.length));
    const file = new File(parts, "chosen", { type: kind });
    try {
      const out = await picture.preparePicture(document, file);
      const bitmap = await createImageBitmap(out.blob);
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const c = canvas.getContext("2d");
      c.drawImage(bitmap, 0, 0);
      const at = (x, y) => [...c.getImageData(x, y, 1, 1).data].slice(0, 3);
      const bytesOut = new Uint8Array(await out.blob.arrayBuffer());
      return {
        type: out.type, extension: out.extension, width: bitmap.width, height: bitmap.height,
        top: at(Math.floor(bitmap.width / 2), 0), bottom: at(Math.floor(bitmap.width / 2), bitmap.height - 1),
        exif: new TextDecoder("latin1").decode(bytesOut).includes("Exif"),
        published: btoa(String.fromCharCode(...bytesOut)),
      };
    } catch (error) {
      return { refused: error.message };
    }
  }, { b64: Buffer.from(bytes).toString("base64"), kind: type, pad: size ?? 0 });
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 40);

test("metadata leaves each format whole: the same pixels, type and size, without the GPS block", async () => {
  const jpeg = withJpegMetadata(await encoded("image/jpeg"), 1);
  const png = makePng(6, 4, pattern, {
    extra: [pngChunk("tEXt", text("Comment\0lake house")), pngChunk("tIME", [7, 234, 6, 1, 12, 0, 0]),
      pngChunk("eXIf", exifBlock(1).subarray(6)), pngChunk("gAMA", u32be(45455))],
    late: [pngChunk("iTXt", text("GPS\0\0\0\0\x0059N")), pngChunk("zTXt", cat(text("Raw\0\0"), zlib.deflateSync("GPS 59N")))],
  });
  const webpPlain = await encoded("image/webp");
  const webp = withWebpMetadata(webpPlain, 6, 4);
  const cases = [
    ["image/jpeg", jpeg, ["Exif", "xap/1.0", "lake house", "trailing"]],
    ["image/png", png, ["tEXt", "tIME", "eXIf", "iTXt", "zTXt", "lake house"]],
    ["image/webp", webp, ["EXIF", "XMP ", "GPS"]],
  ];
  for (const [type, original, gone] of cases) {
    const clean = stripMetadata(original, type);
    assert.deepEqual([clean.width, clean.height], [6, 4], type);
    for (const needle of gone) assert.equal(has(clean.bytes, needle), false, `${type} keeps ${needle}`);
    const [was, now] = [await decode(original, type), await decode(clean.bytes, type)];
    assert.equal(now.failed, undefined, type);
    assert.deepEqual(now.pixels, was.pixels, `${type} pixels changed`);
  }
  // The parts that are not metadata stay byte for byte.
  const cleanJpeg = stripMetadata(jpeg, "image/jpeg").bytes;
  const plainJpeg = await encoded("image/jpeg");
  assert.deepEqual(Buffer.from(cleanJpeg), plainJpeg);
  assert.equal(has(stripMetadata(png, "image/png").bytes, "gAMA"), true);
  // WebP: the RIFF size matches, the flags no longer announce Exif or XMP, the VP8 data is the same.
  const cleanWebp = Buffer.from(stripMetadata(webp, "image/webp").bytes);
  assert.equal(cleanWebp.readUInt32LE(4), cleanWebp.length - 8);
  assert.equal(cleanWebp.subarray(12, 16).toString("latin1"), "VP8X");
  assert.equal(cleanWebp[20] & 0x0c, 0);
  assert.ok(cleanWebp.includes(webpPlain.subarray(12)));
});

test("the orientation is read from the Exif block; damaged or missing tags count as upright", async () => {
  const jpeg = await encoded("image/jpeg");
  assert.equal(stripMetadata(withJpegMetadata(jpeg, 6), "image/jpeg").orientation, 6);
  assert.equal(stripMetadata(jpeg, "image/jpeg").orientation, 1);
  assert.equal(exifOrientation(exifBlock(9).subarray(6)), 1);
  assert.equal(exifOrientation(Buffer.from("MM\0\x2a\xff\xff\xff\xff", "latin1")), 1);
  assert.equal(exifOrientation(Buffer.from("XX", "latin1")), 1);
});

test("bytes that are not whole pictures of their type are unopenable", async () => {
  const jpeg = await encoded("image/jpeg");
  const png = makePng(6, 4, pattern);
  const badCrc = Buffer.from(png);
  badCrc[30] ^= 0xff;
  const webp = await encoded("image/webp");
  const cases = [
    ["image/png", cat(png.subarray(0, 8), text("just some text pretending to be a picture"))],
    ["image/png", png.subarray(0, png.length - 12)],
    ["image/png", badCrc],
    ["image/png", cat(png.subarray(0, 8), u32be(0xfffffff0), text("IHDR"))],
    ["image/jpeg", jpeg.subarray(0, Math.floor(jpeg.length * 0.7))],
    ["image/jpeg", cat([0xff, 0xd8], segment(0xfe, text("no frame")), [0xff, 0xd9])],
    ["image/jpeg", png],
    ["image/webp", webp.subarray(0, webp.length - 4)],
    ["image/webp", cat(text("RIFF"), u32le(4), text("WEBP"))],
    ["image/gif", png],
  ];
  for (const [type, bytes] of cases) {
    assert.throws(() => stripMetadata(bytes, type), { message: "That image could not be opened." }, `${type} ${bytes.length}`);
  }
});

test("the checksum agrees with zlib's for every length an eight-byte step can leave over", () => {
  const bytes = Buffer.from(Array.from({ length: 4133 }, (_, i) => (i * 151 + (i >> 3)) & 0xff));
  for (const length of [0, 1, 7, 8, 9, 15, 16, 17, 4133]) {
    assert.equal(crc32(bytes.subarray(0, length)), zlib.crc32(bytes.subarray(0, length)), `${length} bytes`);
  }
});

test("the size read from a PNG's or WebP's first bytes is the size the full pass reads", async () => {
  const webp = await encoded("image/webp");
  const cases = [
    ["image/png", makePng(6, 4, pattern)],
    ["image/png", makePng(4097, 4096, () => [0, 0, 0, 255])],
    ["image/webp", webp],
    ["image/webp", withWebpMetadata(webp, 6, 4)],
  ];
  for (const [type, bytes] of cases) {
    const { width, height } = stripMetadata(bytes, type);
    assert.deepEqual(statedSize(bytes.subarray(0, 30), type), { width, height }, `${type} ${bytes.subarray(12, 16)}`);
  }
  // Nothing is stated by other types or by bytes that do not begin as the type says.
  assert.equal(statedSize(makePng(6, 4, pattern).subarray(0, 30), "image/webp"), null);
  assert.equal(statedSize(webp.subarray(0, 30), "image/jpeg"), null);
  assert.equal(statedSize(cat(text("RIFF"), u32le(40), text("WEBPJUNK"), Buffer.alloc(20)), "image/webp"), null);
});

test("what is published is the stripped picture byte for byte, whether kept whole or put together from slices of the file", async () => {
  const png = makePng(6, 4, pattern);
  const pngMeta = makePng(6, 4, pattern, {
    extra: [pngChunk("tEXt", text("Comment\0lake house")), pngChunk("gAMA", u32be(45455))],
    late: [pngChunk("tIME", [7, 234, 6, 1, 12, 0, 0])],
  });
  const jpeg = withJpegMetadata(await encoded("image/jpeg"), 1);
  const webp = withWebpMetadata(await encoded("image/webp"), 6, 4);
  const cases = [
    ["image/png", png, {}],
    ["image/png", png, { size: png.length + 300 }],
    ["image/png", pngMeta, {}],
    ["image/jpeg", jpeg, {}],
    ["image/webp", webp, {}],
  ];
  for (const [type, bytes, options] of cases) {
    const out = await prepare(bytes, type, options);
    assert.equal(out.type, type);
    assert.deepEqual(Buffer.from(out.published, "base64"), Buffer.from(stripMetadata(bytes, type).bytes), `${type} ${bytes.length}`);
  }
});

test("the picture checks in the browser: type, size, pixels, opening, and the upright sideways photo", async () => {
  const png = makePng(6, 4, pattern);
  const huge = makePng(4097, 4096, () => [0, 0, 0, 255]);
  const jpeg = await encoded("image/jpeg");
  const refused = "Choose a PNG, JPEG or WebP under 5 MB.";
  const cases = [
    [Buffer.alloc(0), "image/png", {}, refused],
    [png, "image/png", { size: 5_242_881 }, refused],
    [png, "image/gif", {}, refused],
    [cat(png.subarray(0, 8), text("plain text")), "image/png", {}, "That image could not be opened."],
    [huge, "image/png", {}, "Choose a smaller image."],
    [jpeg.subarray(0, jpeg.length - 40), "image/jpeg", {}, "That image could not be opened."],
  ];
  for (const [bytes, type, options, message] of cases) {
    assert.deepEqual(await prepare(bytes, type, options), { refused: message }, `${type} ${bytes.length}`);
  }
  // Exactly 5 MiB is allowed; what follows the picture's end is not published.
  const padded = await prepare(png, "image/png", { size: 5_242_880 });
  assert.deepEqual([padded.type, padded.width, padded.height], ["image/png", 6, 4]);

  const plain = await prepare(png, "image/png");
  assert.deepEqual([plain.type, plain.extension, plain.width, plain.height], ["image/png", "png", 6, 4]);

  // Stored sideways (orientation 6): the upload is the upright 4 × 6 picture, red on top.
  const sideways = await prepare(withJpegMetadata(jpeg, 6), "image/jpeg");
  assert.deepEqual([sideways.type, sideways.extension, sideways.width, sideways.height, sideways.exif],
    ["image/jpeg", "jpg", 4, 6, false]);
  assert.ok(near(sideways.top, [220, 30, 30]), `top ${sideways.top}`);
  assert.ok(!near(sideways.bottom, [220, 30, 30]), `bottom ${sideways.bottom}`);
  const upright = await prepare(withJpegMetadata(jpeg, 1), "image/jpeg");
  assert.deepEqual([upright.width, upright.height, upright.exif], [6, 4, false]);
});

test("error texts: the first matching row; library messages stay behind the fallback", () => {
  const fallback = "Could not change your username.";
  const pg = (code, message = "server text") => new PostgrestError({ message, details: "", hint: "", code });
  const auth = (code, status = 400) => new AuthApiError("server text", status, code);
  const plain = (message, extra = {}) => Object.assign(new Error(message), extra);
  const rows = [
    [pg("23505"), "That username is already taken."],
    [auth("user_already_exists", 422), "That email address is already in use."],
    [auth("email_exists", 422), "That email address is already in use."],
    [pg("PGRST202"), "Username changes are not enabled on this server yet."],
    [pg("42883"), "Username changes are not enabled on this server yet."],
    [auth("otp_expired", 403), "That code has expired or was already used. Request a new one."],
    [auth("reauthentication_not_valid"), "That security code is invalid or expired."],
    [auth("over_email_send_rate_limit", 429), "Please wait a minute and try again."],
    [auth("over_request_rate_limit", 429), "Please wait a minute and try again."],
    [pg("42501"), "This change is not available in your current session. Sign in again and retry."],
    [pg("23514"), "That username is not allowed. Choose a different one."],
    [pg("P0001", "You can change your username every 7 days."), "You can change your username every 7 days."],
    [pg("P0001", "Something else went wrong."), fallback],
    // A code row wins over a plain message, and a plain error with a code is matched by its code.
    [plain("Short text.", { code: "23505" }), "That username is already taken."],
    [plain("The current password is incorrect."), "The current password is incorrect."],
    [plain("x".repeat(149)), "x".repeat(149)],
    [plain("x".repeat(150)), fallback],
    [plain("  "), fallback],
    [plain("line\u0000break<b>bold</b>"), "line break<b>bold</b>"],
    [new TypeError("Failed to fetch"), fallback],
    [new AuthWeakPasswordError("weak", 422, []), fallback],
    [new StorageApiError("The object exceeded the maximum allowed size", 413, "EntityTooLarge"), fallback],
    [auth("invalid_credentials"), fallback],
    [{ code: "P0001", message: 42 }, fallback],
    ["a string", fallback],
    [null, fallback],
  ];
  for (const [error, expected] of rows) assert.equal(settingsErrorText(error, fallback), expected, String(error?.code ?? error?.message ?? error));
});

test("username status shapes, the lock, codes and the new password's local checks", () => {
  const unreadable = { message: "Username availability could not be loaded." };
  assert.deepEqual(readUsernameStatus({ username: "Steve_2", nextChangeAt: null }), { username: "Steve_2", nextChangeAt: null });
  assert.deepEqual(readUsernameStatus([{ username: "Steve_2", nextChangeAt: "2026-03-05T10:00:00Z" }]),
    { username: "Steve_2", nextChangeAt: "2026-03-05T10:00:00Z" });
  for (const bad of [{ username: "ab", nextChangeAt: null }, { username: "Steve", nextChangeAt: "next tuesday" },
    { username: "Steve", nextChangeAt: 5 }, { username: "<b>x</b>" }, [], [{}, {}], "Steve", null,
    { username: "Steve", nextChangeAt: "2".repeat(100) }]) {
    assert.throws(() => readUsernameStatus(bad), unreadable, JSON.stringify(bad));
  }
  const now = Date.parse("2026-03-01T12:00:00Z");
  assert.equal(isLocked({ nextChangeAt: "2026-03-05T10:00:00Z" }, now), true);
  assert.equal(isLocked({ nextChangeAt: "2026-02-05T10:00:00Z" }, now), false);
  assert.equal(isLocked({ nextChangeAt: null }, now), false);

  assert.equal(codeInput(" 1234 5678 9"), "12345678");
  assert.equal(codeInput("12ab34"), "1234");
  assert.equal(checkEmailCode(" 12345678 "), "12345678");
  for (const bad of ["1234567", "123456789", "1234 5678", "abcdefgh"]) {
    assert.throws(() => checkEmailCode(bad), { message: "Enter the eight-digit code." }, bad);
  }
  const different = { message: "Choose a different password with at least 8 characters." };
  assert.throws(() => checkNewPassword("old-password", "short", "short"), different);
  assert.throws(() => checkNewPassword("old-password", "old-password", "old-password"), different);
  assert.throws(() => checkNewPassword("old-password", "new-password", "new-passwort"), { message: "The new passwords do not match." });
  assert.doesNotThrow(() => checkNewPassword("old-password", "new-password", "new-password"));
});
