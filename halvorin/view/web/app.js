// The viewer's page: draws what the host's session publishes and sends the user's actions to it. Every
// number on screen comes from the host; the page computes no result of its own.
'use strict';

const token = document.querySelector('meta[name="halvorin-token"]').content;
const $ = (selector) => document.querySelector(selector);
const TWIPS_PER_PIXEL = 15; // 1440 twips an inch at 96 pixels an inch
const DIALOG_SCALE = 1.15;  // a touch larger than the original screen's forms
const COLORS = ['#1f6feb', '#d1242f', '#1a7f37', '#9a6700', '#8250df', '#bf3989', '#0a7b83', '#e16f24',
  '#57606a', '#116329', '#953800', '#6639ba', '#0550ae', '#a40e26', '#4d2d00'];

// --- talking to the host

async function api(path, body) {
  const options = { headers: { 'X-Halvorin-Token': token } };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const data = await response.json().catch(() => ({ error: `the host answered ${response.status}` }));
  if (!response.ok) throw new Error(data.error || `the host answered ${response.status}`);
  return data;
}

// Shows a refusal or failure of the page's own request as a modal box.
async function attempt(work) {
  try {
    return await work();
  } catch (e) {
    showNotice('Halvorin', e.message, true);
    return null;
  }
}

// Answers arrive out of order, and the order they were asked in does not date them: the host answers some at
// once and some only when its thread gets to them (a click that opens a box). The answer that covers more of
// the host's events is the newer; between two that cover the same, the one asked later. Whatever this gets
// wrong, the host's next event puts right.
let asked = 0, shown = 0, shownEvent = -1;
async function workspaceCall(work) {
  const number = ++asked;
  const workspace = await attempt(work);
  const event = workspace?.eventId ?? shownEvent;
  if (workspace && (event > shownEvent || (event === shownEvent && number > shown))) {
    shown = number;
    shownEvent = event;
    applyWorkspace(workspace);
  }
  return workspace;
}

// --- state

const view = {
  workspace: null,
  version: -1,
  plots: [],           // uPlot per pane, in the workspace's order
  zoom: new Map(),     // pane key -> [min, max] the user zoomed to
  hidden: new Map(),   // pane key -> Set of hidden series indexes
  files: [],
  currentFile: null,
  info: null,
  wasRunning: false,
  eventId: 0,        // the host's events up to this one are in what the page shows
  lastErrorShown: null,
  dialogKey: null,
  spectrumPlot: null,
  spectrum: null,
};

// --- menus

function closeMenus() {
  document.querySelectorAll('.menu.open').forEach((m) => m.classList.remove('open'));
}

document.querySelectorAll('.menu-title').forEach((title) => {
  title.addEventListener('click', (e) => {
    const menu = title.parentElement;
    const open = menu.classList.contains('open');
    closeMenus();
    if (!open) menu.classList.add('open');
    e.stopPropagation();
  });
  title.addEventListener('mouseenter', () => {
    if (document.querySelector('.menu.open') && !title.parentElement.classList.contains('open')) {
      closeMenus();
      title.parentElement.classList.add('open');
    }
  });
});
document.addEventListener('click', closeMenus);

// The menu pick carries the modifier keys held at that moment, as the host dispatches it.
$('#script-pelmorix').addEventListener('click', (e) => {
  closeMenus();
  pickScript(e.ctrlKey, e.shiftKey);
});

async function pickScript(ctrl, shift) {
  await workspaceCall(() => api('/api/script', { name: 'Pelmorix', ctrl, shift }));
}

document.querySelectorAll('[data-export]').forEach((item) => item.addEventListener('click', () => {
  closeMenus();
  exportAs(item.dataset.export);
}));

