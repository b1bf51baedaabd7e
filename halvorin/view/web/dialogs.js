// The component's forms, laid out from their own description (twips scaled to pixels, tab order, state) and
// behaving as the forms do anywhere: Escape does nothing, no button is the default, Enter presses the focused
// button and does nothing in a text box. Every action reaches the host in the user's order, and a click
// carries the text typed before it.
import { api, inOrder, workspaceCall } from './api.js';
import { windowFrame } from './modal.js';
import { element } from './format.js';

const TWIPS_PER_PIXEL = 15; // 1440 twips an inch at 96 pixels an inch
const DIALOG_SCALE = 1.3; // larger than the original screen's forms, so that every caption fits on one line

let parts = null; // the open form's elements and the texts typed but not yet sent

export function forgetDialog() {
  parts = null;
}

function send(action) {
  return inOrder(() => workspaceCall(() => api('/api/dialog', action)));
}

// What was typed reaches the form before the click does, in the click's own request.
function clickButton(name) {
  const typed = Object.fromEntries([...(parts?.dirty || [])].map((n) => [n, textOf(n)]));
  parts?.dirty.clear();
  return send({ action: 'click', control: name, typed });
}

function textOf(name) {
  return parts.elements.get(name).value;
}

function flushText(name) {
  if (!parts?.dirty.has(name)) return;
  parts.dirty.delete(name);
  send({ action: 'type', control: name, value: textOf(name) });
}

function labelFor(dialog, name, c) {
  // The caption nearest to the left of (or above) a field names it for assistive technology.
  let best = null;
  let bestDistance = Infinity;
  for (const [, other] of Object.entries(dialog.controls)) {
    if (other.kind !== 'label') continue;
    const sameRow = Math.abs(other.top - c.top) < c.height && other.left < c.left;
    const above = other.top < c.top && Math.abs(other.left - c.left) < c.width;
    if (!sameRow && !above) continue;
    const distance = Math.abs(other.top - c.top) + Math.abs(other.left + other.width - c.left);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = other.text;
    }
  }
  return best || name;
}

export function dialogWindow(dialog, inert) {
  const scale = DIALOG_SCALE / TWIPS_PER_PIXEL;
  const px = (twips) => `${Math.round(twips * scale)}px`;
  const { frame, body } = windowFrame(dialog.caption, inert ? null : () => send({ action: 'close' }), 'dialog-window');
  frame.dataset.form = dialog.form;
  const form = element('div', { class: 'form' });
  form.style.width = px(dialog.width);
  form.style.height = px(dialog.height);
  const controls = Object.entries(dialog.controls).sort((a, b) => a[1].tabIndex - b[1].tabIndex);
  const dirty = new Set();
  const elements = new Map();
  for (const [name, c] of controls) {
    let made;
    let focusable;
    switch (c.kind) {
      case 'label':
        made = element('div', { class: 'label', textContent: c.text });
        break;
      case 'textbox':
      case 'multilinetextbox':
        made = focusable = element(c.kind === 'textbox' ? 'input' : 'textarea', { value: c.text });
        if (c.kind === 'textbox') made.type = 'text';
        made.setAttribute('aria-label', labelFor(dialog, name, c));
        made.addEventListener('input', () => dirty.add(name));
        made.addEventListener('change', () => flushText(name));
        break;
      case 'checkbox': {
        focusable = element('input', { type: 'checkbox', checked: c.checked, name });
        focusable.addEventListener('change', () =>
          send({ action: focusable.checked ? 'tick' : 'untick', control: name }),
        );
        made = element('label', { class: 'check' }, focusable, c.text);
        break;
      }
      case 'combobox': {
        // Editable, as the form's combo box is: the list offers its items, and any typed text is sent.
        const list = element('datalist', { id: `list-${name}` }, ...c.items.map((item) => new Option(item, item)));
        focusable = element('input', { type: 'text', value: c.text, autocomplete: 'off' });
        focusable.setAttribute('list', list.id);
        focusable.setAttribute('aria-label', labelFor(dialog, name, c));
        focusable.addEventListener('input', () => dirty.add(name));
        focusable.addEventListener('change', () => flushText(name));
        made = element('div', { class: 'combo' }, focusable, list);
        elements.set(name, focusable);
        break;
      }
      case 'button':
        made = focusable = element('button', { type: 'button', textContent: c.text });
        made.addEventListener('click', () => clickButton(name));
        break;
      default:
        made = element('div');
    }
    made.dataset.control = name;
    if (focusable) {
      focusable.dataset.control = name;
      focusable.dataset.order = String(c.tabIndex);
      if (inert) focusable.tabIndex = -1;
    }
    made.style.left = px(c.left);
    made.style.top = px(c.top);
    made.style.width = px(c.width);
    made.style.height = px(c.height);
    if (inert) made.inert = true;
    if (!elements.has(name)) elements.set(name, focusable || made);
    form.append(made);
  }
  body.append(form);
  if (inert) return frame;
  parts = { elements, dirty };
  frame.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.preventDefault();
    // Enter in a text box does nothing; on a button the browser presses it.
    if (e.key === 'Enter' && e.target.tagName === 'INPUT') e.preventDefault();
  });
  queueMicrotask(() => {
    for (const area of form.querySelectorAll('textarea')) {
      area.scrollTop = 0;
      area.setSelectionRange(0, 0);
    }
    elements.get(dialog.focus)?.focus();
    for (const area of form.querySelectorAll('textarea')) area.scrollTop = 0;
  });
  return frame;
}

export function updateDialog(dialog) {
  if (!parts) return;
  for (const [name, c] of Object.entries(dialog.controls)) {
    const shown = parts.elements.get(name);
    if (!shown || parts.dirty.has(name) || shown === document.activeElement) continue;
    if (c.kind === 'textbox' || c.kind === 'multilinetextbox' || c.kind === 'combobox') shown.value = c.text;
    if (c.kind === 'checkbox') shown.checked = c.checked;
  }
}
