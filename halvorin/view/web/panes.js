// The workspace's panes, kept by pane and updated in place: a new version of the workspace redraws a pane
// only when its own traces changed, and moves nothing else.
import { api, attempt, traces, workspaceCall } from './api.js';
import { view, zooms, hiddenSeries, intensityAxes, linkedPanes, stackedPanes } from './state.js';
import { $, element, baseName, shortMinutes } from './format.js';
import { createPlot, fullRange, readoutText, scaledArrays, sharedTail, stackedArrays, updatePlot } from './plots.js';
import { showSpectrum } from './spectrum.js';

const shownPanes = []; // per pane index: {key, root, plot, traceVersion, head parts}

export function plots() {
  return shownPanes.map((p) => p?.plot);
}

export function activeIndex() {
  return view.workspace ? view.workspace.panes.findIndex((p) => p.active) : -1;
}

export function paneKey(pane, live, index) {
  return live?.source
    ? `source|${live.source.file}|${live.source.sample}|${live.source.experiment}|${index}`
    : `overlay|${index}`;
}

// The pane's name for the status bar and the hints: what it shows, in the host's words.
export function paneName(index) {
  const pane = view.workspace?.panes[index];
  const live = view.workspace?.live.panes[index];
  if (!pane) return '';
  if (live?.source)
    return `the TIC of ${baseName(live.source.file)}${live.source.experimentName ? ` (${live.source.experimentName})` : ''}`;
  return `${live?.xic ? 'XIC' : 'overlay'} ${overlayNumber(index)}`;
}

function overlayNumber(index) {
  return view.workspace.live.panes.slice(0, index + 1).filter((p) => !p.source).length;
}

function titleOf(pane, live, index) {
  if (live?.source) {
    const experiment = live.source.experimentName ? `${live.source.experimentName} · ` : '';
    return `${experiment}${pane.traces[0]?.title || baseName(live.source.file)}`;
  }
  const about = live?.about ? ` · ${live.about}` : '';
  if (live?.xic) {
    const { masses, files, chromatogram } = live.xic;
    const shown = files.filter((f) => !f.error).length;
    const level = `MS${live.xic.msLevel}${live.xic.polarity ? ` ${live.xic.polarity}` : ''}`;
    if (chromatogram !== 'xic')
      return `${chromatogram.toUpperCase()} of ${shown} file${shown === 1 ? '' : 's'} · ${level}${about}`;
    return `XIC of ${masses.length} mass${masses.length === 1 ? '' : 'es'} in ${shown} file${shown === 1 ? '' : 's'} · ${level}${about}`;
  }
  return `Overlay ${overlayNumber(index)}: ${pane.traces.filter((t) => !t.analog).length} XICs, ${pane.labels.length} labels${about}`;
}

export function renderPanes() {
  const { panes, live } = view.workspace;
  const container = $('#panes');
  $('#empty-hint').hidden = panes.length > 0;
  // Panes past the end, or at an index that now shows another pane, go.
  panes.forEach((pane, index) => {
    const key = paneKey(pane, live.panes[index], index);
    const shown = shownPanes[index];
    if (shown && shown.key !== key) {
      shown.plot?.destroy();
      shown.root.remove();
      shownPanes[index] = null;
    }
  });
  for (let i = panes.length; i < shownPanes.length; i++) {
    shownPanes[i]?.plot?.destroy();
    shownPanes[i]?.root.remove();
  }
  shownPanes.length = panes.length;
  panes.forEach((pane, index) => {
    const livePane = live.panes[index];
    const key = paneKey(pane, livePane, index);
    let shown = shownPanes[index];
    if (!shown) {
      shown = makePane(key, index);
      shownPanes[index] = shown;
      const after = shownPanes.slice(0, index).filter(Boolean).pop();
      if (after) after.root.after(shown.root);
      else container.prepend(shown.root);
    }
    updatePane(shown, pane, livePane, index);
  });
  showActive();
}

