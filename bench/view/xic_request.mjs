// The viewer's own XIC: ten masses over many files in one request (POST /api/xic, then the pane's traces as
// binary), from the request to the traces in hand, against `halvorin xic` for the same request (the same
// engine's one pass per file, with process start and writing the traces table). Also the traces' size as the
// binary the page reads and as compact JSON. HALVORIN_XIC_THREADS sets the engine's budget.
//
//   node bench/view/xic_request.mjs BUILD/bin/halvorin FILE|FOLDER...
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median, startViewer } from './common.mjs';

const [halvorin, ...paths] = process.argv.slice(2);
const masses = '300.1, 320.2, 350.3, 400.4, 450.5, 500.6, 550.7, 600.8, 650.9, 700.1';
const dir = mkdtempSync(join(tmpdir(), 'bench-xic-'));
const env = { ...process.env, PELMORIX_STORE: join(dir, 'store.ini') };
const { child, url } = await startViewer(halvorin, paths, env);
const { origin, searchParams } = new URL(url);
const headers = { 'X-Halvorin-Token': searchParams.get('token'), 'Content-Type': 'application/json' };
const files = (await (await fetch(`${origin}/api/files`, { headers })).json()).files;

const viewer = [];
let sizes = null;
for (let round = 0; round < 7; round++) {
  const started = performance.now();
  const request = { masses, tolerance: '10', unit: 'ppm', files };
  const answer = await (
    await fetch(`${origin}/api/xic`, { method: 'POST', headers, body: JSON.stringify(request) })
  ).json();
  const { pane } = answer.xic;
  const version = answer.live.panes[pane].traceVersion;
  const bytes = await (await fetch(`${origin}/api/traces?pane=${pane}&version=${version}`, { headers })).arrayBuffer();
  viewer.push(performance.now() - started);
  await fetch(`${origin}/api/closepane`, { method: 'POST', headers, body: JSON.stringify({ pane }) });
  if (!sizes) {
    const values = new Float64Array(bytes);
    const traces = [];
    for (let t = 0, at = 1; t < values[0]; t++) {
      const n = values[at++];
      traces.push([Array.from(values.subarray(at, at + n)), Array.from(values.subarray(at + n, at + 2 * n))]);
      at += 2 * n;
    }
    sizes = { traces: values[0], binary: bytes.byteLength, json: JSON.stringify(traces).length };
  }
}
child.kill('SIGTERM');

const command = [];
for (let round = 0; round < 5; round++) {
  const started = performance.now();
  const args = ['xic', ...files, '--mz', masses.replaceAll(' ', ''), '--ppm', '10'];
  const ran = spawnSync(halvorin, [...args, '--format', 'csv', '--quiet', '--out', join(dir, 'out')], { env });
  if (ran.status !== 0) throw new Error(`halvorin xic failed: ${ran.stderr}`);
  command.push(performance.now() - started);
}
rmSync(dir, { recursive: true, force: true });
console.log(
  `${files.length} files, ${sizes.traces} traces: viewer ${median(viewer).toFixed(0)} ms (request to traces), ` +
    `halvorin xic ${median(command).toFixed(0)} ms; traces ${sizes.binary} B binary, ${sizes.json} B as JSON`,
);
