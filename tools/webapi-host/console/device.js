// The simulated device's panel: its state file read with GET /device, edited here and written
// back whole with PUT /device, which checks it as it checks a hand-edited file. A save names
// the state it was edited from (If-Match), so that it never undoes a change made since.
import { changed, request } from './http.js';
import { announce, latest } from './latest.js';
import { addRow, byId, el, failureText, removeButton } from './view.js';

// Whether the form holds edits not saved yet, which a reading of the device must not undo;
// the panel shows it, and the replies of calls made meanwhile say it.
let edited = false;

function setEdited(value) {
  edited = value;
  byId('device-unsaved').hidden = !value;
  const save = byId('device-save');
  if (value) save.setAttribute('aria-describedby', 'device-unsaved');
  else save.removeAttribute('aria-describedby');
}

export function unsavedEdits() {
  return edited;
}

// The ETag of the state the form was filled from, and that state's lists of no entries, which
// have no row to show and are written back as they were.
let loadedTag = null;
let emptyLists = [];
const loads = latest();

const interfaceTypes = ['ethernet', 'vlan', 'ovs-master'];
const changeItems = { 9: 'CREATE', 10: 'DELETE' };
const entryKinds = ['hard', 'soft'];

const key = (name) => `[${JSON.stringify(name)}]`;

// Every name comes from the device and may be any string ("__proto__" included): the state is
// held in objects without a prototype, so that each name is a member like any other.
const members = () => Object.create(null);

function parseDevice(text) {
  return JSON.parse(text, (_, value) => (value !== null && typeof value === 'object' && !Array.isArray(value)
    ? Object.assign(members(), value) : value));
}

// A field gives back the very value it was filled with until it is edited: a text field drops
// the line breaks of what it is given, and a name must survive a load and save whole.
const filledWith = new WeakMap();

function fillField(field, value) {
  field.value = value;
  filledWith.set(field, { value, shown: field.value });
}

function valueOf(field) {
  const filled = filledWith.get(field);
  return filled && field.value === filled.shown ? filled.value : field.value;
}

// A cell that names its column, for the rows stacked on a narrow screen.
const cell = (column, ...content) => el('td', { 'data-column': column }, ...content);

function select(options, value, label, className) {
  const choices = Object.entries(options);
  if (!choices.some(([option]) => option === String(value))) choices.push([String(value), String(value)]);
  const field = el('select', { class: className, 'data-label': label },
    ...choices.map(([option, text]) => el('option', { value: option, text })));
  fillField(field, String(value));
  return field;
}

function input(className, value, label, extra = {}) {
  const text = value === undefined || value === null ? '' : String(value);
  const field = el('input', { class: className, value: text, 'data-label': label, autocomplete: 'off', ...extra });
  fillField(field, text);
  return field;
}

function interfaceRow(name = '', description = { type: 'ethernet' }) {
  const types = Object.fromEntries(interfaceTypes.map((type) => [type, type]));
  const type = select(types, description.type, 'type of interface #', 'type');
  const vlanId = input('vlan-id', description.vlan_id, 'VLAN id of interface #', { inputmode: 'numeric' });
  const lower = input('lower', description.lower, 'lower interface of interface #');
  const row = el('tr', {},
    cell('name', input('name', name, 'name of interface #')),
    cell('type', type), cell('VLAN id', vlanId), cell('lower', lower));
  row.append(cell('', removeButton('remove interface #', row, 'add-interface')));
  const showVlan = () => {
    vlanId.disabled = lower.disabled = type.value !== 'vlan';
  };
  type.addEventListener('change', showVlan);
  showVlan();
  return addRow('interface-rows', row);
}

// The item that check asks about now: CREATE while OVS is stopped, DELETE while it runs, as
// the form has it (what check asks once the form is saved).
function itemAskedNow() {
  return byId('ovs-running').checked ? '10' : '9';
}

function showNewEntryItem() {
  const item = itemAskedNow();
  byId('entry-default').textContent = `A new entry is for ${changeItems[item]} (item ${item}): the change check asks about while OVS is ${item === '10' ? 'running' : 'stopped'}.`;
}

