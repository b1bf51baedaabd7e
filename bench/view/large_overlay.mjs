// The viewer at size: a whole-run selection on a large file (the 1 GB file of bench/README.md, 419 XICs).
// From the Script menu pick to the overlay drawn against `halvorin run` for the same work; a click on a pane,
// a legend toggle and a zoom step, each until the page has painted; the page's JavaScript heap with two such
// overlays open; the longest frame while zooming the overlay with the wheel.
//
//   node bench/view/large_overlay.mjs BUILD/bin/halvorin FILE [START:END]
//
// Medians of 5. Uses chromium from PATH and playwright-core from the project's npm packages.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { drawn as drawnPanes, launchChromium, median, poster, startViewer, timedPick } from './common.mjs';

const [halvorin, file, range = '1:89'] = process.argv.slice(2);
const [start, end] = range.split(':').map(Number);
const repeat = 5;
const home = mkdtempSync(join(tmpdir(), 'view-bench-large-'));
const env = { ...process.env, PELMORIX_STORE: join(home, 'store.ini'), HOME: home };
spawnSync(halvorin, ['register'], { env });

const runs = [];
for (let i = 0; i < repeat; i++) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(
    halvorin,
    ['run', file, '--select', range, '--out', join(home, 'out'), '--format', 'json', '--quiet'],
    { env },
  );
  if (r.status !== 0) throw new Error(`halvorin run failed: ${r.stderr}`);
  runs.push(Number(process.hrtime.bigint() - t0) / 1e6);
}

const { child, url } = await startViewer(halvorin, [file], env);
const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
const cdp = await page.context().newCDPSession(page);
await page.goto(url);
const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const api = poster(page);
const drawn = (n) => drawnPanes(page, n);

await page
  .locator('#file-list li', { hasText: basename(file) })
  .first()
  .click();
await drawn(1);
await page.fill('#from-0', String(start));
await page.fill('#to-0', String(end));
await page.press('#to-0', 'Enter');
await page.waitForFunction((s) => document.querySelector('#from-0')?.value === s, String(start));

// Menu pick to overlay drawn.
const picks = [];
for (let i = 0; i < repeat; i++) {
  picks.push(await timedPick(page, 2));
  if (i < repeat - 1) {
    await api('/api/closepane', { pane: 1 });
    await api('/api/activate', { pane: 0 });
    await page.waitForFunction(() => document.querySelectorAll('#panes .pane').length === 1);
  }
}

// Interactions, each from the event to the page painted after the host's answer.
async function timed(action, done) {
  const times = [];
  for (let i = 0; i < repeat; i++) {
    const t0 = await page.evaluate(() => performance.now());
    await action(i);
    await done(i);
    await painted();
    times.push((await page.evaluate(() => performance.now())) - t0);
  }
  return median(times);
}
const paneClick = await timed(
  (i) =>
    page
      .locator('#panes .pane')
      .nth((i + 1) % 2)
      .locator('.pane-head .pane-title')
      .click(),
  (i) =>
    page.waitForFunction(
      (at) => document.querySelectorAll('#panes .pane')[at].classList.contains('active'),
      (i + 1) % 2,
    ),
);
const legend = await timed(
  () => page.locator('#panes .pane').nth(1).locator('.u-legend .u-series').nth(3).click(),
  () => Promise.resolve(),
);
await page.locator('#panes .pane').nth(1).locator('.pane-head .pane-title').click();
await page.waitForFunction(() => document.querySelectorAll('#panes .pane')[1].classList.contains('active'));
const zoomStep = await timed(
  (i) => page.keyboard.press(i % 2 ? '-' : '+'),
  () => Promise.resolve(),
);

// The longest frame while zooming the overlay with the wheel, 40 steps in and out, timed in the page from one
// painted frame to the next.
const frames = await page.evaluate(async () => {
  const over = document.querySelectorAll('#panes .pane')[1].querySelector('.u-over');
  const box = over.getBoundingClientRect();
  const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true };
  over.dispatchEvent(new MouseEvent('mousemove', at));
  const times = [];
  let last = performance.now();
  for (let i = 0; i < 40; i++) {
    over.dispatchEvent(new WheelEvent('wheel', { ...at, deltaY: i < 20 ? -100 : 100, cancelable: true }));
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    times.push(now - last);
    last = now;
  }
  return times;
});

// The heap with two such overlays.
await page.locator('#panes .pane').first().locator('.pane-head .pane-title').click();
await page.waitForFunction(() => document.querySelectorAll('#panes .pane')[0].classList.contains('active'));
await page.click('.menu-title:text("Script")');
await page.click('#script-pelmorix');
await drawn(3);
await cdp.send('HeapProfiler.collectGarbage');
const heap = await cdp.send('Runtime.getHeapUsage');
// The traces' arrays live outside the JavaScript heap, in their buffers: counted once per buffer.
const buffers = await page.evaluate(async () => {
  const { plots } = await import('/panes.js');
  const seen = new Set();
  let bytes = 0;
  for (const plot of plots())
    for (const { xs } of plot?.model.arrays || [])
      if (!seen.has(xs.buffer)) {
        seen.add(xs.buffer);
        bytes += xs.buffer.byteLength;
      }
  return bytes;
});

const run = median(runs);
const pick = median(picks);
console.log(`${basename(file)}, selection ${range} min`);
console.log(
  `pick to overlay drawn: ${pick.toFixed(0)} ms (halvorin run ${run.toFixed(0)} ms; goal 1.2 × run + 150 = ${(1.2 * run + 150).toFixed(0)} ms)`,
);
console.log(
  `click on a pane: ${paneClick.toFixed(0)} ms, legend toggle: ${legend.toFixed(0)} ms, zoom step: ${zoomStep.toFixed(0)} ms (goal 100 ms each)`,
);
frames.sort((a, b) => a - b);
console.log(
  `wheel zoom frames: median ${median(frames).toFixed(1)} ms, longest ${frames[frames.length - 1].toFixed(1)} ms (goal: none over 50 ms)`,
);
console.log(
  `JavaScript heap with two overlays: ${(heap.usedSize / 1e6).toFixed(0)} MB, plus the traces' buffers ${(buffers / 1e6).toFixed(0)} MB (goal 150 MB)`,
);

await browser.close();
child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