function makePane(key, index) {
  const title = element('span', { class: 'pane-title' });
  const kind = element('span', { class: 'pane-kind' });
  const head = element('div', { class: 'pane-head' }, kind, title);
  const plotArea = element('div', { class: 'pane-plot' });
  const readout = element('div', { class: 'pane-readout', 'aria-live': 'off' });
  const tail = element('div', { class: 'pane-tail' });
  const root = element('section', { class: 'pane', dataset: { pane: index } }, head, plotArea, tail, readout);
  const shown = {
    key,
    root,
    head,
    title,
    kind,
    plotArea,
    readout,
    tailText: tail,
    plot: null,
    signature: null,
    range: null,
  };
  root.addEventListener('mousedown', () => {
    const at = shownPanes.indexOf(shown);
    if (at >= 0 && !view.workspace.panes[at]?.active) activate(at);
  });
  root.addEventListener('focusin', () => {
    const at = shownPanes.indexOf(shown);
    if (at >= 0 && !view.workspace.panes[at]?.active) activate(at);
  });
  const reset = element('button', {
    type: 'button',
    textContent: 'Reset zoom',
    title: 'Show the whole time axis (Home, or double-click the plot)',
  });
  reset.addEventListener('click', () => resetZoom(shownPanes.indexOf(shown)));
  const close = element('button', {
    type: 'button',
    class: 'pane-close',
    textContent: '×',
    title: 'Close this pane',
    'aria-label': 'Close this pane',
  });
  close.addEventListener('click', async (e) => {
    e.stopPropagation();
    await workspaceCall(() => api('/api/closepane', { pane: shownPanes.indexOf(shown) }));
  });
  const link = element('input', { type: 'checkbox', checked: linkedPanes.has(key) });
  link.addEventListener('change', () => {
    if (link.checked) linkedPanes.add(shown.key);
    else linkedPanes.delete(shown.key);
  });
  shown.linkChoice = element(
    'label',
    { class: 'link-choice', title: 'Share the time zoom with the other linked panes of the same files' },
    link,
    ' link',
  );
  shown.tail = [reset, close];
  head.append(shown.linkChoice, reset, close);
  return shown;
}

function updatePane(shown, pane, live, index) {
  markAnalog(pane, live);
  shown.root.dataset.pane = index;
  shown.root.classList.toggle('active', pane.active);
  shown.root.setAttribute('aria-label', `${pane.active ? 'Active pane: ' : 'Pane: '}${titleOf(pane, live, index)}`);
  shown.kind.textContent = live?.source ? 'Source' : live?.xic ? live.xic.chromatogram.toUpperCase() : 'Overlay';
  shown.title.textContent = titleOf(pane, live, index);
  shown.title.title = shown.title.textContent;
  shown.linkChoice.hidden = filesOf(index) === null;
  if (live?.source) updateRange(shown, live, index);
  if (live?.xic) addXicControls(shown);
  const tail = sharedTail(pane.traces.map((t) => t.title || ''));
  // The files an XIC could not be read from say why, under the traces of the others.
  const failed = (live?.xic?.files || []).filter((f) => f.error).map((f) => `${baseName(f.file)}: ${f.error}`);
  shown.tailText.textContent = [tail ? `All traces ${tail.trim()}` : '', ...failed].filter(Boolean).join(' · ');
  shown.tailText.classList.toggle('has-failure', failed.length > 0);
  const version = live?.traceVersion ?? '';
  const model = {
    pane,
    live,
    isSource: Boolean(live?.source),
    arrays: shown.plot?.model.arrays || [],
    raw: shown.plot?.model.raw || [],
    axis: intensityAxes.get(shown.key) || 'linear',
    stacked: stackedPanes.has(shown.key),
    lane: shown.plot?.model.lane || 0,
    hidden: hiddenSeries.get(shown.key) || new Set(),
    zoom: zooms.get(shown.key)?.at(-1),
  };
  if (shown.plot && version === shown.traceVersion) {
    // Only the selections are drawn from the workspace beyond the traces: otherwise nothing changes.
    const selections = JSON.stringify(live?.selections || []);
    shown.plot.model = model;
    if (selections !== shown.selections) shown.plot.redraw(false);
    shown.selections = selections;
    return;
  }
  // The traces changed: they come once, as binary arrays, and the plot is drawn again in place.
  if (shown.wanted === version) return; // on its way already
  shown.wanted = version;
  attempt(() => traces(index, version)).then((arrays) => {
    if (!arrays || shown.wanted !== version || !shown.root.isConnected) return;
    shown.traceVersion = version;
    model.pane = view.workspace.panes[shownPanes.indexOf(shown)] || pane;
    model.live = view.workspace.live.panes[shownPanes.indexOf(shown)] || live;
    markAnalog(model.pane, model.live);
    model.raw = arrays;
    drawnArrays(model);
    if (shown.plot && shown.plot.series.length === pane.traces.length + 1) {
      updatePlot(shown.plot, model);
    } else {
      shown.plot?.destroy();
      shown.plot = createPlot(shown.plotArea, model, handlersFor(shown));
    }
    if (shown.range) showSelection(shown, false);
    shown.selections = JSON.stringify(model.live?.selections || []);
    shown.root.dataset.drawn = version;
  });
}

