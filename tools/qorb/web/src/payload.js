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
//   state          the state at the last bar: its fields (bars, last_close, close_vs_zone), one
//                  object per level (stroke, segment, major_segment) and zone (an object or null),
//                  each with the fields of its record (below) as plain values, words as words
//   timeKind       'date', 'datetime', or 'index' (no usable times: bars are counted)
//   time           {start, runs} (seconds; runs: Int32 (step, count) pairs) or null
//   utcOffsets     the offsets from UTC the file wrote after its times: [bar, minutes] pairs, each
//                  holding from its bar on (minutes null: none written), or null when it wrote none
//   open/high/low/close   Float32 per bar (open null when the file has none)
//   volume         Float64 per bar (NaN: none on that row), or null
//   momentum       Float32 per bar: the MACD histogram of the closes the points' leg strengths are measured on
//   strokes, segments, majorSegments   moves (withdrawn strokes among the strokes, status withdrawn)
//   segmentZones, majorZones           zones
//   points         the trading points drawn, by bar (a point's zone: an index into segmentZones at the
//                  stroke level, majorZones at the segment level)
//   fractals, segmentCandidates   marks: position, kind (+1 top, -1 bottom) Int32, price Float32
//   historyLimit   the bar count above which the tool leaves the history out (qorb chart --replay-bars)
//   history        null, or the records as they stood after every bar from `from` on, packed (below):
//                  each record group holds every version of its records with `since` and `until`
//                  (Int32: it stood after bars since .. until - 1; until = bars while it stands), in
//                  the groups strokes, segments, segmentZones, majorSegments, majorZones and points;
//                  and gonePoints, the points shown and later gone, with shown_bar and gone_bar
//                  (Int32: the first bar it was listed at, the bar it no longer was)
//
// The history is packed: {from, size, deflated, strokes: {count, types, words, fromBars}, ...}.
// `deflated` is base64 of a zlib stream of `size` bytes: the columns of the groups, in the
// order of PAYLOAD.history and each group's `types`, one after another. Int8 columns as they
// are; Int32 as LEB128 varints of the zigzag of each value's difference from the one before it
// in its column (from 0); Float32 and Float64 as byte planes (every value's first byte, then
// every second, ...). A price column named in `fromBars` ({price column: its bar column}) is a
// byte per record instead, 0: the high of its bar, 1: the low, 2: none (NaN), 3: a value of
// its own, those values following the bytes as Float32 byte planes. The page inflates it with
// DecompressionStream when the replay is first used (unpackHistory), into record groups as
// below, which records.js reads.
//
// Record groups are written from the record field tables (include/qorb/fields.h),
// a column per field named as there: {count, types: {field: 'i8'|'i32'|'f32'|'f64'},
// words: {field: [word of code 0, 1, ...]}, field: base64, ...}. Words are Int8
// codes, bars and counts Int32, prices Float32 (Float64 when a value is not a
// float: the strengths); -1 (NaN) where a record lacks the field. A date field
// comes as its bar field only (`start_bar`, not `start`). RECORDS lists the
// fields the page reads; a group may carry more.
const PAYLOAD = {
  version: 5,
  plain: ['version', 'symbol', 'bars', 'initialBars', 'logScale', 'firstDate', 'lastDate', 'options', 'state',
          'timeKind', 'time', 'utcOffsets', 'historyLimit'],
  bars: { open: 'f32', high: 'f32', low: 'f32', close: 'f32', volume: 'f64', momentum: 'f32' },
  groups: {
    strokes: 'move', segments: 'move', majorSegments: 'move',
    segmentZones: 'zone', majorZones: 'zone',
    points: 'point',
    fractals: 'marks', segmentCandidates: 'marks',
  },
  history: {
    strokes: 'move', segments: 'move', segmentZones: 'zone', majorSegments: 'move', majorZones: 'zone',
    points: 'point', gonePoints: 'point',
  },
  // The group's own columns beside its records' fields.
  historyColumns: { gonePoints: ['shown_bar', 'gone_bar'], default: ['since', 'until'] },
  records: {
    move: ['status', 'direction', 'start_bar', 'end_bar', 'start_price', 'end_price'],
    zone: ['start_bar', 'end_bar', 'leg_count', 'band_top', 'band_bottom', 'range_high', 'range_low', 'group', 'number'],
    point: ['level', 'kind', 'side', 'bar', 'price', 'status', 'zone', 'first_leg_start', 'first_leg_end',
            'first_strength', 'second_leg_start', 'second_leg_end', 'second_strength'],
  },
  marks: { position: 'i32', kind: 'i32', price: 'f32' },
};

