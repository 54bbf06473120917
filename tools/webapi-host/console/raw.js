// The raw console: any API and method that the host serves, with params as JSON, the method's
// description beside them, the exchange as it went, and the same call as a curl command line.
import { apiPath, changed, request } from './http.js';
import { errorDoc, exampleParams, loadDescription, methodDoc } from './description.js';
import { deviceEdited, replaceDevice } from './device.js';
import { jsonView } from './format.js';
import { recordedCall } from './history.js';
import { members, schemaText } from './schema.js';
import { byId, el, failureText, showReply } from './view.js';

let apis = [];

// What the user chose and typed: the API, the method, and the params typed for each method.
// Every listing of the APIs (on load, and each time the host is back) shows this state, and the
// tab's sessionStorage keeps it over a reload of the page.
const storageKey = 'webapi-host console: raw console';
const chosen = loadChosen();

function loadChosen() {
  try {
    const stored = JSON.parse(sessionStorage.getItem(storageKey));
    if (stored && typeof stored.typed === 'object' && stored.typed !== null) return stored;
  } catch {
    // Nothing kept, or nothing readable: start afresh.
  }
  return { api: null, method: null, typed: {} };
}

function keepChosen() {
  try {
    sessionStorage.setItem(storageKey, JSON.stringify(chosen));
  } catch {
    // Over the tab's storage quota: the page's memory still holds it.
  }
}

const typedKey = (api, method) => JSON.stringify([api, method]);
const shownApi = () => byId('raw-api').value;
const shownMethod = () => byId('raw-method').value;

