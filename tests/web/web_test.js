// The host's page in a real browser (the system's chromium, headless),
// against tarvo-host live --jack on a JACK server the calling script
// started. Plays a take, an overdub and an undo from the page and checks the
// engine's loop frame for frame through web_feed; two pages in step; MIDI
// and key changes shown; malformed messages; the Host, Origin and token
// checks; the disconnected state and recovery; the phone layout. Writes
// screenshots and the measurements to OUT.
//
// env: TARVO_HOST (tarvo-host), WEB_FEED (web_feed), OUT (artifacts folder)
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const puppeteer = require('puppeteer-core');

const HOST = process.env.TARVO_HOST, FEED = process.env.WEB_FEED, OUT = process.env.OUT;
const SR = 48000;
let passes = 0, fails = 0;
const figures = [];
function check(ok, what) {
  if (ok) passes++;
  else { fails++; console.log('FAIL: ' + what); }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The bounds below are how long to wait before calling it a failure, not
// measurements: the suite runs two tests at once on two cores, and chromium
// under that load is slow to draw and to answer, so each is given thrice.
async function until(fn, ms, what) {
  const end = Date.now() + 3 * ms;
  for (;;) {
    let v;
    try { v = await fn(); } catch (e) { v = false; }
    if (v) return v;
    if (Date.now() > end) { check(false, 'timed out: ' + what); return false; }
    await sleep(25);
  }
}

// A child whose stdout lines can be awaited.
function child(cmd, args) {
  const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  p.lines = [];
  p.err = '';
  let buf = '';
  p.stdout.on('data', (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) { p.lines.push(buf.slice(0, i)); buf = buf.slice(i + 1); }
  });
  p.stderr.on('data', (d) => { p.err += d; });
  p.done = new Promise((r) => p.on('exit', (code) => r(code)));
  return p;
}
async function ask(p, line, ms = 5000) {
  const n = p.lines.length;
  p.stdin.write(line + '\n');
  await until(() => p.lines.length > n, ms, 'an answer to ' + line);
  return p.lines[n];
}

function freePort() {
  return new Promise((res) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => res(p)); });
  });
}

// A plain request, with the headers given; resolves to the status (101 for
// an accepted WebSocket).
function request(host, port, pth, headers) {
  return new Promise((res) => {
    const r = http.request({ host, port, path: pth, headers, timeout: 3000 });
    r.on('upgrade', (resp, sock) => { sock.destroy(); res(101); });
    r.on('response', (resp) => { resp.resume(); res(resp.statusCode); });
    r.on('error', () => res(0));
    r.on('timeout', () => { r.destroy(); res(0); });
    r.end();
  });
}
const WS = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
  'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

let host = null;
const hosts = [];
async function startHost(port, extra) {
  host = child(HOST, ['live', '--jack', '--name', 'tw', '--web', String(port), '--seconds', '300', ...extra]);
  hosts.push(host);
  const h = host;
  // A host that dies says how, or every later check fails without a reason.
  h.on('exit', (code, sig) => { if (sig || (code && code !== 0)) console.log(`host ended: ${sig || code} ${h.err.slice(-500)}`); });
  const line = await until(() => host.lines.find((l) => l.startsWith('web: http')), 10000, 'the host\'s address');
  // Its ports take connections once the client runs.
  await until(() => host.lines.some((l) => l.startsWith('tarvo-host live: JACK client')), 10000, 'the JACK client');
  return line ? line.slice(5) : '';
}
async function stopHost() {
  if (!host) return;
  host.stdin.write('q');
  const t = setTimeout(() => host.kill('SIGKILL'), 10000);
  await host.done;
  clearTimeout(t);
}

const st = (page) => page.evaluate(() => window.tarvo.st);
async function tap(page, sel) {
  const el = await page.$(sel);
  const b = await el.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.up();
}
const lastId = (page) => page.evaluate(() => Math.max(0, ...Object.keys(window.tarvo.sent).map(Number)));
async function acked(page, id) {
  return until(() => page.evaluate((i) => window.tarvo.acks[i], id), 3000, 'the result of message ' + id);
}

