// The stored picture of a modpack card or cover: the centre square of the chosen picture at 512 px
// as JPEG, over a near-black ground for transparent pictures. Each screen checks type and size and
// decodes first; `refuse(text)` makes that screen's own refusal. The bitmap is released on every path.
const pixelLimit = 16_777_216;
const pictureSide = 512;

export async function squareJpeg(bitmap, refuse) {
  const canvas = document.createElement("canvas");
  try {
    const { width, height } = bitmap;
    if (width === 0 || height === 0 || width * height > pixelLimit) throw refuse("Choose a smaller image.");
    canvas.width = pictureSide;
    canvas.height = pictureSide;
    const context = canvas.getContext("2d");
    if (!context) throw refuse("That image could not be processed.");
    context.fillStyle = "#0a0a0a";
    context.fillRect(0, 0, pictureSide, pictureSide);
    const side = Math.min(width, height);
    context.drawImage(bitmap, (width - side) / 2, (height - side) / 2, side, side, 0, 0, pictureSide, pictureSide);
  } finally {
    bitmap.close();
  }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.88));
  if (!blob) throw refuse("That image could not be processed.");
  return new Uint8Array(await blob.arrayBuffer());
}
