// The OVS API's methods: status (get and list), the set form and check.
import { call, changed } from './http.js';
import { recordedCall } from './history.js';
import { byId, el, entryText, failureText, numberRows, showReply } from './view.js';

export const ovsApi = 'KIVO.Core.Network.OVS';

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

// get and list, both shown in the status; the reply of the last is shown below it.
export async function refreshStatus() {
  const [get, list] = await Promise.all([call(ovsApi, 'get'), call(ovsApi, 'list')]);
  showRunning(get);
  showServices(list);
  return { get, list };
}

async function runStatusMethod(method, show) {
  const result = await recordedCall('OVS status', ovsApi, method);
  show(result);
  showReply(byId('status-reply'), result, el('h3', { text: method }));
}

function ifRow(ifname = '', mode = 'access') {
  const tbody = byId('if-rows');
  const row = el('tr', {},
    el('td', {}, el('input', { class: 'ifname', value: ifname, 'data-label': 'ifname #', autocomplete: 'off' })),
    el('td', {}, el('input', { class: 'mode', value: mode, list: 'modes', 'data-label': 'mode #', autocomplete: 'off' })),
    el('td', {}, el('button', {
      type: 'button', class: 'remove', 'data-label': 'remove interface #', text: '×',
      onclick: () => { row.remove(); numberRows(tbody); byId('add-if').focus(); },
    })));
  tbody.append(row);
  numberRows(tbody);
  return row;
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
  const result = await recordedCall('Set', ovsApi, 'set', setParams());
  showReply(byId('set-reply'), result);
  changed();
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
    data.soft ? list(data.soft, 'soft', 'Warnings (soft)') : null);
}

async function runCheck() {
  const result = await recordedCall('Check', ovsApi, 'check');
  showReply(byId('check-reply'), result, checkView(result));
}

export function startOvs() {
  byId('refresh').addEventListener('click', () => refreshStatus());
  byId('get-button').addEventListener('click', () => runStatusMethod('get', showRunning));
  byId('list-button').addEventListener('click', () => runStatusMethod('list', showServices));
  byId('add-if').addEventListener('click', () => ifRow().querySelector('input').focus());
  byId('set-form').addEventListener('submit', sendSet);
  byId('check-button').addEventListener('click', runCheck);
  ifRow('eth0.10', 'access');
}