// What the plot draws from the counts: on the chosen intensity axis, and lifted into lanes when stacked.
function drawnArrays(model) {
  const scaled = scaledArrays(model.raw, model.axis);
  if (model.stacked && model.live?.xic) Object.assign(model, stackedArrays(scaled, model.live.xic));
  else Object.assign(model, { arrays: scaled, lane: 0 });
}

// An XIC pane's own choices: the intensity axis (linear, log, or normalised to each trace's maximum) and the
// files overlaid or stacked. The pane is drawn again from the counts it holds, at the same zoom.
function addXicControls(shown) {
  if (shown.axisChooser) return;
  const chooser = element('select', { 'aria-label': 'Intensity axis', title: 'Intensity axis' });
  for (const value of ['linear', 'log', 'normalised']) chooser.append(new Option(value, value));
  chooser.value = intensityAxes.get(shown.key) || 'linear';
  const stack = element('input', { type: 'checkbox', checked: stackedPanes.has(shown.key) });
  const stackLabel = element('label', { class: 'stack-choice', title: 'One lane per file' }, stack, ' stacked');
  const redraw = () => {
    intensityAxes.set(shown.key, chooser.value);
    if (stack.checked) stackedPanes.add(shown.key);
    else stackedPanes.delete(shown.key);
    if (!shown.plot) return;
    const { model } = shown.plot;
    Object.assign(model, { axis: chooser.value, stacked: stack.checked });
    drawnArrays(model);
    model.zoom = { min: shown.plot.scales.x.min, max: shown.plot.scales.x.max };
    shown.plot.destroy();
    shown.plot = createPlot(shown.plotArea, model, handlersFor(shown));
    shown.root.dataset.axis = model.axis;
    shown.root.dataset.stacked = String(model.stacked);
    viewChanged();
  };
  chooser.addEventListener('change', redraw);
  stack.addEventListener('change', redraw);
  shown.axisChooser = chooser;
  shown.head.insertBefore(stackLabel, shown.tail[0]);
  shown.head.insertBefore(chooser, shown.tail[0]);
}

// The record names a trace's kind by its mode; the live fields say which are analog.
function markAnalog(pane, live) {
  pane.traces.forEach((t, i) => {
    t.analog = Boolean(live?.analog?.[i]);
  });
  pane.xic = live?.xic || null;
}

