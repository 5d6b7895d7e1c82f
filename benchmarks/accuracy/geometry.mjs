// Frame geometry of the scorer: between a photo, the frame the renderer drew it in and the batch tool's frames.
// A frame is the photo turned clockwise by `deg` about its centre into a W × H canvas (the page's convention).

// Frame size of a w × h image turned by deg degrees (as the renderer and the page compute it).
export function turnedSize(w, h, deg) {
  const r = (deg * Math.PI) / 180, c = Math.abs(Math.cos(r)), s = Math.abs(Math.sin(r));
  return [Math.ceil(w * c + h * s), Math.ceil(w * s + h * c)];
}

// Point of the frame → point of the photo.
export function frameToPhoto([fx, fy], f) {
  const r = (f.deg * Math.PI) / 180, c = Math.cos(r), s = Math.sin(r);
  const u = fx - f.W / 2, v = fy - f.H / 2;
  return [u * c + v * s + f.w / 2, -u * s + v * c + f.h / 2];
}

// Point of the photo → point of the frame.
export function photoToFrame([px, py], f) {
  const r = (f.deg * Math.PI) / 180, c = Math.cos(r), s = Math.sin(r);
  const u = px - f.w / 2, v = py - f.h / 2;
  return [u * c - v * s + f.W / 2, u * s + v * c + f.H / 2];
}

// The batch tool's saved crop of a column box: the box grown by the margin, to whole pixels, inside the frame.
export function cropRect(box, W, H, margin) {
  return {
    x0: Math.max(0, Math.floor(box.x0 - margin)), y0: Math.max(0, Math.floor(box.y0 - margin)),
    x1: Math.min(W, Math.ceil(box.x1 + margin)), y1: Math.min(H, Math.ceil(box.y1 + margin)),
  };
}

export const corners = (b) => [[b.x0, b.y0], [b.x1, b.y0], [b.x1, b.y1], [b.x0, b.y1]];

export function boundsOf(points) {
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}

export function iou(a, b) {
  const ix = Math.max(0, Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0));
  const iy = Math.max(0, Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0));
  const inter = ix * iy;
  const area = (r) => Math.max(0, r.x1 - r.x0) * Math.max(0, r.y1 - r.y0);
  const uni = area(a) + area(b) - inter;
  return uni > 0 ? inter / uni : 0;
}

// How far (pixels) the farthest point lies outside the rectangle; 0 when all are inside.
export function outside(points, r) {
  let d = 0;
  for (const [x, y] of points) d = Math.max(d, r.x0 - x, x - r.x1, r.y0 - y, y - r.y1);
  return d;
}

// The side of r that the farthest point lies beyond ('left', 'right', 'top', 'bottom'), for the details.
export function outsideSide(points, r) {
  let d = 0, side = '';
  for (const [x, y] of points) {
    for (const [v, name] of [[r.x0 - x, 'left'], [x - r.x1, 'right'], [r.y0 - y, 'top'], [y - r.y1, 'bottom']])
      if (v > d) d = v, side = name;
  }
  return side;
}

// Signed difference a − b of two turns in degrees, in (−180, 180].
export function turnDiff(a, b) {
  let d = (((a - b) % 360) + 360) % 360;
  if (d > 180) d -= 360;
  return d;
}
