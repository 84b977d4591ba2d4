#pragma once
// The review page's script: builds the timeline and the list from the
// page's data block and shows the chosen event. Plain JavaScript, no
// library, nothing fetched but the page's own pictures and clips.
//
// It stays quick for a week of many cameras: marks closer than a mark's
// width join into one (it says how many; a click zooms in on them), and the
// list makes only the rows in sight.

namespace batch {

inline constexpr const char* kReviewPageScript = R"JS(
(function () {
  'use strict';
  const D = JSON.parse(document.getElementById('data').textContent);
  const MIN_MARK = 10, ROW = 22;
  const timeline = document.getElementById('timeline');
  const axis = document.getElementById('axis');
  const list = document.getElementById('list');
  const events = D.events.map((e, i) => Object.assign({ i: i, p: 0, a: [], c: '', cn: '', ce: '' }, e));
  const order = events.slice().sort((a, b) => a.s - b.s || a.r - b.r);
  const rank = new Array(events.length);
  order.forEach((e, k) => { rank[e.i] = k; });
  const laneOf = (e) => D.recordings[e.r][0];
  const SUFFIX = ['first', 'peak', 'last', 'large'];
  // A page served as one file carries its pictures inside it.
  const inlined = document.getElementById('pictures');
  const INLINE = inlined ? JSON.parse(inlined.textContent) : null;
  const pictureOf = (e, k) => {
    if (!(e.p & (1 << k))) return '';
    const name = 'e' + (e.i + 1) + '-' + SUFFIX[k] + '.jpg';
    return INLINE ? (INLINE[name] || '') : D.folder + '/' + name;
  };

  // The whole span of time, over every camera.
  let from = Infinity, to = -Infinity;
  for (const r of D.recordings) { from = Math.min(from, r[2]); to = Math.max(to, r[3]); }
  for (const e of events) { from = Math.min(from, e.s); to = Math.max(to, e.e); }
  if (!isFinite(from)) { from = 0; to = 1000; }
  if (to - from < 1000) to = from + 1000;
  const whole = { from: from, to: to };
  const view = { from: from, to: to };

  const pad = (n, w) => String(n).padStart(w || 2, '0');
  const dayOf = (ms) => { const d = new Date(ms); return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); };
  const clockOf = (ms, withMs) => {
    const d = new Date(ms);
    return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()) +
      (withMs ? '.' + pad(d.getMilliseconds(), 3) : '');
  };
  const known = (e) => D.recordings[e.r][4] === 1;
  const when = (ms, e) => known(e) ? dayOf(ms) + ' ' + clockOf(ms, true) : (ms / 1000).toFixed(1) + ' s into the file';
  const spanText = document.getElementById('span');
  if (spanText && D.recordings.length) spanText.textContent = ', ' + dayOf(whole.from) + ' ' + clockOf(whole.from) +
    ' to ' + dayOf(whole.to) + ' ' + clockOf(whole.to);

  // Lanes: one a camera, its recordings as bars, its events as marks.
  const perLane = D.cameras.map(() => []);
  for (const e of order) perLane[laneOf(e)].push(e);
  const lanes = D.cameras.map((name) => {
    const lane = document.createElement('div');
    lane.className = 'lane';
    lane.dataset.camera = name;
    const label = document.createElement('div');
    label.className = 'name';
    label.textContent = name;
    label.title = name;
    const track = document.createElement('div');
    track.className = 'track';
    lane.append(label, track);
    timeline.append(lane);
    return { track: track, marks: [] };
  });
  const bars = D.recordings.map((r) => {
    const bar = document.createElement('div');
    bar.className = 'rec';
    bar.title = r[1];
    lanes[r[0]].track.append(bar);
    return { el: bar, from: r[2], to: r[3] };
  });

  function trackWidth() { return lanes.length ? lanes[0].track.clientWidth : 1; }
  function x(ms, width) { return (ms - view.from) / (view.to - view.from) * width; }

