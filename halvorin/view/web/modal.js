// The modal layer: the host's progress window, the component's dialogs and message boxes, and the page's own
// notices. While anything is shown the page behind takes no focus and no clicks; Tab cycles inside the top
// window; focus goes back where it was when the layer closes.
import { api, attempt, workspaceCall } from './api.js';
import { dialogWindow, updateDialog, forgetDialog } from './dialogs.js';
import { view } from './state.js';
import { $, element } from './format.js';

const notices = []; // the page's own boxes (errors, help), shown after the host's
let shownKey = null;
let progressParts = null;
let focusBefore = null;
let returnTo = null; // where the focus goes back to when what an action opens closes

// A menu pick closes its menu before the host opens anything: the menu's title is where the focus returns.
export function returnFocusTo(control) {
  returnTo = control;
}

export function showNotice(caption, text, isError = false, content = null) {
  notices.push({ caption, text, isError, content });
  renderModal();
}

export function renderModal() {
  const layer = $('#modal-layer');
  const ws = view.workspace;
  const box = ws?.messageBox;
  const dialog = ws?.dialog;
  const progress = ws?.running ? ws.progressWindow : null;
  const wanted = box
    ? `box|${box.caption}|${box.text}`
    : dialog
      ? `dialog|${dialog.form}`
      : ws?.running
        ? 'progress'
        : notices.length
          ? 'notice'
          : '';
  if (wanted === 'progress' && shownKey === 'progress') return updateProgress(progress);
  if (wanted.startsWith('dialog') && shownKey === wanted) return updateDialog(dialog);
  if (wanted === shownKey && wanted !== 'notice') return;
  if (!shownKey && wanted) {
    focusBefore = returnTo || document.activeElement;
    returnTo = null;
  }
  shownKey = wanted;
  progressParts = null;
  if (!wanted.startsWith('dialog') && !box) forgetDialog();
  layer.replaceChildren();
  layer.hidden = !wanted;
  for (const behind of document.querySelectorAll('#menubar, main')) behind.inert = Boolean(wanted);
  if (!wanted) {
    if (focusBefore?.isConnected) focusBefore.focus();
    focusBefore = null;
    return;
  }
  if (box) {
    // A message box over a dialog keeps the dialog visible beneath it.
    if (dialog) layer.append(dialogWindow(dialog, true));
    layer.append(messageWindow(box.caption, box.text, false, () => answerBox(), null, false));
  } else if (dialog) {
    layer.append(dialogWindow(dialog, false));
  } else if (ws?.running) {
    layer.append(progressWindow(progress));
  } else {
    const notice = notices[0];
    const done = () => {
      notices.shift();
      shownKey = notices.length ? null : shownKey;
      if (!notices.length) shownKey = 'notice-done';
      renderModal();
    };
    layer.append(messageWindow(notice.caption, notice.text, notice.isError, done, notice.content, true));
  }
}

// Tab and Shift-Tab go round the top window's controls in their order, never to the page behind.
document.addEventListener('keydown', (e) => {
  const layer = $('#modal-layer');
  if (e.key !== 'Tab' || layer.hidden) return;
  const top = [...layer.querySelectorAll('.window')].pop();
  if (!top) return;
  const order = [...top.querySelectorAll('input, textarea, button, select')]
    .filter((c) => !c.disabled && !c.inert && !c.closest('[inert]') && c.tabIndex >= 0)
    .sort((a, b) => (Number(a.dataset.order ?? 0) || 0) - (Number(b.dataset.order ?? 0) || 0));
  if (!order.length) return;
  e.preventDefault();
  const at = order.indexOf(document.activeElement);
  const next = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + order.length) % order.length;
  order[next].focus();
});

export function windowFrame(caption, onClose, className = '') {
  const title = element('div', { class: 'window-title' }, element('span', { id: 'window-caption' }, caption));
  if (onClose) {
    // The frame's close command; a mouse affordance outside the form's own tab order.
    title.append(
      element('button', { textContent: '×', title: 'Close', 'aria-label': 'Close', tabIndex: -1, onclick: onClose }),
    );
  }
  const body = element('div', { class: 'window-body' });
  const frame = element(
    'div',
    { class: `window ${className}`, role: 'dialog', 'aria-modal': 'true', 'aria-label': caption },
    title,
    body,
  );
  return { frame, body };
}

function messageWindow(caption, text, isError, onOk, content, escapeCloses) {
  const { frame, body } = windowFrame(caption, null, isError ? 'error-window message-box' : 'message-box');
  const message = element('div', { class: 'message-text' });
  if (content) message.append(content);
  else message.textContent = text;
  const ok = element('button', { type: 'button', textContent: 'OK', onclick: onOk });
  body.append(message, element('div', { class: 'window-buttons' }, ok));
  // Enter presses the focused button, as it does anywhere; Escape closes only the page's own notices.
  if (escapeCloses)
    frame.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onOk();
      }
    });
  queueMicrotask(() => ok.focus());
  return frame;
}

async function answerBox() {
  await workspaceCall(() => api('/api/messagebox', { button: 'OK' }));
}

function progressWindow(progress) {
  const { frame, body } = windowFrame(progress?.title || 'Pelmorix', null, 'progress-window');
  const message = element('div', { class: 'progress-message', role: 'status' });
  const bar = element(
    'div',
    { class: 'progress-bar', role: 'progressbar', 'aria-label': 'Progress', 'aria-valuemin': 0, 'aria-valuemax': 100 },
    element('div'),
  );
  const cancel = element('button', { type: 'button', textContent: 'Cancel', id: 'progress-cancel' });
  cancel.addEventListener('click', async () => {
    cancel.disabled = true;
    cancel.textContent = 'Cancelling…';
    const answer = await attempt(() => api('/api/cancel', {}));
    // Too late: the run had ended on its own, and its result stands.
    if (answer && !answer.cancelled) view.cancelTooLate = true;
  });
  body.append(message, bar, element('div', { class: 'window-buttons' }, cancel));
  progressParts = { message, bar, title: frame.querySelector('#window-caption') };
  updateProgress(progress);
  queueMicrotask(() => cancel.focus());
  return frame;
}

function updateProgress(progress) {
  if (!progressParts) return;
  const percent = Math.max(0, Math.min(100, progress?.percent || 0));
  progressParts.message.textContent = progress ? `${progress.message} – ${Math.round(percent)}%` : 'Starting…';
  if (progress?.title) progressParts.title.textContent = progress.title;
  progressParts.bar.firstChild.style.width = `${percent}%`;
  progressParts.bar.setAttribute('aria-valuenow', Math.round(percent));
}
