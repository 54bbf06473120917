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

// Shows a panel's reply, and says its outcome once to a screen reader.
function showOutcome(place, name, result, extra = null) {
  showReply(place, result, extra);
  const outcome = place.querySelector('.outcome');
  announce(`${name}: ${outcome ? outcome.textContent : ''}`);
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
    el('td', { 'data-column': 'ifname' }, el('input', { class: 'ifname', value: ifname, 'data-label': 'ifname #', autocomplete: 'off' })),
    el('td', { 'data-column': 'mode' }, el('input', { class: 'mode', value: mode, list: 'modes', 'data-label': 'mode #', autocomplete: 'off' })));
  row.append(el('td', {}, removeButton('remove if_list row #', row, 'add-if')));
  return addRow('if-rows', row);
}

function setParams() {
  const rows = [...byId('if-rows').rows];
  return {
    enable: byId('enable').checked,
    if_list: rows.map((row) => ({
      ifname: row.querySelector('.ifname').value,
      mode: row.querySelector('.mode').value,
    })),
  };
}

async function sendSet(event) {
  event.preventDefault();
  const result = await replies.set(() => recordedCall('Set', ovsApi, 'set', setParams()));
  if (!result) return;
  showOutcome(byId('set-reply'), 'set', result);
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