// The From/To boxes take numbers or say no; they always show the selection as the host holds it.
function updateRange(shown, live, index) {
  if (!shown.range) {
    const from = rangeBox('From (min)', `from-${index}`);
    const to = rangeBox('To (min)', `to-${index}`);
    const note = element('span', { class: 'range-note', role: 'alert' });
    const range = element('span', { class: 'range' }, from.label, from.input, to.label, to.input, note);
    shown.range = { from: from.input, to: to.input, note, element: range };
    const send = () => sendRange(shown);
    for (const box of [from.input, to.input])
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') send();
        if (e.key === 'Escape') showSelection(shown, true);
      });
    // Sent when the user leaves the pair of boxes, so that typing From then To is one range.
    range.addEventListener('focusout', (e) => {
      if (!range.contains(e.relatedTarget) && typedRange(shown)) send();
    });
    shown.head.insertBefore(range, shown.tail[0]);
  }
  shown.range.from.id = `from-${index}`;
  shown.range.to.id = `to-${index}`;
  shown.range.selection = live.selections[live.selections.length - 1];
  showSelection(shown, false);
}

function typedRange(shown) {
  const { from, to } = shown.range;
  return from.value !== from.dataset.shown || to.value !== to.dataset.shown;
}

function showSelection(shown, always) {
  const { from, to, selection, note } = shown.range;
  const active = document.activeElement === from || document.activeElement === to;
  if (active && !always && typedRange(shown)) return;
  for (const [box, value] of [
    [from, selection?.[0]],
    [to, selection?.[1]],
  ]) {
    box.value = box.dataset.shown = value === undefined ? '' : shortMinutes(value);
    box.removeAttribute('aria-invalid');
  }
  note.textContent = outsideNote(shown, selection);
}

// A number as the user types it: a point or a comma for the decimals, nothing else.
export function parseMinutes(text) {
  const t = text.trim().replace(',', '.');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return null;
  const value = Number(t);
  return Number.isFinite(value) ? value : null;
}

function dataSpan(shown) {
  const arrays = shown.plot?.model.arrays || [];
  const range = fullRange(shown.plot?.model.pane || { traces: [] }, arrays);
  return arrays.some((a) => a.xs.length) ? range : null;
}

function outsideNote(shown, selection) {
  const span = dataSpan(shown);
  if (!selection || !span) return '';
  if (selection[1] < span.min || selection[0] > span.max)
    return `the selection ${shortMinutes(selection[0])}–${shortMinutes(selection[1])} min holds no scan; the file spans ${shortMinutes(span.min)}–${shortMinutes(span.max)} min`;
  return '';
}

async function sendRange(shown) {
  const { from, to, note } = shown.range;
  const start = parseMinutes(from.value);
  const end = parseMinutes(to.value);
  from.toggleAttribute('aria-invalid', start === null);
  to.toggleAttribute('aria-invalid', end === null);
  if (start === null || end === null) {
    const bad = start === null ? from.value : to.value;
    note.textContent = `“${bad}” is not a number of minutes`;
    return;
  }
  await select(shownPanes.indexOf(shown), start, end);
  // Taken or refused, the boxes show the selection as the host holds it.
  showSelection(shown, true);
}

function rangeBox(text, id) {
  const input = element('input', { id, type: 'text', inputMode: 'decimal', autocomplete: 'off' });
  const label = element('label', { textContent: text, htmlFor: id });
  return { label, input };
}

async function activate(index) {
  await workspaceCall(() => api('/api/activate', { pane: index }));
}

export async function select(index, start, end) {
  if (!view.workspace.panes[index].active) {
    const activated = await workspaceCall(() => api('/api/activate', { pane: index }));
    if (!activated) return null;
  }
  return workspaceCall(() => api('/api/select', { start: Math.min(start, end), end: Math.max(start, end) }));
}

// --- zoom: a stack per pane, so that Backspace goes back one step

// The files a pane shows, as one text, so that panes of the same files find each other; null for a run's
// overlay, which is no view of files of its own.
function filesOf(index) {
  const live = view.workspace?.live.panes[index];
  const files = live?.source ? [live.source.file] : live?.xic?.files.map((f) => f.file);
  return files ? [...files].sort().join('\n') : null;
}

// The other linked panes of the same files as the pane at `index`, when it is linked itself.
function linkedTo(index) {
  if (!linkedPanes.has(shownPanes[index]?.key)) return [];
  const files = filesOf(index);
  return shownPanes
    .map((other, j) => j)
    .filter((j) => j !== index && shownPanes[j]?.plot && linkedPanes.has(shownPanes[j].key) && filesOf(j) === files);
}

