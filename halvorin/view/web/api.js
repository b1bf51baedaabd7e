// Talking to the host: every call carries the page's token, and refusals become errors with the host's words.
import { view } from './state.js';

export const token = document.querySelector('meta[name="halvorin-token"]').content;

export async function api(path, body) {
  const options = { headers: { 'X-Halvorin-Token': token } };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const data = await response.json().catch(() => ({ error: `the host answered ${response.status}` }));
  if (!response.ok) throw new HostRefusal(data.error || `the host answered ${response.status}`, response.status);
  return data;
}

export class HostRefusal extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// A file of the host's as bytes, with the name the host gave it.
export async function download(path) {
  const response = await fetch(path, { headers: { 'X-Halvorin-Token': token } });
  if (!response.ok) {
    const data = await response.json().catch(() => ({}));
    throw new HostRefusal(data.error || `the host answered ${response.status}`, response.status);
  }
  const disposition = response.headers.get('Content-Disposition') || '';
  const name = (disposition.match(/filename="([^"]+)"/) || [])[1];
  return { name, blob: await response.blob() };
}

let showFailure = (message) => console.error(message);
let showWorkspace = () => {};

// The modal layer and the workspace's renderer register here, so that this module needs neither.
export function connect({ failure, workspace }) {
  showFailure = failure;
  showWorkspace = workspace;
}

// Shows a refusal or failure of the page's own request as a modal box.
export async function attempt(work) {
  try {
    return await work();
  } catch (e) {
    showFailure(e.message);
    return null;
  }
}

// Answers arrive out of order, and the order they were asked in does not date them: the host answers some at
// once and some only when its thread gets to them (a click that opens a box). The answer that covers more of
// the host's events is the newer; between two that cover the same, the one asked later. Whatever this gets
// wrong, the host's next event puts right.
let asked = 0;
let shown = 0;
let shownEvent = -1;
export async function workspaceCall(work) {
  const number = ++asked;
  const workspace = await attempt(work);
  const event = workspace?.eventId ?? shownEvent;
  if (workspace && (event > shownEvent || (event === shownEvent && number > shown))) {
    shown = number;
    shownEvent = event;
    view.eventId = Math.max(view.eventId, event);
    showWorkspace(workspace);
  }
  return workspace;
}

// Calls that must reach the host in the order the user made them (a dialog's typing, then its click): each
// is sent only once the one before it has been answered, since every request reaches the host's thread from
// a server thread of its own.
let chain = Promise.resolve();
export function inOrder(work) {
  const next = chain.then(work, work);
  chain = next.catch(() => {});
  return next;
}

// The page reads the workspace without its traces' points, and those per pane, only when they changed.
export const refresh = () => workspaceCall(() => api('/api/workspace?points=0'));

// A pane's traces as the host holds them, full precision: [{xs, ys}] as views on one buffer of doubles. Null
// when the pane has changed again since `version` (the host's next event brings the newer one).
export async function traces(pane, version) {
  const response = await fetch(`/api/traces?pane=${pane}&version=${encodeURIComponent(version)}`, {
    headers: { 'X-Halvorin-Token': token },
  });
  if (response.status === 409 || response.status === 404) return null;
  if (!response.ok) throw new HostRefusal(`the host answered ${response.status}`, response.status);
  const values = new Float64Array(await response.arrayBuffer());
  const list = [];
  let at = 1;
  for (let t = 0; t < values[0]; t++) {
    const n = values[at++];
    list.push({ xs: values.subarray(at, at + n), ys: values.subarray(at + n, at + 2 * n) });
    at += 2 * n;
  }
  return list;
}