function entryRow(item = itemAskedNow(), kind = 'hard', text = '') {
  const items = Object.fromEntries(Object.entries(changeItems).map(([n, change]) => [n, `${change} (item ${n})`]));
  const kinds = Object.fromEntries(entryKinds.map((k) => [k, k]));
  const textInput = input('text', text, 'text of entry #', text === null ? { placeholder: '(null)' } : {});
  const row = el('tr', {},
    cell('change', select(items, item, 'change of entry #', 'item')),
    cell('kind', select(kinds, kind, 'kind of entry #', 'kind')),
    cell('text', textInput));
  row.append(cell('', removeButton('remove entry #', row, 'add-entry')));
  // An entry that the file holds as null stays null until it is given a text.
  if (text === null) row.dataset.null = 'true';
  textInput.addEventListener('input', () => delete row.dataset.null);
  return addRow('entry-rows', row);
}

// A registrant with no interfaces has a row of its own, which stays one until an interface is
// typed into it.
function registrationRow(registrant = 'HXM', ifname = '', mode = 'access', { none = false } = {}) {
  const shownNone = none ? { placeholder: '(no interfaces)' } : {};
  const ifnameInput = input('ifname', ifname, 'ifname of registration #', shownNone);
  const modeInput = input('mode', none ? '' : mode, 'mode of registration #', { list: 'modes', ...shownNone });
  const row = el('tr', {},
    cell('registrant', input('registrant', registrant, 'registrant of registration #')),
    cell('ifname', ifnameInput), cell('mode', modeInput));
  row.append(cell('', removeButton('remove registration #', row, 'add-registration')));
  if (none) {
    row.dataset.none = 'true';
    for (const field of [ifnameInput, modeInput]) field.addEventListener('input', () => delete row.dataset.none);
  }
  return addRow('registry-rows', row);
}

function fill(state) {
  byId('ovs-running').checked = Boolean(state.ovs_running);
  for (const id of ['interface-rows', 'entry-rows', 'registry-rows']) byId(id).replaceChildren();
  for (const [name, description] of Object.entries(state.interfaces || {})) interfaceRow(name, description);
  emptyLists = [];
  for (const [item, kinds] of Object.entries(state.feasibility || {})) {
    for (const kind of entryKinds) {
      if (kinds[kind] && kinds[kind].length === 0) emptyLists.push([item, kind]);
      for (const text of kinds[kind] || []) entryRow(item, kind, text);
    }
  }
  for (const [registrant, modes] of Object.entries(state.registry || {})) {
    const interfaces = Object.entries(modes);
    if (interfaces.length === 0) registrationRow(registrant, '', '', { none: true });
    for (const [ifname, mode] of interfaces) registrationRow(registrant, ifname, mode);
  }
  showNewEntryItem();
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
  const interfaces = members();
  for (const row of byId('interface-rows').rows) {
    const name = valueOf(field(row, '.name'));
    const at = `interfaces${key(name)}`;
    mark(field(row, '.name'), at);
    mark(field(row, '.type'), `${at}.type`);
    const description = members();
    description.type = field(row, '.type').value;
    if (description.type === 'vlan') {
      description.vlan_id = numberOrText(valueOf(field(row, '.vlan-id')));
      description.lower = valueOf(field(row, '.lower'));
      mark(field(row, '.vlan-id'), `${at}.vlan_id`);
      mark(field(row, '.lower'), `${at}.lower`);
    }
    interfaces[name] = description;
  }
  const feasibility = members();
  const listOf = (item, kind) => ((feasibility[item] ??= members())[kind] ??= []);
  for (const [item, kind] of emptyLists) listOf(item, kind);
  for (const row of byId('entry-rows').rows) {
    const list = listOf(valueOf(field(row, '.item')), field(row, '.kind').value);
    mark(field(row, '.text'), `feasibility${key(valueOf(field(row, '.item')))}.${field(row, '.kind').value}[${list.length}]`);
    list.push(row.dataset.null ? null : valueOf(field(row, '.text')));
  }
  const registry = members();
  for (const row of byId('registry-rows').rows) {
    const registrant = valueOf(field(row, '.registrant'));
    const modes = (registry[registrant] ??= members());
    mark(field(row, '.registrant'), `registry${key(registrant)}`);
    if (row.dataset.none) continue;
    const ifname = valueOf(field(row, '.ifname'));
    mark(field(row, '.mode'), `registry${key(registrant)}${key(ifname)}`);
    modes[ifname] = valueOf(field(row, '.mode'));
  }
  return { ovs_running: byId('ovs-running').checked, registry, interfaces, feasibility };
}

