// ---- live: a page served by `qorb serve` follows its file ------------------
//
// The server names the page's event stream in <body data-live>; a page that
// does not (written by `qorb chart`) has nothing to do here. Each `update`
// (docs/serve.md) holds the bars from `from` on and, of each record group
// that changed, its records from the first one that differs from what the
// page had, written as the payload writes the group (with `from`). The page
// keeps its data as the payload's raw columns (a record group's with its
// types and words), applies the update to them and draws the chart again from
// them as a page of that payload would, keeping the reader's
// view, layers and price scale; a view that reached the last bar moves on
// with the new bars. A `reload` (the file was read again from its start, or
// the page fell too far behind) fetches the data whole. The page's script
// runs once per drawing: what lasts between drawings is window.qorbLive. A
// served page carries no history of the records, so it has no replay.
//
// For tests: <body data-bars data-counts data-live-seq> say what is drawn:
// bars, and the strokes (withdrawn ones are not drawn), segments, zones,
// major segments, major zones and trading points the page holds.
const liveAddress = typeof document === 'undefined' ? undefined : document.body.dataset.live;

// A growable column of bytes.
function liveColumn(bytes) {
  const column = { data: new Uint8Array(Math.max(64, bytes.length)), length: bytes.length };
  column.data.set(bytes);
  return column;
}

// Keeps the first `at` bytes of the column and puts `bytes` after them.
function liveSplice(column, at, bytes) {
  const need = at + bytes.length;
  if (need > column.data.length) {
    const grown = new Uint8Array(Math.max(need, column.data.length * 2));
    grown.set(column.data.subarray(0, at));
    column.data = grown;
  }
  column.data.set(bytes, at);
  column.length = need;
}

function liveBytes(text) { return decodeBase64(text, Uint8Array); }