const ARRAY_TYPES = { i8: Int8Array, i32: Int32Array, f32: Float32Array, f64: Float64Array };

function base64Bytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function decodeBase64(text, Type) {
  if (text === null || text === undefined) return null;
  const bytes = base64Bytes(text);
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

// A record group's fields checked: it has the fields the page reads (and
// `own`, the group's own columns), each of a known type.
function checkFields(name, group, kind, own) {
  for (const field of [...PAYLOAD.records[kind], ...(own || [])]) {
    if (!(field in group.types)) throw new Error('payload: ' + name + ' lacks the field ' + field);
  }
  for (const [field, type] of Object.entries(group.types)) {
    if (!ARRAY_TYPES[type]) throw new Error('payload: ' + name + '.' + field + ' has an unknown type ' + type);
  }
}

// A record group decoded: its columns as typed arrays, checked to hold the
// fields the page reads (and `own`, the group's own columns).
function decodeRecords(name, group, kind, own) {
  if (!group || typeof group.types !== 'object') throw new Error('payload: ' + name + ' is not a record group');
  const out = { count: group.count, types: group.types, words: group.words || {} };
  const allowed = new Set(['count', 'types', 'words', ...Object.keys(group.types)]);
  for (const key of Object.keys(group)) if (!allowed.has(key)) throw new Error('payload: ' + name + ' has an untyped key ' + key);
  checkFields(name, group, kind, own);
  for (const [field, type] of Object.entries(group.types)) {
    out[field] = decodeBase64(group[field], ARRAY_TYPES[type]);
    if (!out[field] || out[field].length !== group.count) {
      throw new Error('payload: ' + name + '.' + field + ' has ' + (out[field] ? out[field].length : 0) +
                      ' values, not ' + group.count);
    }
  }
  return out;
}

// The packed history's groups checked (the columns stay packed until
// unpackHistory): {from, size, deflated, groups: {name: {count, types, words, fromBars}}}.
function checkHistory(history) {
  const names = new Set(['from', 'size', 'deflated', ...Object.keys(PAYLOAD.history)]);
  for (const key of Object.keys(history)) if (!names.has(key)) throw new Error('payload: unknown key history.' + key);
  const out = { from: history.from, size: history.size, deflated: history.deflated, groups: {} };
  for (const [key, kind] of Object.entries(PAYLOAD.history)) {
    const name = 'history.' + key, group = history[key];
    if (!group || typeof group.types !== 'object') throw new Error('payload: ' + name + ' is not a record group');
    for (const k of Object.keys(group)) {
      if (!['count', 'types', 'words', 'fromBars'].includes(k)) throw new Error('payload: ' + name + ' has an unknown key ' + k);
    }
    checkFields(name, group, kind, PAYLOAD.historyColumns[key] || PAYLOAD.historyColumns.default);
    const fromBars = group.fromBars || {};
    for (const [price, bar] of Object.entries(fromBars)) {
      if (group.types[price] !== 'f32' || group.types[bar] !== 'i32') {
        throw new Error('payload: ' + name + ' takes ' + price + ' from ' + bar + ', which are not a Float32 and an Int32 column');
      }
    }
    out.groups[key] = { count: group.count, types: group.types, words: group.words || {}, fromBars };
  }
  return out;
}

// The bytes of a zlib stream, inflated by the browser's own DecompressionStream.
async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// The history's groups from its inflated bytes (payload.history, as
// checkHistory gives it) and the bars' highs and lows: record groups of typed
// columns, as decodeRecords gives them. A byte stream that does not end where
// the last column does, or a price taken from a bar that is not one, stops
// the page with a message.
function historyOf(history, bytes, high, low) {
  if (bytes.length !== history.size) throw new Error('payload: the history inflates to ' + bytes.length + ' bytes, not ' + history.size);
  let at = 0;
  const take = (size) => {
    if (at + size > bytes.length) throw new Error('payload: the history ends inside a column');
    at += size;
    return at - size;
  };
  // `count` values of `size` bytes from byte planes.
  const planes = (count, size) => {
    const out = new Uint8Array(count * size), start = take(count * size);
    for (let b = 0; b < size; b++) {
      for (let i = 0, p = start + b * count; i < count; i++) out[i * size + b] = bytes[p + i];
    }
    return out.buffer;
  };
  const out = { from: history.from };
  for (const key of Object.keys(PAYLOAD.history)) {
    const g = history.groups[key], n = g.count;
    const group = { count: n, types: g.types, words: g.words };
    const fromBars = [];
    for (const [field, type] of Object.entries(g.types)) {
      if (field in g.fromBars) {
        const codes = bytes.subarray(take(n), at);
        let own = 0;
        for (let i = 0; i < n; i++) own += codes[i] === 3 ? 1 : 0;
        fromBars.push([field, codes, new Float32Array(planes(own, 4))]);
      } else if (type === 'i32') {
        const values = new Int32Array(n);
        let before = 0;
        for (let i = 0; i < n; i++) {
          let zigzag = 0, shift = 0, byte;
          do {
            if (at >= bytes.length) throw new Error('payload: the history ends inside a column');
            byte = bytes[at++];
            zigzag |= (byte & 0x7f) << shift;
            shift += 7;
          } while (byte & 0x80 && shift < 35);
          if (byte & 0x80) throw new Error('payload: history.' + key + '.' + field + ' has a varint longer than five bytes');
          before = (before + ((zigzag >>> 1) ^ -(zigzag & 1))) | 0;
          values[i] = before;
        }
        group[field] = values;
      } else if (type === 'i8') {
        group[field] = new Int8Array(bytes.slice(take(n), at).buffer);
      } else {
        group[field] = new ARRAY_TYPES[type](planes(n, ARRAY_TYPES[type].BYTES_PER_ELEMENT));
      }
    }
    for (const [field, codes, own] of fromBars) {
      const bar = group[g.fromBars[field]], values = new Float32Array(n);
      for (let i = 0, j = 0; i < n; i++) {
        const c = codes[i];
        if (c === 2) { values[i] = NaN; continue; }
        if (c === 3) { values[i] = own[j++]; continue; }
        if (c > 3 || !(bar[i] >= 0 && bar[i] < high.length)) {
          throw new Error('payload: history.' + key + '.' + field + ' ' + i + ' takes code ' + c + ' at bar ' + bar[i]);
        }
        values[i] = c === 0 ? high[bar[i]] : low[bar[i]];
      }
      group[field] = values;
    }
    out[key] = group;
  }
  if (at !== bytes.length) throw new Error('payload: the history has ' + (bytes.length - at) + ' bytes after its last column');
  return out;
}

// The history unpacked: inflated, then its groups as record groups (historyOf).
async function unpackHistory(history, high, low) {
  return historyOf(history, await inflate(base64Bytes(history.deflated)), high, low);
}

// The code of a word in a group's word column (-1: not one of its words).
function codeOf(group, field, word) {
  return (group.words[field] || []).indexOf(word);
}

// The payload with its columns decoded into typed arrays, checked against
// PAYLOAD: another version, a missing or unknown key, or a column whose
// length is not the count it claims stops the page with a message.
function decodePayload(data) {
  if (data.version !== PAYLOAD.version) {
    throw new Error('payload version ' + data.version + ', but this page reads version ' + PAYLOAD.version);
  }
  const known = new Set([...PAYLOAD.plain, ...Object.keys(PAYLOAD.bars), ...Object.keys(PAYLOAD.groups), 'history']);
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
    if (kind !== 'marks') { out[key] = decodeRecords(key, data[key], kind); continue; }
    const record = data[key];
    const group = { count: record.count };
    for (const [column, type] of Object.entries(PAYLOAD.marks)) {
      group[column] = decodeBase64(record[column], ARRAY_TYPES[type]);
      if (group[column].length !== record.count) {
        throw new Error('payload: ' + key + '.' + column + ' has ' + group[column].length + ' values, not ' + record.count);
      }
    }
    out[key] = group;
  }
  // The history stays packed until the replay is first used (unpackHistory).
  out.history = data.history ? checkHistory(data.history) : null;
  return out;
}
