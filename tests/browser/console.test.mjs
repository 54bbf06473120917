// The console page of webapi-host serve in Debian's Chromium, driven by playwright-core: one
// browser for the suite, a served host on a fresh state file for every test, and a screenshot
// of every test under OVS_SCREENSHOTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { owned, ownedFolder } from '../support/owned.mjs';

const hostProgram = process.env.WEBAPI_HOST;
const screenshots = process.env.OVS_SCREENSHOTS || join(tmpdir(), 'console-screenshots');
const api = 'KIVO.Core.Network.OVS';
// Long enough for a loaded CI machine; a passing step takes a fraction of it.
const waitMs = 10000;
// The API's description, as the host serves it beside the module.
const description = JSON.parse(readFileSync(new URL('../../api/KIVO.Core.Network.OVS.json', import.meta.url), 'utf8'));

let browser;

// The replies of the calls that the page makes go to $OVS_REPLY_LOG, each once, for the suite's
// check against the API's description: the page itself checks no reply.
const replyLog = process.env.OVS_REPLY_LOG;
const loggedReplies = new Set();
async function logReply(response) {
  const request = response.request();
  if (!replyLog || request.method() !== 'POST' || new URL(response.url()).pathname !== '/api/trace') return;
  const { api: calledApi, method: calledMethod } = JSON.parse(request.postData());
  const traced = await response.json().catch(() => null);
  if (!traced || typeof traced.reply !== 'object' || traced.reply === null) return;
  // The host's own failures (a module's crash among them) are not the module's replies.
  if (traced.reply.error && 'message' in traced.reply.error) return;
  const line = `${JSON.stringify({ api: calledApi, method: calledMethod, reply: traced.reply })}\n`;
  if (loggedReplies.has(line)) return;
  loggedReplies.add(line);
  appendFileSync(replyLog, line);
}

function chromiumPath() {
  if (process.env.OVS_CHROMIUM) return process.env.OVS_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

before(async () => {
  assert.ok(hostProgram, 'WEBAPI_HOST names the webapi-host program');
  mkdirSync(screenshots, { recursive: true });
  // Playwright gives the browser a fresh temporary --user-data-dir of its own. Nothing may
  // reach the network: this machine's is closed, and the page needs none.
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

// A folder of the test's own, which is also the host's HOME, so that no run reaches the
// user's own state.
function folder() {
  return ownedFolder('console-test-');
}

function hostEnv(home) {
  const env = { ...process.env, HOME: home, XDG_STATE_HOME: join(home, 'state') };
  delete env.OVS_SIM_STATE;
  return env;
}

// webapi-host serve on the state file; resolves once it printed the serving and console lines.
function serve(home, state, listen = '127.0.0.1:0') {
  const child = owned(spawn(hostProgram, ['serve', '--listen', listen, '--state', state],
    { env: hostEnv(home), stdio: ['ignore', 'pipe', 'pipe'] }));
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const seen = [];
    lines.on('line', (line) => {
      seen.push(line);
      if (seen.length === 2) {
        resolve({ child, serving: seen[0], console: seen[1].replace(/^console: /, ''), errors: () => errors });
      }
    });
    child.on('exit', (code) => reject(new Error(`serve exited with ${code}: ${errors}`)));
  });
}

function stop(server) {
  if (server.child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    server.child.on('exit', resolve);
    server.child.kill('SIGTERM');
  });
}

function call(home, state, method, params = '{}') {
  try {
    return execFileSync(hostProgram, ['call', '--state', state, api, method, params],
      { env: hostEnv(home), encoding: 'utf8' });
  } catch (failure) {
    return failure.stdout;
  }
}

// A `before` of withConsole that changes the new device's state file.
const withDevice = (change) => (home, state) => {
  const device = JSON.parse(readFileSync(state, 'utf8'));
  change(device);
  writeFileSync(state, JSON.stringify(device));
};

// Runs body with a page on the console of a fresh host; the page's console errors and failed
// requests are collected, and a screenshot is taken whatever happens.
// `picture` names a file for one more screenshot, the README's.
async function withConsole(t, body, { viewport = { width: 1280, height: 900 }, colorScheme = 'light', permissions = [], before: prepare, picture } = {}) {
  const home = folder();
  const state = join(home, 'device.json');
  call(home, state, 'get');  // creates the state file of a new device
  if (prepare) prepare(home, state);
  let server = await serve(home, state);
  const context = await browser.newContext({ viewport, colorScheme, permissions });
  const page = await context.newPage();
  page.setDefaultTimeout(waitMs);
  const problems = { console: [], failed: [] };
  page.on('console', (message) => { if (message.type() === 'error') problems.console.push(message.text()); });
  page.on('pageerror', (error) => problems.console.push(String(error)));
  page.on('requestfailed', (request) => problems.failed.push(request.url()));
  page.on('response', (response) => { if (response.status() >= 400) problems.failed.push(`${response.status()} ${response.url()}`); });
  const replies = [];
  page.on('response', (response) => replies.push(logReply(response)));
  const env = {
    home, state, page, problems,
    server: () => server,
    restart: async () => { server = await serve(home, state, new URL(server.console).host); },
  };
  try {
    await page.goto(server.console);
    await page.locator('#connection').filter({ hasText: 'connected' }).waitFor();
    await body(env);
    if (picture) await page.screenshot({ path: picture, fullPage: true });
  } finally {
    const name = t.name.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
    await page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true }).catch(() => {});
    await Promise.all(replies);
    await context.close();
    await stop(server);
    rmSync(home, { recursive: true, force: true });
  }
}

const method = (page, name) => page.getByRole('button', { name, exact: true });
const section = (page, title) => page.getByRole('region', { name: title });

async function fillInterfaces(page, interfaces) {
  const form = section(page, 'Set');
  for (let i = 0; i < interfaces.length; ++i) {
    if (i >= await form.locator('#if-rows tr').count()) await form.getByRole('button', { name: 'Add if_list row' }).click();
    await form.getByLabel(`ifname ${i + 1}`, { exact: true }).fill(interfaces[i].ifname);
    await form.getByLabel(`mode ${i + 1}`, { exact: true }).fill(interfaces[i].mode);
  }
}

test('loads with no error and shows a registration made beforehand with call', async (t) => {
  const registered = (home, state) => call(home, state, 'set', JSON.stringify(
    { enable: true, if_list: [{ ifname: 'br0', mode: 'trunk' }] }));
  await withConsole(t, async ({ page, problems }) => {
    await assert.doesNotReject(page.locator('#services').filter({ hasText: 'HXM' }).waitFor());
    for (const name of ['get', 'list', 'set', 'check']) assert.equal(await method(page, name).count(), 1, name);
    assert.equal(await page.getByRole('region', { name: /Simulated device/ }).count(), 1);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('#services').filter({ hasText: 'HXM' }).waitFor();
    assert.deepEqual(problems, { console: [], failed: [] });
  }, { before: registered });
});

