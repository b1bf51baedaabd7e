// The XIC bar: the traces of typed masses in the open file, or in the files Ctrl-clicked in the file list,
// extracted by the host and shown in a pane of their own. The host reads the masses and the tolerance, so the
// page shows its words for a value it refuses.
import { api, workspaceCall } from './api.js';
import { view } from './state.js';
import { $, baseName } from './format.js';
import { activeIndex } from './panes.js';
import { setStatus } from './status.js';

const notes = {
  ppm: 'ppm window: centre ± centre × ppm / 10^6',
  amu: 'amu window: centre ± tolerance',
};

// The files the XIC is asked of: those chosen in the list, else the active pane's, else the open one.
export function xicFiles() {
  if (view.xicFiles.size) return [...view.xicFiles];
  const live = view.workspace?.live.panes[activeIndex()];
  const file = live?.source?.file || view.currentFile;
  return file ? [file] : [];
}

export function showXicFiles() {
  const files = xicFiles();
  const chosen = view.xicFiles.size > 0;
  $('#xic-files').textContent = !files.length
    ? 'no file open'
    : files.length === 1
      ? `in ${baseName(files[0])}`
      : `in ${files.length} files`;
  $('#xic-files').title = chosen
    ? `${files.map(baseName).join(', ')} (Ctrl-click files in the list to change)`
    : 'Ctrl-click files in the list to extract from several';
}

function showProblem(text) {
  $('#xic-error').textContent = text;
  $('#xic-masses').toggleAttribute('aria-invalid', Boolean(text));
}

async function extract(e) {
  e.preventDefault();
  const files = xicFiles();
  if (!files.length) return showProblem('open a file first, or Ctrl-click files in the list');
  const request = {
    chromatogram: $('#xic-kind').value,
    masses: $('#xic-masses').value,
    tolerance: $('#xic-tolerance').value.trim().replace(',', '.'),
    unit: $('#xic-unit').value,
    aggregation: $('#xic-aggregation').value,
    msLevel: Number($('#xic-level').value),
    polarity: $('#xic-polarity').value,
    files,
  };
  showProblem('');
  setStatus(`Extracting ${files.length === 1 ? baseName(files[0]) : `${files.length} files`}…`);
  $('#xic-bar').setAttribute('aria-busy', 'true');
  const started = performance.now();
  let refusal = null;
  const answer = await workspaceCall(() =>
    api('/api/xic', request).catch((error) => {
      refusal = error;
      return null;
    }),
  );
  $('#xic-bar').removeAttribute('aria-busy');
  if (!answer) {
    setStatus('');
    return showProblem(refusal ? refusal.message : 'the host did not answer');
  }
  const failed = answer.xic.files.filter((f) => f.error);
  showProblem(failed.map((f) => `${baseName(f.file)}: ${f.error}`).join('\n'));
  const drawn = answer.xic.files.length - failed.length;
  const kind = request.chromatogram.toUpperCase();
  setStatus(`${kind} of ${drawn} file${drawn === 1 ? '' : 's'} in ${Math.round(performance.now() - started)} ms`);
  document.querySelector(`.pane[data-pane="${answer.xic.pane}"]`)?.scrollIntoView({ block: 'nearest' });
}

function showNote() {
  $('#xic-note').textContent = notes[$('#xic-unit').value];
}

// The TIC and the BPC take whole scans: the masses, their window and the aggregation do not apply.
function showKind() {
  const whole = $('#xic-kind').value !== 'xic';
  for (const id of ['#xic-masses', '#xic-tolerance', '#xic-unit', '#xic-aggregation']) $(id).disabled = whole;
  $('#xic-note').hidden = whole;
}

// A peak clicked in the spectrum: its mass joins the masses asked for, and the XIC is shown at once.
function addPeak(e) {
  const box = $('#xic-masses');
  const mass = String(Number(e.detail.mz.toFixed(4)));
  const masses = box.value
    .split(',')
    .map((m) => m.trim())
    .filter(Boolean);
  if (!masses.includes(mass)) masses.push(mass);
  box.value = masses.join(', ');
  $('#xic-kind').value = 'xic';
  showKind();
  $('#xic-bar').requestSubmit();
}

export function wireXic() {
  document.addEventListener('peakpicked', addPeak);
  $('#xic-bar').addEventListener('submit', extract);
  $('#xic-unit').addEventListener('change', showNote);
  $('#xic-kind').addEventListener('change', showKind);
  showNote();
  showKind();
  showXicFiles();
}
