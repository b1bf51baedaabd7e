// The page's picture as a session: its panes (a source pane's file and experiment; an XIC pane's request, axis
// and stacking) and each pane's zoom. It lives in the address's fragment, so that a reload or a copied link
// shows the same picture, and File → Save session writes it as JSON.
import { api, workspaceCall } from './api.js';
import { view, zooms, intensityAxes, stackedPanes } from './state.js';
import { paneKey } from './panes.js';

const prefix = '#session=';

function paneSession(live, index) {
  const key = paneKey(null, live, index);
  const zoom = zooms.get(key)?.at(-1);
  const state = { zoom: zoom ? [zoom.min, zoom.max] : null };
  if (live.source) {
    const { file, sample, experiment } = live.source;
    return { source: { file, sample, experiment }, ...state };
  }
  if (!live.xic) return null; // a run's overlay comes from the run, not from the session
  const x = live.xic;
  return {
    xic: {
      chromatogram: x.chromatogram,
      masses: x.masses.join(', '),
      tolerance: x.tolerance.value,
      unit: x.tolerance.unit,
      aggregation: x.aggregation,
      msLevel: x.msLevel,
      polarity: x.polarity,
      files: x.files.map((f) => f.file),
    },
    axis: intensityAxes.get(key) || 'linear',
    stacked: stackedPanes.has(key),
    ...state,
  };
}

export function currentSession() {
  const live = view.workspace?.live.panes || [];
  return { session: 1, panes: live.map(paneSession).filter(Boolean) };
}

// The fragment follows the picture; replaceState keeps the history free of every zoom step.
export function recordSession() {
  if (!view.workspace || view.restoring) return;
  const text = prefix + encodeURIComponent(JSON.stringify(currentSession()));
  if (location.hash !== text) history.replaceState(null, '', text);
}

export function saveSession() {
  const blob = new Blob([JSON.stringify(currentSession(), null, 2) + '\n'], { type: 'application/json' });
  const link = Object.assign(document.createElement('a'), {
    href: URL.createObjectURL(blob),
    download: 'session.halvorin.json',
  });
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

function fragmentSession() {
  if (!location.hash.startsWith(prefix)) return null;
  try {
    return JSON.parse(decodeURIComponent(location.hash.slice(prefix.length)));
  } catch {
    return null;
  }
}

function samePane(live, wanted) {
  if (wanted.source) return live?.source?.file === wanted.source.file;
  return Boolean(live?.xic) && JSON.stringify(paneSession(live, 0).xic) === JSON.stringify(wanted.xic);
}

// Sets the view of each pane before it is drawn: its zoom, axis and stacking are read when it is.
function applyViews(panes, firstIndex) {
  panes.forEach((wanted, i) => {
    const key = paneKey(null, wanted.source ? { source: wanted.source } : {}, firstIndex + i);
    if (wanted.zoom) zooms.set(key, [{ min: wanted.zoom[0], max: wanted.zoom[1] }]);
    if (wanted.axis) intensityAxes.set(key, wanted.axis);
    if (wanted.stacked) stackedPanes.add(key);
  });
}

// The panes the viewer still shows (a reload of the same viewer) keep their place; the others are opened
// again, in the session's order. Without a session in the address, the one the viewer was started with.
export async function restoreSession() {
  const workspace = await api('/api/workspace?points=0').catch(() => null);
  if (!workspace) return;
  const given = fragmentSession() || (await api('/api/session').catch(() => null))?.session;
  if (!given?.panes?.length) return;
  view.restoring = true;
  try {
    const live = workspace.live.panes;
    const kept = given.panes.every((p, i) => samePane(live[i], p)) && live.length === given.panes.length;
    if (kept) return applyViews(given.panes, 0);
    const first = live.length;
    applyViews(given.panes, first);
    for (const p of given.panes) {
      const call = p.source ? () => api('/api/open', p.source) : () => api('/api/xic', p.xic);
      const answer = await workspaceCall(call);
      if (!answer) break;
    }
  } finally {
    view.restoring = false;
  }
}