// Adds feasibility entries for item (9: CREATE, 10: DELETE) in the device panel and saves them.
async function addEntries(page, item, entries) {
  const device = page.getByRole('region', { name: /Simulated device/ });
  for (const [kind, text] of entries) {
    await device.getByRole('button', { name: 'Add entry' }).click();
    const row = device.locator('#entry-rows tr').last();
    await row.getByRole('combobox', { name: /change of entry/ }).selectOption(String(item));
    await row.getByRole('combobox', { name: /kind of entry/ }).selectOption(kind);
    await row.getByRole('textbox').fill(text);
  }
  await device.getByRole('button', { name: 'Save device' }).click();
  await device.getByText('saved', { exact: true }).waitFor();
}

async function refusedCheck(page) {
  await method(page, 'check').click();
  const reply = page.locator('#check-reply');
  await reply.getByText('error 4319', { exact: false }).waitFor();
  await reply.getByText(/^KIVOFeasibilityCheck\(/).first().waitFor();
  return reply;
}

test('registers two interfaces through the form, seen by call and in the state file', async (t) => {
  await withConsole(t, async ({ page, home, state }) => {
    const form = section(page, 'Set');
    await form.getByRole('switch', { name: 'enable' }).check();
    // Rows are numbered again when one goes, so that no two share a name.
    await form.getByRole('button', { name: 'Add if_list row' }).click();
    await form.getByRole('button', { name: 'Add if_list row' }).click();
    await form.getByRole('button', { name: 'remove if_list row 1' }).click();
    assert.deepEqual(await form.locator('#if-rows input.ifname').evaluateAll(
      (inputs) => inputs.map((input) => input.getAttribute('aria-label'))), ['ifname 1', 'ifname 2']);
    await fillInterfaces(page, [{ ifname: 'eth0.10', mode: 'access' }, { ifname: 'br0', mode: 'trunk' }]);
    await method(page, 'set').click();
    const reply = page.locator('#set-reply');
    await reply.getByText('success', { exact: true }).waitFor();
    // The trace shows why eth0.10 was recorded as eth0.
    await reply.getByText('VANTNetVlanGet', { exact: false }).first().waitFor();
    await reply.getByText(/^Register\(/).waitFor();
    assert.equal(call(home, state, 'list'), '{"success": true, "data": {"services": ["HXM"]}}\n');
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).registry, { HXM: { eth0: 'access', br0: 'trunk' } });
    await page.locator('#services').filter({ hasText: 'HXM' }).waitFor();
    // OVS now runs, so a check asks about switching it off.
    await addEntries(page, 10, [['hard', 'br0 carries the management VLAN'], ['hard', '']]);
    const refused = await refusedCheck(page);
    assert.deepEqual(await refused.locator('.entries.hard li').allInnerTexts(),
      ['br0 carries the management VLAN', '(no text)']);
    assert.match(await refused.locator('.change').innerText(), /DELETE/);
  });
});

test('rows of the set form left blank are not sent, and the reply says which were left out', async (t) => {
  const cases = [
    { rows: [['eth0.10', 'access'], ['', 'access']], sent: [['eth0.10', 'access']], leftOut: 'if_list row 2 left out: its ifname is blank.' },
    { rows: [['', 'access'], ['br0', 'trunk'], ['  ', 'trunk']], sent: [['br0', 'trunk']], leftOut: 'if_list rows 1 and 3 left out: their ifname is blank.' },
    { rows: [['', 'trunk']], sent: [], leftOut: 'if_list row 1 left out: its ifname is blank.' },
    { rows: [['br0', 'trunk'], ['eth1', '']], sent: [['br0', 'trunk'], ['eth1', '']], leftOut: null },
  ];
  for (const { rows, sent, leftOut } of cases) {
    await t.test(JSON.stringify(rows), (sub) => withConsole(sub, async ({ page, state }) => {
      const form = section(page, 'Set');
      await form.getByRole('switch', { name: 'enable' }).check();
      await fillInterfaces(page, rows.map(([ifname, mode]) => ({ ifname, mode })));
      // An empty ifname shows beforehand that its row is not sent.
      assert.equal(await form.locator('input:placeholder-shown').evaluateAll((shown) => shown.map((input) => input.placeholder).join()),
        rows.filter(([ifname]) => ifname === '').map(() => 'blank: not sent').join());
      const request = page.waitForRequest((r) => r.url().endsWith('/api/trace') && r.postData().includes('"set"'));
      await method(page, 'set').click();
      assert.deepEqual(JSON.parse((await request).postData()).params.if_list, sent.map(([ifname, mode]) => ({ ifname, mode })));
      const reply = page.locator('#set-reply');
      await reply.getByText('success', { exact: true }).waitFor();
      const note = leftOut && `${leftOut} The raw console sends an empty ifname as typed.`;
      assert.deepEqual(await reply.getByText(/left out/).allInnerTexts(), note ? [note] : []);
      await page.waitForFunction(() => document.getElementById('announcer').textContent.startsWith('set: success'));
      assert.equal(await page.locator('#announcer').innerText(), `set: success${note ? `; ${note}` : ''}`);
      assert.ok(!Object.hasOwn(JSON.parse(readFileSync(state, 'utf8')).registry.HXM || {}, ''));
    }));
  }
});

test('a hard CREATE entry added in the device panel makes check show it as blocking', async (t) => {
  await withConsole(t, async ({ page, state }) => {
    await addEntries(page, 9, [['hard', 'eth1 carries the management VLAN'], ['soft', ''], ['soft', 'a reboot follows']]);
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).feasibility,
      { 9: { hard: ['eth1 carries the management VLAN'], soft: ['', 'a reboot follows'] } });
    const reply = await refusedCheck(page);
    assert.match(await reply.locator('.entries.hard').innerText(), /Blocks the change[\s\S]*eth1 carries the management VLAN/);
    // A hard entry is answered alone: the soft ones are not asked for, and the page says so.
    assert.equal(await reply.locator('.entries.soft').count(), 0);
    assert.match(await reply.locator('.change').innerText(), /CREATE/);
    await reply.getByText('Soft entries are asked only when no hard entry stands against the change.').waitFor();
    assert.match(await reply.locator('.queries').innerText(), /soft not asked/);
    assert.deepEqual(await reply.getByRole('list', { name: 'feasibility queries that ran' }).getByRole('listitem').allInnerTexts(),
      ['KIVOFeasibilityCheck(9, 1) = 0, ["eth1 carries the management VLAN"] (hard entries of item 9)']);
  });
});

test('soft entries are shown as warnings, an empty one as (no text)', async (t) => {
  const softOnly = withDevice((device) => { device.feasibility = { 9: { soft: ['', 'a reboot follows'] } }; });
  await withConsole(t, async ({ page }) => {
    await method(page, 'check').click();
    const warnings = page.locator('#check-reply .entries.soft');
    await warnings.waitFor();
    assert.deepEqual(await warnings.locator('li').allInnerTexts(), ['(no text)', 'a reboot follows']);
    assert.equal(await page.locator('#check-reply .entries.hard').count(), 0);
    const queries = page.getByRole('list', { name: 'feasibility queries that ran' }).getByRole('listitem');
    assert.deepEqual((await queries.allInnerTexts()).map((query) => query.replace(/\).*\(/, ') … (')),
      ['KIVOFeasibilityCheck(9, 1) … (hard entries of item 9)', 'KIVOFeasibilityCheck(9, 2) … (soft entries of item 9)']);
    assert.doesNotMatch(await page.locator('#check-reply .queries').innerText(), /soft not asked/);
  }, { before: softOnly });
});

