// Where each peak label goes, by the rules the PNG and SVG follow (halvorin/render/PlotStyle, received as
// view.style.labels): a label names the apex of the highest mass trace at its time at or below it; it goes
// above that apex, moved inward at an edge and up past the labels placed before it (the tallest first), and
// beside the apex where there is no room above. A label whose trace is hidden is not placed.
import { view } from './state.js';

const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// The index of the first of the ascending `xs` at or after `x` (xs.length when none).
export function firstAtOrAfter(xs, x) {
  let lo = 0;
  let hi = xs.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The apex a label marks: {trace, x, y}, or null when no mass trace has a point there.
export function apexOf(label, arrays, analog) {
  let best = null;
  arrays.forEach(({ xs, ys }, t) => {
    if (analog[t]) return;
    for (let i = firstAtOrAfter(xs, label.x); i < xs.length && xs[i] === label.x; i++)
      if (ys[i] <= label.y && (!best || ys[i] > best.y)) best = { trace: t, x: xs[i], y: ys[i] };
  });
  return best;
}

export function layoutLabels({ labels, arrays, analog, shown, toX, toY, measure, textHeight, plot, unit = 1 }) {
  const rules = view.style.labels;
  const U = (v) => v * unit;
  const order = labels
    .filter((l) => Number.isFinite(l.x) && Number.isFinite(l.y))
    .map((label) => ({ label, apex: apexOf(label, arrays, analog) }))
    .sort((a, b) => b.label.y - a.label.y);
  const pad = U(rules.pad);
  const inner = { x: plot.x + pad, y: plot.y + pad, w: plot.w - 2 * pad, h: plot.h - 2 * pad };
  const taken = [];
  const placed = [];
  for (const { label, apex } of order) {
    const trace = apex ? apex.trace : label.trace - 1; // the label's own trace counts from 1
    if (!shown(trace)) continue;
    const x = toX(label.x);
    const y = toY(label.y);
    const markX = apex ? toX(apex.x) : x;
    const markY = apex ? toY(apex.y) : y;
    if (markX < plot.x - 1 || markX > plot.x + plot.w + 1) continue;
    const text = label.text;
    const h = textHeight + U(rules.textPad);
    const w = Math.min(measure(text) + U(rules.textPad + 2), inner.w);
    const r = U(rules.markRadius);
    const mark = { x: markX - r, y: markY - r, w: 2 * r, h: 2 * r };
    const inside = (box) => ({
      ...box,
      x: Math.min(Math.max(box.x, inner.x), Math.max(inner.x, inner.x + inner.w - box.w)),
      y: Math.min(Math.max(box.y, inner.y), Math.max(inner.y, inner.y + inner.h - box.h)),
    });
    const clash = (box) => overlaps(box, mark) || taken.some((t) => overlaps(t, box));
    let box = inside({ x: x - w / 2, y: y - U(rules.above) - h, w, h });
    for (let attempt = 0; attempt < rules.attempts && clash(box); ++attempt) {
      const inWay = taken.find((t) => overlaps(t, box));
      const up = inWay ? inWay.y - h - U(rules.step) : mark.y - h - U(rules.step);
      if (up < inner.y) break;
      box = { ...box, y: up };
    }
    if (clash(box)) {
      const right = inside({ x: mark.x + mark.w + U(rules.beside), y: markY - h / 2, w, h });
      const left = inside({ x: mark.x - U(rules.beside) - w, y: markY - h / 2, w, h });
      if (!clash(right)) box = right;
      else if (!clash(left)) box = left;
    }
    taken.push(box);
    const nearX = Math.min(Math.max(markX, box.x), box.x + box.w);
    const nearY = Math.min(Math.max(markY, box.y), box.y + box.h);
    const leader = Math.hypot(nearX - markX, nearY - markY) > r + U(rules.beside) ? { x: nearX, y: nearY } : null;
    placed.push({ text, trace, ink: !apex, apex: { x: markX, y: markY }, box, leader });
  }
  return placed;
}
