// The OpenAPI document that webapi-host serve answers at /api/openapi.json: checked by a
// maintained OpenAPI 3.1 validator (swagger-parser, which also resolves every $ref) and by
// Redocly's linter in its recommended rules, held to the description it is built from, its
// schemas held to what the host answers, and shown by Swagger UI in Chromium.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import SwaggerParser from '@apidevtools/swagger-parser';
import Ajv2020 from 'ajv/dist/2020.js';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const hostProgram = process.env.WEBAPI_HOST;
const description = JSON.parse(readFileSync(process.env.OVS_DESCRIPTION, 'utf8'));
const modules = (process.env.OVS_MODULES || '').split(';').filter(Boolean);
const screenshots = process.env.OVS_SCREENSHOTS || join(tmpdir(), 'openapi-screenshots');
const api = description.api;

// Every server started, stopped when the test ends however it ends.
const children = new Set();
const stopAll = () => { for (const child of children) child.kill('SIGTERM'); };
process.on('exit', stopAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { stopAll(); process.exit(128 + (signal === 'SIGINT' ? 2 : 15)); });
}

// webapi-host serve on a state file and a HOME of its own; resolves with its API's URL and a
// function that stops it.
async function serve(listen = '127.0.0.1:0', served = modules) {
  const home = mkdtempSync(join(tmpdir(), 'openapi-test-'));
  const args = ['serve', '--listen', listen, '--state', join(home, 'device.json'),
    '--access-log', 'off', ...served.flatMap((module) => ['--module', module])];
  const env = { ...process.env, HOME: home, XDG_STATE_HOME: join(home, 'state') };
  delete env.OVS_SIM_STATE;
  const child = spawn(hostProgram, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.add(child);
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`webapi-host serve exited ${code}`)));
    lines.once('line', (line) => resolve(line.replace(/^webapi-host serving /, '')));
  });
  const stop = () => new Promise((resolve) => {
    child.on('exit', resolve);
    child.kill('SIGTERM');
  }).then(() => { children.delete(child); rmSync(home, { recursive: true, force: true }); });
  return { url, stop };
}

const server = await serve();
after(() => server.stop());

const document = await (await fetch(`${server.url}/openapi.json`)).json();
const schemas = document.components.schemas;
const methodPath = (name) => `/api/${api}/${name}`;

// A validator of the document's component schemas, by name.
const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema({ $id: 'openapi.json', components: document.components });
const valid = (name, value) => ajv.validate({ $ref: `openapi.json#/components/schemas/${name}` }, value);

function post(url, body, headers = {}) {
  return fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/json', ...headers } });
}

test('the document passes the OpenAPI 3.1 validator, every $ref resolved', async () => {
  const checked = await SwaggerParser.validate(structuredClone(document));
  assert.equal(checked.openapi, '3.1.0');
});