test('an invalid device edit marks the field, shows the refusal under its table and leaves the file as it was', async (t) => {
  await withConsole(t, async ({ page, state }) => {
    const before = readFileSync(state);
    const device = page.getByRole('region', { name: /Simulated device/ });
    const vlanId = device.locator('#interface-rows tr').filter({ has: page.locator('input.name[value="eth0.10"]') })
      .getByRole('textbox', { name: /VLAN id/ });
    await vlanId.fill('5000');
    await device.getByRole('button', { name: 'Save device' }).click();
    await device.locator('#device-message').filter({ hasText: 'vlan_id' }).waitFor();
    assert.equal(await vlanId.getAttribute('aria-invalid'), 'true');
    assert.match(await device.locator('.field-error').innerText(), /interfaces\["eth0\.10"\]\.vlan_id must be a VLAN id from 1 to 4094/);
    assert.deepEqual(readFileSync(state), before);
  });
});

test('a call made while the device panel holds edits keeps them and says the device may have changed', async (t) => {
  await withConsole(t, async ({ page }) => {
    const device = page.getByRole('region', { name: /Simulated device/ });
    await device.getByRole('button', { name: 'Add registration' }).click();
    await device.getByRole('textbox', { name: 'ifname of registration 1' }).fill('eth1');
    await section(page, 'Set').getByRole('switch', { name: 'enable' }).check();
    await method(page, 'set').click();
    await page.locator('#set-reply').getByText('success', { exact: true }).waitFor();
    await device.getByText(/The device may have changed/).waitFor();
    assert.equal(await device.getByRole('textbox', { name: 'ifname of registration 1' }).inputValue(), 'eth1');
    await device.getByRole('button', { name: 'Reload device' }).click();
    // The registration that set made, read again; the edit is gone.
    await page.waitForFunction(() => document.querySelector('#registry-rows input.ifname')?.value === 'eth0');
    assert.equal(await device.getByText(/The device may have changed/).count(), 0);
  });
});

const unsavedNote = 'Made while the device panel held unsaved edits: this call saw the device as last saved.';

test('while the device panel holds unsaved edits it says so, and so does every reply of a call made meanwhile', async (t) => {
  await withConsole(t, async ({ page }) => {
    const device = devicePanel(page);
    const mark = device.getByText(/^Unsaved edits/);
    assert.equal(await mark.isVisible(), false);
    await device.getByRole('button', { name: 'Add entry' }).click();
    await device.locator('#entry-rows tr').last().getByRole('textbox').fill('eth1 carries the management VLAN');
    await mark.waitFor();
    const raw = section(page, 'Raw console');
    // Each with what shows that its own reply is in place: get's and list's share theirs.
    const calls = [
      ['get', () => method(page, 'get').click(), '#status-reply', (reply) => reply.getByRole('heading', { name: 'get' })],
      ['list', () => method(page, 'list').click(), '#status-reply', (reply) => reply.getByRole('heading', { name: 'list' })],
      ['check', () => method(page, 'check').click(), '#check-reply', (reply) => reply.locator('.outcome')],
      ['raw', () => raw.getByRole('button', { name: 'Send' }).click(), '#raw-reply', (reply) => reply.locator('.outcome')],
      ['set', () => method(page, 'set').click(), '#set-reply', (reply) => reply.locator('.outcome')],
    ];
    for (const [name, run, place, shown] of calls) {
      await run();
      const reply = page.locator(place);
      await shown(reply).waitFor();
      // The module saw the device as saved: the hard entry typed in the panel is not in it.
      assert.equal(await reply.locator('.outcome').innerText(), 'success', name);
      assert.deepEqual(await reply.getByText(/unsaved edits/).allInnerTexts(), [unsavedNote], name);
    }
    await section(page, 'History').getByRole('button', { name: /^run call 3 again/ }).click();
    await section(page, 'History').getByRole('status').filter({ hasText: `call 3 ran again as call 6: success; ${unsavedNote}` }).waitFor();
    await mark.waitFor();
    await device.getByRole('button', { name: 'Reload device' }).click();
    await mark.waitFor({ state: 'hidden' });
    await device.getByRole('switch', { name: 'OVS running' }).check();
    await mark.waitFor();
    await saveDevicePanel(page);
    assert.equal(await mark.isVisible(), false);
    await method(page, 'check').click();
    await page.locator('#check-reply .outcome').filter({ hasText: 'success' }).waitFor();
    assert.equal(await page.locator('#check-reply').getByText(/unsaved edits/).count(), 0);
  });
});

test('a host that stops answering is shown as not answering, and recovers when it is back', async (t) => {
  await withConsole(t, async ({ page, server, restart }) => {
    await stop(server());
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('#connection').filter({ hasText: 'not answering' }).waitFor();
    assert.match(await page.locator('#ovs-state').innerText(), /not answering/);
    await restart();
    await page.locator('#connection').filter({ hasText: 'connected' }).waitFor();
    await page.locator('#ovs-state').filter({ hasText: 'stopped' }).waitFor();
  });
});

test('a host failure shows its status and message', async (t) => {
  await withConsole(t, async ({ page }) => {
    await page.route('**/api/trace', (route) => route.fulfill({
      status: 500, contentType: 'application/json',
      body: '{"success": false, "error": {"message": "exception out of KIVO.Core.Network.OVS.check: boom"}}',
    }));
    await method(page, 'check').click();
    await page.locator('#check-reply').getByText('HTTP 500: exception out of KIVO.Core.Network.OVS.check: boom').waitFor();
  });
});

test('the set form can be filled and sent with the keyboard alone', async (t) => {
  await withConsole(t, async ({ page, home, state }) => {
    await section(page, 'Set').getByRole('switch', { name: 'enable' }).focus();
    const keys = async (...names) => { for (const name of names) await page.keyboard.press(name); };
    await keys('Space', 'Tab');  // switch on, then the first row's ifname
    await page.keyboard.type('br0');
    await keys('Tab');
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type('trunk');
    await keys('Tab', 'Tab', 'Enter');  // past the row's remove button to Add interface
    await page.keyboard.type('eth1');  // the new row's ifname has the focus
    await keys('Tab', 'ControlOrMeta+A');
    await page.keyboard.type('access');
    await keys('Enter');  // Enter in a field sends the form
    await page.locator('#set-reply').getByText('success', { exact: true }).waitFor();
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).registry, { HXM: { br0: 'trunk', eth1: 'access' } });
    assert.equal(call(home, state, 'get'), '{"success": true, "data": {"enable_ovs": true}}\n');
  });
});

