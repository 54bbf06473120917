// The calls made from the page, newest first: each with its request, reply, time and trace,
// and, where the call changed the simulated device, the device before and after as a diff.
// Kept in this page and in the tab's sessionStorage, never on the host.
import { apiPath, call, changed, request } from './http.js';
import { jsonView } from './format.js';
import { unsavedEdits } from './device.js';
import { byId, el, showReply, unsavedNote } from './view.js';

const kept = 30;
const storageKey = 'webapi-host console: history';

let entries = load();
let nextNumber = entries.reduce((highest, entry) => Math.max(highest, entry.number), 0) + 1;

// What the tab kept, less any entry of another shape (left by another version of the page).
function load() {
  const whole = (entry) => entry && typeof entry.number === 'number' && typeof entry.time === 'number' &&
    typeof entry.api === 'string' && typeof entry.method === 'string' && typeof entry.ms === 'number';
  try {
    const stored = JSON.parse(sessionStorage.getItem(storageKey));
    return Array.isArray(stored) ? stored.filter(whole) : [];
  } catch {
    return [];
  }
}

// A history too large for the tab's storage keeps its newest entries there, as many as fit.
function save() {
  for (let count = entries.length; count >= 0; --count) {
    try {
      sessionStorage.setItem(storageKey, JSON.stringify(entries.slice(0, count)));
      return;
    } catch {
      // Over the storage quota: try with fewer.
    }
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function memberPath(path, name) {
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(name) ? `${path}${path ? '.' : ''}${name}` : `${path}[${JSON.stringify(name)}]`;
}

// What differs between two states: objects compared member by member, anything else whole.
// [{ path, before?, after? }], a side left out where the member is absent.
function stateDiff(before, after, path = '') {
  if (isObject(before) && isObject(after)) {
    const names = [...new Set([...Object.keys(before), ...Object.keys(after)])].sort();
    return names.flatMap((name) => {
      const at = memberPath(path, name);
      if (!Object.hasOwn(after, name)) return [{ path: at, before: before[name] }];
      if (!Object.hasOwn(before, name)) return [{ path: at, after: after[name] }];
      return stateDiff(before[name], after[name], at);
    });
  }
  return JSON.stringify(before) === JSON.stringify(after) ? [] : [{ path, before, after }];
}

async function deviceState() {
  const answer = await request('GET', '/device');
  return answer.status === 200 ? answer.json : null;
}

function diffView(diff) {
  const line = (sign, tag, path, value) => el(tag, { class: 'diff-line' }, `${sign} ${path}: ${JSON.stringify(value)}`);
  return el('div', { class: 'diff', role: 'group', 'aria-label': 'device before and after' },
    ...diff.flatMap(({ path, ...sides }) => [
      Object.hasOwn(sides, 'before') ? line('-', 'del', path, sides.before) : null,
      Object.hasOwn(sides, 'after') ? line('+', 'ins', path, sides.after) : null,
    ]));
}

function clock(time) {
  return new Date(time).toLocaleTimeString([], { hour12: false });
}

function entryDetails(entry) {
  const reply = el('div', { class: 'reply' });
  showReply(reply, entry);
  return [
    el('h4', { text: 'Request' }),
    el('p', { class: 'meta', text: `POST ${apiPath}/trace, sent ${new Date(entry.time).toLocaleString([], { hour12: false })}` }),
    jsonView({ api: entry.api, method: entry.method, params: entry.params }),
    el('h4', { text: 'Reply' }),
    reply,
    entry.diff ? el('h4', { text: 'Device' }) : null,
    entry.diff ? diffView(entry.diff) : null,
  ];
}

function outcomeText(entry) {
  if (!entry.status) return 'no answer';
  if ((entry.status === 502 || entry.status === 504) && entry.reply?.error?.module) {
    return entry.status === 502 ? `module crashed (${entry.reply.error.signal})` : 'module timed out';
  }
  if (entry.status !== 200 || !entry.reply || typeof entry.reply.success !== 'boolean') return `HTTP ${entry.status}`;
  return entry.reply.success ? 'success' : `error ${entry.reply.error?.code}`;
}

function entryView(entry) {
  const outcome = outcomeText(entry);
  const details = el('details', { class: 'history-details' },
    el('summary', { text: `request, reply and trace of call ${entry.number}` }));
  // Built when first opened: a long history of large calls costs nothing until read.
  details.addEventListener('toggle', () => {
    if (details.open && details.childElementCount === 1) details.append(...entryDetails(entry).filter(Boolean));
  });
  return el('li', { class: 'history-entry', 'data-number': entry.number },
    el('div', { class: 'history-head' },
      el('button', {
        type: 'button', class: 'rerun',
        'aria-label': `run call ${entry.number} again: ${entry.method} of ${entry.api}`,
        onclick: () => rerun(entry),
      }, el('span', { class: 'method-name', text: entry.method }), ' ↻'),
      el('span', { class: `history-outcome ${outcome === 'success' ? 'success' : 'error'}`, text: outcome }),
      el('span', { class: 'meta', text: `${clock(entry.time)} · ${entry.from} · ${entry.ms.toFixed(1)} ms` }),
      entry.diff ? el('span', { class: 'changed', text: 'changed the device' }) : null),
    details);
}

function showCount() {
  byId('history-empty').hidden = entries.length > 0;
  byId('history-clear').disabled = entries.length === 0;
  byId('history-save').disabled = entries.length === 0;
}

// The history's calls, oldest first, with the device each saw, saved by the host as a fixture
// file that `webapi-host replay` runs again.
async function saveAsFixture() {
  const calls = [...entries].reverse().map(({ api, method, params, state, status, reply, calls: trace, log }) =>
    ({ api, method, params, state, status, reply, calls: trace, log }));
  const answer = await request('POST', `${apiPath}/fixtures`, JSON.stringify({ calls }));
  const said = byId('history-said');
  if (answer.status !== 200) {
    said.textContent = `not saved: ${answer.json?.error?.message || `HTTP ${answer.status}`}`;
    return;
  }
  const { fixture, saved, skipped } = answer.json;
  said.textContent = `${saved} call${saved === 1 ? '' : 's'} saved as ${fixture}` +
    (skipped ? ` (${skipped} left out: no answer or no device state)` : '') +
    `; run them again with: webapi-host replay ${fixture}`;
}

function show() {
  byId('history-list').replaceChildren(...entries.map(entryView));
  showCount();
}

// The newest entry on top; the others stay as they are, opened or not, the focus where it was.
function showNewest() {
  const list = byId('history-list');
  list.prepend(entryView(entries[0]));
  while (list.children.length > entries.length) list.lastElementChild.remove();
  showCount();
}

// A call made on the user's behalf from a section of the page (`from` names it), recorded with
// the device as it was before and after. Answers what `call` answers.
export async function recordedCall(from, api, method, params = {}) {
  const time = Date.now();
  const unsaved = unsavedEdits();
  const before = await deviceState();
  const result = await call(api, method, params);
  result.unsavedEdits = unsaved;
  const after = result.status ? await deviceState() : null;
  const diff = before && after ? stateDiff(before, after) : [];
  // Without both states the page cannot tell, and takes the device as changed.
  result.changedDevice = Boolean(result.status) && (!before || !after || diff.length > 0);
  entries.unshift({
    number: nextNumber++,
    from,
    time,
    api,
    method,
    params,
    status: result.status,
    ms: result.ms,
    reply: result.reply,
    calls: result.calls,
    log: result.log,
    diff: diff.length ? diff : null,
    unsavedEdits: unsaved,
    state: before,
  });
  entries.length = Math.min(entries.length, kept);
  save();
  showNewest();
  return result;
}

async function rerun(entry) {
  const result = await recordedCall(`again, call ${entry.number}`, entry.api, entry.method, entry.params);
  const note = result.unsavedEdits ? `; ${unsavedNote}` : '';
  byId('history-said').textContent = `call ${entry.number} ran again as call ${entries[0].number}: ${outcomeText(entries[0])}${note}`;
  if (result.changedDevice) changed();
}

export function startHistory() {
  byId('history-save').addEventListener('click', saveAsFixture);
  byId('history-clear').addEventListener('click', () => {
    entries = [];
    save();
    show();
    byId('history-said').textContent = 'history cleared';
  });
  show();
}
