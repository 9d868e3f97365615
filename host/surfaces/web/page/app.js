// The looper's page: draws the host's state and sends taps as commands.
// Everything the host says arrives on one WebSocket; the page redraws at
// the display's rate, moving each loop's position on from the last state.
'use strict';

const NAMES = ['empty', 'recording', 'playing', 'overdubbing', 'stopped'];
const KEYS = ['empty', 'rec', 'play', 'dub', 'stop'];
const token = new URLSearchParams(location.search).get('t');
const $ = (id) => document.getElementById(id);

// What the page knows, also read by the tests.
const T = window.tarvo = {
  st: null, at: 0, waves: [[], [], [], [], []], open: false, states: 0, msgs: 0, frames: 0,
  sent: {}, acks: {}, errs: [], last: '',
};
let ws = null, nextId = 1, lastMsg = 0;

const tracks = [];
const tpl = $('track');
for (let k = 0; k < 5; k++) {
  const el = tpl.content.firstElementChild.cloneNode(true);
  el.dataset.k = k;
  el.querySelector('.num').textContent = k + 1;
  for (const b of el.querySelectorAll('[data-c]')) b.dataset.k = k;
  const vol = el.querySelector('.vol input');
  vol.dataset.p = 'LP2_V' + (k + 1);
  $('tracks').appendChild(el);
  tracks.push({
    el, st: el.querySelector('.st'), undo: el.querySelector('.undo'), len: el.querySelector('.len'),
    cv: el.querySelector('canvas'), ml: el.querySelector('.meter i'), mp: el.querySelector('.meter b'),
  });
}

function send(msg, down) {
  if (!ws || ws.readyState !== 1) return 0;
  msg.id = nextId++;
  T.sent[msg.id] = { down: down || performance.now(), sent: performance.now(), c: msg.c };
  ws.send(JSON.stringify(msg));
  return msg.id;
}
T.send = send;
// Sends text as it is (the tests' malformed messages).
T.raw = (s) => ws && ws.readyState === 1 && ws.send(s);

// Buttons act on pointerdown: each finger on its own button, at once.
function cmdOf(el) {
  const m = { c: el.dataset.c };
  if (el.dataset.k !== undefined) m.k = +el.dataset.k;
  if (el.dataset.p) m.p = el.dataset.p;
  return m;
}
document.addEventListener('pointerdown', (e) => {
  const el = e.target.closest('[data-c]');
  if (!el) return;
  e.preventDefault();
  el.classList.add('down');
  setTimeout(() => el.classList.remove('down'), 120);
  send(cmdOf(el), e.timeStamp);
});
document.addEventListener('contextmenu', (e) => e.preventDefault());

// Clear all waits for a press held 0.8 s.
{
  const b = $('clearall');
  let timer = 0;
  const cancel = () => { clearTimeout(timer); timer = 0; b.classList.remove('arming'); };
  b.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    b.setPointerCapture(e.pointerId);
    b.classList.add('arming');
    timer = setTimeout(() => { cancel(); send({ c: 'clearall' }); }, 800);
  });
  for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) b.addEventListener(ev, cancel);
}

// Sliders send while moved (at most every 30 ms), and follow the host
// while not held.
const sliders = [...document.querySelectorAll('input[type=range]')];
for (const s of sliders) {
  const lg = s.dataset.log === '1';
  if (lg) { s.min = 0; s.max = 1; s.step = 0.001; }
  s.toVal = () => lg ? 20 * Math.pow(900, +s.value) : +s.value;
  s.fromVal = (v) => lg ? Math.log(Math.max(v, 20) / 20) / Math.log(900) : v;
  let pending = false;
  s.addEventListener('pointerdown', () => { s.held = true; });
  const up = () => { s.held = false; };
  s.addEventListener('pointerup', up);
  s.addEventListener('pointercancel', up);
  s.addEventListener('input', () => {
    // The host's value shows again once it has had this one.
    s.want = s.toVal();
    s.until = performance.now() + 400;
    if (pending) return;
    pending = true;
    setTimeout(() => { pending = false; send({ c: 'set', p: s.dataset.p, v: s.want }); }, 30);
  });
}

function fmtLen(frames, sr, st) {
  if (!frames || !sr) return '';
  const s = frames / sr;
  let t = s.toFixed(2) + ' s';
  if (st.bpm >= 20 && st.beats > 0) t += ' · ' + (s * st.bpm / 60 / st.beats).toFixed(2) + ' bars';
  return t;
}

function setMeter(l, p, lvl, pk, width) {
  const db = (v) => v > 0 ? Math.max(0, Math.min(1, (20 * Math.log10(v) + 60) / 60)) : 0;
  l.style.width = (db(lvl) * 100) + '%';
  p.style.left = 'calc(' + (db(pk) * 100) + '% - 2px)';
}

// Peaks fall back slowly on the page: a held peak shows for a moment.
const held = { in: 0, out: 0, t: [0, 0, 0, 0, 0] };
function hold(v, x) { return Math.max(v, x * 0.93); }

