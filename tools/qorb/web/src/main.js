// ---- the page: the chart, its layers, header, panel and view ---------------
//
// Everything is drawn on the canvases of the charting library
// (lightweight-charts, the global LightweightCharts): the bars, volume and the
// stroke, segment and major segment chains as its series; zones and marks by
// the primitives of draw.js. Colours, widths and the font come from the chart
// style table, which the page carries as CSS variables (--qorb-NAME).
const LWC = window.LightweightCharts;
// The bars the charting library holds at once (windowing.js). Its work on a
// change grows with them: a served page, changed as often as bars arrive,
// holds fewer, and its closest zoom-out shows at most a third of them on the
// widest screen, so that the window keeps a view's width on either side.
const windowBars = document.body.dataset.live ? LIVE_WINDOW_BARS : WINDOW_BARS;
const timings = { start: performance.now() };
const d = decodePayload(JSON.parse(document.getElementById('qorb-data').textContent));
// What a served page's updates (live.js) replace as bars arrive: the bar
// count, the columns and the records; what the page was drawn with (candles
// or bars, volume or none, a history or none) stays.
let n = d.bars;
let times = d.times;
let open = d.open, high = d.high, low = d.low, close = d.close, volume = d.volume;
timings.parsed = performance.now();

const css = getComputedStyle(document.documentElement);
const look = (name) => css.getPropertyValue('--qorb-' + name).trim();
const lookNumber = (name) => Number(look(name));
const colors = {
  up: look('up'), down: look('down'), stroke: look('stroke'), segment: look('segment'), major: look('major'),
  zone: withAlpha(look('zone'), lookNumber('zone-opacity')), zoneEdge: withAlpha(look('zone'), 0.8),
  majorZone: withAlpha(look('majorZone'), lookNumber('majorZone-opacity')), majorZoneEdge: withAlpha(look('majorZone'), 0.8),
  fractal: look('fractal'), candidate: look('candidate'), withdrawn: look('withdrawn'),
  buy: look('buy'), sell: look('sell'), gone: look('gone'), veil: withAlpha(look('background'), 0.72),
  buyProvisional: withAlpha(look('buy'), 0.4), sellProvisional: withAlpha(look('sell'), 0.4),
  volumeUp: withAlpha(look('up'), 0.35), volumeDown: withAlpha(look('down'), 0.35), volume: look('volume'),
  momentumUp: withAlpha(look('momentumUp'), 0.7), momentumDown: withAlpha(look('momentumDown'), 0.7),
  legs: withAlpha(look('stroke'), 0.12), legsEdge: look('stroke'),
};
// A chain's line: the table's width (the library draws whole pixels) and opacity.
const lineOf = (name) => ({ color: withAlpha(look(name), lookNumber(name + '-opacity')),
                            width: Math.max(1, Math.round(lookNumber(name + '-width'))) });

const timeText = (i) => timeTextOf(d.timeKind, times, i, d.utcOffsets);
const precision = pricePrecision(close);

const container = document.getElementById('chart');
const chart = LWC.createChart(container, {
  autoSize: true,
  layout: { background: { type: 'solid', color: look('background') }, textColor: look('text'), fontFamily: look('font') },
  grid: { vertLines: { color: look('grid') }, horzLines: { color: look('grid') } },
  crosshair: { mode: LWC.CrosshairMode.Normal },
  // Room under the bars for the volume and the momentum pane.
  rightPriceScale: { borderColor: look('frame'), scaleMargins: { top: 0.08, bottom: 0.32 } },
  timeScale: {
    borderColor: look('frame'),
    timeVisible: d.timeKind === 'datetime',
    secondsVisible: false,
    minBarSpacing: windowBars === WINDOW_BARS ? 0.05
      : Math.max(0.05, 3 * Math.max(window.screen.width, container.clientWidth) / windowBars),
    tickMarkFormatter: d.timeKind === 'index' ? (time) => 'bar ' + time : undefined,
  },
  localization: { priceFormatter: (p) => p.toFixed(precision), timeFormatter: (time) => {
    const i = barAtTime(times, time);
    return i >= 0 ? timeText(i) : String(time);
  } },
});

const created = [];  // every series the page made, for the test hook
function addSeries(type, options) {
  const series = chart.addSeries(type, options);
  created.push(series);
  return series;
}
const priceFormat = { type: 'price', precision: precision, minMove: Math.pow(10, -precision) };