  const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400]
    .map((s) => s * 1000);
  function drawAxis(width) {
    axis.textContent = '';
    const perPixel = (view.to - view.from) / width;
    const step = STEPS.find((s) => s / perPixel >= 90) || STEPS[STEPS.length - 1];
    // Ticks on round local times.
    const offset = new Date(view.from).getTimezoneOffset() * 60000;
    let t = Math.ceil((view.from - offset) / step) * step + offset;
    let lastDay = '';
    for (; t <= view.to; t += step) {
      // A label that would be cut at the right edge is left out.
      if (x(t, width) > width - 60) break;
      const tick = document.createElement('div');
      tick.className = 'tick';
      tick.style.left = x(t, width).toFixed(1) + 'px';
      const day = dayOf(t);
      tick.textContent = (day !== lastDay && step >= 3600000 ? day.slice(5) + ' ' : '') + clockOf(t).slice(0, step < 60000 ? 8 : 5);
      lastDay = day;
      axis.append(tick);
    }
    timeline.dataset.fromMs = Math.round(view.from);
    timeline.dataset.toMs = Math.round(view.to);
  }

  // The marks of one lane in view: each event at its time, at least
  // MIN_MARK wide. Short events whose centres fall in one cell of CELL
  // pixels share one mark across the cell, which says how many.
  const CELL = 12;
  function drawLane(lane, events, width) {
    let used = 0;
    let group = null;
    const flush = () => {
      if (!group) return;
      let mark = lane.marks[used];
      if (!mark) {
        mark = document.createElement('div');
        lane.track.append(mark);
        lane.marks.push(mark);
      }
      used++;
      const first = group.events[0], last = group.events[group.events.length - 1];
      const n = group.events.length;
      const left = n > 1 ? group.cell * CELL : group.left;
      const right = n > 1 ? left + CELL : group.right;
      mark.className = 'mark' + (n > 1 ? ' many' : '') + (group.events.some((e) => e.i === current) ? ' selected' : '');
      mark.style.display = '';
      mark.style.left = left.toFixed(1) + 'px';
      mark.style.width = (right - left).toFixed(1) + 'px';
      mark.dataset.event = first.i;
      mark.dataset.count = n;
      mark.dataset.startMs = Math.round(first.s);
      mark.dataset.endMs = Math.round(Math.max(...group.events.map((e) => e.e)));
      mark.textContent = '';
      mark.title = D.cameras[laneOf(first)] + ' ' + when(first.s, first) +
        (n > 1 ? ', ' + n + ' events to ' + clockOf(last.s) + ' (click to zoom in)' : ', ' + ((first.e - first.s) / 1000).toFixed(1) + ' s');
      group = null;
    };
    for (const e of events) {
      if (e.e < view.from || e.s > view.to) continue;
      const l = x(e.s, width), r = x(e.e, width);
      if (r - l >= CELL) {
        // Long enough to be seen and clicked on its own.
        flush();
        group = { cell: -1, left: l, right: r, events: [e] };
        flush();
        continue;
      }
      const cell = Math.floor((l + r) / 2 / CELL);
      if (group && group.cell === cell) {
        group.events.push(e);
        continue;
      }
      flush();
      // A short event's mark is centred on its time.
      const left = (l + r) / 2 - MIN_MARK / 2;
      group = { cell: cell, left: left, right: left + MIN_MARK, events: [e] };
    }
    flush();
    for (let k = used; k < lane.marks.length; k++) lane.marks[k].style.display = 'none';
  }

  // The review below the timeline fills the window, however many lanes.
  const review = document.getElementById('review');
  function fitReview() {
    const top = review.getBoundingClientRect().top + window.scrollY;
    review.style.height = Math.max(380, window.innerHeight - top - 8) + 'px';
  }

  function draw() {
    const width = trackWidth();
    for (const b of bars) {
      const l = x(b.from, width), r = x(b.to, width);
      b.el.style.left = l.toFixed(1) + 'px';
      b.el.style.width = Math.max(1, r - l).toFixed(1) + 'px';
    }
    lanes.forEach((lane, c) => drawLane(lane, perLane[c], width));
    drawAxis(width);
  }

  function zoomTo(fromMs, toMs) {
    const span = Math.min(whole.to - whole.from, Math.max(60000, toMs - fromMs));
    const middle = (fromMs + toMs) / 2;
    view.from = middle - span / 2;
    view.to = view.from + span;
    clamp();
    draw();
  }
  function zoom(factor, atMs) {
    const span = view.to - view.from;
    const at = atMs === undefined ? view.from + span / 2 : atMs;
    // From a minute across to the whole span.
    const next = Math.min(whole.to - whole.from, Math.max(60000, span * factor));
    view.from = at - (at - view.from) * next / span;
    view.to = view.from + next;
    clamp();
    draw();
  }
  function clamp() {
    const span = view.to - view.from;
    if (view.from < whole.from) { view.from = whole.from; view.to = whole.from + span; }
    if (view.to > whole.to) { view.to = whole.to; view.from = whole.to - span; }
  }
  function fit() { view.from = whole.from; view.to = whole.to; draw(); }

  timeline.addEventListener('wheel', (ev) => {
    if (!lanes.length) return;
    ev.preventDefault();
    const rect = lanes[0].track.getBoundingClientRect();
    const at = view.from + (ev.clientX - rect.left) / rect.width * (view.to - view.from);
    zoom(ev.deltaY > 0 ? 1.25 : 0.8, at);
  }, { passive: false });
  let drag = null;
  timeline.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.target.classList.contains('mark')) return;
    drag = { x: ev.clientX, from: view.from, to: view.to };
    timeline.classList.add('dragging');
  });
  window.addEventListener('mousemove', (ev) => {
    if (!drag) return;
    const shift = -(ev.clientX - drag.x) / trackWidth() * (drag.to - drag.from);
    view.from = drag.from + shift;
    view.to = drag.to + shift;
    clamp();
    draw();
  });
  window.addEventListener('mouseup', () => { drag = null; timeline.classList.remove('dragging'); });
  timeline.addEventListener('click', (ev) => {
    const mark = ev.target.closest('.mark');
    if (!mark) return;
    show(Number(mark.dataset.event));
    // Several events in one mark: zoom in until they part.
    if (Number(mark.dataset.count) > 1) {
      const a = Number(mark.dataset.startMs), b = Number(mark.dataset.endMs);
      zoomTo(a - (b - a) * 0.5, b + (b - a) * 0.5);
    }
  });
  document.getElementById('zoom-in').onclick = () => zoom(0.5);
  document.getElementById('zoom-out').onclick = () => zoom(2);
  document.getElementById('zoom-all').onclick = fit;

  // The list, by time over every camera: only the rows in sight are made.
  const spacer = document.createElement('div');
  spacer.style.height = order.length * ROW + 'px';
  list.append(spacer);
  list.dataset.count = order.length;
  const shownRows = new Map();
  function makeRow(k) {
    const e = order[k];
    const row = document.createElement('div');
    row.className = 'item' + (e.i === current ? ' selected' : '');
    row.style.top = k * ROW + 'px';
    row.dataset.event = e.i;
    const t = document.createElement('span');
    t.className = 'when';
    t.textContent = known(e) ? dayOf(e.s).slice(5) + ' ' + clockOf(e.s) : e.o.toFixed(1) + ' s';
    const c = document.createElement('span');
    c.className = 'cam';
    c.textContent = D.cameras[laneOf(e)];
    const l = document.createElement('span');
    l.className = 'len';
    l.textContent = ((e.e - e.s) / 1000).toFixed(1) + ' s, peak ' + e.pk.toPrecision(3);
    row.append(t, c, l);
    return row;
  }
  function drawList() {
    const first = Math.max(0, Math.floor(list.scrollTop / ROW) - 10);
    const last = Math.min(order.length, Math.ceil((list.scrollTop + list.clientHeight) / ROW) + 10);
    for (const [k, row] of shownRows) if (k < first || k >= last) { row.remove(); shownRows.delete(k); }
    for (let k = first; k < last; k++) {
      if (shownRows.has(k)) {
        shownRows.get(k).classList.toggle('selected', order[k].i === current);
        continue;
      }
      const row = makeRow(k);
      shownRows.set(k, row);
      list.append(row);
    }
  }
  list.addEventListener('scroll', drawList);
  list.addEventListener('click', (ev) => {
    const row = ev.target.closest('.item');
    if (row) show(Number(row.dataset.event));
  });

  // The chosen event.
  const large = document.getElementById('large');
  const pictures = ['first', 'peak', 'last'].map((id) => document.getElementById(id));
  const facts = document.getElementById('facts');
  const clip = document.getElementById('clip');
  const noclip = document.getElementById('noclip');
  const overlay = document.getElementById('overlay');
  let current = -1;
  // A clip in a format the browser does not play (MJPEG in AVI) says so,
  // with the link to open it elsewhere.
  clip.addEventListener('error', () => {
    if (current < 0 || !events[current].c) return;
    noclip.textContent = 'This browser does not play ' + events[current].cn +
      ' (its source\'s own format): open it with a video player, or splice with --clip-format h264. ';
    const link = document.createElement('a');
    link.href = events[current].c;
    link.textContent = 'Open the clip';
    noclip.append(link);
  });

  function fact(name, value) {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.textContent = name;
    const td = document.createElement('td');
    td.textContent = value;
    tr.append(th, td);
    facts.append(tr);
  }
  function picture(img, src) {
    if (src) { img.src = src; img.style.visibility = ''; } else { img.removeAttribute('src'); img.style.visibility = 'hidden'; }
  }

  function show(i) {
    if (i < 0 || i >= events.length) return;
    current = i;
    const e = events[i];
    // Its row in sight, and its mark in the view.
    const top = rank[i] * ROW;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW - list.clientHeight;
    if (e.e < view.from || e.s > view.to) {
      const span = view.to - view.from;
      view.from = (e.s + e.e) / 2 - span / 2;
      view.to = view.from + span;
      clamp();
    }
    draw();
    drawList();
    picture(large, pictureOf(e, 3) || pictureOf(e, 1));
    pictures.forEach((img, k) => picture(img, pictureOf(e, k)));
    facts.textContent = '';
    const rec = D.recordings[e.r];
    fact('Camera', D.cameras[rec[0]]);
    fact('Start', when(e.s, e));
    fact('End', when(e.e, e));
    fact('Length', ((e.e - e.s) / 1000).toFixed(1) + ' s (frames ' + e.sf + ' to ' + e.ef + ')');
    fact('Peak', e.pk.toPrecision(3) + (rec[5] || '') + ' at frame ' + e.pf);
    fact('Moved', e.a.length ? e.a.map((b) => b[2] + '\u00d7' + b[3] + ' at ' + b[0] + ',' + b[1]).join('; ') : 'not known');
    fact('Recording', rec[1] + ', ' + e.o.toFixed(1) + ' s in');
    if (e.c) {
      fact('Clip', '');
      const link = document.createElement('a');
      link.href = e.c;
      link.textContent = e.cn;
      facts.lastChild.lastChild.append(link);
      clip.style.display = '';
      noclip.textContent = '';
      clip.src = e.c;
      clip.play().catch(() => {});
    } else {
      clip.removeAttribute('src');
      clip.load();
      clip.style.display = 'none';
      noclip.textContent = e.ce ? 'Clip not written: ' + e.ce : 'No clip written.';
    }
    document.body.dataset.shown = i;
    if (history.replaceState) history.replaceState(null, '', '#e' + (i + 1));
  }

  function step(by) {
    if (!order.length) return;
    const k = current < 0 ? (by > 0 ? 0 : order.length - 1) : Math.min(order.length - 1, Math.max(0, rank[current] + by));
    show(order[k].i);
  }
  document.addEventListener('keydown', (ev) => {
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (ev.target && (ev.target.tagName === 'VIDEO' || ev.target.tagName === 'INPUT')) return;
    const key = ev.key;
    if (key === 'Escape') { overlay.classList.remove('shown'); return; }
    if (key === 'ArrowDown' || key === 'j' || key === 'n') { step(1); ev.preventDefault(); }
    else if (key === 'ArrowUp' || key === 'k' || key === 'p') { step(-1); ev.preventDefault(); }
    else if (key === '+' || key === '=') zoom(0.5);
    else if (key === '-') zoom(2);
    else if (key === '0') fit();
  });
  for (const img of [large].concat(pictures)) {
    img.addEventListener('click', () => {
      if (!img.getAttribute('src')) return;
      const e = events[current];
      overlay.querySelector('img').src = (img === large || img === pictures[1]) && pictureOf(e, 3) ? pictureOf(e, 3) : img.src;
      overlay.classList.add('shown');
    });
  }
  overlay.addEventListener('click', () => overlay.classList.remove('shown'));
  document.getElementById('recordings').addEventListener('click', (ev) => {
    const a = ev.target.closest('a.pick');
    if (!a) return;
    ev.preventDefault();
    show(Number(a.closest('li').dataset.event));
    window.scrollTo(0, 0);
  });
  window.addEventListener('resize', () => { fitReview(); draw(); drawList(); });

  fitReview();
  const asked = /^#e(\d+)$/.exec(location.hash);
  if (asked && Number(asked[1]) >= 1 && Number(asked[1]) <= events.length) show(Number(asked[1]) - 1);
  else if (order.length) show(order[0].i);
  else { draw(); drawList(); }
  document.body.dataset.ready = '1';
})();
)JS";

}  // namespace batch
