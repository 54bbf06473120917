// Small helpers for building the page, and the views of a reply shared by every section.
import { errorHeadline } from './description.js';
import { jsonView } from './format.js';

export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'text') element.textContent = value;
    else if (name.startsWith('on')) element.addEventListener(name.slice(2), value);
    else if (value === true) element.setAttribute(name, '');
    else if (value !== false && value !== undefined) element.setAttribute(name, value);
  }
  element.append(...children.filter((child) => child !== null && child !== undefined));
  return element;
}

// Gives each control of a table's rows its accessible name from its data-label, with # the
// row's number; run after every row added or removed, so that no two rows share a name.
function numberRows(tbody) {
  [...tbody.rows].forEach((row, index) => {
    for (const control of row.querySelectorAll('[data-label]')) {
      control.setAttribute('aria-label', control.dataset.label.replace('#', String(index + 1)));
    }
  });
}

export function byId(id) {
  return document.getElementById(id);
}

// A table row's remove button, labelled LABEL (# its row's number): it takes the row away,
// numbers the rows left and gives the focus to the control of id AFTER.
export function removeButton(label, row, after) {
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

// ROW added to the end of the table body of id TBODYID, its rows numbered.
export function addRow(tbodyId, row) {
  byId(tbodyId).append(row);
  numberRows(byId(tbodyId));
  return row;
}

// What the error codes mean where no description says.
export const errorMeanings = {
  4300: 'the registry refused',
  4302: 'enable invalid',
  4319: 'the feasibility check reported entries',
};

// An entry given back as the empty string is still shown.
export function entryText(entry) {
  return entry === '' ? el('em', { text: '(no text)' }) : String(entry);
}

function outcome(result) {
  const { status, reply } = result;
  if (status !== 200 || !reply || typeof reply.success !== 'boolean') {
    return el('p', { class: 'outcome failure', text: failureText(status, reply) });
  }
  if (reply.success) return el('p', { class: 'outcome success', text: 'success' });
  const code = reply.error.code;
  const described = errorHeadline(result.api, result.method, code) || errorMeanings[code];
  const meaning = described ? `: ${described}` : '';
  return el('p', { class: 'outcome error', text: `error ${code}${meaning}` });
}

// What a module's crash or hang (the 502 or 504 of an isolated call) says: the host goes on.
export function crashText(error) {
  const how = error.timeout ? `ran past the call timeout (${error.timeout})` : `crashed (${error.signal})`;
  const fixture = error.fixture ? `; fixture: ${error.fixture}, run it again with: webapi-host replay ${error.fixture}` : '';
  return `module ${error.module} ${how} in ${error.method}; the host goes on${fixture}`;
}

// The message of a failure of the host (its JSON body), of a module's crash, or of its silence.
export function failureText(status, body) {
  if (status === 0) return 'the host is not answering';
  if ((status === 502 || status === 504) && body?.error?.module) return crashText(body.error);
  const message = body && body.error && body.error.message;
  return `HTTP ${status}: ${message || 'the host failed'}`;
}

// The platform calls and system-log lines behind one reply.
export function traceView(result) {
  const calls = result.calls || [];
  const log = result.log || [];
  const summary = `trace: ${calls.length} platform call${calls.length === 1 ? '' : 's'}, ` +
    `${log.length} log line${log.length === 1 ? '' : 's'}`;
  return el('details', { class: 'trace', open: true },
    el('summary', { text: summary }),
    calls.length ? el('ol', { class: 'calls' }, ...calls.map((c) => el('li', {}, el('code', { text: c })))) : null,
    log.length ? el('p', { class: 'meta', text: 'system log:' }) : null,
    log.length ? el('ul', { class: 'log', 'aria-label': 'system log' },
      ...log.map((line) => el('li', {}, el('code', { text: line })))) : null);
}

export const unsavedNote = 'Made while the device panel held unsaved edits: this call saw the device as last saved.';

// Shows a reply in its place: the outcome, what the reply does not tell, the reply itself and
// its trace.
export function showReply(place, result, extra = null) {
  const parts = [
    outcome(result),
    result.unsavedEdits ? el('p', { class: 'note', text: unsavedNote }) : null,
    extra,
    result.reply ? jsonView(result.reply) : null,
    result.status ? traceView(result) : null,
  ];
  place.replaceChildren(...parts.filter((part) => part !== null));
}
