// The interactive chart as a user meets it: pages written by the built qorb
// tool, opened in headless Chromium (Debian's chromium, driven by
// playwright-core; no browser is downloaded), then hovered, zoomed, panned and
// switched layer by layer. Pages: the sample, a generated series of 1,000,000
// one-minute bars, and a scan index with its charts. Every page must load
// without a console error and without a single network request.
//
// node chart_browser_test.cjs --qorb BIN --modules NODE_MODULES --chromium BIN --source DIR --out DIR
// Writes screenshots and figures.txt (page size and time to first paint of
// the 1,000,000-bar page) into --out.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['qorb', 'modules', 'chromium', 'source', 'out']) {
  if (!args[key]) throw new Error('missing --' + key);
}
if (!fs.existsSync(args.chromium)) {
  throw new Error(args.chromium + ' not found: install Debian\'s chromium (scripts/deps.sh WEB_PACKAGES)');
}
const { chromium } = require(path.join(args.modules, 'playwright-core'));

const out = args.out;
fs.mkdirSync(out, { recursive: true });
const sample = path.join(args.source, 'data', 'aapl-daily-2015-2017.csv');
const qorb = (...argv) => execFileSync(args.qorb, argv, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const f32 = (text) => Math.fround(Number(text));

// ---- the pages ---------------------------------------------------------------

const { writeMillionBars } = require('./million_bars.cjs');

function readCsv(file) {
  return readCsvText(fs.readFileSync(file, 'utf8'));
}
// Lines starting with '#' are notes, not rows.
function readCsvText(text) {
  const [header, ...rows] = text.trim().split('\n').filter((line) => !line.startsWith('#'));
  const names = header.split(',');
  return rows.map((row) => Object.fromEntries(row.split(',').map((v, k) => [names[k], v])));
}

// ---- the browser ---------------------------------------------------------------

async function withPage(context, url, body) {
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.type() + ': ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('request', (r) => requests.push(r.url()));
  const started = Date.now();
  await page.goto(url, { waitUntil: 'load', timeout: 180000 });
  try {
    await body(page, started);
  } finally {
    await page.close();
  }
  assert.deepEqual(problems, [], url + ': console errors');
  // The page itself (and, when the body followed a link, that page) is all that
  // may be fetched, and only from the disk.
  for (const r of requests) assert.ok(r.startsWith('file://'), url + ': network request to ' + r);
  return requests;
}

async function chartReady(page) {
  await page.waitForFunction(() => window.qorbChart && window.qorbChart.ready, null, { timeout: 180000 });
}

async function chartShot(page) {
  return page.locator('main').screenshot();
}

// Hovers bar i and returns the panel's fields.
async function hover(page, i) {
  const point = await page.evaluate((bar) => window.qorbChart.barPoint(bar), i);
  await page.mouse.move(point.x, point.y);
  await page.waitForFunction((bar) => document.getElementById('panel').dataset.bar === String(bar), i, { timeout: 5000 });
  return page.evaluate(() => {
    const fields = {};
    for (const dd of document.querySelectorAll('#panel dd[data-field]')) fields[dd.dataset.field] = dd.textContent;
    fields.when = document.querySelector('#panel .when').textContent;
    return fields;
  });
}

async function checkSample(context) {
  const file = path.join(out, 'sample.html');
  qorb('chart', sample, '-o', file);
  const rows = readCsv(sample);
  const analysis = readCsv(path.join(out, 'sample-analysis.csv'));
  const ends = (column, codes) => analysis.filter((r) => codes.includes(Number(r[column]))).length;
  await withPage(context, 'file://' + file, async (page) => {
    await chartReady(page);
    const layers = await page.evaluate(() => Object.fromEntries(
      window.qorbChart.layers.map((l) => [l.name, { count: l.count ? l.count() : undefined, visible: l.visible }])));
    // Candles, volume, momentum, and a solid and a dashed line for each of the three chains.
    assert.equal(await page.evaluate(() => window.qorbChart.seriesCount()), 9);
    assert.deepEqual(Object.keys(layers), ['bars', 'volume', 'momentum', 'strokes', 'segments', 'majorSegments', 'segmentZones', 'majorZones',
                                           'points', 'gonePoints', 'fractals', 'segmentCandidates', 'withdrawnStrokeEnds']);
    // The layers hold what `qorb analyze` marks on the bars.
    assert.equal(layers.bars.count, rows.length);
    assert.equal(layers.strokes.count, ends('stroke_mark', [1, -1, 10, -10]) - 1);
    assert.equal(layers.segments.count, ends('segment_mark', [1, -1, 100, -100]) - 1);
    assert.equal(layers.fractals.count, ends('fractal_mark', [1, -1]));
    assert.equal(layers.segmentCandidates.count, ends('segment_candidate', [1, -1]));
    assert.equal(layers.withdrawnStrokeEnds.count, ends('stroke_mark', [2, -2]));
    assert.ok(layers.segmentZones.count > 0);
    // The stroke-level trading points of the whole file (`qorb points --hindsight`), one marker each, shown by default.
    const pointRows = readCsvText(qorb('points', '--hindsight', sample));
    const pointCount = pointRows.length;
    assert.ok(pointCount > 0);
    assert.equal(layers.points.count, pointCount);
    assert.equal(layers.points.visible, true);
    assert.equal(await page.evaluate(() => window.qorbChart.pointMarkers()), pointCount);
    assert.equal(layers.fractals.visible, false, 'marks that explain the structure are off by default');
    assert.equal(layers.gonePoints.visible, false, 'gone points are off by default');
    const drawn = await page.evaluate(() => window.qorbChart.drawn());
    assert.ok(drawn.segmentZones > 0, 'segment zones drawn');
    assert.equal(drawn.fractals, 0);
    await page.screenshot({ path: path.join(out, 'sample.png') });

    // Hover: the bar's time and prices, and the stroke it lies on.
    const i = rows.findIndex((r) => r.date === '2016-05-12');
    const fields = await hover(page, i);
    assert.equal(fields.when, '2016-05-12');
    for (const key of ['open', 'high', 'low', 'close']) assert.equal(f32(fields[key]), f32(rows[i][key]), key);
    assert.equal(Number(fields.volume), Number(rows[i].volume), 'volume, exact beyond single precision');
    assert.match(fields.stroke, /2016-05-12/);
    assert.match(fields.segment, /^▼ down .*2016-05-12/);
    // The panel names the trading point of its bar.
    const pointBar = rows.findIndex((r) => r.date === pointRows[0].date);
    assert.match((await hover(page, pointBar)).points, new RegExp('^' + pointRows[0].kind + ' \\(stroke'));
    const last = await hover(page, rows.length - 1);
    assert.equal(f32(last.close), f32(rows[rows.length - 1].close));
    await page.screenshot({ path: path.join(out, 'sample-hover.png') });

    // Switching layers changes what is drawn.
    const before = await chartShot(page);
    await page.click('#layer-fractals');
    await page.waitForFunction(() => window.qorbChart.drawn().fractals > 0);
    const withFractals = await chartShot(page);
    assert.notDeepEqual(withFractals, before, 'fractals drawn');
    const visible = await page.evaluate(() => window.qorbChart.visibleSeries());
    await page.click('#layer-strokes');
    assert.equal(await page.evaluate(() => window.qorbChart.visibleSeries()), visible - 2);
    await page.waitForTimeout(100);
    assert.notDeepEqual(await chartShot(page), withFractals, 'strokes hidden');
    await page.click('#layer-segmentZones');
    await page.waitForFunction(() => window.qorbChart.drawn().segmentZones === 0);
    for (const name of ['fractals', 'strokes', 'segmentZones']) await page.click('#layer-' + name);
    await page.waitForFunction(() => window.qorbChart.drawn().fractals === 0 && window.qorbChart.drawn().segmentZones > 0);

    // The points layer off and on again: the markers go, and the picture with them.
    const withPoints = await chartShot(page);
    await page.click('#layer-points');
    assert.equal(await page.evaluate(() => window.qorbChart.pointMarkers()), 0);
    await page.waitForTimeout(100);
    assert.notDeepEqual(await chartShot(page), withPoints, 'points hidden');
    await page.click('#layer-points');
    assert.equal(await page.evaluate(() => window.qorbChart.pointMarkers()), pointCount);

    // Log scale, wheel zoom and drag pan.
    await page.click('#log-scale');
    assert.equal(await page.evaluate(() => window.qorbChart.chart.priceScale('right').options().mode), 1);
    await page.click('#log-scale');
    const range = () => page.evaluate(() => window.qorbChart.chart.timeScale().getVisibleLogicalRange());
    const whole = await range();
    const box = await page.locator('#chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 5; k++) await page.mouse.wheel(0, -300);
    await page.waitForTimeout(200);
    const zoomed = await range();
    assert.ok(zoomed.to - zoomed.from < (whole.to - whole.from) * 0.8, 'wheel zooms in');
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 300, box.y + box.height / 2, { steps: 10 });
    await page.mouse.up();
    await page.waitForTimeout(200);
    const panned = await range();
    assert.ok(panned.from < zoomed.from - 10, 'dragging right shows earlier bars');

    // Zooming far out leaves no empty band right of the last bar.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 12; k++) await page.mouse.wheel(0, 600);
    await page.waitForTimeout(300);
    const far = await page.evaluate(() => window.qorbChart.range());
    assert.ok(far.to <= rows.length - 1 + 6.5, 'right edge at the last bar: ' + JSON.stringify(far));
    assert.ok(far.to >= rows.length - 1, 'the last bar in view: ' + JSON.stringify(far));

    // The hover panel keeps away from the mouse: the right side when the mouse is left, and back.
    await page.evaluate(() => window.qorbChart.showRange(0, 120));
    await page.waitForTimeout(100);
    await hover(page, 20);
    assert.equal(await page.evaluate(() => document.getElementById('panel').classList.contains('right')), true);
    await page.evaluate((n) => window.qorbChart.showRange(n - 120, n + 5), rows.length);
    await page.waitForTimeout(100);
    await hover(page, rows.length - 20);
    assert.equal(await page.evaluate(() => document.getElementById('panel').classList.contains('right')), false);
  });
  // --last: the page opens on the most recent bars; --points both marks the segment level too.
  const lastFile = path.join(out, 'sample-last.html');
  qorb('chart', sample, '-o', lastFile, '--last', '100', '--points', 'both');
  const bothCount = readCsvText(qorb('points', '--hindsight', sample, '--level', 'both')).length;
  await withPage(context, 'file://' + lastFile, async (page) => {
    await chartReady(page);
    assert.equal(await page.evaluate(() => window.qorbChart.pointMarkers()), bothCount);
    const range = await page.evaluate(() => window.qorbChart.range());
    assert.ok(Math.abs(range.from - (rows.length - 100)) < 1 && range.to >= rows.length - 1, JSON.stringify(range));
  });
  // A month of minutes with both levels' points: labels thinned by zoom, and a
  // point explained on hover: its zone and its two legs with their strengths.
  const minuteFile = path.join(out, 'minutes.html');
  qorb('chart', path.join(args.source, 'data', 'sample-1min.csv'), '-o', minuteFile, '--points', 'both');
  const minutePoints = readCsvText(qorb('points', '--hindsight', path.join(args.source, 'data', 'sample-1min.csv'),
                                        '--level', 'both'));
  await withPage(context, 'file://' + minuteFile, async (page) => {
    await chartReady(page);
    const markers = await page.evaluate(() => window.qorbChart.pointMarkers());
    assert.equal(markers, minutePoints.length);
    const labelsIn = await page.evaluate(() => window.qorbChart.pointLabels());
    await page.evaluate(() => window.qorbChart.chart.timeScale().fitContent());
    await page.waitForFunction((n) => window.qorbChart.pointLabels() < n, labelsIn, { timeout: 5000 });
    assert.equal(await page.evaluate(() => window.qorbChart.pointMarkers()), markers, 'every point keeps its marker');
    assert.ok(await page.evaluate(() => window.qorbChart.pointLabels()) > 0);
    await page.screenshot({ path: path.join(out, 'minutes.png') });
    // The last point under the real mouse right after the view moved to it (the
    // first hover after a zoom once landed a bar off: the price scale narrowed
    // under the mouse): its zone drawn stronger, its legs shaded, the panel
    // giving the strengths.
    const last = minutePoints[minutePoints.length - 1];
    const bar = Number(last.bar);
    // Its zone lies some 200 bars before it: the view holds both.
    await page.evaluate((b) => window.qorbChart.showRange(b - 400, b + 30), bar);
    await page.waitForTimeout(100);
    await hover(page, bar);
    const points = await page.evaluate(() => document.querySelector('#panel dd[data-field="points"]').textContent);
    assert.match(points, /legs .* strength [-0-9.e+]+, .* strength [-0-9.e+]+/);
    assert.ok(await page.evaluate(() => window.qorbChart.highlighted()) >= 0);
    await page.waitForFunction(() => window.qorbChart.drawn().legs >= 1, null, { timeout: 5000 });
    await page.waitForFunction(() => window.qorbChart.strongZone() !== null, null, { timeout: 5000 });
    const zone = await page.evaluate(() => window.qorbChart.strongZone());
    assert.equal(zone.level, last.level === 'stroke' ? 'segment' : 'major', 'a stroke point is judged on a segment zone');
    assert.deepEqual([Math.max(zone.bandTop, zone.bandBottom), Math.min(zone.bandTop, zone.bandBottom)],
                     [Math.max(f32(last.zone_top), f32(last.zone_bottom)), Math.min(f32(last.zone_top), f32(last.zone_bottom))]);
    await page.screenshot({ path: path.join(out, 'minutes-point.png') });
    // Off the point the highlight goes; a click on the point keeps it until a click elsewhere.
    const pointBars = new Set(minutePoints.map((p) => Number(p.bar)));
    let free = bar - 20;
    while (pointBars.has(free)) free--;
    const released = async () => {
      await page.waitForFunction(() => window.qorbChart.highlighted() < 0 && window.qorbChart.strongZone() === null &&
                                       window.qorbChart.drawn().legs === 0, null, { timeout: 5000 });
    };
    await hover(page, free);
    await released();
    await hover(page, bar);
    await page.mouse.down();
    await page.mouse.up();
    await hover(page, free);
    await page.waitForTimeout(100);
    assert.ok(await page.evaluate(() => window.qorbChart.highlighted()) >= 0, 'a clicked point stays highlighted');
    assert.notEqual(await page.evaluate(() => window.qorbChart.strongZone()), null);
    await page.waitForTimeout(600);  // not a double click
    await page.mouse.down();
    await page.mouse.up();
    await released();
    // The momentum pane is a layer the reader switches.
    const visible = await page.evaluate(() => window.qorbChart.visibleSeries());
    await page.click('#layer-momentum');
    assert.equal(await page.evaluate(() => window.qorbChart.visibleSeries()), visible - 1);
  });
  // Without dates and opens: high-low bars on an axis that counts bars.
  const bare = path.join(out, 'sample-bare.csv');
  fs.writeFileSync(bare, ['high,low,close', ...rows.map((r) => [r.high, r.low, r.close].join(','))].join('\n') + '\n');
  const bareFile = path.join(out, 'sample-bare.html');
  qorb('chart', bare, '-o', bareFile, '--points', 'none');
  await withPage(context, 'file://' + bareFile, async (page) => {
    await chartReady(page);
    assert.equal(await page.evaluate(() => window.qorbChart.layers.some((l) => l.name === 'points')), false);
    assert.equal(await page.evaluate(() => window.qorbChart.layers[0].label), 'high-low bars');
    const fields = await hover(page, 10);
    assert.equal(fields.when, 'bar 10');  // bars count from 0, as in every output
    assert.equal(fields.open, undefined);
    assert.equal(f32(fields.close), f32(rows[10].close));
  });
  // Times written with an offset from UTC: the header and the panel show it, as every output of the tool does.
  const zoned = path.join(out, 'sample-offset.csv');
  fs.writeFileSync(zoned, ['time,high,low,close', ...rows.map((r) => [r.date + 'T15:30:00+01:00', r.high, r.low, r.close].join(','))]
    .join('\n') + '\n');
  const zonedFile = path.join(out, 'sample-offset.html');
  qorb('chart', zoned, '-o', zonedFile, '--points', 'none');
  await withPage(context, 'file://' + zonedFile, async (page) => {
    await chartReady(page);
    const at = (r) => r.date + 'T15:30:00+01:00';
    assert.equal(await page.evaluate(() => document.getElementById('span').textContent),
                 at(rows[0]) + ' to ' + at(rows[rows.length - 1]) + ' · ' + rows.length + ' bars');
    assert.equal((await hover(page, 10)).when, at(rows[10]));
  });
  console.log('sample: ok');
}

// The replay control on a month of minutes: at five bars, reached by the
// slider, by the arrow keys and by dragging, the layers count what the
// analysis of the file cut after that bar lists (`qorb structure`, `qorb
// points --hindsight`), and the panel names the last stroke's end; the gone
// points layer lists what `qorb points` says was shown and later gone.
async function checkReplay(context) {
  const minutes = path.join(args.source, 'data', 'sample-1min.csv');
  const file = path.join(out, 'replay.html');
  qorb('chart', minutes, '-o', file, '--points', 'both');
  const lines = fs.readFileSync(minutes, 'utf8').trim().split('\n');
  const n = lines.length - 1;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-replay-'));
  // What the analysis of the bars up to k says: the layers' counts, and the last live stroke's end.
  const analysisAfter = (k) => {
    const cut = path.join(dir, 'cut-' + k + '.csv');
    fs.writeFileSync(cut, lines.slice(0, k + 2).join('\n') + '\n');
    const structure = readCsvText(qorb('structure', cut));
    const count = (level) => structure.filter((r) => r.level === level && r.status !== 'withdrawn').length;
    const strokes = structure.filter((r) => r.level === 'stroke' && r.status !== 'withdrawn');
    return {
      counts: { strokes: count('stroke'), segments: count('segment'), segmentZones: count('zone'),
                majorSegments: count('major_segment'), majorZones: count('major_zone'),
                points: readCsvText(qorb('points', '--hindsight', '--level', 'both', cut)).length },
      // the page writes times as qorb structure does (the one ISO form)
      lastStrokeEnd: strokes[strokes.length - 1].end,
    };
  };
  const shownCounts = (page) => page.evaluate(() => Object.fromEntries(
    ['strokes', 'segments', 'segmentZones', 'majorSegments', 'majorZones', 'points'].map(
      (name) => [name, Number(document.getElementById('count-' + name).textContent.replace(/[^0-9]/g, ''))])));
  const replayBar = (page) => page.evaluate(() => window.qorbChart.replayBar());
  const sightings = readCsvText(qorb('points', '--level', 'both', minutes)).filter((r) => r.status === 'gone');
  try {
    await withPage(context, 'file://' + file, async (page) => {
      await chartReady(page);
      assert.equal(await replayBar(page), null, 'the page opens on now');
      const now = await shownCounts(page);
      const slider = page.locator('#replay-bar');
      const check = async (k, how) => {
        // The first step waits for the history to be unpacked.
        await page.waitForFunction((bar) => window.qorbChart.replayBar() === bar, k, { timeout: 10000 }).catch(() => {});
        assert.equal(await replayBar(page), k, how);
        const want = analysisAfter(k);
        assert.deepEqual(await shownCounts(page), want.counts, 'counts after bar ' + k + ' (' + how + ')');
        // Near enough to aim at one bar with the mouse.
        await page.evaluate((bar) => window.qorbChart.showRange(bar - 150, bar + 50), k);
        await page.waitForTimeout(150);
        const fields = await hover(page, k);
        assert.ok(fields.stroke.includes(want.lastStrokeEnd), 'bar ' + k + ': ' + fields.stroke + ' names ' + want.lastStrokeEnd);
        assert.match(await page.locator('#replay-text').textContent(), new RegExp('after bar ' + k + ' '));
      };
      // The slider, set as a keyboard or assistive user sets it.
      for (const k of [777, 2500]) {
        await slider.fill(String(k));
        await check(k, 'slider');
      }
      // The arrow keys: three steps back, one forward, ten back with shift.
      await slider.fill('5124');
      await page.locator('#chart').click({ position: { x: 50, y: 50 } });
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowRight');
      await check(5122, 'arrow keys');
      await page.keyboard.press('Shift+ArrowLeft');
      await check(5112, 'shift and an arrow key');
      await page.screenshot({ path: path.join(out, 'replay.png') });
      // Dragging the slider's thumb to a tenth of its way.
      const box = await slider.boundingBox();
      await page.mouse.move(box.x + box.width * (5112 / (n - 1)), box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.1, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      const dragged = await replayBar(page);
      assert.ok(dragged !== null && dragged > n * 0.05 && dragged < n * 0.15, 'dragged to bar ' + dragged);
      await check(dragged, 'drag');
      // The bars after the replayed one are veiled.
      assert.equal(await page.evaluate(() => window.qorbChart.drawn().veil), 1);
      // Back to now: the button, or End.
      await page.click('#replay-now');
      assert.equal(await replayBar(page), null);
      assert.deepEqual(await shownCounts(page), now);
      assert.equal(await page.evaluate(() => window.qorbChart.drawn().veil), 0);

      // Gone points: off by default; switched on, every point `qorb points` lists as gone, each
      // named in the panel with its shown and gone dates.
      assert.equal(await page.isChecked('#layer-gonePoints'), false);
      assert.equal(await page.evaluate(() => window.qorbChart.drawn().gonePoints), 0);
      assert.equal(Number((await page.locator('#count-gonePoints').textContent()).replace(/[^0-9]/g, '')), sightings.length);
      await page.click('#layer-gonePoints');
      const last = sightings[sightings.length - 1];
      const bar = Number(last.bar);
      await page.evaluate((b) => window.qorbChart.showRange(b - 200, b + 50), bar);
      await page.waitForTimeout(100);
      await page.waitForFunction(() => window.qorbChart.drawn().gonePoints > 0, null, { timeout: 5000 });
      const gone = (await hover(page, bar)).gonePoints;
      const date = (column) => last[column];  // the one ISO form, as qorb points writes it
      assert.ok(gone.includes(last.kind + ' (' + last.level) && gone.includes('shown ' + date('shown_date')) &&
                gone.includes('gone ' + date('gone_date')), gone);
      await page.screenshot({ path: path.join(out, 'gone-points.png') });
      // In the replay, only the points gone by then.
      const k = Number(sightings[Math.floor(sightings.length / 2)].gone_bar);
      await slider.fill(String(k));
      assert.equal(Number((await page.locator('#count-gonePoints').textContent()).replace(/[^0-9]/g, '')),
                   sightings.filter((r) => Number(r.gone_bar) <= k).length);
      await page.keyboard.press('End');
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // Over the cut, the page says there is no replay, and how to have it.
  const over = path.join(out, 'replay-over.html');
  qorb('chart', minutes, '-o', over, '--replay-bars', '100');
  await withPage(context, 'file://' + over, async (page) => {
    await chartReady(page);
    assert.equal(await page.locator('#replay').textContent(),
                 'No replay: the page carries the history of at most 100 bars (qorb chart --replay-bars N for more)');
    assert.equal(await page.locator('#replay-bar').count(), 0);
  });
  console.log('replay: ok');
}

async function checkMillion(context) {
  const csv = path.join(out, 'million.csv');
  const file = path.join(out, 'million.html');
  const count = 1000000;
  writeMillionBars(csv, count);
  const written = Date.now();
  qorb('chart', csv, '-o', file);
  const writeSeconds = (Date.now() - written) / 1000;
  const bytes = fs.statSync(file).size;
  let figures;
  await withPage(context, 'file://' + file, async (page, started) => {
    await chartReady(page);
    figures = await page.evaluate(() => {
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return { chartDrawn: window.qorbChart.paintedAt, firstContentfulPaint: paint ? paint.startTime : null,
               series: window.qorbChart.seriesCount(), layers: window.qorbChart.layers.map((l) => [l.name, l.count ? l.count() : undefined]),
               replay: document.getElementById('replay').textContent };
    });
    figures.wall = Date.now() - started;
    const layers = Object.fromEntries(figures.layers);
    // Candles, volume, momentum and three chains of two series each.
    assert.equal(figures.series, 9);
    assert.ok(figures.layers.some(([name]) => name === 'volume'));
    assert.equal(layers.bars, count);
    // The page carries the replay of all its bars, still packed: it opens on now.
    assert.match(figures.replay, /^replaynow: after the last bar/);
    assert.equal(await page.evaluate(() => window.qorbChart.replayBar()), null);
    assert.ok(layers.strokes > 1000 && layers.segments > 10 && layers.majorSegments > 0 && layers.segmentZones > 0,
              JSON.stringify(layers));
    await page.screenshot({ path: path.join(out, 'million.png') });

    // A step back in the replay (the history unpacked on it): the layers count what the
    // analysis of the bars up to that one lists.
    const k = count - 2;
    const stepStarted = Date.now();
    await page.locator('#chart').click({ position: { x: 50, y: 50 } });
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((bar) => window.qorbChart.replayBar() === bar, k, { timeout: 120000 });
    figures.firstStep = Date.now() - stepStarted;
    const cut = path.join(out, 'million-cut.csv');
    const lines = fs.readFileSync(csv, 'utf8').trim().split('\n');
    fs.writeFileSync(cut, lines.slice(0, k + 2).join('\n') + '\n');
    const cutStructure = path.join(out, 'million-cut-structure.csv');
    qorb('structure', cut, '-o', cutStructure);
    const structure = readCsvText(fs.readFileSync(cutStructure, 'utf8'));
    fs.rmSync(cut);
    fs.rmSync(cutStructure);
    const live = (level) => structure.filter((r) => r.level === level && r.status !== 'withdrawn').length;
    const stepped = await page.evaluate(() => window.qorbChart.counts());
    assert.deepEqual([stepped.strokes, stepped.segments, stepped.segmentZones, stepped.majorSegments, stepped.majorZones],
                     [live('stroke'), live('segment'), live('zone'), live('major_segment'), live('major_zone')],
                     'the counts after bar ' + k);
    await page.keyboard.press('End');
    await page.waitForFunction(() => window.qorbChart.replayBar() === null);

    // Hover a bar far from the end after moving there: the prices of the file.
    const i = 123456;
    await page.evaluate((bar) => window.qorbChart.showRange(bar - 300, bar + 300), i);
    await page.waitForTimeout(100);
    const fields = await hover(page, i);
    const row = execFileSync('sed', ['-n', String(i + 2) + 'p', csv], { encoding: 'utf8' }).trim().split(',');
    assert.equal(fields.when, row[0].replace(' ', 'T') + ':00');  // ISO 8601, as the tool writes times
    assert.deepEqual([fields.open, fields.high, fields.low, fields.close].map(f32), row.slice(1, 5).map(f32));
    assert.equal(Number(fields.volume), Number(row[5]));
    // Far from the end, the price tag still shows the last close.
    const lastRow = execFileSync('tail', ['-n', '1', csv], { encoding: 'utf8' }).trim().split(',');
    const tag = await page.evaluate(() => ({ price: window.qorbChart.lastCloseTag(), window: window.qorbChart.window() }));
    assert.ok(tag.window.to < count, 'the window ends before the last bar');
    assert.equal(tag.price, f32(lastRow[4]));
    // Zooming out over many bars and back stays responsive.
    const box = await page.locator('#chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const zoomStarted = Date.now();
    for (let k = 0; k < 10; k++) await page.mouse.wheel(0, 400);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    figures.zoomOut = Date.now() - zoomStarted;
    figures.zoomedBars = await page.evaluate(() => {
      const r = window.qorbChart.chart.timeScale().getVisibleLogicalRange();
      return Math.round(r.to - r.from);
    });
  });
  const text = [
    `1,000,000-bar page: ${bytes} bytes (${(bytes / 1e6).toFixed(1)} MB), written by qorb chart in ${writeSeconds.toFixed(1)} s`,
    `first contentful paint ${Math.round(figures.firstContentfulPaint)} ms, chart drawn ${Math.round(figures.chartDrawn)} ms after navigation start (load to drawn: ${figures.wall} ms wall)`,
    `ten wheel steps out to ${figures.zoomedBars} bars in view: ${figures.zoomOut} ms`,
    `the first replay step (the history unpacked): ${figures.firstStep} ms`,
  ].join('\n');
  fs.writeFileSync(path.join(out, 'figures.txt'), text + '\n');
  console.log(text);
  fs.rmSync(csv);
}

async function checkIndex(context) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-scan-'));
  const charts = path.join(out, 'scan-charts');
  fs.rmSync(charts, { recursive: true, force: true });
  try {
    fs.copyFileSync(sample, path.join(dir, 'AAPL.csv'));
    // A name that must stay text in the index, and a file that fails.
    fs.copyFileSync(sample, path.join(dir, '<script>x&y "q".csv'));
    fs.copyFileSync(path.join(args.source, 'tests', 'data', 'not_numeric.csv'), path.join(dir, 'broken.csv'));
    const lines = fs.readFileSync(sample, 'utf8').trim().split('\n');
    fs.writeFileSync(path.join(dir, 'newest-first.csv'), [lines[0], ...lines.slice(1).reverse()].join('\n') + '\n');
    try {
      qorb('scan', dir, '--charts', charts, '-o', path.join(out, 'scan.csv'));
      assert.fail('scan with a broken file exits 1');
    } catch (error) {
      assert.equal(error.status, 1, String(error.stderr));
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const index = path.join(charts, 'index.html');
  const requests = await withPage(context, 'file://' + index, async (page) => {
    const rows = await page.$$eval('#files tbody tr', (trs) => trs.map((tr) => ({
      symbol: tr.querySelector('.symbol').textContent,
      href: tr.querySelector('.symbol a') ? tr.querySelector('.symbol a').getAttribute('href') : null,
      cells: [...tr.querySelectorAll('td')].map((td) => td.textContent),
      failed: tr.classList.contains('failed') })));
    assert.deepEqual(rows.map((r) => r.symbol), ['<script>x&y "q"', 'AAPL', 'broken', 'newest-first']);
    assert.deepEqual(rows.map((r) => r.failed), [false, false, true, false]);
    assert.equal(rows[2].href, null);
    for (const r of rows.filter((r) => !r.failed)) {
      assert.ok(fs.existsSync(path.join(charts, r.href)), r.href);
      assert.deepEqual(r.cells.slice(1, 4), ['506', '2017-02-16', '135.35']);
      assert.deepEqual(r.cells.slice(4, 7), ['▲ up from 2016-12-05, unfinished', '▲ up from 2016-05-12, unfinished', '–']);
      assert.equal(r.cells[8], 'above');
    }
    await page.screenshot({ path: path.join(out, 'scan-index.png'), fullPage: true });
    // Following a link opens that file's chart.
    await page.click('text=AAPL');
    await chartReady(page);
    assert.equal(await page.evaluate(() => document.getElementById('title').textContent), 'AAPL');
  });
  assert.equal(requests.length, 2, requests.join(', '));
  console.log('scan index: ok');
}

(async () => {
  qorb('analyze', sample, '-o', path.join(out, 'sample-analysis.csv'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qorb-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: args.chromium,
    headless: true,
    viewport: { width: 1400, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    await checkSample(context);
    await checkReplay(context);
    await checkIndex(context);
    await checkMillion(context);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
