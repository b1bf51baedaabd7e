// The viewer's page in a real browser: Debian's chromium, headless, driven by playwright-core.
// Run as `node tests/view/browser.test.mjs` with HALVORIN_BIN set to the built program; exits 77 (skipped)
// when no chromium is on PATH.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter, dirname } from 'node:path';

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(delimiter))
    for (const name of names) {
      const candidate = join(folder, name);
      if (folder && existsSync(candidate)) return candidate;
    }
  return null;
}

const chromiumPath = findOnPath(['chromium', 'chromium-browser']);
if (!chromiumPath) {
  console.log("SKIPPED: no chromium on PATH; install Debian's chromium package to run the browser tests");
  process.exit(77);
}
const { chromium } = await import('playwright-core');

const halvorin = process.env.HALVORIN_BIN;
const shared = process.env.PELMORIX_SHARED_DATA;
const shots = process.env.VIEW_SCREENSHOTS || mkdtempSync(join(tmpdir(), 'view-shots-'));
mkdirSync(shots, { recursive: true });
const realFile = shared && join(shared, '171103_PMA_TK_QC_04-4to5min.mzML');
const haveShared = realFile && existsSync(realFile);

// A run long enough to cancel by hand: the demo run's first spectrum repeated `count` times over an hour (every
// real file here runs in well under 0.1 s). Written as a plain mzML beside the demo file it is made from.
function longRunFile(count) {
  const dir = mkdtempSync(join(tmpdir(), 'view-long-'));
  const made = spawnSync(halvorin, ['demo', '--quiet', '--out', dir], {
    env: { ...process.env, PELMORIX_STORE: join(dir, 'store.ini') },
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
  const text = readFileSync(join(dir, 'demo.mzML'), 'utf8');
  const head = text.slice(text.indexOf('<mzML'), text.indexOf('<spectrumList'));
  const start = text.indexOf('<spectrum ');
  const block = text.slice(start, text.indexOf('</spectrum>', start) + '</spectrum>'.length);
  const parts = [
    '<?xml version="1.0" encoding="utf-8"?>',
    head,
    `<spectrumList count="${count}" defaultDataProcessingRef="DP1">`,
  ];
  for (let i = 0; i < count; ++i)
    parts.push(
      block
        .replace('index="0" id="scan=1"', `index="${i}" id="scan=${i + 1}"`)
        .replace(
          /name="scan start time" value="[^"]*"/,
          `name="scan start time" value="${((i * 60) / count).toFixed(6)}"`,
        ),
    );
  parts.push('</spectrumList>', '</run>', '</mzML>', '');
  const file = join(dir, 'long-run.mzML');
  writeFileSync(file, parts.join('\n'));
  return file;
}

// One viewer per test: its own store and a fresh browser profile.
async function startViewer(paths) {
  const home = mkdtempSync(join(tmpdir(), 'view-browser-'));
  const child = spawn(halvorin, ['view', '--no-browser', ...paths], {
    env: { ...process.env, PELMORIX_STORE: join(home, 'store.ini'), HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => {
    err += d;
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^Halvorin viewer at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`the viewer ended (${code}): ${err}`)));
  });
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const profile = join(home, 'profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args,
    viewport: { width: 1400, height: 900 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  return {
    page,
    url,
    problems,
    async stop() {
      await context.close();
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      const code = await ended;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
    async workspace() {
      return page.evaluate(async () => {
        const token = document.querySelector('meta[name="halvorin-token"]').content;
        const r = await fetch('/api/workspace', { headers: { 'X-Halvorin-Token': token } });
        return r.json();
      });
    },
  };
}

// Runs `body` with a viewer on `paths`; the page must raise no error, and the viewer must end cleanly.
async function withViewer(paths, body) {
  const v = await startViewer(paths);
  try {
    await body(v);
    assert.deepEqual(v.problems, []);
  } finally {
    assert.equal(await v.stop(), 0);
  }
}

async function openAndDrag(page, name, fromFraction, toFraction) {
  await page.locator('#file-list li', { hasText: name }).click();
  const over = page.locator('.pane .u-over').first();
  await over.waitFor();
  const box = await over.boundingBox();
  await page.mouse.move(box.x + box.width * fromFraction, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * toFraction, box.y + box.height / 2, { steps: 8 });
  await page.mouse.up();
  // The host's selection comes back into the From/To boxes.
  await page.waitForFunction(() => document.querySelector('#from-0')?.value !== '');
}

// A plot that drew something: enough non-white pixels on its canvas.
async function inkOf(page, selector) {
  return page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    const ctx = canvas.getContext('2d');
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let ink = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 3] > 0 && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) ink++;
    return ink;
  }, selector);
}

async function screenshot(page, name) {
  const path = join(shots, name);
  await page.screenshot({ path });
  assert.ok(statSync(path).size > 20000, `${name} looks blank`);
  return path;
}

test(
  'open, drag a region, Script → Pelmorix: the overlay pane shows its traces and labels',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([shared], async (v) => {
      const { page } = v;
      await openAndDrag(page, '171103_PMA_TK_QC_04-4to5min.mzML', 0.3, 0.45);
      const from = Number(await page.inputValue('#from-0')),
        to = Number(await page.inputValue('#to-0'));
      assert.ok(from > 4.2 && from < to && to < 4.6, `selection ${from}–${to}`);
      // The boxes take an exact range too.
      await page.fill('#from-0', '4.3');
      await page.fill('#to-0', '4.45');
      await page.press('#to-0', 'Enter');
      await page.waitForFunction(() => document.querySelector('#from-0')?.value === '4.3');
      await page.click('.menu-title:text("Script")');
      await page.click('#script-pelmorix');
      await page.locator('#panes .pane').nth(1).waitFor({ timeout: 30000 });
      await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
      const ws = await v.workspace();
      assert.equal(ws.error, null);
      assert.deepEqual(ws.selections, [[4.3, 4.45]]);
      const overlay = ws.panes[1];
      assert.ok(overlay.traces.length >= 2 && overlay.labels.length >= 1, 'traces and labels');
      const legend = await page.locator('#panes .pane').nth(1).locator('.u-legend .u-series').allTextContents();
      assert.ok(
        legend.some((t) => t.includes('XIC ')),
        'the legend names the XIC traces',
      );
      assert.ok((await inkOf(page, '#panes .pane:nth-child(2) canvas')) > 2000, 'the overlay is drawn');
      // Clicking a point of the TIC shows that scan's spectrum with its base peak.
      const over = page.locator('#panes .pane').first().locator('.u-over');
      const box = await over.boundingBox();
      await page.mouse.click(box.x + box.width * 0.5, box.y + box.height / 2);
      await page.locator('#spectrum-pane:not([hidden])').waitFor();
      assert.match(await page.textContent('#spectrum-title'), /Spectrum at .* base peak/);
      await page.locator('#panes .pane').first().scrollIntoViewIfNeeded();
      await screenshot(page, 'viewer-run.png');
    });
  },
);