test('the raw console sends any method, shows the exchange and the log, and its curl line gives the same reply', async (t) => {
  await withConsole(t, async ({ page, server }) => {
    const raw = section(page, 'Raw console');
    await raw.getByRole('combobox', { name: 'API' }).selectOption(api);
    await raw.getByRole('combobox', { name: 'method' }).selectOption('set');
    const params = raw.getByRole('textbox', { name: /params/ });
    await params.fill('{"enable": ');
    await raw.locator('#raw-params-error').filter({ hasText: 'not valid JSON' }).waitFor();
    await params.fill('{"enable": "yes"}');
    await raw.getByRole('button', { name: 'Send' }).click();
    const meaning = description.methods.set.errors[4302].meaning;
    const headline = (await raw.locator('.outcome').innerText()).match(/^error 4302: (.+)$/);
    assert.ok(headline && meaning.startsWith(headline[1]), `${headline} heads ${meaning}`);
    assert.equal(await raw.locator('.explained p').first().innerText(), meaning);
    await raw.getByText(/^err: ovs_handler\.cpp:\d+ The input param enable is invalid$/).waitFor();
    assert.match(await page.locator('#raw-status').innerText(), /^HTTP 200, [\d.]+ ms$/);
    const curl = await page.locator('#raw-curl').innerText();
    assert.ok(curl.startsWith(`curl -sS '${new URL(server().serving.split(' ').pop()).origin}/api/${api}/set' `), curl);
    assert.equal(execFileSync('sh', ['-c', curl], { encoding: 'utf8' }),
      '{"success": false, "error": {"code": 4302, "data": null}}\n');
    assert.deepEqual(JSON.parse(await page.locator('#raw-reply .json').innerText()),
      { success: false, error: { code: 4302, data: null } });
    await raw.getByRole('button', { name: 'Copy curl line' }).click();
    await raw.getByText('copied', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), curl);
  }, { permissions: ['clipboard-read', 'clipboard-write'] });
});

const rawParams = (page) => section(page, 'Raw console').getByRole('textbox', { name: /params/ });
const shownJson = async (locator) => JSON.parse(await locator.innerText());

test('a Send refused for its params leaves the exchange shown marked as the previous call', async (t) => {
  await withConsole(t, async ({ page }) => {
    const raw = section(page, 'Raw console');
    const send = () => raw.getByRole('button', { name: 'Send' }).click();
    const chooseMethod = (name) => raw.getByRole('combobox', { name: 'method' }).selectOption(name);
    const notSent = raw.getByText(/^Not sent:/);
    // With no call shown there is nothing to mark.
    await rawParams(page).fill('{"enable": ');
    await send();
    await raw.locator('#raw-params-error').filter({ hasText: 'not valid JSON' }).waitFor();
    assert.equal(await notSent.count(), 0);
    await chooseMethod('check');
    await send();
    await raw.locator('#raw-reply .outcome').filter({ hasText: 'success' }).waitFor();
    for (const [typed, fault] of [['{"enable": ', 'not valid JSON'], ['[{}]', 'must be a JSON object'], ['null', 'must be a JSON object']]) {
      await rawParams(page).fill(typed);
      await rawParams(page).press('ControlOrMeta+Enter');
      await notSent.waitFor();
      assert.match(await raw.locator('#raw-params-error').innerText(), new RegExp(fault), typed);
      assert.match(await notSent.innerText(), new RegExp(`previous call \\(check of ${api.replaceAll('.', '\\.')}\\)`), typed);
      assert.equal(await rawParams(page).evaluate((box) => box === document.activeElement), true, typed);
      await rawParams(page).fill('{}');
      await send();
      await page.waitForFunction(() => !/^Not sent:/.test(document.getElementById('raw-previous').textContent));
    }
    await chooseMethod('get');
    await send();
    await page.locator('#raw-request .json').filter({ hasText: '"get"' }).waitFor();
    assert.equal(await notSent.count(), 0);
  });
});

test('the raw console starts a method from its example, keeps what was typed for each method, and shows its description', async (t) => {
  await withConsole(t, async ({ page }) => {
    const raw = section(page, 'Raw console');
    const chooseMethod = (name) => raw.getByRole('combobox', { name: 'method' }).selectOption(name);
    const doc = raw.getByRole('region', { name: /description/ });
    const set = description.methods.set;
    await chooseMethod('set');
    assert.deepEqual(JSON.parse(await rawParams(page).inputValue()), set.examples.find((e) => e.reply.success).params);
    assert.match(await doc.locator('h3').innerText(), new RegExp(`^set: ${set.summary.replace(/[.()]/g, '\\$&')}`));
    assert.deepEqual(await doc.locator('.doc-params tbody tr').evaluateAll((rows) => rows.map((row) => row.cells[0].innerText + ' ' + row.cells[2].innerText)),
      ['enable required', 'if_list optional']);
    assert.deepEqual(await doc.locator('.doc-errors dt').allInnerTexts(), Object.keys(set.errors));
    assert.equal(await doc.getByRole('button', { name: /^use example:/ }).count(), set.examples.length);
    await rawParams(page).fill('{"enable": "yes"}');
    await chooseMethod('check');
    assert.equal(await rawParams(page).inputValue(), '{}');
    assert.match(await doc.innerText(), /success, data: {TYPE: "CREATE" \| "DELETE"}/);
    await chooseMethod('set');
    assert.equal(await rawParams(page).inputValue(), '{"enable": "yes"}');
    await rawParams(page).press('ControlOrMeta+Enter');
    await raw.locator('.outcome').filter({ hasText: /^error 4302: / }).waitFor();
    // The reply is indented, and folds on its first line.
    const reply = raw.locator('#raw-reply .json');
    assert.match(await reply.innerText(), /^{\n {2}"success": false,\n {2}"error": {\n {4}"code": 4302,/);
    await reply.locator('summary').first().click();
    assert.equal((await reply.innerText()).trim(), '{ … 2 members }');
    await reply.locator('summary').first().click();
    assert.deepEqual(await shownJson(reply), { success: false, error: { code: 4302, data: null } });
    const withdraw = set.examples.find((e) => e.name === 'withdraw HXM');
    await doc.getByRole('button', { name: 'use example: withdraw HXM' }).click();
    assert.deepEqual(JSON.parse(await rawParams(page).inputValue()), withdraw.params);
    await raw.getByRole('button', { name: 'Send' }).click();
    await raw.locator('.outcome').filter({ hasText: 'success' }).waitFor();
    assert.deepEqual(await shownJson(reply), withdraw.reply);
  });
});

test('an example says what it needs and, once asked, prepares the device for it, warning of unsaved edits', async (t) => {
  await withConsole(t, async ({ page, state }) => {
    const raw = section(page, 'Raw console');
    const doc = raw.getByRole('region', { name: /description/ });
    await raw.getByRole('combobox', { name: 'method' }).selectOption('set');
    const refused = description.methods.set.examples.find((e) => e.needs?.faults);
    await doc.getByText(`webapi-host serve --fault ${refused.needs.faults[0]}`).first().waitFor();
    await doc.getByText('needs nothing: any device gives it').first().waitFor();
    await raw.getByRole('combobox', { name: 'method' }).selectOption('get');
    const running = description.methods.get.examples.find((e) => e.reply.data.enable_ovs);
    await section(page, 'Simulated device').locator('#ovs-running').click();
    await doc.getByRole('button', { name: `use example: ${running.name}` }).click();
    const offer = doc.locator('.example-offer');
    await offer.getByText('The device panel holds edits not saved').waitFor();
    await offer.getByRole('button', { name: 'Keep the device' }).click();
    assert.equal(await offer.count(), 0);
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).ovs_running, false);
    await doc.getByRole('button', { name: `use example: ${running.name}` }).click();
    await offer.getByRole('button', { name: 'Replace the device' }).click();
    await offer.getByText('the device is ready for the example').waitFor();
    const saved = JSON.parse(readFileSync(state, 'utf8'));
    for (const [member, value] of Object.entries(running.needs.device)) assert.deepEqual(saved[member], value, member);
    assert.deepEqual(saved.interfaces ?? {}, {});
    await raw.getByRole('button', { name: 'Send' }).click();
    await raw.locator('.outcome').filter({ hasText: 'success' }).waitFor();
    assert.deepEqual(await shownJson(raw.locator('#raw-reply .json')), running.reply);
  });
});

