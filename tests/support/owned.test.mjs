// A node test's process ended by a signal stops what it spawned and removes its folders.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { createInterface } from 'node:readline';

const owner = `
  import { spawn } from 'node:child_process';
  import { owned, ownedFolder } from ${JSON.stringify(new URL('owned.mjs', import.meta.url).href)};
  const child = owned(spawn('sleep', ['600'], { stdio: 'ignore' }));
  console.log(JSON.stringify({ pid: child.pid, folder: ownedFolder('owned-test-') }));
  setInterval(() => {}, 1000);
`;

// Whether pid is a process still running (a zombie is not).
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function until(done) {
  for (let tries = 0; tries < 250 && !done(); ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  test(`${signal} stops the spawned process and removes the folder`, async (t) => {
    const node = spawn(process.execPath, ['--input-type=module', '-e', owner],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let started;
    t.after(() => {
      node.kill('SIGKILL');
      if (started && running(started.pid)) process.kill(started.pid, 'SIGKILL');
    });
    const line = await new Promise((resolve) => createInterface({ input: node.stdout }).once('line', resolve));
    started = JSON.parse(line);
    assert.ok(running(started.pid) && existsSync(started.folder));
    const ended = new Promise((resolve) => node.on('exit', (code) => resolve(code)));
    node.kill(signal);
    assert.notEqual(await ended, 0);
    await until(() => !running(started.pid));
    assert.ok(!running(started.pid), `sleep ${started.pid} still runs`);
    assert.ok(!existsSync(started.folder), `${started.folder} is left`);
  });
}
