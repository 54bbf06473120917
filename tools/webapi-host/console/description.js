// The description of the served APIs (GET /api/description.json): each method's parameters,
// reply, errors and examples. A host or module without one leaves the page with the listing's
// names alone.
import { request } from './http.js';

let described = new Map();

// Reads the description again; true when one was served.
export async function loadDescription() {
  const answer = await request('GET', '/api/description.json');
  const apis = answer.status === 200 && answer.json && Array.isArray(answer.json.apis) ? answer.json.apis : [];
  described = new Map(apis.filter((doc) => doc && typeof doc.api === 'string').map((doc) => [doc.api, doc]));
  return described.size > 0;
}

export function apiDoc(api) {
  return described.get(api) || null;
}

export function methodDoc(api, method) {
  const methods = apiDoc(api)?.methods;
  return (methods && Object.hasOwn(methods, method) && methods[method]) || null;
}

// The described error of a method, { meaning, data }, or null.
export function errorDoc(api, method, code) {
  const errors = methodDoc(api, method)?.errors;
  return (errors && Object.hasOwn(errors, String(code)) && errors[String(code)]) || null;
}

// The first clause of what an error means, for a reply's headline; the rest is the details'.
export function errorHeadline(api, method, code) {
  const meaning = errorDoc(api, method, code)?.meaning;
  return typeof meaning === 'string' ? meaning.split(/[.:;](?:\s|$)/)[0] : null;
}

// The params of the example to start a method with: its first that succeeds, else its first.
export function exampleParams(api, method) {
  const examples = methodDoc(api, method)?.examples || [];
  const chosen = examples.find((example) => example.reply && example.reply.success) || examples[0];
  return chosen && chosen.params && typeof chosen.params === 'object' ? chosen.params : null;
}