async function main() {
  const feed = child(FEED, []);
  await until(() => feed.lines.includes('ready'), 5000, 'web_feed');
  const port = await freePort();
  const url = await startHost(port, []);
  check(url === `http://127.0.0.1:${port}/`, 'the address printed: ' + url);
  // A browser asks for its icon first: a file the page does not have is a
  // plain 404, and the host goes on serving.
  check(await request('127.0.0.1', port, '/favicon.ico', {}) === 404, 'a missing file is a 404');
  check(await request('127.0.0.1', port, '/', { Origin: 'http://evil.example' }) === 403, 'another site\'s request refused');
  check(await request('127.0.0.1', port, '/', {}) === 200, 'the page served after both');
  check((await ask(feed, 'connect tw')) === 'ok', 'web_feed wired to the host');

  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    userDataDir: fs.mkdtempSync(path.join(OUT, 'chromium-')),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding'],
  });
  try {
    // Each page in a window of its own: a page in a background tab is not
    // drawn, and its input waits.
    const cdpb = await browser.target().createCDPSession();
    const windowPage = async () => {
      const { targetId } = await cdpb.send('Target.createTarget', { url: 'about:blank', newWindow: true });
      const t = await browser.waitForTarget((x) => x._targetId === targetId);
      return t.page();
    };
    const phone = await windowPage();
    // Drawn at scale 1 while playing (the machine is shared), 2 for its picture.
    const PHONE = { width: 360, height: 760, deviceScaleFactor: 1, isMobile: true, hasTouch: true };
    await phone.setViewport(PHONE);
    const desk = await windowPage();
    await desk.setViewport({ width: 1366, height: 860, hasTouch: true });
    for (const p of [phone, desk]) {
      await p.goto(url);
      await until(() => p.evaluate(() => window.tarvo.open && window.tarvo.states > 2), 5000, 'the page connects');
    }

    // A take on track 1 from the phone.
    await ask(feed, 'play 1');
    await sleep(300);
    await tap(phone, '[data-c=rec][data-k="0"]');
    const id1 = await lastId(phone);
    await until(async () => (await st(desk)).trk[0].st === 1, 2000, 'recording shown on the other page');
    await sleep(1000);
    await tap(phone, '[data-c=rec][data-k="0"]');
    const id2 = await lastId(phone);
    const a1 = await acked(phone, id1), a2 = await acked(phone, id2);
    await sleep(200);
    await ask(feed, 'play 0');
    await until(async () => (await st(phone)).trk[0].st === 2, 2000, 'track 1 playing');
    const s = await st(phone);
    const len = s.trk[0].len;
    // The take runs from the block the first tap acted in to the second's.
    check(a1 && a2 && len === a2.f - a1.f && len > 0.5 * SR, `take length ${len}, taps acted at frames ${a1 && a1.f} and ${a2 && a2.f}`);
    const shown = await phone.$eval('[data-k="0"] .len', (e) => e.textContent);
    check(shown.startsWith((len / SR).toFixed(2) + ' s') && shown.includes('bars'), 'length shown: ' + shown);
    const stText = await desk.$eval('.trk[data-k="0"] .st', (e) => e.textContent);
    check(stText === 'playing', 'the desk page says ' + stText);
    await ask(feed, 'listen');
    const take = await ask(feed, 'check ' + len, 25000);
    check(take.startsWith('take ok ' + len), 'the engine\'s take: ' + take);

    // Overdub and undo from the desk page; the phone follows.
    await ask(feed, 'play 1');
    await tap(desk, '[data-c=rec][data-k="0"]');
    await until(async () => (await st(phone)).trk[0].st === 3, 2000, 'overdubbing on the phone');
    await sleep(500);
    await tap(desk, '[data-c=rec][data-k="0"]');
    await until(async () => (await st(phone)).trk[0].st === 2, 2000, 'playing after the overdub');
    await ask(feed, 'play 0');
    await until(async () => (await phone.$eval('[data-k="0"] .undo', (e) => e.textContent)) === 'undo ✓', 3000, 'undo shown');
    await tap(desk, '[data-c=undo][data-k="0"]');
    await until(async () => (await phone.$eval('[data-k="0"] .undo', (e) => e.textContent)) === 'redo ✓', 3000, 'redo shown after undo');
    await sleep(300);
    await ask(feed, 'listen');
    const back = await ask(feed, 'check ' + len, 25000);
    // Undo brings the take back: the same loop, whatever the overdub left
    // in the ramp's seam (its sum over a period, which no rotation changes).
    const sumOf = (r) => { const m = /sum (-?[0-9.]+)|^take ok \d+ (-?[0-9.]+)/.exec(r); return m ? +(m[1] || m[2]) : NaN; };
    check(Math.abs(sumOf(back) - sumOf(take)) < 1e-3 && !/differ/.test(back), 'after undo the take is back: ' + back + ' vs ' + take);

    // MIDI and keys show on the pages.
    await ask(feed, 'pc 3');
    await until(async () => (await st(phone)).sel === 3 && (await st(desk)).sel === 3, 2000, 'MIDI selection shown');
    check(await phone.$eval('.trk[data-k="3"]', (e) => e.classList.contains('sel')), 'track 4 drawn selected');
    host.stdin.write('k');
    await until(async () => (await st(desk)).ci === true, 2000, 'count-in key shown');
    check(await desk.$eval('#ci', (e) => e.classList.contains('on')), 'count-in button lit');
    host.stdin.write('k');
    await until(async () => (await st(desk)).ci === false, 2000, 'count-in off');
    // A slider from one page moves the other.
    await desk.$eval('input[data-p=P_DMIX]', (e) => { e.value = 0.4; e.dispatchEvent(new Event('input')); });
    await until(async () => Math.abs((await st(phone)).sl.P_DMIX - 0.4) < 1e-6, 2000, 'delay level on the phone');
    check(Math.abs(await phone.$eval('input[data-p=P_DMIX]', (e) => +e.value) - 0.4) < 1e-6, 'the phone\'s slider moved');

    // Two fingers on two tracks at once: both start waiting or recording.
    await ask(feed, 'play 1');
    const cdp = await desk.target().createCDPSession();
    const pt = async (sel) => { const b = await (await desk.$(sel)).boundingBox(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; };
    const p2 = await pt('[data-c=rec][data-k="1"]'), p3 = await pt('[data-c=rec][data-k="2"]');
    // Both buttons must be in view at once for a two-finger tap.
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...p2, id: 1 }, { ...p3, id: 2 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await until(async () => { const t = (await st(desk)).trk; return t[1].st !== 0 && t[2].st !== 0; }, 3000, 'two tracks from two fingers');
    for (const k of [3, 4]) await tap(desk, `[data-c=rec][data-k="${k}"]`);
    await until(async () => (await st(desk)).trk.every((t) => t.st === 1 && !t.wait || t.st === 2), 5000, 'five tracks taking');
    await sleep(1200);
    for (const k of [1, 2, 3, 4]) await tap(desk, `[data-c=rec][data-k="${k}"]`);
    // A take closed on a track the bar is waiting for may go on into an
    // overdub: one more tap leaves it playing.
    const tapped = [0, 0, 0, 0, 0];
    await until(async () => {
      const t = (await st(desk)).trk;
      for (let k = 0; k < 5; k++)
        if (t[k].st === 3 && Date.now() - tapped[k] > 1500) { tapped[k] = Date.now(); await tap(desk, `[data-c=rec][data-k="${k}"]`); }
      return t.every((x) => x.st === 2);
    }, 25000, 'five loops playing');
    if (!(await st(desk)).trk.every((t) => t.st === 2)) console.log('tracks: ' + JSON.stringify((await st(desk)).trk.map((t) => [t.st, t.wait, t.len])));
    await ask(feed, 'play 0');
    await sleep(1500);  // the overviews arrive

    // Rates with five loops playing: state messages and frames a second.
    const rate = async (p) => {
      const a = await p.evaluate(() => [window.tarvo.states, window.tarvo.frames, performance.now()]);
      await sleep(2000);
      const b = await p.evaluate(() => [window.tarvo.states, window.tarvo.frames, performance.now()]);
      return [(b[0] - a[0]) / (b[2] - a[2]) * 1000, (b[1] - a[1]) / (b[2] - a[2]) * 1000];
    };
    await desk.bringToFront();
    const [ups, fps] = await rate(desk);
    figures.push(`updates ${ups.toFixed(1)}/s, page ${fps.toFixed(1)} frames/s with five loops (desktop)`);

    // Layout: no horizontal scrolling on the phone; screenshots.
    const over = await phone.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(over <= 0, 'horizontal overflow at 360 px: ' + over);
    await phone.bringToFront();
    await phone.setViewport({ ...PHONE, deviceScaleFactor: 2 });
    await sleep(300);
    await phone.screenshot({ path: path.join(OUT, 'web-phone.png'), fullPage: true });
    await phone.setViewport(PHONE);
    await desk.bringToFront();
    await desk.screenshot({ path: path.join(OUT, 'web-desktop.png') });

    // Malformed messages: an error each, counted, the connection kept.
    const before = await phone.evaluate(() => window.tarvo.errs.length);
    await phone.evaluate(() => window.tarvo.raw('not json'));
    await phone.evaluate(() => window.tarvo.raw('{"c":"rec","k":9}'));
    await phone.evaluate(() => window.tarvo.raw('{"c":"' + 'x'.repeat(5000) + '"}'));
    await until(async () => (await phone.evaluate(() => window.tarvo.errs.length)) === before + 3, 2000, 'three error replies');
    const pid = await phone.evaluate(() => window.tarvo.send({ c: 'ping' }));
    check(await acked(phone, pid), 'the connection still answers');
    await until(async () => (await st(desk)).bad >= 3, 2000, 'bad messages counted');
    // And on the host's own status line (once a second in its log).
    await until(() => host.lines.some((l) => { const m = / web: 2 pages, (\d+) bad messages/.exec(l); return m && +m[1] >= 3; }),
      2000, 'the pages and bad messages on the host\'s status line');
    check(await phone.evaluate(() => window.tarvo.open), 'still connected after bad messages');

    // A flood from a page: figures for the cycle while it lasts.
    const fl = await phone.evaluate(async () => {
      const t0 = performance.now();
      let n = 0;
      while (performance.now() - t0 < 2000) {
        for (let i = 0; i < 200; i++) window.tarvo.raw('{"c":"set","p":"LP2_OUTVOL","v":1}');
        n += 200;
        await new Promise((r) => setTimeout(r, 0));
      }
      return n;
    });
    figures.push(`flood: ${fl} messages in 2 s from one page`);
    await sleep(500);
    check(await phone.evaluate(() => window.tarvo.open), 'connected after the flood');

    // Taps: frames from a message's arrival to the start of the block it
    // acted in (the JACK clock), and ms from pointerdown to the page's answer.
    const taps = [];
    for (const p of [phone, desk])
      taps.push(...await p.evaluate(() => Object.entries(window.tarvo.acks).filter(([, a]) => a.lat !== undefined)
        .map(([i, a]) => [a.lat, a.at - window.tarvo.sent[i].down])));
    if (taps.length) {
      const f = taps.map((t) => t[0]).sort((x, y) => x - y), ms = taps.map((t) => t[1]).sort((x, y) => x - y);
      figures.push(`taps: ${taps.length}; arrival to block median ${f[f.length >> 1].toFixed(0)}, max ${f[f.length - 1].toFixed(0)} ` +
        `frames (cycle 256 = 5.3 ms); pointerdown to answer median ${ms[ms.length >> 1].toFixed(1)}, max ${ms[ms.length - 1].toFixed(1)} ms`);
    }

    // Host and Origin.
    check(await request('127.0.0.1', port, '/', { Host: 'evil.example:' + port }) === 403, 'a wrong Host refused');
    check(await request('127.0.0.1', port, '/', {}) === 200, 'the page itself served');
    check(await request('127.0.0.1', port, '/ws', { ...WS, Origin: 'http://evil.example' }) !== 101, 'a WebSocket from another site refused');
    check(await request('127.0.0.1', port, '/ws', { ...WS }) !== 101, 'a WebSocket without Origin refused');
    check(await request('127.0.0.1', port, '/ws', { ...WS, Origin: `http://127.0.0.1:${port}` }) === 101, 'the page\'s own WebSocket');
    check(await request('127.0.0.1', port, '/../../etc/passwd', {}) === 404, 'only the page\'s files');

    // The host stops: both pages say so; it comes back: both recover.
    await stopHost();
    figures.push('host with the flood: ' + host.lines.filter((l) => l.startsWith('live: ')).join('; '));
    await until(() => phone.evaluate(() => !window.tarvo.open && !document.getElementById('gone').hidden), 4000, 'disconnected shown');
    await phone.screenshot({ path: path.join(OUT, 'web-disconnected.png') });
    await startHost(port, []);
    await ask(feed, 'connect tw');
    for (const p of [phone, desk])
      await until(() => p.evaluate(() => window.tarvo.open && document.getElementById('gone').hidden), 6000, 'reconnected');
    await until(async () => (await st(desk)).trk.every((t) => t.st === 0), 2000, 'the new host\'s empty tracks shown');

    // Beyond 127.0.0.1 (127.0.0.2 here): the token.
    await sleep(3000);  // a while with both pages open and no flood, to compare
    await stopHost();
    figures.push('host without: ' + host.lines.filter((l) => l.startsWith('live: ')).join('; '));
    const turl = await startHost(port, ['--web-host', '127.0.0.2']);
    const m = /^http:\/\/127\.0\.0\.2:(\d+)\/\?t=([0-9a-f]{32})$/.exec(turl);
    check(!!m, 'the token address: ' + turl);
    if (m) {
      const h = { Host: `127.0.0.2:${port}`, Origin: `http://127.0.0.2:${port}` };
      check(await request('127.0.0.2', port, '/ws', { ...WS, ...h }) !== 101, 'a WebSocket without the token refused');
      check(await request('127.0.0.2', port, '/ws?t=' + '0'.repeat(32), { ...WS, ...h }) !== 101, 'a wrong token refused');
      check(await request('127.0.0.2', port, '/ws?t=' + m[2], { ...WS, ...h }) === 101, 'the token opens the WebSocket');
      check(await request('127.0.0.2', port, '/state', { Host: h.Host }) === 403, 'another request without the token refused');
      check(await request('127.0.0.2', port, '/', { Host: h.Host }) === 200, 'the page\'s own files without it');
      check(host.lines.some((l) => l.includes('\u2588')), 'a QR code printed');
      const tp = await windowPage();
      await tp.goto(turl);
      await until(() => tp.evaluate(() => window.tarvo.open && window.tarvo.states > 0), 5000, 'the page with the token connects');
    }
    await stopHost();
  } finally {
    fs.writeFileSync(path.join(OUT, 'host.log'), hosts.map((h) => h.lines.join('\n') + '\n' + h.err).join('\n----\n'));
    await browser.close();
    feed.stdin.write('quit\n');
    if (host) host.kill('SIGKILL');
  }
  for (const f of figures) console.log('figure: ' + f);
  console.log(`${passes} passed, ${fails} failed`);
  process.exit(fails ? 1 : 0);
}
main().catch((e) => { console.log('FAIL: ' + (e.stack || e)); if (host) host.kill('SIGKILL'); process.exit(1); });