function showMessage(kind, text) {
  const box = byId('device-message');
  box.className = `message ${kind}`;
  box.textContent = text;
  byId('device-overwrite').hidden = kind !== 'conflict';
}

function clearRefusal() {
  showMessage('', '');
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
  showMessage('failure', message);
  announce(`device: ${message}`);
  const field = fieldAtFault(message);
  if (!field) return;
  const note = el('p', { class: 'field-error', id: 'device-field-error', text: message });
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', note.id);
  // Under the field's table rather than in its cell, whose column would widen to the message.
  (field.closest('table') || field).after(note);
  field.focus();
}

function showConflict() {
  const text = 'The device changed since this page read it (a call, another client or an edit of the file). ' +
    'Reload device to see it, dropping your edits, or Overwrite device to save your edits over it.';
  showMessage('conflict', text);
  announce(`device not saved: ${text}`);
}

// Reads the device again unless the form holds edits, which are kept with a note instead.
export async function refreshDevice() {
  if (!edited) return loadDevice();
  showMessage('', 'The device may have changed: Save device keeps your edits unless it did, Reload device shows it.');
}

// The form filled from a state that the host sent, with the tag it sent it with.
function loaded(answer) {
  fill(parseDevice(answer.text));
  loadedTag = answer.headers.get('ETag');
  setEdited(false);
}

// Whether the form holds edits not saved.
export function deviceEdited() {
  return edited;
}

// Replaces the device whole with state, whatever it holds (the user was asked), and shows it;
// the host's refusal text, or '' once replaced.
export async function replaceDevice(state) {
  loads.forget();
  const answer = await request('PUT', '/device', JSON.stringify(state, null, 2));
  if (answer.status !== 200 || !answer.json) return failureText(answer.status, answer.json);
  clearRefusal();
  loaded(answer);
  changed('device');
  return '';
}

export async function loadDevice() {
  const answer = await loads(() => request('GET', '/device'));
  if (!answer) return;
  if (answer.status !== 200 || !answer.json) {
    showRefusal(failureText(answer.status, answer.json));
    return;
  }
  clearRefusal();
  loaded(answer);
}

async function saveDevice({ overwrite = false } = {}) {
  const body = JSON.stringify(collect(), null, 2);
  const condition = !overwrite && loadedTag ? { 'If-Match': loadedTag } : {};
  clearRefusal();
  loads.forget();
  const answer = await request('PUT', '/device', body, condition);
  if (answer.status === 412) return showConflict();
  if (answer.status !== 200 || !answer.json) return showRefusal(failureText(answer.status, answer.json));
  loaded(answer);
  showMessage('success', 'saved');
  announce('device saved');
  changed('device');
}

export function startDevice() {
  byId('add-interface').addEventListener('click', () => interfaceRow().querySelector('input').focus());
  byId('add-entry').addEventListener('click', () => entryRow().querySelector('select').focus());
  byId('add-registration').addEventListener('click', () => registrationRow().querySelector('input').focus());
  byId('device-form').addEventListener('submit', (event) => {
    event.preventDefault();
    saveDevice();
  });
  byId('device-overwrite').addEventListener('click', () => saveDevice({ overwrite: true }));
  byId('ovs-running').addEventListener('change', showNewEntryItem);
  const markEdited = () => setEdited(true);
  byId('device-form').addEventListener('input', markEdited);
  byId('device-form').addEventListener('change', markEdited);
  byId('device-form').addEventListener('click', (event) => {
    const button = event.target.closest('button[type="button"]');
    if (button && button.id !== 'device-reload' && button.id !== 'device-overwrite') markEdited();
  });
  byId('device-reload').addEventListener('click', loadDevice);
}
