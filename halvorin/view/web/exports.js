// Saving: File → Export writes the workspace as `halvorin run` writes it (every pane, whichever is active),
// named after the file and the selection; "Save picture of this view" writes what is on screen.
import { download } from './api.js';
import { view } from './state.js';
import { $, element } from './format.js';
import { showNotice } from './modal.js';
import { plots } from './panes.js';

function save(blob, name) {
  const link = element('a', { href: URL.createObjectURL(blob), download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

export function confirmSaved(names) {
  const toast = $('#toast');
  toast.textContent = `Saved ${names.join(' and ')} to your downloads`;
  toast.hidden = false;
  clearTimeout(confirmSaved.timer);
  confirmSaved.timer = setTimeout(() => {
    toast.hidden = true;
  }, 6000);
}

export async function exportFormat(name) {
  const format = view.formats.find((f) => f.name === name);
  const files = format?.files || [format?.file].filter(Boolean);
  const saved = [];
  try {
    for (const file of files.length ? files : [null]) {
      const query = `format=${encodeURIComponent(name)}${file ? `&file=${encodeURIComponent(file)}` : ''}`;
      const answer = await download(`/api/export?${query}`);
      save(answer.blob, answer.name);
      saved.push(answer.name);
    }
  } catch (e) {
    showNotice('Export', e.message, true);
  }
  if (saved.length) confirmSaved(saved);
}

// The panes as drawn, one under another, with each pane's title and its shown traces' legend.
export async function savePicture() {
  const shown = plots().filter(Boolean);
  if (!shown.length) return showNotice('Save picture of this view', 'The workspace is empty: open a file first.', true);
  const ratio = devicePixelRatio || 1;
  const gap = 10 * ratio;
  const titleHeight = 22 * ratio;
  const legendLine = 16 * ratio;
  const parts = shown.map((plot) => {
    const pane = plot.root.closest('.pane');
    const legend = plot.series.slice(1).filter((s) => s.show);
    return {
      plot,
      title: pane.querySelector('.pane-title').textContent,
      legend,
      height: titleHeight + plot.ctx.canvas.height + legend.length * legendLine + gap,
    };
  });
  const width = Math.max(...parts.map((p) => p.plot.ctx.canvas.width));
  const canvas = element('canvas', { width, height: parts.reduce((sum, p) => sum + p.height, gap) });
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  let y = gap;
  for (const p of parts) {
    ctx.fillStyle = '#1d2530';
    ctx.font = `600 ${13 * ratio}px system-ui, sans-serif`;
    ctx.textBaseline = 'middle';
    ctx.fillText(p.title, 10 * ratio, y + titleHeight / 2);
    y += titleHeight;
    ctx.drawImage(p.plot.ctx.canvas, 0, y);
    y += p.plot.ctx.canvas.height;
    ctx.font = `${11 * ratio}px system-ui, sans-serif`;
    for (const s of p.legend) {
      ctx.fillStyle = typeof s.stroke === 'function' ? s.stroke(p.plot, 1) : s._stroke || s.stroke;
      ctx.fillRect(14 * ratio, y + legendLine / 2 - ratio, 18 * ratio, 2 * ratio);
      ctx.fillStyle = '#1d2530';
      ctx.fillText(s.label, 38 * ratio, y + legendLine / 2);
      y += legendLine;
    }
    y += gap;
  }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const name = `${view.exportStem || 'workspace'}.view.png`;
  save(blob, name);
  confirmSaved([name]);
}