test(
  'Script → Pelmorix with Control held shows the preferences dialog; OK saves and runs',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([realFile], async (v) => {
      const { page } = v;
      await openAndDrag(page, '171103_PMA_TK_QC_04-4to5min.mzML', 0.3, 0.45);
      await page.click('.menu-title:text("Script")');
      await page.click('#script-pelmorix', { modifiers: ['Control'] });
      const dialog = page.locator('.dialog-window[data-form="ScriptPreferences"]');
      await dialog.waitFor();
      // The run lives in the viewer: a reloaded page shows the same dialog of the same run.
      await page.reload();
      await dialog.waitFor();
      // As the form: no button is the default, and the first focus is the form's.
      assert.equal(await dialog.locator('button.default').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.control), 'SaveBtn');
      // Escape does nothing; Enter in a text box does nothing.
      await page.keyboard.press('Escape');
      const tolerance = dialog.locator('[data-control="massTol"]');
      await tolerance.press('Enter');
      assert.equal(await dialog.count(), 1, 'Escape and Enter in a text box leave the dialog open');
      // Tab and Shift-Tab go round the form's controls and never leave the dialog.
      const seen = [];
      for (let i = 0; i < 12; ++i) {
        await page.keyboard.press('Tab');
        seen.push(
          await page.evaluate(() =>
            document.activeElement?.closest('.dialog-window') ? document.activeElement.dataset.control : 'outside',
          ),
        );
      }
      assert.ok(!seen.includes('outside'), `Tab left the dialog: ${seen}`);
      await page.focus('[data-control="SaveBtn"]');
      await page.keyboard.press('Shift+Tab');
      assert.ok(
        await page.evaluate(() => Boolean(document.activeElement?.closest('.dialog-window'))),
        'Shift-Tab stays inside',
      );
      // The channel box is an editable combo box: a typed 14 reaches the component, which accepts it.
      const channel = dialog.locator('input[data-control="ADCCmb"]');
      await channel.fill('14');
      // The component's own validation: a bad number shows its message box and keeps the dialog.
      await tolerance.fill('wide');
      await dialog.locator('button', { hasText: 'OK' }).click();
      const box = page.locator('.message-box');
      await box.waitFor();
      await screenshot(page, 'viewer-validation.png');
      await box.locator('button', { hasText: 'OK' }).click();
      await box.waitFor({ state: 'detached' });
      await dialog.waitFor();
      await screenshot(page, 'viewer-preferences.png');
      // Typed, then OK clicked at once: the typed value is the one saved.
      await tolerance.fill('0.8');
      await dialog.locator('button', { hasText: 'OK' }).click();
      await page.locator('#panes .pane').nth(1).waitFor({ timeout: 30000 });
      const ws = await v.workspace();
      assert.equal(ws.error, null);
      assert.match(ws.panes[1].traces[0].title, /^XIC /);
      const [a, b] = ws.panes[1].traces[0].title
        .match(/XIC ([\d.]+) to ([\d.]+) amu/)
        .slice(1)
        .map(Number);
      assert.ok(Math.abs(b - a - 0.8) < 1e-6, `the saved tolerance is the run's: ${a}–${b}`);
      // The preferences as saved show again at the next pick: the channel typed is kept.
      await page.click('.menu-title:text("Script")');
      await page.click('#script-pelmorix', { modifiers: ['Control'] });
      await dialog.waitFor();
      assert.equal(await dialog.locator('input[data-control="ADCCmb"]').inputValue(), '14');
      assert.equal(await dialog.locator('[data-control="massTol"]').inputValue(), '0.8');
      await dialog.locator('button', { hasText: 'Cancel' }).click();
      await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
    });
  },
);

test(
  'Shift shows the description opened at its first line; Escape leaves it; its button leads to the preferences',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([realFile], async (v) => {
      const { page } = v;
      await openAndDrag(page, '171103_PMA_TK_QC_04-4to5min.mzML', 0.3, 0.45);
      await pickScript(page, ['Shift']);
      const description = page.locator('.dialog-window[data-form="ScriptDescription"]');
      await description.waitFor();
      const text = description.locator('textarea');
      assert.equal(await text.evaluate((t) => t.scrollTop), 0);
      assert.equal(await text.evaluate((t) => t.selectionStart), 0, 'the caret at the start');
      assert.ok(await text.getAttribute('aria-label'), 'the text box has a name');
      await page.keyboard.press('Escape');
      assert.equal(await description.count(), 1, 'Escape does nothing');
      await description.locator('button').first().click();
      const prefs = page.locator('.dialog-window[data-form="ScriptPreferences"]');
      await prefs.waitFor();
      await prefs.locator('button', { hasText: 'Cancel' }).click();
      await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
      assert.equal((await v.workspace()).endedQuietly, true);
    });
  },
);

