// ---- payload: the data a page carries, and its decoding --------------------
//
// The page's data is the JSON element #qorb-data, written by the qorb tool
// (tools/qorb/chart/payload.cpp). PAYLOAD below is its one description: every
// key, and for binary columns the element type. Columns are base64 of
// little-endian values; `count` says how many records a group holds. A page
// refuses data of another version, since its keys may mean something else.
//
//   version        the payload version (PAYLOAD.version)
//   symbol         the file's stem, the page's title
//   bars           the number of bars n
//   initialBars    bars the page opens on (0: up to 1,500, else the last 1,500)
//   logScale       open with a logarithmic price scale
//   firstDate, lastDate   the first and last date as the file writes them
//   options        {timeframe, text}: the bars' timeframe and the analysis options, in words
//   state          the state at the last bar: stroke, segment, majorSegment
//                  ({direction, status, start, lastEnd, barsSinceEnd}), zone
//                  ({start, end, bandTop, bandBottom} or null), closeVsZone
//   timeKind       'date', 'datetime', or 'index' (no usable times: bars are counted)
//   time           {start, runs} (seconds; runs: Int32 (step, count) pairs) or null
//   utcOffsets     the offsets from UTC the file wrote after its times: [bar, minutes] pairs, each
//                  holding from its bar on (minutes null: none written), or null when it wrote none
//   open/high/low/close   Float32 per bar (open null when the file has none)
//   volume         Float64 per bar (NaN: none on that row), or null
//   momentum       Float32 per bar: the MACD histogram of the closes the points' leg strengths are measured on
//   strokes, segments, majorSegments   chains: position Int32, price Float32 of each end,
//                  provisionalLast: the last end is the provisional end of the unfinished move
//   segmentZones, majorZones   start, end, legCount Int32; bandTop, bandBottom, rangeHigh, rangeLow Float32
//   fractals, segmentCandidates, withdrawnStrokeEnds   marks: position, kind (+1 top, -1 bottom) Int32, price Float32
//   points         trading points by bar: bar, kind (0..5: B1 B2 B3 S1 S2 S3), level (0 stroke, 1 segment),
//                  provisional (0/1), zone (index into segmentZones for the stroke level, majorZones for the
//                  segment level), firstStart, firstEnd, secondStart, secondEnd (the two legs judged) Int32;
//                  price Float32; firstStrength, secondStrength Float64
const PAYLOAD = {
  version: 3,
  plain: ['version', 'symbol', 'bars', 'initialBars', 'logScale', 'firstDate', 'lastDate', 'options', 'state',
          'timeKind', 'time', 'utcOffsets'],
  bars: { open: 'f32', high: 'f32', low: 'f32', close: 'f32', volume: 'f64', momentum: 'f32' },
  groups: {
    strokes: 'chain', segments: 'chain', majorSegments: 'chain',
    segmentZones: 'zones', majorZones: 'zones',
    fractals: 'marks', segmentCandidates: 'marks', withdrawnStrokeEnds: 'marks',
    points: 'points',
  },
  records: {
    chain: { position: 'i32', price: 'f32' },
    zones: { start: 'i32', end: 'i32', legCount: 'i32', bandTop: 'f32', bandBottom: 'f32', rangeHigh: 'f32',
             rangeLow: 'f32' },
    marks: { position: 'i32', kind: 'i32', price: 'f32' },
    points: { bar: 'i32', kind: 'i32', level: 'i32', provisional: 'i32', price: 'f32', zone: 'i32', firstStart: 'i32',
              firstEnd: 'i32', secondStart: 'i32', secondEnd: 'i32', firstStrength: 'f64', secondStrength: 'f64' },
  },
  // Plain fields of a record group beside its columns.
  recordFlags: { chain: ['provisionalLast'] },
};

const ARRAY_TYPES = { i32: Int32Array, f32: Float32Array, f64: Float64Array };

function decodeBase64(text, Type) {
  if (text === null || text === undefined) return null;
  let bytes;
  if (typeof Uint8Array.fromBase64 === 'function') {
    bytes = Uint8Array.fromBase64(text);
  } else {
    const binary = atob(text);
    bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  }
  if (bytes.length % Type.BYTES_PER_ELEMENT !== 0) {
    throw new Error('payload: a column of ' + bytes.length + ' bytes is not whole ' + Type.name + ' values');
  }
  return new Type(bytes.buffer, bytes.byteOffset, bytes.length / Type.BYTES_PER_ELEMENT);
}

// The bars' times in seconds from {start, runs}; without times, bar i at second i.
function barTimes(time, n) {
  const times = new Float64Array(n);
  if (!time) {
    for (let i = 0; i < n; i++) times[i] = i;
    return times;
  }
  const runs = decodeBase64(time.runs, Int32Array);
  let t = time.start, i = 0;
  if (n > 0) times[i++] = t;
  for (let r = 0; r < runs.length; r += 2) {
    for (let k = 0; k < runs[r + 1]; k++) { t += runs[r]; times[i++] = t; }
  }
  if (i !== n) throw new Error('payload: the time runs give ' + i + ' bars, not ' + n);
  return times;
}

// The payload with its columns decoded into typed arrays, checked against
// PAYLOAD: another version, a missing or unknown key, or a column whose
// length is not the count it claims stops the page with a message.
function decodePayload(data) {
  if (data.version !== PAYLOAD.version) {
    throw new Error('payload version ' + data.version + ', but this page reads version ' + PAYLOAD.version);
  }
  const known = new Set([...PAYLOAD.plain, ...Object.keys(PAYLOAD.bars), ...Object.keys(PAYLOAD.groups)]);
  for (const key of Object.keys(data)) if (!known.has(key)) throw new Error('payload: unknown key ' + key);
  for (const key of known) if (!(key in data)) throw new Error('payload: missing key ' + key);
  const n = data.bars;
  const out = {};
  for (const key of PAYLOAD.plain) out[key] = data[key];
  out.times = barTimes(data.time, n);
  for (const [key, type] of Object.entries(PAYLOAD.bars)) {
    out[key] = decodeBase64(data[key], ARRAY_TYPES[type]);
    if (out[key] && out[key].length !== n) throw new Error('payload: ' + key + ' has ' + out[key].length + ' values, not ' + n);
  }
  if (!out.high || !out.low || !out.close) throw new Error('payload: high, low and close are needed');
  for (const [key, kind] of Object.entries(PAYLOAD.groups)) {
    const record = data[key];
    const group = { count: record.count };
    for (const [column, type] of Object.entries(PAYLOAD.records[kind])) {
      group[column] = decodeBase64(record[column], ARRAY_TYPES[type]);
      if (group[column].length !== record.count) {
        throw new Error('payload: ' + key + '.' + column + ' has ' + group[column].length + ' values, not ' + record.count);
      }
    }
    for (const flag of PAYLOAD.recordFlags[kind] || []) group[flag] = record[flag];
    out[key] = group;
  }
  return out;
}
