// The file list and the chosen file's samples, experiments and channels. The list works by mouse and by
// keyboard: arrows move, Enter opens, also from the filter.
import { api, attempt, workspaceCall } from './api.js';
import { view } from './state.js';
import { $, element, baseName, folderName } from './format.js';
import { activeIndex } from './panes.js';
import { showXicFiles } from './xic.js';
import { setStatus } from './status.js';

let highlighted = null; // the file the arrows are on

export async function loadFiles() {
  const data = await attempt(() => api('/api/files'));
  if (!data) return;
  view.files = data.files;
  renderFiles();
}

function visibleFiles() {
  const filter = $('#file-filter').value.toLowerCase();
  return view.files.filter((file) => !filter || file.toLowerCase().includes(filter));
}

function renderFiles() {
  const list = $('#file-list');
  list.replaceChildren();
  const files = visibleFiles();
  if (!files.includes(highlighted))
    highlighted = files.includes(view.currentFile) ? view.currentFile : (files[0] ?? null);
  files.forEach((file, i) => {
    const item = element(
      'li',
      { role: 'option', id: `file-${i}`, title: file, dataset: { file } },
      baseName(file),
      element('small', { textContent: folderName(file) }),
    );
    item.setAttribute('aria-selected', String(file === highlighted));
    if (file === view.currentFile) item.classList.add('current');
    if (view.xicFiles.has(file)) item.classList.add('xic-chosen');
    if (file === highlighted) {
      item.classList.add('highlighted');
      list.setAttribute('aria-activedescendant', item.id);
    }
    // Ctrl-click chooses the files the XIC bar extracts from, without opening them.
    item.addEventListener('click', (e) => {
      if (!(e.ctrlKey || e.metaKey)) return openFile(file);
      if (!view.xicFiles.delete(file)) view.xicFiles.add(file);
      renderFiles();
      showXicFiles();
    });
    list.append(item);
  });
  if (!files.length) {
    list.removeAttribute('aria-activedescendant');
    list.append(
      element('li', {
        class: 'none',
        role: 'option',
        'aria-disabled': 'true',
        textContent: view.files.length ? 'No file matches the filter' : 'No mzML or mzXML file was given',
      }),
    );
  }
}

function move(step) {
  const files = visibleFiles();
  if (!files.length) return;
  const at = files.indexOf(highlighted);
  highlighted = files[Math.max(0, Math.min(files.length - 1, at + step))];
  renderFiles();
  $('#file-list .highlighted')?.scrollIntoView({ block: 'nearest' });
}

function listKeys(e) {
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    move(e.key === 'ArrowDown' ? 1 : -1);
  } else if (e.key === 'Enter' && highlighted) {
    e.preventDefault();
    openFile(highlighted);
  }
}

export async function openFile(file, sample, experiment) {
  setStatus(`Opening ${baseName(file)}…`);
  const info = await attempt(() => api(`/api/fileinfo?file=${encodeURIComponent(file)}`));
  if (!info) return setStatus('');
  view.currentFile = file;
  highlighted = file;
  view.info = info;
  const chosenSample = sample ?? info.samples[0]?.number ?? 1;
  const sampleInfo = info.samples.find((s) => s.number === chosenSample) || info.samples[0];
  const chosenExperiment = experiment ?? sampleInfo?.defaultExperiment ?? 1;
  renderFileDetails(chosenSample, chosenExperiment);
  renderFiles();
  const started = performance.now();
  const answer = await workspaceCall(() =>
    api('/api/open', { file, sample: chosenSample, experiment: chosenExperiment }),
  );
  setStatus(answer ? `Opened ${baseName(file)} in ${Math.round(performance.now() - started)} ms` : '');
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
  experiments.replaceChildren(
    ...(sample?.experiments || []).map((e) => {
      const option = new Option(`${e.name}  (${e.scans} scans)`, e.number);
      option.title = e.description;
      return option;
    }),
  );
  experiments.value = experimentNumber;
  const channels = $('#channels');
  channels.replaceChildren();
  if (sample?.channels.length) {
    channels.append(element('div', { textContent: 'Analog channels:' }));
    for (const c of sample.channels)
      channels.append(element('div', { textContent: `ADC ${c.number}: ${c.name} (${c.points} points)` }));
  } else {
    channels.textContent = 'No analog channels.';
  }
  // What the reader repaired while reading the file (a rebuilt index, a skipped chromatogram).
  for (const note of info.notes || [])
    channels.append(element('div', { class: 'file-note', textContent: `Note: ${note}` }));
}

// Another sample or experiment replaces the file's source pane with one showing that choice.
async function chooseAgain(e) {
  const sample = Number($('#sample-chooser').value);
  const info = view.info.samples.find((s) => s.number === sample);
  const experiment =
    e.target === $('#sample-chooser') ? info.defaultExperiment : Number($('#experiment-chooser').value);
  const previous = activeIndex();
  const panes = view.workspace?.live.panes || [];
  await openFile(view.currentFile, sample, experiment);
  if (previous >= 0 && panes[previous]?.source?.file === view.currentFile && panes.length === 1) {
    await workspaceCall(() => api('/api/closepane', { pane: previous }));
  }
}

export function wireFiles() {
  $('#file-filter').addEventListener('input', renderFiles);
  $('#file-filter').addEventListener('keydown', listKeys);
  $('#file-list').addEventListener('keydown', listKeys);
  $('#sample-chooser').addEventListener('change', chooseAgain);
  $('#experiment-chooser').addEventListener('change', chooseAgain);
}
