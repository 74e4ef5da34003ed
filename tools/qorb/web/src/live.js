// ---- live: a page served by `qorb serve` follows its file ------------------
//
// The server names the page's event stream in <body data-live>; a page that
// does not (written by `qorb chart`) has nothing to do here. Each `update`
// (docs/serve.md) holds the bars from `from` on, of each record group that
// changed its records from the first one that differs from what the page had
// (written as the payload writes the group, with `from`), and what the new
// bars did to the history the replay reads. The page splices them into its
// decoded data (the typed-array columns of payload.js, grown with room ahead)
// and, once per frame, draws what changed: the new and revised bars handed to
// the library one by one, the chains, marks and counts from the records as
// they now stand, the view moved on when it showed the last bar. It keeps the
// reader's view, layers, scale and replay. A `reload` (the file was read again
// from its start, the page fell too far behind, or an update changes what the
// page was drawn with: candles, volume, a layer) fetches the data whole and
// draws the page anew. The page's script runs once per such drawing: what
// lasts between drawings is window.qorbLive, which calls the functions of the
// drawing it holds (live.apply, live.draw).
//
// For tests: <body data-bars data-counts data-live-seq> say what is drawn:
// bars, and the strokes (withdrawn ones are not drawn), segments, zones,
// major segments, major zones and trading points the page holds.
const liveAddress = typeof document === 'undefined' ? undefined : document.body.dataset.live;

// The end of a version of the history that still stands (it stands after every bar to come).
const LIVE_STANDING = 0x7fffffff;

// A typed array of `length` values beginning with `view`'s, with room ahead
// so that a column growing by a bar is not copied whole each time.
function liveGrown(view, length) {
  const Type = view.constructor;
  if (view.byteOffset === 0 && view.buffer.byteLength >= length * Type.BYTES_PER_ELEMENT) {
    return new Type(view.buffer, 0, length);
  }
  const room = new Type(Math.ceil(length * 1.5) + 64);
  room.set(view.length <= length ? view : view.subarray(0, length));
  return room.subarray(0, length);
}

// The column's first `at` values, then `values`.
function liveSplice(view, at, values) {
  const out = liveGrown(view, at + values.length);
  out.set(values, at);
  return out;
}

// The history changes of updates that came before the history was unpacked.
let livePending = [];

// The history's versions that still stand, marked so: their end was the bar count when the data was written.
function liveStanding(history, bars) {
  for (const [name, g] of Object.entries(history)) {
    if (name === 'from' || name === 'gonePoints' || !g.until) continue;
    for (let v = 0; v < g.count; v++) if (g.until[v] >= bars) g.until[v] = LIVE_STANDING;
  }
}

// The standing version the fields of `match` name (the last, as the newest), or -1.
function liveMatch(g, match) {
  const withdrawn = codeOf(g, 'status', 'withdrawn');
  for (let v = g.count - 1; v >= 0; v--) {
    if (g.until[v] !== LIVE_STANDING) continue;
    let same = true;
    for (const key in match) {
      same = key === 'withdrawn' ? (g.status[v] === withdrawn) === match.withdrawn : g[key][v] === match[key];
      if (!same) break;
    }
    if (same) return v;
  }
  return -1;
}

// Version v's fields from `record` (its fields the group holds; null: NaN).
// A price column of Float32 takes a value no float holds (a strength) by
// turning Float64, as the payload writes such a column.
function liveSet(g, v, record) {
  for (const field of Object.keys(g.types)) {
    if (!(field in record)) continue;
    const value = record[field] === null ? NaN : record[field];
    if (g.types[field] === 'f32' && Math.fround(value) !== value && !Number.isNaN(value)) {
      g[field] = liveGrown(Float64Array.from(g[field]), g[field].length);
      g.types = Object.assign({}, g.types, { [field]: 'f64' });
    }
    g[field][v] = value;
  }
}

function liveAppend(g, record, own) {
  const v = g.count++;
  for (const field of Object.keys(g.types)) g[field] = liveGrown(g[field], g.count);
  liveSet(g, v, record);
  liveSet(g, v, own);
}

// The update's operations on the history's versions (docs/serve.md); false
// when one names a version the page does not hold.
function liveApplyHistory(history, change) {
  for (const [name, ops] of Object.entries(change)) {
    const g = history[name];
    if (!g) return false;
    for (const op of ops) {
      if (op.end || op.replace) {
        const v = liveMatch(g, op.end || op.replace);
        if (v < 0) return false;
        if (op.end) g.until[v] = op.until;
        else liveSet(g, v, op.put);
      } else if (name === 'gonePoints') {
        liveAppend(g, op.put, { shown_bar: op.shown_bar, gone_bar: op.gone_bar });
      } else {
        liveAppend(g, op.put, { since: op.since, until: LIVE_STANDING });
      }
    }
  }
  return true;
}

