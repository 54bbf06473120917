// The console's entry: starts every section, reads the device on load and after each change,
// and watches whether the host still answers.
import { changes, connection, isAnswering, request } from './http.js';
import { refreshDevice, startDevice } from './device.js';
import { startHistory } from './history.js';
import { refreshStatus, startOvs } from './ovs.js';
import { loadApis, startRaw } from './raw.js';
import { byId, el } from './view.js';

// How often the page asks whether the host answers: while it answers, and while it does not.
const watchMs = 5000;
const retryMs = 1000;

// What serves this page's address again: --listen takes a numeric address, so a name (such
// as localhost) is given as the loopback address.
function listenAgain() {
  const numeric = /^(\d+\.){3}\d+$|^\[.*\]$/.test(location.hostname);
  return `--listen ${numeric ? location.hostname : '127.0.0.1'}:${location.port || '80'}`;
}

// Said once a change: the banner stays in view while the host is down (console.css).
function showConnection(answering) {
  const banner = byId('connection');
  banner.dataset.state = answering ? 'answering' : 'down';
  if (answering) banner.textContent = 'connected';
  else {
    banner.replaceChildren('The host is not answering. Start it again with ', el('code', { text: `./run demo ${listenAgain()}` }),
      ' (or ', el('code', { text: `webapi-host serve ${listenAgain()}` }), '); this page reconnects by itself.');
  }
}

async function loadAll() {
  await Promise.all([refreshStatus(), refreshDevice(), loadApis()]);
}

let watchTimer;
function watchIn(ms) {
  clearTimeout(watchTimer);
  watchTimer = setTimeout(watch, ms);
}

async function watch() {
  if (document.visibilityState === 'visible' || !isAnswering()) await request('GET', '/api');
  watchIn(isAnswering() ? watchMs : retryMs);
}

connection.addEventListener('change', (event) => {
  showConnection(event.detail);
  if (event.detail) loadAll();
  else watchIn(retryMs);
});
changes.addEventListener('change', (event) =>
  Promise.all([refreshStatus(), event.detail === 'device' ? null : refreshDevice()]));

startOvs();
startDevice();
startRaw();
startHistory();
await loadAll();
if (isAnswering()) showConnection(true);
watchIn(isAnswering() ? watchMs : retryMs);