test('a restart of the host keeps the raw console\'s method and params, and the curl line is what Send sends', async (t) => {
  await withConsole(t, async ({ page, server, restart }) => {
    const raw = section(page, 'Raw console');
    for (const name of ['check', 'set']) {
      const typed = `{"enable": true, "typed for": "${name}"}`;
      await raw.getByRole('combobox', { name: 'method' }).selectOption(name);
      await rawParams(page).fill(typed);
      await stop(server());
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('status').filter({ hasText: 'not answering' }).waitFor();
      const listed = page.waitForResponse('**/api/description.json');
      await restart();
      await page.getByRole('status').filter({ hasText: 'connected' }).waitFor();
      await listed;
      await page.locator('#raw-form:not([aria-busy])').waitFor();
      assert.equal(await raw.getByRole('combobox', { name: 'method' }).inputValue(), name);
      assert.equal(await rawParams(page).inputValue(), typed);
      const [, path, curlBody] = (await page.locator('#raw-curl').innerText()).match(/^curl -sS '[^']*(\/api\/[^']*)' .* -d '(.*)'$/s);
      assert.equal(path, `/api/${api}/${name}`);
      assert.deepEqual(JSON.parse(curlBody), JSON.parse(typed));
      await raw.getByRole('button', { name: 'Send' }).click();
      await page.locator('#raw-request .json').filter({ hasText: name }).waitFor();
      assert.deepEqual(await shownJson(page.locator('#raw-request .json')), { api, method: name, params: JSON.parse(curlBody) });
    }
    // A reload of the page in the same tab keeps them too.
    await page.reload();
    await page.getByRole('status').filter({ hasText: 'connected' }).waitFor();
    await page.waitForFunction(() => document.getElementById('raw-method').value === 'set');
    assert.equal(await rawParams(page).inputValue(), '{"enable": true, "typed for": "set"}');
  });
});

test('a host that serves no description leaves the raw console with the methods\' names', async (t) => {
  await withConsole(t, async ({ page }) => {
    await page.route('**/api/description.json', (route) => route.fulfill({
      status: 404, contentType: 'application/json', body: '{"success": false, "error": {"message": "no such path"}}',
    }));
    await page.reload();
    await page.getByRole('status').filter({ hasText: 'connected' }).waitFor();
    const raw = section(page, 'Raw console');
    await raw.getByRole('combobox', { name: 'method' }).selectOption('set');
    assert.equal(await rawParams(page).inputValue(), '{}');
    // The listing's one-line summary is all that is shown of the method.
    const doc = raw.getByRole('region', { name: /description/ });
    assert.equal(await doc.innerText(), description.methods.set.summary);
    await rawParams(page).fill('{"enable": "yes"}');
    await rawParams(page).press('ControlOrMeta+Enter');
    await raw.getByText('error 4302: enable invalid').waitFor();
  });
});

// A set that registers from the form, then a check, each awaited.
async function registerThenCheck(page) {
  await section(page, 'Set').getByRole('switch', { name: 'enable' }).check();
  await method(page, 'set').click();
  await page.locator('#set-reply .outcome').filter({ hasText: 'success' }).waitFor();
  await method(page, 'check').click();
  await page.locator('#check-reply .outcome').waitFor();
}

test('the history holds every section\'s calls, the device change of a set as a diff, and runs a call again', async (t) => {
  await withConsole(t, async ({ page, home, state }) => {
    const history = section(page, 'History');
    await registerThenCheck(page);
    await method(page, 'get').click();
    await page.locator('#status-reply .outcome').waitFor();
    await section(page, 'Raw console').getByRole('button', { name: 'Send' }).click();
    await page.locator('#raw-reply .outcome').waitFor();
    // Every panel shows its reply through the one indented view.
    for (const [panel, reply] of [['set', { success: true, data: null }], ['check', { success: true, data: { TYPE: 'DELETE' } }],
      ['status', { success: true, data: { enable_ovs: true } }], ['raw', { success: true, data: { services: ['HXM'] } }]]) {
      const view = page.locator(`#${panel}-reply .json`);
      assert.match(await view.innerText(), /^{\n {2}"success": true,\n/, panel);
      assert.deepEqual(await shownJson(view), reply, panel);
    }
    const entries = history.locator('.history-entry');
    await entries.nth(3).waitFor();
    assert.deepEqual(await entries.locator('.rerun').allInnerTexts(), ['list ↻', 'get ↻', 'check ↻', 'set ↻']);
    assert.deepEqual(await entries.locator('.history-head .meta').allInnerTexts().then((metas) => metas.map((meta) => meta.split(' · ')[1])),
      ['Raw console', 'OVS status', 'Check', 'Set']);
    const changedOnes = await entries.evaluateAll((items) => items.map((item) => Boolean(item.querySelector('.changed'))));
    assert.deepEqual(changedOnes, [false, false, false, true]);
    const setEntry = history.locator('.history-entry[data-number="1"]');
    await setEntry.getByText('request, reply and trace of call 1').click();
    await setEntry.locator('.diff-line').first().waitFor();
    assert.deepEqual(await setEntry.locator('.diff-line').allInnerTexts(), [
      '- ovs_running: false', '+ ovs_running: true', '+ registry.HXM: {"eth0":"access"}']);
    assert.deepEqual((await shownJson(setEntry.locator('.json').first())).params, { enable: true, if_list: [{ ifname: 'eth0.10', mode: 'access' }] });
    await setEntry.getByText(/^Register\(/).waitFor();
    // Withdrawn behind the page's back; the set run again from the history registers once more.
    call(home, state, 'set', '{"enable": false}');
    await setEntry.getByRole('button', { name: /^run call 1 again/ }).press('Enter');
    await history.getByRole('status').filter({ hasText: 'call 1 ran again as call 5: success' }).waitFor();
    assert.equal(await entries.count(), 5);
    assert.match(await entries.first().innerText(), /set ↻[\s\S]*again, call 1[\s\S]*changed the device/);
    // The entry run again keeps the focus and stays open.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `run call 1 again: set of ${api}`);
    assert.ok(await setEntry.locator('.history-details').evaluate((details) => details.open));
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).registry, { HXM: { eth0: 'access' } });
    await page.locator('#services').filter({ hasText: 'HXM' }).waitFor();
    // Kept for the tab: a reload shows the same history.
    await page.reload();
    await entries.nth(4).waitFor();
    assert.match(await entries.first().innerText(), /again, call 1/);
  });
});

test('the history saved as a fixture file replays as answered, and a module\'s crash is shown as the module\'s with its fixture', async (t) => {
  await withConsole(t, async ({ page, home }) => {
    const history = section(page, 'History');
    await registerThenCheck(page);
    await history.getByRole('button', { name: 'Save as fixture' }).click();
    const said = history.getByRole('status').filter({ hasText: 'saved as' });
    await said.waitFor();
    const fixture = (await said.innerText()).match(/saved as (\S+\.jsonl)/)[1];
    assert.ok(fixture.startsWith(join(home, 'state', 'webapi-host', 'fixtures', 'console-')), fixture);
    const replay = execFileSync(hostProgram, ['replay', fixture], { env: hostEnv(home), encoding: 'utf8' });
    assert.match(replay, /\n2 passed, 0 failed\n$/);

    // What serve --isolate answers for a call whose child died.
    const crash = {
      success: false,
      error: {
        fixture: '/somewhere/crash-1.jsonl', message: 'module libwebapi-OVS.so crashed (SIGSEGV) in KIVO.Core.Network.OVS.check',
        method: 'KIVO.Core.Network.OVS.check', module: 'libwebapi-OVS.so', signal: 'SIGSEGV',
      },
    };
    await page.route('**/api/trace', (route) => route.fulfill({
      status: 502, contentType: 'application/json', body: JSON.stringify({ reply: crash, calls: [], log: [] }),
    }));
    await method(page, 'check').click();
    await page.locator('#check-reply').getByText(
      'module libwebapi-OVS.so crashed (SIGSEGV) in KIVO.Core.Network.OVS.check; the host goes on; fixture: /somewhere/crash-1.jsonl, ' +
      'run it again with: webapi-host replay /somewhere/crash-1.jsonl').waitFor();
    await history.locator('.history-entry').first().getByText('module crashed (SIGSEGV)').waitFor();
    await page.locator('#connection').filter({ hasText: 'connected' }).waitFor();
  });
});

test('the README\'s picture: the console after a set and a refused check, with set\'s description in the raw console', async (t) => {
  await withConsole(t, async ({ page }) => {
    await section(page, 'Set').getByRole('switch', { name: 'enable' }).check();
    await fillInterfaces(page, [{ ifname: 'eth0.10', mode: 'access' }, { ifname: 'br0', mode: 'trunk' }]);
    await method(page, 'set').click();
    await page.locator('#set-reply').getByText('success', { exact: true }).waitFor();
    await addEntries(page, 10, [['hard', 'br0 carries the management VLAN']]);
    await refusedCheck(page);
    await section(page, 'Raw console').getByRole('combobox', { name: 'method' }).selectOption('set');
    await section(page, 'Raw console').getByRole('region', { name: /description/ }).getByText('Parameters').waitFor();
  }, { picture: process.env.OVS_README_SCREENSHOT });
});

test('readable at 360 px wide in the dark', async (t) => {
  await withConsole(t, async ({ page }) => {
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `the page is ${width} px wide`);
    const colours = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return [style.backgroundColor, style.color];
    });
    assert.deepEqual(colours, ['rgb(21, 23, 27)', 'rgb(230, 232, 235)']);
  }, { viewport: { width: 360, height: 800 }, colorScheme: 'dark' });
});