test('Cancel in the progress window ends the run quietly', async () => {
  const longFile = longRunFile(15000);
  const v = await startViewer([longFile]);
  try {
    const { page } = v;
    await openAndDrag(page, 'long-run.mzML', 0.01, 0.99);
    await page.click('.menu-title:text("Script")');
    await page.click('#script-pelmorix');
    const cancel = page.locator('#progress-cancel');
    const cancelled = page.waitForResponse((r) => r.url().endsWith('/api/cancel'));
    await cancel.click({ force: true }); // at once: the run takes about a second
    await page
      .waitForFunction(() => document.querySelector('#modal-layer').hidden, null, { timeout: 30000 })
      .catch(async (e) => {
        await page.screenshot({ path: join(shots, 'viewer-cancel-failed.png') });
        throw e;
      });
    const answer = await cancelled;
    assert.equal(answer.status(), 200, await answer.text());
    assert.match(await page.textContent('#status'), /without a result/);
    const ws = await v.workspace();
    assert.equal(ws.error, null);
    assert.equal(ws.endedQuietly, true);
    assert.equal(ws.panes.length, 1, 'no overlay pane stays');
    assert.ok((await inkOf(page, '#panes .pane canvas')) > 1000, 'the TIC is still drawn');
    await screenshot(page, 'viewer-cancelled.png');
    assert.deepEqual(v.problems, []);
  } finally {
    assert.equal(await v.stop(), 0);
    rmSync(dirname(longFile), { recursive: true, force: true });
  }
});

async function pickScript(page, modifiers = []) {
  await page.click('.menu-title:text("Script")');
  await page.click('#script-pelmorix', { modifiers });
}

// A run of the component on the selection as it stands, to its end.
async function runToEnd(page, panes) {
  await pickScript(page);
  await page
    .locator('#panes .pane')
    .nth(panes - 1)
    .waitFor({ timeout: 30000 });
  await page.waitForFunction((n) => document.querySelectorAll('#panes .pane[data-drawn]').length === n, panes);
  await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
}

// Saves the files of the File menu's item and reads them back, in the order they came.
async function exportFilesByMenu(page, label, count) {
  await page.click('.menu-title:text("File")');
  const files = [];
  const collect = (download) => files.push(download);
  page.on('download', collect);
  try {
    await page.click(`#export-items button:text("${label}")`);
    for (let waited = 0; files.length < count && waited < 30000; waited += 50) await page.waitForTimeout(50);
    // The confirmation comes once the item's every file is saved.
    const last = files.at(-1)?.suggestedFilename();
    await page.waitForFunction(
      (name) => !document.querySelector('#toast').hidden && document.querySelector('#toast').textContent.includes(name),
      last,
    );
    assert.equal(files.length, count, `${label}: ${files.map((f) => f.suggestedFilename()).join(', ')}`);
  } finally {
    page.off('download', collect);
  }
  return Promise.all(files.map(async (f) => ({ name: f.suggestedFilename(), bytes: readFileSync(await f.path()) })));
}

// Saves the one file of the File menu's item and reads it back.
async function exportByMenu(page, label) {
  return (await exportFilesByMenu(page, label, 1))[0];
}

// Pixels near each colour (within 40 per channel) in a canvas or an image given as a data URL.
async function colourCounts(page, source, colours) {
  return page.evaluate(
    async ({ source, colours }) => {
      let canvas;
      if (source.startsWith('data:')) {
        const image = new Image();
        image.src = source;
        await image.decode();
        canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        canvas.getContext('2d').drawImage(image, 0, 0);
      } else {
        canvas = document.querySelector(source);
      }
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const rgb = colours.map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
      const counts = rgb.map(() => 0);
      for (let i = 0; i < data.length; i += 4)
        rgb.forEach((c, k) => {
          if (Math.abs(data[i] - c[0]) < 40 && Math.abs(data[i + 1] - c[1]) < 40 && Math.abs(data[i + 2] - c[2]) < 40)
            counts[k]++;
        });
      return counts;
    },
    { source, colours },
  );
}

test(
  'a second run names the active pane; the TIC clicked, it runs; exports hold every pane, named by file and selection',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([realFile], async (v) => {
      const { page } = v;
      await openAndDrag(page, '171103_PMA_TK_QC_04-4to5min.mzML', 0.3, 0.45);
      await runToEnd(page, 2);
      assert.match(await page.textContent('#active-pane'), /overlay 1/);
      assert.equal(await page.locator('#panes .pane.active').getAttribute('data-pane'), '1');
      // Again: the overlay is active and has no selection. The component's words, then the host's hint.
      await pickScript(page);
      const notice = page.locator('.message-box.error-window');
      await notice.waitFor();
      await screenshot(page, 'viewer-hint.png');
      const text = await notice.locator('.message-text').textContent();
      assert.ok(
        text.startsWith('error 88: Please make a selection in the chromatogram and start the script again.'),
        text,
      );
      assert.match(text, /The active pane is overlay 1, which has no selection: click the TIC pane/);
      await notice.locator('button', { hasText: 'OK' }).click();
      await page.locator('#panes .pane').first().locator('.pane-head').click();
      await page.waitForFunction(() =>
        document.querySelector('#panes .pane[data-pane="0"]').classList.contains('active'),
      );
      assert.match(await page.textContent('#active-pane'), /the TIC of 171103_PMA_TK_QC_04-4to5min\.mzML/);

      // Exports with the TIC active: the tables are the overlay's, as `halvorin run` writes them.
      const [traces, peaks] = await exportFilesByMenu(page, 'overlay traces and peaks as CSV', 2);
      assert.match(traces.name, /^171103_PMA_TK_QC_04-4to5min_4\.\d\d-4\.\d\d\.traces\.csv$/);
      const rows = traces.bytes.toString('utf8').trim().split('\n');
      assert.ok(rows.length > 10 && rows.some((r) => r.includes('XIC ')), rows.slice(0, 3).join('\n'));
      assert.match(await page.textContent('#toast'), /Saved .*traces\.csv and .*peaks\.csv/);
      assert.match(peaks.name, /^171103_PMA_TK_QC_04-4to5min_4\.\d\d-4\.\d\d\.peaks\.csv$/);
      const peakRows = peaks.bytes.toString('utf8').trim().split('\n');
      assert.ok(peakRows.length >= 2 && !peakRows.some((r) => r.includes('XIC ')), 'the peak table, with rows');
      const record = JSON.parse((await exportByMenu(page, "the run's record as JSON")).bytes.toString('utf8'));
      assert.equal(record.panes.length, 2);
      assert.ok(record.peaks.length >= 1, "the record holds the overlay's peaks");

      // The page and the PNG draw the traces in one palette: the first two XICs' colours are in both.
      const style = await page.evaluate(async () => (await import('/state.js')).view.style);
      const colours = style.palette.slice(0, 2);
      const png = await exportByMenu(page, 'workspace as PNG');
      assert.match(png.name, /^171103_PMA_TK_QC_04-4to5min_4\.\d\d-4\.\d\d\.png$/);
      const inPage = await colourCounts(page, '#panes .pane:nth-child(2) canvas', colours);
      const inPng = await colourCounts(page, `data:image/png;base64,${png.bytes.toString('base64')}`, colours);
      for (let k = 0; k < colours.length; ++k)
        assert.ok(
          inPage[k] > 50 && inPng[k] > 50,
          `${colours[k]}: ${inPage[k]} pixels on the page, ${inPng[k]} in the PNG`,
        );

      // A run after clicking the TIC pane goes through.
      await runToEnd(page, 3);
      const ws = await v.workspace();
      assert.equal(ws.error, null);
      assert.match(
        await page.textContent('#panes .pane:nth-child(3) .pane-title'),
        /Overlay 2: .*MS1 \+ · 4\.\d\d–4\.\d\d min · ±[\d.]+ amu/,
      );
    });
  },
);