// A linked pane's zoom step is every linked pane's, each keeping its own steps for Backspace.
function setZoom(index, range, follow = true) {
  const shown = shownPanes[index];
  if (!shown?.plot) return;
  if (follow) for (const j of linkedTo(index)) setZoom(j, range, false);
  const full = fullRange(shown.plot.model.pane, shown.plot.model.arrays);
  const steps = zooms.get(shown.key) || [];
  if (!range || range.max - range.min >= full.max - full.min) {
    zooms.delete(shown.key);
    range = full;
  } else {
    steps.push(range);
    zooms.set(shown.key, steps);
  }
  shown.plot.setScale('x', range);
  viewChanged();
}

// The session in the address follows the user's view of the panes.
function viewChanged() {
  document.dispatchEvent(new Event('viewchanged'));
}

export function resetZoom(index) {
  setZoom(index, null);
}

export function zoomBy(index, factor, around) {
  const plot = shownPanes[index]?.plot;
  if (!plot) return;
  const { min, max } = plot.scales.x;
  const x = around ?? (min + max) / 2;
  setZoom(index, { min: x - (x - min) * factor, max: x + (max - x) * factor });
}

export function zoomBack(index, follow = true) {
  const shown = shownPanes[index];
  if (!shown?.plot) return;
  if (follow) for (const j of linkedTo(index)) zoomBack(j, false);
  const steps = zooms.get(shown.key) || [];
  steps.pop();
  const previous = steps.at(-1);
  if (!previous) zooms.delete(shown.key);
  shown.plot.setScale('x', previous || fullRange(shown.plot.model.pane, shown.plot.model.arrays));
  viewChanged();
}

function handlersFor(shown) {
  let dragZoom = false;
  const index = () => shownPanes.indexOf(shown);
  return {
    cursor: (u) => {
      shown.readout.textContent = readoutText(u);
    },
    select: (u) => {
      const { left, width } = u.select;
      if (width < 3) return;
      const start = u.posToVal(left, 'x');
      const end = u.posToVal(left + width, 'x');
      u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
      if (dragZoom) setZoom(index(), { min: start, max: end });
      else if (u.model.isSource) select(index(), start, end);
    },
    series: (u, s) => {
      if (s === null) return;
      const set = hiddenSeries.get(shown.key) || new Set();
      if (u.series[s].show) set.delete(s);
      else set.add(s);
      hiddenSeries.set(shown.key, set);
      u.model.hidden = set;
    },
    ready: (u) => {
      const over = u.over;
      let downX = 0;
      over.addEventListener('mousedown', (e) => {
        dragZoom = e.shiftKey || !u.model.isSource;
        downX = e.clientX;
      });
      over.addEventListener('mouseup', (e) => {
        if (Math.abs(e.clientX - downX) < 3 && u.model.isSource) {
          const x = u.posToVal(u.cursor.left, 'x');
          if (Number.isFinite(x)) showSpectrum(index(), x, u.model.raw[0]?.xs || u.model.arrays[0]?.xs);
        }
      });
      over.addEventListener('dblclick', () => resetZoom(index()));
      over.addEventListener('mouseleave', () => {
        shown.readout.textContent = '';
      });
      // The wheel zooms the time axis around the pointer.
      over.addEventListener(
        'wheel',
        (e) => {
          e.preventDefault();
          zoomBy(index(), e.deltaY < 0 ? 0.8 : 1.25, u.posToVal(u.cursor.left, 'x'));
        },
        { passive: false },
      );
    },
  };
}

// The active pane is drawn as such and named in the status bar.
function showActive() {
  const at = activeIndex();
  $('#active-pane').textContent = at >= 0 ? `Active: ${paneName(at)}` : '';
}

export function resizePlots() {
  for (const shown of shownPanes)
    shown?.plot?.setSize({ width: shown.plotArea.clientWidth, height: shown.plot.height });
}

export function scrollToLast() {
  shownPanes.at(-1)?.root.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}