let w0 = 0, w1 = n;

const bars = open
  ? addSeries(LWC.CandlestickSeries, { upColor: colors.up, downColor: colors.down, borderVisible: false,
                                       wickUpColor: colors.up, wickDownColor: colors.down, priceFormat,
                                       lastValueVisible: false, priceLineVisible: false })
  // No opens: high-low bars with a close tick, coloured against the previous close.
  : addSeries(LWC.BarSeries, { openVisible: false, thinBars: true, upColor: colors.up, downColor: colors.down,
                               priceFormat, lastValueVisible: false, priceLineVisible: false });
let volumeSeries = null;
if (volume) {
  volumeSeries = addSeries(LWC.HistogramSeries, { priceScaleId: 'volume', priceFormat: { type: 'volume' },
                                                  lastValueVisible: false, priceLineVisible: false });
  chart.priceScale('volume').applyOptions({ scaleMargins: { top: 0.7, bottom: 0.17 } });
}
// The momentum pane under the price: the MACD histogram the points' leg
// strengths are measured on, coloured by its sign.
let momentum = d.momentum;
const momentumSeries = addSeries(LWC.HistogramSeries, {
  priceScaleId: 'momentum', priceFormat: { type: 'price', precision: 4, minMove: 0.0001 }, lastValueVisible: false,
  priceLineVisible: false,
});
// The bottom sixth of the chart, below the volume.
chart.priceScale('momentum').applyOptions({ scaleMargins: { top: 0.84, bottom: 0 } });
// A chain of ends as two line series: the finished part solid, the
// unfinished last one (to its provisional end) dashed.
function chainSeries(line) {
  const options = { color: line.color, lineWidth: line.width, priceLineVisible: false, lastValueVisible: false,
                    crosshairMarkerVisible: false, pointMarkersVisible: false, priceFormat };
  return [addSeries(LWC.LineSeries, options),
          addSeries(LWC.LineSeries, Object.assign({}, options, { lineStyle: LWC.LineStyle.Dashed }))];
}
// The records drawn now: the analysis of all the bars, or, in the replay, the
// records as they stood after bar `replayBar` (records.js). The history comes
// packed (payload.js); it is unpacked when the replay or the gone points are
// first used, so the first draw does not wait for it. A served page's updates
// (live.js) splice the bars and records in, so these may be replaced.
const packedHistory = d.history;
// The bars the packed history's prices refer to, as they were when it was
// written: a served page's last bar may be revised before it is unpacked.
const historyBars = packedHistory ? { high: d.high.slice(0, n), low: d.low.slice(0, n) } : null;
let history = null;  // the history unpacked, once it is
let unpacking = null;  // the promise of it
// What a served page does to the history once it is unpacked (live.js: the
// changes of the updates that came before).
let historyUnpacked = (h) => h;
let nowRecords = { strokes: d.strokes, segments: d.segments, majorSegments: d.majorSegments,
                   segmentZones: d.segmentZones, majorZones: d.majorZones, points: d.points };
let replayBar = null;  // null: now
let shown = drawnOf(nowRecords, null);
let fractalMarks = d.fractals;
let goneMarks = null;
function setGoneMarks() {
  const g = shown.gonePoints;
  const sell = g ? codeOf(g, 'side', 'sell') : -1;
  goneMarks = g ? marksOf(g.count, () => true, (k) => g.bar[k], (k) => g.side[k] === sell, (k) => g.price[k]) : null;
}
setGoneMarks();
const strokeSeries = chainSeries(lineOf('stroke'));
const segmentSeries = chainSeries(lineOf('segment'));
const majorSeries = chainSeries(lineOf('major'));

// A series is handed its points only when they changed: the library's work on
// a change grows with the bars it holds, and a new bar mostly moves the
// provisional end alone.
function setLinePoints(s, points) {
  const was = s.qorbPoints;
  if (was && was.length === points.length &&
      points.every((p, k) => p.time === was[k].time && p.value === was[k].value)) return;
  s.qorbPoints = points;
  s.setData(points);
}
function setChain(series, c, lo, hi) {
  const finished = c.provisionalLast ? c.count - 1 : c.count;
  setLinePoints(series[0], finished > 0 ? chainPoints(c, 0, finished - 1, lo, hi, times) : []);
  setLinePoints(series[1], c.provisionalLast && c.count >= 2 ? chainPoints(c, c.count - 2, c.count - 1, lo, hi, times) : []);
}

