// The simulated device's panel: its state file read with GET /device, edited here and written
// back whole with PUT /device, which checks it as it checks a hand-edited file.
import { changed, request } from './http.js';
import { byId, el, failureText, numberRows } from './view.js';

// Whether the form holds edits not saved yet, which a reading of the device must not undo.
let edited = false;

const interfaceTypes = ['ethernet', 'vlan', 'ovs-master'];
const changeItems = { 9: 'CREATE', 10: 'DELETE' };
const entryKinds = ['hard', 'soft'];

const key = (name) => `[${JSON.stringify(name)}]`;

function removeButton(label, row, after) {
  return el('button', {
    type: 'button', class: 'remove', 'data-label': label, text: '×',
    onclick: () => {
      const tbody = row.parentElement;
      row.remove();
      numberRows(tbody);
      byId(after).focus();
    },
  });
}

function addRow(tbodyId, row) {
  byId(tbodyId).append(row);
  numberRows(byId(tbodyId));
  return row;
}

function select(options, value, label, className) {
  const choices = Object.entries(options);
  if (!choices.some(([option]) => option === String(value))) choices.push([String(value), String(value)]);
  return el('select', { class: className, 'data-label': label },
    ...choices.map(([option, text]) => el('option', { value: option, selected: option === String(value), text })));
}

function input(className, value, label, extra = {}) {
  return el('input', { class: className, value: value ?? '', 'data-label': label, autocomplete: 'off', ...extra });
}

function interfaceRow(name = '', description = { type: 'ethernet' }) {
  const types = Object.fromEntries(interfaceTypes.map((type) => [type, type]));
  const type = select(types, description.type, 'type of interface #', 'type');
  const vlanId = input('vlan-id', description.vlan_id, 'VLAN id of interface #', { inputmode: 'numeric' });
  const lower = input('lower', description.lower, 'lower interface of interface #');
  const row = el('tr', {},
    el('td', {}, input('name', name, 'name of interface #')),
    el('td', {}, type), el('td', {}, vlanId), el('td', {}, lower));
  row.append(el('td', {}, removeButton('remove interface #', row, 'add-interface')));
  const showVlan = () => {
    vlanId.disabled = lower.disabled = type.value !== 'vlan';
  };
  type.addEventListener('change', showVlan);
  showVlan();
  return addRow('interface-rows', row);
}

function entryRow(item = 9, kind = 'hard', text = '') {
  const items = Object.fromEntries(Object.entries(changeItems).map(([n, change]) => [n, `${change} (item ${n})`]));
  const kinds = Object.fromEntries(entryKinds.map((k) => [k, k]));
  const textInput = input('text', text, 'text of entry #', text === null ? { placeholder: '(null)' } : {});
  const row = el('tr', {},
    el('td', {}, select(items, item, 'change of entry #', 'item')),
    el('td', {}, select(kinds, kind, 'kind of entry #', 'kind')),
    el('td', {}, textInput));
  row.append(el('td', {}, removeButton('remove entry #', row, 'add-entry')));
  // An entry that the file holds as null stays null until it is given a text.
  if (text === null) row.dataset.null = 'true';
  textInput.addEventListener('input', () => delete row.dataset.null);
  return addRow('entry-rows', row);
}

function registrationRow(registrant = 'HXM', ifname = '', mode = 'access') {
  const row = el('tr', {},
    el('td', {}, input('registrant', registrant, 'registrant of registration #')),
    el('td', {}, input('ifname', ifname, 'ifname of registration #')),
    el('td', {}, input('mode', mode, 'mode of registration #', { list: 'modes' })));
  row.append(el('td', {}, removeButton('remove registration #', row, 'add-registration')));
  return addRow('registry-rows', row);
}

function fill(state) {
  byId('ovs-running').checked = Boolean(state.ovs_running);
  for (const id of ['interface-rows', 'entry-rows', 'registry-rows']) byId(id).replaceChildren();
  for (const [name, description] of Object.entries(state.interfaces || {})) interfaceRow(name, description);
  for (const [item, kinds] of Object.entries(state.feasibility || {})) {
    for (const kind of entryKinds) for (const text of kinds[kind] || []) entryRow(item, kind, text);
  }
  for (const [registrant, modes] of Object.entries(state.registry || {})) {
    for (const [ifname, mode] of Object.entries(modes)) registrationRow(registrant, ifname, mode);
  }
}

// A number where the text is one, else the text itself, for the host to judge.
function numberOrText(text) {
  return /^\d+$/.test(text.trim()) ? Number(text) : text;
}

