// ---- records: what the page draws, from the record groups -----------------
//
// The page draws one set of records at a time: the analysis of all the bars
// ("now"), or the records as they stood after a past bar (the replay, from the
// payload's history). Both come as record groups (payload.js); this module
// turns a set into what the layers draw: chains of ends, zones, points and
// marks.

// The ends of a chain of moves, withdrawn moves left out: the first move's
// start, then every move's end; whether the last end is the provisional end
// of the unfinished last move.
function chainOf(moves) {
  const withdrawn = codeOf(moves, 'status', 'withdrawn'), provisional = codeOf(moves, 'status', 'provisional');
  const position = [], price = [];
  let provisionalLast = false;
  for (let k = 0; k < moves.count; k++) {
    if (moves.status[k] === withdrawn) continue;
    if (position.length === 0 || position[position.length - 1] !== moves.start_bar[k]) {
      position.push(moves.start_bar[k]);
      price.push(moves.start_price[k]);
      provisionalLast = false;
    }
    position.push(moves.end_bar[k]);
    price.push(moves.end_price[k]);
    provisionalLast = moves.status[k] === provisional;
  }
  return { count: position.length, position: Int32Array.from(position), price: Float32Array.from(price), provisionalLast };
}

// Marks ({count, position, kind: +1 top / -1 bottom, price}) of the records
// of a group chosen by `keep(k)`, at `bar(k)`, `top(k)` and `price(k)`; in bar order.
function marksOf(count, keep, bar, top, price) {
  const kept = [];
  let ordered = true;
  for (let k = 0; k < count; k++) {
    if (!keep(k)) continue;
    if (kept.length > 0 && bar(k) < bar(kept[kept.length - 1])) ordered = false;
    kept.push(k);
  }
  // Most lists come in bar order already (a history's thousands of records each step).
  if (!ordered) kept.sort((a, b) => bar(a) - bar(b) || a - b);
  const m = kept.length;
  const out = { count: m, position: new Int32Array(m), kind: new Int32Array(m), price: new Float32Array(m) };
  for (let j = 0; j < m; j++) {
    const k = kept[j];
    out.position[j] = bar(k);
    out.kind[j] = top(k) ? 1 : -1;
    out.price[j] = price(k);
  }
  return out;
}

// The ends of the withdrawn strokes, where each was withdrawn: a rising stroke's end is a top.
function withdrawnEndsOf(strokes) {
  const withdrawn = codeOf(strokes, 'status', 'withdrawn'), up = codeOf(strokes, 'direction', 'up');
  return marksOf(strokes.count, (k) => strokes.status[k] === withdrawn, (k) => strokes.end_bar[k],
                 (k) => strokes.direction[k] === up, (k) => strokes.end_price[k]);
}

// The records of a group at the indices given, in that order, as a group of their own.
function pickRecords(group, indices) {
  const out = { count: indices.length, types: group.types, words: group.words };
  for (const field of Object.keys(group.types)) {
    const from = group[field], to = new from.constructor(indices.length);
    for (let j = 0; j < indices.length; j++) to[j] = from[indices[j]];
    out[field] = to;
  }
  return out;
}

// The order of each list in the analysis: strokes by their end bar, the
// other moves by their start, zones by group and number (a point's zone is
// an index into that order), points by bar, level and kind.
const RECORD_ORDERS = {
  strokes: (g) => (a, b) => g.end_bar[a] - g.end_bar[b],
  segments: (g) => (a, b) => g.start_bar[a] - g.start_bar[b],
  majorSegments: (g) => (a, b) => g.start_bar[a] - g.start_bar[b],
  segmentZones: (g) => (a, b) => g.group[a] - g.group[b] || g.number[a] - g.number[b],
  majorZones: (g) => (a, b) => g.group[a] - g.group[b] || g.number[a] - g.number[b],
  points: (g) => (a, b) => g.bar[a] - g.bar[b] || g.level[a] - g.level[b] || g.kind[a] - g.kind[b],
};

// A group's versions in an order (ties by version), sorted once and kept
// beside the group while it holds the same versions: a step of the replay
// then filters them in that order instead of sorting what stands.
const versionOrders = new WeakMap();
function versionOrder(g, orderOf) {
  const kept = versionOrders.get(g);
  if (kept && kept.count === g.count && kept.since === g.since && kept.orderOf === orderOf) return kept.order;
  const order = Array.from({ length: g.count }, (_, v) => v);
  const by = orderOf(g);
  order.sort((a, b) => by(a, b) || a - b);
  const out = Int32Array.from(order);
  versionOrders.set(g, { count: g.count, since: g.since, orderOf, order: out });
  return out;
}

// The records as they stood after bar k: the versions of each history group
// with since <= k < until, in the analysis's own order.
function recordsAfter(history, k) {
  const out = {};
  for (const name of Object.keys(RECORD_ORDERS)) {
    const g = history[name];
    const since = g.since, until = g.until, order = versionOrder(g, RECORD_ORDERS[name]);
    const indices = [];
    for (let j = 0; j < order.length; j++) {
      const v = order[j];
      if (since[v] <= k && k < until[v]) indices.push(v);
    }
    out[name] = pickRecords(g, indices);
  }
  return out;
}

// The gone points' order: by bar, then by the bar they were shown at.
const goneOrder = (g) => (a, b) => g.bar[a] - g.bar[b] || g.shown_bar[a] - g.shown_bar[b];

// The points shown and gone by bar k (all of them: k = Infinity), by bar.
function goneBy(history, k) {
  const g = history.gonePoints;
  const order = versionOrder(g, goneOrder), goneBar = g.gone_bar;
  const indices = [];
  for (let j = 0; j < order.length; j++) if (goneBar[order[j]] <= k) indices.push(order[j]);
  return pickRecords(g, indices);
}

// What the layers draw of one set of records ({strokes, segments,
// majorSegments, segmentZones, majorZones, points}), with the gone points.
function drawnOf(records, gone) {
  return {
    moves: { strokes: records.strokes, segments: records.segments, majorSegments: records.majorSegments },
    strokes: chainOf(records.strokes), segments: chainOf(records.segments), majorSegments: chainOf(records.majorSegments),
    segmentZones: records.segmentZones, majorZones: records.majorZones, points: records.points,
    withdrawnStrokeEnds: withdrawnEndsOf(records.strokes),
    gonePoints: gone,
  };
}
