// A chosen profile picture made ready for the public bucket: checked, stripped of its metadata,
// decoded once to prove it opens, and, for a photo stored sideways, drawn upright and re-encoded.
import { metadataPlan, statedSize, unopenable } from "./image-metadata.js";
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

// A decode through an image element, which the engine runs off the page's thread: the requests
// that run meanwhile are answered as they come. `done` gives the decoded image; `release` lets go
// of it and of its address (also of a decode still running) and is called on every path.
function decoding(doc, blob) {
  const url = URL.createObjectURL(blob);
  const image = doc.createElement("img");
  const release = () => {
    image.removeAttribute("src");
    URL.revokeObjectURL(url);
  };
  image.src = url;
  const done = image.decode().then(() => image, () => {
    release();
    throw new Error(unopenable);
  });
  done.catch(() => {});
  return { done, release };
}

// {blob, type, extension} of what is uploaded. `doc` makes the canvas.
export async function preparePicture(doc, file) {
  const extension = checkAvatarFile(file);
  // A PNG or a WebP states its size in its first bytes. Within the bound, the file is decoded while
  // its bytes are read and checked, and that decode stands when the check keeps the file whole; a
  // small file claiming a huge picture is never decoded.
  const stated = statedSize(new Uint8Array(await file.slice(0, 30).arrayBuffer()), file.type);
  if (stated && stated.width * stated.height > avatarMaxPixels) throw new Error(avatarTooLarge);
  const whole = file.slice(0, file.size, file.type);
  const early = stated ? decoding(doc, whole) : null;
  let clean;
  try {
    clean = metadataPlan(new Uint8Array(await file.arrayBuffer()), file.type);
  } catch {
    early?.release();
    throw new Error(unopenable);
  }
  if (clean.width * clean.height > avatarMaxPixels) {
    early?.release();
    throw new Error(avatarTooLarge);
  }
  // Slices of the chosen file, not a copy of its bytes: the engine hands them on by reference. A
  // slice is a plain Blob, so the file's own name is not sent with it.
  const [first] = clean.spans;
  const single = clean.spans.length === 1 && Array.isArray(first);
  const kept = single && first[0] === 0 && first[1] === file.size;
  let blob = whole;
  if (!kept) {
    early?.release();
    blob = single
      ? file.slice(first[0], first[1], file.type)
      : new Blob(clean.spans.map((span) => (Array.isArray(span) ? file.slice(span[0], span[1]) : span)), { type: file.type });
  }
  const picture = kept && early ? early : decoding(doc, blob);
  const image = await picture.done;
  let canvas = null;
  try {
    const { naturalWidth: width, naturalHeight: height } = image;
    if (width * height > avatarMaxPixels) throw new Error(avatarTooLarge);
    const transform = file.type === "image/jpeg" ? uprightTransform(clean.orientation, width, height) : null;
    if (!transform) return { blob, type: file.type, extension };
    const turned = clean.orientation >= 5;
    canvas = doc.createElement("canvas");
    canvas.width = turned ? height : width;
    canvas.height = turned ? width : height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error(unopenable);
    context.setTransform(...transform);
    context.drawImage(image, 0, 0);
    return { blob: await encodeJpeg(canvas), type: "image/jpeg", extension };
  } finally {
    picture.release();
    if (canvas) {
      canvas.width = 0;
      canvas.height = 0;
    }
  }
}
