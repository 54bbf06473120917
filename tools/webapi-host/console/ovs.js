// The OVS API's methods: status (get and list), the set form and check.
import { call, changed } from './http.js';
import { announce, latest, panelReply } from './latest.js';
import { recordedCall } from './history.js';
import { addRow, byId, el, entryText, failureText, removeButton, showReply } from './view.js';

export const ovsApi = 'KIVO.Core.Network.OVS';

// Each panel's reply, and the status shown from the latest refresh alone.
let replies;
const refreshes = latest();

function startReplies() {
  replies = {
    status: panelReply(byId('status-reply'), 'status'),
    set: panelReply(byId('set-reply'), 'set'),
    check: panelReply(byId('check-reply'), 'check'),
  };
}

// Shows a panel's reply, and says its outcome and its notes once to a screen reader.
function showOutcome(place, name, result, extra = null) {
  showReply(place, result, extra);
  const said = [...place.querySelectorAll(':scope > .outcome, :scope > .note')].map((part) => part.textContent);
  announce(`${name}: ${said.join('; ')}`);
}

function replyData(result) {
  return result.status === 200 && result.reply && result.reply.success ? result.reply.data : null;
}

function showFact(place, result, text) {
  const data = replyData(result);
  place.classList.toggle('unknown', data === null);
  place.textContent = data === null ? failureText(result.status, result.reply) : text(data);
}

function showRunning(result) {
  showFact(byId('ovs-state'), result, (data) => (data.enable_ovs ? 'running' : 'stopped'));
}

function showServices(result) {
  showFact(byId('services'), result,
    (data) => (data.services.length ? data.services.join(', ') : 'none'));
}

// get and list, both shown in the status; a reply of the get or list button below it is
// older than the status then, and goes.
export async function refreshStatus() {
  replies.status.forget();
  byId('status-reply').replaceChildren();
  const answers = await refreshes(() => Promise.all([call(ovsApi, 'get'), call(ovsApi, 'list')]));
  if (!answers) return;
  showRunning(answers[0]);
  showServices(answers[1]);
}

async function runStatusMethod(method, show) {
  refreshes.forget();
  const result = await replies.status(() => recordedCall('OVS status', ovsApi, method));
  if (!result) return;
  show(result);
  showOutcome(byId('status-reply'), method, result, el('h3', { text: method }));
}

function ifRow(ifname = '', mode = 'access') {
  const row = el('tr', {},
    el('td', { 'data-column': 'ifname' }, el('input', { class: 'ifname', value: ifname, 'data-label': 'ifname #', autocomplete: 'off', placeholder: 'blank: not sent' })),
    el('td', { 'data-column': 'mode' }, el('input', { class: 'mode', value: mode, list: 'modes', 'data-label': 'mode #', autocomplete: 'off' })));
  row.append(el('td', {}, removeButton('remove if_list row #', row, 'add-if')));
  return addRow('if-rows', row);
}

// A row whose ifname shows nothing (empty, or spaces alone) was left blank and is not sent: an
// empty name on purpose goes through the raw console, which sends params as typed.
const leftBlank = (row) => row.querySelector('.ifname').value.trim() === '';

function setParams(rows) {
  return {
    enable: byId('enable').checked,
    if_list: rows.filter((row) => !leftBlank(row)).map((row) => ({
      ifname: row.querySelector('.ifname').value,
      mode: row.querySelector('.mode').value,
    })),
  };
}

// Which rows were left out, by the numbers their labels carry; null when none was.
function leftOutNote(rows) {
  const numbers = rows.flatMap((row, index) => (leftBlank(row) ? [index + 1] : []));
  if (!numbers.length) return null;
  const one = numbers.length === 1;
  const listed = one ? `row ${numbers[0]}` : `rows ${numbers.slice(0, -1).join(', ')} and ${numbers.at(-1)}`;
  return el('p', { class: 'note', text: `if_list ${listed} left out: ${one ? 'its' : 'their'} ifname is blank. ` +
    'The raw console sends an empty ifname as typed.' });
}

async function sendSet(event) {
  event.preventDefault();
  const rows = [...byId('if-rows').rows];
  const note = leftOutNote(rows);
  const result = await replies.set(() => recordedCall('Set', ovsApi, 'set', setParams(rows)));
  if (!result) return;
  showOutcome(byId('set-reply'), 'set', result, note);
  changed('set');
}

// The feasibility queries of a check's trace, as "KIVOFeasibilityCheck(ITEM, KIND) = ...".
const feasibilityQuery = /^KIVOFeasibilityCheck\((\d+), (\d+)\)/;
const queryKinds = { 1: 'hard', 2: 'soft' };

function queriesView(calls) {
  const queries = calls.filter((line) => feasibilityQuery.test(line));
  const asked = queries.map((line) => queryKinds[line.match(feasibilityQuery)[2]]);
  const softSkipped = asked.includes('hard') && !asked.includes('soft');
  const described = (line) => {
    const [, item, kind] = line.match(feasibilityQuery);
    return ` (${queryKinds[kind] || `kind ${kind}`} entries of item ${item})`;
  };
  return el('div', { class: 'queries' },
    el('p', { class: 'hint', text: 'Soft entries are asked only when no hard entry stands against the change.' }),
    el('p', { class: 'meta', text: `feasibility queries that ran${softSkipped ? ' (soft not asked)' : ''}:` }),
    el('ul', { 'aria-label': 'feasibility queries that ran' },
      ...queries.map((line) => el('li', {}, el('code', { text: line }), described(line)))));
}

function checkView(result) {
  const data = replyData(result) || (result.reply && result.reply.error && result.reply.error.data);
  if (!data || !data.TYPE) return null;
  const list = (entries, kind, title) => el('div', { class: `entries ${kind}` },
    el('h4', { text: title }),
    el('ul', {}, ...entries.map((entry) => el('li', {}, entryText(entry)))));
  return el('div', { class: 'check' },
    el('p', { class: 'change' }, 'change in question: ', el('strong', { text: data.TYPE })),
    data.hard ? list(data.hard, 'hard', 'Blocks the change (hard)') : null,
    data.soft ? list(data.soft, 'soft', 'Warnings (soft)') : null,
    queriesView(result.calls || []));
}

async function runCheck() {
  const result = await replies.check(() => recordedCall('Check', ovsApi, 'check'));
  if (!result) return;
  showOutcome(byId('check-reply'), 'check', result, checkView(result));
}

export function startOvs() {
  startReplies();
  byId('refresh').addEventListener('click', () => refreshStatus());
  byId('get-button').addEventListener('click', () => runStatusMethod('get', showRunning));
  byId('list-button').addEventListener('click', () => runStatusMethod('list', showServices));
  byId('add-if').addEventListener('click', () => ifRow().querySelector('input').focus());
  byId('set-form').addEventListener('submit', sendSet);
  byId('check-button').addEventListener('click', runCheck);
  ifRow('eth0.10', 'access');
}