test(
  'From/To refuse what is not a number; a hidden trace takes its label with it; the readout gives every trace a value',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([realFile], async (v) => {
      const { page } = v;
      await openAndDrag(page, '171103_PMA_TK_QC_04-4to5min.mzML', 0.3, 0.45);
      const before = (await v.workspace()).selections;
      for (const bad of ['4,2x', 'abc', '']) {
        await page.fill('#from-0', bad);
        await page.press('#from-0', 'Enter');
        await page.waitForFunction(() => document.querySelector('#from-0').getAttribute('aria-invalid') !== null);
        assert.match(await page.textContent('#panes .pane .range-note'), /is not a number of minutes/);
        assert.deepEqual((await v.workspace()).selections, before, `"${bad}" changed the selection`);
      }
      // A comma for the decimals is a number; the boxes then show the selection the host holds.
      await page.fill('#from-0', '4,3');
      await page.fill('#to-0', '4,45');
      await page.press('#to-0', 'Enter');
      await page.waitForFunction(
        () => document.querySelector('#from-0').value === '4.3' && document.querySelector('#to-0').value === '4.45',
      );
      assert.deepEqual((await v.workspace()).selections, [[4.3, 4.45]]);
      // Outside the data's time range: marked before any run.
      await page.fill('#from-0', '10');
      await page.fill('#to-0', '12');
      await page.press('#to-0', 'Enter');
      await page.waitForFunction(() =>
        /holds no scan; the file spans/.test(document.querySelector('#panes .pane .range-note').textContent),
      );

      await page.fill('#from-0', '4.3');
      await page.fill('#to-0', '4.45');
      await page.press('#to-0', 'Enter');
      await page.waitForFunction(() => document.querySelector('#from-0').value === '4.3');
      await runToEnd(page, 2);
      const overlay = page.locator('#panes .pane').nth(1);
      const labelsOf = () => overlay.locator('.uplot').getAttribute('data-labels');
      const all = (await labelsOf()).split('|');
      assert.ok(all.length >= 2, `labels: ${all}`);
      // The second trace's entry hidden: exactly its label goes, the others stay.
      await overlay.locator('.u-legend .u-series', { hasText: 'XIC ' }).nth(1).click();
      await page.waitForFunction(
        (n) =>
          (document.querySelectorAll('#panes .pane')[1].querySelector('.uplot').dataset.labels || '')
            .split('|')
            .filter(Boolean).length === n,
        all.length - 1,
      );
      const left = (await labelsOf()).split('|');
      assert.equal(left.length, all.length - 1);
      assert.ok(left.every((l) => all.includes(l)));
      // "Save picture of this view" keeps what is on screen: the hidden trace's colour is not in it.
      await page.click('.menu-title:text("File")');
      const saved = page.waitForEvent('download');
      await page.click('[data-action="picture"]');
      const picture = await saved;
      assert.match(picture.suggestedFilename(), /^171103_PMA_TK_QC_04-4to5min_4\.30-4\.45\.view\.png$/);
      const palette = (await page.evaluate(async () => (await import('/state.js')).view.style)).palette;
      const bytes = readFileSync(await picture.path()).toString('base64');
      const [first, second] = await colourCounts(page, `data:image/png;base64,${bytes}`, palette.slice(0, 2));
      assert.ok(first > 50 && second < 10, `shown trace ${first} pixels, hidden trace ${second}`);
      await overlay.locator('.u-legend .u-series', { hasText: 'XIC ' }).nth(1).click();
      await page.waitForFunction(
        (n) =>
          (document.querySelectorAll('#panes .pane')[1].querySelector('.uplot').dataset.labels || '').split('|')
            .length === n,
        all.length,
      );
      // Hovering reads each trace's nearest point, whatever its time grid.
      const box = await overlay.locator('.u-over').boundingBox();
      await page.mouse.move(box.x + box.width * 0.37, box.y + box.height / 2);
      const readout = await overlay.locator('.pane-readout').textContent();
      assert.match(readout, /min/);
      assert.ok(!readout.includes('–'), readout);
      await screenshot(page, 'viewer-labels.png');
    });
  },
);