function shellQuoted(text) {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

// The method's own path: /api/API/METHOD, each name percent-encoded.
export function methodPath(api, method) {
  return `${apiPath}/${encodeURIComponent(api)}/${encodeURIComponent(method)}`;
}

// The call as curl makes it at the method's own path, with the params as the body.
export function curlLine(api, method, params) {
  return `curl -sS ${shellQuoted(location.origin + methodPath(api, method))} -H 'Content-Type: application/json' -d ${shellQuoted(JSON.stringify(params))}`;
}

function options(select, values, wanted) {
  const shown = values.includes(wanted) ? wanted : values[0];
  select.replaceChildren(...values.map((value) => el('option', { value, text: value, selected: value === shown })));
}

function fillMethods() {
  const api = apis.find((entry) => entry.api === shownApi());
  options(byId('raw-method'), (api ? api.methods : []).map(({ method }) => method), chosen.method);
  showMethod();
}

// The params box of the method shown: what the user typed for it, else its example, else {}.
function fillParams() {
  const kept = chosen.typed[typedKey(shownApi(), shownMethod())];
  const example = exampleParams(shownApi(), shownMethod());
  const text = typeof kept === 'string' ? kept : example ? JSON.stringify(example, null, 2) : '{}';
  const box = byId('raw-params');
  if (box.value !== text) box.value = text;
  box.rows = Math.min(16, Math.max(4, text.split('\n').length));
}

function showMethod() {
  fillParams();
  showDoc();
  showCurl();
}

// The params when they are a JSON object, else null with the reason shown.
function params() {
  const error = byId('raw-params-error');
  const text = byId('raw-params');
  let value;
  try {
    value = JSON.parse(text.value);
  } catch (e) {
    value = e;
  }
  const fault = value instanceof Error ? `not valid JSON: ${value.message}`
    : (value === null || typeof value !== 'object' || Array.isArray(value)) ? 'must be a JSON object' : '';
  error.textContent = fault ? `params ${fault}` : '';
  text.toggleAttribute('aria-invalid', Boolean(fault));
  return fault ? null : value;
}

function showCurl() {
  const value = params();
  byId('raw-curl').textContent = value ? curlLine(shownApi(), shownMethod(), value) : '';
}

function typed() {
  chosen.typed[typedKey(shownApi(), shownMethod())] = byId('raw-params').value;
  keepChosen();
  showCurl();
}

// What an example needs to give its reply: a device state, platform faults, or nothing.
function needsText(needs) {
  const parts = [];
  if (needs.device) parts.push(`the device ${JSON.stringify(needs.device)}`);
  for (const fault of needs.faults || []) parts.push(`the fault ${fault} (webapi-host serve --fault ${fault})`);
  return parts.length ? `needs ${parts.join(' and ')}` : 'needs nothing: any device gives it';
}

// Offers to replace the device with the one the example needs; the user decides.
function deviceOffer(holder, device) {
  const edits = deviceEdited() ? ' The device panel holds edits not saved: they are lost.' : '';
  const note = el('p', { class: 'message', role: 'status' });
  const offer = el('div', { class: 'example-offer' },
    el('p', { text: `This example needs the device ${JSON.stringify(device)}. Replace the simulated device with it?${edits}` }),
    el('button', {
      type: 'button', text: 'Replace the device',
      onclick: async () => {
        const refused = await replaceDevice(device);
        note.textContent = refused ? `not replaced: ${refused}` : 'the device is ready for the example';
        offer.querySelectorAll('button').forEach((button) => button.remove());
      },
    }),
    ' ', el('button', { type: 'button', text: 'Keep the device', onclick: () => offer.remove() }),
    note);
  holder.querySelector('.example-offer')?.remove();
  holder.append(offer);
  offer.querySelector('button').focus();
}

function useExample(example, holder) {
  byId('raw-params').value = JSON.stringify(example.params, null, 2);
  typed();
  fillParams();
  if (example.needs?.device) deviceOffer(holder, example.needs.device);
  else byId('raw-params').focus();
}

function parametersView(schema) {
  const rows = members(schema);
  const note = schema && typeof schema.description === 'string' ? el('p', { text: schema.description }) : null;
  if (!rows.length) return [note || el('p', { text: 'none' })];
  return [note, el('table', { class: 'doc-params' },
    el('thead', {}, el('tr', {}, ...['name', 'type', '', 'what'].map((text) => el('th', { scope: 'col', text })))),
    el('tbody', {}, ...rows.map((row) => el('tr', {},
      el('td', {}, el('code', { text: row.name })),
      el('td', {}, el('code', { text: row.type })),
      el('td', { text: row.required ? 'required' : 'optional' }),
      el('td', { text: row.description })))))];
}

function errorsView(errors) {
  const codes = Object.entries(errors || {});
  if (!codes.length) return el('p', { text: 'none' });
  return el('dl', { class: 'doc-errors' }, ...codes.flatMap(([code, error]) => [
    el('dt', {}, el('code', { text: code })),
    el('dd', {}, `${error.meaning || ''}`, el('br'), 'data: ', el('code', { text: schemaText(error.data) }))]));
}

function exampleView(example) {
  const reply = example.reply || {};
  const outcome = reply.success ? 'success' : `error ${reply.error?.code}`;
  const item = el('li', {},
    el('button', { type: 'button', class: 'example', text: `use example: ${example.name}`, onclick: () => useExample(example, item) }),
    ' ', el('span', { class: 'meta', text: `answers ${outcome}; ${needsText(example.needs || {})}` }),
    el('details', {}, el('summary', { text: `reply of ${example.name}` }), jsonView(reply)));
  return item;
}

function docParts(api, method) {
  const doc = methodDoc(api, method);
  const listed = apis.find((entry) => entry.api === api)?.methods.find((entry) => entry.method === method);
  if (!doc) return listed && listed.summary ? [el('p', { class: 'doc-summary', text: listed.summary })] : [];
  const examples = (doc.examples || []).filter((example) => example && example.params);
  return [
    el('h3', {}, el('code', { text: method }), doc.summary ? `: ${doc.summary}` : ''),
    doc.description ? el('p', { text: doc.description }) : null,
    el('h4', { text: 'Parameters' }), ...parametersView(doc.params),
    el('h4', { text: 'Reply' }),
    el('p', {}, 'success, data: ', el('code', { text: schemaText(doc.result) })),
    doc.result && doc.result.description ? el('p', { text: doc.result.description }) : null,
    el('h4', { text: 'Errors' }), errorsView(doc.errors),
    examples.length ? el('h4', { text: 'Examples' }) : null,
    examples.length ? el('ul', { class: 'doc-examples' }, ...examples.map(exampleView)) : null,
    el('details', { class: 'doc-schema' }, el('summary', { text: `JSON Schemas of ${method}` }),
      jsonView({ params: doc.params, result: doc.result })),
  ];
}

function showDoc() {
  byId('raw-doc').replaceChildren(...docParts(shownApi(), shownMethod()).filter(Boolean));
}

// What the description says of the reply: the shape of its data, or what its error means.
function replyNote(result) {
  const reply = result.reply;
  if (result.status !== 200 || !reply || typeof reply.success !== 'boolean') return null;
  if (reply.success) {
    const doc = methodDoc(result.api, result.method);
    return doc ? el('p', { class: 'meta' }, 'data: ', el('code', { text: schemaText(doc.result) })) : null;
  }
  const error = errorDoc(result.api, result.method, reply.error?.code);
  return error ? el('div', { class: 'explained' },
    el('p', { text: error.meaning || '' }),
    el('p', { class: 'meta' }, 'error data: ', el('code', { text: schemaText(error.data) }))) : null;
}

// The exchange shown stays the last call sent: a Send refused for its params says so above it.
let shownCall = null;

function showNotSent() {
  if (!shownCall) return;
  byId('raw-previous').textContent = 'Not sent: the params above have an error. ' +
    `Below is the previous call (${shownCall.method} of ${shownCall.api}), not an answer to them.`;
}

async function send(event) {
  event.preventDefault();
  const value = params();
  if (!value) {
    showNotSent();
    byId('raw-params').focus();
    return;
  }
  const result = await recordedCall('Raw console', shownApi(), shownMethod(), value);
  shownCall = result;
  byId('raw-previous').textContent = '';
  byId('raw-request').replaceChildren(
    el('p', { class: 'meta', text: `POST ${apiPath}/trace, Content-Type: application/json` }), jsonView(JSON.parse(result.body)));
  byId('raw-status').textContent = result.status ? `HTTP ${result.status}, ${result.ms.toFixed(1)} ms` : 'no answer';
  showReply(byId('raw-reply'), result, replyNote(result));
  byId('raw-curl').textContent = curlLine(result.api, result.method, result.params);
  if (result.changedDevice) changed();
}

function sendOnControlEnter(event) {
  if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
  event.preventDefault();
  byId('raw-form').requestSubmit();
}

// The clipboard API needs a secure context; an address other than loopback may not be one.
async function copyCurl() {
  const text = byId('raw-curl').textContent;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const range = document.createRange();
    range.selectNodeContents(byId('raw-curl'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
  }
  byId('raw-copied').textContent = 'copied';
  setTimeout(() => { byId('raw-copied').textContent = ''; }, 2000);
}

// Busy while the listing is read, so that nothing takes the choices shown before it is done.
export async function loadApis() {
  const form = byId('raw-form');
  form.setAttribute('aria-busy', 'true');
  try {
    await listApis();
  } finally {
    form.removeAttribute('aria-busy');
  }
}

async function listApis() {
  const [answer] = await Promise.all([request('GET', apiPath), loadDescription()]);
  if (answer.status !== 200 || !answer.json || !answer.json.success) {
    byId('raw-params-error').textContent = `cannot list the APIs: ${failureText(answer.status, answer.json)}`;
    return;
  }
  apis = answer.json.data.apis;
  options(byId('raw-api'), apis.map(({ api }) => api), chosen.api);
  fillMethods();
}

export function startRaw() {
  byId('raw-api').addEventListener('change', () => {
    chosen.api = shownApi();
    keepChosen();
    fillMethods();
  });
  byId('raw-method').addEventListener('change', () => {
    chosen.method = shownMethod();
    keepChosen();
    showMethod();
  });
  byId('raw-params').addEventListener('input', typed);
  byId('raw-form').addEventListener('keydown', sendOnControlEnter);
  byId('raw-form').addEventListener('submit', send);
  byId('raw-copy').addEventListener('click', copyCurl);
}
