// The mass spectrum of the scan nearest a clicked time, with the base peak of the component's mass window.
import { api, attempt } from './api.js';
import { $, axisIntensity, formatIntensity } from './format.js';
import { nearest } from './plots.js';

let spectrum = null;
let plot = null;
let shownScan = null; // {pane, times: the pane's scan times, at: the shown one's position}

// The scan of the source pane `index` nearest `minutes`; `times` are the pane's scan times, for stepping.
export async function showSpectrum(index, minutes, times) {
  const answer = await attempt(() => api(`/api/spectrum?pane=${index}&time=${minutes}`));
  if (!answer) return;
  spectrum = answer;
  shownScan = times?.length ? { pane: index, times, at: nearest(times, minutes) } : null;
  render();
}

// Left and Right: the scan before or after the one shown. False when there is none to step to.
export function stepSpectrum(step) {
  if (!shownScan || $('#spectrum-pane').hidden) return false;
  const at = shownScan.at + step;
  if (at < 0 || at >= shownScan.times.length) return true;
  showSpectrum(shownScan.pane, shownScan.times[at], shownScan.times);
  return true;
}

function render() {
  const s = spectrum;
  const pane = $('#spectrum-pane');
  pane.hidden = false;
  const peak = s.basePeak
    ? `; base peak in ${s.window[0]}–${s.window[1]} m/z: ${s.basePeak.mz.toFixed(4)} (${formatIntensity(s.basePeak.intensity)})`
    : `; no peak in ${s.window[0]}–${s.window[1]} m/z`;
  $('#spectrum-title').textContent = `${s.title}${peak} · click a peak for its XIC`;
  plot?.destroy();
  const area = $('#spectrum-plot');
  area.replaceChildren();
  const opts = {
    width: Math.max(area.clientWidth, 400),
    height: 220,
    series: [
      { label: 'm/z', value: (u, x) => (x === null ? '–' : x.toFixed(4)) },
      {
        label: 'Intensity',
        stroke: '#24303f',
        width: 1,
        points: { show: false },
        paths: sticks,
        value: (u, y) => formatIntensity(y),
      },
    ],
    scales: { x: { time: false }, y: { range: (u, min, max) => [0, max > 0 ? max * 1.12 : 1] } },
    axes: [
      { label: 'm/z', labelSize: 22, size: 40 },
      { label: 'Intensity', labelSize: 22, size: 70, values: (u, ticks) => ticks.map(axisIntensity) },
    ],
    cursor: { drag: { x: true, y: false, setScale: true } },
    hooks: { draw: [drawMassWindow] },
  };
  plot = new uPlot(opts, [s.mz, s.intensity], area);
  plot.over.addEventListener('dblclick', () => plot.setScale('x', { min: s.mz[0], max: s.mz[s.mz.length - 1] }));
  // A click (not a drag, which zooms) on a peak asks for its XIC: the XIC bar hears of it.
  let downX = 0;
  plot.over.addEventListener('mousedown', (e) => {
    downX = e.clientX;
  });
  plot.over.addEventListener('mouseup', (e) => {
    if (Math.abs(e.clientX - downX) >= 3) return;
    const at = peakNear(plot, plot.cursor.left);
    if (at >= 0) document.dispatchEvent(new CustomEvent('peakpicked', { detail: { mz: s.mz[at] } }));
  });
  pane.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}

// The most intense point drawn within a few pixels of `left` (a position in the plot), or -1.
export function peakNear(u, left, reach = 6) {
  const xs = u.data[0];
  const ys = u.data[1];
  let best = -1;
  for (let i = 0; i < xs.length; i++) {
    if (Math.abs(u.valToPos(xs[i], 'x') - left) > reach || !(ys[i] > 0)) continue;
    if (best < 0 || ys[i] > ys[best]) best = i;
  }
  return best;
}

// Vertical sticks from zero: centroided and profile spectra read alike.
function sticks(u, seriesIndex, i0, i1) {
  const path = new Path2D();
  const xs = u.data[0];
  const ys = u.data[seriesIndex];
  const zero = u.valToPos(0, 'y', true);
  for (let i = i0; i <= i1; i++) {
    if (ys[i] === null) continue;
    const x = Math.round(u.valToPos(xs[i], 'x', true)) + 0.5;
    path.moveTo(x, zero);
    path.lineTo(x, u.valToPos(ys[i], 'y', true));
  }
  return { stroke: path, fill: null, clip: null };
}

function drawMassWindow(u) {
  const s = spectrum;
  const { ctx } = u;
  const { top, height, left, width } = u.bbox;
  const ratio = devicePixelRatio || 1;
  ctx.save();
  const a = Math.max(u.valToPos(s.window[0], 'x', true), left);
  const b = Math.min(u.valToPos(s.window[1], 'x', true), left + width);
  if (b > a) {
    ctx.fillStyle = 'rgba(26, 127, 55, 0.07)';
    ctx.fillRect(a, top, b - a, height);
  }
  if (s.basePeak) {
    const x = u.valToPos(s.basePeak.mz, 'x', true);
    const y = u.valToPos(s.basePeak.intensity, 'y', true);
    ctx.strokeStyle = '#d1242f';
    ctx.lineWidth = 2 * ratio;
    ctx.beginPath();
    ctx.moveTo(x, u.valToPos(0, 'y', true));
    ctx.lineTo(x, y);
    ctx.stroke();
    ctx.fillStyle = '#d1242f';
    ctx.font = `${11 * ratio}px system-ui, sans-serif`;
    ctx.textAlign = 'center';
    ctx.fillText(`base peak ${s.basePeak.mz.toFixed(4)}`, x, Math.max(y - 6 * ratio, top + 12 * ratio));
  }
  ctx.restore();
}

export function closeSpectrum() {
  $('#spectrum-pane').hidden = true;
  shownScan = null;
  plot?.destroy();
  plot = null;
}

export function resizeSpectrum() {
  if (plot) plot.setSize({ width: $('#spectrum-plot').clientWidth, height: 220 });
}