// Splices an update into the page's data; false when the page must be drawn
// anew (what it was drawn with changed, or the update does not fit).
function liveApply(live, u) {
  if ((u.open === null) !== (d.open === null) || (u.volume === null) !== (d.volume === null) ||
      (u.time === null) !== (d.timeKind === 'index') || u.from > d.bars) return false;
  for (const [key, type] of Object.entries(PAYLOAD.bars)) {
    if (d[key] !== null) d[key] = liveSplice(d[key], u.from, decodeBase64(u[key], ARRAY_TYPES[type]));
  }
  if (u.time !== null) {
    d.times = liveSplice(d.times, u.from, decodeBase64(u.time, Float64Array));
  } else {
    d.times = liveGrown(d.times, u.bars);
    for (let i = u.from; i < u.bars; i++) d.times[i] = i;
  }
  Object.assign(d, { bars: u.bars, firstDate: u.firstDate, lastDate: u.lastDate, state: u.state });
  for (const [name, change] of Object.entries(u.groups)) {
    const kind = PAYLOAD.groups[name];
    const { from, ...group } = change;
    if (kind === 'marks') {
      const g = d[name];
      for (const [column, type] of Object.entries(PAYLOAD.marks)) {
        g[column] = liveSplice(g[column], from, decodeBase64(group[column], ARRAY_TYPES[type]));
      }
      g.count = group.count;
    } else if (from === 0) {
      d[name] = decodeRecords(name, group, kind);  // its columns' types may have changed
    } else {
      const g = d[name];
      for (const [field, type] of Object.entries(group.types)) {
        g[field] = liveSplice(g[field], from, decodeBase64(group[field], ARRAY_TYPES[type]));
      }
      Object.assign(g, { count: group.count, types: group.types, words: group.words });
    }
  }
  if (packedHistory && u.history) {
    if (history) {
      if (!liveApplyHistory(history, u.history)) return false;
    } else {
      livePending.push(u.history);  // applied once the history is unpacked
    }
  }
  n = d.bars;
  times = d.times;
  ({ open, high, low, close, volume, momentum } = d);
  nowRecords = { strokes: d.strokes, segments: d.segments, majorSegments: d.majorSegments,
                 segmentZones: d.segmentZones, majorZones: d.majorZones, points: d.points };
  fractalMarks = d.fractals;
  live.from = Math.min(live.from, u.from);
  live.seq = u.seq;
  return true;
}

// Whether the page lacks a layer its records now need (it was drawn without them).
function liveLacksLayer() {
  const has = (name) => layers.some((l) => l.name === name);
  return (!has('points') && (d.points.count > 0 || (history && history.points.count > 0))) ||
    (history && !has('gonePoints') && history.gonePoints.count > 0);
}

// Draws what the updates since the last drawing changed.
function liveDraw(live) {
  live.frame = null;
  if (liveLacksLayer()) { live.reload(); return; }
  const before = live.drawnBars, from = live.from;
  live.from = Infinity;
  const range = chart.timeScale().getVisibleLogicalRange() ? hook.range() : null;
  const parts = {}, t = [performance.now()];
  const took = (name) => { t.push(performance.now()); parts[name] = t[t.length - 1] - t[t.length - 2]; };
  if (w1 >= before && n - w0 <= windowBars * 1.25) {
    // The window held the last bar: the revised and new bars are handed over one by one.
    for (let i = Math.max(from, w0); i < n; i++) {
      bars.update(barItem(i));
      if (volumeSeries) volumeSeries.update(volumeItem(i));
      momentumSeries.update(momentumItem(i));
    }
    w1 = n;
  } else if (w1 >= before) {
    setWindow(n - windowBars);
  }
  took('bars');
  if (replayBar === null) {
    shown = drawnOf(nowRecords, history ? goneBy(history, Infinity) : null);
    setGoneMarks();
  }
  refreshReplay(from);
  took('records');
  setChains();
  took('chains');
  setPointMarkers();
  took('points');
  for (const p of Object.values(primitives)) p.update();
  lastClose.applyOptions({ price: close[n - 1], color: lastCloseColor() });
  showHeader();
  showCounts();
  if (shownBar >= before - 1) { shownBar = -1; showBar(n - 1); }
  // A view that showed the last bar moves on with the new bars.
  if (range && range.to >= before - 1) showBars(range.from + n - before, range.to + n - before);
  took('rest');
  // How long each part of the last drawing took (milliseconds).
  live.parts = parts;
  liveMark(live);
}