// The trading points as the library's markers on the bar series, those in
// the window: buy points under the bar pointing up, sell points over it
// pointing down. The library has no hollow marker, so a provisional point
// (on a provisional end, which may still move) is drawn pale, its label
// ending in "?"; segment-level points are drawn larger than stroke-level ones.
// Zoomed out, the labels would run into each other: a marker keeps its label
// only when the last labelled one on its side is a label's width away (at
// the bar spacing the labels were placed for); the hover panel names them all.
let pointMarkers = null;
let pointsVisible = true;
let labelledAt = 0;  // the bar spacing the labels were placed for
// Pixels per bar as shown now (the library's barSpacing option is where it started).
function barSpacingNow() {
  const r = chart.timeScale().getVisibleLogicalRange();
  const width = chart.timeScale().width();
  return r && width > 0 && r.to > r.from ? width / (r.to - r.from) : chart.timeScale().options().barSpacing;
}
const LABEL_WIDTH = 22;  // pixels a label needs
// `spacing`: the pixels per bar to place labels for (by default the last ones).
function setPointMarkers(spacing) {
  const points = shown.points;
  if (d.points.count === 0 && !packedHistory) return;
  const items = [];
  const sell = codeOf(points, 'side', 'sell'), provisionalCode = codeOf(points, 'status', 'provisional');
  const segmentLevel = codeOf(points, 'level', 'segment');
  labelledAt = spacing || labelledAt || chart.timeScale().options().barSpacing;
  const gap = LABEL_WIDTH / labelledAt;  // in bars
  const lastLabel = [-Infinity, -Infinity];
  if (pointsVisible) {
    for (let k = lowerBound(points.bar, points.count, w0); k < points.count && points.bar[k] < w1; k++) {
      const buy = points.side[k] !== sell, provisional = points.status[k] === provisionalCode;
      const side = buy ? 0 : 1;
      const labelled = points.bar[k] - lastLabel[side] >= gap;
      if (labelled) lastLabel[side] = points.bar[k];
      items.push({
        time: times[points.bar[k]], position: buy ? 'belowBar' : 'aboveBar', shape: buy ? 'arrowUp' : 'arrowDown',
        color: buy ? (provisional ? colors.buyProvisional : colors.buy) : (provisional ? colors.sellProvisional : colors.sell),
        text: labelled ? points.words.kind[points.kind[k]] + (provisional ? '?' : '') : '',
        size: points.level[k] === segmentLevel ? 2 : 1,
      });
    }
  }
  if (!pointMarkers) pointMarkers = LWC.createSeriesMarkers(bars, items);
  else pointMarkers.setMarkers(items);
}

// Bar i as the library's items of the bars, the volume and the momentum.
function barItem(i) {
  return open
    ? { time: times[i], open: open[i], high: high[i], low: low[i], close: close[i] }
    : { time: times[i], open: close[i], high: high[i], low: low[i], close: close[i],
        color: i === 0 || close[i] >= close[i - 1] ? colors.up : colors.down };
}
function volumeItem(i) {
  const up = open ? close[i] >= open[i] : i === 0 || close[i] >= close[i - 1];
  // A row without volume is a gap.
  return Number.isNaN(volume[i]) ? { time: times[i] }
    : { time: times[i], value: volume[i], color: up ? colors.volumeUp : colors.volumeDown };
}
function momentumItem(i) {
  return { time: times[i], value: momentum[i], color: momentum[i] >= 0 ? colors.momentumUp : colors.momentumDown };
}
function windowItems(item) {
  const items = new Array(w1 - w0);
  for (let i = w0; i < w1; i++) items[i - w0] = item(i);
  return items;
}
function setWindow(from) {
  ({ w0, w1 } = windowFrom(from, n, windowBars));
  bars.setData(windowItems(barItem));
  if (volumeSeries) volumeSeries.setData(windowItems(volumeItem));
  momentumSeries.setData(windowItems(momentumItem));
  setChains();
  setPointMarkers();
}
function setChains() {
  setChain(strokeSeries, shown.strokes, w0, w1 - 1);
  setChain(segmentSeries, shown.segments, w0, w1 - 1);
  setChain(majorSeries, shown.majorSegments, w0, w1 - 1);
}
const lastCloseColor = () => (n === 0 ? colors.up
  : (open ? close[n - 1] >= open[n - 1] : n === 1 || close[n - 1] >= close[n - 2]) ? colors.up : colors.down);
