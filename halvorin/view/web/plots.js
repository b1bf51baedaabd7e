// One pane's plot. The traces live in typed arrays at full precision (the readouts use them); what is drawn
// is their minimum and maximum per pixel column of the visible range, so a trace of a million points costs
// no more to draw than one of a thousand. uPlot gets only each trace's extent (for its scales and legend).
import { view } from './state.js';
import { axisIntensity, formatIntensity, formatMinutes } from './format.js';
import { firstAtOrAfter, layoutLabels } from './labels.js';

// Per trace: xs, ys (Float64Array) from the record's [x, y] pairs.
export function traceArrays(trace) {
  const n = trace.points.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  let k = 0;
  for (const [x, y] of trace.points) {
    if (x === null || y === null) continue;
    xs[k] = x;
    ys[k++] = y;
  }
  return { xs: xs.subarray(0, k), ys: ys.subarray(0, k) };
}

// The colour and dashes of a trace, as the PNG and SVG draw it (the host's table).
export function traceStyle(pane, index) {
  const style = view.style;
  const trace = pane.traces[index];
  if (trace.analog) return { stroke: style.analog, dash: style.analogDash };
  if (pane.xic) return xicStyle(pane.xic, index);
  const count = pane.traces.length;
  if (count <= style.palette.length) return { stroke: style.palette[index], dash: null };
  const round = Math.floor(index / style.manyPalette.length);
  return { stroke: style.manyPalette[index % style.manyPalette.length], dash: round === 0 ? null : style.dotted };
}

// The user's XIC: one colour per mass; each further file in a paler shade of it, so the files of one mass
// read as a family and the legend names which is which.
function xicStyle(xic, index) {
  const { palette, manyPalette } = view.style;
  const colours = Math.max(xic.masses.length, xic.files.length) <= palette.length ? palette : manyPalette;
  const trace = xic.traces[index];
  const mass = Math.max(0, xic.masses.indexOf(trace.mass));
  const files = [...new Set(xic.traces.map((t) => t.file))];
  const file = files.indexOf(trace.file);
  // A TIC or BPC has no mass: one colour a file.
  if (xic.chromatogram !== 'xic') return { stroke: colours[file % colours.length], dash: null };
  const base = colours[mass % colours.length];
  return { stroke: paler(base, files.length > 1 ? (0.55 * file) / (files.length - 1) : 0), dash: null };
}