test("Redocly's recommended rules find no error and no warning", () => {
  const folder = mkdtempSync(join(tmpdir(), 'openapi-lint-'));
  try {
    const file = join(folder, 'openapi.json');
    writeFileSync(file, JSON.stringify(document));
    const cli = join(dirname(require.resolve('@redocly/cli/package.json')), 'bin', 'cli.js');
    let output;
    try {
      output = execFileSync(process.execPath, [cli, 'lint', '--config', join(here, 'redocly.yaml'),
        '--format', 'json', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (failed) {
      output = failed.stdout;
    }
    const report = JSON.parse(output);
    assert.deepEqual(report.problems.map((p) => `${p.ruleId}: ${p.message} at ${p.location?.[0]?.pointer}`), []);
    assert.deepEqual(report.totals, { errors: 0, warnings: 0, ignored: 0 });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('each described method has an operation of its own with its schemas and paired examples', () => {
  for (const [name, method] of Object.entries(description.methods)) {
    const call = `${api}.${name}`;
    const operation = document.paths[methodPath(name)].post;
    assert.equal(operation.operationId, call);
    assert.equal(operation.summary, method.summary);
    assert.equal(operation.description, method.description);
    assert.deepEqual(operation.tags, [api]);
    const request = operation.requestBody.content['application/json'];
    assert.deepEqual(schemas[request.schema.$ref.split('/').pop()], method.params, call);
    const reply = operation.responses['200'].content['application/json'];
    const alternatives = schemas[reply.schema.$ref.split('/').pop()].oneOf.map((ref) => ref.$ref.split('/').pop());
    assert.deepEqual(alternatives, [`${call}.success`, ...Object.keys(method.errors).map((code) => `${call}.error.${code}`)]);
    assert.deepEqual(schemas[`${call}.success`].properties.data, method.result, call);
    for (const [code, error] of Object.entries(method.errors)) {
      assert.deepEqual(schemas[`${call}.error.${code}`].properties.error.properties.data, error.data, `${call} ${code}`);
    }
    // JSON objects have no order: examples are compared by their summaries.
    const bySummary = (examples) => Object.fromEntries(Object.values(examples).map((e) => [e.summary, e.value]));
    assert.deepEqual(bySummary(request.examples),
      Object.fromEntries(method.examples.map((e) => [e.name, e.params ?? {}])), call);
    for (const key of Object.keys(request.examples)) assert.ok(reply.examples[key], `${call} ${key}`);
    assert.deepEqual(bySummary(reply.examples), Object.fromEntries([
      ...method.examples.map((e) => [e.name, e.reply]),
      ...(method.invalid_calls ?? []).map((e) => [`invalid call: ${e.name}`, e.reply])]), call);
  }
});

test("a method's reply schema takes its own replies and refuses every other method's", () => {
  const replies = Object.entries(description.methods).flatMap(([name, method]) =>
    [...method.examples, ...(method.invalid_calls ?? [])].map((example) => ({ name, reply: example.reply })));
  for (const name of Object.keys(description.methods)) {
    for (const example of replies) {
      assert.equal(valid(`${api}.${name}.reply`, example.reply), example.name === name,
        `${name} given ${example.name}'s ${JSON.stringify(example.reply)}`);
    }
  }
  const error = (code, data = null) => ({ success: false, error: { code, data } });
  const wrong = [
    ['get', { success: true, data: null }],
    ['get', { success: true, data: { services: ['HXM'] } }],
    ['get', error(4300)],
    ['list', error(4319, { TYPE: 'CREATE' })],
    ['list', { success: true, data: { services: 'HXM' } }],
    ['set', { success: true, data: { enable_ovs: true } }],
    ['set', error(4319)],
    ['check', error(4302)],
    ['check', { success: true, data: { TYPE: 'CREATE', hard: [] } }],
    ['check', error(4319, { TYPE: 'DELETE', hard: [] })],
  ];
  for (const [name, reply] of wrong) {
    assert.equal(valid(`${api}.${name}.reply`, reply), false, `${name} given ${JSON.stringify(reply)}`);
  }
});

test("the server named reaches the host on whatever address it listens", async () => {
  const other = await serve('127.0.0.1:0');
  try {
    for (const { url } of [server, other]) {
      const served = await (await fetch(`${url}/openapi.json`)).json();
      const base = new URL(served.servers[0].url, url);
      const reply = await post(new URL(methodPath('get').slice(1), base), '');
      assert.equal(reply.status, 200, url);
      assert.deepEqual(await reply.json(), { success: true, data: { enable_ovs: false } });
    }
  } finally {
    await other.stop();
  }
});

test("the host's failures are shown with the texts it sends", async () => {
  const example = (status) => document.components.responses[`HostFailure${status}`].content['application/json'].example;
  const sent = async (reply) => ({ status: reply.status, body: await reply.json() });
  const port = new URL(server.url).host;
  const cases = [
    { status: 413, reply: post(server.url, 'x'.repeat(64 * 1024 + 1)) },
    { status: 415, reply: fetch(`${server.url}/${api}/get`, { method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } }) },
    { status: 403, reply: post(`${server.url}/${api}/get`, '{}', { Origin: 'https://example.com' }), port },
    { status: 404, reply: post(`${server.url}/${api}/reboot`, '{}') },
    { status: 400, reply: post(server.url, JSON.stringify({ api })) },
    { status: 431, reply: post(`${server.url}/${api}/get`, '{}', { 'X-Padding': 'a'.repeat(9000) }) },
  ];
  for (const { status, reply, port: served } of cases) {
    const answer = await sent(await reply);
    assert.equal(answer.status, status);
    const shown = structuredClone(example(status));
    if (served) shown.error.message = shown.error.message.replace('127.0.0.1:8080', served);
    assert.deepEqual(answer.body, shown, String(status));
  }
});

test("the host's own routes are described, tagged apart, and answer as their schemas say", async () => {
  for (const [path, method] of [['/api/trace', 'post'], ['/device', 'get'], ['/device', 'put'],
    ['/api/description.json', 'get'], ['/api/openapi.json', 'get'], ['/api', 'get']]) {
    assert.deepEqual(document.paths[path][method].tags, ['webapi-host'], `${method} ${path}`);
  }
  assert.ok(document.tags.find((tag) => tag.name === 'webapi-host').description);
  const root = new URL('/', server.url);
  const device = await (await fetch(new URL('device', root))).json();
  assert.ok(valid('DeviceState', device), JSON.stringify(ajv.errors));
  assert.ok(!valid('DeviceState', { ...device, extra: 1 }));
  const trace = await (await post(`${server.url}/trace`, JSON.stringify({ api, method: 'check' }))).json();
  assert.ok(valid('Trace', trace), JSON.stringify(ajv.errors));
  const descriptions = await (await fetch(`${server.url}/description.json`)).json();
  assert.ok(valid('Descriptions', descriptions), JSON.stringify(ajv.errors));
  assert.ok(!valid('Descriptions', { apis: [{ api: 1 }] }));
  assert.ok(valid('OpenApiDocument', document));
});

test('POST /api stays as the envelope, taking one of the calls and answering any reply', () => {
  const operation = document.paths['/api'].post;
  assert.deepEqual(operation.requestBody.content['application/json'].schema, { $ref: '#/components/schemas/Call' });
  for (const name of Object.keys(description.methods)) {
    assert.ok(valid('Call', { api, method: name, params: description.methods[name].examples[0].params ?? {} }), name);
    assert.ok(valid('Reply', description.methods[name].examples[0].reply), name);
  }
  assert.ok(!valid('Call', { api, method: 'reboot' }));
});

test('a method without a description is offered too, taking any parameters', () => {
  assert.equal(modules.length, 2, 'OVS_MODULES names the module and the test registrar');
  const operation = document.paths['/api/Test.Registrar/register'].post;
  assert.equal(operation.operationId, 'Test.Registrar.register');
  assert.equal(schemas['Test.Registrar.register.params'].type, 'object');
  assert.ok(valid('Test.Registrar.register.reply', { success: false, error: { code: 1, data: 2 } }));
});

// The module alone, as a user serves it; the picture of the set operation opened on its examples
// is saved as OVS_SWAGGER_SCREENSHOT when that names a file.
test('Swagger UI shows one operation per method, grouped by tag', async () => {
  const alone = await serve('127.0.0.1:0', modules.slice(0, 1));
  const chromiumPath = process.env.OVS_CHROMIUM
    || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true,
    chromiumSandbox: process.getuid() !== 0, args: ['--disable-gpu', '--no-first-run'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    const ui = dirname(require.resolve('swagger-ui-dist/package.json'));
    // A page of the host's own origin, against which the document's server "/" resolves.
    await page.goto(`${alone.url}/openapi.json`);
    const shownDocument = JSON.parse(await page.evaluate(() => document.body.innerText));
    await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body><div id="ui"></div></body></html>');
    await page.addStyleTag({ path: join(ui, 'swagger-ui.css') });
    await page.addScriptTag({ path: join(ui, 'swagger-ui-bundle.js') });
    await page.evaluate((spec) => { window.SwaggerUIBundle({ spec, dom_id: '#ui', docExpansion: 'list' }); }, shownDocument);
    await page.waitForSelector('.opblock');
    const shown = await page.$$eval('.opblock-summary-path', (paths) => paths.map((path) => path.textContent.replace(/\u200b/g, '')));
    for (const name of Object.keys(description.methods)) assert.ok(shown.includes(methodPath(name)), name);
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, 'swagger-ui.png'), fullPage: true });
    if (process.env.OVS_SWAGGER_SCREENSHOT) {
      await page.evaluate((path) => [...document.querySelectorAll('.opblock-summary-control')]
        .find((control) => control.textContent.replace(/\u200b/g, '').includes(path)).click(), methodPath('set'));
      await page.locator('.opblock.is-open .responses-wrapper').waitFor();
      await page.screenshot({ path: process.env.OVS_SWAGGER_SCREENSHOT, fullPage: true, clip: { x: 0, y: 380, width: 1200, height: 1250 } });
    }
  } finally {
    await browser.close();
    await alone.stop();
  }
});