// The state that the form holds; each field is told the member of the state that it fills, so
// that a refusal naming the member can be shown beside the field.
function collect() {
  const field = (row, selector) => row.querySelector(selector);
  const mark = (element, path) => { element.dataset.path = path; };
  const interfaces = {};
  for (const row of byId('interface-rows').rows) {
    const name = field(row, '.name').value;
    const at = `interfaces${key(name)}`;
    mark(field(row, '.name'), at);
    mark(field(row, '.type'), `${at}.type`);
    const description = { type: field(row, '.type').value };
    if (description.type === 'vlan') {
      description.vlan_id = numberOrText(field(row, '.vlan-id').value);
      description.lower = field(row, '.lower').value;
      mark(field(row, '.vlan-id'), `${at}.vlan_id`);
      mark(field(row, '.lower'), `${at}.lower`);
    }
    interfaces[name] = description;
  }
  const feasibility = {};
  for (const row of byId('entry-rows').rows) {
    const item = field(row, '.item').value;
    const kind = field(row, '.kind').value;
    const list = ((feasibility[item] ??= {})[kind] ??= []);
    mark(field(row, '.text'), `feasibility${key(item)}.${kind}[${list.length}]`);
    list.push(row.dataset.null ? null : field(row, '.text').value);
  }
  const registry = {};
  for (const row of byId('registry-rows').rows) {
    const registrant = field(row, '.registrant').value;
    const ifname = field(row, '.ifname').value;
    mark(field(row, '.mode'), `registry${key(registrant)}${key(ifname)}`);
    (registry[registrant] ??= {})[ifname] = field(row, '.mode').value;
  }
  return { ovs_running: byId('ovs-running').checked, registry, interfaces, feasibility };
}

function clearRefusal() {
  byId('device-message').textContent = '';
  byId('device-message').className = 'message';
  for (const element of document.querySelectorAll('#device-form [aria-invalid]')) {
    element.removeAttribute('aria-invalid');
    element.removeAttribute('aria-describedby');
  }
  for (const note of document.querySelectorAll('#device-form .field-error')) note.remove();
}

// The field whose member the message names (the longest such member), or none.
function fieldAtFault(message) {
  let found = null;
  for (const element of document.querySelectorAll('#device-form [data-path]')) {
    const path = element.dataset.path;
    if (message.includes(`${path} `) && (!found || path.length > found.dataset.path.length)) found = element;
  }
  return found;
}

function showRefusal(message) {
  const box = byId('device-message');
  box.className = 'message failure';
  box.textContent = message;
  const field = fieldAtFault(message);
  if (!field) return;
  const note = el('p', { class: 'field-error', id: 'device-field-error', text: message });
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', note.id);
  field.after(note);
  field.focus();
}

// Reads the device again unless the form holds edits, which are kept with a note instead.
export async function refreshDevice() {
  if (!edited) return loadDevice();
  const box = byId('device-message');
  box.className = 'message';
  box.textContent = 'The device may have changed: Save device to keep your edits, or Reload device.';
}

export async function loadDevice() {
  const answer = await request('GET', '/device');
  if (answer.status !== 200 || !answer.json) {
    showRefusal(failureText(answer.status, answer.json));
    return;
  }
  clearRefusal();
  fill(answer.json);
  edited = false;
}

async function saveDevice(event) {
  event.preventDefault();
  const body = JSON.stringify(collect(), null, 2);
  clearRefusal();
  const answer = await request('PUT', '/device', body);
  if (answer.status !== 200 || !answer.json) {
    showRefusal(failureText(answer.status, answer.json));
    return;
  }
  fill(answer.json);
  edited = false;
  byId('device-message').className = 'message success';
  byId('device-message').textContent = 'saved';
  changed('device');
}

export function startDevice() {
  byId('add-interface').addEventListener('click', () => interfaceRow().querySelector('input').focus());
  byId('add-entry').addEventListener('click', () => entryRow().querySelector('select').focus());
  byId('add-registration').addEventListener('click', () => registrationRow().querySelector('input').focus());
  byId('device-form').addEventListener('submit', saveDevice);
  const markEdited = () => { edited = true; };
  byId('device-form').addEventListener('input', markEdited);
  byId('device-form').addEventListener('change', markEdited);
  byId('device-form').addEventListener('click', (event) => {
    if (event.target.closest('button[type="button"]') && event.target.id !== 'device-reload') markEdited();
  });
  byId('device-reload').addEventListener('click', loadDevice);
}