function onState(st) {
  T.st = st;
  T.at = performance.now();
  T.states++;
  $('conn').textContent = st.pages > 1 ? 'connected · ' + st.pages + ' pages' : 'connected';
  const m = st.master;
  $('master').textContent = m > 0 ? 'master ' + (m / st.sr).toFixed(2) + ' s' : 'no master loop';
  $('beat').textContent = st.bar > 0 ? 'bar ' + st.bar + ' · beat ' + Math.floor(st.beat) + ' / ' + st.beats : '';
  $('bpm').textContent = st.bpm >= 20 ? st.bpm.toFixed(1) + ' bpm' : '–';
  $('met').classList.toggle('on', st.met);
  $('ci').classList.toggle('on', st.ci);
  for (const b of document.querySelectorAll('[data-c=fx]')) b.classList.toggle('on', !!st.fx[b.dataset.p]);
  for (const s of sliders) if (!s.held && !(performance.now() < s.until)) s.value = s.fromVal(st.sl[s.dataset.p]);
  held.in = hold(st.inpk, held.in);
  held.out = hold(st.outpk, held.out);
  setMeter($('in-l'), $('in-p'), st.in, held.in);
  setMeter($('out-l'), $('out-p'), st.out, held.out);
  $('load').textContent = 'load ' + Math.round(st.load * 100) + ' %';
  $('xruns').textContent = 'xruns ' + st.xruns + (st.bad ? ' · bad messages ' + st.bad : '');
  st.trk.forEach((t, k) => {
    const v = tracks[k];
    const key = t.wait ? 'wait' : KEYS[t.st] || 'empty';
    v.el.dataset.st = key;
    v.el.classList.toggle('sel', st.sel === k);
    v.st.textContent = t.wait ? 'waiting' : NAMES[t.st] || '?';
    v.undo.textContent = t.undo === 1 ? 'undo ✓' : t.undo === 2 ? 'redo ✓' : '';
    v.len.textContent = t.st === 1 && !t.wait ? 'take ' + fmtLen(Math.max(t.pos, 1), st.sr, st) : fmtLen(t.len, st.sr, st);
    held.t[k] = hold(t.pk, held.t[k]);
    setMeter(v.ml, v.mp, t.lvl, held.t[k]);
  });
}

function draw(now) {
  T.frames++;
  const st = T.st;
  if (st) {
    const dt = (now - T.at) / 1000 * st.sr;
    tracks.forEach((v, k) => drawTrack(v, st.trk[k], T.waves[k], dt, st.sr));
  }
  requestAnimationFrame(draw);
}

function drawTrack(v, t, w, dt, sr) {
  const cv = v.cv, r = window.devicePixelRatio || 1;
  const W = Math.round(cv.clientWidth * r), H = Math.round(cv.clientHeight * r);
  if (!W || !H) return;
  if (cv.width !== W || cv.height !== H) { cv.width = W; cv.height = H; }
  const g = cv.getContext('2d');
  g.clearRect(0, 0, W, H);
  const col = getComputedStyle(v.st).backgroundColor;
  // The loop, or a first take as far as it got (the overview fills in).
  const rec = t.st === 1 && !t.wait;
  const pos = rec ? t.pos + dt : t.pos;
  const span = rec ? Math.max(pos, sr) : t.len;
  const frames = w.n || 0;
  if (w.w && w.w.length && frames > 0 && span > 0) {
    g.fillStyle = col;
    g.globalAlpha = 0.75;
    const n = w.w.length, wide = Math.min(1, frames / span) * W;
    for (let i = 0; i < n; i++) {
      const h = Math.max(1, w.w[i] / 255 * H);
      g.fillRect(i / n * wide, (H - h) / 2, Math.max(1, wide / n - 0.5 * r), h);
    }
    g.globalAlpha = 1;
  }
  if (t.len > 0 && (t.st === 2 || t.st === 3)) {
    const p = ((pos + dt) % t.len + t.len) % t.len;
    const x = p / t.len * W;
    g.fillStyle = 'rgba(255,255,255,0.10)';
    g.fillRect(0, 0, x, H);
    g.fillStyle = '#fff';
    g.fillRect(x - r, 0, 2 * r, H);
  } else if (rec) {
    const x = Math.min(1, pos / span) * W;
    g.fillStyle = '#fff';
    g.fillRect(x - r, 0, 2 * r, H);
  }
}

function onMessage(ev) {
  lastMsg = performance.now();
  T.msgs++;
  let m;
  try { m = JSON.parse(ev.data); } catch (e) { return; }
  if (m.t === 'state') onState(m);
  else if (m.t === 'wave') T.waves[m.k] = m;
  else if (m.t === 'did') {
    T.last = m.s;
    $('last').textContent = m.s;
    if (m.id && T.sent[m.id]) T.acks[m.id] = { at: performance.now(), lat: m.lat, f: m.f, ref: m.ref };
  } else if (m.t === 'pong') {
    if (T.sent[m.id]) T.acks[m.id] = { at: performance.now() };
  } else if (m.t === 'err') {
    T.errs.push(m);
    $('last').textContent = 'refused: ' + m.why;
  }
}

function setOpen(open) {
  T.open = open;
  document.body.classList.toggle('off', !open);
  $('gone').hidden = open;
  $('conn').className = 'pill ' + (open ? 'on' : 'off');
  if (!open) $('conn').textContent = 'disconnected';
}

function connect() {
  const url = 'ws://' + location.host + '/ws' + (token ? '?t=' + encodeURIComponent(token) : '');
  ws = new WebSocket(url);
  ws.onopen = () => { lastMsg = performance.now(); setOpen(true); };
  ws.onmessage = onMessage;
  ws.onclose = () => { ws = null; setOpen(false); setTimeout(connect, 1000); };
  ws.onerror = () => {};
}

// A host that stopped sending is gone, even when the socket has not closed.
setInterval(() => {
  if (ws && ws.readyState === 1) {
    if (performance.now() - lastMsg > 3000) ws.close();
    else send({ c: 'ping' });
  }
}, 1000);

setOpen(false);
connect();
requestAnimationFrame(draw);