// Draws the page anew from a whole payload: the reader's view, layers and
// scale are noted here and set again by liveAttach in the new drawing.
function liveRedraw(live, payload) {
  const old = window.qorbChart;
  const range = old.range();
  live.view = { from: range.from, to: range.to, bars: live.drawnBars };
  live.kept = { layers: old.layers.map((l) => [l.name, l.visible]), log: document.getElementById('log-scale').checked };
  old.chart.remove();
  for (const id of ['chart', 'layers', 'state', 'panel', 'replay']) document.getElementById(id).replaceChildren();
  document.getElementById('qorb-data').textContent = JSON.stringify(payload);
  const again = document.createElement('script');
  again.textContent = live.script;
  document.body.appendChild(again);
  again.remove();
}

function liveStart() {
  const live = { script: document.currentScript.textContent, seq: 0, frame: null, loading: null, waiting: [],
                 from: Infinity, view: null };
  const address = new URL(liveAddress, location.href);
  live.seq = Number(address.searchParams.get('since') || 0);
  const dataAddress = address.pathname.replace(/^\/events\//, '/data/');
  const badge = el('span', 'live', '● live');
  const source = new EventSource(address.href);
  source.addEventListener('open', () => { live.badge.textContent = '● live'; document.body.dataset.liveState = 'open'; });
  source.addEventListener('error', () => {
    live.badge.textContent = '○ reconnecting';
    document.body.dataset.liveState = 'closed';
  });
  const take = (u) => {
    if (u.seq <= live.seq) return;
    if (live.frame === null) live.received = performance.now();
    if (!live.apply(u)) { live.reload(); return; }
    if (live.frame === null) live.frame = requestAnimationFrame(() => live.draw());
  };
  source.addEventListener('update', (event) => {
    const u = JSON.parse(event.data);
    if (live.loading) live.waiting.push(u);
    else take(u);
  });
  // The data whole, drawn anew, then the updates that came meanwhile and are newer.
  live.reload = () => {
    if (live.loading) return;
    if (live.frame !== null) cancelAnimationFrame(live.frame);
    live.frame = null;
    live.loading = fetch(dataAddress, { cache: 'no-store' }).then((r) => {
      if (!r.ok) throw new Error(dataAddress + ': ' + r.status);
      return r.json();
    }).then(({ seq, payload }) => {
      live.seq = seq;
      live.from = Infinity;
      liveRedraw(live, payload);
      const waiting = live.waiting;
      live.waiting = [];
      live.loading = null;
      for (const u of waiting) take(u);
    }).catch((error) => {
      live.badge.textContent = '○ ' + error.message;
    }).finally(() => {
      live.loading = null;
    });
  };
  source.addEventListener('reload', () => live.reload());
  live.source = source;
  live.badge = badge;
  return live;
}

// What the page holds, for tests, and how long the last drawing took from its first update's arrival.
function liveMark(live) {
  if (live.received !== undefined) live.drawTime = performance.now() - live.received;
  live.drawnBars = n;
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

// After each whole drawing: this drawing takes the updates; the reader's view,
// layers and scale as they were, the view moved on by the new bars when it
// showed the last one.
function liveAttach(live) {
  live.apply = (u) => liveApply(live, u);
  live.draw = () => liveDraw(live);
  // For tests: the decoded data drawn, its history unpacked (null until it
  // is: live.unpacked() waits for it), and a payload's history as the page
  // unpacks it.
  live.data = () => Object.assign({}, d, { history });
  live.unpacked = () => unpacking || Promise.resolve();
  live.unpack = (payload) => unpackHistory(checkHistory(payload.history), decodeBase64(payload.high, Float32Array),
                                           decodeBase64(payload.low, Float32Array));
  if (packedHistory) {
    // The history, once unpacked, takes the changes of the updates that came
    // meanwhile; a served page unpacks it at once, so they stay few.
    historyUnpacked = (h) => {
      liveStanding(h, historyBars.high.length);
      const pending = livePending;
      livePending = [];
      if (!pending.every((change) => liveApplyHistory(h, change))) live.reload();
      return h;
    };
    useHistory();
  }
  document.querySelector('header').append(live.badge);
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
    // The library sizes a new chart a frame or two later: the view is set now and again once it has.
    const v = live.view;
    const moved = v.to >= v.bars - 1 ? n - v.bars : 0;
    showBars(v.from + moved, v.to + moved);
    requestAnimationFrame(() => requestAnimationFrame(() => showBars(v.from + moved, v.to + moved)));
    live.kept = null;
  }
  liveMark(live);
}

if (liveAddress) liveAttach(window.qorbLive || (window.qorbLive = liveStart()));
