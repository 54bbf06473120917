// The OpenAPI document that webapi-host serve answers at /api/openapi.json, checked by a
// maintained OpenAPI 3.1 validator (swagger-parser, which also resolves every $ref), and held
// to the description it is built from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import SwaggerParser from '@apidevtools/swagger-parser';
import { owned, ownedFolder } from '../support/owned.mjs';

const hostProgram = process.env.WEBAPI_HOST;
const description = JSON.parse(readFileSync(process.env.OVS_DESCRIPTION, 'utf8'));
const modules = (process.env.OVS_MODULES || '').split(';').filter(Boolean);

// webapi-host serve on a state file and a HOME of the test's own; resolves with its API's URL
// and a function that stops it.
async function serve(home) {
  const args = ['serve', '--listen', '127.0.0.1:0', '--state', join(home, 'device.json'),
    '--access-log', 'off', ...modules.flatMap((module) => ['--module', module])];
  const env = { ...process.env, HOME: home, XDG_STATE_HOME: join(home, 'state') };
  delete env.OVS_SIM_STATE;
  const child = owned(spawn(hostProgram, args, { env, stdio: ['ignore', 'pipe', 'inherit'] }));
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`webapi-host serve exited ${code}`)));
    lines.once('line', (line) => resolve(line.replace(/^webapi-host serving /, '')));
  });
  return { url, stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGTERM'); }) };
}

async function fetchDocument() {
  const home = ownedFolder('openapi-test-');
  const server = await serve(home);
  try {
    const reply = await fetch(`${server.url}/openapi.json`);
    assert.equal(reply.status, 200);
    assert.match(reply.headers.get('content-type'), /^application\/json/);
    return await reply.json();
  } finally {
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const document = await fetchDocument();

test('the document passes the OpenAPI 3.1 validator, every $ref resolved', async () => {
  const checked = await SwaggerParser.validate(structuredClone(document));
  assert.equal(checked.openapi, '3.1.0');
});

test('POST /api offers a call and the replies of every described method, with its examples', () => {
  const schemas = document.components.schemas;
  const post = document.paths['/api'].post;
  const content = post.requestBody.content['application/json'];
  const replies = post.responses['200'].content['application/json'];
  const alternatives = (list) => list.map((ref) => ref.$ref.replace('#/components/schemas/', ''));
  const calls = alternatives(content.schema.oneOf);
  const answers = alternatives(replies.schema.anyOf);
  for (const [name, method] of Object.entries(description.methods)) {
    const call = `${description.api}.${name}`;
    assert.ok(calls.includes(`${call}.call`), call);
    assert.deepEqual(schemas[`${call}.call`].properties.params, method.params, call);
    assert.deepEqual(schemas[`${call}.success`].properties.data, method.result, call);
    for (const [code, error] of Object.entries(method.errors)) {
      assert.ok(answers.includes(`${call}.error.${code}`), `${call} ${code}`);
      assert.deepEqual(schemas[`${call}.error.${code}`].properties.error.properties.data,
        error.data, `${call} ${code}`);
    }
    for (const example of method.examples) {
      const key = `${call}: ${example.name}`;
      assert.deepEqual(content.examples[key].value,
        { api: description.api, method: name, params: example.params }, key);
      assert.deepEqual(replies.examples[key].value, example.reply, key);
    }
  }
});

test("the host's own failures are described with their bodies", () => {
  const responses = document.paths['/api'].post.responses;
  for (const status of ['400', '403', '404', '413', '415', '421', '431']) {
    const name = responses[status].$ref.replace('#/components/responses/', '');
    const example = document.components.responses[name].content['application/json'].example;
    assert.equal(example.success, false, status);
    assert.equal(typeof example.error.message, 'string', status);
  }
});

test('a method without a description is offered too, taking any parameters', () => {
  const schemas = document.components.schemas;
  assert.equal(modules.length, 2, 'OVS_MODULES names the module and the test registrar');
  assert.deepEqual(schemas['Test.Registrar.register.call'].properties.method, { const: 'register' });
  assert.equal(schemas['Test.Registrar.register.call'].properties.params.type, 'object');
  assert.ok(schemas['Test.Registrar.register.reply']);
});