test(
  'the keyboard reaches the file list, the menus and the zoom; no serious accessibility violation',
  { skip: !haveShared && 'the shared data folder is absent' },
  async () => {
    await withViewer([shared], async (v) => {
      const { page } = v;
      const axeSource = readFileSync(
        join(dirname(new URL(import.meta.url).pathname), '../../node_modules/axe-core/axe.min.js'),
        'utf8',
      );
      const violations = async (what) => {
        // Evaluated by the driver, so the page's script policy does not apply to it.
        await page.evaluate(axeSource);
        const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
        const bad = result.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical');
        assert.deepEqual(
          bad.map((x) => `${x.id}: ${x.nodes.map((n) => n.target).join(', ')}`),
          [],
          `${what}`,
        );
      };
      await page.locator('#file-list li').first().waitFor();
      await violations('the page as it opens');
      // The filter, then Enter, opens the first file that matches; arrows move along the list.
      await page.focus('#file-filter');
      await page.keyboard.type('4to5min');
      await page.keyboard.press('Enter');
      await page.locator('#panes .pane[data-drawn]').first().waitFor();
      assert.match(await page.textContent('#file-title'), /4to5min/);
      await page.fill('#file-filter', '');
      await page.focus('#file-list');
      await page.keyboard.press('ArrowDown');
      const highlighted = await page.getAttribute('#file-list', 'aria-activedescendant');
      assert.ok(highlighted);
      // Menus: Enter on a title opens it with the focus on its first item; Escape closes it and goes back.
      await page.focus('.menu[data-menu="help"] .menu-title');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.dataset.action === 'help');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.menu.open').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Help');
      // + and - zoom the active pane, Backspace undoes one step, Home shows it whole.
      await page.focus('#panes .pane .pane-head button');
      const span = () =>
        page.evaluate(async () => {
          const { plots } = await import('/panes.js');
          const { min, max } = plots()[0].scales.x;
          return max - min;
        });
      const whole = await span();
      await page.keyboard.press('+');
      await page.keyboard.press('+');
      const zoomed = await span();
      assert.ok(zoomed < whole * 0.7, `${zoomed} of ${whole}`);
      await page.keyboard.press('Backspace');
      assert.ok((await span()) > zoomed);
      await page.keyboard.press('Home');
      assert.ok(Math.abs((await span()) - whole) < 1e-9);
      await violations('a file open');
      // The preferences: focus stays in the dialog and goes back where it was when it closes.
      await page.focus('.menu[data-menu="script"] .menu-title');
      await page.click('.menu-title:text("Script")');
      await page.click('#script-pelmorix', { modifiers: ['Control'] });
      await page.locator('.dialog-window').waitFor();
      await violations('the preferences dialog');
      assert.equal(
        await page.evaluate(() => document.querySelector('main').inert),
        true,
        'the page behind takes no focus',
      );
      await page.locator('.dialog-window button', { hasText: 'Cancel' }).click();
      await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
      await page.waitForFunction(() => document.activeElement?.textContent === 'Script', null, { timeout: 5000 });
    });
  },
);

test('the ADC trace is read against its own right-hand axis, and the readout gives every trace its nearest point', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'view-adc-'));
  const made = spawnSync(halvorin, ['demo', '--quiet', '--out', dir], {
    env: { ...process.env, PELMORIX_STORE: join(dir, 'store.ini') },
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
  const v = await startViewer([join(dir, 'demo.mzML')]);
  try {
    const { page } = v;
    await openAndDrag(page, 'demo.mzML', 0.05, 0.95);
    await pickScript(page, ['Control']);
    const dialog = page.locator('.dialog-window[data-form="ScriptPreferences"]');
    await dialog.waitFor();
    await dialog.locator('input[type="checkbox"]').check();
    await dialog.locator('button', { hasText: 'OK' }).click();
    await page.locator('#panes .pane[data-drawn]').nth(1).waitFor({ timeout: 30000 });
    await page.waitForFunction(() => document.querySelector('#modal-layer').hidden);
    const overlay = page.locator('#panes .pane').nth(1);
    assert.equal(await overlay.locator('.u-axis').count(), 3, 'time, counts and the channel on the right');
    // Drawn as the PNG draws it: grey and dashed.
    const style = await page.evaluate(async () => {
      const { plots } = await import('/panes.js');
      const { view } = await import('/state.js');
      const s = plots()[1].series.find((x) => x.label.startsWith('ADC'));
      return { stroke: s._stroke ?? s.stroke, dash: s.dash, analog: view.style.analog };
    });
    assert.equal(String(style.stroke), style.analog);
    assert.ok(style.dash?.length, 'dashed');
    const box = await overlay.locator('.u-over').boundingBox();
    for (const fraction of [0.21, 0.5, 0.77]) {
      await page.mouse.move(box.x + box.width * fraction, box.y + box.height / 2);
      const readout = await overlay.locator('.pane-readout').textContent();
      assert.ok(readout.includes('XIC') && !readout.includes('–'), readout);
    }
    await screenshot(page, 'viewer-adc.png');
    assert.deepEqual(v.problems, []);
  } finally {
    assert.equal(await v.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a whole-run overlay of a long file: the traces come once as arrays, the heap stays small, a click is answered promptly', async () => {
  const longFile = longRunFile(15000);
  const v = await startViewer([longFile]);
  try {
    const { page } = v;
    const traceRequests = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/traces')) traceRequests.push(r.url());
    });
    await openAndDrag(page, 'long-run.mzML', 0.001, 0.999);
    await runToEnd(page, 2);
    const fetched = traceRequests.length;
    assert.equal(fetched, 2, `one read of each pane's traces: ${traceRequests}`);
    // A click on a pane changes which is active, not the traces: none is read again.
    const t0 = await page.evaluate(() => performance.now());
    await page.locator('#panes .pane').first().locator('.pane-title').click();
    await page.waitForFunction(() =>
      document.querySelector('#panes .pane[data-pane="0"]').classList.contains('active'),
    );
    const click = (await page.evaluate(() => performance.now())) - t0;
    assert.ok(click < 2000, `a click took ${click} ms`);
    assert.equal(traceRequests.length, fetched);
    // The workspace the page reads after each change holds no points.
    const lean = await page.evaluate(async () => {
      const token = document.querySelector('meta[name="halvorin-token"]').content;
      return (await fetch('/api/workspace?points=0', { headers: { 'X-Halvorin-Token': token } })).text();
    });
    assert.ok(lean.length < 200000, `the lean workspace is ${lean.length} bytes`);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    assert.ok(heap.usedSize < 150e6, `heap ${heap.usedSize}`);
    assert.deepEqual(v.problems, []);
  } finally {
    assert.equal(await v.stop(), 0);
    rmSync(dirname(longFile), { recursive: true, force: true });
  }
});