// `hex` mixed with white by `share` (0 to 1).
function paler(hex, share) {
  const n = parseInt(hex.slice(1), 16);
  const mix = (c) => Math.round(c + (255 - c) * share);
  const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map(mix);
  return `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
}

// The intensities as the chosen axis draws them: as they are, as log10 (a count below 1 at 0), or as percent of
// each trace's own maximum. The readouts keep the counts (the model's `raw`).
export function scaledArrays(arrays, axis) {
  if (axis !== 'log' && axis !== 'normalised') return arrays;
  return arrays.map(({ xs, ys }) => {
    const out = new Float64Array(ys.length);
    if (axis === 'log') for (let i = 0; i < ys.length; i++) out[i] = ys[i] > 1 ? Math.log10(ys[i]) : 0;
    else {
      const top = ys.length ? extent(ys)[1] : 0;
      for (let i = 0; i < ys.length; i++) out[i] = top > 0 ? (100 * ys[i]) / top : 0;
    }
    return { xs, ys: out };
  });
}

// Stacked per file: each file's traces lifted into a lane of their own, one lane height above the file before,
// the lanes as tall as the highest drawn value. Returns the lifted arrays and the lane height (0 for none).
export function stackedArrays(arrays, xic) {
  const files = [...new Set(xic.traces.map((t) => t.file))];
  let top = 0;
  for (const { ys } of arrays) if (ys.length) top = Math.max(top, extent(ys)[1]);
  const lane = (top > 0 ? top : 1) * 1.1;
  const lifted = arrays.map(({ xs, ys }, t) => {
    const offset = lane * files.indexOf(xic.traces[t].file);
    return { xs, ys: ys.map((y) => y + offset) };
  });
  return { arrays: lifted, lane };
}

// An axis repeated in each lane: its ticks within each, read as the lane's own values.
function laneAxis(axis, lane) {
  return {
    ...axis,
    splits: (u, i, min, max) => {
      const ticks = [];
      const per = niceTicks(0, lane / 1.1, 3);
      for (let base = 0; base + lane / 2 <= max; base += lane)
        for (const t of per) if (base + t <= max) ticks.push(base + t);
      return ticks;
    },
    values: (u, ticks) =>
      axis.values(
        u,
        ticks.map((t) => Number((t - lane * Math.floor(t / lane + 1e-9)).toPrecision(12))),
      ),
  };
}

const intensityAxis = {
  linear: { label: 'Intensity (counts)', values: (u, ticks) => ticks.map(axisIntensity) },
  log: {
    label: 'Intensity (counts, log)',
    values: (u, ticks) => ticks.map((t) => axisIntensity(10 ** t)),
    // Whole decades only: 10, 100, 1000 …
    splits: (u, i, min, max) => {
      const decades = [];
      for (let d = Math.ceil(min); d <= max; d++) decades.push(d);
      return decades;
    },
  },
  normalised: { label: "Intensity (% of each trace's maximum)", values: (u, ticks) => ticks.map((t) => `${t}`) },
};

// The index of the point of `xs` nearest to `x`.
export function nearest(xs, x) {
  let lo = 0;
  let hi = xs.length - 1;
  if (hi < 0) return -1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && Math.abs(xs[lo - 1] - x) <= Math.abs(xs[lo] - x)) return lo - 1;
  return lo;
}

// Draws a trace as one filled rectangle per column of pixels, spanning the column's lowest and highest
// points and the previous column's last: the same picture as the line through every point, drawn without
// antialiased strokes, which cost the software rasteriser most (a dotted trace leaves columns out). The
// scales are applied inline, as this runs over every point of every trace at each zoom step.
function columnPaths(arrays, dotted) {
  return (u, seriesIndex) => {
    const { xs, ys } = arrays[seriesIndex - 1];
    const path = new Path2D();
    if (!xs.length) return { stroke: null, fill: path, clip: null };
    const { min, max } = u.scales.x;
    const scale = u.scales[u.series[seriesIndex].scale];
    const { left, top, width, height } = u.bbox;
    const w = Math.max(1, Math.round(devicePixelRatio || 1)); // a column, and the line's thickness
    const kx = width / (max - min) / w;
    const ky = height / (scale.max - scale.min);
    const bottom = top + height;
    const yMin = scale.min;
    const from = Math.max(0, firstAtOrAfter(xs, min) - 1);
    const to = Math.min(xs.length, firstAtOrAfter(xs, max) + 1);
    let column = NaN;
    let low = 0;
    let high = 0;
    let last = NaN;
    let before = NaN; // the previous column's last value, which the line comes from
    const flush = () => {
      if (column !== column) return; // NaN: no column yet
      if (before === before) {
        if (before < low) low = before;
        if (before > high) high = before;
      }
      if (!dotted || column % 5 < 2) {
        const yTop = Math.round(bottom - (high - yMin) * ky);
        const yBottom = Math.round(bottom - (low - yMin) * ky);
        path.rect(left + column * w, yTop - (w >> 1), w, Math.max(w, yBottom - yTop + w));
      }
      before = last;
    };
    for (let i = from; i < to; i++) {
      const c = Math.floor((xs[i] - min) * kx);
      const y = ys[i];
      if (c !== column) {
        flush();
        // A column the trace skipped over: the line crosses it from the last value to this one.
        if (column === column && c > column + 1) {
          const steps = c - column;
          const start = last;
          for (let k = 1; k < steps; k++) {
            const between = start + ((y - start) * k) / steps;
            column += 1;
            low = high = last = between;
            flush();
          }
        }
        column = c;
        low = high = last = y;
      } else {
        if (y < low) low = y;
        if (y > high) high = y;
        last = y;
      }
    }
    flush();
    return { stroke: null, fill: path, clip: null };
  };
}

// The analog trace as a line through its points (a channel has few), dashed as the PNG draws it.
function analogPaths(arrays) {
  return (u, seriesIndex) => {
    const { xs, ys } = arrays[seriesIndex - 1];
    const path = new Path2D();
    const scale = u.series[seriesIndex].scale;
    for (let i = 0; i < xs.length; i++) {
      const x = u.valToPos(xs[i], 'x', true);
      const y = u.valToPos(ys[i], scale, true);
      if (i) path.lineTo(x, y);
      else path.moveTo(x, y);
    }
    return { stroke: path, fill: null, clip: null };
  };
}

function extent(values) {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return [min, max];
}

// The pane's time axis: as the run set it, else the traces' extent.
export function fullRange(pane, arrays) {
  if (pane.axis && pane.axis[0] !== null && pane.axis[1] !== null && pane.axis[1] > pane.axis[0])
    return { min: pane.axis[0], max: pane.axis[1] };
  let min = Infinity;
  let max = -Infinity;
  for (const { xs } of arrays)
    if (xs.length) {
      min = Math.min(min, xs[0]);
      max = Math.max(max, xs[xs.length - 1]);
    }
  if (!(max > min)) return { min: (min === Infinity ? 0 : min) - 0.5, max: (max === -Infinity ? 1 : max) + 0.5 };
  return { min, max };
}

// The words every trace's title ends with (" from Sample 1 (…) of file.mzML"), said once under the legend.
export function sharedTail(titles) {
  if (titles.length < 2) return '';
  const at = titles[0].indexOf(' from ');
  if (at < 0) return '';
  const tail = titles[0].slice(at);
  return titles.every((t) => t.endsWith(tail) && t.length > tail.length) ? tail : '';
}

// uPlot's data: two points per trace spanning its extent, enough for its scales and legend.
function extentData(arrays, range) {
  const data = [[range.min, range.max]];
  for (const { ys } of arrays) {
    const [lo, hi] = ys.length ? extent(ys) : [null, null];
    data.push([lo, hi]);
  }
  return data;
}

export function createPlot(area, model, handlers) {
  const { pane, arrays, isSource } = model;
  const series = [{ label: 'Time' }];
  const tail = sharedTail(pane.traces.map((t) => t.title || ''));
  pane.traces.forEach((trace, t) => {
    const style = traceStyle(pane, t);
    series.push({
      label: (trace.title || `Trace ${t + 1}`).slice(0, (trace.title || '').length - tail.length || undefined),
      stroke: style.stroke,
      // No stroke but the analog trace's: a width of 0 also keeps uPlot from moving the columns off the pixel grid.
      width: trace.analog ? 1.5 : 0,
      // The analog trace keeps its dashed line (it is one); the others are filled columns.
      dash: trace.analog ? style.dash || undefined : undefined,
      fill: trace.analog ? undefined : style.stroke,
      points: { show: false },
      paths: trace.analog ? analogPaths(arrays) : columnPaths(arrays, Boolean(style.dash)),
      show: !model.hidden.has(t + 1),
    });
  });
  const axes = [
    { label: 'Time (min)', labelSize: 22, size: 40, grid: { stroke: '#eceef1' } },
    {
      labelSize: 22,
      size: 70,
      grid: { stroke: '#eceef1' },
      ...(model.lane
        ? laneAxis(intensityAxis[model.axis || 'linear'], model.lane)
        : intensityAxis[model.axis || 'linear']),
    },
  ];
  const analog = model.live?.analogScale;
  if (analog) axes.push(analogAxis(analog));
  const initial = model.zoom || fullRange(pane, arrays);
  const opts = {
    width: Math.max(area.clientWidth, 400),
    height: isSource ? 240 : 330,
    series,
    scales: {
      x: { time: false, auto: false, min: initial.min, max: initial.max },
      y: { range: (u, min, max) => [Math.min(0, min), max > 0 ? max * 1.08 : 1] },
    },
    axes,
    cursor: { drag: { x: true, y: false, setScale: false }, points: { show: false }, dataIdx: () => 0 },
    select: { show: true },
    legend: { live: false },
    hooks: {
      draw: [
        (u) => {
          drawSelections(u, u.model.live);
          drawLabels(u, u.model);
          // The shown time range, for whoever checks what the pane shows.
          u.root.dataset.timeRange = `${u.scales.x.min}:${u.scales.x.max}`;
        },
      ],
      setCursor: [(u) => handlers.cursor?.(u)],
      setSelect: [(u) => handlers.select?.(u)],
      setSeries: [(u, s) => handlers.series?.(u, s)],
      ready: [(u) => handlers.ready?.(u)],
    },
  };
  const plot = new uPlot(opts, extentData(arrays, initial), area);
  plot.model = model;
  return plot;
}

// Ticks at round values of [low, high], about `count` of them.
export function niceTicks(low, high, count) {
  if (!(high > low)) return [low];
  const raw = (high - low) / Math.max(1, count);
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || raw;
  const ticks = [];
  for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) ticks.push(Number(v.toPrecision(12)));
  return ticks;
}

// The analog channel's own values on the right, as the PNG draws them: the same heights, read in its units.
function analogAxis(scale) {
  const toUnits = (y) => scale.offset + scale.factor * y;
  const title = `${scale.channel || 'ADC channel'} (${scale.unit || 'channel values'})`;
  return {
    scale: 'y',
    side: 1,
    label: title,
    labelSize: 22,
    size: 70,
    stroke: view.style?.analog || '#4d4d4d',
    grid: { show: false },
    splits: (u) => {
      const { min, max } = u.scales.y;
      const [a, b] = [toUnits(min), toUnits(max)].sort((p, q) => p - q);
      return niceTicks(a, b, Math.max(2, Math.floor(u.bbox.height / (devicePixelRatio || 1) / 50))).map(
        (v) => (v - scale.offset) / scale.factor,
      );
    },
    values: (u, splits) => splits.map((s) => axisIntensity(Number(toUnits(s).toPrecision(6)))),
  };
}

// New traces for the same series: drawn again in place.
export function updatePlot(plot, model) {
  plot.model = model;
  const range = { min: plot.scales.x.min, max: plot.scales.x.max };
  plot.setData(extentData(model.arrays, range), false);
  plot.redraw();
}

// The value of each shown trace at the cursor's time: its nearest point, whatever its own time grid.
export function readout(plot) {
  const { left } = plot.cursor;
  if (left === undefined || left < 0) return null;
  const x = plot.posToVal(left, 'x');
  const values = (plot.model.raw || plot.model.arrays).map(({ xs, ys }, t) => {
    if (!plot.series[t + 1].show || !xs.length) return null;
    const i = nearest(xs, x);
    return { trace: t, x: xs[i], y: ys[i] };
  });
  return { x, values };
}

export function readoutText(plot) {
  const r = readout(plot);
  if (!r) return '';
  const parts = [formatMinutes(r.x)];
  const analog = plot.model.live?.analogScale;
  r.values.forEach((v, t) => {
    if (!v) return;
    const inUnits = analog && analog.trace === t;
    const value = inUnits
      ? `${formatIntensity(analog.offset + analog.factor * v.y)}${analog.unit ? ` ${analog.unit}` : ''}`
      : formatIntensity(v.y);
    parts.push(`${plot.series[t + 1].label}: ${value}`);
  });
  return parts.join('   ');
}

function drawSelections(u, live) {
  if (!live?.selections.length) return;
  const { ctx } = u;
  const { top, height } = u.bbox;
  ctx.save();
  for (const [start, end] of live.selections) {
    const left = u.valToPos(start, 'x', true);
    const right = u.valToPos(end, 'x', true);
    ctx.fillStyle = 'rgba(31, 111, 235, 0.15)';
    ctx.fillRect(left, top, Math.max(right - left, 1), height);
    ctx.strokeStyle = 'rgba(31, 111, 235, 0.7)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(left, top);
    ctx.lineTo(left, top + height);
    ctx.moveTo(right, top);
    ctx.lineTo(right, top + height);
    ctx.stroke();
  }
  ctx.restore();
}

// Labels as the PNG draws them: in the colour of the trace whose apex each marks, hidden with that trace,
// kept whole inside the plot and clear of one another (labels.js, the host's rules).
function drawLabels(u, model) {
  const { pane } = model;
  if (!pane.labels.length || !view.style) {
    delete u.root.dataset.labels;
    return;
  }
  const ratio = devicePixelRatio || 1;
  const rules = view.style.labels;
  const { ctx } = u;
  ctx.save();
  ctx.font = `${rules.fontSize * ratio}px system-ui, sans-serif`;
  const placed = layoutLabels({
    labels: pane.labels,
    arrays: model.arrays,
    analog: pane.traces.map((t) => t.analog),
    shown: (t) => u.series[t + 1]?.show !== false,
    toX: (x) => u.valToPos(x, 'x', true),
    toY: (y) => u.valToPos(y, 'y', true),
    measure: (text) => ctx.measureText(text).width,
    textHeight: rules.fontSize * ratio,
    plot: { x: u.bbox.left, y: u.bbox.top, w: u.bbox.width, h: u.bbox.height },
    unit: ratio,
  });
  // What is drawn, for those who cannot see the canvas (and for the tests).
  u.root.dataset.labels = placed.map((p) => p.text).join('|');
  ctx.beginPath();
  ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
  ctx.clip();
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'center';
  for (const p of placed) {
    const colour = p.ink ? view.style.ink : darker(traceStyle(pane, p.trace).stroke, rules.darker);
    if (p.leader) {
      ctx.globalAlpha = 0.6;
      ctx.strokeStyle = colour;
      ctx.lineWidth = 0.9 * ratio;
      ctx.beginPath();
      ctx.moveTo(p.apex.x, p.apex.y);
      ctx.lineTo(p.leader.x, p.leader.y);
      ctx.stroke();
      ctx.globalAlpha = 1;
    }
    ctx.fillStyle = `rgba(255, 255, 255, ${rules.halo})`;
    ctx.fillRect(p.box.x, p.box.y, p.box.w, p.box.h);
    ctx.fillStyle = colour;
    ctx.fillText(p.text, p.box.x + p.box.w / 2, p.box.y + p.box.h / 2);
    ctx.beginPath();
    ctx.arc(p.apex.x, p.apex.y, rules.markDot * ratio, 0, 2 * Math.PI);
    ctx.fillStyle = '#fff';
    ctx.fill();
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.6 * ratio;
    ctx.stroke();
  }
  ctx.restore();
}

// "#rrggbb" times a factor.
export function darker(hex, factor) {
  const n = parseInt(hex.slice(1), 16);
  const part = (shift) => Math.round(((n >> shift) & 255) * factor);
  return `rgb(${part(16)}, ${part(8)}, ${part(0)})`;
}