// A site of its own on another port of this machine (so another origin), serving the page
// given for every path but /own, and at /own a page of its own.
async function otherSite(page) {
  const site = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html');
    response.end(request.url === '/own' ? '<p id="own">the site\'s own frame</p>' : page);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${site.address().port}/`, close: () => site.close() };
}

test('a page of another site that frames the console gets an empty frame', async (t) => {
  await withConsole(t, async ({ page, server }) => {
    const consoleUrl = server().console;
    const site = await otherSite(`<iframe id="console" src="${consoleUrl}"></iframe><iframe id="own" src="/own"></iframe>`);
    try {
      const consoleAnswered = page.waitForResponse((response) => response.url() === consoleUrl);
      await page.goto(site.url);
      assert.equal((await consoleAnswered).status(), 200);
      await page.frameLocator('iframe#own').locator('#own').waitFor();
      const framed = page.frames().find((frame) => frame.parentFrame() && !frame.url().endsWith('/own'));
      await framed.waitForLoadState();
      assert.equal(await framed.locator('#device, button, main').count(), 0);
      assert.notEqual(framed.url(), consoleUrl);
    } finally {
      site.close();
    }
  });
});

const devicePanel = (page) => page.getByRole('region', { name: /Simulated device/ });

async function saveDevicePanel(page) {
  await devicePanel(page).getByRole('button', { name: 'Save device' }).click();
  await devicePanel(page).getByText('saved', { exact: true }).waitFor();
}

test('a load and save of the device panel keeps every registrant and name as the file has them', async (t) => {
  // Names the file accepts, with the ones a page's objects or a text field could lose: written
  // as text, since a "__proto__" of an object literal is no member.
  const odd = 'a\nb\u0000c\t\u00e9\u2028';
  const text = `{"ovs_running": true,
    "registry": {"HXM": {}, "__proto__": {"eth0": "access"}, ${JSON.stringify(odd)}: {"__proto__": "x\\ny", "constructor": ""}, "": {"": ""}},
    "interfaces": {"__proto__": {"type": "ovs-master"}, "x\\ny": {"type": "vlan", "vlan_id": 7, "lower": "e\\nf"}},
    "feasibility": {"9": {"soft": []}, "10": {"hard": [null, "t\\nu"], "soft": ["__proto__"]}}}`;
  await withConsole(t, async ({ page, state }) => {
    const before = await (await page.request.get(new URL('/device', page.url()).href)).text();
    assert.equal(await devicePanel(page).locator('#registry-rows tr').count(), 5);
    assert.equal(await devicePanel(page).locator('#entry-rows tr').count(), 3);
    await saveDevicePanel(page);
    assert.equal(readFileSync(state, 'utf8'), before);
    assert.equal(await page.evaluate(() => Object.keys(Object.prototype).length + Object.getOwnPropertyNames(Object.prototype).length),
      await page.evaluate(() => Object.getOwnPropertyNames(Object.getPrototypeOf({})).length));
    // An edit still reaches the file: the registrant with no interfaces gets one.
    const empty = devicePanel(page).locator('#registry-rows tr').filter({ has: page.locator('input.registrant[value="HXM"]') });
    await empty.getByRole('textbox', { name: /^ifname of registration/ }).fill('eth1');
    await empty.getByRole('combobox', { name: /^mode of registration/ }).fill('trunk');
    await saveDevicePanel(page);
    const saved = JSON.parse(readFileSync(state, 'utf8'));
    assert.deepEqual(saved.registry.HXM, { eth1: 'trunk' });
    assert.deepEqual(Object.keys(saved.registry).sort(), ['', 'HXM', '__proto__', odd].sort());
  }, { before: (home, state) => writeFileSync(state, text) });
});

test('a save over a device changed since it was read says so, and reloads or overwrites as asked', async (t) => {
  await withConsole(t, async ({ page, home, state }) => {
    const device = devicePanel(page);
    const registerElsewhere = (ifname) => call(home, state, 'set',
      JSON.stringify({ enable: true, if_list: [{ ifname, mode: 'access' }] }));
    const addRegistration = async (ifname) => {
      await device.getByRole('button', { name: 'Add registration' }).click();
      await device.locator('#registry-rows tr').last().getByRole('textbox', { name: /^ifname of registration/ }).fill(ifname);
    };
    const tagRead = (await page.request.get(new URL('/device', page.url()).href)).headers().etag;
    await addRegistration('eth1');
    registerElsewhere('br0');
    const put = page.waitForRequest((request) => request.method() === 'PUT');
    await device.getByRole('button', { name: 'Save device' }).click();
    assert.equal((await put).headers()['if-match'], tagRead);
    await device.getByText(/The device changed since this page read it/).waitFor();
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).registry, { HXM: { br0: 'access' } });
    await device.getByRole('button', { name: 'Reload device' }).click();
    await page.waitForFunction(() => document.querySelector('#registry-rows input.ifname')?.value === 'br0');
    assert.equal(await device.getByRole('button', { name: 'Overwrite device' }).isVisible(), false);

    await addRegistration('eth1');
    registerElsewhere('eth0');
    await device.getByRole('button', { name: 'Save device' }).click();
    await device.getByRole('button', { name: 'Overwrite device' }).click();
    await device.getByText('saved', { exact: true }).waitFor();
    assert.deepEqual(JSON.parse(readFileSync(state, 'utf8')).registry, { HXM: { br0: 'access', eth1: 'access' } });
    // Saved over the state it read again, a second save needs no overwrite.
    await addRegistration('eth0');
    await saveDevicePanel(page);
  });
});

test('a panel shows its latest reply or nothing, never one older than the state shown', async (t) => {
  await withConsole(t, async ({ page, home, state, server, restart }) => {
    // After a set, the get reply under the status is older than the status.
    await method(page, 'get').click();
    await page.locator('#status-reply .json').waitFor();
    assert.deepEqual(await shownJson(page.locator('#status-reply .json')), { success: true, data: { enable_ovs: false } });
    await section(page, 'Set').getByRole('switch', { name: 'enable' }).check();
    await method(page, 'set').click();
    await page.locator('#set-reply').getByText('success', { exact: true }).waitFor();
    await page.locator('#ovs-state').filter({ hasText: 'running' }).waitFor();
    assert.equal(await page.locator('#status-reply').innerText(), '');

    // A check answered before a change, and arriving after a newer check, is not shown.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let answeredEarly;
    const early = new Promise((resolve) => { answeredEarly = resolve; });
    let first = true;
    await page.route('**/api/trace', async (route) => {
      if (!first || !route.request().postData().includes('"check"')) return route.continue();
      first = false;
      const response = await route.fetch();
      answeredEarly();
      await held;
      return route.fulfill({ response });
    });
    await method(page, 'check').click();
    await early;
    await addEntries(page, 10, [['hard', 'br0 carries the management VLAN']]);
    const reply = await refusedCheck(page);
    release();
    await page.waitForTimeout(300);
    const outcomes = await reply.locator('.outcome').allInnerTexts();
    assert.equal(outcomes.length, 1, outcomes);
    assert.match(outcomes[0], /^error 4319: /);
    await page.unroute('**/api/trace');

    // Replies of a host that was not answering go once it is back.
    await stop(server());
    await method(page, 'check').click();
    await page.locator('#check-reply').getByText('the host is not answering').waitFor();
    await restart();
    await page.locator('#connection').filter({ hasText: 'connected' }).waitFor();
    assert.equal(await page.locator('#check-reply').innerText(), '');
    assert.equal(call(home, state, 'get'), '{"success": true, "data": {"enable_ovs": true}}\n');
  });
});

test('a new feasibility entry is for the change check asks about now', async (t) => {
  await withConsole(t, async ({ page }) => {
    const device = devicePanel(page);
    const added = async () => {
      await device.getByRole('button', { name: 'Add entry' }).click();
      return device.locator('#entry-rows tr').last().getByRole('combobox', { name: /change of entry/ }).inputValue();
    };
    assert.equal(await added(), '9');
    assert.match(await device.locator('#entry-default').innerText(), /CREATE \(item 9\).*stopped/);
    await device.getByRole('switch', { name: 'OVS running' }).check();
    assert.equal(await added(), '10');
    assert.match(await device.locator('#entry-default').innerText(), /DELETE \(item 10\).*running/);
  });
});

// The fields of the device's tables whose value does not fit: an input's text by its scroll
// width, a select's chosen text measured in its font beside its arrow.
function cutFields(page) {
  return page.evaluate(() => {
    const arrow = 16;
    const measure = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('table.rows input, table.rows select')].filter((field) => {
      if (field.tagName === 'INPUT') return field.scrollWidth > field.clientWidth;
      const style = getComputedStyle(field);
      measure.font = style.font;
      const text = measure.measureText(field.selectedOptions[0].text).width;
      return text + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + arrow > field.clientWidth;
    }).map((field) => `${field.getAttribute('aria-label')}: ${field.value}`);
  });
}

// A device whose rows differ in every way a row's layout could follow: names short and long,
// every type, VLAN fields filled and empty.
const variedDevice = withDevice((state) => {
  state.ovs_running = true;
  state.registry = { HXM: { 'ovs-master-uplink': 'access', eth0: 'trunk' } };
  state.interfaces['ovs-master-uplink'] = { type: 'ovs-master' };
  state.interfaces['eth0.100'] = { type: 'vlan', vlan_id: 100, lower: 'eth0' };
  state.feasibility = { 10: { hard: ['eth1 carries the management VLAN'], soft: ['a reboot follows'] } };
});

test('no table value is cut, on a phone or a desktop', async (t) => {
  const device = variedDevice;
  for (const width of [360, 1280]) {
    await t.test(`no table value is cut at ${width} px`, (sub) => withConsole(sub, async ({ page }) => {
      await page.locator('#registry-rows tr').nth(1).waitFor();
      await fillInterfaces(page, [{ ifname: 'eth0.10', mode: 'access' }, { ifname: 'ovs-master', mode: 'trunk' }]);
      assert.deepEqual(await cutFields(page), []);
      const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(pageWidth <= width, `the page is ${pageWidth} px wide`);
    }, { viewport: { width, height: 800 }, before: device }));
  }
});

// Each row of a table body as its cells' places in the row: [x, y, width] of each, in px.
function rowShapes(page, tbodyId) {
  return page.locator(`#${tbodyId}`).evaluate((tbody) => [...tbody.rows].map((row) => {
    const at = row.getBoundingClientRect();
    return [...row.cells].map((cell) => {
      const box = cell.getBoundingClientRect();
      return [box.x - at.x, box.y - at.y, box.width].map(Math.round);
    });
  }));
}