function liveBase64(column) {
  const bytes = column.data.subarray(0, column.length);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// A group's columns and their types: a record group says them, marks have PAYLOAD's.
function liveTypes(kind, group) { return kind === 'marks' ? PAYLOAD.marks : group.types; }

// The page's data as live columns: the payload's plain keys as they came,
// every bar column, the times (seconds, Float64) and each group.
function liveLoad(live, payload, seq) {
  live.plain = {};
  for (const key of PAYLOAD.plain) live.plain[key] = payload[key];
  live.n = payload.bars;
  live.bars = {};
  for (const key of Object.keys(PAYLOAD.bars)) live.bars[key] = payload[key] === null ? null : liveColumn(liveBytes(payload[key]));
  live.times = payload.time ? liveColumn(new Uint8Array(barTimes(payload.time, payload.bars).buffer)) : null;
  live.groups = {};
  for (const [name, kind] of Object.entries(PAYLOAD.groups)) {
    const given = payload[name];
    const group = { kind, count: given.count, types: given.types, words: given.words, columns: {} };
    for (const column of Object.keys(liveTypes(kind, given))) group.columns[column] = liveColumn(liveBytes(given[column]));
    live.groups[name] = group;
  }
  live.seq = seq;
}

// Applies one update message to the live columns.
function liveApply(live, u) {
  for (const [key, type] of Object.entries(PAYLOAD.bars)) {
    if (!live.bars[key] || u[key] === null) { live.bars[key] = null; continue; }
    liveSplice(live.bars[key], u.from * ARRAY_TYPES[type].BYTES_PER_ELEMENT, liveBytes(u[key]));
  }
  if (live.times) liveSplice(live.times, u.from * 8, liveBytes(u.time));
  live.n = u.bars;
  Object.assign(live.plain, { bars: u.bars, firstDate: u.firstDate, lastDate: u.lastDate, state: u.state });
  for (const [name, change] of Object.entries(u.groups)) {
    const group = live.groups[name];
    // A group sent from its first record may have columns of other types.
    if (change.from === 0) group.columns = {};
    for (const [column, type] of Object.entries(liveTypes(group.kind, change))) {
      const bytes = liveBytes(change[column]);
      if (!group.columns[column]) group.columns[column] = liveColumn(bytes);
      else liveSplice(group.columns[column], change.from * ARRAY_TYPES[type].BYTES_PER_ELEMENT, bytes);
    }
    Object.assign(group, { count: change.count, types: change.types, words: change.words });
  }
  live.seq = u.seq;
}

// The bars' times as the payload writes them: the first, then runs of equal steps.
function liveTimeRuns(times, n) {
  if (n === 0) return { start: 0, runs: '' };
  const seconds = new Float64Array(times.data.buffer, 0, n);
  const runs = [];
  for (let i = 1; i < n; i++) {
    const step = seconds[i] - seconds[i - 1];
    if (runs.length > 0 && runs[runs.length - 2] === step) runs[runs.length - 1]++;
    else runs.push(step, 1);
  }
  return { start: seconds[0], runs: liveBase64(liveColumn(new Uint8Array(new Int32Array(runs).buffer))) };
}

// The payload of the live columns, as the page's script decodes it.
function livePayload(live) {
  const payload = Object.assign({}, live.plain);
  payload.time = live.times ? liveTimeRuns(live.times, live.n) : null;
  for (const key of Object.keys(PAYLOAD.bars)) payload[key] = live.bars[key] ? liveBase64(live.bars[key]) : null;
  for (const [name, group] of Object.entries(live.groups)) {
    const record = group.kind === 'marks' ? { count: group.count }
                                          : { count: group.count, types: group.types, words: group.words };
    for (const [column, bytes] of Object.entries(group.columns)) record[column] = liveBase64(bytes);
    payload[name] = record;
  }
  payload.history = null;
  return payload;
}

// Draws the chart again from the live columns: the reader's view, layers and
// scale are noted here and set again by liveAttach in the new drawing.
function liveRedraw(live) {
  live.timer = null;
  const old = window.qorbChart;
  // While the last drawing settles its view, the view it was given stands.
  if (!live.settling) {
    const range = old.range();
    live.view = { from: range.from, to: range.to, bars: live.drawnBars };
  }
  live.kept = { layers: old.layers.map((l) => [l.name, l.visible]), log: document.getElementById('log-scale').checked };
  old.chart.remove();
  for (const id of ['chart', 'layers', 'state', 'panel']) document.getElementById(id).replaceChildren();
  document.getElementById('qorb-data').textContent = JSON.stringify(livePayload(live));
  const again = document.createElement('script');
  again.textContent = live.script;
  document.body.appendChild(again);
  again.remove();
}

function liveSchedule(live) {
  if (!live.timer) live.timer = setTimeout(() => liveRedraw(live), 0);
}

function liveStart() {
  const live = { script: document.currentScript.textContent, seq: 0, timer: null, loading: null, waiting: [],
                 drawings: 0, settling: false, view: null };
  const address = new URL(liveAddress, location.href);
  liveLoad(live, JSON.parse(document.getElementById('qorb-data').textContent), Number(address.searchParams.get('since') || 0));
  const dataAddress = address.pathname.replace(/^\/events\//, '/data/');
  const badge = el('span', 'live', '● live');
  document.querySelector('header').append(badge);
  const source = new EventSource(address.href);
  source.addEventListener('open', () => { badge.textContent = '● live'; document.body.dataset.liveState = 'open'; });
  source.addEventListener('error', () => { badge.textContent = '○ reconnecting'; document.body.dataset.liveState = 'closed'; });
  source.addEventListener('update', (event) => {
    const u = JSON.parse(event.data);
    if (live.loading) { live.waiting.push(u); return; }
    if (u.seq <= live.seq) return;
    if (!live.timer) live.received = performance.now();
    liveApply(live, u);
    liveSchedule(live);
  });
  // The data whole, then the updates that came meanwhile and are newer.
  source.addEventListener('reload', () => {
    if (live.loading) return;
    live.loading = fetch(dataAddress, { cache: 'no-store' }).then((r) => {
      if (!r.ok) throw new Error(dataAddress + ': ' + r.status);
      return r.json();
    }).then(({ seq, payload }) => {
      liveLoad(live, payload, seq);
      for (const u of live.waiting) if (u.seq > live.seq) liveApply(live, u);
    }).catch((error) => {
      badge.textContent = '○ ' + error.message;
    }).finally(() => {
      live.loading = null;
      live.waiting = [];
      liveSchedule(live);
    });
  });
  live.source = source;
  return live;
}

// After each drawing: the reader's view, layers and scale as they were, the
// view moved on by the new bars when it showed the last one.
function liveAttach(live) {
  const kept = live.kept;
  if (kept) {
    for (const [name, visible] of kept.layers) {
      const layer = layers.find((l) => l.name === name);
      if (layer && layer.visible !== visible) setLayer(name, visible);
    }
    if (logBox.checked !== kept.log) {
      logBox.checked = kept.log;
      logBox.dispatchEvent(new Event('change'));
    }
    // The library sizes a new chart a frame or two later: the view is set
    // now and again once it has.
    const v = live.view;
    const moved = v.to >= v.bars - 1 ? n - v.bars : 0;
    const from = v.from + moved, to = v.to + moved;
    live.view = { from, to, bars: n };
    showBars(from, to);
    const drawing = ++live.drawings;
    live.settling = true;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (drawing !== live.drawings) return;
      showBars(from, to);
      live.settling = false;
    }));
  }
  live.drawnBars = n;
  // How long the last drawing took from its first update's arrival (milliseconds).
  if (live.received !== undefined) live.drawTime = performance.now() - live.received;
  const standing = (moves) => {
    const withdrawn = codeOf(moves, 'status', 'withdrawn');
    let count = 0;
    for (let k = 0; k < moves.count; k++) if (moves.status[k] !== withdrawn) count++;
    return count;
  };
  document.body.dataset.bars = String(n);
  document.body.dataset.counts = JSON.stringify({
    strokes: standing(d.strokes), segments: standing(d.segments), segmentZones: d.segmentZones.count,
    majorSegments: standing(d.majorSegments), majorZones: d.majorZones.count, points: d.points.count,
  });
  document.body.dataset.liveSeq = String(live.seq);
}

if (liveAddress) liveAttach(window.qorbLive || (window.qorbLive = liveStart()));
