// What a node test starts and makes, stopped and removed when the test's process ends, by a
// signal too: the processes it spawned (sent SIGTERM) and its temporary folders.
import { mkdtempSync, rmSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { join } from 'node:path';

const processes = new Set();
const folders = new Set();

function cleanUp() {
  for (const child of processes) child.kill('SIGTERM');
  processes.clear();
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  folders.clear();
}

// A child process, stopped when this process ends.
export function owned(child) {
  processes.add(child);
  child.on('exit', () => processes.delete(child));
  return child;
}

// A new folder under the temporary folder, removed when this process ends.
export function ownedFolder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  folders.add(folder);
  return folder;
}

process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    cleanUp();
    // Another listener (playwright's closes its browser) ends the process itself.
    if (process.listenerCount(signal) === 1) process.exit(128 + constants.signals[signal]);
  });
}
