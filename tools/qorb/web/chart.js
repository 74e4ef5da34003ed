// The interactive chart of one price file. The page carries its data in the
// JSON element #qorb-data (written by tools/qorb/html_chart.cpp): per-bar and
// per-record columns as base64 of little-endian Int32 or Float32 values, times
// in seconds as runs of equal steps from the first, (step, count) pairs.
// Everything is drawn on the canvases of the charting library
// (lightweight-charts, the global LightweightCharts): the bars, volume and the stroke, segment and major
// segment chains as its series; zones and single marks by primitives that draw
// only what is in view, so a million bars cost no DOM elements and no work
// outside the window.
'use strict';
(function () {
  const LWC = window.LightweightCharts;
  const timings = { start: performance.now() };
  const data = JSON.parse(document.getElementById('qorb-data').textContent);
  const n = data.bars;

  const colors = {
    up: '#26a69a', down: '#ef5350', stroke: '#1e88e5', segment: '#f57c00', major: '#6a1b9a',
    zone: 'rgba(255, 179, 0, 0.22)', zoneEdge: 'rgba(255, 160, 0, 0.75)',
    majorZone: 'rgba(126, 87, 194, 0.12)', majorZoneEdge: 'rgba(126, 87, 194, 0.7)',
    fractal: '#546e7a', candidate: '#f57c00', withdrawn: '#c62828',
    buy: '#2e7d32', sell: '#c62828', buyProvisional: 'rgba(46, 125, 50, 0.4)', sellProvisional: 'rgba(198, 40, 40, 0.4)',
  };

  function decode(text, Type) {
    if (text === null || text === undefined) return null;
    if (Uint8Array.fromBase64) return new Type(Uint8Array.fromBase64(text).buffer);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new Type(bytes.buffer);
  }

  // The bars' times in seconds. Without dates the bars are counted: bar i at
  // second i, labelled by its number.
  const times = new Float64Array(n);
  if (data.time) {
    const runs = decode(data.time.runs, Int32Array);
    let t = data.time.start, i = 0;
    times[i++] = t;
    for (let r = 0; r < runs.length; r += 2) {
      for (let k = 0; k < runs[r + 1]; k++) { t += runs[r]; times[i++] = t; }
    }
  } else {
    for (let i = 0; i < n; i++) times[i] = i;
  }
  timings.parsed = performance.now();
  const open = decode(data.open, Float32Array);
  const high = decode(data.high, Float32Array);
  const low = decode(data.low, Float32Array);
  const close = decode(data.close, Float32Array);
  const volume = decode(data.volume, Float64Array);

  function chain(record) {
    return { count: record.count, position: decode(record.position, Int32Array),
             price: decode(record.price, Float32Array), provisionalLast: record.provisionalLast };
  }
  function marks(record) {
    return { count: record.count, position: decode(record.position, Int32Array),
             kind: decode(record.kind, Int32Array), price: decode(record.price, Float32Array) };
  }
  function zones(record) {
    const z = { count: record.count };
    for (const key of ['start', 'end', 'legCount', 'kind', 'number']) z[key] = decode(record[key], Int32Array);
    for (const key of ['bandTop', 'bandBottom', 'bandMid', 'rangeHigh', 'rangeLow']) z[key] = decode(record[key], Float32Array);
    return z;
  }
  const strokes = chain(data.strokes);
  const segments = chain(data.segments);
  const majors = chain(data.majorSegments);
  const segmentZones = zones(data.segmentZones);
  const majorZones = zones(data.majorZones);
  const fractals = marks(data.fractals);
  const candidates = marks(data.segmentCandidates);
  const withdrawn = marks(data.withdrawnStrokeEnds);
  // Trading points by bar: kind 0..5 is B1, B2, B3, S1, S2, S3; level 0 stroke, 1 segment.
  const pointNames = ['B1', 'B2', 'B3', 'S1', 'S2', 'S3'];
  const points = data.points
    ? { count: data.points.count, bar: decode(data.points.bar, Int32Array), kind: decode(data.points.kind, Int32Array),
        level: decode(data.points.level, Int32Array), provisional: decode(data.points.provisional, Int32Array),
        price: decode(data.points.price, Float32Array) }
    : { count: 0 };

  // ---- text ----------------------------------------------------------------

  // The shortest decimal text that reads back as the same single-precision
  // value, as the tool writes its tables.
  function price(value) {
    if (!Number.isFinite(value)) return String(value);
    for (let digits = 1; digits < 10; digits++) {
      const text = value.toPrecision(digits);
      if (Math.fround(Number(text)) === value) return String(Number(text));
    }
    return String(value);
  }
  function two(v) { return v < 10 ? '0' + v : String(v); }
  function timeText(i) {
    if (data.timeKind === 'index') return 'bar ' + i;
    const d = new Date(times[i] * 1000);
    const date = d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
    if (data.timeKind === 'date') return date;
    const seconds = d.getUTCSeconds();
    return date + ' ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + (seconds ? ':' + two(seconds) : '');
  }
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Decimals the prices need, so that the scale shows them as written.
  let precision = 2;
  for (let i = Math.max(0, n - 2000); i < n; i++) {
    const text = price(close[i]);
    const dot = text.indexOf('.');
    if (dot >= 0 && text.indexOf('e') < 0) precision = Math.max(precision, Math.min(8, text.length - dot - 1));
  }

  // ---- the chart -------------------------------------------------------------

  const container = document.getElementById('chart');
  const chart = LWC.createChart(container, {
    autoSize: true,
    layout: { background: { type: 'solid', color: '#ffffff' }, textColor: '#37474f',
              fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'DejaVu Sans', Helvetica, Arial, sans-serif" },
    grid: { vertLines: { color: '#f0f2f4' }, horzLines: { color: '#f0f2f4' } },
    crosshair: { mode: LWC.CrosshairMode.Normal },
    rightPriceScale: { borderColor: '#cfd8dc' },
    timeScale: {
      borderColor: '#cfd8dc',
      timeVisible: data.timeKind === 'datetime',
      secondsVisible: false,
      minBarSpacing: 0.05,
      tickMarkFormatter: data.timeKind === 'index' ? (time) => 'bar ' + time : undefined,
    },
    localization: { priceFormatter: (p) => p.toFixed(precision), timeFormatter: (time) => {
      const i = barAt(time);
      return i >= 0 ? timeText(i) : String(time);
    } },
  });

  // The bar at a time, by binary search (times strictly increase).
  function barAt(time) {
    let lo = 0, hi = n - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (times[mid] < time) lo = mid + 1; else if (times[mid] > time) hi = mid - 1; else return mid;
    }
    return -1;
  }
  // The first record position >= from, in a sorted Int32Array.
  function lowerBound(positions, count, from) {
    let lo = 0, hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (positions[mid] < from) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  const created = [];  // every series the page made, for the test hook
  function addSeries(type, options) {
    const series = chart.addSeries(type, options);
    created.push(series);
    return series;
  }
  const priceFormat = { type: 'price', precision: precision, minMove: Math.pow(10, -precision) };

  // The library keeps an object per bar it holds and does work per bar on
  // every change, so a long series is handed to it a window at a time: at most
  // `windowBars` bars around the view, moved when the view comes within a
  // screen of the window's edge. Logical index L of the library is bar w0 + L.
  const windowBars = 100000;
  let w0 = 0, w1 = n;

  const bars = open
    ? addSeries(LWC.CandlestickSeries, { upColor: colors.up, downColor: colors.down, borderVisible: false,
                                         wickUpColor: colors.up, wickDownColor: colors.down, priceFormat })
    // No opens: high-low bars with a close tick, coloured against the previous close.
    : addSeries(LWC.BarSeries, { openVisible: false, thinBars: true, upColor: colors.up, downColor: colors.down,
                                 priceFormat });
  let volumeSeries = null;
  if (volume) {
    volumeSeries = addSeries(LWC.HistogramSeries, { priceScaleId: 'volume', priceFormat: { type: 'volume' },
                                                    lastValueVisible: false, priceLineVisible: false });
    chart.priceScale('volume').applyOptions({ scaleMargins: { top: 0.82, bottom: 0 } });
  }
  // A chain of ends as two line series: the finished part solid, the
  // unfinished last one (to its provisional end) dashed.
  function chainSeries(color, width) {
    const line = { color, lineWidth: width, priceLineVisible: false, lastValueVisible: false,
                   crosshairMarkerVisible: false, pointMarkersVisible: false, priceFormat };
    return [addSeries(LWC.LineSeries, line),
            addSeries(LWC.LineSeries, Object.assign({}, line, { lineStyle: LWC.LineStyle.Dashed }))];
  }
  const strokeSeries = chainSeries(colors.stroke, 1);
  const segmentSeries = chainSeries(colors.segment, 2);
  const majorSeries = chainSeries('rgba(106, 27, 154, 0.55)', 4);

  // The points of ends a..b of a chain that fall in bars lo..hi, with the
  // pieces that cross an edge of the window cut there.
  function chainPoints(c, a, b, lo, hi) {
    const points = [];
    const at = (k, bar) => {
      const x0 = c.position[k], x1 = c.position[k + 1];
      return { time: times[bar], value: c.price[k] + (c.price[k + 1] - c.price[k]) * (bar - x0) / (x1 - x0) };
    };
    for (let k = a; k <= b; k++) {
      const p = c.position[k];
      if (p < lo) {
        if (k < b && c.position[k + 1] > lo) points.push(at(k, lo));
      } else if (p > hi) {
        if (k > a && c.position[k - 1] < hi) points.push(at(k - 1, hi));
        break;
      } else {
        points.push({ time: times[p], value: c.price[k] });
      }
    }
    return points;
  }
  function setChain(series, c, lo, hi) {
    const finished = c.provisionalLast ? c.count - 1 : c.count;
    series[0].setData(finished > 0 ? chainPoints(c, 0, finished - 1, lo, hi) : []);
    series[1].setData(c.provisionalLast && c.count >= 2 ? chainPoints(c, c.count - 2, c.count - 1, lo, hi) : []);
  }

  // The trading points as the library's markers on the bar series, those in
  // the window: buy points under the bar pointing up, sell points over it
  // pointing down. The library has no hollow marker, so a provisional point
  // (on a provisional end, which may still move) is drawn pale, its label
  // ending in "?"; segment-level points are drawn larger than stroke-level ones.
  let pointMarkers = null;
  let pointsVisible = true;
  function setPointMarkers() {
    if (points.count === 0) return;
    const items = [];
    if (pointsVisible) {
      for (let k = lowerBound(points.bar, points.count, w0); k < points.count && points.bar[k] < w1; k++) {
        const buy = points.kind[k] < 3, provisional = points.provisional[k] === 1;
        items.push({
          time: times[points.bar[k]], position: buy ? 'belowBar' : 'aboveBar', shape: buy ? 'arrowUp' : 'arrowDown',
          color: buy ? (provisional ? colors.buyProvisional : colors.buy) : (provisional ? colors.sellProvisional : colors.sell),
          text: pointNames[points.kind[k]] + (provisional ? '?' : ''), size: points.level[k] === 1 ? 2 : 1,
        });
      }
    }
    if (!pointMarkers) pointMarkers = LWC.createSeriesMarkers(bars, items);
    else pointMarkers.setMarkers(items);
  }

  function setWindow(from) {
    w0 = Math.max(0, Math.min(from, n - windowBars));
    w1 = Math.min(n, w0 + windowBars);
    const count = w1 - w0;
    const items = new Array(count);
    for (let i = w0; i < w1; i++) {
      items[i - w0] = open
        ? { time: times[i], open: open[i], high: high[i], low: low[i], close: close[i] }
        : { time: times[i], open: close[i], high: high[i], low: low[i], close: close[i],
            color: i === 0 || close[i] >= close[i - 1] ? colors.up : colors.down };
    }
    bars.setData(items);
    if (volumeSeries) {
      const items = new Array(count);
      for (let i = w0; i < w1; i++) {
        const up = open ? close[i] >= open[i] : i === 0 || close[i] >= close[i - 1];
        // A row without volume is a gap.
        items[i - w0] = Number.isNaN(volume[i]) ? { time: times[i] }
          : { time: times[i], value: volume[i], color: up ? 'rgba(38,166,154,0.35)' : 'rgba(239,83,80,0.35)' };
      }
      volumeSeries.setData(items);
    }
    setChain(strokeSeries, strokes, w0, w1 - 1);
    setChain(segmentSeries, segments, w0, w1 - 1);
    setChain(majorSeries, majors, w0, w1 - 1);
    setPointMarkers();
  }
  setWindow(n - windowBars);
  timings.bars = performance.now();

  // Shows bars from..to (fractional, as the library's logical range), moving
  // the window first when they are not well inside it.
  let moving = false;
  function showBars(from, to) {
    const span = to - from;
    if ((from - span < w0 && w0 > 0) || (to + span > w1 && w1 < n)) {
      moving = true;
      setWindow(Math.round((from + to) / 2 - windowBars / 2));
      moving = false;
    }
    chart.timeScale().setVisibleLogicalRange({ from: from - w0, to: to - w0 });
  }
  chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
    if (!range || moving || n <= windowBars) return;
    const from = w0 + range.from, to = w0 + range.to, span = to - from;
    if ((from - span < w0 && w0 > 0) || (to + span > w1 && w1 < n)) showBars(from, to);
  });

  // A primitive on the bar series that draws only what lies in the visible
  // logical range; `paint` gets the canvas and the range in bars.
  class RangePrimitive {
    constructor(paint, visible, zOrder) {
      this.paint = paint;
      this.visible = visible;
      this.drawn = 0;  // items drawn in the last frame, for the test hook
      const self = this;
      const renderer = { draw(target) { self.draw(target); } };
      this.views = [{ zOrder: () => zOrder, renderer: () => renderer }];
    }
    attached(param) { this.requestUpdate = param.requestUpdate; }
    detached() { this.requestUpdate = null; }
    updateAllViews() {}
    paneViews() { return this.views; }
    setVisible(visible) {
      this.visible = visible;
      if (this.requestUpdate) this.requestUpdate();
    }
    draw(target) {
      this.drawn = 0;
      if (!this.visible) return;
      const range = chart.timeScale().getVisibleLogicalRange();
      if (!range) return;
      const from = Math.max(w0, w0 + Math.floor(range.from) - 1), to = Math.min(w1 - 1, w0 + Math.ceil(range.to) + 1);
      target.useBitmapCoordinateSpace((scope) => { this.drawn = this.paint(scope, from, to); });
    }
  }

  // The x of a bar (whole bars only: the library maps fractional logical indices to 0).
  function x(bar) { return chart.timeScale().logicalToCoordinate(bar - w0); }
  function y(value) { return bars.priceToCoordinate(value); }

  function bandsPainter(z, fill, edge, dash) {
    return (scope, from, to) => {
      const ctx = scope.context, hr = scope.horizontalPixelRatio, vr = scope.verticalPixelRatio;
      let drawn = 0;
      ctx.fillStyle = fill;
      ctx.strokeStyle = edge;
      ctx.lineWidth = Math.max(1, Math.round(hr));
      ctx.setLineDash(dash.map((d) => d * hr));
      for (let k = 0; k < z.count; k++) {
        if (z.end[k] < from || z.start[k] > to) continue;
        const left0 = x(z.start[k]), right0 = x(z.end[k]);
        if (left0 === null || right0 === null) continue;
        const half = chart.timeScale().options().barSpacing / 2;
        const x0 = left0 - half, x1 = right0 + half;
        const y0 = y(Math.max(z.bandTop[k], z.bandBottom[k])), y1 = y(Math.min(z.bandTop[k], z.bandBottom[k]));
        if (y0 === null || y1 === null) continue;
        const left = Math.round(x0 * hr), top = Math.round(y0 * vr);
        const width = Math.max(1, Math.round(x1 * hr) - left), height = Math.max(1, Math.round(y1 * vr) - top);
        ctx.fillRect(left, top, width, height);
        ctx.strokeRect(left + 0.5, top + 0.5, width, height);
        drawn++;
      }
      ctx.setLineDash([]);
      return drawn;
    };
  }

  // Marks at bars: tops above the price, bottoms below it.
  function marksPainter(m, color, shape) {
    return (scope, from, to) => {
      const ctx = scope.context, hr = scope.horizontalPixelRatio, vr = scope.verticalPixelRatio;
      const first = lowerBound(m.position, m.count, from);
      const last = lowerBound(m.position, m.count, to + 1);
      const size = Math.max(2, Math.min(5, chart.timeScale().options().barSpacing * 0.45)) * hr;
      ctx.fillStyle = color;
      ctx.strokeStyle = color;
      ctx.lineWidth = Math.max(1, 1.5 * hr);
      ctx.beginPath();
      let drawn = 0;
      for (let k = first; k < last; k++) {
        const px = x(m.position[k]), py = y(m.price[k]);
        if (px === null || py === null) continue;
        const cx = px * hr, top = m.kind[k] > 0;
        const cy = py * vr + (top ? -1 : 1) * (size + 3 * vr);
        if (shape === 'triangle') {
          // Pointing at the bar: down over a top, up under a bottom.
          const tip = top ? cy + size : cy - size, base = top ? cy - size * 0.6 : cy + size * 0.6;
          ctx.moveTo(cx, tip); ctx.lineTo(cx - size, base); ctx.lineTo(cx + size, base); ctx.closePath();
        } else if (shape === 'circle') {
          ctx.moveTo(cx + size, py * vr); ctx.arc(cx, py * vr, size, 0, 2 * Math.PI);
        } else {
          ctx.moveTo(cx - size, cy - size); ctx.lineTo(cx + size, cy + size);
          ctx.moveTo(cx + size, cy - size); ctx.lineTo(cx - size, cy + size);
        }
        drawn++;
      }
      if (shape === 'triangle') ctx.fill(); else ctx.stroke();
      return drawn;
    };
  }

  const primitives = {
    majorZones: new RangePrimitive(bandsPainter(majorZones, colors.majorZone, colors.majorZoneEdge, [5, 3]), true, 'bottom'),
    segmentZones: new RangePrimitive(bandsPainter(segmentZones, colors.zone, colors.zoneEdge, []), true, 'bottom'),
    fractals: new RangePrimitive(marksPainter(fractals, colors.fractal, 'triangle'), false, 'top'),
    segmentCandidates: new RangePrimitive(marksPainter(candidates, colors.candidate, 'circle'), false, 'top'),
    withdrawnStrokeEnds: new RangePrimitive(marksPainter(withdrawn, colors.withdrawn, 'cross'), false, 'top'),
  };
  for (const p of Object.values(primitives)) bars.attachPrimitive(p);

  timings.chains = performance.now();
  // ---- layers ----------------------------------------------------------------

  const chainCount = (c) => Math.max(0, c.count - 1);
  const layers = [
    { name: 'bars', label: open ? 'candles' : 'high-low bars', count: n, series: [bars], swatch: colors.up },
    volume && { name: 'volume', label: 'volume', series: [volumeSeries], swatch: '#90a4ae' },
    { name: 'strokes', label: 'strokes', count: chainCount(strokes), series: strokeSeries, swatch: colors.stroke },
    { name: 'segments', label: 'segments', count: chainCount(segments), series: segmentSeries, swatch: colors.segment },
    { name: 'majorSegments', label: 'major segments', count: chainCount(majors), series: majorSeries, swatch: colors.major },
    { name: 'segmentZones', label: 'segment zones', count: segmentZones.count, primitive: primitives.segmentZones, swatch: colors.zoneEdge },
    { name: 'majorZones', label: 'major zones', count: majorZones.count, primitive: primitives.majorZones, swatch: colors.majorZoneEdge },
    points.count > 0 && { name: 'points', label: 'trading points', count: points.count, swatch: colors.buy,
                          apply: (visible) => { pointsVisible = visible; setPointMarkers(); } },
    { name: 'fractals', label: 'fractals', count: fractals.count, primitive: primitives.fractals, swatch: colors.fractal },
    { name: 'segmentCandidates', label: 'segment candidates', count: candidates.count, primitive: primitives.segmentCandidates, swatch: colors.candidate },
    { name: 'withdrawnStrokeEnds', label: 'withdrawn stroke ends', count: withdrawn.count, primitive: primitives.withdrawnStrokeEnds, swatch: colors.withdrawn },
  ].filter(Boolean);

  function setLayer(name, visible) {
    const layer = layers.find((l) => l.name === name);
    if (!layer) throw new Error('no layer ' + name);
    layer.visible = visible;
    if (layer.series) for (const s of layer.series) s.applyOptions({ visible });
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
    label.append(box, swatch, el('span', null, layer.label + (layer.count !== undefined ? ' (' + layer.count + ')' : '')));
    nav.append(label);
  }
  const logLabel = el('label', 'layer scale');
  const logBox = el('input');
  logBox.type = 'checkbox';
  logBox.id = 'log-scale';
  logBox.addEventListener('change', () => {
    chart.priceScale('right').applyOptions({
      mode: logBox.checked ? LWC.PriceScaleMode.Logarithmic : LWC.PriceScaleMode.Normal });
  });
  logLabel.append(logBox, el('span', null, 'log price scale'));
  if (data.logScale) {
    logBox.checked = true;
    chart.priceScale('right').applyOptions({ mode: LWC.PriceScaleMode.Logarithmic });
  }
  nav.append(logLabel);

  // ---- header and state ------------------------------------------------------

  document.getElementById('title').textContent = data.symbol;
  document.getElementById('span').textContent =
    n === 0 ? 'no bars'
    : data.timeKind === 'index' && data.firstDate
      ? data.firstDate + ' to ' + data.lastDate + ' · ' + n + ' bars (dates not read as times: the axis counts bars)'
      : timeText(0) + ' to ' + timeText(n - 1) + ' · ' + n + ' bars';
  document.getElementById('options').textContent = data.options.text + ' · timeframe: ' + data.options.timeframe;
  const state = document.getElementById('state');
  if (n > 0) {
    const parts = [];
    const level = (name, l) => {
      if (!l.direction) return name + ' none yet';
      return name + ' ' + (l.direction === 'up' ? '▲ up' : '▼ down') + ' from ' + timeText(l.start) +
        (l.status === 'provisional' ? ' (unfinished)' : '') +
        (l.lastEnd !== null ? ', last confirmed end ' + timeText(l.lastEnd) + ' (' + l.barsSinceEnd + (l.barsSinceEnd === 1 ? ' bar ago)' : ' bars ago)') : '');
    };
    parts.push(level('stroke', data.state.stroke));
    parts.push(level('segment', data.state.segment));
    parts.push(level('major segment', data.state.majorSegment));
    const z = data.state.zone;
    parts.push(z ? 'zone of the current segment ' + price(z.bandBottom) + ' – ' + price(z.bandTop) + ' (' +
                   timeText(z.start) + ' to ' + timeText(z.end) + '), close ' + data.state.closeVsZone
                 : 'no zone in the current segment yet');
    state.textContent = 'At the last bar (' + timeText(n - 1) + ', close ' + price(close[n - 1]) + '): ' +
      parts.join(' · ');
  }

  // ---- hover panel -----------------------------------------------------------

  // The chain piece a bar lies on: the one that ends at or after it (a bar at
  // an end belongs to the piece it ends), the first one for the first end.
  function pieceAt(c, i) {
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
    return (up ? '▲ up ' : '▼ down ') + price(c.price[k]) + ' → ' + price(c.price[k + 1]) + ', ' +
      timeText(c.position[k]) + ' to ' + timeText(c.position[k + 1]) + (unfinished ? ' (unfinished)' : '');
  }
  // The zone over a bar (the one starting last when several are), with where
  // the close stands against its band.
  function zoneAt(z, i) {
    let found = -1;
    for (let k = 0; k < z.count; k++) if (z.start[k] <= i && i <= z.end[k] && (found < 0 || z.start[k] >= z.start[found])) found = k;
    if (found < 0) return 'none';
    const top = z.bandTop[found], bottom = z.bandBottom[found];
    const place = close[i] > top ? 'above' : close[i] < bottom ? 'below' : 'inside';
    return 'band ' + price(bottom) + ' – ' + price(top) + ', range ' + price(z.rangeLow[found]) + ' – ' +
      price(z.rangeHigh[found]) + ', ' + z.legCount[found] + ' legs, ' + timeText(z.start[found]) + ' to ' +
      timeText(z.end[found]) + '; close ' + place;
  }

  const panel = document.getElementById('panel');
  let shownBar = -1;
  function showBar(i) {
    if (i === shownBar || n === 0) return;
    shownBar = i;
    panel.replaceChildren();
    panel.dataset.bar = String(i);
    panel.append(el('div', 'when', timeText(i)), el('div', 'muted', 'bar ' + (i + 1) + ' of ' + n));
    const prices = el('dl', 'prices');
    const row = (list, name, value, key) => {
      const term = el('dt', null, name), detail = el('dd', null, value);
      if (key) detail.dataset.field = key;
      list.append(term, detail);
    };
    if (open) row(prices, 'open', price(open[i]), 'open');
    row(prices, 'high', price(high[i]), 'high');
    row(prices, 'low', price(low[i]), 'low');
    row(prices, 'close', price(close[i]), 'close');
    if (volume) row(prices, 'volume', Number.isNaN(volume[i]) ? '–' : String(volume[i]), 'volume');
    const analysis = el('dl', 'analysis');
    row(analysis, 'stroke', pieceAt(strokes, i), 'stroke');
    row(analysis, 'segment', pieceAt(segments, i), 'segment');
    row(analysis, 'major segment', pieceAt(majors, i), 'majorSegment');
    row(analysis, 'segment zone', zoneAt(segmentZones, i), 'segmentZone');
    row(analysis, 'major zone', zoneAt(majorZones, i), 'majorZone');
    if (points.count > 0) {
      const here = [];
      for (let k = lowerBound(points.bar, points.count, i); k < points.count && points.bar[k] === i; k++) {
        here.push(pointNames[points.kind[k]] + ' (' + (points.level[k] === 1 ? 'segment' : 'stroke') +
                  (points.provisional[k] === 1 ? ', provisional' : '') + ') at ' + price(points.price[k]));
      }
      if (here.length > 0) row(analysis, 'trading point', here.join('; '), 'points');
    }
    panel.append(prices, analysis);
  }
  chart.subscribeCrosshairMove((param) => {
    // The panel keeps to the side away from the mouse.
    if (param.point) panel.classList.toggle('right', param.point.x < container.clientWidth / 2);
    if (param.logical === undefined || param.logical === null) { showBar(n - 1); return; }
    showBar(Math.min(n - 1, Math.max(0, w0 + Math.round(param.logical))));
  });
  showBar(n - 1);

  // ---- view ------------------------------------------------------------------

  // Small series whole; long ones from their most recent bars (zoom out for more).
  const shown = data.initialBars > 0 ? Math.min(n, data.initialBars) : 1500;
  if (n <= shown && !(data.initialBars > 0)) chart.timeScale().fitContent();
  else showBars(n - shown, n + 5);

  // For tests and for the curious: the chart, its layers, and what was drawn.
  const hook = {
    chart, layers, series: created, setLayer, ready: false, paintedAt: null, timings,
    seriesCount: () => created.length,
    visibleSeries: () => created.filter((s) => s.options().visible).length,
    drawn: () => Object.fromEntries(Object.entries(primitives).map(([k, p]) => [k, p.drawn])),
    // Trading points in the data, and the markers the library holds for them now.
    pointCount: points.count,
    pointMarkers: () => (pointMarkers ? pointMarkers.markers().length : 0),
    // Where bar i is on the page, with the y of its close.
    barPoint(i) {
      const box = container.getBoundingClientRect();
      return { x: box.left + x(i), y: box.top + y(close[i]) };
    },
    // The bars in view, from..to, as bar numbers from 0.
    range() {
      const r = chart.timeScale().getVisibleLogicalRange();
      return { from: w0 + r.from, to: w0 + r.to };
    },
    showRange: showBars,
    window: () => ({ from: w0, to: w1 }),
  };
  window.qorbChart = hook;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    hook.ready = true;
    hook.paintedAt = performance.now();
    document.body.dataset.ready = 'true';
  }));
})();
