// A chosen profile picture made ready for the public bucket: checked, stripped of its metadata,
// decoded once to prove it opens, and, for a photo stored sideways, drawn upright and re-encoded.
import { metadataPlan, unopenable } from "./image-metadata.js";
import { avatarMaxPixels, avatarTooLarge, checkAvatarFile } from "./settings-rules.js";

// Each Exif orientation as the canvas transform that draws the stored pixels upright.
function uprightTransform(orientation, w, h) {
  switch (orientation) {
    case 2: return [-1, 0, 0, 1, w, 0];
    case 3: return [-1, 0, 0, -1, w, h];
    case 4: return [1, 0, 0, -1, 0, h];
    case 5: return [0, 1, 1, 0, 0, 0];
    case 6: return [0, 1, -1, 0, h, 0];
    case 7: return [0, -1, -1, 0, h, w];
    case 8: return [0, -1, 1, 0, 0, w];
    default: return null;
  }
}

function encodeJpeg(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(unopenable))), "image/jpeg", 0.92);
  });
}

// {blob, type, extension} of what is uploaded. `doc` makes the canvas.
export async function preparePicture(doc, file) {
  const extension = checkAvatarFile(file);
  let clean;
  try {
    clean = metadataPlan(new Uint8Array(await file.arrayBuffer()), file.type);
  } catch {
    throw new Error(unopenable);
  }
  // The header's own size is checked first, so a small file claiming a huge picture is never decoded.
  if (clean.width * clean.height > avatarMaxPixels) throw new Error(avatarTooLarge);
  // Slices of the chosen file, not a copy of its bytes: the engine hands them on by reference. A
  // slice is a plain Blob, so the file's own name is not sent with it.
  const [first] = clean.pieces;
  const blob = clean.pieces.length === 1 && Array.isArray(first)
    ? file.slice(first[0], first[1], file.type)
    : new Blob(clean.pieces.map((piece) => (Array.isArray(piece) ? file.slice(piece[0], piece[1]) : piece)), { type: file.type });
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Error(unopenable);
  }
  let canvas = null;
  try {
    if (bitmap.width * bitmap.height > avatarMaxPixels) throw new Error(avatarTooLarge);
    const transform = file.type === "image/jpeg" ? uprightTransform(clean.orientation, bitmap.width, bitmap.height) : null;
    if (!transform) return { blob, type: file.type, extension };
    const turned = clean.orientation >= 5;
    canvas = doc.createElement("canvas");
    canvas.width = turned ? bitmap.height : bitmap.width;
    canvas.height = turned ? bitmap.width : bitmap.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error(unopenable);
    context.setTransform(...transform);
    context.drawImage(bitmap, 0, 0);
    return { blob: await encodeJpeg(canvas), type: "image/jpeg", extension };
  } finally {
    bitmap.close();
    if (canvas) {
      canvas.width = 0;
      canvas.height = 0;
    }
  }
}
