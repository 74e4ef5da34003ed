// The page's script modules (tools/qorb/web/src) without a browser: the
// payload a page of the built qorb tool carries decodes against the one
// payload description, every key it sends is described and read, and the
// windowing arithmetic keeps the view inside the bars.
//
// node chart_modules_test.cjs --qorb BIN --source DIR --modules "a.js;b.js;..."
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const zlib = require('node:zlib');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['qorb', 'source', 'modules']) if (!args[key]) throw new Error('missing --' + key);

// The modules without the page's own glue (main.js needs a browser), in one
// context as the joined script has them.
const context = vm.createContext({ atob: (s) => Buffer.from(s, 'base64').toString('latin1'), Blob, Response,
                                   DecompressionStream });
for (const file of args.modules.split(';').filter((f) => f && !f.endsWith('main.js'))) {
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
}
const m = (name) => vm.runInContext(name, context);

const tests = [];
const test = (name, body) => tests.push({ name, body });

function pageData(...argv) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-modules-'));
  try {
    const page = path.join(dir, 'chart.html');
    execFileSync(args.qorb, ['chart', ...argv, '-o', page], { stdio: ['ignore', 'ignore', 'pipe'] });
    const html = fs.readFileSync(page, 'utf8');
    const match = html.match(/<script id="qorb-data" type="application\/json">([\s\S]*?)<\/script>/);
    assert.ok(match, 'the page has its data element');
    return JSON.parse(match[1]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const sample = path.join(args.source, 'data', 'aapl-daily-2015-2017.csv');
const minutes = path.join(args.source, 'data', 'sample-1min.csv');

test('the pages of the tool decode against the payload description', () => {
  for (const argv of [[sample, '--points', 'both'], [minutes, '--points', 'none'], [minutes, '--timeframe', '30min']]) {
    const raw = pageData(...argv);
    const d = m('decodePayload')(raw);
    const n = raw.bars;
    assert.ok(n > 0);
    for (const key of ['open', 'high', 'low', 'close']) assert.equal(d[key].length, n, key);
    // Times strictly increase, one per bar.
    assert.equal(d.times.length, n);
    for (let i = 1; i < n; i++) assert.ok(d.times[i] > d.times[i - 1], 'time ' + i);
    for (let i = 0; i < n; i++) assert.ok(d.low[i] <= d.high[i], 'bar ' + i);
    // Chains, zones and marks point at bars in range, in bar order.
    for (const key of ['strokes', 'segments', 'majorSegments']) {
      const c = m('chainOf')(d[key]);
      for (let k = 0; k < c.count; k++) {
        assert.ok(c.position[k] >= 0 && c.position[k] < n, key + ' end ' + k);
        if (k > 0) assert.ok(c.position[k] > c.position[k - 1], key + ' in order at ' + k);
      }
    }
    for (const key of ['segmentZones', 'majorZones']) {
      const z = d[key];
      for (let k = 0; k < z.count; k++) {
        assert.ok(z.start_bar[k] <= z.end_bar[k] && z.end_bar[k] < n && z.band_bottom[k] <= z.band_top[k]);
      }
    }
    for (const g of [d.fractals, d.segmentCandidates, m('withdrawnEndsOf')(d.strokes)]) {
      for (let k = 0; k < g.count; k++) assert.ok(Math.abs(g.kind[k]) === 1 && g.position[k] < n, String(k));
    }
  }
  const withPoints = m('decodePayload')(pageData(sample, '--points', 'both'));
  assert.ok(withPoints.points.count > 0, 'the sample has trading points');
  assert.ok(m('withdrawnEndsOf')(withPoints.strokes).count > 0 && withPoints.fractals.count > 0);
  // The words come with the groups, in the order of the library's codes.
  assert.deepEqual(withPoints.points.words.kind, ['B1', 'B2', 'B3', 'S1', 'S2', 'S3']);
  assert.deepEqual(withPoints.strokes.words.status, ['confirmed', 'provisional', 'withdrawn']);
  // Strengths are not floats: they travel as Float64; prices as Float32.
  assert.equal(withPoints.points.types.first_strength, 'f64');
  assert.equal(withPoints.points.types.price, 'f32');
  assert.equal(withPoints.state.stroke.direction, 'up');
});

test('every field the page reads is a field the records carry', () => {
  // The groups carry every field of their record tables (include/qorb/fields.h),
  // dates as their bars: what the tool's tables list, less the dates.
  const d = pageData(sample, '--points', 'both');
  const structure = execFileSync(args.qorb, ['structure', sample], { encoding: 'utf8' }).split('\n')[0].split(',');
  for (const field of Object.keys(d.strokes.types)) assert.ok(structure.includes(field), 'strokes.' + field);
  for (const field of Object.keys(d.segmentZones.types)) assert.ok(structure.includes(field), 'zones.' + field);
  for (const [kind, fields] of Object.entries(m('PAYLOAD').records)) {
    const group = { move: d.strokes, zone: d.segmentZones, point: d.points }[kind];
    for (const field of fields) assert.ok(field in group.types, kind + '.' + field);
  }
});

// Rows of the tool's CSV, '#' notes left out.
function csvRows(text) {
  const [header, ...rows] = text.trim().split('\n').filter((line) => !line.startsWith('#'));
  const names = header.split(',');
  return rows.map((row) => Object.fromEntries(row.split(',').map((v, k) => [names[k], v])));
}

test('the history gives the records of the file cut after any bar', async () => {
  // The page's history against the analysis of the cut file: every stroke,
  // segment, zone, major segment and major zone `qorb structure` lists for
  // it, and the points of `qorb points --hindsight` on it; the gone points
  // against the sightings `qorb points` lists as gone.
  const raw = pageData(minutes, '--points', 'both');
  const d = m('decodePayload')(raw);
  assert.ok(d.history && d.history.from === 0, 'the page carries the history of its bars');
  const h = await m('unpackHistory')(d.history, d.high, d.low);
  assert.equal(h.strokes.types.since, 'i32');
  const lines = fs.readFileSync(minutes, 'utf8').trim().split('\n');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-cut-'));
  const f32 = (text) => Math.fround(Number(text));
  try {
    for (const k of [60, 777, 2500, 5120, d.bars - 2, d.bars - 1]) {
      const cut = path.join(dir, 'cut.csv');
      fs.writeFileSync(cut, lines.slice(0, k + 2).join('\n') + '\n');
      const records = m('recordsAfter')(h, k);
      const structure = csvRows(execFileSync(args.qorb, ['structure', cut], { encoding: 'utf8' }));
      for (const [level, key] of [['stroke', 'strokes'], ['segment', 'segments'], ['major_segment', 'majorSegments']]) {
        const want = structure.filter((r) => r.level === level);
        const got = records[key];
        assert.equal(got.count, want.length, key + ' after bar ' + k);
        want.forEach((r, j) => {
          assert.deepEqual([got.words.status[got.status[j]], got.start_bar[j], got.end_bar[j], got.end_price[j]],
                           [r.status, Number(r.start_bar), Number(r.end_bar), f32(r.end_price)], key + ' ' + j + ' after bar ' + k);
        });
      }
      for (const [level, key] of [['zone', 'segmentZones'], ['major_zone', 'majorZones']]) {
        const want = structure.filter((r) => r.level === level);
        const got = records[key];
        assert.equal(got.count, want.length, key + ' after bar ' + k);
        want.forEach((r, j) => {
          assert.deepEqual([got.start_bar[j], got.end_bar[j], got.band_top[j], got.band_bottom[j], got.leg_count[j]],
                           [Number(r.start_bar), Number(r.end_bar), f32(r.band_top), f32(r.band_bottom), Number(r.leg_count)],
                           key + ' ' + j + ' after bar ' + k);
        });
      }
      const points = csvRows(execFileSync(args.qorb, ['points', '--hindsight', '--level', 'both', cut], { encoding: 'utf8' }));
      const p = records.points;
      assert.deepEqual(Array.from({ length: p.count }, (_, j) => [p.words.level[p.level[j]], p.words.kind[p.kind[j]], p.bar[j],
                                                                  p.words.status[p.status[j]]].join(' ')),
                       points.map((r) => [r.level, r.kind, r.bar, r.status].join(' ')), 'points after bar ' + k);
    }
    // At the last bar the history gives what the page draws now.
    const last = m('recordsAfter')(h, d.bars - 1);
    for (const key of ['strokes', 'segments', 'segmentZones', 'majorSegments', 'majorZones', 'points']) {
      assert.equal(last[key].count, d[key].count, key + ' now');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const sightings = csvRows(execFileSync(args.qorb, ['points', '--level', 'both', minutes], { encoding: 'utf8' }));
  const gone = m('goneBy')(h, Infinity);
  const key = (level, kind, bar, shown, goneAt) => [level, kind, bar, shown, goneAt].join(' ');
  const want = sightings.filter((r) => r.status === 'gone').map((r) => key(r.level, r.kind, r.bar, r.shown_bar, r.gone_bar));
  assert.ok(want.length > 0, 'the minutes have points that went');
  assert.deepEqual(Array.from({ length: gone.count }, (_, j) => key(gone.words.level[gone.level[j]], gone.words.kind[gone.kind[j]],
                                                                  gone.bar[j], gone.shown_bar[j], gone.gone_bar[j])).sort(),
                   want.sort());
  // By a past bar, only those gone by then.
  const by = m('goneBy')(h, 4000);
  assert.equal(by.count, sightings.filter((r) => r.status === 'gone' && Number(r.gone_bar) <= 4000).length);
});

// A plain packer of history columns, as payload.js describes the packed form:
// Int8 as is, Int32 as varints of the zigzag of the differences, floats as
// byte planes, a price taken from its bar's high or low as a code byte.
function packColumns(columns, high, low) {
  const out = [];
  const planes = (bytes, size) => {
    for (let b = 0; b < size; b++) for (let i = b; i < bytes.length; i += size) out.push(bytes[i]);
  };
  for (const { type, values, bars } of columns) {
    if (bars) {
      const own = [];
      for (let i = 0; i < values.length; i++) {
        const v = Math.fround(values[i]);
        out.push(Number.isNaN(v) ? 2 : v === high[bars[i]] ? 0 : v === low[bars[i]] ? 1 : 3);
        if (out[out.length - 1] === 3) own.push(v);
      }
      planes(new Uint8Array(Float32Array.from(own).buffer), 4);
    } else if (type === 'i8') {
      for (const v of values) out.push(v & 0xff);
    } else if (type === 'i32') {
      let before = 0;
      for (const v of values) {
        const difference = BigInt.asIntN(32, BigInt(v) - BigInt(before));
        before = v;
        let zigzag = BigInt.asUintN(32, (difference << 1n) ^ (difference < 0n ? -1n : 0n));
        do {
          out.push(Number(zigzag & 0x7fn) | (zigzag >= 0x80n ? 0x80 : 0));
          zigzag >>= 7n;
        } while (zigzag > 0n);
      }
    } else {
      planes(new Uint8Array((type === 'f32' ? Float32Array : Float64Array).from(values).buffer), type === 'f32' ? 4 : 8);
    }
  }
  return Uint8Array.from(out);
}

test('the packed history decodes at its edges', async () => {
  // Bars whose highs and lows the prices are taken from.
  const high = Float32Array.from([10, 11, 12.5, 13, 14]), low = Float32Array.from([9, 10, 11, 12, 13.25]);
  const I32_MIN = -2147483648, I32_MAX = 2147483647;
  const groups = {};
  const columns = [];
  // One group of each kind the history has; all empty but the strokes and the gone points.
  for (const [name, kind] of Object.entries(m('PAYLOAD').history)) {
    const own = m('PAYLOAD').historyColumns[name] || m('PAYLOAD').historyColumns.default;
    const fields = [...m('PAYLOAD').records[kind], ...own];
    const types = Object.fromEntries(fields.map((f) => [f, /price|band|range/.test(f) ? 'f32' : /strength/.test(f) ? 'f64'
                                                         : ['status', 'direction', 'level', 'kind', 'side'].includes(f) ? 'i8' : 'i32']));
    groups[name] = { count: 0, types, words: {}, fromBars: {} };
  }
  // A stroke with many versions (its end moving bar by bar, then withdrawn), and
  // Int32 values whose differences need the widest varint: from the least to the greatest.
  const versions = 300;
  const strokes = {
    status: Array.from({ length: versions }, (_, v) => (v === versions - 1 ? 2 : v % 2)),
    direction: Array(versions).fill(1),
    start_bar: Array(versions).fill(0),
    end_bar: Array.from({ length: versions }, (_, v) => [0, 1, 2, 3, 4, 3][v % 6]),
    // the start at its bar's low; the end at its bar's high, low, none, or a value of its own
    start_price: Array(versions).fill(9),
    end_price: Array.from({ length: versions }, (_, v) => [10, 10, NaN, 99.5, 13.25, -0][v % 6]),
    since: Array.from({ length: versions }, (_, v) => (v === 1 ? I32_MIN : v === 2 ? I32_MAX : v)),
    until: Array.from({ length: versions }, (_, v) => (v % 3 === 0 ? -1 : v + 1)),
  };
  groups.strokes = {
    count: versions, words: { status: ['confirmed', 'provisional', 'withdrawn'], direction: ['down', 'up'] },
    types: { status: 'i8', direction: 'i8', start_bar: 'i32', end_bar: 'i32', start_price: 'f32', end_price: 'f32', since: 'i32', until: 'i32' },
    fromBars: { start_price: 'start_bar', end_price: 'end_bar' },
  };
  for (const name of Object.keys(m('PAYLOAD').history)) {
    const g = groups[name];
    for (const [field, type] of Object.entries(g.types)) {
      const values = name === 'strokes' ? strokes[field] : [];
      columns.push({ type, values, bars: g.fromBars[field] ? strokes[g.fromBars[field]] : undefined });
    }
  }
  const bytes = packColumns(columns, high, low);
  const packed = { from: 0, size: bytes.length, deflated: zlib.deflateSync(bytes).toString('base64'), ...groups };
  const checked = m('checkHistory')(packed);
  const h = await m('unpackHistory')(checked, high, low);
  assert.equal(h.points.count, 0);
  assert.equal(h.points.bar.length, 0, 'an empty group has empty columns');
  assert.equal(h.strokes.count, versions);
  for (const [field, want] of Object.entries(strokes)) {
    assert.deepEqual(Array.from(h.strokes[field]), want.map((v) => (h.strokes.types[field] === 'f32' ? Math.fround(v) : v)), field);
  }
  assert.ok(Object.is(h.strokes.end_price[5], -0), 'a value of its own keeps its sign');
  // The records after a bar pick the versions standing then.
  assert.deepEqual(Array.from(m('recordsAfter')(h, 7).strokes.end_bar), [1]);

  // What is not the packed form stops the page with a message.
  const broken = [
    ['a byte too many', Uint8Array.from([...bytes, 0]), bytes.length + 1, /1 bytes after its last column/],
    ['a byte short', bytes.subarray(0, bytes.length - 1), bytes.length - 1, /ends inside a column/],
  ];
  for (const [what, b, size, message] of broken) {
    const wrong = { ...checked, size, deflated: zlib.deflateSync(b).toString('base64') };
    await assert.rejects(m('unpackHistory')(wrong, high, low), message, what);
  }
  await assert.rejects(m('unpackHistory')({ ...checked, size: bytes.length + 3 }, high, low), /inflates to/);
  // A price taken from a bar that is not one: coded against five bars, read against two.
  await assert.rejects(m('unpackHistory')(checked, high.subarray(0, 2), low.subarray(0, 2)), /takes code 1 at bar 4/);
  // A price column taken from a column that is no bar column.
  assert.throws(() => m('checkHistory')({ ...packed, strokes: { ...groups.strokes, fromBars: { end_price: 'status' } } }),
                /takes end_price from status/);
});

test('chains skip withdrawn strokes and mark an unfinished last move', () => {
  const moves = {
    count: 4, words: { status: ['confirmed', 'provisional', 'withdrawn'], direction: ['down', 'up'] },
    status: Int8Array.from([0, 2, 0, 1]), direction: Int8Array.from([1, 0, 0, 1]),
    start_bar: Int32Array.from([0, 5, 5, 17]), end_bar: Int32Array.from([5, 12, 17, 22]),
    start_price: Float32Array.from([10, 13, 13, 9]), end_price: Float32Array.from([13, 11, 9, 12]),
  };
  const c = m('chainOf')(moves);
  assert.deepEqual([Array.from(c.position), Array.from(c.price), c.provisionalLast], [[0, 5, 17, 22], [10, 13, 9, 12], true]);
  const ends = m('withdrawnEndsOf')(moves);
  assert.deepEqual([Array.from(ends.position), Array.from(ends.kind)], [[12], [-1]]);
});

test('the decoder refuses another version, unknown or missing keys and short columns', () => {
  const raw = pageData(sample);
  const decode = m('decodePayload');
  const broken = [
    ['another version', (d) => { d.version = 1; }, /version 1/],
    ['an unknown key', (d) => { d.path = 'x'; }, /unknown key path/],
    ['a missing key', (d) => { delete d.segmentZones; }, /missing key segmentZones/],
    ['a short column', (d) => { d.close = Buffer.from(new Float32Array(3).buffer).toString('base64'); }, /close has 3 values/],
    ['a count that lies', (d) => { d.strokes.count += 1; }, /strokes\.status has/],
    ['a field the page reads, missing', (d) => { delete d.points.types.zone; delete d.points.zone; }, /points lacks the field zone/],
    ['an untyped column', (d) => { d.points.extra = ''; }, /untyped key extra/],
    ['a history group missing its bars', (d) => { delete d.history.strokes.types.until; delete d.history.strokes.until; },
     /history\.strokes lacks the field until/],
    ['ragged bytes', (d) => { d.high = Buffer.from([1, 2, 3]).toString('base64'); }, /not whole/],
  ];
  for (const [what, change, message] of broken) {
    const copy = JSON.parse(JSON.stringify(raw));
    change(copy);
    assert.throws(() => decode(copy), message, what);
  }
});

test('bar times expand runs of steps; without times bars are counted', () => {
  const runs = Buffer.from(new Int32Array([60, 3, 3600, 1, 60, 2]).buffer).toString('base64');
  const times = m('barTimes')({ start: 1000, runs }, 7);
  assert.deepEqual(Array.from(times), [1000, 1060, 1120, 1180, 4780, 4840, 4900]);
  assert.deepEqual(Array.from(m('barTimes')(null, 3)), [0, 1, 2]);
  assert.throws(() => m('barTimes')({ start: 0, runs }, 9), /give 7 bars, not 9/);
});

test('the window holds the view and moves only near its edges', () => {
  const windowFrom = m('windowFrom'), needsMove = m('windowNeedsMove'), around = m('windowAround');
  const cases = [
    // from, n, size -> w0, w1
    [-50, 1000, 100000, 0, 1000],
    [900000, 1000000, 100000, 900000, 1000000],
    [950000, 1000000, 100000, 900000, 1000000],
    [400000, 1000000, 100000, 400000, 500000],
  ];
  for (const [from, n, size, w0, w1] of cases) assert.deepEqual({ ...windowFrom(from, n, size) }, { w0, w1 }, String(from));
  // A view well inside stays; one within its own width of an edge with bars beyond moves.
  assert.equal(needsMove(450000, 451000, 400000, 500000, 1000000), false);
  assert.equal(needsMove(400500, 401500, 400000, 500000, 1000000), true);
  assert.equal(needsMove(499000, 499600, 400000, 500000, 1000000), true);
  assert.equal(needsMove(999000, 1000005, 900000, 1000000, 1000000), false, 'nothing beyond the last bar');
  const moved = around(400500, 401500, 1000000, 100000);
  assert.ok(moved.w0 < 400500 - 1000 && moved.w1 > 401500 + 1000);
});

test('chain points are cut where the window cuts the chain', () => {
  const times = Float64Array.from({ length: 100 }, (_, i) => i * 10);
  const c = { count: 4, position: Int32Array.from([0, 20, 60, 90]), price: Float32Array.from([10, 30, 10, 40]) };
  const points = m('chainPoints')(c, 0, 3, 10, 70, times);
  assert.deepEqual(Array.from(points, (p) => [p.time, p.value]), [[100, 20], [200, 30], [600, 10], [700, 20]]);
  assert.equal(m('lowerBound')(c.position, c.count, 21), 2);
  assert.equal(m('barAtTime')(times, 255), -1);
  assert.equal(m('barAtTime')(times, 200), 20);
});

test('zooming out keeps the last bar at the right edge', () => {
  const clamp = m('clampedRange');
  assert.deepEqual({ ...clamp(100, 200, 1000, 5) }, { from: 100, to: 200 });
  assert.deepEqual({ ...clamp(900, 1100, 1000, 5) }, { from: 804, to: 1004 });
  assert.deepEqual({ ...clamp(-500, 3000, 1000, 5) }, { from: -2496, to: 1004 });
});

test('prices print as the tool prints them', () => {
  const priceText = m('priceText');
  for (const [value, text] of [[Math.fround(133.47), '133.47'], [Math.fround(0.1), '0.1'], [601632.75, '601632.75'],
                               [Math.fround(1e-7), '1e-7'], [NaN, 'NaN']]) {
    assert.equal(priceText(value), text, String(value));
  }
  assert.equal(m('pricePrecision')(Float32Array.from([1.5, 2.25, 3.125])), 3);
  assert.equal(m('withAlpha')('#26a69a', 0.35), 'rgba(38, 166, 154, 0.35)');
});

test('bar times print as the tool prints them: ISO 8601 with the offset the file wrote', () => {
  const timeTextOf = m('timeTextOf');
  const at = (...fields) => Date.UTC(...fields) / 1000;
  const three = [at(2024, 2, 31, 1, 59), at(2024, 2, 31, 3, 0), at(2024, 2, 31, 3, 1, 30)];
  const cases = [
    // timeKind, times, bar, offsets, text
    ['date', [at(2024, 0, 31)], 0, null, '2024-01-31'],
    ['datetime', [at(2024, 0, 31, 15, 59)], 0, null, '2024-01-31T15:59:00'],
    ['datetime', [at(2024, 0, 31, 15, 59)], 0, [[0, 60]], '2024-01-31T15:59:00+01:00'],
    ['datetime', [at(2024, 0, 31, 9, 5, 7)], 0, [[0, -330]], '2024-01-31T09:05:07-05:30'],
    ['datetime', [at(2024, 0, 31, 9)], 0, [[0, 0]], '2024-01-31T09:00:00+00:00'],
    // Daily bars made from times with an offset keep it, and their time of day with it.
    ['date', [at(2024, 0, 31)], 0, [[0, 60]], '2024-01-31T00:00:00+01:00'],
    // Offsets that change (summer time), and bars that wrote none.
    ['datetime', three, 0, [[0, 60], [1, 120]], '2024-03-31T01:59:00+01:00'],
    ['datetime', three, 1, [[0, 60], [1, 120]], '2024-03-31T03:00:00+02:00'],
    ['datetime', three, 2, [[0, 60], [1, 120]], '2024-03-31T03:01:30+02:00'],
    ['datetime', three, 0, [[0, null], [1, 120]], '2024-03-31T01:59:00'],
    ['datetime', three, 2, [[0, 60], [2, null]], '2024-03-31T03:01:30'],
    ['index', [0, 1, 2], 2, null, 'bar 2'],
  ];
  for (const [kind, times, i, offsets, text] of cases) {
    assert.equal(timeTextOf(kind, Float64Array.from(times), i, offsets), text, text);
  }

  // Through the tool: the page's first and last bar read as the tool writes them.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-times-'));
  try {
    const lines = fs.readFileSync(minutes, 'utf8').trim().split('\n').slice(1, 301);
    const write = (name, timeOf) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, 'time,open,high,low,close\n' +
        lines.map((line, k) => timeOf(k) + line.slice(line.indexOf(','), line.lastIndexOf(','))).join('\n') + '\n');
      return file;
    };
    const clock = (k, hours) => new Date(Date.UTC(2024, 2, 31, hours, k)).toISOString().slice(0, 19);
    const offset = write('offset.csv', (k) => clock(k, 1) + '+01:00');
    const summer = write('summer.csv', (k) => (k < 60 ? clock(k, 1) + '+01:00' : clock(k, 2) + '+02:00'));
    const expected = [
      [[sample], '2015-02-17', '2017-02-16'],
      [[minutes], '2024-01-02T09:30:00', null],
      [[offset], '2024-03-31T01:00:00+01:00', '2024-03-31T05:59:00+01:00'],
      [[offset, '--timeframe', '1h'], '2024-03-31T01:00:00+01:00', '2024-03-31T05:00:00+01:00'],
      [[summer], '2024-03-31T01:00:00+01:00', '2024-03-31T06:59:00+02:00'],
    ];
    for (const [argv, first, last] of expected) {
      const raw = pageData(...argv);
      const d = m('decodePayload')(raw);
      const text = (i) => timeTextOf(d.timeKind, d.times, i, d.utcOffsets);
      assert.equal(text(0), first, argv.join(' '));
      assert.equal(text(0), raw.firstDate, argv.join(' '));
      assert.equal(text(d.bars - 1), raw.lastDate, argv.join(' '));
      if (last) assert.equal(text(d.bars - 1), last, argv.join(' '));
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

(async () => {
  let failed = 0;
  for (const { name, body } of tests) {
    try {
      await body();
      console.log('ok   ' + name);
    } catch (error) {
      failed++;
      console.log('FAIL ' + name + '\n' + (error.stack || error));
    }
  }
  process.exit(failed ? 1 : 0);
})();
