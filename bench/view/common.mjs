// What the viewer's benchmarks share: medians, the viewer started on some files, headless chromium, and the
// Script menu pick timed from the click the page receives to the overlay drawn.
import { spawn, spawnSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export async function startViewer(halvorin, paths, env) {
  const child = spawn(halvorin, ['view', '--no-browser', ...paths], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^Halvorin viewer at (\S+)\n/);
      if (m) resolve(m[1]);
    });
  });
  return { child, url };
}

export function launchChromium() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: spawnSync('sh', ['-c', 'command -v chromium']).stdout.toString().trim(),
    args,
  });
}

// A POST of the API from the page, with its token.
export function poster(page) {
  return (path, body) =>
    page.evaluate(
      async ([p, b]) => {
        const token = document.querySelector('meta[name="halvorin-token"]').content;
        const r = await fetch(p, { method: 'POST', headers: { 'X-Halvorin-Token': token }, body: JSON.stringify(b) });
        return r.json();
      },
      [path, body],
    );
}

// Until `panes` panes are drawn and no window is open.
export function drawn(page, panes) {
  return page.waitForFunction(
    (count) =>
      document.querySelectorAll('#panes .pane[data-drawn]').length === count &&
      document.querySelector('#modal-layer').hidden,
    panes,
    { timeout: 600000 },
  );
}

// Script → Pelmorix, from the click the page receives (not the driver's way there) to the overlay drawn and
// painted, in ms.
export async function timedPick(page, panesAfter) {
  await page.click('.menu-title:text("Script")');
  await page.evaluate(() =>
    document.addEventListener(
      'click',
      (e) => {
        if (e.target.id === 'script-pelmorix') window.pickedAt = performance.now();
      },
      { capture: true, once: true },
    ),
  );
  await page.click('#script-pelmorix');
  await drawn(page, panesAfter);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  return page.evaluate(() => performance.now() - window.pickedAt);
}