// How much taller each card is than its content, in px by card: its height as laid out less its
// height when placed at the start of its place, where nothing stretches it.
function cardSlack(page) {
  return page.locator('.card').evaluateAll((cards) => Object.fromEntries(cards.map((card) => {
    const laidOut = card.getBoundingClientRect().height;
    card.style.alignSelf = 'start';
    const own = card.getBoundingClientRect().height;
    card.style.alignSelf = '';
    return [card.id, Math.round(laidOut - own)];
  })));
}

test('cards take their content\'s height, and the device\'s tables keep their columns row to row and under a refusal', async (t) => {
  for (const width of [360, 1280]) {
    await t.test(`at ${width} px`, (sub) => withConsole(sub, async ({ page }) => {
      await page.locator('#registry-rows tr').nth(1).waitFor();
      // Without replies, and with a long one.
      for (const shown of ['no reply', 'a check']) {
        if (shown === 'a check') {
          await method(page, 'check').click();
          await page.locator('#check-reply .outcome').waitFor();
        }
        const slack = await cardSlack(page);
        assert.deepEqual(Object.entries(slack).filter(([, px]) => px > 0), [], `${shown}: ${JSON.stringify(slack)}`);
      }
      const tables = ['interface-rows', 'entry-rows', 'registry-rows'];
      const shapes = {};
      for (const id of tables) {
        shapes[id] = await rowShapes(page, id);
        assert.ok(shapes[id].length > 1, id);
        for (const shape of shapes[id]) assert.deepEqual(shape, shapes[id][0], `${id}: ${JSON.stringify(shapes[id])}`);
      }
      const device = devicePanel(page);
      const vlanId = device.locator('#interface-rows tr').filter({ has: page.locator('input.name[value="eth0.10"]') })
        .getByRole('textbox', { name: /VLAN id/ });
      await vlanId.fill('5000');
      await device.getByRole('button', { name: 'Save device' }).click();
      await device.locator('.field-error').filter({ hasText: 'must be a VLAN id' }).waitFor();
      for (const id of tables) assert.deepEqual(await rowShapes(page, id), shapes[id], id);
      assert.equal(await vlanId.getAttribute('aria-invalid'), 'true');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= width);
    }, { viewport: { width, height: 800 }, before: variedDevice }));
  }
});