// The price tag on the scale is the last close of the file, wherever the view
// and the window are (the library's own tag follows the last bar it holds,
// which is not the last bar when the window ends earlier).
const lastClose = bars.createPriceLine({ price: n > 0 ? close[n - 1] : 0, color: lastCloseColor(), lineWidth: 1,
                                         lineStyle: LWC.LineStyle.Dotted, lineVisible: n > 0, axisLabelVisible: n > 0,
                                         title: '' });
setWindow(n - windowBars);
timings.bars = performance.now();

// Bars of room kept right of the last bar.
const RIGHT_MARGIN = 6;
// Shows bars from..to (fractional, as the library's logical range), moving
// the window first when they are not well inside it.
let moving = false;
function showBars(wantedFrom, wantedTo) {
  const { from, to } = clampedRange(wantedFrom, wantedTo, n, RIGHT_MARGIN);
  // The library reports the ranges it passes through while its data and view
  // change; those are not the reader's and move nothing.
  // A new window's data (the momentum pane's among it) settles a frame
  // later, reporting ranges on the way: until then nothing moves the window,
  // and the wanted range is set again once it has settled.
  const wasMoving = moving;
  moving = true;
  const moved = windowNeedsMove(from, to, w0, w1, n);
  if (moved) setWindow(windowAround(from, to, n, windowBars).w0);
  chart.timeScale().setVisibleLogicalRange({ from: from - w0, to: to - w0 });
  moving = wasMoving;
  if (moved) {
    settling++;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (--settling === 0) {
        moving = true;
        chart.timeScale().setVisibleLogicalRange({ from: from - w0, to: to - w0 });
        moving = false;
      }
    }));
  }
}
let settling = 0;
chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
  if (!range || moving || settling > 0) return;
  const from = w0 + range.from, to = w0 + range.to;
  const kept = clampedRange(from, to, n, RIGHT_MARGIN);
  if ((kept.from !== from || kept.to !== to) || (n > windowBars && windowNeedsMove(kept.from, kept.to, w0, w1, n))) {
    showBars(kept.from, kept.to);
  }
  // Labels placed again when the zoom changed by more than a tenth.
  const spacing = barSpacingNow();
  if (Math.abs(spacing - labelledAt) > labelledAt * 0.1) setPointMarkers(spacing);
});

// The price scale keeps the widest it has been: the library narrows it for
// shorter labels only at its next full repaint (the first mouse move after a
// zoom), and the bars would slide sideways under the mouse then, the bar
// hovered one off the bar aimed at.
let scaleWidth = 0;
chart.timeScale().subscribeVisibleLogicalRangeChange(() => {
  const width = chart.priceScale('right').width();
  if (width > scaleWidth) {
    scaleWidth = width;
    chart.priceScale('right').applyOptions({ minimumWidth: width });
  }
});

const view = {
  bars() {
    const range = chart.timeScale().getVisibleLogicalRange();
    if (!range) return null;
    return { from: Math.max(w0, w0 + Math.floor(range.from) - 1), to: Math.min(w1 - 1, w0 + Math.ceil(range.to) + 1) };
  },
  // The x of a bar (whole bars only: the library maps fractional logical indices to 0).
  x: (bar) => chart.timeScale().logicalToCoordinate(bar - w0),
  y: (value) => bars.priceToCoordinate(value),
  barSpacing: () => chart.timeScale().options().barSpacing,
};

