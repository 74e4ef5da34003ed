// ---- panel: the analysis at the bar under the mouse ------------------------

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const POINT_NAMES = ['B1', 'B2', 'B3', 'S1', 'S2', 'S3'];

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
  for (let k = 0; k < z.count; k++) if (z.start[k] <= i && i <= z.end[k] && (found < 0 || z.start[k] >= z.start[found])) found = k;
  if (found < 0) return 'none';
  const top = z.bandTop[found], bottom = z.bandBottom[found];
  const place = close[i] > top ? 'above' : close[i] < bottom ? 'below' : 'inside';
  return 'band ' + priceText(bottom) + ' – ' + priceText(top) + ', range ' + priceText(z.rangeLow[found]) + ' – ' +
    priceText(z.rangeHigh[found]) + ', ' + z.legCount[found] + ' legs, ' + timeText(z.start[found]) + ' to ' +
    timeText(z.end[found]) + '; close ' + place;
}

// Fills `panel` with bar i: its prices, the pieces of every chain and the
// zones over it, and the trading points at it.
function fillPanel(panel, d, i, timeText) {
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
  row(analysis, 'stroke', pieceAt(d.strokes, i, timeText), 'stroke');
  row(analysis, 'segment', pieceAt(d.segments, i, timeText), 'segment');
  row(analysis, 'major segment', pieceAt(d.majorSegments, i, timeText), 'majorSegment');
  row(analysis, 'segment zone', zoneAt(d.segmentZones, i, d.close, timeText), 'segmentZone');
  row(analysis, 'major zone', zoneAt(d.majorZones, i, d.close, timeText), 'majorZone');
  const p = d.points;
  if (p.count > 0) {
    const here = [];
    for (let k = lowerBound(p.bar, p.count, i); k < p.count && p.bar[k] === i; k++) {
      const zones = p.level[k] === 1 ? d.majorZones : d.segmentZones, z = p.zone[k];
      here.push(POINT_NAMES[p.kind[k]] + ' (' + (p.level[k] === 1 ? 'segment' : 'stroke') +
                (p.provisional[k] === 1 ? ', provisional' : '') + ') at ' + priceText(p.price[k]) +
                (z >= 0 && z < zones.count ? ', zone ' + priceText(zones.bandBottom[z]) + ' – ' + priceText(zones.bandTop[z]) : '') +
                '; legs ' + timeText(p.firstStart[k]) + ' to ' + timeText(p.firstEnd[k]) + ' strength ' +
                p.firstStrength[k].toPrecision(4) + ', ' + timeText(p.secondStart[k]) + ' to ' + timeText(p.secondEnd[k]) +
                ' strength ' + p.secondStrength[k].toPrecision(4));
    }
    if (here.length > 0) row(analysis, 'trading point', here.join('; '), 'points');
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
