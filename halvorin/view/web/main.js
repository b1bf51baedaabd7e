// The viewer's page: draws what the host's session publishes and sends the user's actions to it. Every
// number on screen comes from the host; the page computes no result of its own.
import { api, connect, refresh, token } from './api.js';
import { view } from './state.js';
import { $ } from './format.js';
import { loadFiles, wireFiles } from './files.js';
import { buildExportItems, wireMenus } from './menus.js';
import { renderModal, showNotice } from './modal.js';
import { renderPanes, resizePlots, scrollToLast } from './panes.js';
import { closeSpectrum, resizeSpectrum } from './spectrum.js';
import { setStatus } from './status.js';
import { showXicFiles, wireXic } from './xic.js';
import { recordSession, restoreSession } from './session.js';

// The component's message stays exactly as it is; the host's hint, when it has one, follows it.
function failureText(workspace) {
  const { error } = workspace;
  const hint = workspace.live?.hint;
  return `error ${error.number}: ${error.description}${hint ? `\n\n${hint}` : ''}`;
}

function applyWorkspace(workspace) {
  const changed = workspace.live.version !== view.version;
  view.workspace = workspace;
  view.exportStem = workspace.live.exportStem;
  if (changed) {
    view.version = workspace.live.version;
    renderPanes();
    renderNotes(workspace.live.notes || []);
    showXicFiles();
    recordSession();
  }
  renderModal();
  if (view.wasRunning && !workspace.running) {
    if (workspace.error && view.lastErrorShown !== workspace.live.version) {
      view.lastErrorShown = workspace.live.version;
      showNotice('Halvorin', failureText(workspace), true);
    }
    setStatus(
      workspace.error
        ? 'The script failed'
        : workspace.endedQuietly
          ? 'The script ended without a result'
          : view.cancelTooLate
            ? 'The script had finished before Cancel reached it'
            : 'The script has finished',
    );
    view.cancelTooLate = false;
    if (!workspace.error && !workspace.endedQuietly) scrollToLast();
  }
  view.wasRunning = workspace.running;
}

// The host's notes on settings that did nothing in the last run, as `halvorin run` prints them.
function renderNotes(notes) {
  const place = $('#run-notes');
  place.replaceChildren(...notes.map((n) => Object.assign(document.createElement('li'), { textContent: n })));
  place.hidden = !notes.length;
}

// The host tells the page when something changed, so the page never polls.
function listen() {
  const events = new EventSource(`/api/events?token=${token}`);
  // An answer already shown may hold the change an event reports: only a newer one is fetched.
  events.addEventListener('workspace', (e) => {
    if (Number(e.lastEventId) > view.eventId) refresh();
  });
  events.addEventListener('progress', (e) => {
    if (!view.workspace) return;
    const window = JSON.parse(e.data);
    view.workspace.progressWindow = window;
    // The window's closing is the run's end: the workspace that follows it says how the run ended.
    if (window === null) refresh();
    else if (view.workspace.running) renderModal();
  });
  events.addEventListener('open', () => refresh());
}

let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizePlots();
    resizeSpectrum();
  }, 100);
});

connect({ failure: (message) => showNotice('Halvorin', message, true), workspace: applyWorkspace });
wireMenus();
wireFiles();
wireXic();
$('#spectrum-close').addEventListener('click', closeSpectrum);
view.style = await api('/api/style').catch(() => null);
await buildExportItems();
loadFiles();
document.addEventListener('viewchanged', recordSession);
await restoreSession();
refresh();
listen();
