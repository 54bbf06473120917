// The raw console: any API and method that the host serves, with params as JSON, the exchange
// as it went, and the same call as a curl command line.
import { apiPath, call, callBody, changed, request } from './http.js';
import { byId, el, failureText, showReply } from './view.js';

let apis = [];

function shellQuoted(text) {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

export function curlLine(body) {
  return `curl -s ${location.origin}${apiPath} -H 'Content-Type: application/json' -d ${shellQuoted(body)}`;
}

function fillMethods() {
  const api = apis.find((entry) => entry.api === byId('raw-api').value);
  byId('raw-method').replaceChildren(...(api ? api.methods : []).map(
    ({ method }) => el('option', { value: method, text: method })));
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
  byId('raw-curl').textContent = value ? curlLine(callBody(byId('raw-api').value, byId('raw-method').value, value)) : '';
}

async function send(event) {
  event.preventDefault();
  const value = params();
  if (!value) {
    byId('raw-params').focus();
    return;
  }
  const result = await call(byId('raw-api').value, byId('raw-method').value, value);
  byId('raw-request').textContent = `POST ${apiPath}/trace\nContent-Type: application/json\n\n${result.body}`;
  byId('raw-status').textContent = result.status ? `HTTP ${result.status}, ${result.ms.toFixed(1)} ms` : 'no answer';
  showReply(byId('raw-reply'), result);
  byId('raw-curl').textContent = curlLine(result.body);
  changed();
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

export async function loadApis() {
  const answer = await request('GET', apiPath);
  if (answer.status !== 200 || !answer.json || !answer.json.success) {
    byId('raw-params-error').textContent = `cannot list the APIs: ${failureText(answer.status, answer.json)}`;
    return;
  }
  const chosen = byId('raw-api').value;
  apis = answer.json.data.apis;
  byId('raw-api').replaceChildren(...apis.map(({ api }) => el('option', { value: api, text: api, selected: api === chosen })));
  fillMethods();
}

export function startRaw() {
  byId('raw-api').addEventListener('change', fillMethods);
  byId('raw-method').addEventListener('change', showCurl);
  byId('raw-params').addEventListener('input', showCurl);
  byId('raw-form').addEventListener('submit', send);
  byId('raw-copy').addEventListener('click', copyCurl);
}