test('a trace is drawn as the line through its points, however few or many a pixel column holds', async () => {
  const v = await startViewer([]);
  try {
    const { page } = v;
    await page.waitForFunction(() => document.querySelector('#file-list li'));
    // The value where the drawn line crosses the columns at a quarter, half and three quarters of the plot, for a
    // straight line y = x of two points and of 100,001.
    const crossings = await page.evaluate(async () => {
      const { createPlot } = await import('/plots.js');
      const cases = {
        sparse: { xs: [0, 10], ys: [0, 10] },
        dense: {
          xs: Array.from({ length: 100001 }, (_, i) => i / 10000),
          ys: Array.from({ length: 100001 }, (_, i) => i / 10000),
        },
      };
      const out = {};
      for (const [name, { xs, ys }] of Object.entries(cases)) {
        const area = document.createElement('div');
        document.querySelector('#panes').append(area);
        const arrays = [{ xs: Float64Array.from(xs), ys: Float64Array.from(ys) }];
        const pane = { axis: [0, 10], traces: [{ title: 'line', analog: false, points: [] }], labels: [] };
        const plot = createPlot(
          area,
          { pane, live: { selections: [] }, isSource: false, arrays, hidden: new Set() },
          {},
        );
        await new Promise((r) => requestAnimationFrame(r));
        const { left, top, width, height } = plot.bbox;
        const { data } = plot.ctx.getImageData(0, 0, plot.ctx.canvas.width, plot.ctx.canvas.height);
        const { min, max } = plot.scales.y;
        out[name] = [0.25, 0.5, 0.75].map((f) => {
          const x = Math.round(left + width * f);
          let sum = 0;
          let n = 0;
          for (let y = top; y < top + height; y++) {
            const i = (y * plot.ctx.canvas.width + x) * 4;
            if (data[i + 2] > 150 && data[i] < 100) {
              sum += y;
              n++;
            }
          }
          // As a value: where the line's middle is, in the plot's scale.
          return n ? min + (1 - (sum / n - top) / height) * (max - min) : null;
        });
        plot.destroy();
        area.remove();
      }
      return out;
    });
    for (const [name, heights] of Object.entries(crossings))
      heights.forEach((h, k) => assert.ok(Math.abs(h - 2.5 * (k + 1)) < 0.25, `${name}: ${heights}`));
  } finally {
    assert.equal(await v.stop(), 0);
  }
});

after(() => console.log(`screenshots in ${shots}`));

// The topmost canvas row of the XIC pane holding each colour ('rgb(r, g, b)'), or null.
async function topRows(page, colours) {
  return page.evaluate((wanted) => {
    const canvas = document.querySelector('#panes .pane:nth-child(2) canvas');
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return wanted.map((c) => {
      const [r, g, b] = c.match(/\d+/g).map(Number);
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
          const i = (y * width + x) * 4;
          if (data[i] === r && data[i + 1] === g && data[i + 2] === b) return y;
        }
      return null;
    });
  }, colours);
}

