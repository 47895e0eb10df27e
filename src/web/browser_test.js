// The browser half of browser_test.sh: drives Debian's chromium through
// playwright-core. Fails (exit 1) on the first thing that is not as it
// should be.
'use strict';
const { chromium } = require('playwright-core');
const net = require('net');
const fs = require('fs');
const path = require('path');

const url = process.env.QUOR_URL;
const out = process.env.QUOR_OUT;

function check(ok, what) {
  if (!ok) throw new Error('not as expected: ' + what);
  console.log('ok: ' + what);
}

// One command to the emulator's control port, its one reply line.
function control(command) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(process.env.QUOR_CONTROL), '127.0.0.1');
    let reply = '';
    socket.on('data', (d) => {
      reply += d;
      if (reply.includes('\n')) { socket.end(); resolve(reply.split('\n')[0]); }
    });
    socket.on('error', reject);
    socket.write(command + '\n');
  });
}

async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out: ' + what);
}

async function enter(line) {
  check((await control('SEND 1 ' + line)).startsWith('OK'), 'radio user sends ' + line);
  let answer = '';
  await waitFor(async () => {
    answer += (await control('READ 1')).slice(3);
    return answer.includes('data input accepted');
  }, 10000, 'the station accepts ' + line);
}

(async () => {
  check((await control('CONNECT 1 N0CALL')).startsWith('OK'), 'N0CALL connects on channel 1');
  await new Promise((r) => setTimeout(r, 1500));
  await enter('shelter north,open,120 beds,ok,first record');
  await enter('shelter south,full,80 beds,ok,second record');

  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync'];  // playwright gives every launch a fresh user data folder
  if (process.env.QUOR_NO_SANDBOX) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.QUOR_CHROMIUM, headless: true, args });
  try {
    const context = await browser.newContext({
      httpCredentials: { username: 'agency', password: process.env.QUOR_PASSWORD },
      acceptDownloads: true, viewport: { width: 1100, height: 700 } });
    const page = await context.newPage();
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs++; d.dismiss(); });

    await page.goto(url);
    const count = await page.textContent('#count');
    check(count.includes('2 records in use'), 'records page shows 2 records: ' + count);
    const first = await page.textContent('tbody tr:first-child');
    check(first.includes('SHELTER SOUTH'), 'newest record first');

    await page.selectOption('select[name=field]', '1');
    await page.fill('input[name=value]', 'shelter n*');
    await page.click('button:has-text("Search")');
    const hits = await page.textContent('#count');
    check(hits.includes('SHELTER N') && hits.includes('1 hits'), 'prefix search finds one: ' + hits);
    await page.click('tbody a');
    check((await page.textContent('h1')) === 'Record 1', 'record page of record 1');
    check((await page.textContent('main')).includes('120 BEDS'), 'record 1 shows its field 3');

    await page.goto(url);
    await page.waitForTimeout(500);  // the event stream is open
    const sent = Date.now();
    await enter('relief depot,<script>alert(1)</script>,water,urgent,<img src=x onerror=alert(2)>');
    await page.waitForFunction(() => document.querySelector('#count').textContent.includes('3 records in use'),
                               null, { timeout: 5000 });
    const live = Date.now() - sent;
    check(live <= 2500, 'the new record appears without reloading, ' + live + ' ms after it was sent');
    const cell = await page.textContent('tbody tr:first-child');
    check(cell.includes('<SCRIPT>ALERT(1)</SC'), 'the hostile field is shown as text');
    check((await page.$$('main script, main img')).length === 0, 'no markup from the air in the page');
    await page.screenshot({ path: path.join(out, 'records.png'), fullPage: true });

    await page.goto(url + 'summary?field=2');
    const summary = await page.textContent('#count');
    check(summary.includes('3 distinct values, entire DB has 3 records'), 'summary of field 2: ' + summary);
    await page.screenshot({ path: path.join(out, 'summary.png'), fullPage: true });

    await page.goto(url);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=CSV of all records')]);
    await download.saveAs(path.join(out, 'web.csv'));
    const csv = fs.readFileSync(path.join(out, 'web.csv'), 'utf8');
    check(csv.startsWith('\uFEFFrecord,day,time,Field1,'), 'CSV downloaded, with its byte-order mark and the labels');
    await page.goto(url + 'status');
    const station = await page.textContent('main');
    check(/Channel 1\s*N0CALL/.test(station), 'station page shows N0CALL on channel 1');
    check(station.includes('Records in use3'), 'station page counts 3 records');
    check(dialogs === 0, 'no script from the air ran');
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