// The point the reader hovers or clicked: its zone drawn stronger, its two
// legs shaded with their strengths. -1: none.
let highlighted = -1;
let pinned = false;
const zoneOf = (level) => (k) => (k >= 0 && shown.points.level[k] === codeOf(shown.points, 'level', level) ? shown.points.zone[k] : -1);
const primitives = {
  majorZones: new RangePrimitive(view, bandsPainter(view, () => shown.majorZones, colors.majorZone, colors.majorZoneEdge,
                                                    look('majorZone-dash').replace(/"/g, '').split(' ').filter(Boolean).map(Number),
                                                    () => zoneOf('segment')(highlighted)),
                                 true, 'bottom'),
  segmentZones: new RangePrimitive(view, bandsPainter(view, () => shown.segmentZones, colors.zone, colors.zoneEdge, [],
                                                      () => zoneOf('stroke')(highlighted)), true, 'bottom'),
  legs: new RangePrimitive(view, legsPainter(view, () => {
    const p = shown.points, k = highlighted;
    return k < 0 ? [] : [
      { from: p.first_leg_start[k], to: p.first_leg_end[k], strength: p.first_strength[k], name: 'first leg' },
      { from: p.second_leg_start[k], to: p.second_leg_end[k], strength: p.second_strength[k], name: 'second leg' },
    ];
  }, colors.legs, colors.legsEdge), true, 'bottom'),
  fractals: new RangePrimitive(view, marksPainter(view, () => fractalMarks, colors.fractal, 'triangle'), false, 'top'),
  segmentCandidates: new RangePrimitive(view, marksPainter(view, () => d.segmentCandidates, colors.candidate, 'circle'), false, 'top'),
  withdrawnStrokeEnds: new RangePrimitive(view, marksPainter(view, () => shown.withdrawnStrokeEnds, colors.withdrawn, 'cross'), false, 'top'),
  gonePoints: new RangePrimitive(view, marksPainter(view, () => goneMarks || { count: 0, position: [] }, colors.gone, 'ring'), false, 'top'),
  veil: new RangePrimitive(view, veilPainter(view, () => replayBar, colors.veil), true, 'top'),
};
for (const p of Object.values(primitives)) bars.attachPrimitive(p);
timings.chains = performance.now();

// ---- layers ----------------------------------------------------------------

// A layer's count is of the records drawn now (the replay's, when replaying).
const chainCount = (c) => Math.max(0, c.count - 1);
const layers = [
  { name: 'bars', label: open ? 'candles' : 'high-low bars', count: () => n, series: [bars], swatch: colors.up },
  volume && { name: 'volume', label: 'volume', series: [volumeSeries], swatch: colors.volume },
  { name: 'momentum', label: 'momentum (MACD histogram)', series: [momentumSeries], swatch: colors.momentumUp },
  { name: 'strokes', label: 'strokes', count: () => chainCount(shown.strokes), series: strokeSeries, swatch: colors.stroke },
  { name: 'segments', label: 'segments', count: () => chainCount(shown.segments), series: segmentSeries, swatch: colors.segment },
  { name: 'majorSegments', label: 'major segments', count: () => chainCount(shown.majorSegments), series: majorSeries, swatch: colors.major },
  { name: 'segmentZones', label: 'segment zones', count: () => shown.segmentZones.count, primitive: primitives.segmentZones, swatch: colors.zoneEdge },
  { name: 'majorZones', label: 'major zones', count: () => shown.majorZones.count, primitive: primitives.majorZones, swatch: colors.majorZoneEdge },
  (d.points.count > 0 || (packedHistory && packedHistory.groups.points.count > 0)) &&
    { name: 'points', label: 'trading points', count: () => shown.points.count, swatch: colors.buy,
      apply: (visible) => { pointsVisible = visible; setPointMarkers(); } },
  packedHistory && packedHistory.groups.gonePoints.count > 0 &&
    { name: 'gonePoints', label: 'gone points', primitive: primitives.gonePoints, swatch: colors.gone,
      // All of them at "now", before the history is unpacked.
      count: () => (goneMarks ? goneMarks.count : packedHistory.groups.gonePoints.count),
      apply: (visible) => { if (visible) useHistory(); } },
  { name: 'fractals', label: 'fractals', count: () => fractalMarks.count, primitive: primitives.fractals, swatch: colors.fractal },
  { name: 'segmentCandidates', label: 'segment candidates', count: () => d.segmentCandidates.count, primitive: primitives.segmentCandidates, swatch: colors.candidate },
  { name: 'withdrawnStrokeEnds', label: 'withdrawn stroke ends', count: () => shown.withdrawnStrokeEnds.count, primitive: primitives.withdrawnStrokeEnds, swatch: colors.withdrawn },
].filter(Boolean);

function setLayer(name, visible) {
  const layer = layers.find((l) => l.name === name);
  if (!layer) throw new Error('no layer ' + name);
  layer.visible = visible;
  if (layer.series) for (const s of layer.series) s.applyOptions({ visible });
  if (layer.name === 'bars') lastClose.applyOptions({ axisLabelVisible: visible && n > 0, lineVisible: visible && n > 0 });
  if (layer.primitive) layer.primitive.setVisible(visible);
  if (layer.apply) layer.apply(visible);
  const box = document.getElementById('layer-' + name);
  if (box) box.checked = visible;
}

const nav = document.getElementById('layers');
for (const layer of layers) {
  layer.visible = layer.primitive ? layer.primitive.visible : true;
  const label = el('label', 'layer');
  const box = el('input');
  box.type = 'checkbox';
  box.id = 'layer-' + layer.name;
  box.checked = layer.visible;
  box.addEventListener('change', () => setLayer(layer.name, box.checked));
  const swatch = el('span', 'swatch');
  swatch.style.background = layer.swatch;
  const count = el('span', 'count');
  count.id = 'count-' + layer.name;
  label.append(box, swatch, el('span', null, layer.label), count);
  nav.append(label);
}
// The counts beside the layers' names, of the records drawn now.
function showCounts() {
  for (const layer of layers) {
    layer.shownCount = layer.count ? layer.count() : undefined;
    if (layer.count) document.getElementById('count-' + layer.name).textContent = ' (' + layer.shownCount + ')';
  }
}
showCounts();
const logLabel = el('label', 'layer scale');
const logBox = el('input');
logBox.type = 'checkbox';
logBox.id = 'log-scale';
logBox.addEventListener('change', () => {
  chart.priceScale('right').applyOptions({
    mode: logBox.checked ? LWC.PriceScaleMode.Logarithmic : LWC.PriceScaleMode.Normal });
});
logLabel.append(logBox, el('span', null, 'log price scale'));
if (d.logScale) {
  logBox.checked = true;
  chart.priceScale('right').applyOptions({ mode: LWC.PriceScaleMode.Logarithmic });
}
nav.append(logLabel);

// ---- header and state ------------------------------------------------------

document.getElementById('title').textContent = d.symbol;
const state = document.getElementById('state');
// The span of the bars and the state at the last bar (again after a served page's update).
function showHeader() {
document.getElementById('span').textContent =
  n === 0 ? 'no bars'
  : d.timeKind === 'index' && d.firstDate
    ? d.firstDate + ' to ' + d.lastDate + ' · ' + n + ' bars (dates not read as times: the axis counts bars)'
    : timeText(0) + ' to ' + timeText(n - 1) + ' · ' + n + ' bars';
document.getElementById('options').textContent = d.options.text + ' · timeframe: ' + d.options.timeframe;
if (n > 0) {
  const parts = [];
  const level = (name, l) => {
    if (!l.direction) return name + ' none yet';
    return name + ' ' + (l.direction === 'up' ? '▲ up' : '▼ down') + ' from ' + timeText(l.start_bar) +
      (l.status === 'provisional' ? ' (unfinished)' : '') +
      (l.last_end_bar !== null ? ', last confirmed end ' + timeText(l.last_end_bar) + ' (' + l.bars_since_end +
                                 (l.bars_since_end === 1 ? ' bar ago)' : ' bars ago)') : '');
  };
  parts.push(level('stroke', d.state.stroke));
  parts.push(level('segment', d.state.segment));
  parts.push(level('major segment', d.state.major_segment));
  const z = d.state.zone;
  parts.push(z ? 'zone of the current segment ' + priceText(z.band_bottom) + ' – ' + priceText(z.band_top) + ' (' +
                 timeText(z.start_bar) + ' to ' + timeText(z.end_bar) + '), close ' + d.state.close_vs_zone
               : 'no zone in the current segment yet');
  state.textContent = 'At the last bar (' + timeText(n - 1) + ', close ' + priceText(close[n - 1]) + '): ' +
    parts.join(' · ');
}
}
showHeader();

// ---- replay ------------------------------------------------------------------
//
// The chart as it stood after a past bar: the arrow keys step (with shift, ten
// bars), the slider drags; the records drawn are those of the history after
// that bar, the bars after it veiled; "now" (or End) goes back to all the bars.

const replayBox = document.getElementById('replay');
let setReplay = () => Promise.resolve();
// After a served page's update: the slider reaches the new last bar, and a
// replay from bar `from` on draws the records as they now stood.
let refreshReplay = () => {};
// The history unpacked (once), then the records drawn again with its gone points.
function useHistory() {
  if (!unpacking) {
    unpacking = unpackHistory(packedHistory, historyBars.high, historyBars.low).then((h) => {
      history = historyUnpacked(h);
      if (replayBar === null) {
        shown = drawnOf(nowRecords, goneBy(history, Infinity));
        setGoneMarks();
        primitives.gonePoints.update();
        showCounts();
      }
    });
    unpacking.catch((error) => {
      replayBox.replaceChildren(el('span', 'muted', 'No replay: the history could not be unpacked (' + error.message + ')'));
      console.error(error);
    });
  }
  return unpacking;
}
if (!packedHistory) {
  replayBox.append(el('span', 'muted', n > d.historyLimit && d.historyLimit > 0
    ? 'No replay: the page carries the history of at most ' + d.historyLimit + ' bars (qorb chart --replay-bars N for more)'
    : 'No replay: this page carries no history (qorb chart writes it for up to --replay-bars bars)'));
} else {
  const slider = el('input');
  slider.type = 'range';
  slider.id = 'replay-bar';
  slider.min = String(packedHistory.from);
  slider.max = String(n - 1);
  slider.value = String(n - 1);
  slider.setAttribute('aria-label', 'replay: the chart as it stood after bar');
  const text = el('span', 'replay-text');
  text.id = 'replay-text';
  const now = el('button', null, 'now');
  now.id = 'replay-now';
  now.type = 'button';
  replayBox.append(el('span', 'replay-label', 'replay'), slider, text, now);
  let wantedBar;  // the bar asked for while the history is unpacked (undefined: none)
  const describe = () => {
    text.textContent = wantedBar !== undefined ? 'unpacking the history…' : replayBar === null
      ? 'now: after the last bar (' + timeText(n - 1) + '); ← → step back through the bars'
      : 'as it stood after bar ' + replayBar + ' (' + timeText(replayBar) + ', close ' + priceText(close[replayBar]) + ')';
    now.disabled = replayBar === null;
    replayBox.classList.toggle('active', replayBar !== null);
  };
  // Shows the chart as it stood after bar `wanted` (null: now); the promise
  // settles when it is drawn (the first time, once the history is unpacked).
  setReplay = (wanted) => {
    const k = wanted === null || wanted >= n - 1 ? null : Math.max(packedHistory.from, Math.round(wanted));
    if (!history) {
      if (k === null && wantedBar === undefined) return Promise.resolve();
      wantedBar = k;
      slider.value = String(k === null ? n - 1 : k);
      describe();
      return useHistory().then(() => {
        const w = wantedBar;
        wantedBar = undefined;
        if (w !== undefined) showReplay(w);
        describe();
      });
    }
    showReplay(k);
    return Promise.resolve();
  };
  const showReplay = (k) => {
    if (k === replayBar) return;
    replayBar = k;
    shown = k === null ? drawnOf(nowRecords, goneBy(history, Infinity)) : drawnOf(recordsAfter(history, k), goneBy(history, k));
    setGoneMarks();
    slider.value = String(k === null ? n - 1 : k);
    pinned = false;
    highlight(-1);
    setChains();
    setPointMarkers();
    for (const p of Object.values(primitives)) p.update();
    showCounts();
    describe();
    // The bar replayed to stays in view.
    const r = hook.range();
    if (k !== null && (k < r.from || k > r.to)) {
      const span = r.to - r.from;
      showBars(k - span * 0.7, k + span * 0.3);
    }
    shownBar = -1;
    showBar(k === null ? n - 1 : k);
  };
  refreshReplay = (from) => {
    slider.max = String(n - 1);
    if (replayBar === null) slider.value = String(n - 1);
    else if (replayBar >= from) shown = drawnOf(recordsAfter(history, replayBar), goneBy(history, replayBar));
    describe();
  };
  slider.addEventListener('input', () => setReplay(Number(slider.value)));
  now.addEventListener('click', () => setReplay(null));
  document.addEventListener('keydown', (event) => {
    if (window.qorbChart !== hook) return;  // a served page drawn anew: its new drawing answers
    if (event.target === slider || event.target instanceof HTMLInputElement && event.target.type !== 'checkbox') return;
    const at = wantedBar !== undefined ? (wantedBar === null ? n - 1 : wantedBar) : replayBar === null ? n - 1 : replayBar;
    const step = event.shiftKey ? 10 : 1;
    if (event.key === 'ArrowLeft') setReplay(at - step);
    else if (event.key === 'ArrowRight') setReplay(at + step);
    else if (event.key === 'End' || event.key === 'Escape') setReplay(null);
    else return;
    event.preventDefault();
  });
  describe();
}

// ---- hover panel -----------------------------------------------------------

const panel = document.getElementById('panel');
let shownBar = -1;
function showBar(i) {
  if (i === shownBar || n === 0) return;
  shownBar = i;
  fillPanel(panel, d, shown, i, timeText);
}
// The first point at bar i, or -1.
function pointAt(i) {
  const points = shown.points;
  const k = lowerBound(points.bar, points.count, i);
  return k < points.count && points.bar[k] === i ? k : -1;
}
function highlight(k) {
  if (k === highlighted) return;
  highlighted = k;
  for (const p of [primitives.segmentZones, primitives.majorZones, primitives.legs]) p.update();
  panel.dataset.point = String(k);
}
// The panel and the highlight for the bar under the mouse.
function explainBar(i) {
  showBar(i);
  if (!pinned) highlight(pointAt(i));
}
chart.subscribeCrosshairMove((param) => {
  placePanel(panel, param.point, container.clientWidth);
  if (param.logical === undefined || param.logical === null) { showBar(n - 1); return; }
  explainBar(Math.min(n - 1, Math.max(0, w0 + Math.round(param.logical))));
});
// A click on a point keeps it highlighted; a click elsewhere lets go.
chart.subscribeClick((param) => {
  if (param.logical === undefined || param.logical === null) return;
  const k = pointAt(Math.min(n - 1, Math.max(0, w0 + Math.round(param.logical))));
  pinned = k >= 0;
  highlight(k);
});
showBar(n - 1);

// ---- view ------------------------------------------------------------------

// Small series whole; long ones from their most recent bars (zoom out for more).
const opening = d.initialBars > 0 ? Math.min(n, d.initialBars) : 1500;
if (n <= opening && !(d.initialBars > 0)) chart.timeScale().fitContent();
else showBars(n - opening, n - 1 + RIGHT_MARGIN);

// For tests and for the curious: the chart, its layers, and what was drawn.
const hook = {
  chart, layers, series: created, setLayer, ready: false, paintedAt: null, timings,
  // The layers' counts as the page shows them (of the replay's records when replaying).
  counts: () => Object.fromEntries(layers.filter((l) => l.count).map((l) => [l.name, l.count()])),
  // The replay: the bar it stands after (null: now), and the records drawn.
  replayBar: () => replayBar,
  setReplay: (k) => setReplay(k),
  shown: () => shown,
  seriesCount: () => created.length,
  visibleSeries: () => created.filter((s) => s.options().visible).length,
  drawn: () => Object.fromEntries(Object.entries(primitives).map(([k, p]) => [k, p.drawn])),
  // Trading points in the data, and the markers the library holds for them now.
  pointCount: () => shown.points.count,
  pointMarkers: () => (pointMarkers ? pointMarkers.markers().length : 0),
  pointLabels: () => (pointMarkers ? pointMarkers.markers().filter((m) => m.text).length : 0),
  // The point highlighted now (-1: none), and the legs drawn for it.
  highlighted: () => highlighted,
  // The zone drawn stronger in the last frame: its level and band, or null.
  strongZone() {
    for (const [level, key] of [['segment', 'segmentZones'], ['major', 'majorZones']]) {
      const k = primitives[key].paint.strong;
      if (k >= 0) return { level, index: k, bandTop: shown[key].band_top[k], bandBottom: shown[key].band_bottom[k] };
    }
    return null;
  },
  // Where bar i is on the page, with the y of its close.
  barPoint(i) {
    const box = container.getBoundingClientRect();
    return { x: box.left + view.x(i), y: box.top + view.y(close[i]) };
  },
  // The bars in view, from..to, as bar numbers from 0.
  range() {
    const r = chart.timeScale().getVisibleLogicalRange();
    return { from: w0 + r.from, to: w0 + r.to };
  },
  showRange: showBars,
  window: () => ({ from: w0, to: w1 }),
  // The price the scale's tag shows for the bars: the last close, whichever bars are held.
  lastCloseTag: () => (lastClose.options().axisLabelVisible ? lastClose.options().price : null),
};
window.qorbChart = hook;
requestAnimationFrame(() => requestAnimationFrame(() => {
  hook.ready = true;
  hook.paintedAt = performance.now();
  document.body.dataset.ready = 'true';
}));
