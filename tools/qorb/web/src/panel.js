// ---- panel: the analysis at the bar under the mouse ------------------------

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The chain piece a bar lies on: the one that ends at or after it (a bar at
// an end belongs to the piece it ends), the first one for the first end.
function pieceAt(c, i, timeText) {
  if (c.count === 0) return 'none';
  let k = lowerBound(c.position, c.count, i) - 1;
  if (k < 0 && c.position[0] === i && c.count >= 2) k = 0;
  if (k < 0) return 'before the first end (' + timeText(c.position[0]) + ')';
  if (k === c.count - 1) {
    if (!c.provisionalLast || c.count < 2) return 'after the last end (' + timeText(c.position[k]) + ')';
    const up = c.price[k] > c.price[k - 1];
    return 'after the provisional end (' + timeText(c.position[k]) + ') of the unfinished ' +
      (up ? '▲ up' : '▼ down') + ' one from ' + timeText(c.position[k - 1]);
  }
  const up = c.price[k + 1] > c.price[k];
  const unfinished = c.provisionalLast && k + 1 === c.count - 1;
  return (up ? '▲ up ' : '▼ down ') + priceText(c.price[k]) + ' → ' + priceText(c.price[k + 1]) + ', ' +
    timeText(c.position[k]) + ' to ' + timeText(c.position[k + 1]) + (unfinished ? ' (unfinished)' : '');
}

// The zone over a bar (the one starting last when several are), with where
// the close stands against its band.
function zoneAt(z, i, close, timeText) {
  let found = -1;
  for (let k = 0; k < z.count; k++) {
    if (z.start_bar[k] <= i && i <= z.end_bar[k] && (found < 0 || z.start_bar[k] >= z.start_bar[found])) found = k;
  }
  if (found < 0) return 'none';
  const top = z.band_top[found], bottom = z.band_bottom[found];
  const place = close[i] > top ? 'above' : close[i] < bottom ? 'below' : 'inside';
  return 'band ' + priceText(bottom) + ' – ' + priceText(top) + ', range ' + priceText(z.range_low[found]) + ' – ' +
    priceText(z.range_high[found]) + ', ' + z.leg_count[found] + ' legs, ' + timeText(z.start_bar[found]) + ' to ' +
    timeText(z.end_bar[found]) + '; close ' + place;
}

// A point's name and level: "B1 (stroke", provisional or not.
function pointName(p, k) {
  return p.words.kind[p.kind[k]] + ' (' + p.words.level[p.level[k]] +
    (p.status[k] === codeOf(p, 'status', 'provisional') ? ', provisional' : '');
}

// Fills `panel` with bar i: its prices, the pieces of every chain and the
// zones over it, the trading points at it and the gone points there, of the
// records drawn now (`shown`, records.js).
function fillPanel(panel, d, shown, i, timeText) {
  panel.replaceChildren();
  panel.dataset.bar = String(i);
  panel.append(el('div', 'when', timeText(i)), el('div', 'muted', 'bar ' + (i + 1) + ' of ' + d.bars));
  const prices = el('dl', 'prices');
  const row = (list, name, value, key) => {
    const term = el('dt', null, name), detail = el('dd', null, value);
    if (key) detail.dataset.field = key;
    list.append(term, detail);
  };
  if (d.open) row(prices, 'open', priceText(d.open[i]), 'open');
  row(prices, 'high', priceText(d.high[i]), 'high');
  row(prices, 'low', priceText(d.low[i]), 'low');
  row(prices, 'close', priceText(d.close[i]), 'close');
  if (d.volume) row(prices, 'volume', Number.isNaN(d.volume[i]) ? '–' : String(d.volume[i]), 'volume');
  const analysis = el('dl', 'analysis');
  row(analysis, 'stroke', pieceAt(shown.strokes, i, timeText), 'stroke');
  row(analysis, 'segment', pieceAt(shown.segments, i, timeText), 'segment');
  row(analysis, 'major segment', pieceAt(shown.majorSegments, i, timeText), 'majorSegment');
  row(analysis, 'segment zone', zoneAt(shown.segmentZones, i, d.close, timeText), 'segmentZone');
  row(analysis, 'major zone', zoneAt(shown.majorZones, i, d.close, timeText), 'majorZone');
  const p = shown.points;
  if (p.count > 0) {
    const here = [];
    const segmentLevel = codeOf(p, 'level', 'segment');
    for (let k = lowerBound(p.bar, p.count, i); k < p.count && p.bar[k] === i; k++) {
      const zones = p.level[k] === segmentLevel ? shown.majorZones : shown.segmentZones, z = p.zone[k];
      here.push(pointName(p, k) + ') at ' + priceText(p.price[k]) +
                (z >= 0 && z < zones.count ? ', zone ' + priceText(zones.band_bottom[z]) + ' – ' + priceText(zones.band_top[z]) : '') +
                '; legs ' + timeText(p.first_leg_start[k]) + ' to ' + timeText(p.first_leg_end[k]) + ' strength ' +
                p.first_strength[k].toPrecision(4) + ', ' + timeText(p.second_leg_start[k]) + ' to ' +
                timeText(p.second_leg_end[k]) + ' strength ' + p.second_strength[k].toPrecision(4));
    }
    if (here.length > 0) row(analysis, 'trading point', here.join('; '), 'points');
  }
  const g = shown.gonePoints;
  if (g && g.count > 0) {
    const here = [];
    for (let k = lowerBound(g.bar, g.count, i); k < g.count && g.bar[k] === i; k++) {
      here.push(pointName(g, k) + ') at ' + priceText(g.price[k]) + ', shown ' + timeText(g.shown_bar[k]) +
                ', gone ' + timeText(g.gone_bar[k]));
    }
    if (here.length > 0) row(analysis, 'gone point', here.join('; '), 'gonePoints');
  }
  panel.append(prices, analysis);
}

// Where the panel goes: to the side away from the mouse; collapsed to its
// first line while the mouse is over the corner it would cover.
function placePanel(panel, point, width) {
  if (!point) return;
  const right = point.x < width / 2;
  panel.classList.toggle('right', right);
  const box = panel.getBoundingClientRect();
  const parent = panel.parentElement.getBoundingClientRect();
  const collapsed = panel.classList.contains('collapsed');
  // Judged on the panel's full size, so that collapsing does not undo itself.
  if (!collapsed) panel.dataset.fullHeight = String(box.height);
  const height = collapsed ? Number(panel.dataset.fullHeight || box.height) : box.height;
  const left = box.left - parent.left, top = box.top - parent.top;
  const under = point.x >= left - 12 && point.x <= left + box.width + 12 && point.y <= top + height + 12;
  panel.classList.toggle('collapsed', under && point.y > 0);
}
