// Zoom arithmetic of the viewer: factors for 'width' and 'fit', and the fixed steps.

export const STEPS = [0.1, 0.15, 0.2, 0.25, 0.33, 0.5, 0.67, 0.8, 1, 1.25, 1.5, 2, 3, 4, 6];
export const MAX_WIDTH_ZOOM = 4; // 'width' never enlarges beyond 400 %
export const PAD_W = 40; // room for the picture's margins and shadow, pixels
export const PAD_H = 36;

// view: {w, h} or null; inner: {width, height} of the stage's inner area.
export function zoomFactorOf(zoom, view, inner) {
  if (!view) return 1;
  const aw = inner.width - PAD_W;
  const ah = inner.height - PAD_H;
  if (zoom === 'width') return Math.min(MAX_WIDTH_ZOOM, aw / view.w);
  if (zoom === 'fit') return Math.min(aw / view.w, ah / view.h);
  return Number(zoom);
}

// The next step up (dir > 0) or down from the factor z; null at either end.
export function stepFrom(z, dir) {
  if (dir > 0) return STEPS.find((v) => v > z + 0.001) ?? null;
  for (let i = STEPS.length - 1; i >= 0; i--) if (STEPS[i] < z - 0.001) return STEPS[i];
  return null;
}