async function exportAs(format) {
  const response = await fetch(`/api/export?format=${format}`, { headers: { 'X-Halvorin-Token': token } });
  if (!response.ok) {
    const data = await response.json().catch(() => ({}));
    showNotice('Export', data.error || `the host answered ${response.status}`, true);
    return;
  }
  const disposition = response.headers.get('Content-Disposition') || '';
  const name = (disposition.match(/filename="([^"]+)"/) || [])[1] || `workspace.${format}`;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

document.querySelector('[data-action="open"]').addEventListener('click', () => {
  closeMenus();
  $('#file-filter').focus();
});
document.querySelector('[data-action="help"]').addEventListener('click', () => { closeMenus(); showHelp(); });
document.querySelector('[data-action="about"]').addEventListener('click', () => {
  closeMenus();
  showNotice('About Halvorin', 'Halvorin, a small LC-MS host for the Pelmorix processing component.\n' +
    'This page is served by `halvorin view` on this computer.');
});

// --- files

async function loadFiles() {
  const data = await attempt(() => api('/api/files'));
  if (!data) return;
  view.files = data.files;
  renderFiles();
}

function baseName(path) {
  return path.split('/').pop();
}

function folderName(path) {
  const parts = path.split('/');
  parts.pop();
  return parts.join('/') || '/';
}

function renderFiles() {
  const filter = $('#file-filter').value.toLowerCase();
  const list = $('#file-list');
  list.replaceChildren();
  for (const file of view.files) {
    if (filter && !file.toLowerCase().includes(filter)) continue;
    const item = document.createElement('li');
    item.setAttribute('role', 'option');
    item.title = file;
    item.dataset.file = file;
    item.append(baseName(file));
    const folder = document.createElement('small');
    folder.textContent = folderName(file);
    item.append(folder);
    if (file === view.currentFile) item.classList.add('current');
    item.addEventListener('click', () => openFile(file));
    list.append(item);
  }
  if (!list.children.length) {
    const none = document.createElement('li');
    none.textContent = view.files.length ? 'No file matches the filter' : 'No mzML or mzXML file was given';
    none.style.color = 'var(--muted)';
    list.append(none);
  }
}
$('#file-filter').addEventListener('input', renderFiles);

async function openFile(file, sample, experiment) {
  setStatus(`Opening ${baseName(file)}…`);
  const info = await attempt(() => api(`/api/fileinfo?file=${encodeURIComponent(file)}`));
  if (!info) return setStatus('');
  view.currentFile = file;
  view.info = info;
  const chosenSample = sample ?? info.samples[0]?.number ?? 1;
  const sampleInfo = info.samples.find((s) => s.number === chosenSample) || info.samples[0];
  const chosenExperiment = experiment ?? sampleInfo?.defaultExperiment ?? 1;
  renderFileDetails(chosenSample, chosenExperiment);
  renderFiles();
  const started = performance.now();
  const answer = await workspaceCall(() => api('/api/open', { file, sample: chosenSample, experiment: chosenExperiment }));
  if (answer) {
    setStatus(`Opened ${baseName(file)} in ${Math.round(performance.now() - started)} ms`);
  } else {
    setStatus('');
  }
}

function renderFileDetails(sampleNumber, experimentNumber) {
  const info = view.info;
  $('#file-details').hidden = false;
  $('#file-title').textContent = info.name;
  const samples = $('#sample-chooser');
  samples.replaceChildren(...info.samples.map((s) => new Option(`${s.number}: ${s.name || 'sample'}`, s.number)));
  samples.value = sampleNumber;
  const sample = info.samples.find((s) => s.number === sampleNumber) || info.samples[0];
  const experiments = $('#experiment-chooser');
  experiments.replaceChildren(...(sample?.experiments || []).map((e) => {
    const option = new Option(`${e.name}  (${e.scans} scans)`, e.number);
    option.title = e.description;
    return option;
  }));
  experiments.value = experimentNumber;
  const channels = $('#channels');
  channels.replaceChildren();
  if (sample?.channels.length) {
    const title = document.createElement('div');
    title.textContent = 'Analog channels:';
    channels.append(title);
    for (const c of sample.channels) {
      const line = document.createElement('div');
      line.textContent = `ADC ${c.number}: ${c.name} (${c.points} points)`;
      channels.append(line);
    }
  } else {
    channels.textContent = 'No analog channels.';
  }
  // What the reader repaired while reading the file (a rebuilt index, a skipped chromatogram).
  for (const note of info.notes || []) {
    const line = document.createElement('div');
    line.className = 'file-note';
    line.textContent = `Note: ${note}`;
    channels.append(line);
  }
}

// Another sample or experiment replaces the file's source pane with one showing that choice.
async function chooseAgain() {
  const sample = Number($('#sample-chooser').value);
  const info = view.info.samples.find((s) => s.number === sample);
  const experiment = this === $('#sample-chooser') ? info.defaultExperiment : Number($('#experiment-chooser').value);
  const previous = activeIndex();
  const panes = view.workspace?.live.panes || [];
  await openFile(view.currentFile, sample, experiment);
  if (previous >= 0 && panes[previous]?.source?.file === view.currentFile && panes.length === 1) {
    await workspaceCall(() => api('/api/closepane', { pane: previous }));
  }
}
$('#sample-chooser').addEventListener('change', chooseAgain);
$('#experiment-chooser').addEventListener('change', chooseAgain);

// --- the workspace

function activeIndex() {
  return view.workspace ? view.workspace.panes.findIndex((p) => p.active) : -1;
}

function paneKey(index) {
  const live = view.workspace.live.panes[index];
  const pane = view.workspace.panes[index];
  return live?.source ? `${live.source.file}|${live.source.sample}|${live.source.experiment}|${index}`
    : `overlay|${index}|${pane.traces.length}`;
}

function applyWorkspace(workspace) {
  view.eventId = Math.max(view.eventId, workspace.eventId || 0);
  const changed = workspace.live.version !== view.version;
  view.workspace = workspace;
  if (changed) {
    view.version = workspace.live.version;
    renderPanes();
  }
  renderModal();
  if (view.wasRunning && !workspace.running && workspace.error &&
      view.lastErrorShown !== workspace.live.version) {
    view.lastErrorShown = workspace.live.version;
    showNotice('Halvorin', `error ${workspace.error.number}: ${workspace.error.description}`, true);
  }
  if (view.wasRunning && !workspace.running) {
    setStatus(workspace.error ? 'The script failed' : workspace.endedQuietly ? 'The script ended without a result'
      : 'The script has finished');
    if (!workspace.error && !workspace.endedQuietly) scrollToOverlay();
  }
  view.wasRunning = workspace.running;
}

function scrollToOverlay() {
  const last = document.querySelector('#panes .pane:last-child');
  if (last) last.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}

async function refresh() {
  await workspaceCall(() => api('/api/workspace'));
}

function renderPanes() {
  for (const plot of view.plots) plot?.destroy();
  view.plots = [];
  const container = $('#panes');
  container.replaceChildren();
  const { panes, live } = view.workspace;
  $('#empty-hint').hidden = panes.length > 0;
  panes.forEach((pane, index) => {
    const element = document.createElement('div');
    element.className = 'pane' + (pane.active ? ' active' : '');
    element.dataset.pane = index;
    element.append(paneHead(pane, live.panes[index], index));
    const plotArea = document.createElement('div');
    plotArea.className = 'pane-plot';
    element.append(plotArea);
    container.append(element);
    element.addEventListener('mousedown', () => { if (!pane.active) activate(index); });
    view.plots.push(makePlot(plotArea, pane, live.panes[index], index));
  });
}

function paneHead(pane, live, index) {
  const head = document.createElement('div');
  head.className = 'pane-head';
  const kind = document.createElement('span');
  kind.className = 'pane-kind';
  kind.textContent = live?.source ? 'Source' : 'Overlay';
  const title = document.createElement('span');
  title.className = 'pane-title';
  title.textContent = live?.source ? pane.traces[0]?.title || baseName(live.source.file)
    : `${pane.traces.length} traces, ${pane.labels.length} labels`;
  title.title = title.textContent;
  head.append(kind, title);
  if (live?.source) {
    const range = document.createElement('span');
    range.className = 'range';
    const selection = live.selections[live.selections.length - 1];
    const from = rangeBox('From (min)', selection?.[0], `from-${index}`);
    const to = rangeBox('To (min)', selection?.[1], `to-${index}`);
    const send = () => {
      const start = Number(from.input.value), end = Number(to.input.value);
      if (from.input.value === '' || to.input.value === '' || !Number.isFinite(start) || !Number.isFinite(end)) return;
      select(index, start, end);
    };
    // Sent when the user leaves the pair of boxes or presses Enter, so that typing From then To is one range.
    for (const box of [from, to]) box.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') send(); });
    range.addEventListener('focusout', (e) => {
      const typed = from.input.value !== from.input.defaultValue || to.input.value !== to.input.defaultValue;
      if (!range.contains(e.relatedTarget) && typed) send();
    });
    range.append(from.label, from.input, to.label, to.input);
    head.append(range);
  }
  const reset = document.createElement('button');
  reset.textContent = 'Reset zoom';
  reset.title = 'Show the whole time axis (or double-click the plot)';
  reset.addEventListener('click', () => resetZoom(index));
  const close = document.createElement('button');
  close.className = 'pane-close';
  close.textContent = '×';
  close.title = 'Close this pane';
  close.setAttribute('aria-label', 'Close this pane');
  close.addEventListener('click', async (e) => {
    e.stopPropagation();
    await workspaceCall(() => api('/api/closepane', { pane: index }));
  });
  head.append(reset, close);
  return head;
}

function rangeBox(text, value, id) {
  const label = document.createElement('label');
  label.textContent = text;
  label.htmlFor = id;
  const input = document.createElement('input');
  input.id = id;
  input.type = 'text';
  input.inputMode = 'decimal';
  input.value = input.defaultValue = value === undefined ? '' : String(Number(value.toFixed(4)));
  return { label, input };
}

async function activate(index) {
  await workspaceCall(() => api('/api/activate', { pane: index }));
}

async function select(index, start, end) {
  if (!view.workspace.panes[index].active) {
    const activated = await workspaceCall(() => api('/api/activate', { pane: index }));
    if (!activated) return;
  }
  await workspaceCall(() => api('/api/select', { start: Math.min(start, end), end: Math.max(start, end) }));
}

function resetZoom(index) {
  view.zoom.delete(paneKey(index));
  const plot = view.plots[index];
  if (plot) plot.setScale('x', fullRange(view.workspace.panes[index]));
}

function fullRange(pane) {
  if (pane.axis && pane.axis[0] !== null && pane.axis[1] !== null && pane.axis[1] > pane.axis[0])
    return { min: pane.axis[0], max: pane.axis[1] };
  let min = Infinity, max = -Infinity;
  for (const t of pane.traces) for (const p of t.points) {
    if (p[0] === null) continue;
    if (p[0] < min) min = p[0];
    if (p[0] > max) max = p[0];
  }
  if (!(max > min)) return { min: (min === Infinity ? 0 : min) - 0.5, max: (max === -Infinity ? 1 : max) + 0.5 };
  return { min, max };
}

// uPlot wants one shared x array: the traces' points are joined on their times, gaps left empty.
function alignedData(pane) {
  const traces = pane.traces;
  if (traces.length === 1) {
    const pts = traces[0].points;
    return [pts.map((p) => p[0]), pts.map((p) => p[1])];
  }
  const xs = [...new Set(traces.flatMap((t) => t.points.map((p) => p[0])).filter((x) => x !== null))].sort((a, b) => a - b);
  const position = new Map(xs.map((x, i) => [x, i]));
  const data = [xs];
  for (const t of traces) {
    const ys = new Array(xs.length).fill(null);
    for (const p of t.points) if (p[0] !== null) ys[position.get(p[0])] = p[1];
    data.push(ys);
  }
  return data;
}

const formatMinutes = (x) => (x === null || x === undefined ? '–' : `${x.toFixed(3)} min`);
const formatIntensity = (y) => (y === null || y === undefined ? '–'
  : Math.abs(y) >= 1e5 ? y.toExponential(3) : y.toLocaleString(undefined, { maximumFractionDigits: 2 }));

function makePlot(area, pane, live, index) {
  const width = Math.max(area.clientWidth, 400);
  const analog = live?.analog || [];
  const series = [{ label: 'Time', value: (u, x) => formatMinutes(x) }];
  pane.traces.forEach((trace, t) => {
    // The component rescales the ADC trace to the XICs' apexes: it shares their scale, set apart by grey dashes.
    const isAnalog = analog[t];
    series.push({
      label: trace.title || `Trace ${t + 1}`,
      stroke: isAnalog ? '#6e7781' : COLORS[t % COLORS.length],
      width: isAnalog ? 1.5 : 1,
      dash: isAnalog ? [6, 4] : undefined,
      spanGaps: true,
      points: { show: false },
      value: (u, y) => formatIntensity(y),
    });
  });
  const key = paneKey(index);
  const hidden = view.hidden.get(key) || new Set();
  hidden.forEach((s) => { if (series[s]) series[s].show = false; });
  const axes = [
    { label: 'Time (min)', labelSize: 22, size: 40, grid: { stroke: '#eceef1' } },
    { label: 'Intensity (counts)', labelSize: 22, size: 70, grid: { stroke: '#eceef1' },
      values: (u, ticks) => ticks.map((v) => (Math.abs(v) >= 1e5 ? v.toExponential(1) : v.toLocaleString())) },
  ];
  // The time axis as the run set it, or as the user zoomed it; never re-ranged from the data.
  const zoomed = view.zoom.get(paneKey(index));
  const initial = zoomed ? { min: zoomed[0], max: zoomed[1] } : fullRange(pane);
  const scales = { x: { time: false, auto: false, min: initial.min, max: initial.max }, y: { range: (u, min, max) => [Math.min(0, min), max > 0 ? max * 1.08 : 1] } };
  let dragZoom = false;
  const opts = {
    width: width,
    height: live?.source ? 240 : 330,
    series,
    scales,
    axes,
    cursor: { drag: { x: true, y: false, setScale: false }, points: { size: 6 } },
    select: { show: true },
    legend: { live: true },
    hooks: {
      draw: [(u) => { drawSelections(u, live); drawLabels(u, pane); }],
      setSelect: [(u) => {
        const { left, width: w } = u.select;
        if (w < 3) return;
        const start = u.posToVal(left, 'x'), end = u.posToVal(left + w, 'x');
        u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        if (dragZoom) {
          view.zoom.set(key, [start, end]);
          u.setScale('x', { min: start, max: end });
        } else if (live?.source) {
          select(index, start, end);
        }
      }],
      ready: [(u) => {
        const over = u.over;
        over.addEventListener('mousedown', (e) => {
          dragZoom = e.shiftKey || !live?.source;
          over.dataset.downX = e.clientX;
        });
        over.addEventListener('mouseup', (e) => {
          if (Math.abs(e.clientX - Number(over.dataset.downX)) < 3 && live?.source) {
            const x = u.posToVal(u.cursor.left, 'x');
            if (Number.isFinite(x)) showSpectrum(index, x);
          }
        });
        over.addEventListener('dblclick', () => resetZoom(index));
        // The wheel zooms the time axis around the pointer.
        over.addEventListener('wheel', (e) => {
          e.preventDefault();
          const { min, max } = u.scales.x;
          const x = u.posToVal(u.cursor.left, 'x');
          const factor = e.deltaY < 0 ? 0.8 : 1.25;
          const full = fullRange(pane);
          let nmin = x - (x - min) * factor, nmax = x + (max - x) * factor;
          if (nmax - nmin >= full.max - full.min) { nmin = full.min; nmax = full.max; view.zoom.delete(key); } else view.zoom.set(key, [nmin, nmax]);
          u.setScale('x', { min: nmin, max: nmax });
        }, { passive: false });
      }],
      setSeries: [(u, s) => {
        if (s === null) return;
        const set = view.hidden.get(key) || new Set();
        if (u.series[s].show) set.delete(s); else set.add(s);
        view.hidden.set(key, set);
      }],
    },
  };
  return new uPlot(opts, alignedData(pane), area);
}

function drawSelections(u, live) {
  if (!live?.selections.length) return;
  const { ctx } = u;
  const { top, height } = u.bbox;
  ctx.save();
  for (const [start, end] of live.selections) {
    const left = u.valToPos(start, 'x', true), right = u.valToPos(end, 'x', true);
    ctx.fillStyle = 'rgba(31, 111, 235, 0.15)';
    ctx.fillRect(left, top, Math.max(right - left, 1), height);
    ctx.strokeStyle = 'rgba(31, 111, 235, 0.7)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(left, top); ctx.lineTo(left, top + height);
    ctx.moveTo(right, top); ctx.lineTo(right, top + height);
    ctx.stroke();
  }
  ctx.restore();
}

function drawLabels(u, pane) {
  if (!pane.labels.length) return;
  const { ctx } = u;
  const ratio = devicePixelRatio || 1;
  ctx.save();
  ctx.font = `${11 * ratio}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  for (const label of pane.labels) {
    if (label.x === null || label.y === null) continue;
    // Hidden with the trace that holds it, as the host keeps labels by trace.
    if (u.series[label.trace] && !u.series[label.trace].show) continue;
    const scale = u.series[label.trace]?.scale || 'y';
    const x = u.valToPos(label.x, 'x', true), y = u.valToPos(label.y, scale, true);
    if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
    ctx.fillStyle = '#1d2530';  // the trace that holds a label need not be the one it marks
    ctx.beginPath();
    ctx.arc(x, y, 2.5 * ratio, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillStyle = '#1d2530';
    ctx.fillText(label.text, x, Math.max(y - 4 * ratio, u.bbox.top + 12 * ratio));
  }
  ctx.restore();
}

// --- the spectrum pane

async function showSpectrum(index, minutes) {
  const spectrum = await attempt(() => api(`/api/spectrum?pane=${index}&time=${minutes}`));
  if (!spectrum) return;
  view.spectrum = spectrum;
  renderSpectrum();
}

function renderSpectrum() {
  const s = view.spectrum;
  const pane = $('#spectrum-pane');
  pane.hidden = false;
  const peak = s.basePeak ? `; base peak in ${s.window[0]}–${s.window[1]} m/z: ${s.basePeak.mz.toFixed(4)} ` +
    `(${formatIntensity(s.basePeak.intensity)})` : `; no peak in ${s.window[0]}–${s.window[1]} m/z`;
  $('#spectrum-title').textContent = s.title + peak;
  view.spectrumPlot?.destroy();
  const area = $('#spectrum-plot');
  area.replaceChildren();
  const opts = {
    width: Math.max(area.clientWidth, 400),
    height: 220,
    series: [{ label: 'm/z', value: (u, x) => (x === null ? '–' : x.toFixed(4)) },
      { label: 'Intensity', stroke: '#24303f', width: 1, points: { show: false }, paths: sticks, value: (u, y) => formatIntensity(y) }],
    scales: { x: { time: false }, y: { range: (u, min, max) => [0, max > 0 ? max * 1.12 : 1] } },
    axes: [{ label: 'm/z', labelSize: 22, size: 40 }, { label: 'Intensity', labelSize: 22, size: 70,
      values: (u, ticks) => ticks.map((v) => (Math.abs(v) >= 1e5 ? v.toExponential(1) : v.toLocaleString())) }],
    cursor: { drag: { x: true, y: false, setScale: true } },
    hooks: { draw: [drawMassWindow] },
  };
  view.spectrumPlot = new uPlot(opts, [s.mz, s.intensity], area);
  view.spectrumPlot.over.addEventListener('dblclick', () => view.spectrumPlot.setScale('x', { min: s.mz[0], max: s.mz[s.mz.length - 1] }));
  pane.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}

// Vertical sticks from zero: centroided and profile spectra read alike.
function sticks(u, seriesIndex, i0, i1) {
  const path = new Path2D();
  const xs = u.data[0], ys = u.data[seriesIndex];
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
  const s = view.spectrum;
  const { ctx } = u;
  const { top, height, left, width } = u.bbox;
  const ratio = devicePixelRatio || 1;
  ctx.save();
  const a = Math.max(u.valToPos(s.window[0], 'x', true), left), b = Math.min(u.valToPos(s.window[1], 'x', true), left + width);
  if (b > a) {
    ctx.fillStyle = 'rgba(26, 127, 55, 0.07)';
    ctx.fillRect(a, top, b - a, height);
  }
  if (s.basePeak) {
    const x = u.valToPos(s.basePeak.mz, 'x', true), y = u.valToPos(s.basePeak.intensity, 'y', true);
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

$('#spectrum-close').addEventListener('click', () => {
  $('#spectrum-pane').hidden = true;
  view.spectrumPlot?.destroy();
  view.spectrumPlot = null;
});

// --- modal windows: the host's progress window, the component's dialogs and message boxes, notices

const notices = [];  // the page's own boxes (errors, help), shown after the host's

function showNotice(caption, text, isError = false, html = null) {
  notices.push({ caption, text, isError, html });
  renderModal();
}

function renderModal() {
  const layer = $('#modal-layer');
  const ws = view.workspace;
  const box = ws?.messageBox;
  const dialog = ws?.dialog;
  const progress = ws?.running ? ws.progressWindow : null;
  const wanted = box ? `box|${box.caption}|${box.text}` : dialog ? `dialog|${dialog.form}`
    : ws?.running ? 'progress' : notices.length ? 'notice' : '';
  if (wanted === 'progress' && view.dialogKey === 'progress') return updateProgress(progress);
  if (wanted.startsWith('dialog') && view.dialogKey === wanted) return updateDialog(dialog);
  if (wanted === view.dialogKey && wanted !== 'notice') return;
  view.dialogKey = wanted;
  layer.replaceChildren();
  layer.hidden = !wanted;
  if (!wanted) return;
  if (box) {
    // A message box over a dialog keeps the dialog visible beneath it.
    if (dialog) layer.append(dialogWindow(dialog, true));
    layer.append(messageWindow(box.caption, box.text, false, () => answerBox()));
  } else if (dialog) {
    layer.append(dialogWindow(dialog, false));
  } else if (ws?.running) {
    layer.append(progressWindow(progress));
  } else {
    const notice = notices[0];
    layer.append(messageWindow(notice.caption, notice.text, notice.isError, () => {
      notices.shift();
      view.dialogKey = null;
      renderModal();
    }, notice.html));
  }
}

function windowFrame(caption, onClose, className = '') {
  const frame = document.createElement('div');
  frame.className = `window ${className}`;
  frame.setAttribute('role', 'dialog');
  frame.setAttribute('aria-modal', 'true');
  frame.setAttribute('aria-label', caption);
  const title = document.createElement('div');
  title.className = 'window-title';
  title.append(caption);
  if (onClose) {
    const close = document.createElement('button');
    close.textContent = '×';
    close.title = 'Close';
    close.setAttribute('aria-label', 'Close');
    close.addEventListener('click', onClose);
    title.append(close);
  }
  const body = document.createElement('div');
  body.className = 'window-body';
  frame.append(title, body);
  return { frame, body };
}

function messageWindow(caption, text, isError, onOk, html) {
  const { frame, body } = windowFrame(caption, null, isError ? 'error-window message-box' : 'message-box');
  const message = document.createElement('div');
  message.className = 'message-text';
  if (html) message.append(html); else message.textContent = text;
  const buttons = document.createElement('div');
  buttons.className = 'window-buttons';
  const ok = document.createElement('button');
  ok.textContent = 'OK';
  ok.addEventListener('click', onOk);
  buttons.append(ok);
  body.append(message, buttons);
  frame.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === 'Escape') { e.preventDefault(); onOk(); }
  });
  setTimeout(() => ok.focus(), 0);
  return frame;
}

async function answerBox() {
  await workspaceCall(() => api('/api/messagebox', { button: 'OK' }));
}

function progressWindow(progress) {
  const { frame, body } = windowFrame(progress?.title || 'Pelmorix', null, 'progress-window');
  const message = document.createElement('div');
  message.className = 'progress-message';
  const bar = document.createElement('div');
  bar.className = 'progress-bar';
  bar.setAttribute('role', 'progressbar');
  bar.append(document.createElement('div'));
  const buttons = document.createElement('div');
  buttons.className = 'window-buttons';
  const cancel = document.createElement('button');
  cancel.textContent = 'Cancel';
  cancel.id = 'progress-cancel';
  cancel.addEventListener('click', async () => {
    cancel.disabled = true;
    cancel.textContent = 'Cancelling…';
    await attempt(() => api('/api/cancel', {}));
  });
  buttons.append(cancel);
  body.append(message, bar, buttons);
  view.progressParts = { message, bar, frame, title: frame.querySelector('.window-title') };
  updateProgress(progress);
  setTimeout(() => cancel.focus(), 0);
  return frame;
}

function updateProgress(progress) {
  const parts = view.progressParts;
  if (!parts) return;
  const percent = Math.max(0, Math.min(100, progress?.percent || 0));
  parts.message.textContent = progress ? `${progress.message} – ${Math.round(percent)}%` : 'Starting…';
  if (progress?.title) parts.title.textContent = progress.title;
  parts.bar.firstChild.style.width = `${percent}%`;
  parts.bar.setAttribute('aria-valuenow', Math.round(percent));
}

// The component's form, laid out from its own description: twips scaled to pixels, tab order, state.
function dialogWindow(dialog, inert) {
  const scale = DIALOG_SCALE / TWIPS_PER_PIXEL;
  const px = (twips) => `${Math.round(twips * scale)}px`;
  const { frame, body } = windowFrame(dialog.caption, inert ? null : () => dialogAction({ action: 'close' }), 'dialog-window');
  frame.dataset.form = dialog.form;
  const form = document.createElement('div');
  form.className = 'form';
  form.style.width = px(dialog.width);
  form.style.height = px(dialog.height);
  const controls = Object.entries(dialog.controls).sort((a, b) => a[1].tabIndex - b[1].tabIndex);
  const dirty = new Set();
  view.dialogParts = { elements: new Map(), dirty };
  for (const [name, c] of controls) {
    let element;
    switch (c.kind) {
      case 'label':
        element = document.createElement('div');
        element.className = 'label';
        element.textContent = c.text;
        break;
      case 'textbox':
      case 'multilinetextbox':
        element = document.createElement(c.kind === 'textbox' ? 'input' : 'textarea');
        if (c.kind === 'textbox') element.type = 'text';
        element.value = c.text;
        element.addEventListener('input', () => dirty.add(name));
        element.addEventListener('change', () => flushText(name));
        break;
      case 'checkbox': {
        element = document.createElement('label');
        element.className = 'check';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = c.checked;
        box.name = name;
        box.tabIndex = c.tabIndex + 1;
        box.addEventListener('change', () => dialogAction({ action: box.checked ? 'tick' : 'untick', control: name }));
        element.append(box, c.text);
        break;
      }
      case 'combobox':
        element = document.createElement('select');
        for (const item of c.items) element.append(new Option(item, item));
        if (!c.items.includes(c.text)) element.append(new Option(c.text, c.text));
        element.value = c.text;
        element.addEventListener('change', () => dialogAction({ action: 'pick', control: name, value: element.value }));
        break;
      case 'button':
        element = document.createElement('button');
        element.type = 'button';
        element.textContent = c.text;
        if (name === dialog.defaultButton) element.classList.add('default');
        element.addEventListener('click', () => clickButton(name));
        break;
      default:
        element = document.createElement('div');
    }
    element.dataset.control = name;
    element.style.left = px(c.left);
    element.style.top = px(c.top);
    element.style.width = px(c.width);
    element.style.height = px(c.height);
    if (c.kind !== 'label' && c.kind !== 'checkbox') element.tabIndex = c.tabIndex + 1;
    if (inert) element.inert = true;
    view.dialogParts.elements.set(name, element);
    form.append(element);
  }
  body.append(form);
  if (!inert) {
    frame.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); dialogAction({ action: 'close' }); }
      if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA' && e.target.tagName !== 'BUTTON' && dialog.defaultButton) {
        e.preventDefault();
        clickButton(dialog.defaultButton);
      }
    });
    setTimeout(() => {
      const first = view.dialogParts.elements.get(dialog.focus);
      (first?.querySelector?.('input') || first)?.focus();
    }, 0);
  }
  return frame;
}

function updateDialog(dialog) {
  const parts = view.dialogParts;
  if (!parts) return;
  for (const [name, c] of Object.entries(dialog.controls)) {
    const element = parts.elements.get(name);
    if (!element || parts.dirty.has(name) || element === document.activeElement) continue;
    if (c.kind === 'textbox' || c.kind === 'multilinetextbox') element.value = c.text;
    if (c.kind === 'checkbox') element.querySelector('input').checked = c.checked;
    if (c.kind === 'combobox') element.value = c.text;
  }
}

async function flushText(name) {
  const parts = view.dialogParts;
  if (!parts?.dirty.has(name)) return;
  parts.dirty.delete(name);
  await dialogAction({ action: 'type', control: name, value: parts.elements.get(name).value });
}

// What the user typed reaches the form before the button's click does, as in a real window.
async function clickButton(name) {
  for (const dirty of [...(view.dialogParts?.dirty || [])]) await flushText(dirty);
  await dialogAction({ action: 'click', control: name });
}

async function dialogAction(action) {
  await workspaceCall(() => api('/api/dialog', action));
}

function showHelp() {
  const list = document.createElement('ul');
  list.className = 'help-text';
  for (const line of [
    'Click a file on the left to open its TIC; choose another sample or experiment below the list.',
    'Drag across a source pane to select a time region, or type it into From (min) and To (min).',
    'Wheel over a plot to zoom the time axis, Shift-drag to zoom to a range, double-click to reset.',
    'Hover to read time and intensity; click a legend entry to hide or show its trace.',
    'Click a point of the TIC to see that scan\'s mass spectrum, with the base peak of the mass window marked.',
    'Script → Pelmorix runs the component; hold Ctrl for its preferences, Shift for its description.',
    'File exports the workspace as PNG, SVG, CSV and the JSON record, as `halvorin run` writes them.',
  ]) {
    const item = document.createElement('li');
    item.textContent = line;
    list.append(item);
  }
  showNotice('Using the viewer', '', false, list);
}

function setStatus(text) {
  $('#status').textContent = text;
}

// --- live updates: the host tells the page when something changed, so the page never polls

function listen() {
  const events = new EventSource(`/api/events?token=${token}`);
  // An answer already shown may hold the change an event reports: only a newer one is fetched.
  events.addEventListener('workspace', (e) => { if (Number(e.lastEventId) > view.eventId) refresh(); });
  events.addEventListener('progress', (e) => {
    if (!view.workspace) return;
    view.workspace.progressWindow = JSON.parse(e.data);
    if (view.workspace.running) renderModal();
  });
  events.addEventListener('open', () => refresh());
}

window.addEventListener('resize', () => {
  clearTimeout(view.resizeTimer);
  view.resizeTimer = setTimeout(() => {
    document.querySelectorAll('#panes .pane-plot').forEach((area, i) => view.plots[i]?.setSize({ width: area.clientWidth, height: view.plots[i].height }));
    if (view.spectrumPlot) view.spectrumPlot.setSize({ width: $('#spectrum-plot').clientWidth, height: 220 });
  }, 100);
});

loadFiles();
refresh();
listen();
