// Requests to the host that serves this page. Every one is timed; whether the host answers is
// told to whoever listens to `connection`.
export const connection = new EventTarget();
let answering = true;

function setAnswering(value) {
  if (value === answering) return;
  answering = value;
  connection.dispatchEvent(new CustomEvent('change', { detail: value }));
}

// Told when the device may have changed (a call was made, or the device saved), so that every
// view reads it again; detail names the view that already shows the change, if any.
export const changes = new EventTarget();
export function changed(shownBy = null) {
  changes.dispatchEvent(new CustomEvent('change', { detail: shownBy }));
}

export function isAnswering() {
  return answering;
}

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// { status, text, json, ms, headers }; status 0 when the host did not answer.
export async function request(method, path, body, headers = {}) {
  const init = { method, cache: 'no-store', headers: { ...headers } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = body;
  }
  const started = performance.now();
  try {
    const response = await fetch(path, init);
    const text = await response.text();
    setAnswering(true);
    return { status: response.status, text, json: parse(text), ms: performance.now() - started, headers: response.headers };
  } catch {
    setAnswering(false);
    return { status: 0, text: '', json: null, ms: performance.now() - started, headers: new Headers() };
  }
}

export const apiPath = '/api';

export function callBody(api, method, params) {
  return JSON.stringify({ api, method, params });
}

// One call through the trace route: what /api answers, and the platform calls and log lines
// that this call alone made. { api, method, params, status, ms, body, reply, calls, log }
export async function call(api, method, params = {}) {
  const body = callBody(api, method, params);
  const answer = await request('POST', `${apiPath}/trace`, body);
  const traced = answer.json && 'reply' in answer.json;
  return {
    api,
    method,
    params,
    status: answer.status,
    ms: answer.ms,
    body,
    reply: traced ? answer.json.reply : answer.json,
    calls: traced ? answer.json.calls : [],
    log: traced ? answer.json.log : [],
  };
}