test('while the host is down the banner stays in view and says how to serve the page\'s own address again', async (t) => {
  await withConsole(t, async ({ page, server, restart }) => {
    const port = new URL(server().console).port;
    // The page as reached by a numeric address, and by a name: --listen takes numbers only.
    for (const [reached, listen] of [['127.0.0.1', '127.0.0.1'], ['localhost', '127.0.0.1']]) {
      await page.goto(`http://${reached}:${port}/`);
      await page.locator('#connection').filter({ hasText: 'connected' }).waitFor();
      await stop(server());
      await page.getByRole('button', { name: 'Refresh' }).click();
      const banner = page.locator('#connection');
      await banner.filter({ hasText: 'not answering' }).waitFor();
      assert.equal(await banner.innerText(), `The host is not answering. Start it again with ./run demo --listen ${listen}:${port} ` +
        `(or webapi-host serve --listen ${listen}:${port}); this page reconnects by itself.`, reached);
      await page.keyboard.press('End');
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      const box = await banner.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 800, `the banner is at ${box.y} px`);
      assert.ok(await page.evaluate(() => window.scrollY) > 0);
      await restart();
    }
  }, { viewport: { width: 360, height: 800 } });
});

// The controls of the page as the accessibility tree names them: "role name" per control.
async function controlNames(page) {
  const tree = await page.locator('body').ariaSnapshot();
  const control = /^\s*- (button|textbox|combobox|switch|checkbox|link|spinbutton) "((?:[^"\\]|\\.)*)"/;
  return tree.split('\n').map((line) => line.match(control)).filter(Boolean).map(([, role, name]) => `${role} ${name}`);
}

test('every control has a name of its own, a skip link leads to the raw console, and only results are announced', async (t) => {
  await withConsole(t, async ({ page }) => {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to the raw console');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('section').id), 'raw');

    const device = devicePanel(page);
    await section(page, 'Set').getByRole('button', { name: 'Add if_list row' }).click();
    await device.getByRole('button', { name: 'Add entry' }).click();
    await device.getByRole('button', { name: 'Add registration' }).click();
    const names = await controlNames(page);
    const counts = names.reduce((seen, name) => seen.set(name, (seen.get(name) || 0) + 1), new Map());
    assert.deepEqual([...counts].filter(([, count]) => count > 1), []);
    for (const expected of ['button Add if_list row', 'button Add interface', 'button remove if_list row 1', 'button remove interface 1']) {
      assert.ok(names.includes(expected), expected);
    }
    assert.equal(await page.locator('[role="alert"], [aria-live="assertive"]').count(), 0);


    const announcer = page.locator('#announcer');
    assert.equal(await announcer.getAttribute('role'), 'status');
    await page.locator('#raw-params').fill('{"enable": ');
    await page.locator('#raw-params-error').filter({ hasText: 'not valid JSON' }).waitFor();
    assert.equal(await announcer.innerText(), '');
    await method(page, 'check').click();
    // The rows added above are unsaved edits of the device, which the announcement names too.
    await page.waitForFunction((said) => document.getElementById('announcer').textContent === said, `check: success; ${unsavedNote}`);
    await device.getByRole('textbox', { name: 'ifname of registration 1' }).fill('eth1');
    await device.getByRole('button', { name: 'Save device' }).click();
    await page.waitForFunction(() => document.getElementById('announcer').textContent === 'device saved');
  });
});

test('a method\'s description fits a 360 px screen, each parameter on lines of its own', async (t) => {
  await withConsole(t, async ({ page }) => {
    await section(page, 'Raw console').getByRole('combobox', { name: 'method' }).selectOption('set');
    const doc = section(page, 'Raw console').getByRole('region', { name: /description/ });
    await doc.locator('.doc-params').waitFor();
    const overflowing = await doc.evaluate((element) => [element, ...element.querySelectorAll('*')]
      .filter((inner) => inner.scrollWidth > inner.clientWidth && getComputedStyle(inner).display !== 'inline')
      .map((inner) => inner.tagName));
    assert.deepEqual(overflowing, []);
    // A type breaks between words, never inside one.
    const types = await doc.locator('.doc-params td:nth-child(2) code').evaluateAll((codes) => codes.map((code) => {
      const range = document.createRange();
      range.selectNodeContents(code);
      return [...range.getClientRects()].length <= code.textContent.split(' ').length;
    }));
    assert.deepEqual(types, [true, true]);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 360);
  }, { viewport: { width: 360, height: 800 } });
});