// The demo run and a copy of it in one folder, for a request over several files.
function demoFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'view-xic-'));
  const made = spawnSync(halvorin, ['demo', '--quiet', '--out', dir], {
    env: { ...process.env, PELMORIX_STORE: join(dir, 'store.ini') },
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
  writeFileSync(join(dir, 'replicate.mzML'), readFileSync(join(dir, 'demo.mzML')));
  return dir;
}

test('the XIC bar: typed masses in two files give a pane of one trace per mass and file, named in its legend', async () => {
  const dir = demoFolder();
  try {
    await withViewer([dir], async (v) => {
      const { page } = v;
      await page.locator('#file-list li', { hasText: 'demo.mzML' }).click();
      await page.locator('#panes .pane .u-over').first().waitFor();
      await page.waitForFunction(() => document.querySelector('#xic-files').textContent === 'in demo.mzML');
      assert.equal(await page.textContent('#xic-note'), 'ppm window: centre ± centre × ppm / 10^6');
      // A mass the host cannot read is refused in its words, beside the box, and opens no pane.
      await page.fill('#xic-masses', '195.0877, abc');
      await page.press('#xic-masses', 'Enter');
      await page.waitForFunction(() => document.querySelector('#xic-error').textContent.includes("'abc'"));
      assert.equal(await page.locator('#panes .pane').count(), 1);
      // Ctrl-click adds the replicate without opening it.
      await page.locator('#file-list li', { hasText: 'demo.mzML' }).click({ modifiers: ['Control'] });
      await page.locator('#file-list li', { hasText: 'replicate.mzML' }).click({ modifiers: ['Control'] });
      await page.waitForFunction(() => document.querySelector('#xic-files').textContent === 'in 2 files');
      await page.fill('#xic-masses', '195.0877, 609.2807');
      await page.fill('#xic-tolerance', '20');
      await page.click('#xic-bar button[type="submit"]');
      const pane = page.locator('#panes .pane').nth(1);
      await pane.locator('.u-legend').waitFor();
      await page.waitForFunction(() => document.querySelector('#panes .pane:nth-child(2)')?.dataset.drawn);
      assert.equal(await page.textContent('#xic-error'), '');
      assert.match(
        await pane.locator('.pane-title').textContent(),
        /^XIC of 2 masses in 2 files · MS1 .*±20 ppm, sum$/,
      );
      const legend = (await pane.locator('.u-legend .u-series').allTextContents()).map((t) => t.trim());
      assert.deepEqual(legend, [
        '195.0877 from demo.mzML',
        '609.2807 from demo.mzML',
        '195.0877 from replicate.mzML',
        '609.2807 from replicate.mzML',
      ]);
      // Coloured by mass: the replicate's trace of a mass is a paler shade of the same hue.
      const strokes = await pane
        .locator('.u-legend .u-series .u-marker')
        .evaluateAll((markers) => markers.map((m) => getComputedStyle(m).borderColor));
      assert.equal(strokes.length, 4);
      assert.equal(new Set(strokes).size, 4, strokes.join(' '));
      assert.ok((await inkOf(page, '#panes .pane:nth-child(2) canvas')) > 2000, 'the traces are drawn');
      // Normalised, each trace peaks at 100 % of its own maximum; the readout keeps the counts.
      await pane.locator('select[aria-label="Intensity axis"]').selectOption('normalised');
      await page.waitForFunction(
        () => document.querySelector('#panes .pane:nth-child(2)').dataset.axis === 'normalised',
      );
      // Both masses' traces now reach the same height: the top row of each colour (the replicate's, drawn last).
      const tops = await topRows(page, strokes.slice(2));
      assert.ok(tops[0] !== null && Math.abs(tops[0] - tops[1]) <= 1, `tops ${tops}`);
      assert.ok((await inkOf(page, '#panes .pane:nth-child(2) canvas')) > 2000, 'the normalised traces are drawn');
      // Stacked, the replicate's lane lies above the first file's, half the plot higher.
      await pane.locator('.stack-choice input').check();
      await page.waitForFunction(() => document.querySelector('#panes .pane:nth-child(2)').dataset.stacked === 'true');
      const [first, replicate] = await topRows(page, [strokes[0], strokes[2]]);
      const plotHeight = (await pane.locator('.u-over').boundingBox()).height;
      assert.ok(first - replicate > plotHeight / 3, `lanes at ${first} and ${replicate} of ${plotHeight}`);
      await pane.scrollIntoViewIfNeeded();
      await screenshot(page, 'viewer-xic.png');

      // A click on the TIC at the first compound's apex shows its spectrum; a click on the base peak (the red
      // stick) adds its mass to the bar and shows its XIC.
      const ws = await v.workspace();
      const tic = ws.panes[0].traces[0].points;
      const over = await page.locator('#panes .pane').first().locator('.u-over').boundingBox();
      const along = (4.22 - tic[0][0]) / (tic[tic.length - 1][0] - tic[0][0]);
      await page.mouse.click(over.x + over.width * along, over.y + over.height / 2);
      await page.locator('#spectrum-pane:not([hidden])').waitFor();
      const title = await page.textContent('#spectrum-title');
      const basePeak = String(Number(title.match(/base peak in [^:]*: ([0-9.]+)/)[1]));
      const red = await page.evaluate(() => {
        const canvas = document.querySelector('#spectrum-plot canvas');
        const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        // The stick is the column with the most of its red (the label beside it has less).
        let best = null;
        let most = 0;
        for (let x = 0; x < width; x++) {
          let count = 0;
          for (let y = 0; y < height; y++) {
            const i = (y * width + x) * 4;
            if (data[i] === 209 && data[i + 1] === 36 && data[i + 2] === 47) count++;
          }
          if (count > most) [best, most] = [x, count];
        }
        return best === null ? null : best / (canvas.width / canvas.getBoundingClientRect().width);
      });
      assert.ok(red !== null, 'the base peak is marked');
      // The pane scrolls into view smoothly: click once it has come to rest.
      await page.evaluate(() => document.querySelector('#spectrum-pane').scrollIntoView({ block: 'end' }));
      await page.waitForFunction(
        () =>
          new Promise((resolve) => {
            const top = document.querySelector('#spectrum-plot').getBoundingClientRect().top;
            requestAnimationFrame(() =>
              requestAnimationFrame(() =>
                resolve(document.querySelector('#spectrum-plot').getBoundingClientRect().top === top),
              ),
            );
          }),
      );
      const canvasBox = await page.locator('#spectrum-plot canvas').boundingBox();
      const spectrumOver = await page.locator('#spectrum-plot .u-over').boundingBox();
      await page.mouse.click(canvasBox.x + red, spectrumOver.y + spectrumOver.height - 4);
      await page.locator('#panes .pane').nth(2).locator('.u-legend').waitFor();
      assert.equal((await page.inputValue('#xic-masses')).split(', ').at(-1), basePeak);
      const picked = await page.locator('#panes .pane').nth(2).locator('.u-legend .u-series').allTextContents();
      assert.ok(
        picked.some((t) => t.trim() === `${basePeak} from demo.mzML`),
        picked.join(' | '),
      );
      // Right steps the spectrum to the next scan, Left back to this one.
      const scanTime = async () => Number((await page.textContent('#spectrum-title')).match(/at ([0-9.]+) min/)[1]);
      const before = await scanTime();
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(
        (t) => !document.querySelector('#spectrum-title').textContent.includes(`at ${t} min`),
        before,
      );
      const after = await scanTime();
      assert.ok(after > before && after - before < 0.05, `stepped from ${before} to ${after} min`);
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction(
        (t) => document.querySelector('#spectrum-title').textContent.includes(`at ${t} min`),
        before,
      );

      // The chooser's BPC: one trace a file, the masses set aside.
      await page.selectOption('#xic-kind', 'bpc');
      assert.ok(await page.isDisabled('#xic-masses'));
      await page.click('#xic-bar button[type="submit"]');
      const bpc = page.locator('#panes .pane').nth(3);
      await bpc.locator('.u-legend').waitFor();
      assert.match(await bpc.locator('.pane-title').textContent(), /^BPC of 2 files · MS1/);
      assert.deepEqual(
        (await bpc.locator('.u-legend .u-series').allTextContents()).map((t) => t.trim()),
        ['BPC from demo.mzML', 'BPC from replicate.mzML'],
      );
      await bpc.scrollIntoViewIfNeeded();
      await screenshot(page, 'viewer-bpc.png');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a session reopens as it was: a reload shows the same XIC pane, masses, axis and zoom', async () => {
  const dir = demoFolder();
  let zoomed = null;
  try {
    await withViewer([dir], async (v) => {
      const { page } = v;
      await page.locator('#file-list li', { hasText: 'demo.mzML' }).click();
      await page.locator('#panes .pane .u-over').first().waitFor();
      await page.fill('#xic-masses', '195.0877, 609.2807');
      await page.fill('#xic-tolerance', '20');
      await page.click('#xic-bar button[type="submit"]');
      const pane = page.locator('#panes .pane').nth(1);
      await page.waitForFunction(() => document.querySelector('#panes .pane:nth-child(2)')?.dataset.drawn);
      await pane.locator('select[aria-label="Intensity axis"]').selectOption('log');
      await page.waitForFunction(() => document.querySelector('#panes .pane:nth-child(2)').dataset.axis === 'log');
      const full = await pane.locator('.uplot').getAttribute('data-time-range');
      await page.locator('#panes').hover();
      await page.keyboard.press('+');
      await page.waitForFunction(
        (before) => document.querySelector('#panes .pane:nth-child(2) .uplot').dataset.timeRange !== before,
        full,
      );
      zoomed = await pane.locator('.uplot').getAttribute('data-time-range');
      const title = await pane.locator('.pane-title').textContent();
      const address = page.url();
      assert.match(address, /#session=/);

      // A reload of the same viewer keeps its panes and gives them back their zoom and axis.
      await page.reload();
      await page.waitForFunction(
        (range) => document.querySelector('#panes .pane:nth-child(2) .uplot')?.dataset.timeRange === range,
        zoomed,
      );
      assert.equal(await page.locator('#panes .pane').count(), 2);
      assert.equal(await pane.locator('.pane-title').textContent(), title);
      assert.equal(await pane.locator('select[aria-label="Intensity axis"]').inputValue(), 'log');

      // The copied link opened in a viewer that holds no pane: the panes are opened again, as they were.
      for (let i = 1; i >= 0; i--)
        await v.page.evaluate(async (pane) => {
          const token = document.querySelector('meta[name="halvorin-token"]').content;
          await fetch('/api/closepane', {
            method: 'POST',
            headers: { 'X-Halvorin-Token': token, 'Content-Type': 'application/json' },
            body: JSON.stringify({ pane }),
          });
        }, i);
      await page.goto('about:blank');
      await page.goto(address);
      await page.waitForFunction(
        (range) => document.querySelector('#panes .pane:nth-child(2) .uplot')?.dataset.timeRange === range,
        zoomed,
      );
      assert.equal(await pane.locator('.pane-title').textContent(), title);
      const ws = await v.workspace();
      assert.deepEqual(ws.live.panes[1].xic.masses, [195.0877, 609.2807]);
      assert.equal(ws.live.panes[1].xic.tolerance.value, 20);

      // File → Save session, given to a new viewer with --session: its page opens the same picture.
      await page.click('.menu-title:text("File")');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="session"]')]);
      writeFileSync(join(dir, 'saved-session.json'), readFileSync(await download.path()));
    });
    await withViewer(['--session', join(dir, 'saved-session.json'), dir], async (v) => {
      const { page } = v;
      await page.waitForFunction(
        (range) => document.querySelector('#panes .pane:nth-child(2) .uplot')?.dataset.timeRange === range,
        zoomed,
      );
      const ws = await v.workspace();
      assert.equal(ws.live.panes.length, 2);
      assert.deepEqual(ws.live.panes[1].xic.masses, [195.0877, 609.2807]);
      assert.equal(
        await page.locator('#panes .pane').nth(1).locator('select[aria-label="Intensity axis"]').inputValue(),
        'log',
      );
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('linked panes of the same files share their time zoom; an unlinked pane keeps its own', async () => {
  const dir = demoFolder();
  try {
    await withViewer([dir], async (v) => {
      const { page } = v;
      await page.locator('#file-list li', { hasText: 'demo.mzML' }).click();
      await page.locator('#panes .pane .u-over').first().waitFor();
      await page.fill('#xic-masses', '195.0877');
      await page.click('#xic-bar button[type="submit"]');
      await page.waitForFunction(() => document.querySelector('#panes .pane:nth-child(2)')?.dataset.drawn);
      const range = (n) => page.locator(`#panes .pane:nth-child(${n}) .uplot`).getAttribute('data-time-range');
      const tic = await range(1);
      const xic = await range(2);
      const zoomActive = async () => {
        const [before1, before2] = [await range(1), await range(2)];
        await page.locator('#panes').hover();
        await page.keyboard.press('+');
        await page.waitForFunction(
          ([a, b]) => {
            const now = (n) => document.querySelector(`#panes .pane:nth-child(${n}) .uplot`).dataset.timeRange;
            return now(1) !== a || now(2) !== b;
          },
          [before1, before2],
        );
      };
      // Unlinked, a zoom of the XIC pane leaves the TIC pane as it was.
      await zoomActive();
      await zoomActive();
      assert.equal(await range(1), tic);
      const own = await range(2);
      assert.notEqual(own, xic);
      // Linked, the TIC pane's zoom step is the XIC pane's too, and so is Backspace.
      await page.locator('#panes .pane:nth-child(2) .link-choice input').check();
      await page.locator('#panes .pane:nth-child(1) .link-choice input').check();
      await page.waitForFunction(() =>
        document.querySelector('#panes .pane:nth-child(1)').classList.contains('active'),
      );
      await zoomActive();
      const zoomed = await range(1);
      assert.notEqual(zoomed, tic);
      assert.equal(await range(2), zoomed);
      await page.keyboard.press('Backspace');
      await page.waitForFunction(
        (t) => document.querySelector('#panes .pane:nth-child(1) .uplot').dataset.timeRange === t,
        tic,
      );
      await page.waitForFunction(
        (t) => document.querySelector('#panes .pane:nth-child(2) .uplot').dataset.timeRange === t,
        own,
      );
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
