// The menu bar and the page's keys. Menus open by click or by keyboard (Enter, Space or Down on a title),
// the arrows move inside, Escape closes and gives the focus back to the title. Over the panes, + and -
// zoom the active pane's time axis, Backspace undoes one zoom step and Home shows it whole.
import { api, workspaceCall } from './api.js';
import { view } from './state.js';
import { $, element } from './format.js';
import { exportFormat, savePicture } from './exports.js';
import { returnFocusTo, showNotice } from './modal.js';
import { activeIndex, resetZoom, zoomBack, zoomBy } from './panes.js';
import { saveSession } from './session.js';
import { stepSpectrum } from './spectrum.js';

export function closeMenus(focusTitle = false) {
  for (const menu of document.querySelectorAll('.menu.open')) {
    menu.classList.remove('open');
    const title = menu.querySelector('.menu-title');
    title.setAttribute('aria-expanded', 'false');
    if (focusTitle) title.focus();
  }
}

function openMenu(menu, focusFirst) {
  closeMenus();
  menu.classList.add('open');
  menu.querySelector('.menu-title').setAttribute('aria-expanded', 'true');
  if (focusFirst) items(menu)[0]?.focus();
}

const items = (menu) => [...menu.querySelectorAll('.menu-items [role="menuitem"]')];

function wireMenu(menu) {
  const title = menu.querySelector('.menu-title');
  title.setAttribute('aria-expanded', 'false');
  title.addEventListener('click', (e) => {
    e.stopPropagation();
    if (menu.classList.contains('open')) closeMenus();
    else openMenu(menu, e.detail === 0); // a click from the keyboard focuses the first item
  });
  title.addEventListener('mouseenter', () => {
    if (document.querySelector('.menu.open') && !menu.classList.contains('open')) openMenu(menu, false);
  });
  title.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      openMenu(menu, true);
    }
  });
  menu.addEventListener('keydown', (e) => {
    const list = items(menu);
    const at = list.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      closeMenus(true);
    } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && at >= 0) {
      e.preventDefault();
      list[(at + (e.key === 'ArrowDown' ? 1 : -1) + list.length) % list.length].focus();
    } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      const menus = [...document.querySelectorAll('.menu')];
      const next = menus[(menus.indexOf(menu) + (e.key === 'ArrowRight' ? 1 : -1) + menus.length) % menus.length];
      e.preventDefault();
      openMenu(next, true);
    } else if (e.key === 'Tab') {
      closeMenus();
    }
  });
}

// The export items, one per format the host writes, from its table of formats.
export async function buildExportItems() {
  const answer = await api('/api/formats').catch(() => null);
  view.formats = answer?.formats || answer || [];
  const place = $('#export-items');
  place.replaceChildren(
    ...view.formats.map((format) =>
      element('button', {
        type: 'button',
        role: 'menuitem',
        textContent: `${format.label}…`,
        dataset: { export: format.name },
      }),
    ),
  );
  for (const item of place.querySelectorAll('[data-export]'))
    item.addEventListener('click', () => {
      closeMenus();
      exportFormat(item.dataset.export);
    });
}

async function pickScript(ctrl, shift) {
  await workspaceCall(() => api('/api/script', { name: 'Pelmorix', ctrl, shift }));
}

function showHelp() {
  const list = element('ul', { class: 'help-text' });
  for (const line of [
    'Click a file on the left to open its TIC, or move to it with the arrows and press Enter (also in the filter).',
    'Drag across a source pane to select a time region, or type it into From (min) and To (min).',
    'Wheel over a plot, or + and −, to zoom the time axis; Shift-drag zooms to a range; Backspace goes back one step; Home or a double-click shows it whole.',
    'Hover to read each trace’s value at that time; click a legend entry to hide or show its trace and its labels.',
    'Click a point of the TIC to see that scan’s mass spectrum, with the base peak of the mass window marked; Left and Right step to the scan before or after.',
    'The XIC bar shows your own masses (327.6, 360.15, or C8H10N4O2 [M+H]+) in the open file, or in the files Ctrl-clicked in the list, within ± ppm or amu; a peak clicked in the spectrum adds its mass. Its first chooser offers the TIC and the BPC instead.',
    'An XIC pane draws its intensity axis linear, log or normalised to each trace’s maximum, and stacks its files in lanes when asked.',
    'Click a pane to make it active (outlined, and named in the status bar): the script runs on the active pane’s selection.',
    'Script → Pelmorix runs the component; hold Ctrl for its preferences, Shift for its description.',
    'File → Export writes the workspace as `halvorin run` writes it; Save picture of this view keeps your zoom and hidden traces.',
  ])
    list.append(element('li', { textContent: line }));
  showNotice('Using the viewer', '', false, list);
}

// A focused check box takes no typing: the page's keys still reach the panes.
function typing(target) {
  return target.closest('input:not([type="checkbox"]), textarea, select, [contenteditable]');
}

export function wireMenus() {
  document.querySelectorAll('.menu').forEach(wireMenu);
  document.addEventListener('click', () => closeMenus());
  // The menu pick carries the modifier keys held at that moment, as the host dispatches it.
  $('#script-pelmorix').addEventListener('click', (e) => {
    const title = e.target.closest('.menu').querySelector('.menu-title');
    returnFocusTo(title);
    closeMenus();
    title.focus();
    pickScript(e.ctrlKey, e.shiftKey);
  });
  $('[data-action="open"]').addEventListener('click', () => {
    closeMenus();
    $('#file-filter').focus();
  });
  $('[data-action="picture"]').addEventListener('click', () => {
    closeMenus();
    savePicture();
  });
  $('[data-action="session"]').addEventListener('click', () => {
    closeMenus();
    saveSession();
  });
  $('[data-action="help"]').addEventListener('click', () => {
    closeMenus();
    showHelp();
  });
  $('[data-action="about"]').addEventListener('click', () => {
    closeMenus();
    showNotice(
      'About Halvorin',
      'Halvorin, a small LC-MS host for the Pelmorix processing component.\nThis page is served by `halvorin view` on this computer.',
    );
  });
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || typing(e.target) || !$('#modal-layer').hidden)
      return;
    if (e.target.closest('.menu')) return;
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && stepSpectrum(e.key === 'ArrowLeft' ? -1 : 1)) {
      e.preventDefault();
      return;
    }
    const at = activeIndex();
    if (at < 0) return;
    const actions = {
      '+': () => zoomBy(at, 0.8),
      '=': () => zoomBy(at, 0.8),
      '-': () => zoomBy(at, 1.25),
      Backspace: () => zoomBack(at),
      Home: () => resetZoom(at),
    };
    if (actions[e.key]) {
      e.preventDefault();
      actions[e.key]();
    }
  });
}
