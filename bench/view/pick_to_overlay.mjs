// The viewer's speed in a real browser: from the Script menu pick to the overlay pane drawn, against
// `halvorin run` doing the same work; and from a click on a file to its TIC drawn.
//
//   node bench/view/pick_to_overlay.mjs BUILD/bin/halvorin [SHARED_DATA] [LARGE_FILE]
//
// Medians of 5. Uses chromium from PATH and playwright-core from the project's npm packages.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename, dirname } from 'node:path';
import { launchChromium, median, poster, startViewer, timedPick } from './common.mjs';

const [halvorin, shared = '/work/shared/data', large] = process.argv.slice(2);
const repeat = 5;
const cases = [
  ['171103_PMA_TK_QC_04-4to5min.mzML', 4.3, 4.45],
  ['GNPSExport_mzml1.mzML', 0, 1000],
  ['DOM_b.mzXML', 0, 1000],
  ['orbitrap_300-600mz.mzML', 0, 1000],
];
const home = mkdtempSync(join(tmpdir(), 'view-bench-'));
const env = { ...process.env, PELMORIX_STORE: join(home, 'store.ini'), HOME: home };

function runTimes(file, start, end) {
  const times = [];
  for (let i = 0; i < repeat; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(
      halvorin,
      ['run', file, '--select', `${start}:${end}`, '--out', join(home, 'out'), '--format', 'json', '--quiet'],
      { env },
    );
    if (r.status !== 0) throw new Error(`halvorin run failed: ${r.stderr}`);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

spawnSync(halvorin, ['register'], { env });
const browser = await launchChromium();

const rows = [];
const viewer = await startViewer(halvorin, large ? [shared, large] : [shared], env);
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
await page.goto(viewer.url);
const api = poster(page);

for (const [name, start, end] of cases) {
  const file = join(shared, name);
  await page.locator('#file-list li', { hasText: name }).first().click();
  await page.locator('#panes .pane .u-over').first().waitFor();
  await page.fill('#from-0', String(start));
  await page.fill('#to-0', String(end));
  await page.press('#to-0', 'Enter');
  await page.waitForFunction((s) => document.querySelector('#from-0')?.value === s, String(start));
  const picks = [];
  for (let i = 0; i < repeat; i++) {
    picks.push(await timedPick(page, 2));
    await api('/api/closepane', { pane: 1 });
    await api('/api/activate', { pane: 0 });
    await page.waitForFunction(() => document.querySelectorAll('#panes .pane canvas').length === 1);
  }
  await api('/api/closepane', { pane: 0 });
  await page.waitForFunction(() => document.querySelectorAll('#panes .pane').length === 0);
  const run = runTimes(file, start, end);
  const pick = median(picks);
  rows.push(
    `| ${name} | ${start}–${end} | ${pick.toFixed(0)} | ${run.toFixed(0)} | ${(pick / run).toFixed(2)} | ${(1.2 * run + 100).toFixed(0)} |`,
  );
}

console.log(
  '| file | range (min) | viewer: pick to overlay drawn (ms) | halvorin run (ms) | ratio | goal: 1.2 × run + 100 (ms) |',
);
console.log('|---|---|---|---|---|---|');
for (const row of rows) console.log(row);

if (large) {
  // Each open after the first finds the file's index and TIC kept; the first is what a user waits for.
  const opens = [];
  for (let i = 0; i < repeat; i++) {
    const t0 = await page.evaluate(() => performance.now());
    await page
      .locator('#file-list li', { hasText: basename(large) })
      .first()
      .click();
    await page.locator('#panes .pane .u-over').first().waitFor({ timeout: 120000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    opens.push((await page.evaluate(() => performance.now())) - t0);
    await api('/api/closepane', { pane: 0 });
    await page.waitForFunction(() => document.querySelectorAll('#panes .pane').length === 0);
  }
  console.log(
    `\n${basename(large)} (${dirname(large)}): click to TIC drawn, first ${opens[0].toFixed(0)} ms, median of ${repeat} ${median(opens).toFixed(0)} ms`,
  );
}

// Zooming smoothness: the page's own plot code on a pane of 50 traces of 10,000 points (made up here, as no
// shared file has a selection that long), zoomed in and out by the wheel; the longest frame counts.
const frames = await page.evaluate(async () => {
  const traces = [];
  for (let t = 0; t < 50; t++) {
    const points = [];
    for (let i = 0; i < 10000; i++) points.push([i * 0.003, 1000 * (1 + Math.sin(i / (50 + t))) + t * 100]);
    traces.push({ title: `XIC ${t}`, mode: 0, points });
  }
  const pane = {
    active: false,
    axis: [0, 30],
    traces,
    labels: traces.map((_, t) => ({ trace: t + 1, text: `${t}`, x: 10, y: 1000, style: 0 })),
  };
  const area = document.createElement('div');
  area.className = 'pane-plot';
  document.querySelector('#panes').append(area);
  const { createPlot, traceArrays } = await import('/plots.js');
  const model = { pane, live: { selections: [] }, isSource: false, arrays: traces.map(traceArrays), hidden: new Set() };
  const plot = createPlot(area, model, {});
  await new Promise((r) => requestAnimationFrame(r));
  const times = [];
  let last = performance.now();
  // The page's wheel step: 0.8 in, 1.25 out, around the middle.
  for (let i = 0; i < 40; i++) {
    const { min, max } = plot.scales.x;
    const factor = i < 20 ? 0.8 : 1.25;
    const x = (min + max) / 2;
    plot.setScale('x', { min: x - (x - min) * factor, max: x + (max - x) * factor });
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    times.push(now - last);
    last = now;
  }
  plot.destroy();
  area.remove();
  times.sort((a, b) => a - b);
  return {
    max: times[times.length - 1],
    median: times[Math.floor(times.length / 2)],
    p90: times[Math.floor(times.length * 0.9)],
    all: times.map(Math.round).join(' '),
  };
});
console.log(
  `\nZooming 50 traces × 10,000 points: frame median ${frames.median.toFixed(1)} ms, 90th percentile ${frames.p90.toFixed(1)} ms, longest ${frames.max.toFixed(1)} ms (${frames.all})`,
);

await browser.close();
viewer.child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
